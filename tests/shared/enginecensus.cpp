// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "enginecensus.h"

#include <QtTarvel/QTarvel>
#include <qtarvel_p.h>

#include <algorithm>

namespace {

// Turns the publisher's bookkeeping into text that tests can compare and read. censusOf() takes a
// snapshot through publisherOf(), and the functions that are given a Census read nothing but that
// snapshot, so a later change in the engine shows only in a new one. The two traces() overloads
// collect a phrase for each kind of entry found for an object or a client, and describe() joins
// those phrases with the engine-wide figures. sendBatch() is the one function here that makes the
// engine act.
QString address(const void *pointer)
{
    return QStringLiteral("0x") + QString::number(quintptr(pointer), 16);
}

// QHash has no fixed iteration order, so the keys are copied and sorted before text is built from
// them.
template<typename Key, typename Value>
QList<Key> sortedKeys(const QHash<Key, Value> &hash)
{
    QList<Key> keys = hash.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Keeps the order it is given: watchesOf() sorts beforehand, while pending signals appear in the
// order the census holds them.
QString numbers(const QVector<int> &values)
{
    QStringList texts;
    for (const int value : values)
        texts.append(QString::number(value));
    return texts.join(QLatin1Char(','));
}

// Pairs come out by ascending key, so a hash holding 7 with 1 and 2 with 3 reads "2:3 7:1".
QString counts(const QHash<int, int> &hash)
{
    QStringList texts;
    for (const int key : sortedKeys(hash))
        texts.append(QString::number(key) + QLatin1Char(':') + QString::number(hash.value(key)));
    return texts.join(QLatin1Char(' '));
}

// Taken by value because the sort must not reorder the list inside the caller's census. The order
// is by address, so it is stable only within one process.
QString clients(QVector<QTarvelAbstractTransport *> transports)
{
    std::sort(transports.begin(), transports.end());
    QStringList texts;
    for (const QTarvelAbstractTransport *transport : transports)
        texts.append(address(transport));
    return texts.join(QLatin1Char(','));
}

QString sortedIds(const QSet<QString> &ids)
{
    QStringList list = ids.values();
    list.sort();
    return list.join(QLatin1Char(','));
}

} // namespace

// The cast lets tests pass a const channel, but the publisher that comes back is mutable, which
// sendBatch() relies on.
QMetaObjectPublisher *publisherOf(const QTarvel *channel)
{
    return QTarvelPrivate::get(const_cast<QTarvel *>(channel))->publisher;
}

Census censusOf(const QTarvel *channel)
{
    return publisherOf(channel)->census();
}

QString watchesOf(const Census &census, const QObject *object)
{
    // value() gives a default entry for an object the census does not hold, so the result is then
    // an empty string.
    const Census::Object entry = census.objects.value(object);
    QStringList texts;
    for (const int signal : sortedKeys(entry.notifies)) {
        QVector<int> properties = entry.notifies.value(signal);
        // Sorts a copy of the property list. Signal 5 with properties 3 and 1 becomes "5->1,3".
        std::sort(properties.begin(), properties.end());
        texts.append(QString::number(signal) + QLatin1String("->") + numbers(properties));
    }
    return texts.join(QLatin1Char(' '));
}

QString relaysOf(const Census &census, const QObject *object)
{
    const Census::Object entry = census.objects.value(object);
    QStringList texts;
    // The signals listed are the keys of relayUses. One with two uses and no entry in relayWatches
    // reads "4:2/0" for index 4, since value() falls back to 0.
    for (const int signal : sortedKeys(entry.relayUses)) {
        texts.append(QString::number(signal) + QLatin1Char(':')
            + QString::number(entry.relayUses.value(signal)) + QLatin1Char('/')
            + QString::number(entry.relayWatches.value(signal)));
    }
    return texts.join(QLatin1Char(' '));
}

QStringList traces(const Census &census, const QObject *object)
{
    QStringList found;
    // Looked up with an iterator rather than value(), so that a missing entry, which adds nothing,
    // can be told from one that exists but holds nothing.
    const auto it = census.objects.constFind(object);
    if (it != census.objects.constEnd()) {
        if (!it->ids.isEmpty())
            found.append(QStringLiteral("ids ") + it->ids.join(QLatin1Char(',')));
        if (it->wrapped)
            found.append(QStringLiteral("wrapped for ") + clients(it->knownTo));
        if (!it->notifies.isEmpty())
            found.append(QStringLiteral("watches ") + watchesOf(census, object));
        if (!it->relayUses.isEmpty() || !it->relayWatches.isEmpty())
            found.append(QStringLiteral("relays ") + relaysOf(census, object));
        if (!it->subscribers.isEmpty())
            found.append(QStringLiteral("subscribers ") + counts(it->subscribers));
        if (!it->pendingSignals.isEmpty())
            found.append(QStringLiteral("pending ") + numbers(it->pendingSignals));
        if (it->backlogs)
            found.append(QStringLiteral("in backlogs: ") + QString::number(it->backlogs));
        if (it->livesElsewhere)
            found.append(QStringLiteral("watched in another thread"));
        if (it->valuesInFlight)
            found.append(QStringLiteral("values in flight"));
        // Has to come before the loops below: up to here the list holds only phrases from this
        // entry, so an empty list means the entry itself is bare.
        if (found.isEmpty())
            found.append(QStringLiteral("an empty entry"));
    }
    // Runs even without an entry in objects, since an id may still point at the object. The map
    // leads from id to object, so it is searched by value, and an object under two ids yields two
    // phrases.
    for (auto id = census.registered.constBegin(); id != census.registered.constEnd(); ++id) {
        if (id.value() == object)
            found.append(QStringLiteral("registered as ") + id.key());
    }
    for (auto id = census.wrapped.constBegin(); id != census.wrapped.constEnd(); ++id) {
        if (id.value() == object)
            found.append(QStringLiteral("wrapped as ") + id.key());
    }
    return found;
}

QStringList traces(const Census &census, const QTarvelAbstractTransport *client)
{
    QStringList found;
    const auto it = census.clients.constFind(client);
    if (it != census.clients.constEnd()) {
        if (!it->wrappedIds.isEmpty())
            found.append(QStringLiteral("wrapped ids ") + sortedIds(it->wrappedIds));
        // Idleness is reported only for a paced client; the flag is ignored otherwise.
        if (it->paced)
            found.append(it->idle ? QStringLiteral("paced, idle") : QStringLiteral("paced"));
        if (it->backlogObjects)
            found.append(QStringLiteral("backlog of ") + QString::number(it->backlogObjects));
        if (it->pendingRequests)
            found.append(
                QStringLiteral("requests waiting: ") + QString::number(it->pendingRequests));
        if (it->subscriptions)
            found.append(QStringLiteral("subscriptions: ") + QString::number(it->subscriptions));
        if (it->delayedCalls)
            found.append(QStringLiteral("delayed calls: ") + QString::number(it->delayedCalls));
        if (it->answerUnderWay)
            found.append(QStringLiteral("an answer under way"));
        if (!it->extensions.isEmpty()) {
            QStringList names = it->extensions.keys();
            names.sort();
            found.append(QStringLiteral("extensions ") + names.join(QLatin1Char(',')));
        }
        if (found.isEmpty())
            found.append(QStringLiteral("an empty entry"));
    }
    // Objects keep their own list of clients, so a client whose entry is gone can still turn up
    // here. The cast only matches the list's element type: the pointer is compared, never
    // dereferenced.
    for (auto object = census.objects.constBegin(); object != census.objects.constEnd(); ++object) {
        if (object->knownTo.contains(const_cast<QTarvelAbstractTransport *>(client)))
            found.append(QStringLiteral("knows ") + object->ids.join(QLatin1Char(',')));
    }
    return found;
}

bool isWatched(const Census &census, const QObject *object)
{
    // An object without an entry gets a default one and so counts as not watched. Ids, subscribers
    // or pending signals alone do not make it watched either.
    const Census::Object entry = census.objects.value(object);
    return !entry.notifies.isEmpty() || !entry.relayUses.isEmpty();
}

// Objects and clients are ordered by address and ids by name, so equal states give equal texts
// within one process. Addresses differ between runs, so the text is no fixed reference to store.
QString describe(const Census &census)
{
    QStringList lines;
    QList<const QObject *> objects = census.objects.keys();
    std::sort(objects.begin(), objects.end());
    for (const QObject *object : objects)
        lines.append(address(object) + QLatin1String(": ")
            + traces(census, object).join(QLatin1String("; ")));
    QList<const QTarvelAbstractTransport *> transports = census.clients.keys();
    std::sort(transports.begin(), transports.end());
    for (const QTarvelAbstractTransport *client : transports) {
        lines.append(QStringLiteral("client ") + address(client) + QLatin1String(": ")
            + traces(census, client).join(QLatin1String("; ")));
    }
    QStringList registered;
    for (const QString &id : sortedKeys(census.registered))
        registered.append(id + QLatin1Char('=') + address(census.registered.value(id)));
    // Added even when nothing is registered, as is the wrapped line below, so both lines are
    // present in every description.
    lines.append(QStringLiteral("registered ") + registered.join(QLatin1Char(' ')));
    QStringList wrapped;
    for (const QString &id : sortedKeys(census.wrapped))
        wrapped.append(id + QLatin1Char('=') + address(census.wrapped.value(id)));
    lines.append(QStringLiteral("wrapped ") + wrapped.join(QLatin1Char(' ')));
    // Each arg() call fills the lowest-numbered marker left, so the order of the calls must follow
    // the markers.
    lines.append(QStringLiteral("watching %1, timer %2, idle clients %3, relay type classes %4")
                     .arg(census.watchingProperties)
                     .arg(census.updateTimerActive)
                     .arg(census.idleClients)
                     .arg(census.relayTypeCacheClasses));
    // Left out when both figures are zero, so this line appears only while one of them has
    // something to report.
    if (census.callDeadlines || census.progressDue)
        lines.append(QStringLiteral("call deadlines %1, progress due %2")
                         .arg(census.callDeadlines)
                         .arg(census.progressDue));
    for (const QString &broken : census.inconsistencies)
        lines.append(QStringLiteral("inconsistent: ") + broken);
    return lines.join(QLatin1Char('\n'));
}

// Calls the publisher directly, so no event loop has to run first. A Census taken before the call
// keeps its old contents.
void sendBatch(const QTarvel *channel)
{
    publisherOf(channel)->sendPendingPropertyUpdates();
}
