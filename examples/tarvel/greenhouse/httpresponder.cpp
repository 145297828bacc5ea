// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "httpresponder.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

// The fixed pages and the upgrade hand-off, as the connections see them.
struct HttpSite
{
    struct Resource
    {
        QByteArray body;
        QByteArray contentType;
        // Stored with its double quotes, just as it goes into the ETag header and is compared with
        // If-None-Match.
        QByteArray entityTag;
    };

    QHash<QByteArray, Resource> resources;
    // May be empty; an upgrade request is then answered like any other GET.
    HttpResponder::UpgradeHandler upgradeHandler;
};

namespace {

constexpr int maximumHeadSize = 16 * 1024;
constexpr qint64 maximumDiscardedBody = 1024 * 1024;
// In milliseconds. It covers the head and the body together, and starts again once an answer is
// sent.
constexpr int requestTimeout = 10000;

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 505:
        return "HTTP Version Not Supported";
    // A status without a case above still gets a valid status line, but a new one should be added
    // there to be named.
    default:
        return "Error";
    }
}

// Comma-separated header values compared token by token, without regard to case.
bool headerHasToken(const QByteArray &value, const QByteArray &token)
{
    const QList<QByteArray> parts = value.split(',');
    for (const QByteArray &part : parts) {
        // Trimmed because lists usually have a space after the comma: "keep-alive, Upgrade"
        // contains the token "upgrade".
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Checks method and header names. A space is not allowed, so "Host : x" is refused because the
// name before the colon would be "Host ".
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || QByteArrayLiteral("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

struct Request
{
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    // The name must be given in lower case. A missing header and an empty one both come back as an
    // empty array.
    QByteArray header(const QByteArray &name) const { return headers.value(name); }
};

struct Response
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Set for HEAD: the body is kept, so that Content-Length still gives its size, but is not
    // sent.
    bool omitBody = false;
    void addHeader(const QByteArray &name, const QByteArray &value)
    {
        headers.append(qMakePair(name, value));
    }
    QByteArray toBytes() const;
};

// Expects the head up to and including its closing empty line. On false, errorStatus holds the
// status to answer with, and the request may be filled in part.
bool parseRequestHead(const QByteArray &head, Request *request, int *errorStatus)
{
    *errorStatus = 400;
    // The head ends in an empty line; every line ends in CR LF, and a lone CR or LF is refused.
    QList<QByteArray> lines;
    const QByteArray text = head.left(head.size() - 4);
    // Runs once even for empty text: a head of nothing but the two line ends gives one empty line,
    // which is refused below.
    for (int start = 0; start <= text.size();) {
        int end = text.indexOf("\r\n", start);
        if (end < 0)
            end = text.size();
        lines.append(text.mid(start, end - start));
        start = end + 2;
    }
    for (const QByteArray &line : qAsConst(lines)) {
        if (line.contains('\r') || line.contains('\n'))
            return false;
    }
    if (lines.isEmpty() || lines.first().isEmpty())
        return false;

    // Taking the first line out leaves only the header lines for the loop below. Two spaces in a
    // row would split into four parts and are refused, as is a target that is a full URL.
    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine.at(0))
        || !requestLine.at(1).startsWith('/'))
        return false;
    request->method = requestLine.at(0);
    request->target = requestLine.at(1);
    request->version = requestLine.at(2);
    if (!request->version.startsWith("HTTP/")) {
        return false;
    }
    if (request->version != "HTTP/1.1" && request->version != "HTTP/1.0") {
        *errorStatus = 505;
        return false;
    }

    for (const QByteArray &line : qAsConst(lines)) {
        const int colon = line.indexOf(':');
        // This also refuses a continuation line that starts with a space: it has no colon, or the
        // part before the colon is not a token.
        if (colon <= 0 || !isToken(line.left(colon)))
            return false;
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        QByteArray &stored = request->headers[name];
        // Repeated headers are joined into one list. Two Content-Length lines of 5 become "5, 5",
        // which later fails to parse as a number, and two Host lines become a name that
        // isAcceptedHost() refuses.
        stored = stored.isEmpty() ? value : stored + ", " + value;
    }
    // HTTP/1.0 may come without Host as far as this function goes, but readInput() then answers
    // 400, since an empty host is not accepted.
    return request->version == "HTTP/1.0" || request->headers.contains("host");
}

// Only names that cannot be rebound to this machine by someone else's DNS.
bool isAcceptedHost(const QByteArray &hostHeader)
{
    QByteArray host = hostHeader;
    QByteArray port;
    // An IPv6 address has colons of its own, hence the brackets: "[::1]:8080" gives the host "::1"
    // and the port "8080".
    if (host.startsWith('[')) {
        const int close = host.indexOf(']');
        if (close < 0)
            return false;
        port = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!port.isEmpty() && !port.startsWith(':'))
            return false;
        port = port.mid(1);
    } else {
        const int colon = host.lastIndexOf(':');
        if (colon >= 0) {
            port = host.mid(colon + 1);
            host = host.left(colon);
        }
    }
    for (char c : qAsConst(port)) {
        if (c < '0' || c > '9')
            return false;
    }
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(QString::fromLatin1(host));
}

bool isWebSocketUpgrade(const Request &request)
{
    return request.method == "GET" && headerHasToken(request.header("connection"), "upgrade")
        && headerHasToken(request.header("upgrade"), "websocket");
}

Response errorResponse(int status)
{
    Response response;
    response.status = status;
    response.body = QByteArray::number(status) + ' ' + reasonPhrase(status) + '\n';
    response.addHeader("Content-Type", "text/plain; charset=utf-8");
    return response;
}

// Header values go out as they are, so they must not contain line ends. The closing lines are
// added here, so callers must not add them again.
QByteArray Response::toBytes() const
{
    QByteArray bytes
        = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &header : headers)
        bytes += header.first + ": " + header.second + "\r\n";
    // A 304 has no body, and a length of 0 could be taken for the size of the page.
    if (status != 304)
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // With no-cache a browser may keep a page but must ask again, which the entity tag can answer
    // with a short 304. The close matches send(), which ends the connection after one answer.
    bytes += "Cache-Control: no-cache\r\n"
             "X-Content-Type-Options: nosniff\r\n"
             "Referrer-Policy: no-referrer\r\n"
             "Connection: close\r\n\r\n";
    if (!omitBody && status != 304)
        bytes += body;
    return bytes;
}

Response respond(const HttpSite &site, const Request &request)
{
    const bool isHead = request.method == "HEAD";
    if (request.method != "GET" && !isHead) {
        Response response = errorResponse(405);
        response.addHeader("Allow", "GET, HEAD");
        return response;
    }

    // "/app.js?v=2" is looked up as "/app.js". Escapes such as %20 are not decoded, so a path must
    // match its key byte for byte.
    QByteArray path = request.target;
    const int queryStart = path.indexOf('?');
    if (queryStart >= 0)
        path.truncate(queryStart);
    const auto resource = site.resources.constFind(path);
    if (resource == site.resources.constEnd()) {
        Response response = errorResponse(404);
        response.omitBody = isHead;
        return response;
    }

    Response response;
    response.addHeader("ETag", resource->entityTag);
    if (headerHasToken(request.header("if-none-match"), resource->entityTag)) {
        response.status = 304;
        return response;
    }
    response.addHeader("Content-Type", resource->contentType);
    // Pages load from their own origin only, apart from data: images; ws: and wss: are open to any
    // host, so that a page can reach a WebSocket server elsewhere.
    if (resource->contentType.startsWith("text/html")) {
        response.addHeader("Content-Security-Policy",
            "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; "
            "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    }
    response.body = resource->body;
    response.omitBody = isHead;
    return response;
}

// One client connection until it has been answered or handed over. A child of its socket,
// so that it goes away with it.
class HttpConnection : public QObject
{
public:
    HttpConnection(QTcpSocket *socket, const HttpSite *site)
        : QObject(socket)
        , m_socket(socket)
        , m_site(site)
    {
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readInput);
        // Deleting the socket deletes this object with it, so every way to the end only has to
        // close the connection.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_timeout.setSingleShot(true);
        connect(&m_timeout, &QTimer::timeout, this, [this] {
            // Only a client still sending its head is told of the timeout. send() starts the timer
            // again, so if the client then fails to close, the second timeout aborts. One that
            // stalls in its body is cut off without an answer.
            if (m_state == State::ReadingHead)
                send(errorResponse(408));
            else
                m_socket->abort();
        });
        m_timeout.start(requestTimeout);
        // Data may have arrived before the connection was taken from the server.
        if (socket->bytesAvailable() > 0)
            QTimer::singleShot(0, this, &HttpConnection::readInput);
    }

private:
    // Starts in ReadingHead. A request that is in order passes through DiscardingBody to Answered,
    // a faulty one goes straight to Answered, and an upgrade leaves from ReadingHead through
    // handOver(). No state leads back, so one connection gets one answer.
    enum class State { ReadingHead, DiscardingBody, Answered };

    void readInput()
    {
        // Late input is read and dropped, so that nothing unread is left when the socket closes.
        if (m_state == State::Answered) {
            m_socket->readAll();
            return;
        }
        if (m_state == State::DiscardingBody) {
            discardBody();
            return;
        }

        // Peeked, not read: an upgrade request must reach the WebSocket server unread.
        const QByteArray buffered = m_socket->peek(maximumHeadSize + 4);
        // A head that arrives in pieces is looked at from its start each time, until the empty
        // line is there. If more than 16384 bytes are waiting without one, the answer is 431.
        const int end = buffered.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffered.size() > maximumHeadSize)
                send(errorResponse(431));
            return;
        }

        const QByteArray head = buffered.left(end + 4);
        Request request;
        int errorStatus = 400;
        if (!parseRequestHead(head, &request, &errorStatus)) {
            // The head was only peeked at, so it is taken out of the buffer before the answer.
            m_socket->read(head.size());
            send(errorResponse(errorStatus));
            return;
        }
        if (!isAcceptedHost(request.header("host"))) {
            m_socket->read(head.size());
            // A missing or empty Host is a malformed request, 400; a name that is not accepted is
            // refused with 403.
            send(errorResponse(request.header("host").isEmpty() ? 400 : 403));
            return;
        }

        if (isWebSocketUpgrade(request) && m_site->upgradeHandler) {
            // A page from another site must not drive the published objects.
            const QByteArray origin = request.header("origin");
            if (!origin.isEmpty()
                && origin.compare("http://" + request.header("host"), Qt::CaseInsensitive) != 0) {
                m_socket->read(head.size());
                send(errorResponse(403));
                return;
            }
            handOver();
            return;
        }

        m_socket->read(head.size());
        // Kept until the body has been read; the errors below are sent in its place.
        m_response = respond(*m_site, request);

        bool lengthOk = true;
        const QByteArray length = request.header("content-length");
        // Without the header the length is 0, and discardBody() sends the answer at once. A body
        // of exactly 1 MiB is still accepted, and one sent with Transfer-Encoding is refused
        // because its length is not known beforehand.
        m_bodyRemaining = length.isEmpty() ? 0 : length.toLongLong(&lengthOk);
        if (!lengthOk || m_bodyRemaining < 0) {
            send(errorResponse(400));
        } else if (!request.header("transfer-encoding").isEmpty()
            || m_bodyRemaining > maximumDiscardedBody) {
            send(errorResponse(413));
        } else {
            // A body left unread when the socket closes would make the kernel reset the
            // connection, and the client could lose the answer.
            m_state = State::DiscardingBody;
            // Part of the body may have come along with the head, and no further readyRead need
            // follow for it.
            discardBody();
        }
    }

    void discardBody()
    {
        // Reads no more than what is left, so the count cannot fall below 0. Of 1000 bytes with
        // 600 at hand, 400 remain, and the next readyRead brings control back here.
        m_bodyRemaining -= m_socket->read(m_bodyRemaining).size();
        if (m_bodyRemaining == 0)
            send(m_response);
    }

    void send(const Response &response)
    {
        m_state = State::Answered;
        m_socket->write(response.toBytes());
        // Closes only after the written bytes have gone out. The timer started below aborts a
        // client that does not take them.
        m_socket->disconnectFromHost();
        m_timeout.start(requestTimeout);
    }

    void handOver()
    {
        // From here on the socket belongs to the WebSocket server alone.
        m_timeout.stop();
        disconnect(m_socket, nullptr, this, nullptr);
        disconnect(m_socket, &QTcpSocket::disconnected, m_socket, &QObject::deleteLater);
        // Deferred, as this runs inside a slot of this object, and the handler call below still
        // needs its members. Without it the object would live on as a child of the socket.
        deleteLater();
        m_site->upgradeHandler(m_socket);
    }

    QTcpSocket *m_socket;
    const HttpSite *m_site;
    QTimer m_timeout;
    State m_state = State::ReadingHead;
    qint64 m_bodyRemaining = 0;
    Response m_response;
};

} // namespace

HttpResponder::HttpResponder(QObject *parent)
    : QObject(parent)
    , m_site(std::make_unique<HttpSite>())
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpResponder::acceptConnections);
}

HttpResponder::~HttpResponder() = default;

// Reads the file once, so later changes on disk do not show until it is added again; the same path
// replaces the entry. The path must start with "/" and have no "?", or no request can match it. On
// failure the table stays as it was.
bool HttpResponder::addResource(
    const QByteArray &path, const QString &fileName, const QByteArray &contentType)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Cannot read %s: %s", qPrintable(fileName), qPrintable(file.errorString()));
        return false;
    }
    HttpSite::Resource resource;
    resource.body = file.readAll();
    resource.contentType = contentType;
    // Derived from the content, so a changed body gets a new tag and browsers fetch it again.
    resource.entityTag
        = '"' + QCryptographicHash::hash(resource.body, QCryptographicHash::Sha256).toHex() + '"';
    m_site->resources.insert(path, resource);
    return true;
}

void HttpResponder::setUpgradeHandler(UpgradeHandler handler)
{
    m_site->upgradeHandler = std::move(handler);
}

// On false, errorString() tells why. With port 0 the system picks a free one, which serverPort()
// then returns.
bool HttpResponder::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

QHostAddress HttpResponder::serverAddress() const
{
    return m_server.serverAddress();
}

quint16 HttpResponder::serverPort() const
{
    return m_server.serverPort();
}

QString HttpResponder::errorString() const
{
    return m_server.errorString();
}

void HttpResponder::acceptConnections()
{
    // One signal may stand for several waiting connections, so all are taken. Each HttpConnection
    // is owned by its socket and needs no pointer here.
    while (QTcpSocket *socket = m_server.nextPendingConnection())
        new HttpConnection(socket, m_site.get());
}
