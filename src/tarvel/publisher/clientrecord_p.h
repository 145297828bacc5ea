// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef CLIENTRECORD_P_H
#define CLIENTRECORD_P_H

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

#include "qttarvelglobal.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>

QT_BEGIN_NAMESPACE

class QObject;
class QTarvelReplyPrivate;

// A call of the client whose method delayed its answer, until it ends; for a client of the
// calls extension also a call that waits for its object's thread.
struct QTarvelDelayedCall
{
    QWeakPointer<QTarvelReplyPrivate> reply;
    // Tells the call from a later one of the same id; never followed.
    const void *identity = nullptr;
    // Milliseconds of QDeadlineTimer's clock, or -1 without a deadline.
    qint64 deadline = -1;

    // Of a call that waits for its object's thread: whichever of that thread and the
    // channel's takes its turn first ends it, so that it is answered once.
    enum Turn { Waiting, Running, EndedHere };
    QSharedPointer<QAtomicInt> turn;
    QJsonObject request;
    // A cancellation that came while its method ran, for when the method delays its answer.
    QString cancelCode;
    QString cancelMessage;
};

// Notify emissions recorded for a batch of property updates, by object and signal: the
// later arguments of a signal replace the earlier ones.
using QTarvelRecordedEmissions = QHash<const QObject *, QHash<int, QVariantList>>;

// What the engine holds for one client, that is one connected transport. Removing the
// transport is erasing its record, after releasing what only it held (its wrapped
// objects and its subscriptions, which other tables count).
struct QTarvelClientRecord
{
    // The extensions that the client enabled in its last init request, with their versions.
    QHash<QString, int> extensions;

    // Pacing of property updates, once the client has initialised or reported idle:
    // whether it acknowledged its last batch, and the changes it missed while it had not,
    // coalesced as the pending updates are, so that a silent client costs a bounded table.
    bool paced = false;
    bool idle = false;
    QTarvelRecordedEmissions backlog;

    // The ids of the wrapped objects it knows: a set, so that counting and forgetting one
    // stay constant-time however many objects it holds.
    QSet<QString> wrappedIds;
    // Of those, how many its own requests published, which its limit counts.
    int requested = 0;

    // The debug messages it had written in the current window, and those dropped since.
    qint64 debugWindowStart = 0; // milliseconds of a monotonic clock
    int debugWritten = 0;
    int debugSuppressed = 0;

    // Its requests that wait for objects of other threads, against its limit.
    int pendingRequests = 0;
    // Tells this connection from a later one at the same address, once an answer is made
    // for it in another thread; 0 until then.
    quint64 connection = 0;

    // Its calls whose methods delayed their answers, by request id: its leaving, a
    // cancel message or a deadline ends them.
    QHash<QString, QTarvelDelayedCall> delayedCalls;

    bool isEmpty() const
    {
        return extensions.isEmpty() && !paced && backlog.isEmpty() && wrappedIds.isEmpty()
            && requested == 0 && pendingRequests == 0 && connection == 0 && delayedCalls.isEmpty();
    }
};

QT_END_NAMESPACE

#endif // CLIENTRECORD_P_H
