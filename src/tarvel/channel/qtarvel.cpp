// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvel.h"
#include "qtarvel_p.h"
#include "lifetimetoken_p.h"
#include "qtarvelabstracttexttransport.h"
#include "qtarvelabstracttransport.h"
#include "qmetaobjectpublisher_p.h"
#include "qtarvellog_p.h"
#include "qtarvelreply_p.h"

#include <QtCore/QJsonObject>

QT_BEGIN_NAMESPACE

/*!
    \class QTarvel
    \inmodule QtTarvel
    \brief Publishes QObjects of the host application to remote clients.

    Register objects under string ids with registerObject() and connect one or more
    transports with connectTo(). A client that sends an \c init request through a
    transport receives the description of every registered object and can then call
    methods, write properties, listen to signals and receive batched property updates.

    \sa QTarvelAbstractTransport
*/

void QTarvelPrivate::init()
{
    Q_Q(QTarvel);
    publisher = new QMetaObjectPublisher(q);
    QObject::connect(
        publisher, &QMetaObjectPublisher::blockUpdatesChanged, q, &QTarvel::blockUpdatesChanged);
}

void QTarvelPrivate::_q_transportDestroyed(QObject *object)
{
    // The transport is being destroyed: compare addresses only, never call it.
    const auto it = std::find_if(
        transports.begin(), transports.end(), [object](QTarvelAbstractTransport *transport) {
            return static_cast<QObject *>(transport) == object;
        });
    if (it == transports.end())
        return;
    QTarvelAbstractTransport *transport = *it;
    transports.erase(it);
    foreignTransports.remove(transport);
    publisher->transportRemoved(transport);
}

void QTarvelPrivate::forgetForeignTransport(const QTarvelAbstractTransport *transport)
{
    const QSharedPointer<QTarvelForeignTransport> link = foreignTransports.take(transport);
    if (!link)
        return;
    // Messages of the transport that are still queued are dropped from now on.
    QMutexLocker locker(&link->life->mutex);
    link->life->alive = false;
    QObject::disconnect(link->life->watch);
}

void QTarvelForeignTransport::post(const QByteArray &text)
{
    QMutexLocker locker(&life->mutex);
    if (!life->alive)
        return;
    QTarvelAbstractTextTransport *target = textTransport;
    QMetaObject::invokeMethod(
        target, [target, text] { target->sendTextMessage(text); }, Qt::QueuedConnection);
}

void QTarvelForeignTransport::post(const QJsonObject &message)
{
    QMutexLocker locker(&life->mutex);
    if (!life->alive)
        return;
    QTarvelAbstractTransport *target = transport;
    QMetaObject::invokeMethod(
        target, [target, message] { target->sendMessage(message); }, Qt::QueuedConnection);
}

/*!
    Constructs a channel with the given \a parent.
*/
QTarvel::QTarvel(QObject *parent)
    : QObject(*(new QTarvelPrivate), parent)
{
    Q_D(QTarvel);
    d->init();
}

/*!
    \internal
    Constructs a channel on the private object \a dd supplied by a subclass.
*/
QTarvel::QTarvel(QTarvelPrivate &dd, QObject *parent)
    : QObject(dd, parent)
{
    Q_D(QTarvel);
    d->init();
}

/*!
    Destroys the channel and its publisher. Transports and published objects are
    neither deleted nor told.
*/
QTarvel::~QTarvel()
{
    Q_D(QTarvel);
    for (const QTarvelAbstractTransport *transport : qAsConst(d->transports))
        QTarvelLogLimiter::forgetClient(transport);
}

/*!
    Registers every object of \a objects under its key.

    \sa registerObject()
*/
void QTarvel::registerObjects(const QHash<QString, QObject *> &objects)
{
    Q_D(QTarvel);
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it)
        d->publisher->registerObject(it.key(), it.value());
}

/*!
    Returns the registered objects by id. Objects that were published on the fly,
    for example as results of method calls, are not included.
*/
QHash<QString, QObject *> QTarvel::registeredObjects() const
{
    Q_D(const QTarvel);
    return d->publisher->registeredObjects();
}

/*!
    Registers \a object under \a id, replacing any object registered under that id.

    Clients that initialised before the call do not learn of the object.
*/
void QTarvel::registerObject(const QString &id, QObject *object)
{
    Q_D(QTarvel);
    d->publisher->registerObject(id, object);
}

/*!
    Stops publishing \a object under every id it holds. Clients that know it are told as
    if it had been destroyed; the object itself is left alone. An object that is not
    published is ignored: nothing is sent.

    \sa registerObject()
*/
void QTarvel::deregisterObject(QObject *object)
{
    Q_D(QTarvel);
    d->publisher->deregisterObject(object);
}

/*!
    \since 5.16
    \overload

    Stops publishing the object registered under \a id under that id. Clients are told of
    it as if that object had been destroyed; an object registered under other ids as well
    stays published under those. An id that is not registered is ignored: nothing is sent.
*/
void QTarvel::deregisterObject(const QString &id)
{
    Q_D(QTarvel);
    d->publisher->deregisterId(id);
}

/*!
    \property QTarvel::blockUpdates
    \brief whether property updates are held back from clients.

    While true, changes are recorded but not sent; switching it off sends what was
    recorded at once when the client is ready for it.
*/
bool QTarvel::blockUpdates() const
{
    Q_D(const QTarvel);
    return d->publisher->blockUpdates();
}

void QTarvel::setBlockUpdates(bool block)
{
    Q_D(QTarvel);
    d->publisher->setBlockUpdates(block);
}

/*!
    \since 5.16
    Returns the access policy that decides what each client may see, call and write, or
    null when every client may do everything, which is the default.
*/
QTarvelAccessPolicy *QTarvel::accessPolicy() const
{
    Q_D(const QTarvel);
    return d->publisher->access().policy();
}

/*!
    \since 5.16
    Installs \a policy, which the channel does not own and which must outlive it or be
    removed first; null removes the policy. Requests from now on are checked, and
    clients that initialise from now on see only the objects that the policy lets them
    see.

    \sa QTarvelAccessPolicy
*/
void QTarvel::setAccessPolicy(QTarvelAccessPolicy *policy)
{
    Q_D(QTarvel);
    d->publisher->access().setPolicy(policy);
}

/*!
    \enum QTarvel::Limits
    \since 5.16

    The defaults of the channel's limits per client.

    \value DefaultMaxWrappedObjectsPerClient The default of maxWrappedObjectsPerClient,
        10000 objects.
    \value DefaultMaxPendingRequestsPerClient The default of maxPendingRequestsPerClient,
        1000 requests.
*/

/*!
    \property QTarvel::isolateWrappedObjects
    \since 5.16
    \brief whether an object that the channel published on the fly is reachable only from
    the clients it was sent to.

    When \c true, every object that the channel publishes on the fly, such as the result
    of a method call, is reachable only from the clients that it was sent to. Another
    client that names its id, as the target of a request or as an argument, is treated as
    if the object did not exist. The access policy applies on top of this. The default is
    \c false: any client that names the object's generated id reaches it.
*/
bool QTarvel::isolateWrappedObjects() const
{
    Q_D(const QTarvel);
    return d->publisher->access().isolates();
}

void QTarvel::setIsolateWrappedObjects(bool isolate)
{
    Q_D(QTarvel);
    if (d->publisher->access().isolates() == isolate)
        return;
    d->publisher->access().setIsolates(isolate);
    Q_EMIT isolateWrappedObjectsChanged(isolate);
}

/*!
    \property QTarvel::maxWrappedObjectsPerClient
    \since 5.16
    \brief how many objects published on the fly one client may hold at once.

    A method result that would publish one more to a client that holds as many is sent
    as \c null in its place, with a warning; a client that enabled the \c errors
    extension receives the error \c limitExceeded instead of the result. Objects that
    the client's requests did not create, such as those in signals and property updates,
    are not counted against it. The default is DefaultMaxWrappedObjectsPerClient, 10000;
    a negative count is ignored with a warning.
*/
int QTarvel::maxWrappedObjectsPerClient() const
{
    Q_D(const QTarvel);
    return d->publisher->maxWrappedObjects();
}

void QTarvel::setMaxWrappedObjectsPerClient(int count)
{
    Q_D(QTarvel);
    if (count < 0) {
        qTarvelWarning(QTarvelLog::lifetime,
            "QTarvel: ignored a negative maxWrappedObjectsPerClient (%d)", count);
        return;
    }
    if (d->publisher->maxWrappedObjects() == count)
        return;
    d->publisher->setMaxWrappedObjects(count);
    Q_EMIT maxWrappedObjectsPerClientChanged(count);
}

/*!
    \property QTarvel::maxPendingRequestsPerClient
    \since 5.16
    \brief how many requests of one client may wait at once for objects that live in
    other threads.

    A method call or a property write of such an object is queued to the object's thread
    and runs there later, as do the reads that answer an \c init request when registered
    objects live elsewhere, so a client could otherwise queue work faster than it runs,
    and without bound. A request beyond the limit is refused at once with a warning: a
    call is answered with \c null, a write is dropped, an \c init goes unanswered, and a
    client that enabled the \c errors extension receives the error \c limitExceeded.
    Requests for objects of the channel's own thread run at once and are not counted. The
    default is DefaultMaxPendingRequestsPerClient, 1000; a negative count is ignored with
    a warning.
*/
int QTarvel::maxPendingRequestsPerClient() const
{
    Q_D(const QTarvel);
    return d->publisher->maxPendingRequests();
}

void QTarvel::setMaxPendingRequestsPerClient(int count)
{
    Q_D(QTarvel);
    if (count < 0) {
        qTarvelWarning(QTarvelLog::invocation,
            "QTarvel: ignored a negative maxPendingRequestsPerClient (%d)", count);
        return;
    }
    if (d->publisher->maxPendingRequests() == count)
        return;
    d->publisher->setMaxPendingRequests(count);
    Q_EMIT maxPendingRequestsPerClientChanged(count);
}

/*!
    \since 5.16
    Takes the answer out of the client's method call that is running in this thread, and
    returns the reply through which the host gives it later; the method's return value is
    then ignored. Calling it again in the same call returns the same reply. Outside a
    method that a client invoked, returns an invalid reply and warns.

    \sa QTarvelReply
*/
QTarvelReply QTarvel::delayReply()
{
    QTarvelCallInProgress *call = QTarvelCallInProgress::current();
    if (!call) {
        qTarvelWarning(QTarvelLog::invocation,
            "QTarvel::delayReply() was called outside a method that a client invoked");
        return QTarvelReply();
    }
    if (!call->delayed) {
        // A call of the channel's own thread; one of another thread is prepared there.
        const bool inChannelThread = !call->prepared;
        if (inChannelThread)
            call->publisher->prepareDelayedReply(call);
        call->delayed = QTarvelReplyPrivate::create(*call);
        // Kept at once, so that a cancel that follows the call finds it.
        if (inChannelThread)
            call->publisher->keepDelayedCall(*call);
    }
    return QTarvelReplyPrivate::replyOf(call->delayed);
}

/*!
    Connects \a transport to this channel. Messages that it receives are handled by
    the channel from now on. Connecting a transport twice has no further effect.
*/
void QTarvel::connectTo(QTarvelAbstractTransport *transport)
{
    Q_D(QTarvel);
    if (d->transports.contains(transport))
        return;
    d->transports.append(transport);
    d->publisher->transportConnected();
    // What a text transport could not read reaches the engine beside the messages.
    auto *textTransport = qobject_cast<QTarvelAbstractTextTransport *>(transport);
    if (transport->thread() == thread()) {
        connect(transport, &QTarvelAbstractTransport::messageReceived, d->publisher,
            &QMetaObjectPublisher::handleMessage, Qt::UniqueConnection);
        if (textTransport) {
            connect(textTransport, &QTarvelAbstractTextTransport::messageRefused, d->publisher,
                &QMetaObjectPublisher::handleRefusedMessage, Qt::UniqueConnection);
        }
    } else {
        // Its messages and its destroyed() arrive queued, after it may have gone.
        const auto link = QSharedPointer<QTarvelForeignTransport>::create();
        link->life = QTarvelLifetimeToken::watching(transport);
        link->transport = transport;
        link->textTransport = textTransport;
        d->foreignTransports.insert(transport, link);
        QMetaObjectPublisher *publisher = d->publisher;
        connect(transport, &QTarvelAbstractTransport::messageReceived, publisher,
            [publisher, link](const QJsonObject &message, QTarvelAbstractTransport *) {
                // Checked, not held: the request runs host code, which may wait for the
                // transport's thread. The engine touches the transport no more from here.
                {
                    QMutexLocker locker(&link->life->mutex);
                    if (!link->life->alive)
                        return;
                }
                publisher->handleMessage(message, link->transport);
            });
        if (textTransport) {
            connect(textTransport, &QTarvelAbstractTextTransport::messageRefused, publisher,
                [publisher, link](const QJsonObject &envelope, const QString &reason) {
                    {
                        QMutexLocker locker(&link->life->mutex);
                        if (!link->life->alive)
                            return;
                    }
                    publisher->handleRefusedMessage(envelope, reason, link->transport);
                });
        }
    }
    connect(transport, SIGNAL(destroyed(QObject *)), this, SLOT(_q_transportDestroyed(QObject *)));
}

/*!
    Disconnects \a transport from this channel and forgets the objects that were
    published only to its client. The transport is neither deleted nor told.
*/
void QTarvel::disconnectFrom(QTarvelAbstractTransport *transport)
{
    Q_D(QTarvel);
    const int index = d->transports.indexOf(transport);
    if (index < 0)
        return;
    disconnect(transport, nullptr, this, nullptr);
    disconnect(transport, nullptr, d->publisher, nullptr);
    d->forgetForeignTransport(transport);
    d->transports.remove(index);
    d->publisher->transportRemoved(transport);
}

/*!
    \fn void QTarvel::blockUpdatesChanged(bool block)

    Emitted when the blockUpdates property changes to \a block.
*/

QT_END_NAMESPACE

#include "moc_qtarvel.cpp"

#ifdef QTTARVEL_STATIC
// A static library's resource comes into a program only through a reference from code that
// the program links, and every program that publishes objects links this file.
static void initClientScriptResource()
{
    Q_INIT_RESOURCE(qtarvel);
}
Q_CONSTRUCTOR_FUNCTION(initClientScriptResource)
#endif
