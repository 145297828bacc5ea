// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELWEBSOCKETSERVER_H
#define QTARVELWEBSOCKETSERVER_H

#include "qttarvelwebsocketsglobal.h"
#include "qtarvelwebsockettransport.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QScopedPointer>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtCore/QVector>
#include <QtNetwork/QHostAddress>

// Declares the public face of a WebSocket server that links many clients to one channel. A
// connection becomes a QTarvelWebSocketTransport, which turns text frames into channel messages
// and back. Before that, a handler of authenticationRequired() can inspect the request through the
// authenticator and leave a verdict and an identity on it; the identity can later be read from the
// transport. The byte budgets set here span the server's clients and come on top of each
// transport's own limits. State sits in private classes, so this header shows only the interface.
QT_BEGIN_NAMESPACE

class QTarvel;
class QTarvelWebSocketAuthenticatorPrivate;
class QTarvelWebSocketServerPrivate;
class QTcpSocket;

// A plain class rather than a QObject: it has no signals and answers through its setters. The
// constructor takes ownership of the private object, which the scoped pointer deletes.
class Q_TARVELWEBSOCKETS_EXPORT QTarvelWebSocketAuthenticator
{
    Q_DISABLE_COPY(QTarvelWebSocketAuthenticator)
public:
    explicit QTarvelWebSocketAuthenticator(QTarvelWebSocketAuthenticatorPrivate *d);
    // Has to be defined where the private class is complete, since QScopedPointer cannot delete a
    // type that is only forward declared. The server's destructor is under the same constraint.
    ~QTarvelWebSocketAuthenticator();

    QUrl requestUrl() const;
    QString origin() const;
    QByteArray header(const QByteArray &name) const;
    QList<QPair<QByteArray, QByteArray>> headers() const;
    QHostAddress peerAddress() const;

    bool isAllowed() const;
    void setAllowed(bool allowed);
    QVariant identity() const;
    // When this is never called, the transport's identity() returns an invalid QVariant, so access
    // checks must expect that case.
    void setIdentity(const QVariant &identity);

private:
    Q_DECLARE_PRIVATE_D(m_d, QTarvelWebSocketAuthenticator)
    QScopedPointer<QTarvelWebSocketAuthenticatorPrivate> m_d;
};

class Q_TARVELWEBSOCKETS_EXPORT QTarvelWebSocketServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelWebSocketServer)
    Q_PROPERTY(
        int maxHandshakes READ maxHandshakes WRITE setMaxHandshakes NOTIFY maxHandshakesChanged)
    Q_PROPERTY(int maxHandshakesPerAddress READ maxHandshakesPerAddress WRITE
            setMaxHandshakesPerAddress NOTIFY maxHandshakesPerAddressChanged)
    Q_PROPERTY(qint64 maxUnfinishedIncomingBytes READ maxUnfinishedIncomingBytes WRITE
            setMaxUnfinishedIncomingBytes NOTIFY maxUnfinishedIncomingBytesChanged)
    Q_PROPERTY(qint64 maxUnreadOutgoingBytes READ maxUnreadOutgoingBytes WRITE
            setMaxUnreadOutgoingBytes NOTIFY maxUnreadOutgoingBytesChanged)
    Q_PROPERTY(int incomingMessageTimeout READ incomingMessageTimeout WRITE
            setIncomingMessageTimeout NOTIFY incomingMessageTimeoutChanged)
    Q_PROPERTY(int idleTimeout READ idleTimeout WRITE setIdleTimeout NOTIFY idleTimeoutChanged)
    Q_PROPERTY(bool clientScriptServed READ isClientScriptServed WRITE setClientScriptServed NOTIFY
            clientScriptServedChanged)
    Q_PROPERTY(QString staticRoot READ staticRoot WRITE setStaticRoot NOTIFY staticRootChanged)
    Q_PROPERTY(qint64 maxStaticFileSize READ maxStaticFileSize WRITE setMaxStaticFileSize NOTIFY
            maxStaticFileSizeChanged)
public:
    explicit QTarvelWebSocketServer(QTarvel *channel, QObject *parent = nullptr);
    ~QTarvelWebSocketServer() override;

    QTarvel *channel() const;

    // The default address accepts connections from this machine only; others need an explicit
    // address. With port 0 the system picks a free port, so read serverPort() or serverUrl()
    // afterwards.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    void close();
    bool isListening() const;

    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    QUrl serverUrl() const;
    QString errorString() const;

    // The list is a copy, but its pointers refer to transports the server owns; holding the list
    // does not keep them alive.
    QVector<QTarvelWebSocketTransport *> transports() const;

    QStringList allowedOrigins() const;
    // Neither the origins nor maxClients is a Q_PROPERTY with a change signal, so bindings cannot
    // follow them.
    void setAllowedOrigins(const QStringList &origins);
    enum { DefaultMaxClients = 1024 };
    int maxClients() const;
    void setMaxClients(int count);

    enum {
        DefaultMaxHandshakes = 256,
        DefaultMaxHandshakesPerAddress = 16,
        // 128 MiB equals 16 clients each halfway through a message of the transport's default
        // maximum, 8 MiB. The product is computed in int: 2048 * 1024 * 1024 would overflow,
        // although the setters take qint64.
        DefaultMaxUnfinishedIncomingBytes = 128 * 1024 * 1024,
        DefaultMaxUnreadOutgoingBytes = 256 * 1024 * 1024,
        DefaultIncomingMessageTimeout = 30000,
        DefaultIdleTimeout = 0,
        DefaultMaxStaticFileSize = 64 * 1024 * 1024
    };
    int maxHandshakes() const;
    void setMaxHandshakes(int count);
    int maxHandshakesPerAddress() const;
    void setMaxHandshakesPerAddress(int count);
    // Each transport reports its share whenever its connection has data: bytes still waiting there
    // plus fragments of a message not yet complete. With 3 MiB of fragments and 1 MiB waiting, it
    // reports 4 MiB.
    qint64 maxUnfinishedIncomingBytes() const;
    void setMaxUnfinishedIncomingBytes(qint64 bytes);
    // Transports report their unsent bytes after a send and as the socket drains. Amounts below a
    // small threshold are reported as 0, so the total is approximate.
    qint64 maxUnreadOutgoingBytes() const;
    void setMaxUnreadOutgoingBytes(qint64 bytes);
    int incomingMessageTimeout() const;
    void setIncomingMessageTimeout(int ms);
    int idleTimeout() const;
    void setIdleTimeout(int ms);

    bool isClientScriptServed() const;
    void setClientScriptServed(bool served);
    QString staticRoot() const;
    void setStaticRoot(const QString &folder);
    qint64 maxStaticFileSize() const;
    void setMaxStaticFileSize(qint64 bytes);

public Q_SLOTS:
    void handleConnection(QTcpSocket *socket);

Q_SIGNALS:
    void clientConnected(QTarvelWebSocketTransport *transport);
    void clientDisconnected(QTarvelWebSocketTransport *transport);
    void authenticationRequired(QTarvelWebSocketAuthenticator *authenticator);
    void maxHandshakesChanged(int count);
    void maxHandshakesPerAddressChanged(int count);
    void maxUnfinishedIncomingBytesChanged(qint64 bytes);
    void maxUnreadOutgoingBytesChanged(qint64 bytes);
    void incomingMessageTimeoutChanged(int ms);
    void idleTimeoutChanged(int ms);
    void clientScriptServedChanged(bool served);
    void staticRootChanged(const QString &folder);
    void maxStaticFileSizeChanged(qint64 bytes);

private:
    // Points d_func() at m_d. QObject already has a d_ptr holding its own private data, so the
    // plain Q_DECLARE_PRIVATE would cast the wrong object.
    Q_DECLARE_PRIVATE_D(m_d, QTarvelWebSocketServer)
    QScopedPointer<QTarvelWebSocketServerPrivate> m_d;
};

QT_END_NAMESPACE

#endif // QTARVELWEBSOCKETSERVER_H
