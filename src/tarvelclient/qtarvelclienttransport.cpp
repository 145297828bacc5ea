// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelclienttransport.h"
#include "qtarvelclientlog_p.h"
#include "qtarvelinprocesshost_p.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAbstractTransport>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalSocket>
#include <QtWebSockets/QWebSocket>

QT_BEGIN_NAMESPACE

class QTarvelClientTransportPrivate
{
public:
    qint64 maxIncomingMessageSize = QTarvelClientTransport::DefaultMaxIncomingMessageSize;
    bool open = false;
};

/*!
    \class QTarvelClientTransport
    \inmodule QtTarvelClient
    \since 5.16
    \brief The QTarvelClientTransport class is the client side of a connection to a host.

    A QTarvelClient talks to a host through a transport: QTarvelWebSocketClientTransport
    over a WebSocket, QTarvelLocalSocketClientTransport over a local socket, and
    QTarvelInProcessClientTransport to a QTarvel of the same process. A transport of
    another medium derives from this class: it implements open(), close() and
    sendMessage(), calls setOpen() when the connection opens and closes, and hands every
    text message it receives to receiveText(), which turns it into messageReceived() or,
    for text that is not a JSON object, into errorOccurred().
*/

/*!
    \enum QTarvelClientTransport::anonymous
    \value DefaultMaxIncomingMessageSize the default of maxIncomingMessageSize(), 64 MiB
    \value DefaultMaxNestingDepth how deep arrays and objects of a message may nest
*/

/*!
    Constructs a transport with the given \a parent.
*/
QTarvelClientTransport::QTarvelClientTransport(QObject *parent)
    : QObject(parent)
    , m_d(new QTarvelClientTransportPrivate)
{
}

/*!
    Destroys the transport.
*/
QTarvelClientTransport::~QTarvelClientTransport() = default;

/*!
    Returns the size in bytes above which a message from the host is refused.
*/
qint64 QTarvelClientTransport::maxIncomingMessageSize() const
{
    Q_D(const QTarvelClientTransport);
    return d->maxIncomingMessageSize;
}

/*!
    Sets the size in bytes above which a message from the host is refused to \a bytes.
*/
void QTarvelClientTransport::setMaxIncomingMessageSize(qint64 bytes)
{
    Q_D(QTarvelClientTransport);
    d->maxIncomingMessageSize = qMax<qint64>(1, bytes);
}

/*!
    Returns whether the connection is open.
*/
bool QTarvelClientTransport::isOpen() const
{
    Q_D(const QTarvelClientTransport);
    return d->open;
}

/*!
    \fn void QTarvelClientTransport::open()
    Opens the connection; opened() tells when it is open.
*/

/*!
    \fn void QTarvelClientTransport::close()
    Closes the connection; closed() follows.
*/

/*!
    \fn void QTarvelClientTransport::sendMessage(const QJsonObject &message)
    Sends \a message to the host.
*/

/*!
    \fn void QTarvelClientTransport::opened()
    The connection opened.
*/

/*!
    \fn void QTarvelClientTransport::closed()
    The connection closed, or could not be opened.
*/

/*!
    \fn void QTarvelClientTransport::messageReceived(const QJsonObject &message)
    The host sent \a message.
*/

/*!
    \fn void QTarvelClientTransport::errorOccurred(const QString &message)
    Something went wrong on the connection; \a message says what.
*/

/*!
    Reads \a text, one message from the host, and emits messageReceived() with it, or
    errorOccurred() when it is too large or not a JSON object.
*/
void QTarvelClientTransport::receiveText(const QByteArray &text)
{
    Q_D(QTarvelClientTransport);
    if (text.size() > d->maxIncomingMessageSize) {
        const QString why
            = QStringLiteral("A message of %1 bytes from the host is larger than %2 bytes")
                  .arg(text.size())
                  .arg(d->maxIncomingMessageSize);
        qCWarning(lcTarvelClient).noquote() << why;
        Q_EMIT errorOccurred(why);
        return;
    }
    QJsonObject message;
    QString errorString;
    if (!QTarvelAbstractTransport::parseMessage(
            text, &message, &errorString, DefaultMaxNestingDepth)) {
        const QString why = QStringLiteral("Malformed message from the host: %1").arg(errorString);
        qCWarning(lcTarvelClient).noquote() << why;
        Q_EMIT errorOccurred(why);
        return;
    }
    Q_EMIT messageReceived(message);
}

/*!
    Records whether the connection is \a open and emits opened() or closed() when that
    changes.
*/
void QTarvelClientTransport::setOpen(bool open)
{
    Q_D(QTarvelClientTransport);
    if (d->open == open)
        return;
    d->open = open;
    if (open)
        Q_EMIT opened();
    else
        Q_EMIT closed();
}

static QByteArray messageText(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// WebSocket

class QTarvelWebSocketClientTransportPrivate
{
public:
    QUrl url;
    QWebSocket socket;
};

/*!
    \class QTarvelWebSocketClientTransport
    \inmodule QtTarvelClient
    \since 5.16
    \brief The QTarvelWebSocketClientTransport class connects a client to a host over a
    WebSocket.

    Every message travels as one text frame holding its JSON text.
*/

/*!
    Constructs a transport to the WebSocket server at \a url, with the given \a parent.
*/
QTarvelWebSocketClientTransport::QTarvelWebSocketClientTransport(const QUrl &url, QObject *parent)
    : QTarvelClientTransport(parent)
    , m_wd(new QTarvelWebSocketClientTransportPrivate)
{
    Q_D(QTarvelWebSocketClientTransport);
    d->url = url;
    QWebSocket *socket = &d->socket;
    connect(socket, &QWebSocket::connected, this, [this] { setOpen(true); });
    connect(socket, &QWebSocket::disconnected, this, [this] {
        if (isOpen())
            setOpen(false);
        else
            Q_EMIT closed();
    });
    connect(socket, &QWebSocket::textMessageReceived, this,
        [this](const QString &text) { receiveText(text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
        [this](const QByteArray &data) { receiveText(data); });
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(socket, &QWebSocket::errorOccurred, this,
#else
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
#endif
        [this, socket](QAbstractSocket::SocketError) {
            qCWarning(lcTarvelClient).noquote() << "WebSocket:" << socket->errorString();
            Q_EMIT errorOccurred(socket->errorString());
        });
}

/*!
    Destroys the transport and its socket.
*/
QTarvelWebSocketClientTransport::~QTarvelWebSocketClientTransport()
{
    Q_D(QTarvelWebSocketClientTransport);
    d->socket.disconnect(this);
    d->socket.abort();
}

/*!
    Returns the URL of the server.
*/
QUrl QTarvelWebSocketClientTransport::url() const
{
    Q_D(const QTarvelWebSocketClientTransport);
    return d->url;
}

/*!
    \reimp
*/
void QTarvelWebSocketClientTransport::open()
{
    Q_D(QTarvelWebSocketClientTransport);
    d->socket.setMaxAllowedIncomingMessageSize(quint64(maxIncomingMessageSize()));
    d->socket.open(d->url);
}

/*!
    \reimp
*/
void QTarvelWebSocketClientTransport::close()
{
    Q_D(QTarvelWebSocketClientTransport);
    d->socket.close();
}

/*!
    \reimp
*/
void QTarvelWebSocketClientTransport::sendMessage(const QJsonObject &message)
{
    Q_D(QTarvelWebSocketClientTransport);
    d->socket.sendTextMessage(QString::fromUtf8(messageText(message)));
}

// Local socket

class QTarvelLocalSocketClientTransportPrivate
{
public:
    QString serverName;
    QLocalSocket socket;
    QByteArray buffer;
};

/*!
    \class QTarvelLocalSocketClientTransport
    \inmodule QtTarvelClient
    \since 5.16
    \brief The QTarvelLocalSocketClientTransport class connects a client to a host's
    local socket server.

    Every message travels as one frame: its length in bytes as a 32-bit unsigned integer
    in big-endian order, then its JSON text in UTF-8. A frame that announces more than
    maxIncomingMessageSize() closes the connection before its payload is read.
*/

/*!
    Constructs a transport to the local server \a serverName, with the given \a parent.
*/
QTarvelLocalSocketClientTransport::QTarvelLocalSocketClientTransport(
    const QString &serverName, QObject *parent)
    : QTarvelClientTransport(parent)
    , m_ld(new QTarvelLocalSocketClientTransportPrivate)
{
    Q_D(QTarvelLocalSocketClientTransport);
    d->serverName = serverName;
    QLocalSocket *socket = &d->socket;
    connect(socket, &QLocalSocket::connected, this, [this] { setOpen(true); });
    connect(socket, &QLocalSocket::disconnected, this, [this] {
        if (isOpen())
            setOpen(false);
        else
            Q_EMIT closed();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, d] {
        d->buffer.append(d->socket.readAll());
        int offset = 0;
        while (d->buffer.size() - offset >= 4) {
            const quint32 length = qFromBigEndian<quint32>(d->buffer.constData() + offset);
            if (qint64(length) > maxIncomingMessageSize()) {
                const QString why
                    = QStringLiteral("A frame of %1 bytes from the host is larger than %2 bytes")
                          .arg(length)
                          .arg(maxIncomingMessageSize());
                qCWarning(lcTarvelClient).noquote() << why;
                d->buffer.clear();
                Q_EMIT errorOccurred(why);
                d->socket.abort();
                return;
            }
            if (d->buffer.size() - offset - 4 < qint64(length))
                break;
            const QByteArray text = d->buffer.mid(offset + 4, int(length));
            offset += 4 + int(length);
            receiveText(text);
        }
        d->buffer.remove(0, offset);
    });
    connect(
        socket, &QLocalSocket::errorOccurred, this, [this, socket](QLocalSocket::LocalSocketError) {
            qCWarning(lcTarvelClient).noquote() << "Local socket:" << socket->errorString();
            Q_EMIT errorOccurred(socket->errorString());
            if (!isOpen())
                Q_EMIT closed();
        });
}

/*!
    Destroys the transport and its socket.
*/
QTarvelLocalSocketClientTransport::~QTarvelLocalSocketClientTransport()
{
    Q_D(QTarvelLocalSocketClientTransport);
    d->socket.disconnect(this);
    d->socket.abort();
}

/*!
    Returns the name of the server.
*/
QString QTarvelLocalSocketClientTransport::serverName() const
{
    Q_D(const QTarvelLocalSocketClientTransport);
    return d->serverName;
}

/*!
    \reimp
*/
void QTarvelLocalSocketClientTransport::open()
{
    Q_D(QTarvelLocalSocketClientTransport);
    d->buffer.clear();
    d->socket.connectToServer(d->serverName);
}

/*!
    \reimp
*/
void QTarvelLocalSocketClientTransport::close()
{
    Q_D(QTarvelLocalSocketClientTransport);
    d->socket.disconnectFromServer();
}

/*!
    \reimp
*/
void QTarvelLocalSocketClientTransport::sendMessage(const QJsonObject &message)
{
    Q_D(QTarvelLocalSocketClientTransport);
    const QByteArray text = messageText(message);
    char header[4];
    qToBigEndian<quint32>(quint32(text.size()), header);
    d->socket.write(header, 4);
    d->socket.write(text);
}

// In process

QTarvelInProcessHostTransport::QTarvelInProcessHostTransport(
    QTarvelInProcessClientTransport *client)
    : client(client)
{
}

void QTarvelInProcessHostTransport::sendMessage(const QJsonObject &message)
{
    // Delivered later, as a socket would: never inside the host's own handling.
    QPointer<QTarvelInProcessClientTransport> target = client;
    QMetaObject::invokeMethod(
        this,
        [target, message] {
            if (target && target->isOpen())
                Q_EMIT target->messageReceived(message);
        },
        Qt::QueuedConnection);
}

class QTarvelInProcessClientTransportPrivate
{
public:
    QPointer<QTarvel> channel;
    QScopedPointer<QTarvelInProcessHostTransport> host;
    QMetaObject::Connection channelGone;
};

/*!
    \class QTarvelInProcessClientTransport
    \inmodule QtTarvelClient
    \since 5.16
    \brief The QTarvelInProcessClientTransport class connects a client to a QTarvel of
    the same process.

    Messages pass as JSON objects, without text, and each arrives through the event loop,
    as it would over a socket. This serves tests, and a process that uses its own objects
    through replicas.
*/

/*!
    Constructs a transport to \a channel, with the given \a parent.
*/
QTarvelInProcessClientTransport::QTarvelInProcessClientTransport(QTarvel *channel, QObject *parent)
    : QTarvelClientTransport(parent)
    , m_pd(new QTarvelInProcessClientTransportPrivate)
{
    Q_D(QTarvelInProcessClientTransport);
    d->channel = channel;
}

/*!
    Destroys the transport; the channel forgets it.
*/
QTarvelInProcessClientTransport::~QTarvelInProcessClientTransport() = default;

/*!
    Returns the channel.
*/
QTarvel *QTarvelInProcessClientTransport::channel() const
{
    Q_D(const QTarvelInProcessClientTransport);
    return d->channel;
}

/*!
    \reimp
*/
void QTarvelInProcessClientTransport::open()
{
    Q_D(QTarvelInProcessClientTransport);
    if (isOpen())
        return;
    if (!d->channel) {
        Q_EMIT errorOccurred(QStringLiteral("The channel is gone"));
        Q_EMIT closed();
        return;
    }
    d->host.reset(new QTarvelInProcessHostTransport(this));
    d->channel->connectTo(d->host.data());
    // A channel that goes away ends the connection, as a host that exits would.
    d->channelGone = connect(d->channel.data(), &QObject::destroyed, this, [this, d] {
        d->host.reset();
        setOpen(false);
    });
    setOpen(true);
}

/*!
    \reimp
*/
void QTarvelInProcessClientTransport::close()
{
    Q_D(QTarvelInProcessClientTransport);
    if (!isOpen())
        return;
    disconnect(d->channelGone);
    if (d->channel)
        d->channel->disconnectFrom(d->host.data());
    d->host.reset();
    setOpen(false);
}

/*!
    \reimp
*/
void QTarvelInProcessClientTransport::sendMessage(const QJsonObject &message)
{
    Q_D(QTarvelInProcessClientTransport);
    if (!isOpen() || !d->host)
        return;
    QPointer<QTarvelInProcessHostTransport> host = d->host.data();
    QMetaObject::invokeMethod(
        host.data(),
        [host, message] {
            if (host)
                Q_EMIT host->messageReceived(message, host.data());
        },
        Qt::QueuedConnection);
}

QT_END_NAMESPACE
