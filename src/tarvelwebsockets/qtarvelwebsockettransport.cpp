// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelwebsockettransport.h"
#include "qtarvelwebsockettransport_p.h"
#include "qtarvelwebsocketslog_p.h"

#include "qtarveltransportlog_p.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtWebSockets/QWebSocket>

#include <utility>

QT_BEGIN_NAMESPACE

Q_LOGGING_CATEGORY(lcTarvelWebSockets, "qt.tarvel.websockets")

static_assert(QTarvelWebSocketTransport::DefaultMaxIncomingMessageSize
        == QTarvelTransportLimits::DefaultMaxIncomingMessageSize
    && QTarvelWebSocketTransport::DefaultMaxOutgoingBufferSize
        == QTarvelTransportLimits::DefaultMaxOutgoingBufferSize);

namespace {

// The socket takes a frame's text as UTF-16. A message for many clients reaches each of
// their transports as the same shared QByteArray: it is converted for the first of them,
// and the others take that conversion. One message of at most 1 MiB is held per thread,
// until the next.
QString utf16Text(const QByteArray &message)
{
    struct Converted
    {
        QByteArray utf8;
        QString utf16;
    };
    static thread_local Converted last;
    static constexpr qsizetype largestHeld = 1024 * 1024;
    if (message.isSharedWith(last.utf8) && !message.isEmpty())
        return last.utf16;
    if (message.size() > largestHeld) {
        last = Converted();
        return QString::fromUtf8(message);
    }
    last.utf8 = message;
    last.utf16 = QString::fromUtf8(message);
    return last.utf16;
}

} // namespace

void QTarvelWebSocketTransportPrivate::frameReceived(
    QTarvelWebSocketTransport *q, const QByteArray &frame)
{
    if (limits.isClosing())
        return;
    QJsonObject message;
    QString reason;
    if (!limits.read(frame, &message, &reason)) {
        qTarvelClientWarning(q, lcTarvelWebSockets,
            "QTarvelWebSocketTransport: dropped a frame that %s", qUtf8Printable(reason));
        // A request whose id can still be read is answered, so that its caller learns of it.
        q->refuseMessage(frame, reason);
        return;
    }
    Q_EMIT q->messageReceived(message, q);
}

void QTarvelWebSocketTransportPrivate::applyIncomingLimit()
{
    if (!socket)
        return;
    // The socket refuses a frame by its header, before it buffers the payload.
    const quint64 limit = quint64(limits.maxIncomingMessageSize());
    socket->setMaxAllowedIncomingMessageSize(limit);
    socket->setMaxAllowedIncomingFrameSize(limit);
}

void QTarvelWebSocketTransportPrivate::fragmentReceived(qint64 size, bool last)
{
    fragments = last ? 0 : fragments + size;
    finishedMessage = finishedMessage || last;
}

void QTarvelWebSocketTransportPrivate::closeForLimit(
    const char *reason, qint64 limit, const char *unit)
{
    if (!socket
        || !limits.breach(lcTarvelWebSockets, "QTarvelWebSocketTransport", reason, limit, unit))
        return;
    // Not at once: the channel may be in the middle of sending to this client.
    QMetaObject::invokeMethod(socket, &QWebSocket::abort, Qt::QueuedConnection);
}

void QTarvelWebSocketTransportPrivate::accountOutput(QObject *context)
{
    const qint64 unread = socket ? socket->bytesToWrite() : 0;
    const bool counted = unread >= smallOutput;
    if (!counted && !writesWatch)
        return;
    limits.unreadOutput(counted ? unread : 0);
    if (counted && !writesWatch && socket) {
        writesWatch = QObject::connect(socket, &QWebSocket::bytesWritten, context,
            [this, context] { accountOutput(context); });
    } else if (!counted && writesWatch) {
        QObject::disconnect(writesWatch);
        writesWatch = {};
    }
}

void QTarvelWebSocketTransportPrivate::connectionRead()
{
    if (!socket || !connection)
        return;
    // The socket reads a frame once all of it has come: what it left in the connection is
    // the frame under way.
    limits.received(
        connection->bytesAvailable() + fragments, std::exchange(finishedMessage, false));
    // Pongs to the client's pings pile up unseen by the transport. Measured without the
    // answers just written, as before a write, so that one large answer passes.
    const qint64 unread = socket->bytesToWrite() - std::exchange(writtenSinceRead, 0);
    limits.admitsWrite(qMax(qint64(0), unread));
}

/*!
    \class QTarvelWebSocketTransport
    \inmodule QtTarvelWebSockets
    \since 5.16
    \brief Carries channel messages over a WebSocket, one JSON text frame per message.

    The transport reads every text frame of its socket as a JSON document and emits
    messageReceived() for each frame that holds a JSON object. A frame that is not valid
    JSON, or whose document is not an object, is dropped with a warning, as is one that
    nests deeper than maxNestingDepth() or repeats a key within an object
    (QTarvelAbstractTransport::parseMessage()). Binary frames
    are read the same way, as UTF-8 encoded JSON. The channel hands it every message as
    compact JSON text (see QTarvelAbstractTextTransport), which it sends in one text
    frame, as the script client expects.

    The transport does not own its socket: keep the socket alive for as long as the
    transport is connected to a channel, or make the transport the socket's parent.
    When the socket is destroyed first, the transport drops outgoing messages. The
    socket must live in the channel's thread.

    Limits protect the host from a hostile or broken client: a message larger than
    maxIncomingMessageSize() closes the connection before it is buffered, and a client
    that lets more than maxOutgoingBufferSize() bytes pile up unread is disconnected.
    Each breach is logged with its reason; other clients do not notice.

    QTarvelWebSocketServer creates one transport per accepted connection and owns both.

    \sa QTarvelWebSocketServer, QTarvel::connectTo()
*/

/*!
    Constructs a transport that carries messages over \a socket, with the given
    \a parent. The socket is not owned.
*/
QTarvelWebSocketTransport::QTarvelWebSocketTransport(QWebSocket *socket, QObject *parent)
    : QTarvelAbstractTextTransport(*new QTarvelWebSocketTransportPrivate(socket), parent)
{
    Q_D(QTarvelWebSocketTransport);
    d->limits.setClient(this);
    if (!socket)
        return;
    // How the log names the client.
    const QHostAddress peer = socket->peerAddress();
    const QString host = peer.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + peer.toString() + QLatin1Char(']')
        : peer.toString();
    setObjectName(QStringLiteral("websocket %1:%2").arg(host).arg(socket->peerPort()));
    connect(socket, &QWebSocket::textMessageReceived, this,
        [this, d](const QString &frame) { d->frameReceived(this, frame.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
        [this, d](const QByteArray &frame) { d->frameReceived(this, frame); });
    connect(socket, &QWebSocket::textFrameReceived, this,
        [d](const QString &frame, bool last) { d->fragmentReceived(frame.size(), last); });
    connect(socket, &QWebSocket::binaryFrameReceived, this,
        [d](const QByteArray &frame, bool last) { d->fragmentReceived(frame.size(), last); });
    connect(socket, &QWebSocket::disconnected, this, [this, d] {
        if (d->socket && d->socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
            qTarvelClientWarning(this, lcTarvelWebSockets,
                "QTarvelWebSocketTransport: closed the connection of a client that sent a "
                "message larger than %lld bytes",
                d->limits.maxIncomingMessageSize());
        }
    });
    d->applyIncomingLimit();
}

/*!
    Destroys the transport. A channel that it is connected to forgets it; the socket
    is left alone.
*/
QTarvelWebSocketTransport::~QTarvelWebSocketTransport() = default;

/*!
    Returns the socket that the transport carries messages over, or null once that
    socket has been destroyed.
*/
QWebSocket *QTarvelWebSocketTransport::socket() const
{
    Q_D(const QTarvelWebSocketTransport);
    return d->socket;
}

/*!
    Sends \a message as compact JSON text in one text frame, through sendTextMessage(),
    as QTarvelAbstractTextTransport::sendMessage() does. The channel does not call this
    function: it writes every message as text and hands it to sendTextMessage(). It is
    there for code that holds a message as an object.
*/
void QTarvelWebSocketTransport::sendMessage(const QJsonObject &message)
{
    QTarvelAbstractTextTransport::sendMessage(message);
}

/*!
    Sends \a message, the JSON text of one message in UTF-8, in one text frame. This is
    how the channel sends every message. Nothing is sent when the socket has been
    destroyed; a socket that is not connected drops the frame.
*/
void QTarvelWebSocketTransport::sendTextMessage(const QByteArray &message)
{
    Q_D(QTarvelWebSocketTransport);
    // Measured before the write, so that one answer larger than the limit reaches a
    // client that reads.
    if (!d->socket || !d->limits.admitsWrite(d->socket->bytesToWrite()))
        return;
    d->socket->sendTextMessage(utf16Text(message));
    d->writtenSinceRead += message.size();
    d->accountOutput(this);
}

/*
    Makes the transport one of a server's clients, under the server's \a limits, and
    watches \a connection, the TCP connection under the socket: whenever it has read
    something, what the client has begun to send counts against the server's budget, and
    the unsent output is checked, since the socket answers every ping with a pong on its
    own, unseen by the transport, and a client that pings and never reads would pile them
    up without bound.
*/
void QTarvelWebSocketTransportPrivate::watchConnection(
    QIODevice *connection, const QSharedPointer<QTarvelServerLimits> &serverLimits)
{
    Q_Q(QTarvelWebSocketTransport);
    this->connection = connection;
    limits.joinServer(serverLimits, q, [this](const char *reason, qint64 limit, const char *unit) {
        closeForLimit(reason, limit, unit);
    });
    QObject::connect(connection, &QIODevice::readyRead, q, [this] { connectionRead(); });
}

/*!
    \property QTarvelWebSocketTransport::maxIncomingMessageSize
    \brief the size in bytes of the largest message that the client may send.

    A client that announces a larger frame or message is disconnected with close code
    1009 before its payload is buffered, and a warning says why. Values are bounded to 0 up to what
   a QByteArray holds less 8 bytes. The change signal is new in 5.16.

    The default is DefaultMaxIncomingMessageSize, 8 MiB.
*/
qint64 QTarvelWebSocketTransport::maxIncomingMessageSize() const
{
    Q_D(const QTarvelWebSocketTransport);
    return d->limits.maxIncomingMessageSize();
}

void QTarvelWebSocketTransport::setMaxIncomingMessageSize(qint64 bytes)
{
    Q_D(QTarvelWebSocketTransport);
    const qint64 before = d->limits.maxIncomingMessageSize();
    d->limits.setMaxIncomingMessageSize(bytes);
    if (d->limits.maxIncomingMessageSize() == before)
        return;
    d->applyIncomingLimit();
    Q_EMIT maxIncomingMessageSizeChanged(d->limits.maxIncomingMessageSize());
}

/*!
    \property QTarvelWebSocketTransport::maxNestingDepth
    \brief how deep the arrays and objects of an incoming message may nest.

    A deeper message is dropped with a warning; the connection stays open. A value below
    1, which no message could meet, is ignored with a warning. The change signal is new
    in 5.16.

    The default is QTarvelAbstractTransport::DefaultMaxNestingDepth, 64.

    \sa QTarvelAbstractTransport::parseMessage()
*/
int QTarvelWebSocketTransport::maxNestingDepth() const
{
    Q_D(const QTarvelWebSocketTransport);
    return d->limits.maxNestingDepth();
}

void QTarvelWebSocketTransport::setMaxNestingDepth(int depth)
{
    Q_D(QTarvelWebSocketTransport);
    if (depth < 1) {
        qTarvelWarning(lcTarvelWebSockets,
            "QTarvelWebSocketTransport: ignored a maxNestingDepth below 1 (%d)", depth);
        return;
    }
    if (d->limits.maxNestingDepth() == depth)
        return;
    d->limits.setMaxNestingDepth(depth);
    Q_EMIT maxNestingDepthChanged(depth);
}

/*!
    \property QTarvelWebSocketTransport::maxOutgoingBufferSize
    \brief how many bytes may wait in the socket for a client that reads slowly or not at
    all.

    When a message leaves more than that unsent, the transport sends nothing more, reads
    nothing more, logs a warning and aborts the connection once control returns to the
    event loop, so that a client that stops reading cannot make the host buffer without
    bound. The limit is measured before each write, so one answer larger than it reaches
    a client that reads. A negative value is ignored with a warning. The change signal is
    new in 5.16.

    The default is DefaultMaxOutgoingBufferSize, 16 MiB.
*/
qint64 QTarvelWebSocketTransport::maxOutgoingBufferSize() const
{
    Q_D(const QTarvelWebSocketTransport);
    return d->limits.maxOutgoingBufferSize();
}

void QTarvelWebSocketTransport::setMaxOutgoingBufferSize(qint64 bytes)
{
    Q_D(QTarvelWebSocketTransport);
    if (bytes < 0) {
        qTarvelWarning(lcTarvelWebSockets,
            "QTarvelWebSocketTransport: ignored a negative maxOutgoingBufferSize (%lld)", bytes);
        return;
    }
    if (d->limits.maxOutgoingBufferSize() == bytes)
        return;
    d->limits.setMaxOutgoingBufferSize(bytes);
    Q_EMIT maxOutgoingBufferSizeChanged(bytes);
}

/*!
    Returns what the host learned about the client when it connected, as the handler of
    QTarvelWebSocketServer::authenticationRequired() set it; an invalid QVariant when
    nothing was set.

    \sa QTarvelWebSocketAuthenticator::setIdentity()
*/
QVariant QTarvelWebSocketTransport::identity() const
{
    Q_D(const QTarvelWebSocketTransport);
    return d->identity;
}

/*!
    Attaches \a identity to the transport, for access checks later on.
*/
void QTarvelWebSocketTransport::setIdentity(const QVariant &identity)
{
    Q_D(QTarvelWebSocketTransport);
    d->identity = identity;
}

QT_END_NAMESPACE
