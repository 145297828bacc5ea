// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELWEBSOCKETTRANSPORT_H
#define QTARVELWEBSOCKETTRANSPORT_H

#include "qttarvelwebsocketsglobal.h"

#include <QtTarvel/QTarvelAbstractTextTransport>

#include <QtCore/QScopedPointer>

QT_BEGIN_NAMESPACE

class QWebSocket;
class QTarvelWebSocketTransportPrivate;

class Q_TARVELWEBSOCKETS_EXPORT QTarvelWebSocketTransport : public QTarvelAbstractTextTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelWebSocketTransport)
public:
    explicit QTarvelWebSocketTransport(QWebSocket *socket, QObject *parent = nullptr);
    ~QTarvelWebSocketTransport() override;

    QWebSocket *socket() const;

public Q_SLOTS:
    void sendMessage(const QJsonObject &message) override;
    void sendTextMessage(const QByteArray &message) override;

private:
    Q_DECLARE_PRIVATE_D(m_d, QTarvelWebSocketTransport)
    QScopedPointer<QTarvelWebSocketTransportPrivate> m_d;
};

QT_END_NAMESPACE

#endif // QTARVELWEBSOCKETTRANSPORT_H
