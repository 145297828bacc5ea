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
{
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
    reject(QStringLiteral("replyDropped"),
        QStringLiteral("The host dropped the call without answering it"));
}

bool QTarvelReplyPrivate::takeOver()
{
    {
        const QMutexLocker locker(&mutex);
        if (finished)
            return false;
        finished = true;
    }
    QObject::disconnect(targetDestroyed);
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
    QMetaObjectPublisher *const target = publisher;
    home.post(
        [target, transport = transport, connection = connection, request = request, value,
            snapshot] { target->answerCall(transport, connection, request, value, snapshot); });
    if (settle)
        settle();
}

void QTarvelReplyPrivate::reject(const QString &code, const QString &message)
{
    if (!takeOver())
        return;
    QMetaObjectPublisher *const target = publisher;
    const QMetaObjectPublisher::RequestError error {code, message, {}};
    home.post([target, transport = transport, connection = connection, request = request, error] {
        target->rejectCall(transport, connection, request, error);
    });
    if (settle)
        settle();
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
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
        [watcher, reply, future, resultType, resultName]() mutable {
            watcher->deleteLater();
            const auto *interface = static_cast<const QFutureInterfaceBase *>(future.constData());
            if (interface->isCanceled()) {
                reply.reject(QStringLiteral("cancelled"),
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
