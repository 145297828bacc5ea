// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvellocalsockettransport.h"
#include "qtarvellocalsockettransport_p.h"
#include "qtarvellocalsocketlog_p.h"

#include "qtarveltransportlog_p.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QJsonObject>
#include <QtCore/QVarLengthArray>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalSocket>

#include <limits>
#include <utility>

#ifdef Q_OS_UNIX
#    include <sys/socket.h>
#    include <sys/uio.h>

#    include <cerrno>
#endif

QT_BEGIN_NAMESPACE

Q_LOGGING_CATEGORY(lcTarvelLocalSocket, "qt.tarvel.localsocket")

static_assert(QTarvelLocalSocketTransport::DefaultMaxIncomingMessageSize
        == QTarvelTransportLimits::DefaultMaxIncomingMessageSize
    && QTarvelLocalSocketTransport::DefaultMaxOutgoingBufferSize
        == QTarvelTransportLimits::DefaultMaxOutgoingBufferSize);

namespace {
constexpr int headerSize = 4;
constexpr qint64 readAheadLimit = 1 << 20;
} // namespace

void QTarvelLocalSocketTransportPrivate::closeForLimit(
    const char *reason, qint64 limit, const char *unit)
{
    if (!socket
        || !limits.breach(lcTarvelLocalSocket, "QTarvelLocalSocketTransport", reason, limit, unit))
        return;
    buffer.clear();
    held.clear();
    // Not at once: the channel may be in the middle of sending to this client.
    QMetaObject::invokeMethod(socket, &QLocalSocket::abort, Qt::QueuedConnection);
}

void QTarvelLocalSocketTransportPrivate::readAvailable(QTarvelLocalSocketTransport *q)
{
    if (limits.isClosing()) {
        socket->readAll();
        return;
    }
    // Straight into the buffer: readAll() costs a copy and a second read to find the end.
    for (qint64 available; (available = socket->bytesAvailable()) > 0;) {
        const int start = buffer.size();
        const qint64 room = qint64(std::numeric_limits<int>::max() - 1) - start;
        const int chunk = int(qMin(qMin(available, qint64(1) << 24), room));
        if (chunk <= 0)
            break;
        buffer.resize(start + chunk);
        const qint64 read = socket->read(buffer.data() + start, chunk);
        buffer.resize(start + int(qMax(read, qint64(0))));
        if (read <= 0)
            break;
    }

    // Every complete message is taken out of the buffer before any is handled: a handler
    // may run an event loop of its own, which reads further data into the buffer. The
    // messages stay in the block they arrived in, which lives until they are handled.
    QVarLengthArray<QByteArray, 32> messages;
    int offset = 0;
    while (buffer.size() - offset >= headerSize) {
        const quint32 length = qFromBigEndian<quint32>(buffer.constData() + offset);
        // Refused by its header, before its payload is buffered.
        if (!limits.admitsIncoming(length)) {
            closeForLimit("announced a larger message", limits.maxIncomingMessageSize());
            return;
        }
        if (buffer.size() - offset - headerSize < qint64(length))
            break;
        messages.append(
            QByteArray::fromRawData(buffer.constData() + offset + headerSize, int(length)));
        offset += headerSize + int(length);
    }
    const QByteArray block = std::exchange(buffer, buffer.mid(offset));
    // What stays behind, here and in the socket, is the message under way.
    limits.received(buffer.size() + socket->bytesAvailable(), !messages.isEmpty());
    if (limits.isClosing())
        return;

    // The answers to several requests read together leave together once all are
    // handled. What an outer block holds goes first; a handler that runs an event loop
    // of its own sends what is held before that loop sleeps.
    sendHeld();
    const bool outerHolding = std::exchange(holding, messages.size() > 1);
    const QPointer<QTarvelLocalSocketTransport> guard(q);
    for (const QByteArray &message : qAsConst(messages)) {
        messageReceived(q, message);
        if (!guard)
            return;
    }
    holding = outerHolding;
    if (!holding)
        sendHeld();
    // What came in while a handler ran its own event loop raised no readyRead(), and a
    // full read buffer stops the socket reading until it is read from: read it on the
    // next turn, after other clients had theirs.
    if (!readQueued && socket && socket->bytesAvailable() > 0) {
        readQueued = true;
        QMetaObject::invokeMethod(
            q,
            [this, q] {
                readQueued = false;
                if (socket)
                    readAvailable(q);
            },
            Qt::QueuedConnection);
    }
}

void QTarvelLocalSocketTransportPrivate::send(const char *header, const QByteArray &message)
{
    // Measured before the write, so that one answer larger than the limit reaches a
    // client that reads.
    if (!limits.admitsWrite(unread()))
        return;
    if (holding) {
        if (held.isEmpty() && !sendHeldBeforeSleeping) {
            if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
                sendHeldBeforeSleeping = QObject::connect(dispatcher,
                    &QAbstractEventDispatcher::aboutToBlock, socket, [this] { sendHeld(); });
            }
        }
        held.append(header, headerSize).append(message);
    } else {
        sendHeld();
        writeOut(header, headerSize, message.constData(), message.size());
    }
    limits.unreadOutput(unread());
}

void QTarvelLocalSocketTransportPrivate::sendHeld()
{
    if (sendHeldBeforeSleeping)
        QObject::disconnect(std::exchange(sendHeldBeforeSleeping, {}));
    if (held.isEmpty())
        return;
    const QByteArray frames = std::exchange(held, {});
    if (socket && !limits.isClosing() && socket->state() == QLocalSocket::ConnectedState)
        writeOut(frames.constData(), frames.size(), nullptr, 0);
}

// Writes straight to the socket's descriptor while nothing waits in the socket's own
// buffer: QLocalSocket would buffer the bytes and write them a turn of the event loop
// later, waking the loop twice to watch and unwatch the socket for writing. What the
// kernel does not take, and everything after it until the socket has written it, goes
// through the socket, in order.
void QTarvelLocalSocketTransportPrivate::writeOut(
    const char *first, qint64 firstSize, const char *second, qint64 secondSize)
{
#if defined(Q_OS_UNIX) && defined(MSG_NOSIGNAL)
    if (socket->bytesToWrite() == 0) {
        iovec parts[2] = {{const_cast<char *>(first), size_t(firstSize)},
            {const_cast<char *>(second), size_t(secondSize)}};
        msghdr header = {};
        header.msg_iov = parts;
        header.msg_iovlen = secondSize > 0 ? 2 : 1;
        ssize_t written;
        do {
            written
                = ::sendmsg(int(socket->socketDescriptor()), &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (written < 0 && errno == EINTR);
        // A failure other than a full socket is left to the socket to find and report.
        if (written > 0) {
            const qint64 fromFirst = qMin(qint64(written), firstSize);
            first += fromFirst;
            firstSize -= fromFirst;
            const qint64 fromSecond = qint64(written) - fromFirst;
            second += fromSecond;
            secondSize -= fromSecond;
        }
    }
#endif
    if (firstSize > 0)
        socket->write(first, firstSize);
    if (secondSize > 0)
        socket->write(second, secondSize);
}

void QTarvelLocalSocketTransportPrivate::messageReceived(
    QTarvelLocalSocketTransport *q, const QByteArray &text)
{
    if (limits.isClosing())
        return;
    QJsonObject message;
    QString reason;
    if (!limits.read(text, &message, &reason)) {
        qTarvelClientWarning(q, lcTarvelLocalSocket,
            "QTarvelLocalSocketTransport: dropped a message that %s", qUtf8Printable(reason));
        // A request whose id can still be read is answered, so that its caller learns of it.
        q->refuseMessage(text, reason);
        return;
    }
    Q_EMIT q->messageReceived(message, q);
}

/*!
    \class QTarvelLocalSocketTransport
    \inmodule QtTarvelLocalSocket
    \since 5.16
    \brief Carries channel messages over a local socket, for clients on the same machine.

    Each message travels as one frame: its length in bytes as a 32-bit unsigned integer
    in big-endian byte order, followed by that many bytes of JSON text in UTF-8. The
    transport reads whatever the socket has available and hands every complete frame
    that holds a JSON object to the channel. A frame that is not valid JSON, whose
    document is not an object, that nests deeper than maxNestingDepth() or repeats a key
    within an object (QTarvelAbstractTransport::parseMessage()) is dropped with a
    warning.

    Limits protect the host from a hostile or broken client: a frame that announces
    more than maxIncomingMessageSize() bytes closes the connection before its payload is
    buffered, and a client that lets more than maxOutgoingBufferSize() bytes pile up
    unread is disconnected. Each breach is logged with its reason; other clients do not
    notice.

    While the channel handles a request, for instance while a method runs an event loop
    of its own, the socket reads at most 1 MiB ahead for the transport (unless its read
    buffer size was set before); what the client sends beyond that waits in the system's
    buffers, and the client is slowed down rather than the host's memory filled.

    Answers to several requests that were read together leave in one write once all of
    them are handled. On Unix, the transport writes to the socket's descriptor itself
    while nothing waits in the socket's own buffer, rather than a turn of the event loop
    later: QLocalSocket::bytesWritten() is not emitted for those bytes, and
    QLocalSocket::bytesToWrite() counts only what the system did not take at once.

    The transport does not own its socket: keep the socket alive for as long as the
    transport is connected to a channel, or make the transport the socket's parent.
    When the socket is destroyed first, the transport drops outgoing messages. The
    socket must live in the channel's thread.

    QTarvelLocalServer creates one transport per accepted connection and owns both. For
    a Node.js client, the module installs a helper that speaks the same framing (see
    docs/transports.md in the source tree).

    \sa QTarvelLocalServer, QTarvel::connectTo()
*/

/*!
    Constructs a transport that carries messages over \a socket, with the given
    \a parent. The socket is not owned.
*/
QTarvelLocalSocketTransport::QTarvelLocalSocketTransport(QLocalSocket *socket, QObject *parent)
    : QTarvelAbstractTextTransport(*new QTarvelLocalSocketTransportPrivate(socket), parent)
{
    Q_D(QTarvelLocalSocketTransport);
    d->limits.setClient(this);
    if (!socket)
        return;
    // How the log names the client.
    setObjectName(QStringLiteral("local socket %1").arg(socket->socketDescriptor()));
    // While a handler runs an event loop of its own, the socket is not asked to read, and
    // an unbounded socket would go on taking in whatever the client sends.
    if (socket->readBufferSize() == 0)
        socket->setReadBufferSize(readAheadLimit);
    connect(socket, &QLocalSocket::readyRead, this, [this, d] { d->readAvailable(this); });
    connect(
        socket, &QLocalSocket::bytesWritten, this, [d] { d->limits.unreadOutput(d->unread()); });
}

void QTarvelLocalSocketTransportPrivate::joinServer(
    const QSharedPointer<QTarvelServerLimits> &serverLimits)
{
    Q_Q(QTarvelLocalSocketTransport);
    limits.joinServer(serverLimits, q, [this](const char *reason, qint64 limit, const char *unit) {
        closeForLimit(reason, limit, unit);
    });
}

/*!
    Destroys the transport. A channel that it is connected to forgets it; the socket
    is left alone.
*/
QTarvelLocalSocketTransport::~QTarvelLocalSocketTransport() = default;

/*!
    Returns the socket that the transport carries messages over, or null once that
    socket has been destroyed.
*/
QLocalSocket *QTarvelLocalSocketTransport::socket() const
{
    Q_D(const QTarvelLocalSocketTransport);
    return d->socket;
}

/*!
    \property QTarvelLocalSocketTransport::maxIncomingMessageSize
    \brief the size in bytes of the largest message that the client may send.

    A client that announces a larger frame or message is disconnected before its payload
    is buffered, and a warning says why. Values are bounded to 0 up to what a QByteArray
    holds less 8 bytes. The change signal is new in 5.16.

    The default is DefaultMaxIncomingMessageSize, 8 MiB.
*/
qint64 QTarvelLocalSocketTransport::maxIncomingMessageSize() const
{
    Q_D(const QTarvelLocalSocketTransport);
    return d->limits.maxIncomingMessageSize();
}

void QTarvelLocalSocketTransport::setMaxIncomingMessageSize(qint64 bytes)
{
    Q_D(QTarvelLocalSocketTransport);
    const qint64 before = d->limits.maxIncomingMessageSize();
    d->limits.setMaxIncomingMessageSize(bytes);
    if (d->limits.maxIncomingMessageSize() == before)
        return;
    Q_EMIT maxIncomingMessageSizeChanged(d->limits.maxIncomingMessageSize());
}

/*!
    \property QTarvelLocalSocketTransport::maxNestingDepth
    \brief how deep the arrays and objects of an incoming message may nest.

    A deeper message is dropped with a warning; the connection stays open. A value below
    1, which no message could meet, is ignored with a warning. The change signal is new
    in 5.16.

    The default is QTarvelAbstractTransport::DefaultMaxNestingDepth, 64.

    \sa QTarvelAbstractTransport::parseMessage()
*/
int QTarvelLocalSocketTransport::maxNestingDepth() const
{
    Q_D(const QTarvelLocalSocketTransport);
    return d->limits.maxNestingDepth();
}

void QTarvelLocalSocketTransport::setMaxNestingDepth(int depth)
{
    Q_D(QTarvelLocalSocketTransport);
    if (depth < 1) {
        qTarvelWarning(lcTarvelLocalSocket,
            "QTarvelLocalSocketTransport: ignored a maxNestingDepth below 1 (%d)", depth);
        return;
    }
    if (d->limits.maxNestingDepth() == depth)
        return;
    d->limits.setMaxNestingDepth(depth);
    Q_EMIT maxNestingDepthChanged(depth);
}

/*!
    \property QTarvelLocalSocketTransport::maxOutgoingBufferSize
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
qint64 QTarvelLocalSocketTransport::maxOutgoingBufferSize() const
{
    Q_D(const QTarvelLocalSocketTransport);
    return d->limits.maxOutgoingBufferSize();
}

void QTarvelLocalSocketTransport::setMaxOutgoingBufferSize(qint64 bytes)
{
    Q_D(QTarvelLocalSocketTransport);
    if (bytes < 0) {
        qTarvelWarning(lcTarvelLocalSocket,
            "QTarvelLocalSocketTransport: ignored a negative maxOutgoingBufferSize (%lld)", bytes);
        return;
    }
    if (d->limits.maxOutgoingBufferSize() == bytes)
        return;
    d->limits.setMaxOutgoingBufferSize(bytes);
    Q_EMIT maxOutgoingBufferSizeChanged(bytes);
}

/*!
    Sends \a message, the JSON text of one message in UTF-8, as one frame. Nothing is
    sent when the socket has been destroyed or is not connected.
*/
void QTarvelLocalSocketTransport::sendTextMessage(const QByteArray &message)
{
    Q_D(QTarvelLocalSocketTransport);
    if (!d->socket || d->limits.isClosing() || d->socket->state() != QLocalSocket::ConnectedState)
        return;
    char header[headerSize];
    qToBigEndian<quint32>(quint32(message.size()), header);
    d->send(header, message);
}

QT_END_NAMESPACE
