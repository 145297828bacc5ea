// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelhttpresponder_p.h"
#include "qtarvelwebsocketslog_p.h"

#include "qtarveltransportlimits_p.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

#include <cstdio>
#include <utility>

// Answers plain HTTP requests, one per connection, with the client script, a file of the static
// root or a short text. A parsed request goes to the responder, which checks and decodes its path
// and returns an answer holding either a body or an open file. The answer is then moved into a
// reply object owned by the socket, which sends the head, feeds the file in as the client drains
// the buffer, and closes. The answer's length must match what is sent, since the head leaves
// before the file is read.
QT_BEGIN_NAMESPACE

namespace {

// Indexed by dayOfWeek() - 1: Qt counts from Monday as 1 to Sunday as 7.
const char *const weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char *const months[]
    = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The fixed form of HTTP dates, in English whatever the locale: "Sun, 06 Nov 1994 08:49:37 GMT".
QByteArray httpDate(const QDateTime &time)
{
    // The time must be valid, because an invalid date would give the index -1 in both tables.
    // addValidators() checks this first, and head() passes the current time.
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    const QTime clock = utc.time();
    // The form takes 29 characters and the terminator when the year has four digits.
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
        weekdays[date.dayOfWeek() - 1], date.day(), months[date.month() - 1], date.year(),
        clock.hour(), clock.minute(), clock.second());
    return QByteArray(text);
}

// Reads the fixed form only; a date in one of the obsolete forms is no date, and the
// request then gets the whole file, as HTTP allows.
QDateTime parseHttpDate(const QByteArray &text)
{
    // The fixed form gives six parts. "Sunday, 06-Nov-94 08:49:37 GMT" gives four, and "Sun Nov  6
    // 08:49:37 1994" gives six but does not end in GMT, so both are refused. The weekday is not
    // compared with the date.
    const QList<QByteArray> parts = text.trimmed().split(' ');
    if (parts.size() != 6 || parts.at(5) != "GMT" || parts.at(4).size() != 8)
        return QDateTime();
    // Stays 12 when no name matches. "Nov" stops at 10, which becomes month 11 for QDate.
    int month = 0;
    while (month < 12 && parts.at(2) != months[month])
        ++month;
    bool dayOk = false;
    bool yearOk = false;
    const QDate date(parts.at(3).toInt(&yearOk), month + 1, parts.at(1).toInt(&dayOk));
    const QList<QByteArray> clock = parts.at(4).split(':');
    if (month == 12 || !dayOk || !yearOk || !date.isValid() || clock.size() != 3)
        return QDateTime();
    bool hourOk = false;
    bool minuteOk = false;
    bool secondOk = false;
    const QTime time(
        clock.at(0).toInt(&hourOk), clock.at(1).toInt(&minuteOk), clock.at(2).toInt(&secondOk));
    if (!hourOk || !minuteOk || !secondOk || !time.isValid())
        return QDateTime();
    // Without Qt::UTC the fields would be read as local time, and the comparison in seconds would
    // be off by the zone's offset.
    return QDateTime(date, time, Qt::UTC);
}

// Whether the copy that the client holds, as its request names it, is the one it would get.
bool isNotModified(
    const QTarvelHttpRequest &request, const QByteArray &entityTag, const QDateTime &lastModified)
{
    // A client that sends both is judged by the tags alone.
    const QByteArray ifNoneMatch = request.header("if-none-match");
    if (!ifNoneMatch.isEmpty()) {
        const QList<QByteArray> tags = ifNoneMatch.split(',');
        // The tags made below hold no comma, so a plain split cannot cut one that could match.
        // With its weak mark removed, W/"1000-3e8" equals "1000-3e8".
        for (QByteArray tag : tags) {
            tag = tag.trimmed();
            if (tag.startsWith("W/"))
                tag = tag.mid(2);
            if (tag == "*" || tag == entityTag)
                return true;
        }
        return false;
    }
    // The client script has no date and passes an invalid one, so its copy is judged by the tag
    // alone.
    if (!lastModified.isValid())
        return false;
    const QDateTime since = parseHttpDate(request.header("if-modified-since"));
    // Compared in whole seconds, since the header carries no fraction: a file changed at
    // 08:49:37.750 is announced as 08:49:37, and in milliseconds the client's date would look
    // older than the file. A missing header parses to an invalid date and counts as modified.
    return since.isValid() && lastModified.toSecsSinceEpoch() <= since.toSecsSinceEpoch();
}

// Returns -1 for anything but a hex digit, the same value that pathSegments() uses for a digit
// missing at the end.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Accepts the characters that HTTP allows in a token, at least one of them. parse() applies it to
// the method.
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || (c >= '0' && c <= '9') || QByteArrayLiteral("!#$%&'*+-.^_`|~").contains(c);
        if (!allowed)
            return false;
    }
    return true;
}

// Compares whole items of a comma-separated list, so "h2c, WebSocket" holds websocket while
// "websocket2" does not.
bool hasToken(const QByteArray &list, const QByteArray &token)
{
    const QList<QByteArray> items = list.split(',');
    for (const QByteArray &item : items) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Bad paths, missing files, files outside the root and oversized ones all get this same text. A
// caller that has more to tell the host puts it in the answer's warning.
QTarvelHttpAnswer notFound()
{
    return QTarvelHttpAnswer::text(404, "not found\n");
}

// What an answer that a client may keep says about it: the client asks again each time,
// and gets 304 while its copy is current.
void addValidators(
    QTarvelHttpAnswer *answer, const QByteArray &entityTag, const QDateTime &modified)
{
    // The tag must come with its quotes. Both callers add these headers before they test for 304,
    // so that answer carries the same validators as the full one.
    answer->addHeader({"ETag", entityTag});
    if (modified.isValid())
        answer->addHeader({"Last-Modified", httpDate(modified)});
    answer->addHeader({"Cache-Control", "no-cache"});
}

// The size in which a body is handed to the socket, and what may wait in its buffer before
// the next part is read.
constexpr qint64 chunkSize = 64 * 1024;

// Lives as a child of the socket and is driven by its signals: each bytesWritten leads to
// writeMore(), until the last part is queued and the connection closes. The disconnected signal
// then schedules the socket's deletion, and this object goes with it.
class HttpReply : public QObject
{
public:
    HttpReply(QTcpSocket *socket, QTarvelHttpAnswer answer,
        const QSharedPointer<QTarvelServerLimits> &serverLimits)
        : QObject(socket)
        , m_socket(socket)
        , m_remaining(answer.headersOnly || !answer.file ? 0 : answer.fileSize)
    {
        // The head says how long the file is: taken before the file is.
        QByteArray head = answer.head();
        // A held body leaves together with the head. For HEAD neither body nor file is sent,
        // though the head still states the length that GET would have.
        if (!answer.headersOnly && !answer.file)
            head += answer.body;
        m_file = std::move(answer.file);
        m_limits.joinServer(
            serverLimits, this, [this](const char *reason, qint64 limit, const char *unit) {
                cutOff(reason, limit, unit);
            });
        // One request per connection: whatever else the client sends is discarded unread.
        socket->readAll();
        // Discarding input as it comes keeps it from piling up in the socket's buffer while a long
        // file is sent.
        connect(socket, &QTcpSocket::readyRead, this, [socket] { socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            // A client that takes its answer is not idle, though it sends nothing.
            m_limits.received(0, false);
            // Restarts the full interval, so the limit is on time without progress, not on the
            // whole transfer: a slow client that keeps taking bytes is not cut off by it.
            m_stalled.start();
            writeMore();
        });
        m_stalled.setSingleShot(true);
        m_stalled.setInterval(QTarvelHttpReply::stallTimeoutMs);
        connect(&m_stalled, &QTimer::timeout, this, [this] {
            cutOff("takes none of its answer for too long", QTarvelHttpReply::stallTimeoutMs, "ms");
        });
        // Started before the first write, so that a client that takes nothing from the beginning
        // is covered too.
        m_stalled.start();
        socket->write(head);
        writeMore();
    }

private:
    // Tops up the socket's buffer while less than chunkSize waits in it. A file of 150 KiB goes in
    // as 64, 64 and 22 KiB. As each read adds at most 64 KiB to less than 64 KiB, the loop leaves
    // less than 128 KiB waiting.
    void writeMore()
    {
        while (m_remaining > 0 && m_socket->bytesToWrite() < chunkSize) {
            if (!m_limits.admitsWrite(m_socket->bytesToWrite()))
                return;
            // The bound by m_remaining also covers a file that has grown since: no more than the
            // announced length is sent.
            const QByteArray chunk = m_file->read(qMin(chunkSize, m_remaining));
            if (chunk.isEmpty()) {
                // The file shrank since its length was sent: the client must not take
                // what it got for the whole.
                m_remaining = 0;
                // The status has already gone out, so a connection that ends short of its
                // Content-Length is what tells the client that the body is incomplete.
                m_socket->abort();
                return;
            }
            m_socket->write(chunk);
            m_remaining -= chunk.size();
        }
        m_limits.unreadOutput(m_socket->bytesToWrite());
        // bytesWritten keeps calling this while the rest drains; the flag lets the file be
        // released and the close be requested once. Answers without a file to send get here on the
        // first call.
        if (m_remaining == 0 && !std::exchange(m_closing, true)) {
            m_file.reset();
            // Closes once the rest is sent.
            m_socket->disconnectFromHost();
        }
    }

    // The abort is queued so that it runs after the current handler has returned, not beneath code
    // that still uses the socket. With the socket as context, the call is dropped if the socket is
    // deleted first.
    void cutOff(const char *reason, qint64 limit, const char *unit)
    {
        if (m_limits.breach(lcTarvelWebSockets, "QTarvelWebSocketServer", reason, limit, unit))
            QMetaObject::invokeMethod(m_socket, &QTcpSocket::abort, Qt::QueuedConnection);
    }

    // The parent of this object, so it outlives it and needs no guard.
    QTcpSocket *m_socket;
    // Null for a held body. For HEAD it is taken over open and released unread by the first
    // writeMore().
    std::unique_ptr<QIODevice> m_file;
    // Bytes of the file not yet handed to the socket; 0 from the start for HEAD and for held
    // bodies.
    qint64 m_remaining;
    bool m_closing = false;
    QTarvelTransportLimits m_limits;
    QTimer m_stalled;
};

} // namespace

// Headers are appended and fields are set as they are read, so pass a fresh request and ignore its
// content when this returns false.
bool QTarvelHttpRequest::parse(const QByteArray &head, QTarvelHttpRequest *request)
{
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    // Even an empty head gives one line, so first() is valid.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // Two spaces in a row make a fourth, empty part and are refused, as are targets such as "*" or
    // a full URL. The version is stored as sent; isHttp1() judges it later.
    if (requestLine.size() != 3 || !isToken(requestLine.at(0))
        || !requestLine.at(1).startsWith('/'))
        return false;
    request->method = requestLine.at(0);
    request->target = requestLine.at(1);
    request->version = requestLine.at(2);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        // The first colon separates: "Host: localhost:8080" gives the value "localhost:8080". A
        // line with no colon or an empty name fails the whole request.
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        request->headers.append(
            qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    }
    return true;
}

// The first of several headers with the same name wins, and one sent with an empty value looks the
// same as one that is absent.
QByteArray QTarvelHttpRequest::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

// The method is compared with regard to case, the header's token without. A request with another
// method is treated as a plain one even if it asks for the upgrade.
bool QTarvelHttpRequest::asksForWebSocket() const
{
    return method == "GET" && hasToken(header("upgrade"), "websocket");
}

// Leaves file null, by which head() and the reply know that the body is held here.
QTarvelHttpAnswer QTarvelHttpAnswer::text(int status, const QByteArray &text)
{
    QTarvelHttpAnswer answer;
    answer.status = status;
    answer.addHeader({"Content-Type", "text/plain; charset=utf-8"});
    answer.body = text;
    return answer;
}

// A status not listed still gets a valid status line, with the phrase "Error".
const char *QTarvelHttpAnswer::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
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
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

QByteArray QTarvelHttpAnswer::head() const
{
    QByteArray bytes
        = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &header : headers)
        bytes += header.first + ": " + header.second + "\r\n";
    // The length follows the file if there is one, else the body: the text "not found\n" gives 10.
    // A 304 built here has neither, and a length of 0 would misstate the size of what the client
    // holds.
    if (status != 304)
        bytes += "Content-Length: " + QByteArray::number(file ? fileSize : body.size()) + "\r\n";
    // Ends with the empty line that closes the head, so the body can be appended directly.
    // "Connection: close" matches the reply, which closes after one answer.
    bytes += "Date: " + httpDate(QDateTime::currentDateTimeUtc())
        + "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
          "Connection: close\r\n\r\n";
    return bytes;
}

QTarvelHttpAnswer QTarvelHttpResponder::answer(const QTarvelHttpRequest &request) const
{
    const bool headersOnly = request.method == "HEAD";
    if (request.method != "GET" && !headersOnly) {
        QTarvelHttpAnswer answer
            = QTarvelHttpAnswer::text(405, "only GET and HEAD requests are answered here\n");
        answer.addHeader({"Allow", "GET, HEAD"});
        return answer;
    }
    // The query is cut off before decoding, so an encoded question mark stays part of the name:
    // "/a%3Fb?x=1" looks up "a?b".
    const int queryStart = request.target.indexOf('?');
    const QByteArray path = queryStart < 0 ? request.target : request.target.left(queryStart);
    QStringList segments;
    QTarvelHttpAnswer answer;
    // The script is tested before the folder and so hides a file of that name at its top. The
    // empty root must be caught before staticFile(), where the segments would otherwise name paths
    // from the root of the file system.
    if (!pathSegments(path, &segments))
        answer = notFound();
    else if (clientScriptServed && segments == QStringList {QStringLiteral("qtarvel.js")})
        answer = clientScript(request);
    else if (staticRoot.isEmpty())
        answer = notFound();
    else
        answer = staticFile(request, path, segments);
    // Set last, because each branch above replaces the whole answer.
    answer.headersOnly = headersOnly;
    return answer;
}

bool QTarvelHttpResponder::pathSegments(const QByteArray &path, QStringList *segments)
{
    if (!path.startsWith('/'))
        return false;
    QByteArray decoded;
    decoded.reserve(path.size());
    // One pass only: "%252e" becomes the text "%2e" and is not decoded again.
    for (int i = 0; i < path.size(); ++i) {
        char c = path.at(i);
        if (c == '%') {
            // A digit beyond the end counts as invalid, so a path ending in "%4" is refused
            // without reading past it.
            const int high = i + 1 < path.size() ? hexValue(path.at(i + 1)) : -1;
            const int low = i + 2 < path.size() ? hexValue(path.at(i + 2)) : -1;
            if (high < 0 || low < 0)
                return false;
            c = char(high * 16 + low);
            i += 2;
        }
        // Backslashes and colons separate folders or name drives on some systems.
        const uchar byte = uchar(c);
        // Tested after decoding, so "%5C" and "%00" are refused like the raw bytes.
        if (byte < 0x20 || byte == 0x7f || c == '\\' || c == ':')
            return false;
        decoded += c;
    }
    // fromUtf8() replaces malformed bytes instead of failing, so the text is encoded again and
    // compared: "%FF" comes back as three other bytes and is refused.
    const QString text = QString::fromUtf8(decoded);
    if (text.toUtf8() != decoded)
        return false;
    // An encoded slash has become a separator by now, so "/a%2F..%2Fb" yields the segment ".." and
    // is refused. "/" gives one empty segment and "/docs/" gives "docs" and an empty one; the list
    // is never empty, which staticFile() relies on for last().
    const QStringList parts = text.mid(1).split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        const bool last = i + 1 == parts.size();
        if (part.isEmpty() ? !last : part.startsWith(QLatin1Char('.')))
            return false;
    }
    *segments = parts;
    return true;
}

QByteArray QTarvelHttpResponder::contentType(const QString &fileName)
{
    static const QPair<const char *, const char *> types[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"wasm", "application/wasm"},
        {"woff2", "font/woff2"},
    };
    // Takes what follows the last dot: "app.min.js" is "js", and "LOGO.PNG" is "png".
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    for (const auto &type : types) {
        if (suffix == QLatin1String(type.first))
            return type.second;
    }
    return "application/octet-stream";
}

QTarvelHttpAnswer QTarvelHttpResponder::clientScript(const QTarvelHttpRequest &request) const
{
    const QString resource = QString::fromLatin1(clientScriptResource);
    // The resource never changes while the library is loaded: its digest is taken once.
    static const QByteArray entityTag = [&resource]() -> QByteArray {
        QFile script(resource);
        if (!script.open(QIODevice::ReadOnly))
            return QByteArray();
        return '"' + QCryptographicHash::hash(script.readAll(), QCryptographicHash::Sha256).toHex()
            + '"';
    }();
    auto script = std::make_unique<QFile>(resource);
    // The tag stays empty for the life of the process if the first read failed, and each later
    // request then gets this 404 as well.
    if (entityTag.isEmpty() || !script->open(QIODevice::ReadOnly)) {
        QTarvelHttpAnswer answer = notFound();
        answer.warning
            = QStringLiteral("the client script %1 is missing from the resources").arg(resource);
        return answer;
    }
    QTarvelHttpAnswer answer;
    answer.addHeader({"Content-Type", "text/javascript; charset=utf-8"});
    addValidators(&answer, entityTag, QDateTime());
    if (isNotModified(request, entityTag, QDateTime())) {
        answer.status = 304;
        return answer;
    }
    // The size is read before the move, which leaves script null.
    answer.fileSize = script->size();
    answer.file = std::move(script);
    return answer;
}

QTarvelHttpAnswer QTarvelHttpResponder::staticFile(
    const QTarvelHttpRequest &request, const QByteArray &path, const QStringList &segments) const
{
    QString fileName = staticRoot;
    for (const QString &segment : segments) {
        // The empty segment of a final slash adds nothing, so "/docs" and "/docs/" name the same
        // entry and differ in namesFolder alone.
        if (!segment.isEmpty())
            fileName += QLatin1Char('/') + segment;
    }
    QFileInfo info(fileName);
    const bool namesFolder = segments.last().isEmpty();
    if (info.isDir()) {
        // Checked before the redirect, so that a link to a folder outside the root is answered
        // like a missing name.
        if (!isInsideRoot(info.filePath()))
            return notFound();
        if (!namesFolder) {
            // Relative links of the folder's index resolve inside the folder.
            const int queryStart = request.target.indexOf('?');
            // Built from the path as sent, which is still encoded: "/docs?x=1" becomes
            // "/docs/?x=1". It cannot begin with two slashes, which a browser would take for
            // another host, since pathSegments() refuses an empty first segment before another.
            const QByteArray location
                = path + '/' + (queryStart < 0 ? QByteArray() : request.target.mid(queryStart));
            QTarvelHttpAnswer answer = QTarvelHttpAnswer::text(301, "moved to " + location + '\n');
            answer.addHeader({"Location", location});
            return answer;
        }
        info.setFile(fileName + QStringLiteral("/index.html"));
    } else if (namesFolder) {
        // A file asked for with a final slash, such as "/page.html/", is not served: its relative
        // links would resolve one level too deep.
        return notFound();
    }
    // Needed again after the folder check, as index.html may be missing, a folder or a link that
    // leads outside.
    if (!info.isFile() || !isInsideRoot(info.filePath()))
        return notFound();
    if (info.size() > maxStaticFileSize) {
        QTarvelHttpAnswer answer = notFound();
        answer.warning = QStringLiteral("%1 is larger than the %2 bytes of maxStaticFileSize()")
                             .arg(QString::fromUtf8(path))
                             .arg(maxStaticFileSize);
        return answer;
    }

    const QDateTime modified = info.lastModified();
    // Size and modification time in hex: 4096 bytes changed at 1000 ms after the epoch give
    // "1000-3e8". The milliseconds tell apart two changes within one second, which Last-Modified
    // cannot.
    const QByteArray entityTag = '"' + QByteArray::number(info.size(), 16) + '-'
        + QByteArray::number(modified.isValid() ? modified.toMSecsSinceEpoch() : 0, 16) + '"';
    QTarvelHttpAnswer answer;
    answer.addHeader({"Content-Type", contentType(info.fileName())});
    addValidators(&answer, entityTag, modified);
    // Decided from the file's metadata alone, so a current copy costs no open file.
    if (isNotModified(request, entityTag, modified)) {
        answer.status = 304;
        return answer;
    }
    auto file = std::make_unique<QFile>(info.filePath());
    // Returns a new answer, which drops the validators and content type prepared for the file.
    if (!file->open(QIODevice::ReadOnly))
        return notFound();
    // The same size as in the tag and the limit check. If the file has changed since, the reply
    // sends no more than this and aborts when it falls short.
    answer.fileSize = info.size();
    answer.file = std::move(file);
    return answer;
}

bool QTarvelHttpResponder::isInsideRoot(const QString &fileName) const
{
    // Resources know no links, and the segments hold no "..": the name stays inside.
    if (staticRoot.startsWith(QLatin1Char(':')))
        return true;
    // Links are followed, here and when the file is opened: each one must end inside.
    QString root = QFileInfo(staticRoot).canonicalFilePath();
    // canonicalFilePath() is empty for a name that does not exist, which counts as outside. The
    // root is resolved as well, since it may itself be reached through a link.
    const QString canonical = QFileInfo(fileName).canonicalFilePath();
    if (root.isEmpty() || canonical.isEmpty())
        return false;
    if (canonical == root)
        return true;
    // The slash keeps a sibling out: "/srv/www-old" begins with "/srv/www" but not with
    // "/srv/www/". A root of "/" has it already.
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return canonical.startsWith(root);
}

void QTarvelHttpReply::send(
    QTcpSocket *socket, QTarvelHttpAnswer answer, const QSharedPointer<QTarvelServerLimits> &limits)
{
    // No pointer is kept: the socket, as parent, deletes the reply. The answer has to be moved,
    // because it owns its file through a unique_ptr.
    new HttpReply(socket, std::move(answer), limits);
}

QT_END_NAMESPACE
