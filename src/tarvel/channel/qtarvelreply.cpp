// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelreply.h"
#include "qtarvelreply_p.h"
#include "publisherkeys_p.h"
#include "qmetaobjectpublisher_p.h"
#include "refusals_p.h"
#include "qtarvellog_p.h"
#include "qttarvelcompat_p.h"

#include <QtCore/QFutureWatcher>

QT_BEGIN_NAMESPACE

/*!
    \class QTarvelReply
    \inmodule QtTarvel
    \since 5.16
    \brief The answer of a client's method call, given after the method has returned.

    A published method that must wait for something (a network request, a device, work on
    a thread pool) takes its answer out of the call with QTarvel::delayReply() and
    returns at once; the value it returns is then ignored. The channel's thread goes on
    serving every client meanwhile. Later, from the channel's thread or any other, the
    host ends the call with resolve() or reject():

    \code
    Q_INVOKABLE void fetch(const QString &name)
    {
        QTarvelReply reply = QTarvel::delayReply();
        QNetworkReply *download = network->get(QNetworkRequest(urlOf(name)));
        connect(download, &QNetworkReply::finished, this, [reply, download]() mutable {
            if (download->error() == QNetworkReply::NoError)
                reply.resolve(QString::fromUtf8(download->readAll()));
            else
                reply.reject(QStringLiteral("downloadFailed"), download->errorString());
            download->deleteLater();
        });
    }
    \endcode

    The client receives its response when the call ends; nothing else changes on the wire,
    so every client, also one of the plain protocol, can wait for such a call. Copies of a
    reply share the call, and the first of resolve() and reject() ends it; later ones are
    ignored. A call whose every copy of the reply is dropped unanswered is rejected with
    the code \c replyDropped, and a call whose object is destroyed first with
    \c objectDestroyed, so that no client waits for ever. A client without the \c errors
    extension receives \c null for a rejected call, as for any refused call.

    A method that returns a QFuture is answered the same way, with the future's first
    result when it finishes, or rejected with the code \c cancelled when it is cancelled
    or fails. On Qt 5 each such future type must be declared with Q_DECLARE_METATYPE() and
    registered with qRegisterMetaType() under its name, such as \c{"QFuture<int>"}, before
    the first call.

    A delayed call counts among the client's waiting requests (see
    QTarvel::maxPendingRequestsPerClient) until it ends; a call that arrives while the
    client has as many waiting is refused before its method runs.

    A client that enabled the \c calls extension can follow and end a call that takes
    time: progress() reports how far the call has come to that client alone, paced so
    that reporting often costs the client nothing more; the client may cancel the call
    or send a deadline() with it. A call that the client cancels, whose deadline
    passes, or whose client leaves first, ends at once: isCancelled() turns true and the
    functions given to onCancelled() run, so that the host can stop its work. A method
    that returns a QFuture has the future cancelled then, and the future's progress
    value reported.

    \code
    Q_INVOKABLE void irrigate(int seconds)
    {
        QTarvelReply reply = QTarvel::delayReply();
        auto *run = new IrrigationRun(seconds, this);
        reply.onCancelled(run, [run] { run->stop(); run->deleteLater(); });
        connect(run, &IrrigationRun::advanced, this, [reply](int percent) mutable {
            reply.progress(percent);
        });
        connect(run, &IrrigationRun::finished, this, [reply, run](double litres) mutable {
            reply.resolve(litres);
            run->deleteLater();
        });
    }
    \endcode
*/

/*!
    Constructs an invalid reply, which answers nothing.
*/
QTarvelReply::QTarvelReply() noexcept = default;
QTarvelReply::QTarvelReply(const QTarvelReply &other) noexcept = default;
QTarvelReply::QTarvelReply(QTarvelReply &&other) noexcept = default;
QTarvelReply &QTarvelReply::operator=(const QTarvelReply &other) noexcept = default;
QTarvelReply &QTarvelReply::operator=(QTarvelReply &&other) noexcept = default;

/*!
    Destroys this copy of the reply. When it is the last copy of a call that has not
    ended, the call is rejected with the code \c replyDropped.
*/
QTarvelReply::~QTarvelReply() = default;

QTarvelReply::QTarvelReply(const QSharedPointer<QTarvelReplyPrivate> &dd)
    : d_ptr(dd)
{
}

/*!
    Returns whether the reply belongs to a call: false for a default-constructed reply
    and for the one that QTarvel::delayReply() returns outside a client's call.
*/
bool QTarvelReply::isValid() const
{
    return !d_ptr.isNull();
}

/*!
    Returns whether the call has ended: answered, rejected, or its object destroyed.
*/
bool QTarvelReply::isFinished() const
{
    Q_D(const QTarvelReply);
    return !d || d->isFinished();
}

/*!
    Ends the call with \a value, converted and published as a method's return value is.
    Objects of the calling thread in \a value are read in this thread. Does nothing when
    the call has ended already or the reply is invalid.
*/
void QTarvelReply::resolve(const QVariant &value)
{
    Q_D(QTarvelReply);
    if (d)
        d->resolve(value);
}

/*!
    Ends the call with the error \a code and \a message, which a client that enabled the
    \c errors extension receives as a call's error (for example \c{"downloadFailed"});
    another client receives \c null. Does nothing when the call has ended already or the
    reply is invalid.
*/
void QTarvelReply::reject(const QString &code, const QString &message)
{
    Q_D(QTarvelReply);
    if (d)
        d->reject(code, message);
}

/*!
    \since 5.16
    Reports how far the call has come, as \a value: a number, a text, or a list or map
    of such values, converted as JSON values are (objects are not published through
    progress). Only a client that enabled the \c calls extension and asked for progress
    with the call receives it, in the channel's thread. The client receives at most one
    progress message of a call in 50 milliseconds, with the newest value reported, so a
    method may report as often as it likes. Progress reported after the call ended is
    ignored. Can be called from any thread.
*/
void QTarvelReply::progress(const QVariant &value)
{
    Q_D(QTarvelReply);
    if (d)
        d->progress(value);
}

/*!
    \since 5.16
    Returns whether the call was cancelled: by its client, by its deadline, or because
    its client left or the channel was destroyed. A cancelled call has ended; resolve()
    and reject() do nothing then. Can be called from any thread.

    \sa onCancelled()
*/
bool QTarvelReply::isCancelled() const
{
    Q_D(const QTarvelReply);
    return d && d->isCancelled();
}

/*!
    \since 5.16
    Has \a callback called in the thread of \a context when the call is cancelled (see
    isCancelled()), or soon when it has been already; never when it ends otherwise, or
    when \a context is destroyed first. The callback always runs from the event loop of
    that thread, never inside a call of the reply's own. Can be called from any thread.
*/
void QTarvelReply::onCancelled(const QObject *context, std::function<void()> callback)
{
    Q_D(QTarvelReply);
    if (d)
        d->onCancelled(context, std::move(callback));
}

/*!
    \since 5.16
    Returns the deadline that the client sent with the call, counted from when the
    channel received it, or a deadline that never expires when it sent none. When the
    deadline passes before the call ends, the call is cancelled and the client receives
    the error code \c timeout.
*/
QDeadlineTimer QTarvelReply::deadline() const
{
    Q_D(const QTarvelReply);
    return d ? d->deadline() : QDeadlineTimer(QDeadlineTimer::Forever);
}

namespace {
thread_local QTarvelCallInProgress *currentCall = nullptr;
}

QTarvelCallInProgress *QTarvelCallInProgress::current()
{
    return currentCall;
}

QTarvelCallInProgress::Scope::Scope(QTarvelCallInProgress *call)
    : m_previous(currentCall)
{
    currentCall = call;
}

QTarvelCallInProgress::Scope::~Scope()
{
    currentCall = m_previous;
}

QTarvelReplyPrivate::QTarvelReplyPrivate(QTarvelCallInProgress &call)
    : publisher(call.publisher)
    , home(call.home)
    , transport(call.transport)
    , connection(call.connection)
    , request(*call.request)
    , settle(std::move(call.settle))
    , key(callKey(request.value(QTarvelKeys::id)))
    , callDeadline(call.deadline)
    , reportsProgress(call.reportsProgress)
{
}

QString QTarvelReplyPrivate::callKey(const QJsonValue &id)
{
    // Numbers and texts of the same spelling are different ids.
    if (id.isString())
        return QLatin1Char('s') + id.toString();
    return QLatin1Char('n') + QString::number(id.toDouble(), 'g', 17);
}

QSharedPointer<QTarvelReplyPrivate> QTarvelReplyPrivate::create(QTarvelCallInProgress &call)
{
    const auto reply = QSharedPointer<QTarvelReplyPrivate>::create(call);
    if (call.target) {
        // Called in the thread that destroys the object, maybe while the last copy of the
        // reply goes in another: the call ends there and then, if it is still there.
        const QWeakPointer<QTarvelReplyPrivate> weak = reply;
        const QString name = reply->request.value(QTarvelKeys::object).toString();
        reply->targetDestroyed = QObject::connect(call.target, &QObject::destroyed, [weak, name] {
            if (const QSharedPointer<QTarvelReplyPrivate> strong = weak.toStrongRef()) {
                const auto error = QTarvelRefusals::destroyedObject(name);
                strong->reject(error.code, error.message);
            }
        });
    }
    return reply;
}

QTarvelReplyPrivate::~QTarvelReplyPrivate()
{
    reject(QTarvelErrorCodes::replyDropped,
        QStringLiteral("The host dropped the call without answering it"));
    delete cancelNotifier;
}

bool QTarvelReplyPrivate::takeOver(bool cancelling)
{
    QTarvelReplyCancelNotifier *notifier = nullptr;
    {
        const QMutexLocker locker(&mutex);
        if (finished)
            return false;
        finished = true;
        cancelled = cancelling;
        pendingProgress = QJsonValue();
        notifier = cancelling ? cancelNotifier : nullptr;
    }
    QObject::disconnect(targetDestroyed);
    // Queued to every context: no host code runs here.
    if (notifier)
        Q_EMIT notifier->cancelled();
    return true;
}

void QTarvelReplyPrivate::postEnd(std::function<void(QMetaObjectPublisher *)> answer)
{
    QMetaObjectPublisher *const target = publisher;
    home.post([target, transport = transport, connection = connection, key = key, identity = this,
                  answer = std::move(answer)] {
        target->callEnded(transport, connection, key, identity);
        answer(target);
    });
    if (settle)
        settle();
}

void QTarvelReplyPrivate::cancel(const QString &code, const QString &message)
{
    if (!takeOver(true))
        return;
    const QMetaObjectPublisher::RequestError error {code, message, {}};
    postEnd([transport = transport, connection = connection, request = request, error](
                QMetaObjectPublisher *target) {
        target->rejectCall(transport, connection, request, error);
    });
}

bool QTarvelReplyPrivate::isCancelled() const
{
    const QMutexLocker locker(&mutex);
    return cancelled;
}

void QTarvelReplyPrivate::onCancelled(const QObject *context, std::function<void()> callback)
{
    if (!context || !callback) {
        qTarvelWarning(QTarvelLog::invocation,
            "QTarvelReply::onCancelled() needs a context object and a function");
        return;
    }
    QObject *const receiver = const_cast<QObject *>(context);
    const QMutexLocker locker(&mutex);
    if (cancelled) {
        QMetaObject::invokeMethod(receiver, std::move(callback), Qt::QueuedConnection);
        return;
    }
    if (finished)
        return;
    if (!cancelNotifier)
        cancelNotifier = new QTarvelReplyCancelNotifier;
    QObject::connect(cancelNotifier, &QTarvelReplyCancelNotifier::cancelled, receiver,
        std::move(callback), Qt::QueuedConnection);
}

void QTarvelReplyPrivate::progress(const QVariant &value)
{
    if (!reportsProgress)
        return;
    const QJsonValue converted = QJsonValue::fromVariant(value);
    {
        const QMutexLocker locker(&mutex);
        if (finished)
            return;
        pendingProgress = converted;
        // One notice at a time: the value that the engine takes is the newest.
        if (progressPosted)
            return;
        progressPosted = true;
    }
    QMetaObjectPublisher *const target = publisher;
    home.post([target, transport = transport, connection = connection, key = key] {
        target->progressReported(transport, connection, key);
    });
}

bool QTarvelReplyPrivate::takeProgress(QJsonValue *id, QJsonValue *value)
{
    const QMutexLocker locker(&mutex);
    progressPosted = false;
    if (finished)
        return false;
    *id = request.value(QTarvelKeys::id);
    *value = pendingProgress;
    return true;
}

bool QTarvelReplyPrivate::isFinished() const
{
    const QMutexLocker locker(&mutex);
    return finished;
}

void QTarvelReplyPrivate::resolve(const QVariant &value)
{
    if (!takeOver())
        return;
    // Objects of this thread in the value are read here, and every object in it guarded.
    QTarvelPropertySnapshot snapshot;
    QTarvelThreadBridge::snapshotObjects(value, &snapshot);
    postEnd([transport = transport, connection = connection, request = request, value, snapshot](
                QMetaObjectPublisher *target) {
        target->answerCall(transport, connection, request, value, snapshot);
    });
}

void QTarvelReplyPrivate::reject(const QString &code, const QString &message)
{
    if (!takeOver())
        return;
    const QMetaObjectPublisher::RequestError error {code, message, {}};
    postEnd([transport = transport, connection = connection, request = request, error](
                QMetaObjectPublisher *target) {
        target->rejectCall(transport, connection, request, error);
    });
}

namespace {

QByteArray typeNameOf(int type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QByteArray(QMetaType(type).name());
#else
    return QByteArray(QMetaType::typeName(type));
#endif
}

} // namespace

bool QTarvelReplyPrivate::isFutureType(int type)
{
    return type >= QMetaType::User && typeNameOf(type).startsWith("QFuture<");
}

void QTarvelReplyPrivate::answerWhenFinished(QTarvelReply reply, const QVariant &future)
{
    const QByteArray name = typeNameOf(future.userType());
    const QByteArray resultName = name.mid(8, name.size() - 9).trimmed();
    const int resultType
        = resultName == "void" ? int(QMetaType::Void) : QtTarvelCompat::typeIdFromName(resultName);
    // Every QFuture<T> holds its QFutureInterface<T>, a QFutureInterfaceBase, and nothing
    // else. The variant keeps the future's results: they go with its last typed copy.
    auto *base = const_cast<QFutureInterfaceBase *>(
        static_cast<const QFutureInterfaceBase *>(future.constData()));
    auto *watcher = new QFutureWatcher<void>;
    reply.onCancelled(watcher, [watcher] { watcher->cancel(); });
    QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, watcher,
        [reply](int value) mutable { reply.progress(value); });
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
        [watcher, reply, future, resultType, resultName]() mutable {
            watcher->deleteLater();
            const auto *interface = static_cast<const QFutureInterfaceBase *>(future.constData());
            if (interface->isCanceled()) {
                reply.reject(QTarvelErrorCodes::cancelled,
                    QStringLiteral("The host cancelled the call, or it failed"));
                return;
            }
            if (resultType == QMetaType::Void || interface->resultCount() == 0) {
                reply.resolve(QVariant());
                return;
            }
            if (resultType == QMetaType::UnknownType) {
                qTarvelWarning(QTarvelLog::conversion,
                    "QTarvel: cannot answer a call with a result of the unknown type %s",
                    resultName.constData());
                reply.resolve(QVariant());
                return;
            }
            const QtPrivate::ResultIteratorBase first = interface->resultStoreBase().resultAt(0);
            // Results reported as a batch are held in a vector of a type unknown here.
            if (first.isVector()) {
                reply.resolve(QVariant());
                return;
            }
            reply.resolve(QtTarvelCompat::variantOfType(resultType, first.pointer<char>()));
        });
    watcher->setFuture(QFuture<void>(base));
}

QT_END_NAMESPACE
