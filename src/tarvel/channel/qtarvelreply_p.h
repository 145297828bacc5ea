// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELREPLY_P_H
#define QTARVELREPLY_P_H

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

#include "qtarvelreply.h"
#include "threadbridge_p.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QMetaObject>
#include <QtCore/QMutex>
#include <QtCore/QPointer>

#include <functional>

QT_BEGIN_NAMESPACE

class QMetaObjectPublisher;
class QTarvelAbstractTransport;

// A client's method call while the method runs, in the thread that runs it, so that the
// method can take its answer out of the call with QTarvel::delayReply().
struct QTarvelCallInProgress
{
    QMetaObjectPublisher *publisher = nullptr;
    QTarvelAbstractTransport *transport = nullptr;
    const QJsonObject *request = nullptr;
    QObject *target = nullptr;
    // What a delayed answer needs besides: set before a call in another thread, and by the
    // publisher when a call in its own thread delays its answer, so that calls that do
    // not pay nothing for it.
    bool prepared = false;
    QTarvelThreadBridge::Home home;
    quint64 connection = 0;
    // What a client of the calls extension sent with the call.
    QDeadlineTimer deadline {QDeadlineTimer::Forever};
    bool reportsProgress = false;
    // Gives back the place that the request holds among the client's waiting requests.
    std::function<void()> settle;
    QSharedPointer<QTarvelReplyPrivate> delayed;

    // The call that this thread runs, if any.
    static QTarvelCallInProgress *current();

    // Makes call the current one of this thread for the scope's life.
    class Scope
    {
    public:
        explicit Scope(QTarvelCallInProgress *call);
        ~Scope();
        Q_DISABLE_COPY(Scope)

    private:
        QTarvelCallInProgress *m_previous;
    };
};

// Tells the host's code of a cancelled call, in the threads of the context objects that
// it named.
class QTarvelReplyCancelNotifier : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void cancelled();
};

// The answer of one call, taken out of the call: whichever copy of the reply ends it first
// answers the client, from any thread, through the channel's thread.
class QTarvelReplyPrivate
{
public:
    explicit QTarvelReplyPrivate(QTarvelCallInProgress &call);
    ~QTarvelReplyPrivate();
    // Watches the call's object, which ends the call when it dies first.
    static QSharedPointer<QTarvelReplyPrivate> create(QTarvelCallInProgress &call);
    Q_DISABLE_COPY(QTarvelReplyPrivate)

    static QTarvelReply replyOf(const QSharedPointer<QTarvelReplyPrivate> &d)
    {
        return QTarvelReply(d);
    }

    void resolve(const QVariant &value);
    void reject(const QString &code, const QString &message);
    bool isFinished() const;

    // The key by which the engine finds a client's call: its request's id.
    static QString callKey(const QJsonValue &id);
    QString callKey() const { return key; }

    // Ends the call with the error, in the channel's thread, and tells the host's code
    // that it was cancelled.
    void cancel(const QString &code, const QString &message);
    bool isCancelled() const;
    void onCancelled(const QObject *context, std::function<void()> callback);
    QDeadlineTimer deadline() const { return callDeadline; }

    // Keeps the newest value for the engine to send when the client's pace allows;
    // progress reported meanwhile replaces it.
    void progress(const QVariant &value);
    // The value kept, and the call's id, for the engine to send; false when there is
    // none or the call has ended.
    bool takeProgress(QJsonValue *id, QJsonValue *value);

    // Whether a method's return type is a QFuture, which answers the call when it finishes.
    static bool isFutureType(int type);
    // Ends the reply with the future's first result when it finishes, or rejects it when
    // the future is cancelled; watched in the calling thread.
    static void answerWhenFinished(QTarvelReply reply, const QVariant &future);

private:
    // True for the one caller that ends the call.
    bool takeOver(bool cancelling = false);
    // Posts the end of the call to the engine, followed by the answer made by answer.
    void postEnd(std::function<void(QMetaObjectPublisher *)> answer);

    mutable QMutex mutex;
    bool finished = false;
    QMetaObjectPublisher *publisher;
    QTarvelThreadBridge::Home home;
    QTarvelAbstractTransport *transport;
    quint64 connection;
    QJsonObject request;
    QMetaObject::Connection targetDestroyed;
    std::function<void()> settle;
    QString key;
    QDeadlineTimer callDeadline;
    bool reportsProgress;
    // Under the mutex as well.
    bool cancelled = false;
    bool progressPosted = false;
    QJsonValue pendingProgress;
    // Made when the host first asks to be told, so that other calls pay nothing for it.
    QTarvelReplyCancelNotifier *cancelNotifier = nullptr;
};

QT_END_NAMESPACE

#endif // QTARVELREPLY_P_H
