// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELWEBSOCKETTRANSPORT_H
#define QTARVELWEBSOCKETTRANSPORT_H

#include <QtTarvel/QTarvelAbstractTextTransport>
#include <QtTarvelWebSockets/qttarvelwebsocketsglobal.h>

#include <QtCore/QVariant>

// Declares a text transport that works over a QWebSocket, with adjustable limits for incoming
// message size, nesting depth and buffered output, and an identity that can be attached to it. Its
// state is in the private class, which keeps the socket in a QPointer: that pointer turns null
// when the socket is destroyed and does not keep it alive.
QT_BEGIN_NAMESPACE

class QWebSocket;
class QTarvelWebSocketTransportPrivate;

class Q_TARVELWEBSOCKETS_EXPORT QTarvelWebSocketTransport : public QTarvelAbstractTextTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelWebSocketTransport)
    Q_PROPERTY(qint64 maxIncomingMessageSize READ maxIncomingMessageSize WRITE
            setMaxIncomingMessageSize NOTIFY maxIncomingMessageSizeChanged)
    Q_PROPERTY(int maxNestingDepth READ maxNestingDepth WRITE setMaxNestingDepth NOTIFY
            maxNestingDepthChanged)
    Q_PROPERTY(qint64 maxOutgoingBufferSize READ maxOutgoingBufferSize WRITE
            setMaxOutgoingBufferSize NOTIFY maxOutgoingBufferSizeChanged)
public:
    explicit QTarvelWebSocketTransport(QWebSocket *socket, QObject *parent = nullptr);
    ~QTarvelWebSocketTransport() override;

    QWebSocket *socket() const;

    // The products are 8388608 and 16777216, which fit the int type of the enum, while the byte
    // setters take qint64 and so can be given larger values.
    enum Limits : int {
        DefaultMaxIncomingMessageSize = 8 * 1024 * 1024,
        DefaultMaxOutgoingBufferSize = 16 * 1024 * 1024
    };
    qint64 maxIncomingMessageSize() const;
    void setMaxIncomingMessageSize(qint64 bytes);
    int maxNestingDepth() const;
    void setMaxNestingDepth(int depth);
    qint64 maxOutgoingBufferSize() const;
    void setMaxOutgoingBufferSize(qint64 bytes);

    // The identity is no Q_PROPERTY and has no change signal, so code that depends on it has to
    // read it again.
    QVariant identity() const;
    void setIdentity(const QVariant &identity);

public Q_SLOTS:
    void sendMessage(const QJsonObject &message) override;
    void sendTextMessage(const QByteArray &message) override;

Q_SIGNALS:
    void maxIncomingMessageSizeChanged(qint64 bytes);
    void maxNestingDepthChanged(int depth);
    void maxOutgoingBufferSizeChanged(qint64 bytes);

private:
    Q_DECLARE_PRIVATE(QTarvelWebSocketTransport)
};

QT_END_NAMESPACE

#endif // QTARVELWEBSOCKETTRANSPORT_H
