// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELLOCALSOCKETTRANSPORT_H
#define QTARVELLOCALSOCKETTRANSPORT_H

#include "qttarvellocalsocketglobal.h"

#include <QtTarvel/QTarvelAbstractTextTransport>

#include <QtCore/QScopedPointer>
#include <QtCore/QSharedPointer>

QT_BEGIN_NAMESPACE

class QLocalSocket;
class QTarvelLocalSocketTransportPrivate;
class QTarvelServerLimits;

class Q_TARVELLOCALSOCKET_EXPORT QTarvelLocalSocketTransport : public QTarvelAbstractTextTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelLocalSocketTransport)
public:
    explicit QTarvelLocalSocketTransport(QLocalSocket *socket, QObject *parent = nullptr);
    ~QTarvelLocalSocketTransport() override;

    QLocalSocket *socket() const;

    enum {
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

private:
    friend class QTarvelLocalServerPrivate;
    void joinServer(const QSharedPointer<QTarvelServerLimits> &limits);

    Q_DECLARE_PRIVATE_D(m_d, QTarvelLocalSocketTransport)
    QScopedPointer<QTarvelLocalSocketTransportPrivate> m_d;
};

QT_END_NAMESPACE

#endif // QTARVELLOCALSOCKETTRANSPORT_H
