// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The engine's view of itself for tests and fuzzers: what it holds, and whether its
// tables agree with each other and with the connected transports.

#include "qmetaobjectpublisher_p.h"
#include "qtarvelabstracttransport.h"

#include <algorithm>

// Copies the publisher's tables into a snapshot, then checks the tables against each other and
// adds a sentence to the snapshot's inconsistencies for each disagreement found. The copying half
// goes through objects, signal relays, pending and deferred emissions and clients, adding to
// shared entries per object and per client. The checking half follows links in both directions
// where two tables refer to each other, and counts anew what the publisher keeps as running
// totals. It has to run between requests, because an object being described is reported as an
// inconsistency.
QT_BEGIN_NAMESPACE

QMetaObjectPublisher::Census QMetaObjectPublisher::census() const
{
    Census census;
    census.registered = objectsById;
    for (auto it = wrappedById.constBegin(); it != wrappedById.constEnd(); ++it)
        census.wrapped.insert(it.key(), it->object);
    census.watchingProperties = propertyWatchActive;
    census.updateTimerActive = updateTimer.isActive();
    census.idleClients = idleClients;
    census.relayTypeCacheClasses = signalRelay.cachedClassCount();

    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        // The lookup creates the entry, and the later sections add to it. An object found only
        // among relays, pending updates or backlogs gets its entry there.
        Census::Object &object = census.objects[it.key()];
        if (it->published) {
            const auto wrapped = wrappedById.constFind(it->id);
            // An object counts as wrapped only if its id leads to an entry that points back to the
            // same object. Otherwise its ids come from the registrations, where there may be
            // several.
            object.wrapped = wrapped != wrappedById.constEnd() && wrapped->object == it.key();
            if (object.wrapped) {
                object.ids = QStringList {it->id};
                object.knownTo = wrapped->transports;
            } else {
                object.ids = registeredIds(it.key());
            }
        }
        it->notifies.forEach([&object](int signalIndex, int propertyIndex) {
            object.notifies[signalIndex].append(propertyIndex);
        });
        for (auto bySignal = it->subscriptions.constBegin();
             bySignal != it->subscriptions.constEnd(); ++bySignal) {
            object.subscribers.insert(bySignal.key(), bySignal->size());
            // Counts pairs of object and signal: a client subscribed to two signals of one object
            // and one signal of another reaches 3.
            for (auto client = bySignal->constBegin(); client != bySignal->constEnd(); ++client)
                ++census.clients[client.key()].subscriptions;
        }
        object.livesElsewhere = bool(it->lifetime);
        object.valuesInFlight = it->readsInFlight > 0 || !it->valuesReadElsewhere.isEmpty();
    }
    for (auto it = signalRelay.connections().constBegin();
         it != signalRelay.connections().constEnd(); ++it) {
        Census::Object &object = census.objects[it.key()];
        for (const auto &relay : *it) {
            object.relayUses.insert(relay.signalIndex, relay.useCount);
            object.relayWatches.insert(relay.signalIndex, relay.watchCount);
        }
    }
    // Slots without an object are passed over but keep their index, which the position check
    // further down relies on.
    for (int i = 0; i < pendingUpdates.size(); ++i) {
        const PendingEmissions::Entry &entry = pendingUpdates.at(i);
        if (!entry.object)
            continue;
        Census::Object &object = census.objects[entry.object];
        for (const PendingEmissions::Emission &emission : entry.emissions)
            object.pendingSignals.append(emission.signalIndex);
        // Sorting makes the snapshot independent of the order in which the signals were emitted.
        std::sort(object.pendingSignals.begin(), object.pendingSignals.end());
    }
    for (const QSharedPointer<DeferredEmission> &emission : deferredEmissions) {
        if (emission->object)
            census.objects[emission->object].deferredEmissions += 1;
    }

    for (auto it = clients.constBegin(); it != clients.constEnd(); ++it) {
        // An empty record adds nothing, though the client may already have an entry from its
        // subscriptions above.
        if (it->isEmpty())
            continue;
        Census::Client &client = census.clients[it.key()];
        client.wrappedIds = it->wrappedIds;
        client.paced = it->paced;
        client.idle = it->idle;
        client.backlogObjects = it->backlog.size();
        // Counted from the object's side: if two clients each hold a backlog for the same object,
        // its count is 2, while each client's own count rises by 1.
        for (auto object = it->backlog.constBegin(); object != it->backlog.constEnd(); ++object)
            ++census.objects[object.key()].backlogs;
        client.pendingRequests = it->pendingRequests;
        client.extensions = it->extensions;
        client.answerUnderWay = it->connection != 0;
        client.delayedCalls = it->delayedCalls.size();
    }
    // Both are totals over all clients, unlike the number of delayed calls, which is kept per
    // client.
    census.callDeadlines = callDeadlines.size();
    census.progressDue = progressDue.size();

    QStringList &broken = census.inconsistencies;
    const QVector<QTarvelAbstractTransport *> &connected = transports();
    for (auto it = wrappedById.constBegin(); it != wrappedById.constEnd(); ++it) {
        // The table leads from id to object, and the object must lead back to the same id.
        if (idOf(it->object) != it.key())
            broken.append(QStringLiteral("wrapped id %1 is not its object's id").arg(it.key()));
        // Only while a request describes it; the census is taken between requests.
        if (it->describing)
            broken.append(QStringLiteral("wrapped %1 is still being described").arg(it.key()));
        for (QTarvelAbstractTransport *transport : it->transports) {
            // The message comes once per occurrence, so a client listed twice gives two.
            if (it->transports.count(transport) > 1)
                broken.append(QStringLiteral("wrapped %1 lists a client twice").arg(it.key()));
        }
        for (QTarvelAbstractTransport *transport : it->transports) {
            if (!connected.contains(transport))
                broken.append(QStringLiteral("wrapped %1 lists a removed client").arg(it.key()));
            const QTarvelClientRecord *client = clientRecord(transport);
            // A client without a record counts as not holding the id. The loop over the clients'
            // own ids near the end checks the opposite direction.
            if (!client || !client->wrappedIds.contains(it.key()))
                broken.append(
                    QStringLiteral("wrapped %1 missing from its client's ids").arg(it.key()));
            // Every client that knows an object may see it, as the access gate decides.
            if (!accessGate.maySee(transport, it.key(), it->object))
                broken.append(
                    QStringLiteral("wrapped %1 lists a client that may not see it").arg(it.key()));
        }
    }
    for (auto it = objectsById.constBegin(); it != objectsById.constEnd(); ++it) {
        if (!isPublished(it.value()))
            broken.append(QStringLiteral("registered %1 has no id").arg(it.key()));
    }
    for (int i = 0; i < pendingUpdates.size(); ++i) {
        const QObject *const object = pendingUpdates.at(i).object;
        if (!object)
            continue;
        if (!isPublished(object))
            broken.append(QStringLiteral("pending updates of a forgotten object"));
        const QTarvelObjectRecord *record = objectRecord(object);
        // The record can name one position, so an object that sits in slots 2 and 5 is reported
        // for at least one of them.
        if (!record || pendingPosition(*record) != i)
            broken.append(QStringLiteral("pending updates that their object's record misplaces"));
    }
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        // A record may outlast its object's publication; what it may not keep then is watches or
        // subscriptions.
        if (!it->published && !it->notifies.isEmpty())
            broken.append(QStringLiteral("watches of a forgotten object"));
        if (!it->published && !it->subscriptions.isEmpty())
            broken.append(QStringLiteral("subscriptions of a forgotten object"));
    }
    int idle = 0;
    for (auto it = clients.constBegin(); it != clients.constEnd(); ++it) {
        // A removed client's record is tolerated while it is empty. The cast is there because the
        // list holds non-const pointers; the transport is only compared.
        if (!connected.contains(const_cast<QTarvelAbstractTransport *>(it.key())) && !it->isEmpty())
            broken.append(QStringLiteral("the record of a removed client"));
        if (it->idle && !it->paced)
            broken.append(QStringLiteral("an idle client that is not paced"));
        idle += it->idle ? 1 : 0;
        for (auto object = it->backlog.constBegin(); object != it->backlog.constEnd(); ++object) {
            if (!isPublished(object.key()))
                broken.append(QStringLiteral("backlog of a forgotten object"));
        }
    }
    // The counter is adjusted elsewhere as clients change state, so it is compared with a fresh
    // count over the records.
    if (idle != idleClients)
        broken.append(QStringLiteral("count of idle clients"));
    // Checked in one direction: an idle client whose update timer is stopped is not reported.
    if (updateTimer.isActive() && idleClients == 0)
        broken.append(QStringLiteral("update timer runs without an idle client"));
    for (auto it = callDeadlines.constBegin(); it != callDeadlines.constEnd(); ++it) {
        const QTarvelClientRecord *client = clientRecord(it->transport);
        const auto call = client ? client->delayedCalls.constFind(it->key)
                                 : QHash<QString, QTarvelDelayedCall>::const_iterator();
        // Testing the client first keeps the default iterator from being compared or read. An
        // entry at 5000 is reported if the call's record says 7000, or -1 for no deadline, since
        // it would otherwise cancel the call at the wrong time.
        if (!client || call == client->delayedCalls.constEnd() || call->deadline != it.key())
            broken.append(QStringLiteral("the deadline of a call that is not kept"));
    }
    // forgetDeadline and scheduleDeadlines stop the timer when the table runs empty, and this
    // holds them to it.
    if (deadlineTimer.isActive() && callDeadlines.isEmpty())
        broken.append(QStringLiteral("deadline timer runs without a deadline"));
    for (auto it = clients.constBegin(); it != clients.constEnd(); ++it) {
        for (const QString &id : it->wrappedIds) {
            // Completes the two-way check: an id that a client holds must exist, and its entry
            // must list that client.
            const auto wrapped = wrappedById.constFind(id);
            if (wrapped == wrappedById.constEnd()
                || !wrapped->transports.contains(const_cast<QTarvelAbstractTransport *>(it.key())))
                broken.append(QStringLiteral("client holds %1, which does not list it").arg(id));
        }
        // Recounts by going through all wrapped objects for each client. If two entries name this
        // client as requester and a third names another, its record must say 2.
        int requested = 0;
        for (const WrappedObjectEntry &entry : wrappedById)
            requested += entry.requestedBy == it.key() ? 1 : 0;
        if (requested != it->requested)
            broken.append(QStringLiteral("count of the objects a client's requests published"));
    }
    return census;
}

QT_END_NAMESPACE
