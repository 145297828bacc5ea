// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef OBJECTRECORD_P_H
#define OBJECTRECORD_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the QtTarvel API. It exists purely as an
// implementation detail. This header file may change from version to
// version without notice, or even be removed.
//
// We mean it.
//

#include "notifytable_p.h"
#include "threadbridge_p.h"
#include "qttarvelglobal.h"

#include <QtCore/QHash>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVector>

QT_BEGIN_NAMESPACE

class QObject;
class QTarvelAbstractTransport;
struct QTarvelLifetimeToken;

// What the engine holds for one published object, registered or wrapped. Forgetting the
// object is erasing its record (and its relays and queued changes, which the relay and
// the batches keep): a new object at the same address starts with nothing.
struct QTarvelObjectRecord
{
    // Whether it is published, and the id it is announced under: a registered id (which
    // may be empty), or the one it was wrapped under. An object that is only watched, not
    // published, has a record too.
    bool published = false;
    QString id;
    // The notify signals watched for its property updates; shared with its class.
    QTarvelNotifyTable notifies;
    // The clients subscribed to each of its signals, each with its count of
    // connectToSignal minus disconnectFromSignal. Each client is one use of the relay.
    QHash<int, QHash<QTarvelAbstractTransport *, int>> subscriptions;

    // For an object of another thread: the token of its life there, the notified values
    // read there with the objects that they hold, and the reads still on their way.
    QSharedPointer<QTarvelLifetimeToken> lifetime;
    struct ValueReadElsewhere
    {
        QVariant value;
        QTarvelPropertySnapshot objectsInValue;
    };
    QHash<int, ValueReadElsewhere> valuesReadElsewhere;
    int readsInFlight = 0;

    // Where its entry in the pending emissions is, for the batch numbered pendingBatch.
    int pendingPosition = -1;
    quint64 pendingBatch = 0;
};

QT_END_NAMESPACE

#endif // OBJECTRECORD_P_H
