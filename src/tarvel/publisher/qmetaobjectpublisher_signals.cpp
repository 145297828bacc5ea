// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Handling of relayed emissions: property changes, signal messages and destruction.

#include "qmetaobjectpublisher_p.h"
#include "publisherkeys_p.h"
#include "qtarvelabstracttransport.h"

#include <QtCore/QMetaMethod>

#include <algorithm>
#include <iterator>

QT_BEGIN_NAMESPACE

// Registered objects are watched for their death from registration on, but before the
// first client initialised no client has been told of them: they are forgotten quietly.
bool QMetaObjectPublisher::diedUnknownToClients(
    const QObject *object, int signalIndex, bool relayed) const
{
    // Relayed, that is: a deregistration calls signalEmitted() directly, and is announced
    // as usual.
    if (!relayed || signalIndex != destroyedSignalIndex())
        return false;
    // Property watches start with the first init; a wrapped object is known to the client
    // it was sent to in any case.
    return !propertyWatchActive && !wrappedById.contains(idOf(object));
}

void QMetaObjectPublisher::signalEmitted(
    const QObject *object, int signalIndex, const QVariantList &arguments)
{
    dispatchEmission(object, signalIndex, arguments, false);
}

void QMetaObjectPublisher::emissionRelayed(const QObject *object, int signalIndex,
    const QVariantList &arguments, const PropertySnapshot *snapshot)
{
    // Emissions keep their order: while one waits for objects of another thread to be
    // read, the relayed ones after it wait too. The host's own calls (a deregistration)
    // are not held up.
    if (Q_UNLIKELY(!deferredEmissions.isEmpty())) {
        relayBehindDeferred(object, signalIndex, arguments, snapshot);
        return;
    }
    dispatchEmission(object, signalIndex, arguments, true, snapshot);
}

void QMetaObjectPublisher::relayBehindDeferred(const QObject *object, int signalIndex,
    const QVariantList &arguments, const PropertySnapshot *snapshot)
{
    if (!snapshot) {
        relayAfterReadingElsewhere(object, signalIndex, arguments, true);
        return;
    }
    // Read as it was emitted: it waits only for those before it.
    const auto emission = QSharedPointer<DeferredEmission>::create();
    emission->object = object;
    emission->signalIndex = signalIndex;
    emission->arguments = arguments;
    emission->relayed = true;
    emission->snapshot = *snapshot;
    deferredEmissions.append(emission);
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

    const auto recordIt = objects.find(object);
    QTarvelObjectRecord *const record = recordIt == objects.end() ? nullptr : &*recordIt;
    const QVector<int> *notified
        = record ? record->notifies.propertiesNotifiedBy(signalIndex) : nullptr;
    if (notified) {
        recordEmission(*record, object, signalIndex, arguments);
        // Not object->thread(): the object of another thread may be dying there already.
        if (record->lifetime)
            readNotifiedInObjectThread(object, *notified);
        if (idleClients > 0 && !updatesBlocked && !updateTimer.isActive())
            updateTimer.start(updateInterval, this);
        return;
    }

    // The arguments of a notify signal are sent as they are; those of others are
    // described, and objects of other threads among them are read there first.
    if (relayed && !snapshot && signalIndex != destroyedSignalIndex() && !arguments.isEmpty()
        && holdsObjectsElsewhere(arguments)) {
        relayAfterReadingElsewhere(object, signalIndex, arguments, relayed);
        return;
    }

    const QString id = record ? record->id : QString();
    RequestContext context;
    context.snapshot = snapshot;
    const bool destroyed = signalIndex == destroyedSignalIndex();
    QVector<QTarvelAbstractTransport *> audience;
    if (accessGate.policy()) {
        audience = audienceOf(id, object);
        // A signal that the policy keeps from a client does not reach it, whoever else
        // connected to it; neither do the objects in its arguments.
        if (!destroyed) {
            const QMetaMethod signal = object->metaObject()->method(signalIndex);
            audience.erase(std::remove_if(audience.begin(), audience.end(),
                               [this, object, &signal](QTarvelAbstractTransport *client) {
                                   return !accessGate.mayConnect(client, object, signal);
                               }),
                audience.end());
        }
        context.audience = &audience;
    }
    // Arguments that hold no object are written as they are, in either form.
    const bool plainArguments = !arguments.isEmpty()
        && std::all_of(arguments.cbegin(), arguments.cend(), CompactJsonWriter::isScalar);
    const OutgoingMessage message = plainArguments
        ? OutgoingMessage::signal(id, signalIndex, arguments, signalTail(id, signalIndex))
        : OutgoingMessage::signal(id, signalIndex,
            arguments.isEmpty() ? QJsonArray() : wrapList(context, arguments, id),
            !arguments.isEmpty());

    const auto wrappedIt = wrappedById.constFind(id);
    if (accessGate.policy() && !destroyed) {
        sendToEach(audience, message);
    } else if (wrappedIt != wrappedById.constEnd()) {
        sendToEach(visibleTransports(wrappedIt->transports, id, object), message);
    } else if (destroyed && objectsById.value(id) == object) {
        // Every id that the object holds goes with it, so clients are told of each.
        if (accessGate.policy())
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
    } else if (accessGate.policy()) {
        sendToEach(visibleTransports(transports(), id, object), message);
    } else {
        broadcastMessage(message);
    }

    if (destroyed)
        objectDestroyed(object);
}

const QByteArray &QMetaObjectPublisher::signalTail(const QString &id, int signalIndex) const
{
    if (lastSignalTail.signalIndex != signalIndex || lastSignalTail.id != id) {
        lastSignalTail.id = id;
        lastSignalTail.signalIndex = signalIndex;
        lastSignalTail.text = OutgoingMessage::signalTail(id, signalIndex);
    }
    return lastSignalTail.text;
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

void QMetaObjectPublisher::announceGone(const QObject *object, GoneBy goneBy)
{
    const QString id = idOf(object);
    const auto wrappedIt = wrappedById.constFind(id);
    const bool wrapped = wrappedIt != wrappedById.constEnd();
    // As for a live object: before the first init only wrapped objects are known to clients,
    // though a deregistration is announced to every client.
    const bool known = propertyWatchActive || wrapped || goneBy == GoneBy::Deregistration;
    if (isPublished(object) && known && !transports().isEmpty()) {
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
    const auto record = objects.find(object);
    if (record == objects.end())
        return;
    const auto known = record->subscriptions.find(signalIndex);
    if (known != record->subscriptions.end() && known->contains(transport)) {
        ++(*known)[transport];
        return;
    }
    if (!signalRelay.startRelaying(object, signalIndex))
        return;
    // Connecting ran host code (connectNotify()), which may have forgotten the object.
    const auto stillKnown = objects.find(object);
    if (stillKnown == objects.end()) {
        signalRelay.stopRelaying(object, signalIndex);
        return;
    }
    stillKnown->subscriptions[signalIndex][transport] = 1;
}

void QMetaObjectPublisher::unsubscribe(
    QTarvelAbstractTransport *transport, const QObject *object, int signalIndex)
{
    const auto record = objects.find(object);
    if (record == objects.end())
        return;
    const auto signalIt = record->subscriptions.find(signalIndex);
    if (signalIt == record->subscriptions.end())
        return;
    const auto countIt = signalIt->find(transport);
    if (countIt == signalIt->end() || --*countIt > 0)
        return;
    signalIt->erase(countIt);
    if (signalIt->isEmpty())
        record->subscriptions.erase(signalIt);
    signalRelay.stopRelaying(object, signalIndex);
}

void QMetaObjectPublisher::dropSubscriptions(QTarvelAbstractTransport *transport)
{
    // Collected first: ending a relay runs host code (disconnectNotify()), which may
    // forget objects and so change the records.
    QVector<QPair<const QObject *, int>> ended;
    for (auto record = objects.begin(); record != objects.end(); ++record) {
        for (auto signalIt = record->subscriptions.begin();
             signalIt != record->subscriptions.end();) {
            if (signalIt->remove(transport))
                ended.append({record.key(), signalIt.key()});
            signalIt
                = signalIt->isEmpty() ? record->subscriptions.erase(signalIt) : std::next(signalIt);
        }
    }
    for (const auto &subscription : qAsConst(ended)) {
        if (objects.contains(subscription.first))
            signalRelay.stopRelaying(subscription.first, subscription.second);
    }
}

QT_END_NAMESPACE
