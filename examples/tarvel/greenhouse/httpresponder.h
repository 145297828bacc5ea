// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef HTTPRESPONDER_H
#define HTTPRESPONDER_H

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>

#include <functional>

QT_BEGIN_NAMESPACE
class QTcpSocket;
QT_END_NAMESPACE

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

    struct Request
    {
        QByteArray method;
        QByteArray target;
        QByteArray version;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray header(const QByteArray &name) const { return headers.value(name); }
    };
    struct Response
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool omitBody = false;
        void addHeader(const QByteArray &name, const QByteArray &value)
        {
            headers.append(qMakePair(name, value));
        }
        QByteArray toBytes() const;
    };

    static bool parseRequestHead(const QByteArray &head, Request *request, int *errorStatus);
    static bool isAcceptedHost(const QByteArray &hostHeader);
    static bool isWebSocketUpgrade(const Request &request);
    Response respond(const Request &request) const;
    static Response errorResponse(int status);

    UpgradeHandler upgradeHandler() const { return m_upgradeHandler; }

private:
    struct Resource
    {
        QByteArray body;
        QByteArray contentType;
        QByteArray entityTag;
    };

    void acceptConnections();

    QTcpServer m_server;
    QHash<QByteArray, Resource> m_resources;
    UpgradeHandler m_upgradeHandler;
};

#endif // HTTPRESPONDER_H
