// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Property update batching: watching notify signals, recording emissions and sending
// them in batches paced by the update timer, the clients' idle messages and blocking.

#include "qmetaobjectpublisher_p.h"
#include "publisherkeys_p.h"

#include <QtCore/QTimerEvent>

QT_BEGIN_NAMESPACE

void QMetaObjectPublisher::initializePropertyUpdates(const QObject *object,
                                                     const QJsonObject &description)
{
    // TODO(signals issue): watch the notify signals named in the description.
    Q_UNUSED(description);
    signalRelay.startWatching(object, destroyedSignalIndex());
}

void QMetaObjectPublisher::sendPendingPropertyUpdates()
{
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
