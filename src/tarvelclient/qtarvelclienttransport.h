// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELCLIENTTRANSPORT_H
#define QTARVELCLIENTTRANSPORT_H

#include "qttarvelclientglobal.h"

#include <QtCore/QObject>
#include <QtCore/QScopedPointer>

// Gives a client one signal-based interface to a host, whether over a WebSocket, a local socket or
// a channel in the same process. The base class keeps the open flag and the size limit, and
// subclasses report connection changes through setOpen(). Both socket transports pass incoming
// text to receiveText() for checking and parsing. The in-process pair exchanges JSON objects
// through queued calls instead, so the size and nesting limits do not apply there.
QT_BEGIN_NAMESPACE

class QJsonObject;
class QTarvel;
class QUrl;
class QTarvelClientTransportPrivate;
class QTarvelWebSocketClientTransportPrivate;
class QTarvelLocalSocketClientTransportPrivate;
class QTarvelInProcessClientTransportPrivate;

class Q_TARVELCLIENT_EXPORT QTarvelClientTransport : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelClientTransport)
public:
    explicit QTarvelClientTransport(QObject *parent = nullptr);
    ~QTarvelClientTransport() override;

    enum { DefaultMaxIncomingMessageSize = 64 * 1024 * 1024, DefaultMaxNestingDepth = 64 };

    qint64 maxIncomingMessageSize() const;
    // Values below 1 are raised to 1, so 0 does not mean unlimited. The WebSocket transport hands
    // the limit to its socket in open(), so a later change reaches that socket only at the next
    // open().
    void setMaxIncomingMessageSize(qint64 bytes);

    bool isOpen() const;

    virtual void open() = 0;
    virtual void close() = 0;
    virtual void sendMessage(const QJsonObject &message) = 0;

Q_SIGNALS:
    void opened();
    void closed();
    void messageReceived(const QJsonObject &message);
    void errorOccurred(const QString &message);

protected:
    void receiveText(const QByteArray &text);
    // Emits only on a change, so an attempt that fails before opening gets no closed() from here;
    // subclasses emit it themselves then.
    void setOpen(bool open);

private:
    Q_DECLARE_PRIVATE_D(m_d, QTarvelClientTransport)
    QScopedPointer<QTarvelClientTransportPrivate> m_d;
};

class Q_TARVELCLIENT_EXPORT QTarvelWebSocketClientTransport : public QTarvelClientTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelWebSocketClientTransport)
public:
    explicit QTarvelWebSocketClientTransport(const QUrl &url, QObject *parent = nullptr);
    ~QTarvelWebSocketClientTransport() override;

    QUrl url() const;

    void open() override;
    void close() override;
    void sendMessage(const QJsonObject &message) override;

private:
    Q_DECLARE_PRIVATE_D(m_wd, QTarvelWebSocketClientTransport)
    QScopedPointer<QTarvelWebSocketClientTransportPrivate> m_wd;
};

class Q_TARVELCLIENT_EXPORT QTarvelLocalSocketClientTransport : public QTarvelClientTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelLocalSocketClientTransport)
public:
    explicit QTarvelLocalSocketClientTransport(
        const QString &serverName, QObject *parent = nullptr);
    ~QTarvelLocalSocketClientTransport() override;

    QString serverName() const;

    // Clears the receive buffer first, because a partial frame left from an earlier connection
    // would shift where the next length is read.
    void open() override;
    void close() override;
    // A 300-byte text goes out as the header bytes 00 00 01 2C, then the text.
    void sendMessage(const QJsonObject &message) override;

private:
    Q_DECLARE_PRIVATE_D(m_ld, QTarvelLocalSocketClientTransport)
    QScopedPointer<QTarvelLocalSocketClientTransportPrivate> m_ld;
};

class Q_TARVELCLIENT_EXPORT QTarvelInProcessClientTransport : public QTarvelClientTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelInProcessClientTransport)
public:
    explicit QTarvelInProcessClientTransport(QTarvel *channel, QObject *parent = nullptr);
    ~QTarvelInProcessClientTransport() override;

    QTarvel *channel() const;

    // Connects synchronously, so opened() is emitted before this returns.
    void open() override;
    void close() override;
    void sendMessage(const QJsonObject &message) override;

private:
    Q_DECLARE_PRIVATE_D(m_pd, QTarvelInProcessClientTransport)
    QScopedPointer<QTarvelInProcessClientTransportPrivate> m_pd;
};

QT_END_NAMESPACE

#endif // QTARVELCLIENTTRANSPORT_H
