// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Property update batching: watching notify signals, recording emissions and sending
// them in batches paced by the update timer, the clients' idle messages and blocking.

#include "qmetaobjectpublisher_p.h"
#include "qtarvellog_p.h"
#include "publisherkeys_p.h"
#include "qtarvelabstracttransport.h"

#include <QtCore/QDebug>
#include <QtCore/QMetaProperty>
#include <QtCore/QTimerEvent>

#include <utility>

QT_BEGIN_NAMESPACE

void QMetaObjectPublisher::initializePropertyUpdates(const QObject *object,
                                                     const QJsonObject &description)
{
    const QJsonArray properties = description.value(QTarvelKeys::propertiesKey).toArray();
    for (const QJsonValue &value : properties) {
        const QJsonArray property = value.toArray();
        if (property.size() < 2) {
            qTarvelWarning(QTarvelLog::updates) << "Invalid property info encountered:" << value;
            continue;
        }
        const int propertyIndex = property.at(0).toInt();
        const QJsonArray notify = property.at(2).toArray();
        if (notify.isEmpty())
            continue;
        const int signalIndex = notify.at(1).toInt();

        QSet<int> &notifiedProperties = notifyPropertyMap[object][signalIndex];
        // The publisher's own watches count apart from client subscriptions, so that a
        // client's unbalanced disconnectFromSignal cannot end them.
        if (notifiedProperties.isEmpty())
            signalRelay.startWatching(object, signalIndex);
        notifiedProperties.insert(propertyIndex);
    }

    signalRelay.startWatching(object, destroyedSignalIndex());
}

void QMetaObjectPublisher::sendPendingPropertyUpdates()
{
    if (updatesBlocked || !clientIdle || pendingUpdates.isEmpty())
        return;

    QJsonArray broadcastEntries;
    QHash<QTarvelAbstractTransport *, QJsonArray> entriesByTransport;

    // Taken before anything is read or sent: a getter or a transport may cause further
    // emissions, which belong to the next batch.
    const QHash<const QObject *, QHash<int, QVariantList>> updates =
            std::exchange(pendingUpdates, {});

    for (auto objectIt = updates.constBegin(); objectIt != updates.constEnd(); ++objectIt) {
        const QObject *object = objectIt.key();
        const auto watchIt = notifyPropertyMap.constFind(object);
        // Only an object forgotten while this batch is built (by a getter) has pending
        // changes but no watches: it may be gone.
        if (watchIt == notifyPropertyMap.constEnd())
            continue;
        // A copy: wrapping a value may start watching further objects.
        const QHash<int, QSet<int>> objectsNotifies = *watchIt;
        const QMetaObject *metaObject = object->metaObject();
        const QString id = idsByObject.value(object);

        QJsonObject properties;
        QJsonObject signalArguments;
        const QHash<int, QVariantList> &emissions = objectIt.value();
        for (auto signalIt = emissions.constBegin(); signalIt != emissions.constEnd(); ++signalIt) {
            const QSet<int> propertyIndices = objectsNotifies.value(signalIt.key());
            for (const int propertyIndex : propertyIndices) {
                const QVariant value = metaObject->property(propertyIndex).read(object);
                properties.insert(QString::number(propertyIndex), wrapResult(value, nullptr, id));
            }
            signalArguments.insert(QString::number(signalIt.key()),
                                   QJsonArray::fromVariantList(signalIt.value()));
        }

        QJsonObject entry;
        entry.insert(QTarvelKeys::object, id);
        entry.insert(QTarvelKeys::signalsKey, signalArguments);
        entry.insert(QTarvelKeys::propertiesKey, properties);

        const auto wrappedIt = wrappedById.constFind(id);
        if (wrappedIt != wrappedById.constEnd()) {
            for (QTarvelAbstractTransport *transport : wrappedIt->transports)
                entriesByTransport[transport].append(entry);
        } else {
            broadcastEntries.append(entry);
        }
    }

    QJsonObject message;
    message.insert(QTarvelKeys::type, TypePropertyUpdate);
    const SendScope scope(this);
    if (!broadcastEntries.isEmpty()) {
        setClientIsIdle(false);
        message.insert(QTarvelKeys::data, broadcastEntries);
        broadcastMessage(message);
    }
    for (auto it = entriesByTransport.constBegin(); it != entriesByTransport.constEnd(); ++it) {
        message.insert(QTarvelKeys::data, it.value());
        sendUnlessDestroyed(it.key(), message);
    }
}

void QMetaObjectPublisher::setBlockUpdates(bool block)
{
    if (updatesBlocked == block)
        return;
    updatesBlocked = block;
    if (block && updateTimer.isActive())
        updateTimer.stop();
    else if (!block)
        sendPendingPropertyUpdates();
    Q_EMIT blockUpdatesChanged(block);
}

void QMetaObjectPublisher::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == updateTimer.timerId())
        sendPendingPropertyUpdates();
    else
        QObject::timerEvent(event);
}

QT_END_NAMESPACE
