// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELHTTPRESPONDER_P_H
#define QTARVELHTTPRESPONDER_P_H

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

#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

QT_BEGIN_NAMESPACE

class QTcpSocket;
class QTarvelServerLimits;

// The head of a request as a client sent it.
struct QTarvelHttpRequest
{
    QByteArray method;
    // Path and query, as sent.
    QByteArray target;
    QByteArray version;
    // In the order they came, names as sent.
    QList<QPair<QByteArray, QByteArray>> headers;

    // Reads a head without its closing empty line; false when it is no HTTP request.
    static bool parse(const QByteArray &head, QTarvelHttpRequest *request);

    // Compared without regard to case; empty when there is no such header.
    QByteArray header(const QByteArray &name) const;
    // A GET whose Upgrade header names websocket: the WebSocket server's to answer.
    bool asksForWebSocket() const;
    bool isHttp1() const { return version == "HTTP/1.1" || version == "HTTP/1.0"; }
};

// An answer to a plain request: a status with its headers, and a body that is either held
// here, for the short texts of errors, or read from a file as it is sent.
struct QTarvelHttpAnswer
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::unique_ptr<QIODevice> file;
    qint64 fileSize = 0;
    // HEAD: the headers of GET, no body.
    bool headersOnly = false;
    // What the host's log should hear of this request, if anything.
    QString warning;

    void addHeader(const QPair<QByteArray, QByteArray> &header) { headers.append(header); }
    static QTarvelHttpAnswer text(int status, const QByteArray &text);
    static const char *reasonPhrase(int status);
    // The status line and the headers, with those that every answer has.
    QByteArray head() const;
};

// What the WebSocket server serves over plain HTTP: the client script from the library's
// resource, and the files of a folder that the host chose. A request path is decoded once,
// checked segment by segment and looked up in that folder only, never outside it.
class QTarvelHttpResponder
{
public:
    static constexpr const char *clientScriptResource = ":/qttarvel/qtarvel.js";

    bool clientScriptServed = true;
    // Absolute and clean; empty while no folder is served.
    QString staticRoot;
    qint64 maxStaticFileSize = 0;

    // The answer to a GET or HEAD request of HTTP/1.x.
    QTarvelHttpAnswer answer(const QTarvelHttpRequest &request) const;

    // The segments of a request path, percent-decoded; false when they may not name a
    // file: undecodable, not UTF-8, control characters, backslashes, colons, empty
    // segments, and names that begin with a dot (among them "." and ".."). A final empty
    // segment, for a path that ends in a slash, is kept.
    static bool pathSegments(const QByteArray &path, QStringList *segments);
    static QByteArray contentType(const QString &fileName);

private:
    QTarvelHttpAnswer clientScript(const QTarvelHttpRequest &request) const;
    QTarvelHttpAnswer staticFile(const QTarvelHttpRequest &request, const QByteArray &path,
        const QStringList &segments) const;
    bool isInsideRoot(const QString &fileName) const;
};

// Sends an answer on a socket whose request has been read, the body in chunks as the
// client takes them, so that a large file costs the host little memory, and closes the
// connection after it: one request per connection. What waits unsent counts against the
// server's budget of unread output, and a client that takes nothing for a while is cut off.
// A child of the socket, which it deletes once the client has gone.
class QTarvelHttpReply
{
public:
    static void send(QTcpSocket *socket, QTarvelHttpAnswer answer,
        const QSharedPointer<QTarvelServerLimits> &limits);
    // How long a client may take none of its answer.
    static constexpr int stallTimeoutMs = 30000;
};

QT_END_NAMESPACE

#endif // QTARVELHTTPRESPONDER_P_H
