// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWebSockets/QWebSocket>

#include <memory>

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// What a client read from the server until the server closed the connection.
struct Answer
{
    // Stays 0 when the connection failed, timed out or brought no readable head, so a comparison
    // with a real status fails in those cases.
    int status = 0;
    Headers headers;
    QByteArray body;
    // Says that the head was read in full. It does not compare the body with Content-Length;
    // staticFiles() does that itself.
    bool complete = false;

    // Returns the first header of that name, whatever its case. A missing header gives an empty
    // array, so comparing with QByteArray() is how the tests assert that a header is absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &header : headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                return header.second;
        }
        return QByteArray();
    }
    // The headers that do not change from one request to the next.
    Headers stableHeaders() const
    {
        Headers stable;
        for (const auto &header : headers) {
            if (header.first != "Date")
                stable.append(header);
        }
        return stable;
    }
};

Answer parseAnswer(const QByteArray &bytes)
{
    Answer answer;
    // The head ends at the first empty line. Without one the default answer goes back, with status
    // 0 and complete false.
    const int headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return answer;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes off
    // below.
    const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    // A line such as HTTP/1.1 200 OK splits into three parts, of which the second is the status.
    // Any other version in the first part counts as no answer.
    if (statusLine.size() < 2 || statusLine.first() != "HTTP/1.1")
        return answer;
    answer.status = statusLine.at(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        // The first colon separates name and value, so a value with colons of its own, such as the
        // time in Last-Modified, stays whole.
        const int colon = line.indexOf(':');
        answer.headers.append(qMakePair(line.left(colon), line.mid(colon + 1).trimmed()));
    }
    // Skips the four bytes of the empty line. The body is everything up to the close of the
    // connection, so surplus bytes would show up in the tests.
    answer.body = bytes.mid(headEnd + 4);
    answer.complete = true;
    return answer;
}

// Sends bytes on a connection of its own and reads until the server closes it.
Answer exchange(quint16 port, const QByteArray &bytes)
{
    QTcpSocket socket;
    QByteArray received;
    // Collects the data as it comes in, while the wait below runs the event loop. The server lives
    // in the same thread and needs that loop to answer at all.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Succeeds without the event loop, because the system completes the connection to a listening
    // port before the server accepts it.
    if (!socket.waitForConnected(5000))
        return Answer();
    socket.write(bytes);
    // The end of the answer is the server's disconnect. A server that kept the connection open
    // would run into the timeout and yield an answer with status 0.
    if (!closed.wait(10000))
        return Answer();
    received += socket.readAll();
    return parseAnswer(received);
}

QByteArray request(
    const QByteArray &method, const QByteArray &target, const QByteArray &headers = QByteArray())
{
    // The target goes out exactly as given. A URL class could resolve the dot segments and escapes
    // that the tests need to reach the server. Extra headers must each end with their own line
    // break, as the empty line that closes the head follows them directly.
    return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

QByteArray contentsOf(const QString &fileName)
{
    QFile file(fileName);
    // A file that cannot be opened reads as empty, just like an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &fileName, const QByteArray &contents)
{
    QFile file(fileName);
    // The folder has to exist before the file can be opened, and the operands run in that order.
    // The file is flushed and closed when it goes out of scope.
    return QDir().mkpath(QFileInfo(fileName).path()) && file.open(QIODevice::WriteOnly)
        && file.write(contents) == contents.size();
}

// A channel whose server listens on 127.0.0.1.
struct Host
{
    QTarvel channel;
    // Declared after the channel it points to, so it is destroyed first.
    QTarvelWebSocketServer server {&channel};

    explicit Host(const QString &staticRoot = QString())
    {
        // The root is set before listening, so the first request already finds it.
        server.setStaticRoot(staticRoot);
        server.listen();
    }
    Answer get(const QByteArray &target, const QByteArray &headers = QByteArray()) const
    {
        return exchange(server.serverPort(), request("GET", target, headers));
    }
};

// A connection whose client takes nothing of what it is sent, beyond a few bytes.
struct NonReadingClient
{
    QTcpSocket socket;

    bool ask(quint16 port, const QByteArray &bytes)
    {
        // Once 1024 bytes are buffered, Qt stops reading from the system. The rest then fills the
        // system's buffers and finally stays with the server, which is the state these tests need.
        socket.setReadBufferSize(1024);
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return false;
        socket.write(bytes);
        // flush() returns false when it wrote nothing, which is also the case if the request has
        // already left. The second condition accepts that.
        return socket.flush() || socket.bytesToWrite() == 0;
    }
};

} // namespace

// The tests share one folder tree that initTestCase() builds and that they only read, while each
// makes a server of its own. They therefore do not depend on their order.
class tst_WebServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void theClientScriptIsServed();
    void theClientScriptCanBeSwitchedOff();
    void staticFiles_data();
    void staticFiles();
    void conditionalRequests_data();
    void conditionalRequests();
    void nothingOutsideTheRootIsServed_data();
    void nothingOutsideTheRootIsServed();
    void refusedRequests_data();
    void refusedRequests();
    void filesLargerThanTheLimitAreNotServed();
    void aLargeFileReachesAClientThatReadsLate();
    void unreadAnswersShareTheServersBudget();
    void aFolderOfResourcesIsServed();
    void theUpgradeKeepsItsChecksOnTheSamePort_data();
    void theUpgradeKeepsItsChecksOnTheSamePort();
    void theStaticRootIsKeptAbsolute();

private:
    // Removes the whole tree when the test object is destroyed. The served folder and the outside
    // folder lie side by side in it.
    QTemporaryDir m_temporary;
    QString m_root;
    QString m_outside;
};

void tst_WebServer::initTestCase()
{
    QVERIFY(m_temporary.isValid());
    m_root = m_temporary.filePath(QStringLiteral("site"));
    m_outside = m_temporary.filePath(QStringLiteral("outside"));
    const QStringList files = {QStringLiteral("index.html"), QStringLiteral("app.js"),
        QStringLiteral("module.mjs"), QStringLiteral("style.css"), QStringLiteral("data.json"),
        QStringLiteral("app.js.map"), QStringLiteral("notes.txt"), QStringLiteral("logo.svg"),
        QStringLiteral("photo.png"), QStringLiteral("photo.JPG"), QStringLiteral("anim.gif"),
        QStringLiteral("image.webp"), QStringLiteral("favicon.ico"), QStringLiteral("code.wasm"),
        QStringLiteral("font.woff2"), QStringLiteral("archive.bin"), QStringLiteral("qtarvel.js"),
        QString::fromUtf8("caf\xc3\xa9.txt"), QStringLiteral("docs/index.html"),
        QStringLiteral("docs/guide.html"), QStringLiteral("empty/.keep"), QStringLiteral(".env"),
        QStringLiteral("x")};
    for (const QString &file : files)
        QVERIFY(writeFile(m_root + QLatin1Char('/') + file, "contents of " + file.toUtf8()));
    QVERIFY(writeFile(m_outside + QStringLiteral("/secret.txt"), "the secret"));
    // A file named x lies both in the root and beside it. Whether a server followed /../x out of
    // the root or cut it down to /x, it would find a file, so the expected 404 can only come from
    // refusing the path.
    QVERIFY(writeFile(m_temporary.filePath(QStringLiteral("x")), "beside the root"));
    // The first argument is the target and the second the link. Two links lead out of the root and
    // must not be followed; the third points to a file inside it and must work.
    QVERIFY(QFile::link(
        m_outside + QStringLiteral("/secret.txt"), m_root + QStringLiteral("/link-out.txt")));
    QVERIFY(QFile::link(m_outside, m_root + QStringLiteral("/folder-out")));
    QVERIFY(
        QFile::link(m_root + QStringLiteral("/app.js"), m_root + QStringLiteral("/link-in.js")));
}

void tst_WebServer::theClientScriptIsServed()
{
    Host host;
    QVERIFY(host.server.isClientScriptServed());
    QVERIFY(host.server.staticRoot().isEmpty());
    // The library's own resource is the reference, so the comparison holds when the script
    // changes.
    const QByteArray script = contentsOf(QStringLiteral(":/qttarvel/qtarvel.js"));
    QVERIFY(script.contains("QTarvelMessageTypes"));

    WarningCatcher catcher;
    const Answer answer = host.get("/qtarvel.js");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("content-type"), QByteArray("text/javascript; charset=utf-8"));
    QCOMPARE(answer.header("cache-control"), QByteArray("no-cache"));
    // The tag is the SHA-256 of the content as 64 hex digits between quotes. The quotes are part
    // of the tag, so it can be put into If-None-Match as it is.
    QCOMPARE(answer.header("etag"),
        '"' + QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex() + '"');
    QCOMPARE(answer.header("connection"), QByteArray("close"));
    QCOMPARE(answer.body, script);
    // Nothing else is there without a static root.
    QCOMPARE(host.get("/").status, 404);
    QCOMPARE(host.get("/index.html").status, 404);
    // Covers the two 404 answers as well: an ordinary miss leaves no warning.
    QCOMPARE(catcher.take(), QStringList());
}

void tst_WebServer::theClientScriptCanBeSwitchedOff()
{
    Host host;
    QSignalSpy changed(&host.server, &QTarvelWebSocketServer::clientScriptServedChanged);
    host.server.setClientScriptServed(false);
    // The second call changes nothing and must not emit the signal again.
    host.server.setClientScriptServed(false);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(host.get("/qtarvel.js").status, 404);

    // Then the folder's own file of that name is the one served.
    host.server.setStaticRoot(m_root);
    const Answer answer = host.get("/qtarvel.js");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray("contents of qtarvel.js"));
    // While the script is switched on, it takes precedence over the file of the same name. Both
    // settings act on a server that is already listening.
    host.server.setClientScriptServed(true);
    QVERIFY(host.get("/qtarvel.js").body.contains("QTarvelMessageTypes"));
}

void tst_WebServer::staticFiles_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    // The file under the root whose bytes the body holds, or the body itself.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("location");

    const QByteArray html = "text/html; charset=utf-8";
    const QByteArray script = "text/javascript; charset=utf-8";
    const QByteArray text = "text/plain; charset=utf-8";
    // The entries are plain pointers, some of them into the byte arrays above, which therefore
    // have to outlive the table.
    const struct
    {
        const char *target;
        const char *type;
        const char *file;
    } types[] = {
        {"/app.js", script, "app.js"},
        {"/module.mjs", script, "module.mjs"},
        {"/style.css", "text/css; charset=utf-8", "style.css"},
        {"/data.json", "application/json", "data.json"},
        {"/app.js.map", "application/json", "app.js.map"},
        {"/notes.txt", text, "notes.txt"},
        {"/logo.svg", "image/svg+xml", "logo.svg"},
        {"/photo.png", "image/png", "photo.png"},
        {"/photo.JPG", "image/jpeg", "photo.JPG"},
        {"/anim.gif", "image/gif", "anim.gif"},
        {"/image.webp", "image/webp", "image.webp"},
        {"/favicon.ico", "image/x-icon", "favicon.ico"},
        {"/code.wasm", "application/wasm", "code.wasm"},
        {"/font.woff2", "font/woff2", "font.woff2"},
        {"/archive.bin", "application/octet-stream", "archive.bin"},
    };
    for (const auto &type : types) {
        QTest::addRow("%s is served as %s", type.target, type.type)
            << QByteArray(type.target) << 200 << QByteArray(type.type)
            << QString::fromLatin1(type.file) << QByteArray();
    }
    QTest::newRow("/ is the index of the root")
        << QByteArray("/") << 200 << html << QStringLiteral("index.html") << QByteArray();
    QTest::newRow("a query is no part of the file's name")
        << QByteArray("/app.js?v=2") << 200 << script << QStringLiteral("app.js") << QByteArray();
    QTest::newRow("a folder named with its slash is its index")
        << QByteArray("/docs/") << 200 << html << QStringLiteral("docs/index.html") << QByteArray();
    // Without the slash a browser would resolve the relative links of the index against the parent
    // folder, hence the redirect. The query is carried over so that it is not lost on the way.
    QTest::newRow("a folder named without it is redirected, its query kept")
        << QByteArray("/docs?page=2") << 301 << text << QString() << QByteArray("/docs/?page=2");
    // The escape %67 is the letter g, so the file is docs/guide.html.
    QTest::newRow("a percent-encoded name is decoded")
        << QByteArray("/docs/%67uide.html") << 200 << html << QStringLiteral("docs/guide.html")
        << QByteArray();
    QTest::newRow("a name in UTF-8") << QByteArray("/caf%C3%A9.txt") << 200 << text
                                     << QString::fromUtf8("caf\xc3\xa9.txt") << QByteArray();
    QTest::newRow("a link to a file inside the root is followed")
        << QByteArray("/link-in.js") << 200 << script << QStringLiteral("app.js") << QByteArray();
    QTest::newRow("a folder without an index is not listed")
        << QByteArray("/empty/") << 404 << text << QString() << QByteArray();
    QTest::newRow("a file named as a folder is not found")
        << QByteArray("/app.js/") << 404 << text << QString() << QByteArray();
    QTest::newRow("a missing file is not found")
        << QByteArray("/missing.html") << 404 << text << QString() << QByteArray();
}

void tst_WebServer::staticFiles()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, file);
    QFETCH(QByteArray, location);

    Host host(m_root);
    WarningCatcher catcher;
    const Answer answer = host.get(target);
    QVERIFY(answer.complete);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.header("content-type"), contentType);
    // Rows without a redirect expect an empty value, which means that the header is absent.
    QCOMPARE(answer.header("location"), location);
    QCOMPARE(answer.header("x-content-type-options"), QByteArray("nosniff"));
    QCOMPARE(answer.header("content-length").toInt(), answer.body.size());
    if (!file.isEmpty()) {
        QCOMPARE(answer.body, contentsOf(m_root + QLatin1Char('/') + file));
        QCOMPARE(answer.header("cache-control"), QByteArray("no-cache"));
        QVERIFY(answer.header("etag").startsWith('"'));
        // HTTP dates have English names and are in GMT. The C locale supplies the names whatever
        // the system's language is, and the time is converted to UTC before GMT is appended as
        // plain text.
        const QDateTime modified = QFileInfo(m_root + QLatin1Char('/') + file).lastModified();
        QCOMPARE(answer.header("last-modified"),
            QLocale::c()
                    .toString(modified.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
                    .toLatin1()
                + " GMT");
    }

    // HEAD: the same headers, no body.
    const Answer head = exchange(host.server.serverPort(), request("HEAD", target));
    QVERIFY(head.complete);
    QCOMPARE(head.status, status);
    // This includes Content-Length, which gives the size of the body that GET would send although
    // HEAD sends none.
    QCOMPARE(head.stableHeaders(), answer.stableHeaders());
    QCOMPARE(head.body, QByteArray());
    QCOMPARE(catcher.take(), QStringList());
}

void tst_WebServer::conditionalRequests_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("status");

    // $etag and $date stand for what the first answer said.
    for (const char *target : {"/qtarvel.js", "/app.js"}) {
        const QByteArray path(target);
        QTest::addRow("%s with its tag is not modified", target)
            << path << QByteArray("If-None-Match: $etag\r\n") << 304;
        // If-None-Match may list several tags and compares them weakly, so the W/ prefix does not
        // prevent a match.
        QTest::addRow("%s with its tag among others is not modified", target)
            << path << QByteArray("If-None-Match: \"other\", W/$etag\r\n") << 304;
        QTest::addRow("%s with another tag is sent", target)
            << path << QByteArray("If-None-Match: \"other\"\r\n") << 200;
    }
    QTest::newRow("a file not modified since its date")
        << QByteArray("/app.js") << QByteArray("If-Modified-Since: $date\r\n") << 304;
    QTest::newRow("a file modified since an earlier date")
        << QByteArray("/app.js")
        << QByteArray("If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n") << 200;
    QTest::newRow("a date that cannot be read sends the file")
        << QByteArray("/app.js") << QByteArray("If-Modified-Since: yesterday\r\n") << 200;
    // When both headers are present, the tag decides. The date alone would have led to a 304.
    QTest::newRow("a tag that does not match outweighs the date")
        << QByteArray("/app.js")
        << QByteArray("If-None-Match: \"other\"\r\nIf-Modified-Since: $date\r\n") << 200;
    QTest::newRow("the script has no date to compare")
        << QByteArray("/qtarvel.js") << QByteArray("If-Modified-Since: $date\r\n") << 200;
}

void tst_WebServer::conditionalRequests()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, headers);
    QFETCH(int, status);

    Host host(m_root);
    const Answer first = host.get(target);
    QCOMPARE(first.status, 200);
    // The script has no Last-Modified, so its row borrows the date of a file. The request then
    // carries a real date, and the 200 does not come from an unreadable one.
    const QByteArray date = first.header("last-modified").isEmpty()
        ? host.get("/app.js").header("last-modified")
        : first.header("last-modified");
    // The tag is inserted with its quotes, so W/$etag becomes W/ followed by the quoted tag. Rows
    // without placeholders are sent as they are.
    headers.replace("$etag", first.header("etag")).replace("$date", date);

    const Answer answer = host.get(target, headers);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.header("etag"), first.header("etag"));
    QCOMPARE(answer.body, status == 304 ? QByteArray() : first.body);
    // A 304 has no body and must not announce a length either, while its tag is still sent.
    if (status == 304)
        QCOMPARE(answer.header("content-length"), QByteArray());
}

void tst_WebServer::nothingOutsideTheRootIsServed_data()
{
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("a parent segment") << QByteArray("/../x");
    QTest::newRow("a parent segment inside the path") << QByteArray("/docs/../../x");
    // This path would end inside the root, at a file that exists. It is refused all the same: a
    // parent segment is not resolved, wherever it leads.
    QTest::newRow("a parent segment that comes back in") << QByteArray("/docs/../app.js");
    QTest::newRow("a percent-encoded parent segment") << QByteArray("/%2e%2e/x");
    // Here %2F decodes to a slash, so the parent segments appear only after decoding. A check of
    // the raw target would miss them.
    QTest::newRow("percent-encoded slashes around parents") << QByteArray("/docs/%2F..%2F..%2Fx");
    QTest::newRow("a current segment") << QByteArray("/./app.js");
    QTest::newRow("a backslash") << QByteArray("/..\\x");
    QTest::newRow("a percent-encoded backslash") << QByteArray("/..%5Cx");
    QTest::newRow("an absolute path") << QByteArray("//etc/passwd");
    QTest::newRow("an encoded absolute path") << QByteArray("/%2Fetc%2Fpasswd");
    QTest::newRow("a drive") << QByteArray("/C:/x");
    // Decoded, the name has a NUL after app.js. A system call would stop there and open app.js,
    // although the target ends in .png.
    QTest::newRow("a NUL") << QByteArray("/app.js%00.png");
    QTest::newRow("a control character") << QByteArray("/app%0a.js");
    QTest::newRow("a broken escape") << QByteArray("/app%2.js");
    // The bytes C0 AE spell a dot in two bytes, which UTF-8 forbids. A lenient decoder would turn
    // the segment into a parent segment.
    QTest::newRow("an overlong encoding of dots") << QByteArray("/%c0%ae%c0%ae/x");
    QTest::newRow("no UTF-8") << QByteArray("/caf%E9.txt");
    // The file exists in the root, as does empty/.keep, so the 404 comes from the leading dot and
    // not from a missing file.
    QTest::newRow("a hidden file") << QByteArray("/.env");
    QTest::newRow("a hidden file in a folder") << QByteArray("/empty/.keep");
    QTest::newRow("a link to a file outside") << QByteArray("/link-out.txt");
    QTest::newRow("a file in a linked folder outside") << QByteArray("/folder-out/secret.txt");
    QTest::newRow("a linked folder outside") << QByteArray("/folder-out/");
}

void tst_WebServer::nothingOutsideTheRootIsServed()
{
    QFETCH(QByteArray, target);

    Host host(m_root);
    WarningCatcher catcher;
    const Answer answer = host.get(target);
    QCOMPARE(answer.status, 404);
    // All rows expect the same short body, so the answer gives no reason for the refusal, and the
    // log stays quiet too.
    QCOMPARE(answer.body, QByteArray("not found\n"));
    QCOMPARE(catcher.take(), QStringList());
}

void tst_WebServer::refusedRequests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("allowedOrigins");
    QTest::addColumn<int>("status");
    // What the client and the log learn; empty for none.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("warning");

    // The common start of the warnings; each row that expects one appends its reason.
    const QString refused
        = QStringLiteral("QTarvelWebSocketServer: refused a client from 127.0.0.1: ");
    for (const char *method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
        QTest::addRow("%s is not allowed", method)
            << request(method, "/app.js") << QStringList() << 405
            << QByteArray("only GET and HEAD requests are answered here\n") << QString();
    }
    // The method is checked before the upgrade, so the client gets a 405 and no handshake.
    QTest::newRow("a POST that asks for the upgrade is not allowed")
        << request("POST", "/", "Upgrade: websocket\r\nConnection: Upgrade\r\n") << QStringList()
        << 405 << QByteArray() << QString();
    QTest::newRow("a POST with a body is not allowed")
        << (request("POST", "/", "Content-Length: 5\r\n") + "hello") << QStringList() << 405
        << QByteArray() << QString();
    QTest::newRow("another version of HTTP")
        << QByteArray("GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n") << QStringList() << 505
        << QByteArray() << refused + QStringLiteral("its request is of HTTP/2.0, not HTTP/1.1");
    QTest::newRow("a request line without a version")
        << QByteArray("GET /\r\nHost: 127.0.0.1\r\n\r\n") << QStringList() << 400 << QByteArray()
        << refused + QStringLiteral("its request head is malformed");
    QTest::newRow("a header without a colon")
        << QByteArray("GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n") << QStringList() << 400
        << QByteArray() << refused + QStringLiteral("its request head is malformed");
    QTest::newRow("HTTP/1.1 without a host")
        << QByteArray("GET / HTTP/1.1\r\n\r\n") << QStringList() << 400 << QByteArray()
        << refused + QStringLiteral("its request names no host");
    // HTTP/1.0 does not require a Host header. The answer must still begin with HTTP/1.1, as
    // parseAnswer() accepts nothing else.
    QTest::newRow("HTTP/1.0 without a host is served")
        << QByteArray("GET / HTTP/1.0\r\n\r\n") << QStringList() << 200 << QByteArray()
        << QString();
    QTest::newRow("localhost with a port is served")
        << QByteArray("GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n") << QStringList() << 200
        << QByteArray() << QString();
    QTest::newRow("an IPv6 address is served")
        << QByteArray("GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n") << QStringList() << 200
        << QByteArray() << QString();
    // A foreign DNS name can point to this machine, and a browser would then treat its pages as
    // belonging to that name. The Host header is what reveals the name to the server.
    QTest::newRow("a name that another's DNS gives out is refused")
        << QByteArray("GET / HTTP/1.1\r\nHost: attacker.example:8080\r\n\r\n") << QStringList()
        << 403
        << QByteArray("host attacker.example:8080 is not allowed; open the page by the server's "
                      "address or as localhost, or allow its origin with "
                      "QTarvelWebSocketServer::setAllowedOrigins()\n")
        << refused
            + QStringLiteral(
                "its request names the host attacker.example:8080, which is not allowed");
    // The allowed origin is an https one and the request comes over plain HTTP, so it is the host
    // name of the origin that counts here.
    QTest::newRow("a name whose origin is allowed is served")
        << QByteArray("GET / HTTP/1.1\r\nHost: panel.example\r\n\r\n")
        << QStringList {QStringLiteral("https://panel.example")} << 200 << QByteArray()
        << QString();
    QTest::newRow("any name is served when every origin is")
        << QByteArray("GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n")
        << QStringList {QStringLiteral("*")} << 200 << QByteArray() << QString();
    QTest::newRow("a host header that is no host is refused")
        << QByteArray("GET / HTTP/1.1\r\nHost: a/b@c\r\n\r\n") << QStringList() << 403
        << QByteArray()
        << refused + QStringLiteral("its request names the host a/b@c, which is not allowed");
    // The filler alone is 17 * 1024 = 17408 bytes, past the limit of 16384 before the other
    // headers are counted.
    QTest::newRow("a request head of 17 KiB")
        << request("GET", "/", "X-Filler: " + QByteArray(17 * 1024, 'x') + "\r\n") << QStringList()
        << 431 << QByteArray()
        << refused + QStringLiteral("its request head is larger than 16384 bytes");
}

void tst_WebServer::refusedRequests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, allowedOrigins);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, warning);

    Host host(m_root);
    host.server.setAllowedOrigins(allowedOrigins);
    WarningCatcher catcher;
    const Answer answer = exchange(host.server.serverPort(), bytes);
    QVERIFY(answer.complete);
    QCOMPARE(answer.status, status);
    if (status == 405)
        QCOMPARE(answer.header("allow"), QByteArray("GET, HEAD"));
    // An empty column means that the body is not compared, whereas an empty warning is checked
    // below and requires that nothing was logged.
    if (!body.isEmpty())
        QCOMPARE(answer.body, body);
    // The rows that expect 200 all ask for /, so the index is the right body for each of them.
    if (status == 200)
        QCOMPARE(answer.body, contentsOf(m_root + QStringLiteral("/index.html")));
    QCOMPARE(catcher.take(), warning.isEmpty() ? QStringList() : QStringList {warning});
}

void tst_WebServer::filesLargerThanTheLimitAreNotServed()
{
    Host host(m_root);
    QCOMPARE(
        host.server.maxStaticFileSize(), qint64(QTarvelWebSocketServer::DefaultMaxStaticFileSize));
    // The content is 18 bytes long. With a limit of 18 the file is served, as the limit itself is
    // still allowed; with 17 it is answered with 404 and the warning names 17.
    const qint64 size = QFileInfo(m_root + QStringLiteral("/app.js")).size();
    QSignalSpy changed(&host.server, &QTarvelWebSocketServer::maxStaticFileSizeChanged);
    host.server.setMaxStaticFileSize(size);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(host.get("/app.js").status, 200);

    host.server.setMaxStaticFileSize(size - 1);
    WarningCatcher catcher;
    QCOMPARE(host.get("/app.js").status, 404);
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelWebSocketServer: answered 404 to 127.0.0.1: /app.js is "
                                    "larger than the %1 bytes of maxStaticFileSize()")
                         .arg(size - 1)});
}

void tst_WebServer::aLargeFileReachesAClientThatReadsLate()
{
    QTemporaryDir root;
    // The size is 24 MiB. Every 4096th byte holds the low bits of its block number, so parts that
    // were swapped or shifted would not compare equal.
    QByteArray large(24 << 20, '\0');
    for (int i = 0; i < large.size(); i += 4096)
        large[i] = char(i >> 12);
    QVERIFY(writeFile(root.filePath(QStringLiteral("large.bin")), large));
    Host host(root.path());
    // With a single place, the second request shows whether an answer that is still being sent
    // counts as a client.
    host.server.setMaxClients(1);

    // The file waits in parts while the client reads nothing, and its answer holds the
    // client's place meanwhile.
    NonReadingClient late;
    QVERIFY(late.ask(host.server.serverPort(), request("GET", "/large.bin")));
    // Waits until the answer has begun, so that the late client surely holds the place before the
    // next one asks.
    QTRY_VERIFY(late.socket.bytesAvailable() > 0);
    WarningCatcher catcher;
    const Answer refused = host.get("/large.bin");
    QCOMPARE(refused.status, 503);
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelWebSocketServer: refused a client from 127.0.0.1: "
                                    "the server already serves 1 clients")});

    QByteArray received;
    // A size of 0 lifts the limit, and reading resumes.
    late.socket.setReadBufferSize(0);
    connect(&late.socket, &QTcpSocket::readyRead, this, [&] { received += late.socket.readAll(); });
    // The bytes already buffered may have had their readyRead before the slot was connected, so
    // they are fetched by hand. Later ones come through the slot.
    received += late.socket.readAll();
    QTRY_COMPARE_WITH_TIMEOUT(late.socket.state(), QAbstractSocket::UnconnectedState, 20000);
    const Answer answer = parseAnswer(received);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("content-length").toLongLong(), qint64(large.size()));
    QVERIFY(answer.body == large);
    // Its place is free again.
    QTRY_COMPARE(host.get("/large.bin").status, 200);
    QCOMPARE(catcher.take(), QStringList());
}

void tst_WebServer::unreadAnswersShareTheServersBudget()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath(QStringLiteral("large.bin")), QByteArray(32 << 20, 'x')));
    Host host(root.path());
    // 64 << 10 is 65536 bytes, the number that the warning below names. The budget covers all
    // clients together, and each of the two answers is 32 MiB.
    host.server.setMaxUnreadOutgoingBytes(64 << 10);

    WarningCatcher catcher;
    NonReadingClient first;
    NonReadingClient second;
    QVERIFY(first.ask(host.server.serverPort(), request("GET", "/large.bin")));
    QVERIFY(second.ask(host.server.serverPort(), request("GET", "/large.bin")));
    const auto isClosed = [](const NonReadingClient &client) {
        return client.socket.state() == QAbstractSocket::UnconnectedState;
    };
    // Which of the two goes over the budget depends on timing, so either one may be closed.
    QTRY_VERIFY_WITH_TIMEOUT(isClosed(first) || isClosed(second), 20000);
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelWebSocketServer: closing the connection of a client "
                                    "that would take the unread output of all clients past the "
                                    "server's budget (limit: 65536 bytes)")});
    // Just one of them is closed; the other keeps its connection.
    QVERIFY(!(isClosed(first) && isClosed(second)));
}

void tst_WebServer::aFolderOfResourcesIsServed()
{
    Host host(QStringLiteral(":/site"));
    // A resource path is already absolute and must come back unchanged.
    QCOMPARE(host.server.staticRoot(), QStringLiteral(":/site"));
    const Answer index = host.get("/");
    QCOMPARE(index.status, 200);
    QCOMPARE(index.body, contentsOf(QStringLiteral(":/site/index.html")));
    QCOMPARE(index.header("content-type"), QByteArray("text/html; charset=utf-8"));
    const Answer script = host.get("/app.js");
    QCOMPARE(script.status, 200);
    QCOMPARE(script.body, contentsOf(QStringLiteral(":/site/app.js")));
    QCOMPARE(host.get("/app.js", "If-None-Match: " + script.header("etag") + "\r\n").status, 304);
    // The library's own resources lie beside the folder, out of reach.
    QCOMPARE(host.get("/../qttarvel/qtarvel.js").status, 404);
    QCOMPARE(host.get("/%2e%2e/qttarvel/qtarvel.js").status, 404);
}

void tst_WebServer::theUpgradeKeepsItsChecksOnTheSamePort_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("a program without an origin connects") << QByteArray() << 101 << QByteArray();
    // The port is known only once the server listens, so the test fills in $port before it sends
    // the origin.
    QTest::newRow("a page served by the server connects")
        << QByteArray("http://127.0.0.1:$port") << 101 << QByteArray();
    // Browsers send null as the origin of pages opened from a file or a sandboxed frame, and the
    // answer explains that case in words of its own.
    QTest::newRow("a page opened from a file is told why it is refused")
        << QByteArray("null") << 403
        << QByteArray("origin null is not allowed; the page was opened from a file or a "
                      "sandbox: serve it over http (QTarvelWebSocketServer::setStaticRoot() "
                      "serves a folder on this port), or allow the origin with "
                      "QTarvelWebSocketServer::setAllowedOrigins()\n");
    QTest::newRow("a page of another site is told why it is refused")
        << QByteArray("http://attacker.example") << 403
        << QByteArray("origin http://attacker.example is not allowed; serve the page from this "
                      "server (see QTarvelWebSocketServer::setStaticRoot()), or allow its origin "
                      "with QTarvelWebSocketServer::setAllowedOrigins()\n");
}

void tst_WebServer::theUpgradeKeepsItsChecksOnTheSamePort()
{
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    Host host(m_root);
    // A plain object under a known name. Finding that name in the init answer proves that the
    // connection reaches the channel and not just the socket.
    QObject published;
    host.channel.registerObject(QStringLiteral("published"), &published);
    origin.replace("$port", QByteArray::number(host.server.serverPort()));
    QSignalSpy connected(&host.server, &QTarvelWebSocketServer::clientConnected);

    QNetworkRequest handshake(host.server.serverUrl());
    if (!origin.isEmpty())
        handshake.setRawHeader("Origin", origin);
    QWebSocket client;
    QSignalSpy answers(&client, &QWebSocket::textMessageReceived);
    // Accepted origins go through a real WebSocket client, which has to exchange messages
    // afterwards. Refused ones are sent as raw bytes further down, so that the status and the text
    // of the refusal can be read.
    if (status == 101) {
        client.open(handshake);
        QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
        client.sendTextMessage(QStringLiteral(R"({"type":3,"id":1})"));
        QTRY_COMPARE(answers.size(), 1);
        QVERIFY(answers.first().first().toString().contains(QLatin1String("published")));
        QCOMPARE(connected.size(), 1);
        return;
    }

    WarningCatcher catcher;
    // The handshake is complete apart from its origin, so the origin is the only reason to refuse
    // it.
    const Answer answer = exchange(host.server.serverPort(),
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: "
            + origin + "\r\n\r\n");
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.header("content-type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(answer.body, body);
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelWebSocketServer: refused a client from 127.0.0.1: its "
                                    "origin %1 is not allowed")
                         .arg(QString::fromUtf8(origin))});
    // A refused handshake must not be announced as a client.
    QCOMPARE(connected.size(), 0);
}

void tst_WebServer::theStaticRootIsKeptAbsolute()
{
    QTarvel channel;
    QTarvelWebSocketServer server(&channel);
    QSignalSpy changed(&server, &QTarvelWebSocketServer::staticRootChanged);
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_temporary.path()));
    server.setStaticRoot(QStringLiteral("site/docs/.."));
    // The working folder is restored before the root is read. The path comes out right only if the
    // setter resolved it at once, against the folder that was current at that time.
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(server.staticRoot(), m_root);
    // With its trailing slash this is still the same folder, so the signal count stays at 1.
    server.setStaticRoot(m_root + QLatin1Char('/'));
    QCOMPARE(changed.size(), 1);

    WarningCatcher catcher;
    // A path that is no folder brings a warning when it is set, not at the first request.
    server.setStaticRoot(m_root + QStringLiteral("/app.js"));
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelWebSocketServer: the static root %1/app.js is no "
                                    "folder; requests for files are answered with 404")
                         .arg(m_root)});
    server.setStaticRoot(QString());
    QCOMPARE(server.staticRoot(), QString());
    // The first root, the path of the file and the empty root make three changes; the call with
    // the trailing slash is not among them.
    QCOMPARE(changed.size(), 3);
}

QTEST_GUILESS_MAIN(tst_WebServer)

#include "tst_webserver.moc"
