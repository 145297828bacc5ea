// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvellocalsockettransport.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>
#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalSocket>

#include <limits>

QT_BEGIN_NAMESPACE

namespace {
constexpr int headerSize = 4;
constexpr qint64 defaultMaximumMessageSize = 64 * 1024 * 1024;
} // namespace

class QTarvelLocalSocketTransportPrivate
{
public:
    explicit QTarvelLocalSocketTransportPrivate(QLocalSocket *socket) : socket(socket) {}

    void readAvailable(QTarvelLocalSocketTransport *q);
    void messageReceived(QTarvelLocalSocketTransport *q, const QByteArray &text);

    QPointer<QLocalSocket> socket;
    QByteArray buffer;
    qint64 maximumMessageSize = defaultMaximumMessageSize;
};

void QTarvelLocalSocketTransportPrivate::readAvailable(QTarvelLocalSocketTransport *q)
{
    buffer.append(socket->readAll());

    // Every complete message is taken out before any is handled: a handler may run an
    // event loop of its own, which reads further data into the buffer.
    QVector<QByteArray> messages;
    int offset = 0;
    while (buffer.size() - offset >= headerSize) {
        const quint32 length = qFromBigEndian<quint32>(buffer.constData() + offset);
        if (length > maximumMessageSize) {
            qWarning("QTarvelLocalSocketTransport: a message of %u bytes exceeds the limit of "
                     "%lld bytes; closing the connection",
                     length, maximumMessageSize);
            buffer.clear();
            socket->abort();
            return;
        }
        if (buffer.size() - offset - headerSize < qint64(length))
            break;
        messages.append(buffer.mid(offset + headerSize, int(length)));
        offset += headerSize + int(length);
    }
    buffer.remove(0, offset);

    const QPointer<QTarvelLocalSocketTransport> guard(q);
    for (const QByteArray &message : qAsConst(messages)) {
        messageReceived(q, message);
        if (!guard)
            return;
    }
}

void QTarvelLocalSocketTransportPrivate::messageReceived(QTarvelLocalSocketTransport *q,
                                                         const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning("QTarvelLocalSocketTransport: dropped a message that is not valid JSON (%s at "
                 "offset %d)",
                 qUtf8Printable(error.errorString()), error.offset);
        return;
    }
    if (!document.isObject()) {
        qWarning("QTarvelLocalSocketTransport: dropped a message that is not a JSON object");
        return;
    }
    Q_EMIT q->messageReceived(document.object(), q);
}

/*!
    \class QTarvelLocalSocketTransport
    \inmodule QtTarvelLocalSocket
    \brief Carries channel messages over a local socket, for clients on the same machine.

    Each message travels as one frame: its length in bytes as a 32-bit unsigned integer
    in big-endian byte order, followed by that many bytes of JSON text in UTF-8. The
    transport reads whatever the socket has available and hands every complete frame
    that holds a JSON object to the channel. A frame that is not valid JSON, or whose
    document is not an object, is dropped with a warning; a frame longer than
    maximumMessageSize() closes the connection with a warning, since its length is all
    that is known of it.

    The transport does not own its socket: keep the socket alive for as long as the
    transport is connected to a channel, or make the transport the socket's parent.
    When the socket is destroyed first, the transport drops outgoing messages. The
    socket must live in the channel's thread.

    QTarvelLocalServer creates one transport per accepted connection and owns both. For
    a Node.js client, the module installs a helper that speaks the same framing (see the
    README).

    \sa QTarvelLocalServer, QTarvel::connectTo()
*/

/*!
    Constructs a transport that carries messages over \a socket, with the given
    \a parent. The socket is not owned.
*/
QTarvelLocalSocketTransport::QTarvelLocalSocketTransport(QLocalSocket *socket, QObject *parent)
    : QTarvelAbstractTextTransport(parent)
    , m_d(new QTarvelLocalSocketTransportPrivate(socket))
{
    if (!socket)
        return;
    connect(socket, &QLocalSocket::readyRead, this, [this] { m_d->readAvailable(this); });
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
    Returns the length in bytes beyond which an incoming message closes the connection.
    The default is 64 MiB.
*/
qint64 QTarvelLocalSocketTransport::maximumMessageSize() const
{
    Q_D(const QTarvelLocalSocketTransport);
    return d->maximumMessageSize;
}

/*!
    Sets the length in bytes beyond which an incoming message closes the connection to
    \a bytes, at most 2 GiB less a few bytes, which is what a QByteArray holds.
*/
void QTarvelLocalSocketTransport::setMaximumMessageSize(qint64 bytes)
{
    Q_D(QTarvelLocalSocketTransport);
    d->maximumMessageSize = qBound<qint64>(0, bytes, std::numeric_limits<int>::max() - 32);
}

/*!
    Sends \a message, the JSON text of one message in UTF-8, as one frame. Nothing is
    sent when the socket has been destroyed or is not connected.
*/
void QTarvelLocalSocketTransport::sendTextMessage(const QByteArray &message)
{
    Q_D(QTarvelLocalSocketTransport);
    if (!d->socket || d->socket->state() != QLocalSocket::ConnectedState)
        return;
    char header[headerSize];
    qToBigEndian<quint32>(quint32(message.size()), header);
    d->socket->write(header, headerSize);
    d->socket->write(message);
}

QT_END_NAMESPACE
