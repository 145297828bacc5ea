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
#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <charconv>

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

void QMetaObjectPublisher::recordEmission(QTarvelObjectRecord &record, const QObject *object,
    int signalIndex, const QVariantList &arguments)
{
    int position = pendingPosition(record);
    if (position < 0) {
        position = pendingUpdates.add(object);
        record.pendingPosition = position;
        record.pendingBatch = batchesTaken;
    }
    pendingUpdates.record(position, signalIndex, arguments);
}

// Adds the emissions of `from` that the client may see to its backlog, the later
// arguments replacing earlier ones as in pendingUpdates.
void QMetaObjectPublisher::mergeInto(RecordedEmissions *backlog, const PendingEmissions &from,
    QTarvelAbstractTransport *transport) const
{
    for (int i = 0; i < from.size(); ++i) {
        const PendingEmissions::Entry &entry = from.at(i);
        if (!entry.object)
            continue;
        const auto wrapped = wrappedById.constFind(idOf(entry.object));
        if (wrapped != wrappedById.constEnd() && !wrapped->transports.contains(transport))
            continue;
        QHash<int, QVariantList> &signalArguments = (*backlog)[entry.object];
        for (const PendingEmissions::Emission &emission : entry.emissions)
            signalArguments.insert(emission.signalIndex, emission.arguments);
    }
}

namespace {

// A client's backlog in the form of the pending emissions, to be built as they are.
QTarvelPendingEmissions inOrder(const QTarvelRecordedEmissions &recorded)
{
    QTarvelPendingEmissions emissions;
    for (auto objectIt = recorded.constBegin(); objectIt != recorded.constEnd(); ++objectIt) {
        const int position = emissions.add(objectIt.key());
        for (auto signalIt = objectIt->constBegin(); signalIt != objectIt->constEnd(); ++signalIt)
            emissions.record(position, signalIt.key(), signalIt.value());
    }
    return emissions;
}

const QByteArray &batchHead()
{
    static const QByteArray head = "{\"" + QTarvelKeys::data.toUtf8() + "\":[";
    return head;
}

const QByteArray &batchTail()
{
    static const QByteArray tail = "],\"" + QTarvelKeys::type.toUtf8()
        + "\":" + QByteArray::number(int(QMetaObjectPublisher::TypePropertyUpdate)) + '}';
    return tail;
}

} // namespace

QMetaObjectPublisher::Batch QMetaObjectPublisher::buildBatch(
    const PendingEmissions &emissions, PropertyValues *values, int forms)
{
    const bool withText = forms & BatchText;
    const bool withValues = forms & BatchValues;
    Batch batch;
    batch.registeredEntries.reserve(emissions.size());
    if (withText) {
        batch.registeredText.reserve(emissions.size() * 64 + 32);
        batch.registeredText += batchHead();
    }
    // One entry's storage serves every object whose values need not be kept.
    PropertyUpdateEntry entry;
    // The properties of the last class met, for those whose layouts are kept.
    const QMetaObject *lastClass = nullptr;
    QVector<QTarvelClassLayout::Property> classProperties;
    for (int i = 0; i < emissions.size(); ++i) {
        const PendingEmissions::Entry &pending = emissions.at(i);
        const QObject *object = pending.object;
        const QTarvelObjectRecord *record = object ? objectRecord(object) : nullptr;
        // Only an object forgotten while this batch is built (by a getter) has pending
        // changes but no watches: it may be gone.
        if (!record || record->notifies.isEmpty())
            continue;
        // Copies: wrapping a value may publish further objects, which moves the records.
        const NotifyTable objectsNotifies = record->notifies;
        if (withText && !withValues && !values) {
            PropertyUpdateEntry placed;
            placed.objectId = record->id;
            placed.hasValues = false;
            const bool wrapped = wrappedById.contains(placed.objectId);
            QByteArray &text = wrapped ? batch.wrappedText : batch.registeredText;
            QVector<PropertyUpdateEntry> &entries
                = wrapped ? batch.wrappedEntries : batch.registeredEntries;
            if (!wrapped && !entries.isEmpty())
                QTarvelText::append(text, ',');
            placed.textStart = int(text.size());
            if (object->metaObject() != lastClass) {
                lastClass = object->metaObject();
                ClassLayout uncached;
                bool kept = false;
                const ClassLayout &layout = classCache.layout(
                    object,
                    [](const QMetaObject *metaObject) {
                        return withDescriptionShape(metaObject, classLayout(metaObject));
                    },
                    [](const QMetaObject *) { return ClassLayout(); }, &uncached, &kept);
                classProperties = kept ? layout.properties : QVector<ClassLayout::Property>();
                // A class whose layout is not kept may have another layout at the same
                // address next time.
                if (!kept)
                    lastClass = nullptr;
            }
            writeUpdateEntry(
                object, placed.objectId, objectsNotifies, pending.emissions, classProperties, text);
            placed.textSize = int(text.size()) - placed.textStart;
            entries.append(placed);
            continue;
        }
        entry.clear();
        entry.objectId = record->id;
        // With a policy: the clients that may see the object, to whom what its values
        // hold is published.
        QVector<QTarvelAbstractTransport *> audience;
        // Each property is read once per batch, however many clients get it, and once for
        // all batches that share the values.
        QHash<int, QJsonValue> *objectValues = values ? &(*values)[object] : nullptr;
        for (const PendingEmissions::Emission &emission : pending.emissions) {
            const QVector<int> *propertyIndices
                = objectsNotifies.propertiesNotifiedBy(emission.signalIndex);
            for (int p = 0; propertyIndices && p < propertyIndices->size(); ++p) {
                const int propertyIndex = propertyIndices->at(p);
                if (objectValues) {
                    const auto known = objectValues->constFind(propertyIndex);
                    if (known != objectValues->constEnd()) {
                        entry.setProperty(propertyIndex, *known);
                        continue;
                    }
                } else if (std::any_of(entry.properties.cbegin(), entry.properties.cend(),
                               [propertyIndex](const QPair<int, QJsonValue> &property) {
                                   return property.first == propertyIndex;
                               })) {
                    continue;
                }
                RequestContext context;
                if (accessGate.policy()) {
                    if (audience.isEmpty())
                        audience = audienceOf(entry.objectId, object);
                    context.audience = &audience;
                }
                const QVariant value = readProperty(context, object, propertyIndex);
                // Objects held in a value read in another thread were read there too.
                context.snapshot = objectsReadWith(object, propertyIndex);
                const QJsonValue wrapped = wrapResult(context, value, entry.objectId);
                if (objectValues)
                    objectValues->insert(propertyIndex, wrapped);
                entry.setProperty(propertyIndex, wrapped);
            }
            entry.setSignalArguments(emission.signalIndex,
                emission.arguments.isEmpty()
                    ? QJsonArray()
                    : QtTarvelCompat::jsonFromVariantList(emission.arguments));
        }

        const bool wrapped = wrappedById.contains(entry.objectId);
        QVector<PropertyUpdateEntry> &entries
            = wrapped ? batch.wrappedEntries : batch.registeredEntries;
        if (withText) {
            QByteArray &text = wrapped ? batch.wrappedText : batch.registeredText;
            if (!wrapped && !entries.isEmpty())
                QTarvelText::append(text, ',');
            entry.writeText(text);
        }
        entry.hasValues = withValues || !withText;
        if (entry.hasValues) {
            entries.append(entry);
            // Kept with its values: the next object starts afresh.
            entry = PropertyUpdateEntry();
        } else {
            PropertyUpdateEntry placed;
            placed.objectId = entry.objectId;
            placed.textStart = entry.textStart;
            placed.textSize = entry.textSize;
            placed.hasValues = false;
            entries.append(placed);
        }
    }
    if (withText)
        batch.registeredText += batchTail();
    return batch;
}

void QMetaObjectPublisher::writeUpdateEntry(const QObject *object, const QString &id,
    const NotifyTable &notifies, const QVector<PendingEmissions::Emission> &emissions,
    const QVector<QTarvelClassLayout::Property> &properties, QByteArray &out)
{
    QVarLengthArray<int, 8> propertyIndices;
    QVarLengthArray<int, 4> signalOrder; // positions in emissions
    for (int e = 0; e < emissions.size(); ++e) {
        signalOrder.append(e);
        const QVector<int> *notified = notifies.propertiesNotifiedBy(emissions.at(e).signalIndex);
        for (int p = 0; notified && p < notified->size(); ++p) {
            if (!std::count(propertyIndices.cbegin(), propertyIndices.cend(), notified->at(p)))
                propertyIndices.append(notified->at(p));
        }
    }
    std::sort(propertyIndices.begin(), propertyIndices.end(), PropertyUpdateEntry::keyTextLess);
    std::sort(signalOrder.begin(), signalOrder.end(), [&emissions](int left, int right) {
        return PropertyUpdateEntry::keyTextLess(
            emissions.at(left).signalIndex, emissions.at(right).signalIndex);
    });

    static const QByteArray objectHead = "{\"" + QTarvelKeys::object.toUtf8() + "\":";
    static const QByteArray propertiesHead = ",\"" + QTarvelKeys::propertiesKey.toUtf8() + "\":{";
    static const QByteArray signalsHead = "},\"" + QTarvelKeys::signalsKey.toUtf8() + "\":{";
    QTarvelText::append(out, objectHead);
    CompactJsonWriter::appendString(out, id);
    QTarvelText::append(out, propertiesHead);
    // With a policy: the clients that may see the object, to whom what its values hold
    // is published.
    QVector<QTarvelAbstractTransport *> audience;
    // A key with its comma and colon, in one append.
    const auto appendKey = [&out](int key, bool first) {
        char text[24];
        char *written = text;
        if (!first)
            *written++ = ',';
        *written++ = '"';
        written = std::to_chars(written, text + sizeof text - 2, key).ptr;
        *written++ = '"';
        *written++ = ':';
        QTarvelText::append(out, text, written - text);
    };
    bool first = true;
    for (const int propertyIndex : propertyIndices) {
        RequestContext context;
        if (accessGate.policy()) {
            if (audience.isEmpty())
                audience = audienceOf(id, object);
            context.audience = &audience;
        }
        const qsizetype keyStart = out.size();
        appendKey(propertyIndex, first);
        if (propertyIndex < properties.size() && properties.at(propertyIndex).plainType
            && appendPlainProperty(context, object, properties.at(propertyIndex), out)) {
            first = false;
            continue;
        }
        const QVariant value = readProperty(context, object, propertyIndex);
        // Objects held in a value read in another thread were read there too.
        context.snapshot = objectsReadWith(object, propertyIndex);
        // An undefined value leaves its key out, as an object does.
        if (!writeResult(context, value, id, out)) {
            out.truncate(keyStart);
            continue;
        }
        first = false;
    }
    QTarvelText::append(out, signalsHead);
    first = true;
    for (const int position : signalOrder) {
        const PendingEmissions::Emission &emission = emissions.at(position);
        appendKey(emission.signalIndex, first);
        first = false;
        if (emission.arguments.isEmpty())
            QTarvelText::append(out, "[]");
        else
            CompactJsonWriter::append(out, QtTarvelCompat::jsonFromVariantList(emission.arguments));
    }
    QTarvelText::append(out, "}}");
}

void QMetaObjectPublisher::sendPendingPropertyUpdates()
{
    if (updatesBlocked || idleClients == 0) {
        updateTimerState();
        return;
    }

    // Taken before anything is read or sent: a getter or a transport may cause further
    // emissions, which belong to the next batch. The next batch records into the storage
    // of the last.
    PendingEmissions updates;
    std::swap(updates, pendingUpdates);
    std::swap(pendingUpdates, spareEmissions);
    ++batchesTaken;
    // Objects of other threads whose values are still being read wait for the next batch.
    for (int i = 0; objectsBeingRead > 0 && i < updates.size(); ++i) {
        const QObject *object = updates.at(i).object;
        const auto record = object ? objects.find(object) : objects.end();
        if (record != objects.end() && record->readsInFlight > 0) {
            for (const PendingEmissions::Emission &emission : updates.at(i).emissions)
                recordEmission(*record, object, emission.signalIndex, emission.arguments);
            updates.forget(i);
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
    bool anyOwn = false;
    int forms = 0;
    for (QTarvelAbstractTransport *transport : transports()) {
        const auto pacing = clients.find(transport);
        if (pacing == clients.end() || !pacing->paced)
            continue;
        if (!pacing->idle) {
            mergeInto(&pacing->backlog, updates, transport);
            continue;
        }
        if (!pacing->backlog.isEmpty()) {
            RecordedEmissions own = std::exchange(pacing->backlog, {});
            mergeInto(&own, updates, transport);
            deliveries.append(Delivery {transport, ClientGuard(this, transport), own});
            anyOwn = true;
        } else if (!updates.isEmpty()) {
            deliveries.append(
                Delivery {transport, ClientGuard(this, transport), RecordedEmissions()});
            anyShared = true;
        } else {
            continue;
        }
        // Text for the clients that take text, values for the others.
        forms |= takesText(transport) ? BatchText : BatchValues;
    }

    // Shared between the batches only when there is more than one.
    PropertyValues values;
    PropertyValues *const sharedValues = anyOwn ? &values : nullptr;
    const Batch shared = anyShared ? buildBatch(updates, sharedValues, forms) : Batch();
    // Serialised once for every client that gets the shared batch.
    const OutgoingMessage sharedMessage = OutgoingMessage::propertyUpdate(
        shared.registeredEntries, shared.registeredText, forms & BatchText);

    for (const Delivery &delivery : qAsConst(deliveries)) {
        const Batch own = delivery.ownEmissions.isEmpty()
            ? Batch()
            : buildBatch(inOrder(delivery.ownEmissions), sharedValues, forms);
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
            const bool whole = registeredEntries.size() == batch.registeredEntries.size();
            deliver(delivery.transport,
                &batch == &shared && whole ? sharedMessage
                                           : OutgoingMessage::propertyUpdate(registeredEntries,
                                               batch.registeredText, whole && (forms & BatchText)));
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
        if (!wrappedEntries.isEmpty() && delivery.guard) {
            deliver(delivery.transport,
                OutgoingMessage::propertyUpdate(wrappedEntries, batch.wrappedText));
        }
    }
    // Its storage serves the batch after next.
    updates.clear();
    spareEmissions = std::move(updates);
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
