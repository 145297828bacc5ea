// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELLOCALSOCKETTRANSPORT_H
#define QTARVELLOCALSOCKETTRANSPORT_H

#include <QtTarvel/QTarvelAbstractTextTransport>
#include <QtTarvelLocalSocket/qttarvellocalsocketglobal.h>

// Declares a transport that carries text messages over a QLocalSocket, and the limits that bound
// what one peer can make it hold. Each limit is a property with a getter, a setter and a change
// signal. The private class holds the state, with the socket behind a QPointer that turns null
// when the socket is destroyed.
QT_BEGIN_NAMESPACE

class QLocalSocket;
class QTarvelLocalSocketTransportPrivate;

class Q_TARVELLOCALSOCKET_EXPORT QTarvelLocalSocketTransport : public QTarvelAbstractTextTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelLocalSocketTransport)
    Q_PROPERTY(qint64 maxIncomingMessageSize READ maxIncomingMessageSize WRITE
            setMaxIncomingMessageSize NOTIFY maxIncomingMessageSizeChanged)
    Q_PROPERTY(int maxNestingDepth READ maxNestingDepth WRITE setMaxNestingDepth NOTIFY
            maxNestingDepthChanged)
    Q_PROPERTY(qint64 maxOutgoingBufferSize READ maxOutgoingBufferSize WRITE
            setMaxOutgoingBufferSize NOTIFY maxOutgoingBufferSizeChanged)
public:
    explicit QTarvelLocalSocketTransport(QLocalSocket *socket, QObject *parent = nullptr);
    ~QTarvelLocalSocketTransport() override;

    QLocalSocket *socket() const;

    // The products are 8388608 and 16777216 bytes, both within the range of int, which is the
    // enum's underlying type. The setters take qint64, so a host can choose sizes that an int
    // could not hold.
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

public Q_SLOTS:
    void sendTextMessage(const QByteArray &message) override;

Q_SIGNALS:
    void maxIncomingMessageSizeChanged(qint64 bytes);
    void maxNestingDepthChanged(int depth);
    void maxOutgoingBufferSizeChanged(qint64 bytes);

private:
    Q_DECLARE_PRIVATE(QTarvelLocalSocketTransport)
};

QT_END_NAMESPACE

#endif // QTARVELLOCALSOCKETTRANSPORT_H
