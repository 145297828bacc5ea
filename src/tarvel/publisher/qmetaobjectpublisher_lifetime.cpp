// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Lifetime of published objects and of transports: resolving ids, deleting wrapped
// objects on a client's request, and forgetting what has gone.

#include "qmetaobjectpublisher_p.h"
#include "qtarvellog_p.h"

#include <QtCore/QDebug>
#include <QtCore/QJsonArray>

#include <algorithm>

QT_BEGIN_NAMESPACE

// The warning texts in this file are the ones the protocol's description of the host
// gives, typos included; clients and tests match them: keep their wording.

QObject *QMetaObjectPublisher::unwrapObject(
    const QString &id, QTarvelAbstractTransport *client) const
{
    if (!id.isEmpty()) {
        QObject *object = nullptr;
        const auto wrapped = wrappedById.constFind(id);
        if (wrapped != wrappedById.constEnd() && wrapped->object)
            object = wrapped->object;
        else
            object = objectsById.value(id);
        // An argument may name only what its sender may see.
        if (object && (!client || isVisibleTo(client, id, object)))
            return object;
    }
    qTarvelWarning(QTarvelLog::lifetime) << "No wrapped object" << QTarvelLog::capped(id);
    return nullptr;
}

bool QMetaObjectPublisher::deleteWrappedObject(QObject *object) const
{
    const QString id = idOf(object);
    if (wrappedById.contains(id)) {
        object->deleteLater();
        return true;
    }
    qTarvelWarning(QTarvelLog::lifetime) << "Not deleting non-wrapped object" << object;
    return false;
}

QStringList QMetaObjectPublisher::registeredIds(const QObject *object) const
{
    QStringList ids;
    for (auto it = objectsById.constBegin(); it != objectsById.constEnd(); ++it) {
        if (it.value() == object)
            ids.append(it.key());
    }
    ids.sort();
    return ids;
}

void QMetaObjectPublisher::deregisterObject(const QObject *object)
{
    if (isPublished(object))
        announceGone(object, GoneBy::Deregistration);
}

void QMetaObjectPublisher::deregisterId(const QString &id)
{
    const auto registered = objectsById.constFind(id);
    if (registered == objectsById.constEnd())
        return;
    QObject *const object = registered.value();
    if (registeredIds(object).size() == 1) {
        deregisterObject(object);
        return;
    }
    if (propertyWatchActive && !transports().isEmpty()) {
        const QJsonObject reference {{QTarvelKeys::qObjectMarker, true}, {QTarvelKeys::id, id}};
        sendToEach(visibleTransports(transports(), id, object),
            OutgoingMessage::signal(id, destroyedSignalIndex(), QJsonArray {reference}, true));
    }
    objectsById.remove(id);
    registrationsChanged();
    releaseId(object, id);
}

void QMetaObjectPublisher::releaseId(const QObject *object, const QString &id)
{
    const auto record = objects.find(object);
    if (record == objects.end() || !record->published || record->id != id)
        return; // announced under another id, which it keeps

    // It is announced under the next id it still holds, registered or generated.
    const QStringList otherIds = registeredIds(object);
    if (!otherIds.isEmpty()) {
        record->id = otherIds.constFirst();
        return;
    }
    for (auto it = wrappedById.constBegin(); it != wrappedById.constEnd(); ++it) {
        if (it->object == object) {
            record->id = it.key();
            return;
        }
    }

    // No longer published: nothing of it, its death included, may reach clients.
    forgetWatches(object);
}

void QMetaObjectPublisher::forgetWatches(const QObject *object)
{
    const auto record = objects.constFind(object);
    if (record != objects.constEnd()) {
        if (pendingPosition(*record) >= 0)
            pendingUpdates.forget(record->pendingPosition);
        objectsElsewhere -= record->lifetime ? 1 : 0;
        objectsBeingRead -= record->readsInFlight > 0 ? 1 : 0;
        objects.erase(record);
    }
    signalRelay.forgetObject(object);
    for (QTarvelClientRecord &client : clients)
        client.backlog.remove(object);
    // A new object at the same address inherits none of its emissions.
    for (const QSharedPointer<DeferredEmission> &emission : qAsConst(deferredEmissions)) {
        if (emission->object == object)
            emission->object = nullptr;
    }
}

QHash<QString, QMetaObjectPublisher::WrappedObjectEntry>::iterator
QMetaObjectPublisher::eraseWrapped(QHash<QString, WrappedObjectEntry>::iterator entry)
{
    for (QTarvelAbstractTransport *transport : qAsConst(entry->transports)) {
        const auto client = clients.find(transport);
        if (client != clients.end())
            client->wrappedIds.remove(entry.key());
    }
    if (entry->requestedBy) {
        const auto requester = clients.find(entry->requestedBy);
        if (requester != clients.end())
            --requester->requested;
    }
    return wrappedById.erase(entry);
}

void QMetaObjectPublisher::objectDestroyed(const QObject *object)
{
    // The object may be inside its destructor: it is only used as a key.
    const QString id = idOf(object);
    if (!id.isEmpty()) {
        if (destroyedIds.size() == destroyedIdsKept)
            destroyedIds.removeFirst();
        destroyedIds.append(id);
    }

    const auto wrapped = wrappedById.find(id);
    if (wrapped != wrappedById.end() && wrapped->object == object) {
        // Still known by its generated id, so not registered since it was wrapped:
        // registering it would have given it the registered id.
        eraseWrapped(wrapped);
        const auto registered = objectsById.find(id);
        if (registered != objectsById.end() && registered.value() == object) {
            objectsById.erase(registered);
            registrationsChanged();
        }
    } else {
        // An object may be registered under several ids, and an id may since have been
        // given to another object: remove exactly the entries that name this object.
        bool wasRegistered = false;
        for (auto it = objectsById.begin(); it != objectsById.end();) {
            if (it.value() == object) {
                it = objectsById.erase(it);
                registrationsChanged();
                wasRegistered = true;
            } else {
                ++it;
            }
        }
        // A wrapped object that was registered later keeps its entry under the generated
        // id, which would name a dead object from now on.
        if (wasRegistered) {
            for (auto it = wrappedById.begin(); it != wrappedById.end();) {
                if (it->object == object)
                    it = eraseWrapped(it);
                else
                    ++it;
            }
        }
    }

    // Watches may exist before the first client initialised (destruction watches of
    // registered objects, every watch of a wrapped object): always drop them, or a new
    // object at the same address would inherit them.
    forgetWatches(object);
}

void QMetaObjectPublisher::transportRemoved(QTarvelAbstractTransport *transport)
{
    dropSubscriptions(transport);
    if (modelRelay)
        modelRelay->forgetClient(transport);

    struct Orphan
    {
        QString id;
        const QObject *object;
    };
    QVector<Orphan> orphans;
    // Its record goes: what it alone held is released below.
    const QTarvelClientRecord client = clients.take(transport);
    // Its delayed calls end, and their replies are told; their answers find no client.
    for (auto call = client.delayedCalls.constBegin(); call != client.delayedCalls.constEnd();
         ++call) {
        if (call->deadline >= 0)
            forgetDeadline(transport, call.key(), call->deadline);
    }
    progressDue.erase(
        std::remove_if(progressDue.begin(), progressDue.end(),
            [transport](const DueProgress &due) { return due.transport == transport; }),
        progressDue.end());
    cancelDelayedCalls(client.delayedCalls, QStringLiteral("The client left"));
    QTarvelLogLimiter::forgetClient(transport);
    const QSet<QString> &wrappedIds = client.wrappedIds;
    for (const QString &id : wrappedIds) {
        const auto entryIt = wrappedById.find(id);
        if (entryIt == wrappedById.end())
            continue;
        if (entryIt->requestedBy == transport)
            entryIt->requestedBy = nullptr;
        const int position = entryIt->transports.indexOf(transport);
        if (position >= 0)
            entryIt->transports.remove(position);
        if (entryIt->transports.isEmpty())
            orphans.append({id, entryIt->object});
    }
    if (client.paced) {
        idleClients -= client.idle ? 1 : 0;
        // The last idle client may have gone: nobody is left to wake up for.
        updateTimerState();
    }

    for (const Orphan &orphan : qAsConst(orphans)) {
        // An object registered after it was wrapped is the host's to publish now: only
        // its wrapped entry goes, its registration and watches stay.
        if (idOf(orphan.object) == orphan.id)
            objectDestroyed(orphan.object);
        else
            wrappedById.remove(orphan.id);
    }
}

QT_END_NAMESPACE
