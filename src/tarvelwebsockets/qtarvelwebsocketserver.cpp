// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelwebsocketserver.h"
#include "qtarvelwebsockettransport.h"

#include <QtTarvel/QTarvel>

#include <QtCore/QPointer>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <utility>

QT_BEGIN_NAMESPACE

class QTarvelWebSocketServerPrivate
{
    Q_DECLARE_PUBLIC(QTarvelWebSocketServer)
public:
    QTarvelWebSocketServerPrivate(QTarvelWebSocketServer *q, QTarvel *channel);

    void acceptPendingConnections();
    void clientGone(QTarvelWebSocketTransport *transport);

    QTarvelWebSocketServer *q_ptr;
    QPointer<QTarvel> channel;
    QWebSocketServer *server;
    QVector<QTarvelWebSocketTransport *> transports;
};

QTarvelWebSocketServerPrivate::QTarvelWebSocketServerPrivate(
    QTarvelWebSocketServer *q, QTarvel *channel)
    : q_ptr(q)
    , channel(channel)
    , server(new QWebSocketServer(QStringLiteral("QtTarvel"), QWebSocketServer::NonSecureMode, q))
{
}

void QTarvelWebSocketServerPrivate::acceptPendingConnections()
{
    Q_Q(QTarvelWebSocketServer);
    while (server->hasPendingConnections()) {
        QWebSocket *socket = server->nextPendingConnection();
        auto *transport = new QTarvelWebSocketTransport(socket, q);
        socket->setParent(transport);
        transports.append(transport);
        // An application may delete a transport itself, e.g. from clientConnected().
        QObject::connect(transport, &QObject::destroyed, q,
            [this, transport] { transports.removeOne(transport); });
        QObject::connect(
            socket, &QWebSocket::disconnected, q, [this, transport] { clientGone(transport); });
        if (channel)
            channel->connectTo(transport);
        Q_EMIT q->clientConnected(transport);
        // A peer that hung up before we took the socket never emits disconnected().
        if (transports.contains(transport) && socket->state() != QAbstractSocket::ConnectedState)
            clientGone(transport);
    }
}

void QTarvelWebSocketServerPrivate::clientGone(QTarvelWebSocketTransport *transport)
{
    Q_Q(QTarvelWebSocketServer);
    if (!transports.removeOne(transport))
        return;
    if (channel)
        channel->disconnectFrom(transport);
    Q_EMIT q->clientDisconnected(transport);
    transport->deleteLater();
}

/*!
    \class QTarvelWebSocketServer
    \inmodule QtTarvelWebSockets
    \brief Accepts WebSocket clients and connects each of them to a channel.

    The server listens for WebSocket connections, by default on 127.0.0.1 and a port
    that the system chooses. For every client that connects it creates a
    QTarvelWebSocketTransport, connects it to the channel and emits clientConnected().
    When the client goes away, the server disconnects the transport from the channel,
    so that the channel forgets the objects that only this client knew, emits
    clientDisconnected() and deletes the transport and its socket later.

    An application that serves HTTP on a QTcpServer of its own can speak WebSocket on
    the same port: hand each socket whose request asks for the upgrade to
    handleConnection(). Such a server need not listen() at all.

    The server accepts every client that reaches it. Listening on an address other than
    the loopback address publishes the channel's objects to the network; any local
    program, and any web page that a local browser shows, can connect to a loopback
    port.

    \code
    QTarvel channel;
    channel.registerObject(QStringLiteral("calc"), &calculator);
    QTarvelWebSocketServer server(&channel);
    if (!server.listen(QHostAddress::LocalHost, 12345))
        qFatal("%s", qPrintable(server.errorString()));
    \endcode

    \sa QTarvelWebSocketTransport, QTarvel
*/

/*!
    \fn void QTarvelWebSocketServer::clientConnected(QTarvelWebSocketTransport *transport)

    Emitted when a client has connected, after its \a transport has been connected to
    the channel.
*/

/*!
    \fn void QTarvelWebSocketServer::clientDisconnected(QTarvelWebSocketTransport *transport)

    Emitted when a client has gone, after its \a transport has been disconnected from
    the channel. The transport is deleted once control returns to the event loop.
*/

/*!
    Constructs a server that connects its clients to \a channel, with the given
    \a parent. The channel is not owned; clients that connect after it has been
    destroyed are accepted but reach no channel.
*/
QTarvelWebSocketServer::QTarvelWebSocketServer(QTarvel *channel, QObject *parent)
    : QObject(parent)
    , m_d(new QTarvelWebSocketServerPrivate(this, channel))
{
    Q_D(QTarvelWebSocketServer);
    connect(
        d->server, &QWebSocketServer::newConnection, this, [d] { d->acceptPendingConnections(); });
}

/*!
    Closes the server and deletes every transport with its socket. The channel forgets
    them.
*/
QTarvelWebSocketServer::~QTarvelWebSocketServer()
{
    Q_D(QTarvelWebSocketServer);
    d->server->close();
    // A socket that closes while it is deleted emits disconnected(); the emptied
    // list makes clientGone() ignore it.
    const QVector<QTarvelWebSocketTransport *> transports = std::exchange(d->transports, {});
    for (QTarvelWebSocketTransport *transport : transports) {
        if (d->channel)
            d->channel->disconnectFrom(transport);
        delete transport;
    }
}

/*!
    Returns the channel that clients are connected to, or null once it has been
    destroyed.
*/
QTarvel *QTarvelWebSocketServer::channel() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->channel;
}

/*!
    Listens for WebSocket clients on \a address and \a port. With port 0 the system
    chooses a free port; serverPort() and serverUrl() tell which. Returns \c true on
    success; otherwise returns \c false, and errorString() says why.

    \sa close(), isListening()
*/
bool QTarvelWebSocketServer::listen(const QHostAddress &address, quint16 port)
{
    Q_D(QTarvelWebSocketServer);
    return d->server->listen(address, port);
}

/*!
    Stops listening. Clients that are connected stay connected.
*/
void QTarvelWebSocketServer::close()
{
    Q_D(QTarvelWebSocketServer);
    d->server->close();
}

/*!
    Returns \c true while the server is listening.
*/
bool QTarvelWebSocketServer::isListening() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->server->isListening();
}

/*!
    Returns the address that the server listens on, or a null address when it does not
    listen.
*/
QHostAddress QTarvelWebSocketServer::serverAddress() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->server->serverAddress();
}

/*!
    Returns the port that the server listens on, or 0 when it does not listen.
*/
quint16 QTarvelWebSocketServer::serverPort() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->server->serverPort();
}

/*!
    Returns the URL that clients connect to, such as \c{ws://127.0.0.1:12345}, or an
    empty URL when the server does not listen.
*/
QUrl QTarvelWebSocketServer::serverUrl() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->server->serverUrl();
}

/*!
    Returns a human-readable description of the last error, such as the reason why
    listen() failed.
*/
QString QTarvelWebSocketServer::errorString() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->server->errorString();
}

/*!
    Returns the transports of the connected clients, in the order in which they
    connected.
*/
QVector<QTarvelWebSocketTransport *> QTarvelWebSocketServer::transports() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->transports;
}

/*!
    Takes over \a socket, an accepted TCP connection whose HTTP upgrade request has not
    been read yet, and completes the WebSocket handshake on it. The client is then
    treated like one that connected to the listening server.

    The server takes ownership of the socket. Disconnect the application's own slots
    from the socket before calling this, and read nothing more from it.
*/
void QTarvelWebSocketServer::handleConnection(QTcpSocket *socket)
{
    Q_D(QTarvelWebSocketServer);
    d->server->handleConnection(socket);
}

QT_END_NAMESPACE
