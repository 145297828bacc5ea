// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELLOCALSERVER_H
#define QTARVELLOCALSERVER_H

#include <QtTarvelLocalSocket/QTarvelLocalSocketTransport>
#include <QtTarvelLocalSocket/qttarvellocalsocketglobal.h>

#include <QtCore/QObject>
#include <QtCore/QVector>
#include <QtNetwork/QLocalServer>

// Declares the server side of a local socket link: it listens under a name and ties the clients
// that connect to one channel, each through a transport of its own. The channel is given at
// construction and has no setter, so it has to exist before the server does. Limits shared by the
// clients are properties with change signals, and connections are announced by signals that carry
// the transport.
QT_BEGIN_NAMESPACE

class QTarvel;
class QTarvelLocalServerPrivate;

class Q_TARVELLOCALSOCKET_EXPORT QTarvelLocalServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelLocalServer)
    Q_PROPERTY(int maxClients READ maxClients WRITE setMaxClients NOTIFY maxClientsChanged)
    Q_PROPERTY(qint64 maxUnfinishedIncomingBytes READ maxUnfinishedIncomingBytes WRITE
            setMaxUnfinishedIncomingBytes NOTIFY maxUnfinishedIncomingBytesChanged)
    Q_PROPERTY(qint64 maxUnreadOutgoingBytes READ maxUnreadOutgoingBytes WRITE
            setMaxUnreadOutgoingBytes NOTIFY maxUnreadOutgoingBytesChanged)
    Q_PROPERTY(int incomingMessageTimeout READ incomingMessageTimeout WRITE
            setIncomingMessageTimeout NOTIFY incomingMessageTimeoutChanged)
    Q_PROPERTY(int idleTimeout READ idleTimeout WRITE setIdleTimeout NOTIFY idleTimeoutChanged)
public:
    explicit QTarvelLocalServer(QTarvel *channel, QObject *parent = nullptr);
    ~QTarvelLocalServer() override;

    QTarvel *channel() const;

    bool listen(const QString &name);
    void close();
    bool isListening() const;

    QString serverName() const;
    // In QLocalServer's terms this is the full path of the socket, where serverName() is the name
    // as passed to listen().
    QString fullServerName() const;
    QString errorString() const;

    QLocalServer::SocketOptions socketOptions() const;
    // QLocalServer applies its options in listen(), so set them before listening starts.
    void setSocketOptions(QLocalServer::SocketOptions options);

    QVector<QTarvelLocalSocketTransport *> transports() const;

    // The underlying type is int, so a default must stay below 2 GiB: 256 * 1024 * 1024 is
    // 268435456 and fits. The byte setters take qint64 and accept larger values.
    enum Limits : int {
        DefaultMaxClients = 1024,
        DefaultMaxUnfinishedIncomingBytes = 128 * 1024 * 1024,
        DefaultMaxUnreadOutgoingBytes = 256 * 1024 * 1024,
        DefaultIncomingMessageTimeout = 30000,
        DefaultIdleTimeout = 0
    };

    int maxClients() const;
    void setMaxClients(int count);
    // A transport reports what is left in its buffer plus what waits in its socket, frame header
    // included: 300 bytes received of a 1000-byte message count as 304.
    qint64 maxUnfinishedIncomingBytes() const;
    void setMaxUnfinishedIncomingBytes(qint64 bytes);
    qint64 maxUnreadOutgoingBytes() const;
    void setMaxUnreadOutgoingBytes(qint64 bytes);
    int incomingMessageTimeout() const;
    void setIncomingMessageTimeout(int ms);
    int idleTimeout() const;
    void setIdleTimeout(int ms);

Q_SIGNALS:
    void clientConnected(QTarvelLocalSocketTransport *transport);
    void clientDisconnected(QTarvelLocalSocketTransport *transport);
    void maxClientsChanged(int count);
    void maxUnfinishedIncomingBytesChanged(qint64 bytes);
    void maxUnreadOutgoingBytesChanged(qint64 bytes);
    void incomingMessageTimeoutChanged(int ms);
    void idleTimeoutChanged(int ms);

private:
    Q_DECLARE_PRIVATE(QTarvelLocalServer)
};

QT_END_NAMESPACE

#endif // QTARVELLOCALSERVER_H
