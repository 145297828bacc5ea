// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef HTTPRESPONDER_H
#define HTTPRESPONDER_H

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QTcpSocket;
QT_END_NAMESPACE

struct HttpSite;

// Serves a fixed table of in-memory resources over HTTP/1.x, static GETs only, and hands
// WebSocket upgrade requests over to another server on the same port. Request paths are
// only ever looked up in the table; nothing is read from the file system.
class HttpResponder : public QObject
{
    Q_OBJECT
public:
    // Takes a connected socket whose upgrade request is still unread.
    using UpgradeHandler = std::function<void(QTcpSocket *)>;

    explicit HttpResponder(QObject *parent = nullptr);
    ~HttpResponder() override;

    bool addResource(
        const QByteArray &path, const QString &fileName, const QByteArray &contentType);
    void setUpgradeHandler(UpgradeHandler handler);

    bool listen(const QHostAddress &address, quint16 port);
    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    QString errorString() const;

private:
    void acceptConnections();

    // Read by the connections, which the server's sockets own: declared first, so that it
    // outlives them.
    std::unique_ptr<HttpSite> m_site;
    QTcpServer m_server;
};

#endif // HTTPRESPONDER_H
