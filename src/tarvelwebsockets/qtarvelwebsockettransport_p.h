// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELWEBSOCKETTRANSPORT_P_H
#define QTARVELWEBSOCKETTRANSPORT_P_H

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

#include "qtarvelwebsockettransport.h"

#include "qtarvelabstracttexttransport_p.h"
#include "qtarveltransportlimits_p.h"

#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QVariant>

QT_BEGIN_NAMESPACE

class QIODevice;
class QWebSocket;

class QTarvelWebSocketTransportPrivate : public QTarvelAbstractTextTransportPrivate
{
    Q_DECLARE_PUBLIC(QTarvelWebSocketTransport)
public:
    explicit QTarvelWebSocketTransportPrivate(QWebSocket *socket)
        : socket(socket)
    {
    }

    static QTarvelWebSocketTransportPrivate *get(QTarvelWebSocketTransport *transport)
    {
        return transport->d_func();
    }

    // Makes the transport one of a server's clients, under the server's limits, watching
    // the TCP connection under its socket.
    void watchConnection(
        QIODevice *connection, const QSharedPointer<QTarvelServerLimits> &serverLimits);

    void frameReceived(QTarvelWebSocketTransport *q, const QByteArray &frame);
    void fragmentReceived(qint64 size, bool last);
    void applyIncomingLimit();
    void closeForLimit(const char *reason, qint64 limit, const char *unit = "bytes");
    void connectionRead();

    QPointer<QWebSocket> socket;
    // The TCP connection under the socket, for a client of a server.
    QPointer<QIODevice> connection;
    QTarvelTransportLimits limits;
    QVariant identity;
    // The frames of a fragmented message that has not been finished yet.
    qint64 fragments = 0;
    bool finishedMessage = false;
    // What the transport wrote since the connection last read: the answers to what it read.
    qint64 writtenSinceRead = 0;
    // Reports the unsent output to the server's budget. Output below smallOutput is not
    // counted, and the socket's writes are watched only while more is waiting: a watch
    // costs every write, and most answers leave at once.
    void accountOutput(QObject *context);
    static constexpr qint64 smallOutput = 64 * 1024;
    QMetaObject::Connection writesWatch;
};

QT_END_NAMESPACE

#endif // QTARVELWEBSOCKETTRANSPORT_P_H
