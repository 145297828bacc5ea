// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvellocalserver.h"
#include "qtarvellocalsocketlog_p.h"
#include "qtarvellocalsockettransport.h"

#include "qtarvellog_p.h"
#include "qtarvelserverbase_p.h"

#include <QtTarvel/QTarvel>

#include <QtNetwork/QLocalSocket>

QT_BEGIN_NAMESPACE

class QTarvelLocalServerPrivate : public QTarvelServerBase
{
    Q_DECLARE_PUBLIC(QTarvelLocalServer)
public:
    QTarvelLocalServerPrivate(QTarvelLocalServer *q, QTarvel *channel);

    void acceptPendingConnections();
    void clientConnected(QTarvelAbstractTransport *transport) override;
    void clientDisconnected(QTarvelAbstractTransport *transport) override;

    QTarvelLocalServer *q_ptr;
    QLocalServer *server;
};

static_assert(
    int(QTarvelLocalServer::DefaultMaxClients) == int(QTarvelServerBase::DefaultMaxClients)
    && QTarvelLocalServer::DefaultMaxUnfinishedIncomingBytes
        == QTarvelServerLimits::DefaultMaxUnfinishedIncomingBytes
    && QTarvelLocalServer::DefaultMaxUnreadOutgoingBytes
        == QTarvelServerLimits::DefaultMaxUnreadOutgoingBytes
    && QTarvelLocalServer::DefaultIncomingMessageTimeout
        == QTarvelServerLimits::DefaultIncomingMessageTimeout
    && QTarvelLocalServer::DefaultIdleTimeout == QTarvelServerLimits::DefaultIdleTimeout);

QTarvelLocalServerPrivate::QTarvelLocalServerPrivate(QTarvelLocalServer *q, QTarvel *channel)
    : QTarvelServerBase(q, channel)
    , q_ptr(q)
    , server(new QLocalServer(q))
{
    server->setSocketOptions(QLocalServer::UserAccessOption);
}

void QTarvelLocalServerPrivate::acceptPendingConnections()
{
    Q_Q(QTarvelLocalServer);
    while (server->hasPendingConnections()) {
        QLocalSocket *socket = server->nextPendingConnection();
        if (isFull()) {
            qTarvelWarning(lcTarvelLocalSocket,
                "QTarvelLocalServer: refused a client: the server already serves %d clients",
                maxClients());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *transport = new QTarvelLocalSocketTransport(socket, q);
        socket->setParent(transport);
        transport->joinServer(limits());
        QObject::connect(
            socket, &QLocalSocket::disconnected, q, [this, transport] { removeClient(transport); });
        addClient(transport, [socket] { return socket->state() == QLocalSocket::ConnectedState; });
    }
}

void QTarvelLocalServerPrivate::clientConnected(QTarvelAbstractTransport *transport)
{
    Q_Q(QTarvelLocalServer);
    Q_EMIT q->clientConnected(static_cast<QTarvelLocalSocketTransport *>(transport));
}

void QTarvelLocalServerPrivate::clientDisconnected(QTarvelAbstractTransport *transport)
{
    Q_Q(QTarvelLocalServer);
    Q_EMIT q->clientDisconnected(static_cast<QTarvelLocalSocketTransport *>(transport));
}

/*!
    \class QTarvelLocalServer
    \inmodule QtTarvelLocalSocket
    \brief Accepts local socket clients and connects each of them to a channel.

    The server listens on a local socket: a Unix domain socket, or a named pipe on
    Windows. For every client that connects it creates a QTarvelLocalSocketTransport,
    connects it to the channel and emits clientConnected(). When the client goes away,
    the server disconnects the transport from the channel, so that the channel forgets
    the objects that only this client knew, emits clientDisconnected() and deletes the
    transport and its socket later.

    By default only the user who runs the host may connect
    (QLocalServer::UserAccessOption); setSocketOptions() before listen() changes that.

    \code
    QTarvel channel;
    channel.registerObject(QStringLiteral("calc"), &calculator);
    QTarvelLocalServer server(&channel);
    if (!server.listen(QStringLiteral("calculator")))
        qFatal("%s", qPrintable(server.errorString()));
    \endcode

    \sa QTarvelLocalSocketTransport, QTarvel
*/

/*!
    \fn void QTarvelLocalServer::clientConnected(QTarvelLocalSocketTransport *transport)

    Emitted when a client has connected, after its \a transport has been connected to
    the channel.
*/

/*!
    \fn void QTarvelLocalServer::clientDisconnected(QTarvelLocalSocketTransport *transport)

    Emitted when a client has gone, after its \a transport has been disconnected from
    the channel. The transport is deleted once control returns to the event loop.
*/

/*!
    Constructs a server that connects its clients to \a channel, with the given
    \a parent. The channel is not owned; clients that connect after it has been
    destroyed are accepted but reach no channel.
*/
QTarvelLocalServer::QTarvelLocalServer(QTarvel *channel, QObject *parent)
    : QObject(parent)
    , m_d(new QTarvelLocalServerPrivate(this, channel))
{
    Q_D(QTarvelLocalServer);
    connect(d->server, &QLocalServer::newConnection, this, [d] { d->acceptPendingConnections(); });
}

/*!
    Closes the server and deletes every transport with its socket. The channel forgets
    them.
*/
QTarvelLocalServer::~QTarvelLocalServer()
{
    Q_D(QTarvelLocalServer);
    d->server->close();
    d->deleteClients();
}

/*!
    Returns the channel that clients are connected to, or null once it has been
    destroyed.
*/
QTarvel *QTarvelLocalServer::channel() const
{
    Q_D(const QTarvelLocalServer);
    return d->channel();
}

/*!
    Listens for clients on the local socket \a name, as QLocalServer::listen() does: a
    name without a path is made in the system's directory for temporary files;
    fullServerName() tells the path that clients connect to. Returns \c true on
    success; otherwise returns \c false, and errorString() says why. A socket file left
    behind by a host that crashed makes listen() fail: remove it with
    QLocalServer::removeServer() first.

    \sa close(), isListening()
*/
bool QTarvelLocalServer::listen(const QString &name)
{
    Q_D(QTarvelLocalServer);
    return d->server->listen(name);
}

/*!
    Stops listening. Clients that are connected stay connected.
*/
void QTarvelLocalServer::close()
{
    Q_D(QTarvelLocalServer);
    d->server->close();
}

/*!
    Returns \c true while the server is listening.
*/
bool QTarvelLocalServer::isListening() const
{
    Q_D(const QTarvelLocalServer);
    return d->server->isListening();
}

/*!
    Returns the name given to listen(), or an empty string when the server does not
    listen.
*/
QString QTarvelLocalServer::serverName() const
{
    Q_D(const QTarvelLocalServer);
    return d->server->serverName();
}

/*!
    Returns the path that clients connect to, or an empty string when the server does
    not listen.
*/
QString QTarvelLocalServer::fullServerName() const
{
    Q_D(const QTarvelLocalServer);
    return d->server->fullServerName();
}

/*!
    Returns a human-readable description of the last error, such as the reason why
    listen() failed.
*/
QString QTarvelLocalServer::errorString() const
{
    Q_D(const QTarvelLocalServer);
    return d->server->errorString();
}

/*!
    Returns who may connect to the socket. The default is QLocalServer::UserAccessOption.
*/
QLocalServer::SocketOptions QTarvelLocalServer::socketOptions() const
{
    Q_D(const QTarvelLocalServer);
    return d->server->socketOptions();
}

/*!
    Sets who may connect to the socket to \a options; takes effect at the next listen().
*/
void QTarvelLocalServer::setSocketOptions(QLocalServer::SocketOptions options)
{
    Q_D(QTarvelLocalServer);
    d->server->setSocketOptions(options);
}

/*!
    Returns the transports of the connected clients, in the order in which they
    connected.
*/
QVector<QTarvelLocalSocketTransport *> QTarvelLocalServer::transports() const
{
    Q_D(const QTarvelLocalServer);
    return d->clients<QTarvelLocalSocketTransport>();
}

/*!
    Returns how many clients the server serves at most. The default is DefaultMaxClients,
    1024. Since 5.16 it is never more than the process's limit of open files
    (\c RLIMIT_NOFILE, the soft limit) allows: that limit less 64 descriptors, which are
    left to the rest of the process and to refusing the clients beyond.
*/
int QTarvelLocalServer::maxClients() const
{
    Q_D(const QTarvelLocalServer);
    return d->maxClients();
}

/*!
    Sets how many clients the server serves at most to \a count. A client beyond that is
    disconnected at once, with a warning; clients that are connected keep their
    connections. A count above what the process's limit of open files allows is capped
    (see maxClients()), so that every client beyond it is still refused cleanly rather
    than left unanswered.
*/
void QTarvelLocalServer::setMaxClients(int count)
{
    Q_D(QTarvelLocalServer);
    d->setMaxClients(count);
}

/*!
    \property QTarvelLocalServer::maxUnfinishedIncomingBytes
    \since 5.16
    \brief how many bytes of messages that they have begun and not finished all clients
    together may hold in the host's memory.

    Each client may send messages up to
    QTarvelLocalSocketTransport::maxIncomingMessageSize(), but what the clients have sent
    of unfinished messages adds up: a client whose bytes would take the sum past this
    budget is disconnected, with a warning, and what it held is free for the others at
    once.

    The default is DefaultMaxUnfinishedIncomingBytes, 128 MiB.

    \sa incomingMessageTimeout()
*/
qint64 QTarvelLocalServer::maxUnfinishedIncomingBytes() const
{
    Q_D(const QTarvelLocalServer);
    return d->limits()->maxUnfinishedIncomingBytes();
}

void QTarvelLocalServer::setMaxUnfinishedIncomingBytes(qint64 bytes)
{
    Q_D(QTarvelLocalServer);
    if (d->limits()->maxUnfinishedIncomingBytes() == qMax(qint64(0), bytes))
        return;
    d->limits()->setMaxUnfinishedIncomingBytes(bytes);
    Q_EMIT maxUnfinishedIncomingBytesChanged(d->limits()->maxUnfinishedIncomingBytes());
}

/*!
    \property QTarvelLocalServer::maxUnreadOutgoingBytes
    \since 5.16
    \brief how many bytes of output may wait unread for all clients together.

    Each client may leave up to QTarvelLocalSocketTransport::maxOutgoingBufferSize()
    unread; besides, a client that has output waiting when another message is to be
    written to it, while the output that waits for all clients is more than this budget,
    is disconnected with a warning. Both limits are measured before a message is written,
    so one answer larger than either reaches a client that reads.

    The default is DefaultMaxUnreadOutgoingBytes, 256 MiB.
*/
qint64 QTarvelLocalServer::maxUnreadOutgoingBytes() const
{
    Q_D(const QTarvelLocalServer);
    return d->limits()->maxUnreadOutgoingBytes();
}

void QTarvelLocalServer::setMaxUnreadOutgoingBytes(qint64 bytes)
{
    Q_D(QTarvelLocalServer);
    if (d->limits()->maxUnreadOutgoingBytes() == qMax(qint64(0), bytes))
        return;
    d->limits()->setMaxUnreadOutgoingBytes(bytes);
    Q_EMIT maxUnreadOutgoingBytesChanged(d->limits()->maxUnreadOutgoingBytes());
}

/*!
    \property QTarvelLocalServer::incomingMessageTimeout
    \since 5.16
    \brief how many milliseconds a client may take to finish a message it has begun.

    A client that has sent part of a frame and not the rest within this time is
    disconnected with a warning, so that it cannot hold its share of
    maxUnfinishedIncomingBytes() for ever. 0 turns the timeout off.

    The default is DefaultIncomingMessageTimeout, 30 seconds.
*/
int QTarvelLocalServer::incomingMessageTimeout() const
{
    Q_D(const QTarvelLocalServer);
    return d->limits()->incomingMessageTimeout();
}

void QTarvelLocalServer::setIncomingMessageTimeout(int ms)
{
    Q_D(QTarvelLocalServer);
    if (d->limits()->incomingMessageTimeout() == qMax(0, ms))
        return;
    d->limits()->setIncomingMessageTimeout(ms);
    Q_EMIT incomingMessageTimeoutChanged(d->limits()->incomingMessageTimeout());
}

/*!
    \property QTarvelLocalServer::idleTimeout
    \since 5.16
    \brief how many milliseconds a connected client may send nothing before it is
    disconnected.

    A client that has sent nothing for this long is disconnected with a warning and its
    place freed. The script client sends nothing while it waits for signals and property
    updates: a host that sets an idle timeout needs clients that send something often
    enough.

    The default is DefaultIdleTimeout, 0: clients are never disconnected for idleness.
*/
int QTarvelLocalServer::idleTimeout() const
{
    Q_D(const QTarvelLocalServer);
    return d->limits()->idleTimeout();
}

void QTarvelLocalServer::setIdleTimeout(int ms)
{
    Q_D(QTarvelLocalServer);
    if (d->limits()->idleTimeout() == qMax(0, ms))
        return;
    d->limits()->setIdleTimeout(ms);
    Q_EMIT idleTimeoutChanged(d->limits()->idleTimeout());
}

QT_END_NAMESPACE
