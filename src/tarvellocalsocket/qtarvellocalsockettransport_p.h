// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELLOCALSOCKETTRANSPORT_P_H
#define QTARVELLOCALSOCKETTRANSPORT_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the QtTarvel API. It exists purely as an
// implementation detail. This header file may change from version to
// version without notice, or even be removed.
//
// We mean it.
//

#include "qtarvellocalsockettransport.h"

#include "qtarvelabstracttexttransport_p.h"
#include "qtarveltransportlimits_p.h"

#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtNetwork/QLocalSocket>

QT_BEGIN_NAMESPACE

class QTarvelLocalSocketTransportPrivate : public QTarvelAbstractTextTransportPrivate
{
    Q_DECLARE_PUBLIC(QTarvelLocalSocketTransport)
public:
    explicit QTarvelLocalSocketTransportPrivate(QLocalSocket *socket)
        : socket(socket)
    {
    }
    ~QTarvelLocalSocketTransportPrivate() override { QObject::disconnect(sendHeldBeforeSleeping); }

    static QTarvelLocalSocketTransportPrivate *get(QTarvelLocalSocketTransport *transport)
    {
        return transport->d_func();
    }

    // Makes the transport one of a server's clients, under the server's limits.
    void joinServer(const QSharedPointer<QTarvelServerLimits> &serverLimits);

    void readAvailable(QTarvelLocalSocketTransport *q);
    void messageReceived(QTarvelLocalSocketTransport *q, const QByteArray &text);
    void closeForLimit(const char *reason, qint64 limit, const char *unit = "bytes");
    qint64 unread() const { return socket ? socket->bytesToWrite() + held.size() : 0; }
    void send(const char *header, const QByteArray &message);
    void sendHeld();
    void writeOut(const char *first, qint64 firstSize, const char *second, qint64 secondSize);

    QPointer<QLocalSocket> socket;
    QByteArray buffer;
    // The frames of the answers to a block of requests, while the block is handled: they
    // leave in one write.
    QByteArray held;
    bool holding = false;
    bool readQueued = false;
    QMetaObject::Connection sendHeldBeforeSleeping;
    QTarvelTransportLimits limits;
};

QT_END_NAMESPACE

#endif // QTARVELLOCALSOCKETTRANSPORT_P_H
