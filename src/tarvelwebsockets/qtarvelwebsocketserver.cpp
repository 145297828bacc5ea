// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelwebsocketserver.h"
#include "qtarvelhttpresponder_p.h"
#include "qtarvelwebsocketslog_p.h"
#include "qtarvelwebsockettransport_p.h"

#include <QtTarvel/QTarvel>
#include "qtarveltransportlog_p.h"
#include "qtarvelserverbase_p.h"

#include <QtCore/private/qobject_p.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <algorithm>
#include <utility>

QT_BEGIN_NAMESPACE

namespace {

// The request head of a WebSocket handshake or a plain request may be no larger than this.
constexpr int maximumRequestHeadSize = 16 * 1024;
// How long a refused client may take to read its answer before it is cut off.
constexpr int refusalLingerMs = 10000;

// Text from a client as it may appear in a log line: short, one line, printable.
QString loggable(const QString &text)
{
    constexpr int maximumLength = 100;
    QString shown;
    for (const QChar c : text.left(maximumLength)) {
        if (c.isPrint())
            shown += c;
        else
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    }
    if (text.size() > maximumLength)
        shown += QStringLiteral("...");
    return shown;
}

// The address that a client's handshakes are counted under: an IPv4 address, also when
// mapped into IPv6, or the /64 network of an IPv6 address, which one host can hold whole.
QString handshakeAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    Q_IPV6ADDR network = address.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        network[i] = 0;
    return QHostAddress(network).toString() + QStringLiteral("/64");
}

QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

// The status line of a refusal with an HTTP status code, which is one of a client or a
// server error.
QByteArray statusLine(int statusCode)
{
    static const QHash<int, const char *> phrases {{400, "Bad Request"}, {401, "Unauthorized"},
        {403, "Forbidden"}, {404, "Not Found"}, {408, "Request Timeout"},
        {429, "Too Many Requests"}, {500, "Internal Server Error"}, {503, "Service Unavailable"}};
    return QByteArray::number(statusCode) + ' ' + phrases.value(statusCode, "Refused");
}

} // namespace

class QTarvelWebSocketAuthenticatorPrivate : public QObjectPrivate
{
    Q_DECLARE_PUBLIC(QTarvelWebSocketAuthenticator)
public:
    static QTarvelWebSocketAuthenticator *create(
        QTarvelWebSocketServer *server, QTcpSocket *socket, const QTarvelHttpRequest &request)
    {
        auto *authenticator
            = new QTarvelWebSocketAuthenticator(*new QTarvelWebSocketAuthenticatorPrivate, server);
        QTarvelWebSocketAuthenticatorPrivate *d = get(authenticator);
        d->server = server;
        d->socket = socket;
        d->requestUrl = QUrl::fromEncoded(request.target);
        d->headers = request.headers;
        d->peerAddress = socket->peerAddress();
        return authenticator;
    }
    static QTarvelWebSocketAuthenticatorPrivate *get(QTarvelWebSocketAuthenticator *authenticator)
    {
        return authenticator->d_func();
    }

    // Asking: the handler of authenticationRequired() runs. Waiting: it deferred the
    // decision, which has not come yet. Over: the handshake has ended, one way or another.
    enum State { Asking, Waiting, Over };
    // The decision, once taken: ends the handshake if the handler has returned.
    void decide(bool accepted, int statusCode, const QString &reason);

    QPointer<QTarvelWebSocketServer> server;
    QPointer<QTcpSocket> socket;
    QUrl requestUrl;
    QList<QPair<QByteArray, QByteArray>> headers;
    QHostAddress peerAddress;
    QVariant identity;
    State state = Asking;
    bool deferred = false;
    bool decided = false;
    bool allowed = true;
    int statusCode = 403;
    QString reason;
};

class QTarvelWebSocketServerPrivate : public QObjectPrivate, public QTarvelServerBase
{
    Q_DECLARE_PUBLIC(QTarvelWebSocketServer)
public:
    explicit QTarvelWebSocketServerPrivate(QTarvel *channel);

    static QTarvelWebSocketServerPrivate *get(QTarvelWebSocketServer *server)
    {
        return server->d_func();
    }

    void acceptTcpConnections();
    void beginHandshake(QTcpSocket *socket);
    bool isHandshaking(const QTcpSocket *socket) const;
    // Takes socket off the handshakes under way; false when it was not on them.
    bool endHandshake(const QTcpSocket *socket);
    bool makeRoomForHandshake();
    void readRequestHead(QTcpSocket *socket);
    // Ends the handshake of socket as its authenticator decided.
    void authenticated(QTcpSocket *socket, QTarvelWebSocketAuthenticator *authenticator);
    void upgrade(QTcpSocket *socket, const QVariant &identity);
    void answerPlainRequest(QTcpSocket *socket, const QTarvelHttpRequest &request);
    // Answers with status and closes. reason is for the log; the client reads answer, or
    // reason when there is none.
    void refuse(QTcpSocket *socket, const QByteArray &status, const QString &reason,
        const QString &answer = QString());
    bool isOriginAllowed(const QByteArray &origin, const QTcpSocket *socket) const;
    bool isHostAllowed(const QByteArray &host) const;
    void acceptPendingConnections();
    void clientConnected(QTarvelAbstractTransport *transport) override;
    void clientDisconnected(QTarvelAbstractTransport *transport) override;

    QTcpServer *tcpServer = nullptr;
    QWebSocketServer *server = nullptr;
    // Connections whose request head is being read or authenticated, before the WebSocket
    // handshake, oldest first, with the address that each is counted under and, once the
    // head has come, what the host is asked with.
    struct Handshake
    {
        QTcpSocket *socket;
        QString address;
        QPointer<QTarvelWebSocketAuthenticator> authenticator;
    };
    Handshake *handshakeOf(const QTcpSocket *socket);
    QVector<Handshake> handshaking;
    QHash<QString, int> handshakesFrom;
    int maxHandshakes = QTarvelWebSocketServer::DefaultMaxHandshakes;
    int maxHandshakesPerAddress = QTarvelWebSocketServer::DefaultMaxHandshakesPerAddress;
    int handshakeTimeout = QTarvelWebSocketServer::DefaultHandshakeTimeout;
    // What the host attached to each accepted client until its transport exists, by peer.
    QHash<QPair<QString, quint16>, QVariant> identities;
    // The TCP connection under each accepted client until its transport exists, by peer.
    QHash<QPair<QString, quint16>, QPointer<QTcpSocket>> upgrading;
    QStringList allowedOrigins;
    // What plain requests get, and how many connections are being answered.
    QTarvelHttpResponder responder;
    int replying = 0;
};

static_assert(
    int(QTarvelWebSocketServer::DefaultMaxClients) == int(QTarvelServerBase::DefaultMaxClients)
    && QTarvelWebSocketServer::DefaultMaxUnfinishedIncomingBytes
        == QTarvelServerLimits::DefaultMaxUnfinishedIncomingBytes
    && QTarvelWebSocketServer::DefaultMaxUnreadOutgoingBytes
        == QTarvelServerLimits::DefaultMaxUnreadOutgoingBytes
    && QTarvelWebSocketServer::DefaultIncomingMessageTimeout
        == QTarvelServerLimits::DefaultIncomingMessageTimeout
    && QTarvelWebSocketServer::DefaultIdleTimeout == QTarvelServerLimits::DefaultIdleTimeout);

QTarvelWebSocketServerPrivate::QTarvelWebSocketServerPrivate(QTarvel *channel)
    : QTarvelServerBase(channel)
{
    responder.maxStaticFileSize = QTarvelWebSocketServer::DefaultMaxStaticFileSize;
}

void QTarvelWebSocketServerPrivate::acceptTcpConnections()
{
    while (tcpServer->hasPendingConnections())
        beginHandshake(tcpServer->nextPendingConnection());
}

bool QTarvelWebSocketServerPrivate::isHandshaking(const QTcpSocket *socket) const
{
    return std::any_of(handshaking.cbegin(), handshaking.cend(),
        [socket](const Handshake &handshake) { return handshake.socket == socket; });
}

QTarvelWebSocketServerPrivate::Handshake *QTarvelWebSocketServerPrivate::handshakeOf(
    const QTcpSocket *socket)
{
    const auto it = std::find_if(handshaking.begin(), handshaking.end(),
        [socket](const Handshake &handshake) { return handshake.socket == socket; });
    return it == handshaking.end() ? nullptr : &*it;
}

bool QTarvelWebSocketServerPrivate::endHandshake(const QTcpSocket *socket)
{
    const auto it = std::find_if(handshaking.begin(), handshaking.end(),
        [socket](const Handshake &handshake) { return handshake.socket == socket; });
    if (it == handshaking.end())
        return false;
    const auto count = handshakesFrom.find(it->address);
    if (--*count == 0)
        handshakesFrom.erase(count);
    const QPointer<QTarvelWebSocketAuthenticator> authenticator = it->authenticator;
    handshaking.erase(it);
    if (authenticator) {
        auto *d = QTarvelWebSocketAuthenticatorPrivate::get(authenticator);
        const bool undecided
            = d->state == QTarvelWebSocketAuthenticatorPrivate::Waiting && !d->decided;
        d->state = QTarvelWebSocketAuthenticatorPrivate::Over;
        authenticator->deleteLater();
        if (undecided)
            Q_EMIT authenticator->cancelled();
    }
    return true;
}

// Slow request heads must not lock others out: when no place is left, the oldest
// handshake of the address that has the most under way gives way, provided that address
// has more than its budget. An address within its budget keeps its places.
bool QTarvelWebSocketServerPrivate::makeRoomForHandshake()
{
    QString busiest;
    int most = 0;
    for (auto it = handshakesFrom.cbegin(); it != handshakesFrom.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            busiest = it.key();
        }
    }
    if (most <= maxHandshakesPerAddress)
        return false;
    const auto oldest = std::find_if(handshaking.cbegin(), handshaking.cend(),
        [&busiest](const Handshake &handshake) { return handshake.address == busiest; });
    refuse(oldest->socket, "408 Request Timeout",
        QStringLiteral("its request was unfinished when another client needed its place"));
    return true;
}

void QTarvelWebSocketServerPrivate::beginHandshake(QTcpSocket *socket)
{
    Q_Q(QTarvelWebSocketServer);
    socket->setParent(q);
    // Whatever way it leaves, its descriptor is free again then.
    QObject::connect(socket, &QObject::destroyed, tcpServer, [this] { descriptorFreed(); });
    if (isFull(handshaking.size() + replying) && !makeRoomForHandshake()) {
        refuse(socket, "503 Service Unavailable",
            QStringLiteral("the server already serves %1 clients").arg(maxClients()));
        return;
    }
    if (handshaking.size() >= maxHandshakes && !makeRoomForHandshake()) {
        refuse(socket, "503 Service Unavailable",
            QStringLiteral("the server already has %1 handshakes under way").arg(maxHandshakes));
        return;
    }
    const QString address = handshakeAddress(socket->peerAddress());
    handshaking.append({socket, address, {}});
    ++handshakesFrom[address];
    QObject::connect(socket, &QObject::destroyed, q, [this, socket] { endHandshake(socket); });
    QObject::connect(
        socket, &QTcpSocket::readyRead, q, [this, socket] { readRequestHead(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, q, [this, socket] {
        if (endHandshake(socket))
            socket->deleteLater();
    });
    // Owned by the socket, so that it ends with it rather than running out its time.
    auto *timeout = new QTimer(socket);
    timeout->setObjectName(QStringLiteral("handshakeTimeout"));
    timeout->setSingleShot(true);
    QObject::connect(timeout, &QTimer::timeout, q, [this, socket] {
        const Handshake *handshake = handshakeOf(socket);
        if (!handshake)
            return;
        if (handshake->authenticator)
            refuse(socket, statusLine(503), QStringLiteral("the host did not decide in time"));
        else
            refuse(socket, statusLine(408), QStringLiteral("its request took too long"));
    });
    timeout->start(handshakeTimeout);
    readRequestHead(socket);
}

void QTarvelWebSocketServerPrivate::readRequestHead(QTcpSocket *socket)
{
    Q_Q(QTarvelWebSocketServer);
    const Handshake *handshake = handshakeOf(socket);
    // Once the head is there, the host decides, and more bytes change nothing.
    if (!handshake || handshake->authenticator)
        return;
    // Peeked, not read: the WebSocket server reads the request itself.
    const QByteArray buffered = socket->peek(maximumRequestHeadSize);
    const int headEnd = buffered.indexOf("\r\n\r\n");
    // A head whose lines end without carriage returns never ends as HTTP wants: refused
    // now, not at the timeout.
    const int bareEnd = buffered.indexOf("\n\n");
    if (bareEnd >= 0 && (headEnd < 0 || bareEnd < headEnd)) {
        refuse(socket, "400 Bad Request",
            QStringLiteral("its request head ends its lines without carriage returns"));
        return;
    }
    if (headEnd < 0) {
        if (buffered.size() >= maximumRequestHeadSize) {
            refuse(socket, "431 Request Header Fields Too Large",
                QStringLiteral("its request head is larger than %1 bytes")
                    .arg(maximumRequestHeadSize));
        }
        return;
    }

    QTarvelHttpRequest head;
    if (!QTarvelHttpRequest::parse(buffered.left(headEnd), &head)) {
        refuse(socket, "400 Bad Request", QStringLiteral("its request head is malformed"));
        return;
    }
    if (!head.asksForWebSocket()) {
        answerPlainRequest(socket, head);
        return;
    }
    const QByteArray origin = head.header("origin");
    if (!isOriginAllowed(origin, socket)) {
        // The browser shows the answer's text where the page's author looks for the cause.
        const QString shown = loggable(QString::fromUtf8(origin));
        const QString advice = origin == "null"
            ? QStringLiteral("the page was opened from a file or a sandbox: serve it over "
                             "http (QTarvelWebSocketServer::setStaticRoot() serves a folder "
                             "on this port), or allow the origin with "
                             "QTarvelWebSocketServer::setAllowedOrigins()")
            : QStringLiteral("serve the page from this server (see "
                             "QTarvelWebSocketServer::setStaticRoot()), or allow its origin "
                             "with QTarvelWebSocketServer::setAllowedOrigins()");
        refuse(socket, "403 Forbidden", QStringLiteral("its origin %1 is not allowed").arg(shown),
            QStringLiteral("origin %1 is not allowed; %2").arg(shown, advice));
        return;
    }
    const QPointer<QTarvelWebSocketAuthenticator> authenticator
        = QTarvelWebSocketAuthenticatorPrivate::create(q, socket, head);
    handshakeOf(socket)->authenticator = authenticator;
    Q_EMIT q->authenticationRequired(authenticator);
    if (!authenticator || !isHandshaking(socket))
        return;
    auto *d = QTarvelWebSocketAuthenticatorPrivate::get(authenticator);
    if (d->deferred && !d->decided) {
        d->state = QTarvelWebSocketAuthenticatorPrivate::Waiting;
        // What the client sends meanwhile waits in the system, not in the host's memory.
        socket->setReadBufferSize(maximumRequestHeadSize);
        return;
    }
    authenticated(socket, authenticator);
}

void QTarvelWebSocketServerPrivate::authenticated(
    QTcpSocket *socket, QTarvelWebSocketAuthenticator *authenticator)
{
    auto *d = QTarvelWebSocketAuthenticatorPrivate::get(authenticator);
    if (!d->allowed) {
        refuse(socket, statusLine(d->statusCode),
            d->reason.isEmpty() ? QStringLiteral("the host refused it") : d->reason);
        return;
    }
    const QVariant identity = d->identity;
    endHandshake(socket);
    upgrade(socket, identity);
}

void QTarvelWebSocketServerPrivate::upgrade(QTcpSocket *socket, const QVariant &identity)
{
    Q_Q(QTarvelWebSocketServer);
    socket->disconnect(q);
    socket->setReadBufferSize(0);
    delete socket->findChild<QTimer *>(
        QStringLiteral("handshakeTimeout"), Qt::FindDirectChildrenOnly);
    const QPair<QString, quint16> peer {socket->peerAddress().toString(), socket->peerPort()};
    upgrading.insert(peer, socket);
    QObject::connect(socket, &QObject::destroyed, q, [this, peer] {
        if (!upgrading.value(peer))
            upgrading.remove(peer);
    });
    if (identity.isValid()) {
        identities.insert(peer, identity);
        // A handshake that the WebSocket server refuses after all leaves no entry behind.
        QObject::connect(socket, &QObject::destroyed, q, [this, peer] { identities.remove(peer); });
    }
    server->handleConnection(socket);
}

void QTarvelWebSocketServerPrivate::answerPlainRequest(
    QTcpSocket *socket, const QTarvelHttpRequest &request)
{
    Q_Q(QTarvelWebSocketServer);
    if (!request.isHttp1()) {
        if (request.version.startsWith("HTTP/")) {
            refuse(socket, "505 HTTP Version Not Supported",
                QStringLiteral("its request is of %1, not HTTP/1.1")
                    .arg(loggable(QString::fromLatin1(request.version))));
        } else {
            refuse(socket, "400 Bad Request", QStringLiteral("its request head is malformed"));
        }
        return;
    }
    const QByteArray host = request.header("host");
    if (host.isEmpty() && request.version == "HTTP/1.1") {
        refuse(socket, "400 Bad Request", QStringLiteral("its request names no host"));
        return;
    }
    if (!host.isEmpty() && !isHostAllowed(host)) {
        const QString shown = loggable(QString::fromLatin1(host));
        refuse(socket, "403 Forbidden",
            QStringLiteral("its request names the host %1, which is not allowed").arg(shown),
            QStringLiteral("host %1 is not allowed; open the page by the server's address or "
                           "as localhost, or allow its origin with "
                           "QTarvelWebSocketServer::setAllowedOrigins()")
                .arg(shown));
        return;
    }

    endHandshake(socket);
    socket->disconnect(q);
    delete socket->findChild<QTimer *>(
        QStringLiteral("handshakeTimeout"), Qt::FindDirectChildrenOnly);
    QTarvelHttpAnswer answer = responder.answer(request);
    if (!answer.warning.isEmpty()) {
        qTarvelWarning(lcTarvelWebSockets, "QTarvelWebSocketServer: answered %d to %s: %s",
            answer.status, qUtf8Printable(socket->peerAddress().toString()),
            qUtf8Printable(QTarvelLog::capped(answer.warning)));
    }
    // Until the answer has been sent it holds a place among the clients.
    ++replying;
    QObject::connect(socket, &QObject::destroyed, q, [this] { --replying; });
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->deleteLater();
        return;
    }
    QTarvelHttpReply::send(socket, std::move(answer), limits());
}

void QTarvelWebSocketServerPrivate::refuse(
    QTcpSocket *socket, const QByteArray &status, const QString &reason, const QString &answer)
{
    Q_Q(QTarvelWebSocketServer);
    qTarvelClientWarning(socket, lcTarvelWebSockets,
        "QTarvelWebSocketServer: refused a client from %s: %s",
        qUtf8Printable(socket->peerAddress().toString()),
        qUtf8Printable(QTarvelLog::capped(reason)));
    endHandshake(socket);
    socket->disconnect(q);
    socket->setReadBufferSize(0);
    const QByteArray body = (answer.isEmpty() ? reason : answer).toUtf8() + '\n';
    socket->write(QByteArray("HTTP/1.1 ") + status
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(body.size())
        + "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body);
    // Reading stops here: whatever else the client sends is discarded unread.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    delete socket->findChild<QTimer *>(
        QStringLiteral("handshakeTimeout"), Qt::FindDirectChildrenOnly);
    auto *linger = new QTimer(socket);
    linger->setSingleShot(true);
    QObject::connect(linger, &QTimer::timeout, socket, &QObject::deleteLater);
    linger->start(refusalLingerMs);
    socket->disconnectFromHost();
}

bool QTarvelWebSocketServerPrivate::isOriginAllowed(
    const QByteArray &origin, const QTcpSocket *socket) const
{
    // Programs other than browsers send no origin; browsers always do.
    if (origin.isEmpty() || allowedOrigins.contains(QStringLiteral("*")))
        return true;
    const QString text = QString::fromUtf8(origin);
    for (const QString &allowed : allowedOrigins) {
        if (allowed.compare(text, Qt::CaseInsensitive) == 0)
            return true;
    }
    // A page of the host that the client reached, on any port. Compared by address, not
    // by the name in the Host header, which any site's own domain can resolve to us.
    const QUrl url(text);
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return false;
    const QHostAddress local = socket->localAddress();
    const QHostAddress host(url.host());
    if (!host.isNull())
        return host.isEqual(local, QHostAddress::ConvertV4MappedToIPv4);
    return local.isLoopback()
        && url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

// A page that names this machine by a name that someone else's DNS gives out can be
// rebound to it, and read what is served here as a page of that site: such a name is
// refused unless the host allowed its origin. Addresses and localhost cannot be rebound.
bool QTarvelWebSocketServerPrivate::isHostAllowed(const QByteArray &host) const
{
    const QUrl url(QStringLiteral("http://") + QString::fromLatin1(host), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return false;
    const QString name = url.host();
    if (allowedOrigins.contains(QStringLiteral("*")) || !QHostAddress(name).isNull()
        || name == QLatin1String("localhost"))
        return true;
    for (const QString &origin : allowedOrigins) {
        if (QUrl(origin).host().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void QTarvelWebSocketServerPrivate::acceptPendingConnections()
{
    Q_Q(QTarvelWebSocketServer);
    while (server->hasPendingConnections()) {
        QWebSocket *socket = server->nextPendingConnection();
        auto *transport = new QTarvelWebSocketTransport(socket, q);
        socket->setParent(transport);
        const QPair<QString, quint16> peer {socket->peerAddress().toString(), socket->peerPort()};
        transport->setIdentity(identities.take(peer));
        if (const QPointer<QTcpSocket> connection = upgrading.take(peer))
            QTarvelWebSocketTransportPrivate::get(transport)->watchConnection(connection, limits());
        QObject::connect(
            socket, &QWebSocket::disconnected, q, [this, transport] { removeClient(transport); });
        addClient(
            transport, [socket] { return socket->state() == QAbstractSocket::ConnectedState; });
    }
}

void QTarvelWebSocketServerPrivate::clientConnected(QTarvelAbstractTransport *transport)
{
    Q_Q(QTarvelWebSocketServer);
    Q_EMIT q->clientConnected(static_cast<QTarvelWebSocketTransport *>(transport));
}

void QTarvelWebSocketServerPrivate::clientDisconnected(QTarvelAbstractTransport *transport)
{
    Q_Q(QTarvelWebSocketServer);
    Q_EMIT q->clientDisconnected(static_cast<QTarvelWebSocketTransport *>(transport));
}

/*!
    \class QTarvelWebSocketServer
    \inmodule QtTarvelWebSockets
    \since 5.16
    \brief Accepts WebSocket clients and connects each of them to a channel.

    The server listens for WebSocket connections, by default on 127.0.0.1 and a port
    that the system chooses. For every client that connects it creates a
    QTarvelWebSocketTransport, connects it to the channel and emits clientConnected().
    When the client goes away, the server disconnects the transport from the channel,
    so that the channel forgets the objects that only this client knew, emits
    clientDisconnected() and deletes the transport and its socket later.

    The same port answers plain HTTP: a GET of \c{/qtarvel.js} gets the client script
    (see clientScriptServed), and setStaticRoot() serves a folder of pages beside it, so
    that a browser loads the page, the script and the channel from one address:

    \code
    server.setStaticRoot(QStringLiteral(":/pages")); // index.html, app.js, ...
    server.listen(QHostAddress::LocalHost, 8080);    // open http://127.0.0.1:8080/
    \endcode

    A page opened from a file, rather than served, has the origin \c null, which the
    WebSocket handshake refuses (HTTP status 403, with a text that says why).

    An application that serves HTTP on a QTcpServer of its own can speak WebSocket on
    the same port: hand each socket whose request asks for the upgrade to
    handleConnection(). Such a server need not listen() at all.

    Listening on an address other than the loopback address publishes the channel's
    objects to the network. Web pages that a browser shows are accepted only from the
    server's own address unless setAllowedOrigins() allows more; every other client that
    reaches the port is accepted unless a handler of authenticationRequired() refuses
    it. At most maxClients() clients are served at once.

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
    : QObject(*new QTarvelWebSocketServerPrivate(channel), parent)
{
    Q_D(QTarvelWebSocketServer);
    d->setServer(this);
    d->tcpServer = new QTcpServer(this);
    d->server
        = new QWebSocketServer(QStringLiteral("QtTarvel"), QWebSocketServer::NonSecureMode, this);
    connect(
        d->server, &QWebSocketServer::newConnection, this, [d] { d->acceptPendingConnections(); });
    connect(d->tcpServer, &QTcpServer::newConnection, this, [d] { d->acceptTcpConnections(); });
    connect(d->tcpServer, &QTcpServer::acceptError, this, [d](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::SocketResourceError)
            return;
        // Out of descriptors: the connection waits in the system's queue, and is answered
        // once a descriptor is free, rather than tried again at once and for ever.
        d->tcpServer->pauseAccepting();
        d->pauseForDescriptors(
            lcTarvelWebSockets, "QTarvelWebSocketServer", [d] { d->tcpServer->resumeAccepting(); });
    });
}

/*!
    Closes the server and deletes every transport with its socket. The channel forgets
    them.
*/
QTarvelWebSocketServer::~QTarvelWebSocketServer()
{
    Q_D(QTarvelWebSocketServer);
    d->tcpServer->close();
    d->server->close();
    d->deleteClients();
}

/*!
    Returns the channel that clients are connected to, or null once it has been
    destroyed.
*/
QTarvel *QTarvelWebSocketServer::channel() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->channel();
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
    return d->tcpServer->listen(address, port);
}

/*!
    Stops listening. Clients that are connected stay connected.
*/
void QTarvelWebSocketServer::close()
{
    Q_D(QTarvelWebSocketServer);
    d->tcpServer->close();
}

/*!
    Returns \c true while the server is listening.
*/
bool QTarvelWebSocketServer::isListening() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->tcpServer->isListening();
}

/*!
    Returns the address that the server listens on, or a null address when it does not
    listen.
*/
QHostAddress QTarvelWebSocketServer::serverAddress() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->tcpServer->serverAddress();
}

/*!
    Returns the port that the server listens on, or 0 when it does not listen.
*/
quint16 QTarvelWebSocketServer::serverPort() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->tcpServer->serverPort();
}

/*!
    Returns the URL that clients connect to, such as \c{ws://127.0.0.1:12345}, or an
    empty URL when the server does not listen.
*/
QUrl QTarvelWebSocketServer::serverUrl() const
{
    Q_D(const QTarvelWebSocketServer);
    if (!d->tcpServer->isListening())
        return QUrl();
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(d->tcpServer->serverAddress().toString());
    url.setPort(d->tcpServer->serverPort());
    return url;
}

/*!
    Returns a human-readable description of the last error, such as the reason why
    listen() failed.
*/
QString QTarvelWebSocketServer::errorString() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->tcpServer->errorString();
}

/*!
    Returns the transports of the connected clients, in the order in which they
    connected.
*/
QVector<QTarvelWebSocketTransport *> QTarvelWebSocketServer::transports() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->clients<QTarvelWebSocketTransport>();
}

/*!
    Takes over \a socket, an accepted TCP connection whose HTTP request has not been read
    yet, and completes the WebSocket handshake on it, or, when the request does not ask
    for the upgrade, answers it as plain HTTP (see clientScriptServed and staticRoot).
    The client is then treated like one that connected to the listening server.

    The server takes ownership of the socket. Disconnect the application's own slots
    from the socket before calling this, and read nothing more from it.
*/
void QTarvelWebSocketServer::handleConnection(QTcpSocket *socket)
{
    Q_D(QTarvelWebSocketServer);
    if (socket)
        d->beginHandshake(socket);
}

/*!
    \property QTarvelWebSocketServer::allowedOrigins
    \brief the origins of web pages that may connect besides the server's own.

    Each is written as a browser sends it in the \c Origin header: scheme, host and port
    if not the default (\c{http://localhost:8080}). The entry \c{"*"} allows every
    origin.

    A browser names the page that opens a connection; other programs send no origin.
    With none allowed, the server accepts clients that send no origin, and pages served
    from the address that the client reached the server on (any port, and \c localhost
    when that address is a loopback one). Any other page, which a user's browser may
    show from anywhere, is refused with HTTP status 403 and a warning, so that a page of
    another site cannot reach the channel through the user's browser.

    The hosts of these origins are also names that a plain HTTP request may give the
    server in its \c Host header, besides its addresses and \c localhost (see
    staticRoot).

    Empty by default. The change signal is new in 5.16.
*/
QStringList QTarvelWebSocketServer::allowedOrigins() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->allowedOrigins;
}

void QTarvelWebSocketServer::setAllowedOrigins(const QStringList &origins)
{
    Q_D(QTarvelWebSocketServer);
    if (d->allowedOrigins == origins)
        return;
    d->allowedOrigins = origins;
    Q_EMIT allowedOriginsChanged(origins);
}

/*!
    \property QTarvelWebSocketServer::maxClients
    \brief how many clients the server serves at most, counting those whose handshake
    is under way and those whose answer to a plain HTTP request is being sent.

    A client beyond that is answered with HTTP status 503 and a warning; clients that are
    connected keep their connections. A negative count is taken as 0.

    Since 5.16 it is never more than the process's limit of open files (\c RLIMIT_NOFILE,
    the soft limit) allows: that limit less 64 descriptors, which are left to the rest of
    the process and to answering the clients that are refused. A larger count is capped,
    so that every client beyond it is still answered. Should the process run out of
    descriptors all the same, the server stops accepting, with a warning, and goes on
    once a client leaves or a second has passed; meanwhile new connections wait in the
    system's queue. The change signal is new in 5.16 as well.

    The default is DefaultMaxClients, 1024.
*/
int QTarvelWebSocketServer::maxClients() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->maxClients();
}

void QTarvelWebSocketServer::setMaxClients(int count)
{
    Q_D(QTarvelWebSocketServer);
    const int before = d->maxClients();
    d->setMaxClients(count);
    if (d->maxClients() != before)
        Q_EMIT maxClientsChanged(d->maxClients());
}

/*!
    \property QTarvelWebSocketServer::maxHandshakes
    \since 5.16
    \brief how many handshakes may be under way at once, from all addresses together.

    A handshake is under way from the moment a connection is accepted until its request
    head has been read and answered, at most handshakeTimeout(). When as many are under way, a
    new connection takes the place of the oldest handshake of the address that has the
    most under way, provided that address has more than maxHandshakesPerAddress(); that
    handshake is answered with HTTP status 408. Otherwise the new connection is answered
    with HTTP status 503. Either is logged with a warning. Handshakes count against
    maxClients() as well.

    The default is DefaultMaxHandshakes, 256.
*/
int QTarvelWebSocketServer::maxHandshakes() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->maxHandshakes;
}

void QTarvelWebSocketServer::setMaxHandshakes(int count)
{
    Q_D(QTarvelWebSocketServer);
    count = qMax(0, count);
    if (d->maxHandshakes == count)
        return;
    d->maxHandshakes = count;
    Q_EMIT maxHandshakesChanged(count);
}

/*!
    \property QTarvelWebSocketServer::maxHandshakesPerAddress
    \since 5.16
    \brief how many handshakes one address keeps under way for certain.

    Connections whose request heads come slowly, or never, cannot lock out the clients
    of other addresses: when no place is left for a handshake (see maxHandshakes() and
    maxClients()), the oldest handshake of an address that has more than this many under
    way gives its place to the new connection and is answered with HTTP status 408. An
    address within this budget loses none of its handshakes to others. All IPv6
    addresses of one /64 network count as one address.

    An address may have more handshakes under way while there is room, so that a burst
    of clients from one machine is served. The default is
    DefaultMaxHandshakesPerAddress, 16.
*/
int QTarvelWebSocketServer::maxHandshakesPerAddress() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->maxHandshakesPerAddress;
}

void QTarvelWebSocketServer::setMaxHandshakesPerAddress(int count)
{
    Q_D(QTarvelWebSocketServer);
    count = qMax(0, count);
    if (d->maxHandshakesPerAddress == count)
        return;
    d->maxHandshakesPerAddress = count;
    Q_EMIT maxHandshakesPerAddressChanged(count);
}

/*!
    \property QTarvelWebSocketServer::maxUnfinishedIncomingBytes
    \since 5.16
    \brief how many bytes of messages that they have begun and not finished all clients
    together may hold in the host's memory.

    Each client may send messages up to
    QTarvelWebSocketTransport::maxIncomingMessageSize(), but what the clients have sent
    of unfinished messages adds up: a client whose frame would take the sum past this
    budget is disconnected, with a warning, and what it held is free for the others at
    once.

    The default is DefaultMaxUnfinishedIncomingBytes, 128 MiB.

    \sa incomingMessageTimeout()
*/
qint64 QTarvelWebSocketServer::maxUnfinishedIncomingBytes() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->limits()->maxUnfinishedIncomingBytes();
}

void QTarvelWebSocketServer::setMaxUnfinishedIncomingBytes(qint64 bytes)
{
    Q_D(QTarvelWebSocketServer);
    if (d->limits()->maxUnfinishedIncomingBytes() == qMax(qint64(0), bytes))
        return;
    d->limits()->setMaxUnfinishedIncomingBytes(bytes);
    Q_EMIT maxUnfinishedIncomingBytesChanged(d->limits()->maxUnfinishedIncomingBytes());
}

/*!
    \property QTarvelWebSocketServer::maxUnreadOutgoingBytes
    \since 5.16
    \brief how many bytes of output may wait unread for all clients together.

    Each client may leave up to QTarvelWebSocketTransport::maxOutgoingBufferSize() unread;
    besides, a client that has output waiting when another message is to be written to
    it, while the output that waits for all clients is more than this budget, is
    disconnected with a warning. Both limits are measured before a message is written, so
    one answer larger than either reaches a client that reads.

    The default is DefaultMaxUnreadOutgoingBytes, 256 MiB.
*/
qint64 QTarvelWebSocketServer::maxUnreadOutgoingBytes() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->limits()->maxUnreadOutgoingBytes();
}

void QTarvelWebSocketServer::setMaxUnreadOutgoingBytes(qint64 bytes)
{
    Q_D(QTarvelWebSocketServer);
    if (d->limits()->maxUnreadOutgoingBytes() == qMax(qint64(0), bytes))
        return;
    d->limits()->setMaxUnreadOutgoingBytes(bytes);
    Q_EMIT maxUnreadOutgoingBytesChanged(d->limits()->maxUnreadOutgoingBytes());
}

/*!
    \property QTarvelWebSocketServer::incomingMessageTimeout
    \since 5.16
    \brief how many milliseconds a client may take to finish a message it has begun.

    A client that has sent part of a message and not the rest within this time is
    disconnected with a warning, so that it cannot hold its share of
    maxUnfinishedIncomingBytes() for ever. 0 turns the timeout off.

    The default is DefaultIncomingMessageTimeout, 30 seconds.
*/
int QTarvelWebSocketServer::incomingMessageTimeout() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->limits()->incomingMessageTimeout();
}

void QTarvelWebSocketServer::setIncomingMessageTimeout(int ms)
{
    Q_D(QTarvelWebSocketServer);
    if (d->limits()->incomingMessageTimeout() == qMax(0, ms))
        return;
    d->limits()->setIncomingMessageTimeout(ms);
    Q_EMIT incomingMessageTimeoutChanged(d->limits()->incomingMessageTimeout());
}

/*!
    \property QTarvelWebSocketServer::idleTimeout
    \since 5.16
    \brief how many milliseconds a connected client may send nothing before it is
    disconnected.

    A client that has sent nothing at all, not even a ping, for this long is disconnected
    with a warning and its place freed. The script client sends nothing while it waits
    for signals and property updates: a host that sets an idle timeout needs clients that
    send something (a ping, or an idle message) often enough.

    The default is DefaultIdleTimeout, 0: clients are never disconnected for idleness.
*/
int QTarvelWebSocketServer::idleTimeout() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->limits()->idleTimeout();
}

void QTarvelWebSocketServer::setIdleTimeout(int ms)
{
    Q_D(QTarvelWebSocketServer);
    if (d->limits()->idleTimeout() == qMax(0, ms))
        return;
    d->limits()->setIdleTimeout(ms);
    Q_EMIT idleTimeoutChanged(d->limits()->idleTimeout());
}

/*!
    \property QTarvelWebSocketServer::clientScriptServed
    \since 5.16
    \brief whether a plain HTTP GET of \c{/qtarvel.js} is answered with the client script.

    The script is the library's own copy, \c{:/qttarvel/qtarvel.js}, so that a page that
    loads it with \c{<script src="/qtarvel.js">} always matches the host. It is sent as
    \c{text/javascript; charset=utf-8} with an \c ETag (its SHA-256) and
    \c{Cache-Control: no-cache}: a browser asks again each time it loads the page, and is
    answered with HTTP status 304 while its copy is current. The script takes precedence
    over a file of the same name in staticRoot().

    The default is \c true. When \c false, \c{/qtarvel.js} is looked up in staticRoot() like
    any other path.
*/
bool QTarvelWebSocketServer::isClientScriptServed() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->responder.clientScriptServed;
}

void QTarvelWebSocketServer::setClientScriptServed(bool served)
{
    Q_D(QTarvelWebSocketServer);
    if (d->responder.clientScriptServed == served)
        return;
    d->responder.clientScriptServed = served;
    Q_EMIT clientScriptServedChanged(served);
}

/*!
    \property QTarvelWebSocketServer::staticRoot
    \since 5.16
    \brief the folder whose files the server answers plain HTTP GET and HEAD requests with.

    Empty by default: no files are served. A folder on disk is kept as an absolute path;
    a folder of the application's resources, such as \c{:/pages}, is served as well.

    A request for \c{/} or a folder is answered with the folder's \c{index.html}; a folder
    named without its final slash is redirected (HTTP status 301) to the name with it, so
    that the page's relative links resolve inside it. Folders are not listed. Each file is
    sent with a content type by its extension (\c html, \c js, \c mjs, \c css, \c json,
    \c map, \c txt, \c svg, \c png, \c jpg, \c gif, \c webp, \c ico, \c wasm,
    \c woff2; \c{application/octet-stream} for others), \c Last-Modified, an \c ETag and
    \c{Cache-Control: no-cache}; \c If-None-Match and \c If-Modified-Since are answered with
    HTTP status 304 while the client's copy is current.

    Nothing outside the folder is ever sent. The request path is percent-decoded once and
    refused with HTTP status 404 when a segment is empty or begins with a dot (which
    takes \c . and \c .. and hidden files), when it holds a backslash, a colon, a control
    character or a NUL, or is no UTF-8; a symbolic link is followed only when what it
    names lies inside the folder. Files larger than maxStaticFileSize() are answered with
    404 and a warning. Requests with other methods than GET and HEAD get HTTP status 405.

    Files are read as they are sent, in parts, so that a large file costs the host little
    memory; what waits to be sent counts against maxUnreadOutgoingBytes(), and a client
    that takes nothing of its answer for 30 seconds is disconnected. Each connection
    carries one request: the answer says \c{Connection: close}, and the connection closes
    after it. Until then it counts against maxClients().

    A plain request must name the server by an address or as \c localhost in its \c Host
    header, or by the host of an origin that setAllowedOrigins() allows: another name can
    be made to point here by whoever owns it, so that a page of their site could read
    these files through the user's browser. Such a request gets HTTP status 403.

    \sa clientScriptServed
*/
QString QTarvelWebSocketServer::staticRoot() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->responder.staticRoot;
}

void QTarvelWebSocketServer::setStaticRoot(const QString &folder)
{
    Q_D(QTarvelWebSocketServer);
    QString root;
    if (folder.startsWith(QLatin1Char(':')))
        root = QDir::cleanPath(folder);
    else if (!folder.isEmpty())
        root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (d->responder.staticRoot == root)
        return;
    if (!root.isEmpty() && !QFileInfo(root).isDir()) {
        qTarvelWarning(lcTarvelWebSockets,
            "QTarvelWebSocketServer: the static root %s is no folder; requests for files are "
            "answered with 404",
            qUtf8Printable(root));
    }
    d->responder.staticRoot = root;
    Q_EMIT staticRootChanged(root);
}

/*!
    \property QTarvelWebSocketServer::maxStaticFileSize
    \since 5.16
    \brief the size in bytes of the largest file that the server sends from staticRoot().

    A request for a larger file is answered with HTTP status 404 and a warning. The default
    is DefaultMaxStaticFileSize, 64 MiB.
*/
qint64 QTarvelWebSocketServer::maxStaticFileSize() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->responder.maxStaticFileSize;
}

void QTarvelWebSocketServer::setMaxStaticFileSize(qint64 bytes)
{
    Q_D(QTarvelWebSocketServer);
    bytes = qMax(qint64(0), bytes);
    if (d->responder.maxStaticFileSize == bytes)
        return;
    d->responder.maxStaticFileSize = bytes;
    Q_EMIT maxStaticFileSizeChanged(bytes);
}

/*!
    \property QTarvelWebSocketServer::handshakeTimeout
    \since 5.16
    \brief how many milliseconds a handshake may take, from the accepted connection to the
    answer.

    Within this time the client must send its request head, and the host decide on it if
    the handler of authenticationRequired() deferred its decision. A client whose request
    head has not come when the time runs out is answered with HTTP status 408; one on
    whom the host has not decided yet, with HTTP status 503 (see
    QTarvelWebSocketAuthenticator::deferDecision()). Either is logged with a warning. A
    new value applies to the connections accepted after it is set; a value below 1 is
    ignored with a warning.

    The default is DefaultHandshakeTimeout, 10 seconds.
*/
int QTarvelWebSocketServer::handshakeTimeout() const
{
    Q_D(const QTarvelWebSocketServer);
    return d->handshakeTimeout;
}

void QTarvelWebSocketServer::setHandshakeTimeout(int ms)
{
    Q_D(QTarvelWebSocketServer);
    if (ms < 1) {
        qTarvelWarning(lcTarvelWebSockets,
            "QTarvelWebSocketServer: ignored a handshakeTimeout below 1 ms (%d)", ms);
        return;
    }
    if (d->handshakeTimeout == ms)
        return;
    d->handshakeTimeout = ms;
    Q_EMIT handshakeTimeoutChanged(ms);
}

/*!
    \fn void QTarvelWebSocketServer::authenticationRequired(QTarvelWebSocketAuthenticator
   *authenticator)

    Emitted for every client whose handshake request has arrived and whose origin is
    allowed, before the handshake is answered. A slot connected directly can look at the
    request through \a authenticator and decide at once: refuse the client with
    QTarvelWebSocketAuthenticator::reject() or setAllowed(false), which answers it with an
    HTTP error status, 403 by default, and attach what it learned with
    QTarvelWebSocketAuthenticator::setIdentity(), which the client's transport then
    returns as QTarvelWebSocketTransport::identity(). A client that the slot does not
    refuse is accepted when the emission ends.

    A slot that cannot decide at once, because it asks another service, calls
    QTarvelWebSocketAuthenticator::deferDecision() and decides later with accept() or
    reject(), within handshakeTimeout().

    Unless the decision is deferred, the authenticator is valid only during the emission.
*/

/*!
    \class QTarvelWebSocketAuthenticator
    \inmodule QtTarvelWebSockets
    \since 5.16
    \brief Holds a client's handshake request while the host decides whether to accept it.

    QTarvelWebSocketServer passes one to its authenticationRequired() signal. Every
    client is allowed unless the handler refuses it. A handler that knows at once decides
    in the signal:

    \code
    QObject::connect(&server, &QTarvelWebSocketServer::authenticationRequired,
                     [](QTarvelWebSocketAuthenticator *authenticator) {
        const QByteArray token = authenticator->header("authorization");
        const QString user = users.value(token); // the host's own table
        authenticator->setAllowed(!user.isEmpty());
        authenticator->setIdentity(user);
    });
    \endcode

    A handler that has to ask elsewhere defers the decision and gives it later, in the
    server's thread:

    \code
    QObject::connect(&server, &QTarvelWebSocketServer::authenticationRequired,
                     [&directory](QTarvelWebSocketAuthenticator *authenticator) {
        authenticator->deferDecision();
        QNetworkReply *lookup = directory.check(authenticator->header("authorization"));
        QObject::connect(lookup, &QNetworkReply::finished, authenticator, [=] {
            if (lookup->error() == QNetworkReply::NoError) {
                authenticator->setIdentity(QString::fromUtf8(lookup->readAll()));
                authenticator->accept();
            } else {
                authenticator->reject(401, QStringLiteral("unknown token"));
            }
        });
        QObject::connect(authenticator, &QObject::destroyed, lookup, &QObject::deleteLater);
    });
    \endcode

    The server owns the authenticator and deletes it once the handshake has ended, when
    control returns to the event loop: after the decision, when the client went away, or
    when the handshake ran out of time. Code that decides later holds it through a
    QPointer or, as above, as the context of its connections.

    \sa QTarvelWebSocketServer::handshakeTimeout
*/

QTarvelWebSocketAuthenticator::QTarvelWebSocketAuthenticator(
    QTarvelWebSocketAuthenticatorPrivate &dd, QObject *parent)
    : QObject(dd, parent)
{
}

/*!
    Destroys the authenticator. The server does so once the handshake has ended.
*/
QTarvelWebSocketAuthenticator::~QTarvelWebSocketAuthenticator() = default;

/*!
    Returns the path and query of the request, such as \c{/tarvel?token=abc}.
*/
QUrl QTarvelWebSocketAuthenticator::requestUrl() const
{
    Q_D(const QTarvelWebSocketAuthenticator);
    return d->requestUrl;
}

/*!
    Returns the \c Origin header of the request: empty when the client is no browser.
*/
QString QTarvelWebSocketAuthenticator::origin() const
{
    return QString::fromUtf8(header("origin"));
}

/*!
    Returns the value of the request's header \a name, compared without regard to case,
    or an empty array when the request has no such header.
*/
QByteArray QTarvelWebSocketAuthenticator::header(const QByteArray &name) const
{
    Q_D(const QTarvelWebSocketAuthenticator);
    return headerValue(d->headers, name);
}

/*!
    Returns every header of the request as name and value, in the order they came in.
*/
QList<QPair<QByteArray, QByteArray>> QTarvelWebSocketAuthenticator::headers() const
{
    Q_D(const QTarvelWebSocketAuthenticator);
    return d->headers;
}

/*!
    Returns the address that the client connects from.
*/
QHostAddress QTarvelWebSocketAuthenticator::peerAddress() const
{
    Q_D(const QTarvelWebSocketAuthenticator);
    return d->peerAddress;
}

/*!
    Returns whether the client is accepted; \c true unless setAllowed() or reject() said
    otherwise.
*/
bool QTarvelWebSocketAuthenticator::isAllowed() const
{
    Q_D(const QTarvelWebSocketAuthenticator);
    return d->allowed;
}

/*!
    Accepts the client when \a allowed is \c true, refuses it with HTTP status 403
    otherwise. Called in the handler of QTarvelWebSocketServer::authenticationRequired(),
    it decides when the emission ends; called after deferDecision(), it decides at once,
    as accept() or reject() do.
*/
void QTarvelWebSocketAuthenticator::setAllowed(bool allowed)
{
    if (allowed)
        accept();
    else
        reject();
}

/*!
    Returns what setIdentity() attached, or an invalid QVariant.
*/
QVariant QTarvelWebSocketAuthenticator::identity() const
{
    Q_D(const QTarvelWebSocketAuthenticator);
    return d->identity;
}

/*!
    Attaches \a identity, such as a user name or a set of rights, to the client. Its
    transport returns it as QTarvelWebSocketTransport::identity(), for the channel's
    access policy and the host's own checks. Set it before the client is accepted.
*/
void QTarvelWebSocketAuthenticator::setIdentity(const QVariant &identity)
{
    Q_D(QTarvelWebSocketAuthenticator);
    d->identity = identity;
}

/*!
    \since 5.16
    Keeps the handshake waiting when the handler of
    QTarvelWebSocketServer::authenticationRequired() returns, so that the host can decide
    later with accept() or reject(). Only a call during the emission defers; a decision
    taken in the handler, before or after this call, still applies when it returns.

    The decision must come within QTarvelWebSocketServer::handshakeTimeout() of the
    connection's acceptance, the time that the whole handshake may take. Otherwise the
    client is answered with HTTP status 503 (Service Unavailable) and the body "the host
    did not decide in time", a warning is logged, and cancelled() is emitted. While the
    decision waits, the handshake keeps its place among
    QTarvelWebSocketServer::maxHandshakes(), and what the client sends meanwhile is left
    unread beyond its request head.

    \sa isPending(), cancelled()
*/
void QTarvelWebSocketAuthenticator::deferDecision()
{
    Q_D(QTarvelWebSocketAuthenticator);
    if (d->state == QTarvelWebSocketAuthenticatorPrivate::Asking)
        d->deferred = true;
}

/*!
    \since 5.16
    Returns \c true while the handshake waits for the host's decision: during the emission
    of QTarvelWebSocketServer::authenticationRequired(), and after deferDecision() until
    the decision, the client's departure or the timeout.
*/
bool QTarvelWebSocketAuthenticator::isPending() const
{
    Q_D(const QTarvelWebSocketAuthenticator);
    return d->state != QTarvelWebSocketAuthenticatorPrivate::Over;
}

/*!
    \since 5.16
    Accepts the client: the handshake completes, and its transport carries identity().
    After deferDecision() it completes at once; in the handler, when the emission ends.
    Does nothing once the handshake has ended.

    \sa reject()
*/
void QTarvelWebSocketAuthenticator::accept()
{
    Q_D(QTarvelWebSocketAuthenticator);
    d->decide(true, 0, QString());
}

/*!
    \since 5.16
    Refuses the client with the HTTP status \a statusCode, a client error or a server
    error from 400 to 599 (another code is taken as 403, with a warning), and the text
    \a reason, which the answer carries as its body and the warning that logs the
    refusal quotes; without a reason, both say "the host refused it". After
    deferDecision() the answer goes at once; in the handler, when the emission ends.
    Does nothing once the handshake has ended.

    \sa accept()
*/
void QTarvelWebSocketAuthenticator::reject(int statusCode, const QString &reason)
{
    Q_D(QTarvelWebSocketAuthenticator);
    if (statusCode < 400 || statusCode > 599) {
        qTarvelWarning(lcTarvelWebSockets,
            "QTarvelWebSocketAuthenticator: refused with status 403 instead of %d, which is "
            "no error status",
            statusCode);
        statusCode = 403;
    }
    d->decide(false, statusCode, reason);
}

void QTarvelWebSocketAuthenticatorPrivate::decide(bool accepted, int status, const QString &refusal)
{
    Q_Q(QTarvelWebSocketAuthenticator);
    if (state == Over)
        return;
    allowed = accepted;
    statusCode = status;
    reason = refusal;
    decided = true;
    if (state != Waiting || !server || !socket)
        return;
    QTarvelWebSocketServerPrivate::get(server)->authenticated(socket, q);
}

/*!
    \fn void QTarvelWebSocketAuthenticator::cancelled()
    \since 5.16

    Emitted when a handshake whose decision was deferred ends before the decision: the
    client went away, the handshake ran out of time (see deferDecision()), or the server
    needed its place. accept() and reject() do nothing from then on.
*/

QT_END_NAMESPACE
