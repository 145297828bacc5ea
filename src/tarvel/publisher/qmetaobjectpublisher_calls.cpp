// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Calls whose methods delayed their answers: kept per client until they end, and, for
// clients of the calls extension, their progress, cancellation and deadlines.

#include "qmetaobjectpublisher_p.h"
#include "qtarvelreply_p.h"
#include "publisherkeys_p.h"
#include "qtarvellog_p.h"

#include <QtCore/QTimerEvent>

#include <algorithm>
#include <limits>

#include <utility>

// Keeps a record per client and call id while a call waits for another thread or its answer is
// delayed. A waiting call is filed with a shared atomic turn; once its method hands back a delayed
// reply, a new record with that reply takes its place, and the posted end of the call removes it.
// Deadlines lie in one table ordered by time, with a single timer set for the earliest, and both
// expiry and a client's cancel message go through cancelCall. Progress is queued on report and
// sent in batches by its own timer.
QT_BEGIN_NAMESPACE

bool QMetaObjectPublisher::speaksCalls(const QTarvelAbstractTransport *transport) const
{
    return extensionVersion(transport, QTarvelExtensionNames::calls) > 0;
}

// Returns false once the call has been refused and the refusal dealt with here, so the call must
// not go on. A message without a deadline leaves the one in the answer as it was.
bool QMetaObjectPublisher::readCallOptions(
    QTarvelAbstractTransport *transport, const QJsonObject &message, CallAnswer *answer)
{
    answer->reportsProgress = message.value(QTarvelKeys::progress).toBool(false);
    const auto deadlineIt = message.constFind(QTarvelKeys::deadline);
    if (deadlineIt == message.constEnd())
        return true;
    // A value that is no number becomes -1 and fails the range check, so the string "500" is
    // refused. 0 is accepted and is due at once; 1500.7 is cut to 1500.
    const double milliseconds = deadlineIt->toDouble(-1);
    if (deadlineIt->isDouble() && milliseconds >= 0 && milliseconds <= maximumDeadline) {
        answer->deadline = QDeadlineTimer(qint64(milliseconds), Qt::PreciseTimer);
        return true;
    }
    qTarvelWarning(QTarvelLog::invocation,
        "Refusing a call whose deadline is no number of milliseconds from 0 to 2147483647: %s",
        QTarvelLog::quoted(message).constData());
    const RequestError error {QTarvelErrorCodes::malformedMessage,
        QStringLiteral("The deadline must be a number of milliseconds from 0 to 2147483647"), {}};
    // Where reportError returns false, a null response goes out under the call's id instead.
    if (!reportError(transport, message, error))
        deliver(
            transport, OutgoingMessage::response(message.value(QTarvelKeys::id), QJsonValue::Null));
    return false;
}

void QMetaObjectPublisher::handleCancel(
    const QJsonObject &message, QTarvelAbstractTransport *transport)
{
    // An id is a string or a number here; with anything else the message is logged and dropped,
    // and nothing is sent back.
    const QJsonValue call = message.value(QTarvelKeys::call);
    if (!call.isString() && !call.isDouble()) {
        qTarvelWarning(QTarvelLog::dispatch, "Ignoring a cancel message that names no call: %s",
            QTarvelLog::quoted(message).constData());
        return;
    }
    // A call that ended already, or that never delayed its answer, has nothing to cancel.
    cancelCall(transport, QTarvelReplyPrivate::callKey(call), QTarvelErrorCodes::cancelled,
        QStringLiteral("The client cancelled the call"));
}

// Ends a call according to how far it has come: a live reply is told to cancel, a call still
// waiting for its thread is rejected here, and for a method already running the reason is stored
// for callDelayed to apply. An unknown client or key is ignored, which lets late cancels and
// expired deadlines pass without effect.
void QMetaObjectPublisher::cancelCall(QTarvelAbstractTransport *transport, const QString &key,
    const QString &code, const QString &message)
{
    const auto client = clients.find(transport);
    if (client == clients.end())
        return;
    const auto call = client->delayedCalls.find(key);
    if (call == client->delayedCalls.end())
        return;
    // The reply posts the call's end, which forgets it here.
    if (const QSharedPointer<QTarvelReplyPrivate> reply = call->reply.toStrongRef()) {
        reply->cancel(code, message);
        return;
    }
    if (!call->turn)
        return;
    // The atomic swap decides between this thread and the method's thread, since just one of them
    // can move the turn out of Waiting. If it succeeds here, the method will not answer, so the
    // rejection has to be sent from here.
    if (call->turn->testAndSetOrdered(QTarvelDelayedCall::Waiting, QTarvelDelayedCall::EndedHere)) {
        // Its thread will find the call ended, and drop it.
        const QJsonObject request = call->request;
        const quint64 connection = client->connection;
        if (call->deadline >= 0)
            forgetDeadline(transport, key, call->deadline);
        // Erasing invalidates the iterator, which is why the request and connection were copied
        // first. The record and its deadline are gone before the rejection is sent.
        client->delayedCalls.erase(call);
        rejectCall(transport, connection, request, {code, message, {}});
    } else if (call->cancelCode.isEmpty()) {
        // Its method runs: if it delays its answer, the reply is cancelled then.
        call->cancelCode = code;
        // The first reason stays: if the client cancels and the deadline passes while the method
        // still runs, the reply is later cancelled as cancelled, not as timed out.
        call->cancelMessage = message;
    }
}

// Erases no records or deadlines and sends no rejection for waiting calls, whose turn is merely
// marked as ended. A method that already runs is left alone here; callDelayed cancels its reply if
// the client has gone by then.
void QMetaObjectPublisher::cancelDelayedCalls(
    const QHash<QString, QTarvelDelayedCall> &calls, const QString &message)
{
    for (const QTarvelDelayedCall &call : calls) {
        if (const QSharedPointer<QTarvelReplyPrivate> reply = call.reply.toStrongRef())
            reply->cancel(QTarvelErrorCodes::cancelled, message);
        else if (call.turn)
            call.turn->testAndSetOrdered(
                QTarvelDelayedCall::Waiting, QTarvelDelayedCall::EndedHere);
    }
}

// Files a call that waits for its method's thread and returns the function that reports its end.
// That function posts callEnded to the publisher's home thread instead of touching the tables
// itself, so it can be run from another thread.
std::function<void()> QMetaObjectPublisher::keepWaitingCall(QTarvelAbstractTransport *transport,
    const CallAnswer &answer, const QSharedPointer<QAtomicInt> &turn)
{
    const quint64 connection = connectionOf(transport);
    const QString key = QTarvelReplyPrivate::callKey(answer.request.value(QTarvelKeys::id));
    QTarvelClientRecord &client = clients[transport];
    const auto earlier = client.delayedCalls.constFind(key);
    // The old record is about to be overwritten, so its deadline must leave the table too. Expiry
    // looks calls up by client and key: an entry left at 1000 would cancel a new call with the
    // same id whose deadline is 5000.
    if (earlier != client.delayedCalls.constEnd() && earlier->deadline >= 0)
        forgetDeadline(transport, key, earlier->deadline);
    QTarvelDelayedCall &call = client.delayedCalls[key];
    call = QTarvelDelayedCall();
    // The address of the turn tells this call from another with the same id. If id 7 is used
    // twice, the end of the first carries the first turn's address, and callEnded leaves the
    // second call's record alone.
    call.identity = turn.data();
    call.turn = turn;
    call.request = answer.request;
    if (!answer.deadline.isForever()) {
        // This is an absolute time in milliseconds, comparable with
        // QDeadlineTimer::current().deadline() in the functions that schedule and expire.
        call.deadline = answer.deadline.deadline();
        callDeadlines.insert(call.deadline, {transport, key});
        scheduleDeadlines();
    }
    const QTarvelThreadBridge::Home home = threads.home();
    QMetaObjectPublisher *const publisher = this;
    const void *identity = turn.data();
    return [home, publisher, transport, connection, key, identity] {
        home.post([publisher, transport, connection, key, identity] {
            publisher->callEnded(transport, connection, key, identity);
        });
    };
}

// The reply's address serves as the identity from here on, in place of the turn's address that a
// waiting call had.
void QMetaObjectPublisher::keepDelayedCall(const QTarvelCallInProgress &call)
{
    callDelayed(call.transport, call.connection, call.delayed->callKey(), call.delayed,
        call.delayed.data(), call.deadline);
}

void QMetaObjectPublisher::callDelayed(QTarvelAbstractTransport *transport, quint64 connection,
    const QString &key, const QWeakPointer<QTarvelReplyPrivate> &reply, const void *identity,
    const QDeadlineTimer &deadline)
{
    // The strong reference keeps the reply alive to the end of this function, where it may still
    // have to be cancelled.
    const QSharedPointer<QTarvelReplyPrivate> strong = reply.toStrongRef();
    // A call of another thread may have ended before this was posted here; its end,
    // posted before, found nothing to forget.
    if (!strong || strong->isFinished())
        return;
    if (!isStillConnected(transport, connection)) {
        // The client left while the method ran in another thread.
        strong->cancel(QTarvelErrorCodes::cancelled, QStringLiteral("The client left"));
        return;
    }
    QTarvelClientRecord &client = clients[transport];
    const auto earlier = client.delayedCalls.constFind(key);
    QString cancelCode;
    QString cancelMessage;
    if (earlier != client.delayedCalls.constEnd()) {
        // A client that reuses the id of a call still running can no longer name that one;
        // the call that waited for this method's thread may have been cancelled meanwhile.
        if (earlier->deadline >= 0)
            forgetDeadline(transport, key, earlier->deadline);
        // The reason is copied out now because the record is reset below, and the lookup that
        // precedes the reset may invalidate this iterator.
        if (earlier->turn) {
            cancelCode = earlier->cancelCode;
            cancelMessage = earlier->cancelMessage;
        }
    }
    QTarvelDelayedCall &call = client.delayedCalls[key];
    call = QTarvelDelayedCall();
    call.reply = reply;
    call.identity = identity;
    // -1 stands for no deadline; such a call gets no entry in callDeadlines, and the callers of
    // forgetDeadline skip it.
    call.deadline = deadline.isForever() ? -1 : deadline.deadline();
    if (call.deadline >= 0) {
        callDeadlines.insert(call.deadline, {transport, key});
        scheduleDeadlines();
    }
    // This comes after the record is in place, because the end that the reply posts is matched
    // against the record's identity.
    if (!cancelCode.isEmpty())
        strong->cancel(cancelCode, cancelMessage);
}

// Removes a record only if connection, key and identity all still match, since the end is posted
// and may arrive after the client left or reused the id.
void QMetaObjectPublisher::callEnded(QTarvelAbstractTransport *transport, quint64 connection,
    const QString &key, const void *identity)
{
    if (!isStillConnected(transport, connection))
        return;
    const auto client = clients.find(transport);
    const auto call = client->delayedCalls.find(key);
    if (call == client->delayedCalls.end() || call->identity != identity)
        return;
    if (call->deadline >= 0)
        forgetDeadline(transport, key, call->deadline);
    client->delayedCalls.erase(call);
}

// Several calls can share one millisecond, so the entries under that key are searched for the one
// of this client and call. If others remain, the timer is not set anew: with 1000 removed and 5000
// left it still fires at 1000, where expireDeadlines finds nothing due and schedules the rest.
void QMetaObjectPublisher::forgetDeadline(
    QTarvelAbstractTransport *transport, const QString &key, qint64 deadline)
{
    for (auto it = callDeadlines.find(deadline); it != callDeadlines.end() && it.key() == deadline;
         ++it) {
        if (it->transport == transport && it->key == key) {
            callDeadlines.erase(it);
            break;
        }
    }
    if (callDeadlines.isEmpty())
        deadlineTimer.stop();
}

void QMetaObjectPublisher::scheduleDeadlines()
{
    if (callDeadlines.isEmpty()) {
        deadlineTimer.stop();
        return;
    }
    const qint64 wait = callDeadlines.firstKey() - QDeadlineTimer::current().deadline();
    // A deadline of 5000 at time 4700 gives a wait of 300, and one already past gives 0. The upper
    // bound keeps the conversion to int in range; a timer cut short that way would fire early and
    // be scheduled again.
    const qint64 bounded
        = std::min<qint64>(std::max<qint64>(0, wait), std::numeric_limits<int>::max());
    deadlineTimer.start(int(bounded), Qt::PreciseTimer, this);
}

void QMetaObjectPublisher::expireDeadlines()
{
    const qint64 now = QDeadlineTimer::current().deadline();
    // Due entries are first moved out of the table and cancelled afterwards, because cancelling
    // can change the tables that this loop walks.
    QVector<CallOfClient> expired;
    while (!callDeadlines.isEmpty() && callDeadlines.firstKey() <= now) {
        expired.append(callDeadlines.first());
        const auto first = callDeadlines.begin();
        // Forgotten here: the call's own end, posted by its reply, finds no deadline.
        const auto client = clients.find(first->transport);
        if (client != clients.end()) {
            const auto call = client->delayedCalls.find(first->key);
            if (call != client->delayedCalls.end())
                call->deadline = -1;
        }
        callDeadlines.erase(first);
    }
    for (const CallOfClient &call : qAsConst(expired)) {
        cancelCall(call.transport, call.key, QTarvelErrorCodes::timeout,
            QStringLiteral("The call's deadline passed"));
    }
    // The timer repeats, so it must be set for the next deadline or stopped when none is left.
    scheduleDeadlines();
}

// Queues the call's key without its value, which is taken from the reply when the batch is sent. A
// running timer is not restarted, as steady reports would otherwise keep putting the sending off.
void QMetaObjectPublisher::progressReported(
    QTarvelAbstractTransport *transport, quint64 connection, const QString &key)
{
    if (!isStillConnected(transport, connection))
        return;
    progressDue.append({transport, connection, key});
    if (!progressTimer.isActive())
        progressTimer.start(progressInterval, this);
}

void QMetaObjectPublisher::sendDueProgress()
{
    // Reports that arrive during the sending go into the fresh list and wait for the next tick, so
    // the loop's own list does not change under it.
    const QVector<DueProgress> due = std::exchange(progressDue, {});
    const QPointer<QMetaObjectPublisher> publisherGuard(this);
    for (const DueProgress &progress : due) {
        if (!isStillConnected(progress.transport, progress.connection))
            continue;
        const QTarvelClientRecord &client = clients[progress.transport];
        const auto call = client.delayedCalls.constFind(progress.key);
        if (call == client.delayedCalls.constEnd())
            continue;
        const QSharedPointer<QTarvelReplyPrivate> reply = call->reply.toStrongRef();
        QJsonValue id;
        QJsonValue value;
        if (!reply || !reply->takeProgress(&id, &value))
            continue;
        QJsonObject message {{QTarvelKeys::type, TypeProgress}, {QTarvelKeys::id, id},
            {QTarvelKeys::progress, value}};
        // Sending runs host code, which may destroy this publisher.
        deliver(progress.transport, OutgoingMessage(message));
        if (!publisherGuard)
            return;
    }
    // An empty queue stops the timer, and the next report starts a full interval again.
    if (progressDue.isEmpty())
        progressTimer.stop();
}

// Sending progress may destroy this publisher, so no member may be used after the branch that was
// taken.
void QMetaObjectPublisher::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == updateTimer.timerId())
        sendPendingPropertyUpdates();
    else if (event->timerId() == progressTimer.timerId())
        sendDueProgress();
    else if (event->timerId() == deadlineTimer.timerId())
        expireDeadlines();
    else
        QObject::timerEvent(event);
}

QT_END_NAMESPACE
