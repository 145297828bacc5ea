// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELWEBSOCKETSERVER_H
#define QTARVELWEBSOCKETSERVER_H

#include "qttarvelwebsocketsglobal.h"
#include "qtarvelwebsockettransport.h"

#include <QtCore/QObject>
#include <QtCore/QScopedPointer>
#include <QtCore/QUrl>
#include <QtCore/QVector>
#include <QtNetwork/QHostAddress>

QT_BEGIN_NAMESPACE

class QTarvel;
class QTarvelWebSocketServerPrivate;
class QTcpSocket;

class Q_TARVELWEBSOCKETS_EXPORT QTarvelWebSocketServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelWebSocketServer)
public:
    explicit QTarvelWebSocketServer(QTarvel *channel, QObject *parent = nullptr);
    ~QTarvelWebSocketServer() override;

    QTarvel *channel() const;

    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    void close();
    bool isListening() const;

    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    QUrl serverUrl() const;
    QString errorString() const;

    QVector<QTarvelWebSocketTransport *> transports() const;

public Q_SLOTS:
    void handleConnection(QTcpSocket *socket);

Q_SIGNALS:
    void clientConnected(QTarvelWebSocketTransport *transport);
    void clientDisconnected(QTarvelWebSocketTransport *transport);

private:
    Q_DECLARE_PRIVATE_D(m_d, QTarvelWebSocketServer)
    QScopedPointer<QTarvelWebSocketServerPrivate> m_d;
};

QT_END_NAMESPACE

#endif // QTARVELWEBSOCKETSERVER_H
