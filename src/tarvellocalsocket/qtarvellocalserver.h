// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELLOCALSERVER_H
#define QTARVELLOCALSERVER_H

#include "qttarvellocalsocketglobal.h"
#include "qtarvellocalsockettransport.h"

#include <QtCore/QObject>
#include <QtCore/QScopedPointer>
#include <QtCore/QVector>
#include <QtNetwork/QLocalServer>

// Declares a server that listens on a local socket under a name and represents its clients as
// QTarvelLocalSocketTransport objects, announcing their coming and going through two signals. Its
// state sits behind m_d, so the implementation can change without altering the class layout.
QT_BEGIN_NAMESPACE

class QTarvel;
class QTarvelLocalServerPrivate;

class Q_TARVELLOCALSOCKET_EXPORT QTarvelLocalServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelLocalServer)
public:
    explicit QTarvelLocalServer(QTarvel *channel, QObject *parent = nullptr);
    // Defined out of line, because QScopedPointer can delete QTarvelLocalServerPrivate only where
    // that type is complete.
    ~QTarvelLocalServer() override;

    QTarvel *channel() const;

    bool listen(const QString &name);
    void close();
    bool isListening() const;

    QString serverName() const;
    QString fullServerName() const;
    QString errorString() const;

    QLocalServer::SocketOptions socketOptions() const;
    void setSocketOptions(QLocalServer::SocketOptions options);

    // Returned by value: a list already obtained does not follow later connects and disconnects,
    // so fetch it anew.
    QVector<QTarvelLocalSocketTransport *> transports() const;

    enum { DefaultMaxClients = 1024 };
    int maxClients() const;
    void setMaxClients(int count);

Q_SIGNALS:
    void clientConnected(QTarvelLocalSocketTransport *transport);
    void clientDisconnected(QTarvelLocalSocketTransport *transport);

private:
    Q_DECLARE_PRIVATE_D(m_d, QTarvelLocalServer)
    QScopedPointer<QTarvelLocalServerPrivate> m_d;
};

QT_END_NAMESPACE

#endif // QTARVELLOCALSERVER_H
