// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Handling of relayed emissions: property changes, signal messages and destruction.

#include "qmetaobjectpublisher_p.h"
#include "publisherkeys_p.h"
#include "qtarvelabstracttransport.h"

#include <iterator>

QT_BEGIN_NAMESPACE

// Registered objects are watched for their death from registration on, but before the
// first client initialised no client has been told of them: they are forgotten quietly.
bool QMetaObjectPublisher::diedUnknownToClients(
    const QObject *object, int signalIndex, bool relayed) const
{
    // Relayed, that is: a deregistration calls signalEmitted() directly, and is announced
    // as usual.
    const bool died = signalIndex == destroyedSignalIndex() && relayed;
    // Property watches start with the first init; a wrapped object is known to the client
    // it was sent to in any case.
    const bool anyClientKnowsIt
        = propertyWatchActive || wrappedById.contains(idsByObject.value(object));
    return died && !anyClientKnowsIt;
}

void QMetaObjectPublisher::signalEmitted(
    const QObject *object, int signalIndex, const QVariantList &arguments)
{
    dispatchEmission(object, signalIndex, arguments, false);
}

void QMetaObjectPublisher::emissionRelayed(
    const QObject *object, int signalIndex, const QVariantList &arguments)
{
    const bool relayed = true;
    // Emissions keep their order: while one waits for objects of another thread to be
    // read, the relayed ones after it wait too. The host's own calls (a deregistration)
    // are not held up.
    if (relayed && !deferredEmissions.isEmpty()) {
        relayAfterReadingElsewhere(object, signalIndex, arguments, relayed);
        return;
    }
    // The arguments of a notify signal are sent as they are, never described.
    if (signalIndex != destroyedSignalIndex() && !arguments.isEmpty()
        && holdsObjectsElsewhere(arguments) && notifiedProperties(object, signalIndex).isEmpty()) {
        relayAfterReadingElsewhere(object, signalIndex, arguments, relayed);
        return;
    }
    dispatchEmission(object, signalIndex, arguments, relayed);
}

void QMetaObjectPublisher::dispatchEmission(const QObject *object, int signalIndex,
    const QVariantList &arguments, bool relayed, const PropertySnapshot *snapshot)
{
    if (diedUnknownToClients(object, signalIndex, relayed)) {
        objectDestroyed(object);
        return;
    }

    if (transports().isEmpty()) {
        // Nobody to tell, and no backlog of changes before a client connects.
        if (signalIndex == destroyedSignalIndex())
            objectDestroyed(object);
        return;
    }

    const auto watchIt = notifyPropertyMap.constFind(object);
    const QVector<int> *notified = watchIt != notifyPropertyMap.constEnd()
        ? watchIt->propertiesNotifiedBy(signalIndex)
        : nullptr;
    if (notified) {
        pendingUpdates[object][signalIndex] = arguments;
        // Not object->thread(): the object of another thread may be dying there already.
        if (foreignObjects.contains(object))
            readNotifiedInObjectThread(object, *notified);
        if (idleClients > 0 && !updatesBlocked && !updateTimer.isActive())
            updateTimer.start(updateInterval, this);
        return;
    }

    const QString id = idsByObject.value(object);
    RequestContext context;
    context.snapshot = snapshot;
    const OutgoingMessage message = OutgoingMessage::signal(id, signalIndex,
        arguments.isEmpty() ? QJsonArray() : wrapList(context, arguments, id),
        !arguments.isEmpty());

    const bool destroyed = signalIndex == destroyedSignalIndex();
    const auto wrappedIt = wrappedById.constFind(id);
    if (wrappedIt != wrappedById.constEnd()) {
        sendToEach(visibleTransports(wrappedIt->transports, id, object), message);
    } else if (destroyed && objectsById.value(id) == object) {
        // Every id that the object holds goes with it, so clients are told of each.
        if (accessPolicy)
            sendToEach(visibleTransports(transports(), id, object), message);
        else
            broadcastMessage(message);
        for (const QString &otherId : registeredIds(object)) {
            if (otherId == id)
                continue;
            const QJsonObject reference {
                {QTarvelKeys::qObjectMarker, true}, {QTarvelKeys::id, otherId}};
            sendToEach(visibleTransports(transports(), otherId, object),
                OutgoingMessage::signal(otherId, signalIndex, QJsonArray {reference}, true));
        }
    } else if (accessPolicy) {
        sendToEach(visibleTransports(transports(), id, object), message);
    } else {
        broadcastMessage(message);
    }

    if (destroyed)
        objectDestroyed(object);
}

void QMetaObjectPublisher::objectGone(const QObject *object)
{
    if (!deferredEmissions.isEmpty()) {
        const auto emission = QSharedPointer<DeferredEmission>::create();
        emission->object = object;
        emission->gone = true;
        deferredEmissions.append(emission);
        return;
    }
    announceGone(object);
}

void QMetaObjectPublisher::announceGone(const QObject *object)
{
    const QString id = idsByObject.value(object);
    const auto wrappedIt = wrappedById.constFind(id);
    const bool wrapped = wrappedIt != wrappedById.constEnd();
    // As for a live object: before the first init only wrapped objects are known to clients.
    if (!id.isEmpty() && (propertyWatchActive || wrapped) && !transports().isEmpty()) {
        const QVector<QTarvelAbstractTransport *> targets
            = wrapped ? wrappedIt->transports : transports();
        const QStringList ids = wrapped ? QStringList {id} : registeredIds(object);
        for (const QString &goneId : ids) {
            const QJsonObject reference {
                {QTarvelKeys::qObjectMarker, true}, {QTarvelKeys::id, goneId}};
            sendToEach(visibleTransports(targets, goneId, object),
                OutgoingMessage::signal(
                    goneId, destroyedSignalIndex(), QJsonArray {reference}, true));
        }
    }
    objectDestroyed(object);
}

void QMetaObjectPublisher::subscribe(
    QTarvelAbstractTransport *transport, const QObject *object, int signalIndex)
{
    const auto objectIt = subscriptions.constFind(object);
    if (objectIt != subscriptions.constEnd() && objectIt->value(signalIndex).contains(transport)) {
        ++subscriptions[object][signalIndex][transport];
        return;
    }
    if (signalRelay.startRelaying(object, signalIndex))
        subscriptions[object][signalIndex][transport] = 1;
}

void QMetaObjectPublisher::unsubscribe(
    QTarvelAbstractTransport *transport, const QObject *object, int signalIndex)
{
    const auto objectIt = subscriptions.find(object);
    if (objectIt == subscriptions.end())
        return;
    const auto signalIt = objectIt->find(signalIndex);
    if (signalIt == objectIt->end())
        return;
    const auto countIt = signalIt->find(transport);
    if (countIt == signalIt->end() || --*countIt > 0)
        return;
    signalIt->erase(countIt);
    if (signalIt->isEmpty())
        objectIt->erase(signalIt);
    if (objectIt->isEmpty())
        subscriptions.erase(objectIt);
    signalRelay.stopRelaying(object, signalIndex);
}

void QMetaObjectPublisher::dropSubscriptions(QTarvelAbstractTransport *transport)
{
    for (auto objectIt = subscriptions.begin(); objectIt != subscriptions.end();) {
        for (auto signalIt = objectIt->begin(); signalIt != objectIt->end();) {
            if (signalIt->remove(transport))
                signalRelay.stopRelaying(objectIt.key(), signalIt.key());
            signalIt = signalIt->isEmpty() ? objectIt->erase(signalIt) : std::next(signalIt);
        }
        objectIt = objectIt->isEmpty() ? subscriptions.erase(objectIt) : std::next(objectIt);
    }
}

QT_END_NAMESPACE
