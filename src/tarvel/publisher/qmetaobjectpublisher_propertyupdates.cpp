// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Property update batching: watching notify signals, recording emissions and sending
// them in batches paced by the update timer, each client's idle messages and blocking.

#include "qmetaobjectpublisher_p.h"
#include "outgoingmessage_p.h"
#include "qtarvellog_p.h"
#include "publisherkeys_p.h"
#include "qttarvelcompat_p.h"
#include "qtarvelaccesspolicy.h"
#include "qtarvelabstracttransport.h"

#include <QtCore/QDebug>
#include <QtCore/QMetaProperty>
#include <QtCore/QTimerEvent>

#include <algorithm>

#include <utility>

QT_BEGIN_NAMESPACE

// The warning texts in this file are the ones the protocol's description of the host
// gives, typos included; clients and tests match them: keep their wording.

void QMetaObjectPublisher::initializePropertyUpdates(const QObject *object)
{
    // Worked out once per compiled class, as its layout is.
    NotifyTable uncached;
    // A copy: watching runs the object's connectNotify(), which may publish further classes.
    const NotifyTable table = classCache.notifyTable(object, notifyTableOf, &uncached);
    watchNotifySignals(object, table);
}

void QMetaObjectPublisher::initializePropertyUpdates(
    const QObject *object, const QJsonObject &description)
{
    NotifyTable table;
    const QJsonArray properties = description.value(QTarvelKeys::propertiesKey).toArray();
    for (const QJsonValue &value : properties) {
        const QJsonArray property = value.toArray();
        if (property.size() < 2) {
            qTarvelWarning(QTarvelLog::updates) << "Invalid property info encountered:" << value;
            continue;
        }
        const QJsonArray notify = property.at(2).toArray();
        if (!notify.isEmpty())
            table.add(notify.at(1).toInt(), property.at(0).toInt());
    }
    watchNotifySignals(object, table);
}

void QMetaObjectPublisher::watchNotifySignals(const QObject *object, const NotifyTable &table)
{
    watchLifeElsewhere(object);
    // The publisher's own watches count apart from client subscriptions, so that a
    // client's unbalanced disconnectFromSignal cannot end them.
    QTarvelObjectRecord &record = objects[object];
    if (record.notifies.isEmpty()) {
        record.notifies = table;
        signalRelay.startWatching(object, table.watchedSignals());
        return;
    }
    // Watched before, under another meta-object or description: the signals it adds.
    QVector<int> added;
    NotifyTable merged = record.notifies;
    table.forEach([&](int signalIndex, int propertyIndex) {
        if (!merged.contains(signalIndex))
            added.append(signalIndex);
        merged.add(signalIndex, propertyIndex);
    });
    record.notifies = merged;
    added.append(destroyedSignalIndex());
    signalRelay.startWatching(object, added);
}

QVector<int> QMetaObjectPublisher::notifiedProperties(const QObject *object, int signalIndex) const
{
    const QTarvelObjectRecord *record = objectRecord(object);
    return record ? record->notifies.value(signalIndex) : QVector<int>();
}

// Adds the emissions of `from` that the client may see to its backlog, the later
// arguments replacing earlier ones as in pendingUpdates.
void QMetaObjectPublisher::mergeInto(RecordedEmissions *backlog, const RecordedEmissions &from,
    QTarvelAbstractTransport *transport) const
{
    for (auto objectIt = from.constBegin(); objectIt != from.constEnd(); ++objectIt) {
        const auto wrapped = wrappedById.constFind(idOf(objectIt.key()));
        if (wrapped != wrappedById.constEnd() && !wrapped->transports.contains(transport))
            continue;
        QHash<int, QVariantList> &signalArguments = (*backlog)[objectIt.key()];
        for (auto signalIt = objectIt->constBegin(); signalIt != objectIt->constEnd(); ++signalIt)
            signalArguments.insert(signalIt.key(), signalIt.value());
    }
}

QMetaObjectPublisher::Batch QMetaObjectPublisher::buildBatch(
    const RecordedEmissions &emissions, PropertyValues *values)
{
    Batch batch;
    for (auto objectIt = emissions.constBegin(); objectIt != emissions.constEnd(); ++objectIt) {
        const QObject *object = objectIt.key();
        const QTarvelObjectRecord *record = objectRecord(object);
        // Only an object forgotten while this batch is built (by a getter) has pending
        // changes but no watches: it may be gone.
        if (!record || record->notifies.isEmpty())
            continue;
        // Copies: wrapping a value may publish further objects, which moves the records.
        const NotifyTable objectsNotifies = record->notifies;
        PropertyUpdateEntry entry;
        entry.objectId = record->id;
        // With a policy: the clients that may see the object, to whom what its values
        // hold is published.
        QVector<QTarvelAbstractTransport *> audience;
        // Each property is read once per batch, however many clients get it.
        QHash<int, QJsonValue> &objectValues = (*values)[object];
        const QHash<int, QVariantList> &objectEmissions = objectIt.value();
        for (auto signalIt = objectEmissions.constBegin(); signalIt != objectEmissions.constEnd();
             ++signalIt) {
            const QVector<int> &propertyIndices = objectsNotifies.value(signalIt.key());
            for (const int propertyIndex : propertyIndices) {
                auto known = objectValues.constFind(propertyIndex);
                if (known == objectValues.constEnd()) {
                    RequestContext context;
                    if (accessGate.policy()) {
                        if (audience.isEmpty())
                            audience = audienceOf(entry.objectId, object);
                        context.audience = &audience;
                    }
                    const QVariant value = readProperty(context, object, propertyIndex);
                    // Objects held in a value read in another thread were read there too.
                    context.snapshot = objectsReadWith(object, propertyIndex);
                    known = objectValues.insert(
                        propertyIndex, wrapResult(context, value, entry.objectId));
                }
                entry.setProperty(propertyIndex, *known);
            }
            entry.setSignalArguments(
                signalIt.key(), QtTarvelCompat::jsonFromVariantList(signalIt.value()));
        }
        entry.writeText();

        if (wrappedById.contains(entry.objectId))
            batch.wrappedEntries.append(entry);
        else
            batch.registeredEntries.append(entry);
    }
    return batch;
}

void QMetaObjectPublisher::sendPendingPropertyUpdates()
{
    if (updatesBlocked || idleClients == 0) {
        updateTimerState();
        return;
    }

    // Taken before anything is read or sent: a getter or a transport may cause further
    // emissions, which belong to the next batch.
    RecordedEmissions updates = std::exchange(pendingUpdates, {});
    // Objects of other threads whose values are still being read wait for the next batch.
    for (auto waiting = updates.begin(); objectsBeingRead > 0 && waiting != updates.end();) {
        const QTarvelObjectRecord *record = objectRecord(waiting.key());
        if (record && record->readsInFlight > 0) {
            pendingUpdates.insert(waiting.key(), *waiting);
            waiting = updates.erase(waiting);
        } else {
            ++waiting;
        }
    }

    // What each idle client gets: the changes since the last batch, after those it
    // missed while busy. A busy client keeps them for later instead.
    struct Delivery
    {
        QTarvelAbstractTransport *transport;
        // Guarded before any host code runs: a getter or a transport may delete it.
        ClientGuard guard;
        RecordedEmissions ownEmissions; // empty when the shared updates are all it gets
    };
    QVector<Delivery> deliveries;
    bool anyShared = false;
    for (QTarvelAbstractTransport *transport : transports()) {
        const auto pacing = clients.find(transport);
        if (pacing == clients.end() || !pacing->paced)
            continue;
        if (!pacing->idle) {
            mergeInto(&pacing->backlog, updates, transport);
        } else if (!pacing->backlog.isEmpty()) {
            RecordedEmissions own = std::exchange(pacing->backlog, {});
            mergeInto(&own, updates, transport);
            deliveries.append(Delivery {transport, ClientGuard(this, transport), own});
        } else if (!updates.isEmpty()) {
            deliveries.append(
                Delivery {transport, ClientGuard(this, transport), RecordedEmissions()});
            anyShared = true;
        }
    }

    PropertyValues values;
    const Batch shared = anyShared ? buildBatch(updates, &values) : Batch();
    // Serialised once for every client that gets the shared batch.
    const OutgoingMessage sharedMessage = OutgoingMessage::propertyUpdate(shared.registeredEntries);

    for (const Delivery &delivery : qAsConst(deliveries)) {
        const Batch own = delivery.ownEmissions.isEmpty()
            ? Batch()
            : buildBatch(delivery.ownEmissions, &values);
        const Batch &batch = delivery.ownEmissions.isEmpty() ? shared : own;
        // Host code ran while building and sending: the client may have gone meanwhile.
        const QTarvelClientRecord *client = clientRecord(delivery.transport);
        if (!delivery.guard || !client || !client->paced)
            continue;
        QVector<PropertyUpdateEntry> registeredEntries = batch.registeredEntries;
        if (accessGate.policy()) {
            registeredEntries.clear();
            for (const PropertyUpdateEntry &entry : batch.registeredEntries) {
                if (accessGate.maySee(
                        delivery.transport, entry.objectId, objectsById.value(entry.objectId)))
                    registeredEntries.append(entry);
            }
        }
        if (!registeredEntries.isEmpty()) {
            // Only a batch of registered objects waits for the client's acknowledgement.
            setClientIsIdle(delivery.transport, false);
            const bool asShared
                = &batch == &shared && registeredEntries.size() == shared.registeredEntries.size();
            deliver(delivery.transport,
                asShared ? sharedMessage : OutgoingMessage::propertyUpdate(registeredEntries));
        }
        QVector<PropertyUpdateEntry> wrappedEntries;
        for (const PropertyUpdateEntry &wrapped : batch.wrappedEntries) {
            const auto entry = wrappedById.constFind(wrapped.objectId);
            // Known to the client, which isolation or not it must be to get the changes.
            if (entry != wrappedById.constEnd() && entry->transports.contains(delivery.transport)
                && accessGate.maySee(delivery.transport, wrapped.objectId, entry->object)) {
                wrappedEntries.append(wrapped);
            }
        }
        if (!wrappedEntries.isEmpty() && delivery.guard)
            deliver(delivery.transport, OutgoingMessage::propertyUpdate(wrappedEntries));
    }
    updateTimerState();
}

void QMetaObjectPublisher::updateTimerState()
{
    bool due = false;
    if (!updatesBlocked && idleClients > 0) {
        due = !pendingUpdates.isEmpty();
        for (auto it = clients.constBegin(); !due && it != clients.constEnd(); ++it)
            due = it->idle && !it->backlog.isEmpty();
    }
    if (due && !updateTimer.isActive())
        updateTimer.start(updateInterval, this);
    else if (!due && updateTimer.isActive())
        updateTimer.stop();
}

void QMetaObjectPublisher::setBlockUpdates(bool block)
{
    if (updatesBlocked == block)
        return;
    updatesBlocked = block;
    if (block)
        updateTimerState();
    else
        sendPendingPropertyUpdates();
    Q_EMIT blockUpdatesChanged(block);
}

QT_END_NAMESPACE
