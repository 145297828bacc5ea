// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelwebsockettransport.h"

#include <QtTarvel/private/qmetaobjectpublisher_p.h>
#include <QtTarvel/private/qtarvellog_p.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>
#include <QtCore/QPointer>
#include <QtWebSockets/QWebSocket>

QT_BEGIN_NAMESPACE

class QTarvelWebSocketTransportPrivate
{
public:
    explicit QTarvelWebSocketTransportPrivate(QWebSocket *socket)
        : socket(socket)
    {
    }

    void frameReceived(QTarvelWebSocketTransport *q, const QByteArray &frame);

    QPointer<QWebSocket> socket;
};

void QTarvelWebSocketTransportPrivate::frameReceived(
    QTarvelWebSocketTransport *q, const QByteArray &frame)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(frame, &error);
    if (error.error != QJsonParseError::NoError) {
        qTarvelWarning(QTarvelLog::webSockets,
            "QTarvelWebSocketTransport: dropped a frame that is not valid JSON (%s at "
            "offset %d)",
            qUtf8Printable(error.errorString()), error.offset);
        // A request whose id can still be read is answered, so that its caller learns of it.
        const QJsonObject refused = QMetaObjectPublisher::refusedMessage(frame,
            {QStringLiteral("malformedMessage"),
                QStringLiteral("The message is not valid JSON (%1 at offset %2)")
                    .arg(error.errorString())
                    .arg(error.offset),
                {}});
        if (!refused.isEmpty())
            Q_EMIT q->messageReceived(refused, q);
        return;
    }
    if (!document.isObject()) {
        qTarvelWarning(QTarvelLog::webSockets,
            "QTarvelWebSocketTransport: dropped a frame that is not a JSON object");
        return;
    }
    Q_EMIT q->messageReceived(document.object(), q);
}

/*!
    \class QTarvelWebSocketTransport
    \inmodule QtTarvelWebSockets
    \brief Carries channel messages over a WebSocket, one JSON text frame per message.

    The transport reads every text frame of its socket as a JSON document and emits
    messageReceived() for each frame that holds a JSON object. A frame that is not valid
    JSON, or whose document is not an object, is dropped with a warning. Binary frames
    are read the same way, as UTF-8 encoded JSON. The channel hands it every message as
    compact JSON text (see QTarvelAbstractTextTransport), which it sends in one text
    frame, as the script client expects.

    The transport does not own its socket: keep the socket alive for as long as the
    transport is connected to a channel, or make the transport the socket's parent.
    When the socket is destroyed first, the transport drops outgoing messages. The
    socket must live in the channel's thread.

    QTarvelWebSocketServer creates one transport per accepted connection and owns both.

    \sa QTarvelWebSocketServer, QTarvel::connectTo()
*/

/*!
    Constructs a transport that carries messages over \a socket, with the given
    \a parent. The socket is not owned.
*/
QTarvelWebSocketTransport::QTarvelWebSocketTransport(QWebSocket *socket, QObject *parent)
    : QTarvelAbstractTextTransport(parent)
    , m_d(new QTarvelWebSocketTransportPrivate(socket))
{
    if (!socket)
        return;
    connect(socket, &QWebSocket::textMessageReceived, this,
        [this](const QString &frame) { m_d->frameReceived(this, frame.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
        [this](const QByteArray &frame) { m_d->frameReceived(this, frame); });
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
    Sends \a message as compact JSON text in one text frame. Nothing is sent when the
    socket has been destroyed; a socket that is not connected drops the frame.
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
    if (!d->socket)
        return;
    d->socket->sendTextMessage(QString::fromUtf8(message));
}

QT_END_NAMESPACE
