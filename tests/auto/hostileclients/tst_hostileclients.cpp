// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Attacks on a host with default settings, each of which must fail cleanly: the
// attacker is refused or disconnected with a logged reason, and other clients are
// served as before.

#include "fixtures.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>
#include <QtTarvelWebSockets/QTarvelWebSocketTransport>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWebSockets/QWebSocket>

namespace {

// Builds an object whose "a" holds depth - 1 arrays inside one another, so the object itself
// counts as the first level. nested(64) is one object around 63 arrays, and nested(1) is just
// {"type":4,"a":0}.
QByteArray nested(int depth)
{
    return QByteArray(R"({"type":4,"a":)") + QByteArray(depth - 1, '[') + "0"
        + QByteArray(depth - 1, ']') + "}";
}

// The caller ends each extra header with its own \r\n, because the final \r\n here is meant to be
// the blank line that closes the request head. With empty extraHeaders the head closes right after
// the version header.
QByteArray handshake(const QByteArray &target, const QByteArray &extraHeaders)
{
    return "GET " + target
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        + extraHeaders + "\r\n";
}

// A client frame as RFC 6455 wants it: masked, here with a zero mask.
QByteArray maskedFrame(char opcode, const QByteArray &payload)
{
    // 0x80 is the FIN bit, so the whole message travels in this one frame and no continuation is
    // expected.
    QByteArray frame(1, char(0x80 | opcode));
    // The second byte holds the mask bit and a 7-bit length. 125 is the largest length that fits,
    // giving 0xFD, as 126 and 127 announce longer length fields.
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        // 126 announces a 16-bit length, high byte first: a payload of 300 bytes is written as
        // 0x01 0x2C. The 64-bit form is not built here, so payloads must stay below 65536 bytes.
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xff));
    }
    // Masking is an XOR with these four bytes, so zeros leave the payload as it is and it can be
    // appended unchanged.
    frame.append(QByteArray(4, '\0'));
    return frame + payload;
}

QByteArray maskedTextFrame(const QByteArray &payload)
{
    return maskedFrame(0x1, payload);
}

// Sends a raw request to the server and returns the status line of the answer.
QByteArray statusOf(quint16 port, const QByteArray &request, QTcpSocket *socket)
{
    // The caller owns the socket, so the connection stays open after the return and can go on to
    // send frames.
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return "not connected";
    socket->write(request);
    QByteArray answer;
    // The host runs in this same thread and can answer only while the event loop turns. That is
    // why the loop uses qWait() instead of a blocking read on the socket.
    QDeadlineTimer deadline(10000);
    while (!answer.contains("\r\n") && !deadline.hasExpired()) {
        QTest::qWait(1);
        answer += socket->readAll();
    }
    // If no full line came in time, indexOf() gives -1 and left() returns an empty array, which
    // matches no expected status.
    return answer.left(answer.indexOf("\r\n"));
}

// For callers that need just the status: the socket is local, so the connection ends when this
// returns.
QByteArray statusOf(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    return statusOf(port, request, &socket);
}

// A server with one registered object, built anew by each test that needs one. The member order
// matters: the server takes the channel's address and the channel is given the counter's, and
// destruction in reverse order ends the server first and the counter last.
struct Host
{
    Counter counter;
    QTarvel channel;
    QTarvelWebSocketServer server {&channel};

    Host()
    {
        channel.registerObject(QStringLiteral("counter"), &counter);
        server.listen();
    }
};

// Sends an init request and waits for its answer; false when none comes.
bool initialises(QWebSocket *client)
{
    // The spy starts before the request is sent, so the answer cannot slip past it. The wait ends
    // with the first message to arrive; if that is something other than the answer to "check", the
    // result is false.
    QSignalSpy answered(client, &QWebSocket::textMessageReceived);
    client->sendTextMessage(QStringLiteral(R"({"type":3,"id":"check"})"));
    return answered.wait(5000)
        && answered.last().at(0).toString().contains(QLatin1String(R"("id":"check")"));
}

bool open(QWebSocket *client, const QUrl &url)
{
    client->open(url);
    QSignalSpy connected(client, &QWebSocket::connected);
    // The state is looked at first because the spy starts after open(): a connected signal sent
    // before that would be missed and the wait would run into its timeout.
    return client->state() == QAbstractSocket::ConnectedState || connected.wait(5000);
}

} // namespace

// QtTest runs each private slot as a test, once for each row of the slot with the same name and
// the suffix _data. Tests that talk to a server create their own Host, so clients and settings do
// not carry over from one row to the next.
class tst_HostileClients : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseMessage_data();
    void parseMessage();
    void hostileFramesAreDropped_data();
    void hostileFramesAreDropped();
    void oversizedMessageClosesTheConnection();
    void clientThatNeverReadsIsDisconnected_data();
    void clientThatNeverReadsIsDisconnected();
    void silentClientDoesNotHoldOthersUp();
    void handshakes_data();
    void handshakes();
    void authenticationHook_data();
    void authenticationHook();
    void clientsBeyondTheLimitAreRefused();
};

void tst_HostileClients::parseMessage_data()
{
    QTest::addColumn<QByteArray>("text");
    // The exact reason parseMessage() must give; an empty string means that the text must be
    // accepted.
    QTest::addColumn<QString>("refusal");

    // Takes the expected reason from the Qt in use, so that these rows do not depend on how a
    // given Qt version words its errors or counts the offset.
    const auto qtError = [](const QByteArray &text) {
        QJsonParseError error;
        QJsonDocument::fromJson(text, &error);
        return QStringLiteral("is not valid JSON (%1 at offset %2)")
            .arg(error.errorString())
            .arg(error.offset);
    };
    const QString repeats = QStringLiteral("repeats a key within one object");
    const QString tooDeep = QStringLiteral("nests deeper than 64 levels");

    // The strings contain an escaped quote, a closing bracket and a closing brace. None of these
    // may count as structure, or the levels and key scopes would go wrong.
    QTest::newRow("an object with nested values is accepted")
        << QByteArray(R"( {"type":6,"args":[{"a":[1,"\"]"]},null,true,-1.5e3],"a\u00e9":"}"} )")
        << QString();
    QTest::newRow("a key repeated with arrays is refused (Qt's parser would leak it)")
        << QByteArray(R"({"type":4,"a":[0],"a":[0]})") << repeats;
    // The two "x" keys have "y" between them, so comparing a key with just the one before it would
    // not be enough.
    QTest::newRow("a key repeated with objects deep inside is refused")
        << QByteArray(R"({"args":[{"x":{},"y":1,"x":{}}]})") << repeats;
    QTest::newRow("a key repeated through an escape is refused")
        << QByteArray(R"({"ab":[1],"\u0061b":[2]})") << repeats;
    // k0 to k16 are 17 different keys, and the repeated k3 comes as the eighteenth, well away from
    // the first.
    QTest::newRow("a key repeated among many is refused")
        << QByteArray(R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,)"
                      R"("k9":9,"k10":0,"k11":1,"k12":2,"k13":3,"k14":4,"k15":5,"k16":6,"k3":[]})")
        << repeats;
    // Qt's parser takes an unknown escape for the character escaped.
    QTest::newRow("a key repeated after a key with an unknown escape is refused")
        << QByteArray("{\"typ\\\x01\":1,\"a\":[0],\"a\":[0]}") << repeats;
    // By the rule above, "a\q" reads as "aq" and so repeats the first key.
    QTest::newRow("a key repeated through an unknown escape is refused")
        << QByteArray(R"({"aq":[1],"a\q":[2]})") << repeats;
    QTest::newRow("a key repeated after a byte order mark is refused")
        << QByteArray("\xef\xbb\xbf{\"a\":[0],\"a\":[0]}") << repeats;
    QTest::newRow("a message after a byte order mark is accepted")
        << QByteArray("\xef\xbb\xbf{\"type\":4}") << QString();
    // These read as "aq" and "az", which differ, so an unknown escape is no ground for refusal in
    // itself.
    QTest::newRow("keys with unknown escapes are accepted as Qt's parser reads them")
        << QByteArray(R"({"a\q":1,"a\z":2})") << QString();
    // Keys are compared within one object: neither an enclosing object nor a sibling in the same
    // array shares its keys.
    QTest::newRow("the same key in sibling and nested objects is accepted")
        << QByteArray(R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})") << QString();
    // Decoded, the keys end in a newline, in a tab, and in a backslash followed by n, so the three
    // are different.
    QTest::newRow("keys that differ only by escapes of other characters are accepted")
        << QByteArray(R"({"a\n":1,"a\t":2,"a\\n":3})") << QString();
    // One object and 63 arrays reach the limit exactly; the next row adds a single array.
    QTest::newRow("64 levels are accepted") << nested(64) << QString();
    QTest::newRow("65 levels are refused") << nested(65) << tooDeep;
    // This text is not closed and is no object either, yet the depth is the reason expected, so
    // the depth check must come before the other two.
    QTest::newRow("100000 levels are refused without recursing that deep")
        << QByteArray(100000, '[') << tooDeep;
    QTest::newRow("an array is refused")
        << QByteArray("[1]") << QStringLiteral("is not a JSON object");
    // A cut-off object, empty input, a bare word, two objects in a row and a trailing comma. Empty
    // input has to be reported as invalid JSON and not as a missing object.
    for (const QByteArray &text : {QByteArray(R"({"type":3)"), QByteArray(), QByteArray("hello"),
             QByteArray(R"({"type":3}{"type":4})"), QByteArray(R"({"a":[1,]})")}) {
        QTest::addRow("'%s' is refused with the parser's reason", text.constData())
            << text << qtError(text);
    }
}

void tst_HostileClients::parseMessage()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, refusal);

    // The message starts with a known entry, so a refusal that still wrote to the output would
    // show below.
    QJsonObject message {{QStringLiteral("untouched"), true}};
    QString reason;
    const bool accepted = QTarvelAbstractTransport::parseMessage(text, &message, &reason);
    // The reason is compared first, so a failing row shows the text that was given and not just a
    // wrong true or false. It must stay empty on success.
    QCOMPARE(reason, refusal);
    QCOMPARE(accepted, refusal.isEmpty());
    // An accepted text must give the same object as Qt's own parser, so the checks made beforehand
    // may not change the content.
    if (accepted)
        QCOMPARE(message, QJsonDocument::fromJson(text).object());
    else
        QCOMPARE(message, (QJsonObject {{QStringLiteral("untouched"), true}}));
}

void tst_HostileClients::hostileFramesAreDropped_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("warning");

    QTest::newRow("repeated keys holding arrays")
        << QByteArray(R"({"type":3,"id":1,"a":[0],"a":[0]})")
        << QStringLiteral("QTarvelWebSocketTransport: dropped a frame that repeats a key within "
                          "one object");
    QTest::newRow("nesting of 1000 levels")
        << nested(1000)
        << QStringLiteral("QTarvelWebSocketTransport: dropped a frame that nests deeper than 64 "
                          "levels");
}

void tst_HostileClients::hostileFramesAreDropped()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, warning);

    Host host;
    QWebSocket attacker;
    QVERIFY(open(&attacker, host.server.serverUrl()));
    // Counts whatever the server sends from here on. The frame in the first row is itself an init
    // request, so it would be answered if it got through.
    QSignalSpy answers(&attacker, &QWebSocket::textMessageReceived);

    // Few enough that no warning is left out for repeating (the rows share one budget).
    const int frames = 20;
    WarningCatcher catcher;
    for (int i = 0; i < frames; ++i)
        attacker.sendTextMessage(QString::fromUtf8(frame));
    // The connection keeps working, and nothing of the frames reached the channel.
    QVERIFY(initialises(&attacker));
    // The one message is the answer to the check; an answer to any of the 20 frames would raise
    // the count.
    QCOMPARE(answers.size(), 1);
    // One warning for each frame, with the same text and nothing else in between.
    QCOMPARE(catcher.take(), QVector<QString>(frames, warning).toList());
}

void tst_HostileClients::oversizedMessageClosesTheConnection()
{
    Host host;
    QWebSocket attacker;
    QWebSocket bystander;
    QVERIFY(open(&attacker, host.server.serverUrl()));
    QVERIFY(open(&bystander, host.server.serverUrl()));
    QSignalSpy closed(&attacker, &QWebSocket::disconnected);

    WarningCatcher catcher;
    // The x's alone fill the default limit, and the JSON around them adds 20 bytes, so the message
    // is just over it.
    const QString frame = QStringLiteral(R"({"type":5,"data":"%1"})")
                              .arg(QString(QTarvelWebSocketTransport::DefaultMaxIncomingMessageSize,
                                  QLatin1Char('x')));
    attacker.sendTextMessage(frame);
    QVERIFY(closed.wait(10000));
    QCOMPARE(attacker.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // The client may see the close before the server has dropped its transport, so the count is
    // polled. The one left is the bystander's.
    QTRY_COMPARE(host.server.transports().size(), 1);
    QVERIFY(catcher.take().contains(
        QStringLiteral("QTarvelWebSocketTransport: closed the connection of a client that sent "
                       "a message larger than 8388608 bytes")));
    QVERIFY(initialises(&bystander));
}

void tst_HostileClients::clientThatNeverReadsIsDisconnected_data()
{
    QTest::addColumn<QByteArray>("frame");
    // A masked ping of 125 bytes takes 131 bytes and its pong 127. With 100 pings per write, the
    // 2000 writes of the test can call forth 25.4 million bytes of pongs, above the limit of
    // 16777216.
    QTest::addColumn<int>("framesPerWrite");

    // Every init answer carries the counter's long label: a few hundred pass the limit.
    QTest::newRow("a client that asks for answers it never reads")
        << maskedTextFrame(R"({"type":3,"id":1})") << 10;
    // The socket answers each ping with a pong of the same payload, which piles up as well.
    QTest::newRow("a client that pings and never reads the pongs")
        << maskedFrame(0x9, QByteArray(125, 'p')) << 100;
}

void tst_HostileClients::clientThatNeverReadsIsDisconnected()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, framesPerWrite);

    Host host;
    // Each init answer carries these 65536 characters, so 256 unsent answers reach the limit of
    // 16777216 bytes. What the kernel buffers take comes on top.
    host.counter.setLabel(QString(64 * 1024, QLatin1Char('x')));
    QWebSocket bystander;
    QVERIFY(open(&bystander, host.server.serverUrl()));

    // A plain TCP socket, because a QWebSocket would read incoming data by itself as soon as the
    // event loop runs.
    QTcpSocket attacker;
    // Reads no more than this from the kernel, so the host's answers pile up.
    attacker.setReadBufferSize(1024);
    QCOMPARE(statusOf(host.server.serverPort(), handshake("/", QByteArray()), &attacker),
        QByteArray("HTTP/1.1 101 Switching Protocols"));
    // The transport may appear a little after the status line has been read, so this waits for it.
    // The bystander connected first, which makes the last transport the one of the raw socket.
    QTRY_COMPARE(host.server.transports().size(), 2);
    // The QPointer turns null when the server deletes the transport; both the loop and the check
    // after it rely on this.
    QPointer<QTarvelWebSocketTransport> transport = host.server.transports().last();

    WarningCatcher catcher;
    const QByteArray frames = frame.repeated(framesPerWrite);
    // Client and host share the thread, so each round pushes its frames into the kernel and then
    // lets the host read and answer them. The loop stops once the transport is gone.
    for (int i = 0; i < 2000 && transport; ++i) {
        attacker.write(frames);
        attacker.waitForBytesWritten(1000);
        QCoreApplication::processEvents();
    }
    // The deletion may still be pending when the loop runs out, so the event loop gets more time
    // here.
    QTRY_VERIFY_WITH_TIMEOUT(transport.isNull(), 20000);
    QVERIFY(catcher.take().contains(
        QStringLiteral("QTarvelWebSocketTransport: closing the connection of a client that does "
                       "not read what it is sent (limit: 16777216 bytes)")));
    QCOMPARE(host.server.transports().size(), 1);
    QVERIFY(initialises(&bystander));
}

void tst_HostileClients::silentClientDoesNotHoldOthersUp()
{
    Host host;
    QWebSocket silent;
    QWebSocket active;
    QWebSocket uninitialised;
    // Three clients for three cases: one that stops acknowledging, one that keeps up, and one that
    // connects but sends no init request.
    for (QWebSocket *client : {&silent, &active, &uninitialised})
        QVERIFY(open(client, host.server.serverUrl()));
    QVERIFY(initialises(&silent));
    QVERIFY(initialises(&active));
    // The spies start after the init answers, so those are not counted.
    QSignalSpy toSilent(&silent, &QWebSocket::textMessageReceived);
    QSignalSpy toActive(&active, &QWebSocket::textMessageReceived);
    QSignalSpy toUninitialised(&uninitialised, &QWebSocket::textMessageReceived);
    silent.sendTextMessage(QStringLiteral(R"({"type":4})"));
    active.sendTextMessage(QStringLiteral(R"({"type":4})"));
    QVERIFY(initialises(&active)); // both idle messages have arrived

    // The active client acknowledges every batch, the silent one none after its first.
    toActive.clear();
    // The spy was cleared of the answer to the check above, so value is also the number of batches
    // the active client must have received by then.
    for (int value = 1; value <= 5; ++value) {
        host.counter.setCount(value);
        QTRY_COMPARE(toActive.size(), value);
        active.sendTextMessage(QStringLiteral(R"({"type":4})"));
    }
    // One more round trip gives a stray message to the other two clients time to arrive before
    // they are counted.
    QVERIFY(initialises(&active));
    // The single idle message of the silent client earned it one batch; the four later changes
    // must not be sent to it.
    QCOMPARE(toSilent.size(), 1);
    QVERIFY(toUninitialised.isEmpty());
}

void tst_HostileClients::handshakes_data()
{
    QTest::addColumn<QStringList>("allowedOrigins");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");

    const QByteArray accepted = "HTTP/1.1 101 Switching Protocols";
    const QByteArray forbidden = "HTTP/1.1 403 Forbidden";
    // Adds the line end that handshake() expects after an extra header.
    const auto withOrigin = [](const char *origin) {
        return handshake("/", QByteArray("Origin: ") + origin + "\r\n");
    };

    QTest::newRow("a client without origin, such as a program, is accepted")
        << QStringList() << handshake("/", QByteArray()) << accepted;
    // The port differs from the server's, so the origin is judged by its host and not by the whole
    // address.
    QTest::newRow("a page of the server's own address on another port is accepted")
        << QStringList() << withOrigin("http://127.0.0.1:8080") << accepted;
    QTest::newRow("a page of localhost is accepted on a loopback server")
        << QStringList() << withOrigin("http://localhost") << accepted;
    QTest::newRow("a page of another site is refused")
        << QStringList() << withOrigin("http://attacker.example") << forbidden;
    // This host name merely begins with the server's address, so a comparison of prefixes would
    // let it in.
    QTest::newRow("a site whose name resolves to us is still refused")
        << QStringList() << withOrigin("http://127.0.0.1.attacker.example") << forbidden;
    // Browsers send the word null as the origin of a page loaded from a file.
    QTest::newRow("a page opened from a file is refused")
        << QStringList() << withOrigin("null") << forbidden;
    QTest::newRow("an allowed origin is accepted")
        << QStringList {QStringLiteral("https://app.example")} << withOrigin("https://app.example")
        << accepted;
    // The origin starts with the allowed one, so the entry has to match as a whole.
    QTest::newRow("another origin is refused beside an allowed one")
        << QStringList {QStringLiteral("https://app.example")}
        << withOrigin("https://app.example.attacker.example") << forbidden;
    QTest::newRow("the wildcard allows every origin")
        << QStringList {QStringLiteral("*")} << withOrigin("http://attacker.example") << accepted;
    // The head is complete, blank line included, so the refusal rests on the first line and not on
    // a timeout.
    QTest::newRow("a request that is no HTTP is refused")
        << QStringList() << QByteArray("HELLO THERE\r\nHost: x\r\n\r\n")
        << QByteArray("HTTP/1.1 400 Bad Request");
    // The filler brings no line end, so the final \r\n of handshake() ends that header and the
    // blank line does not follow. The server has to answer on size alone, without waiting for the
    // end of the head.
    QTest::newRow("a request head of 17 KiB is refused")
        << QStringList() << handshake("/", "X-Filler: " + QByteArray(17 * 1024, 'x'))
        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
}

void tst_HostileClients::handshakes()
{
    QFETCH(QStringList, allowedOrigins);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);

    Host host;
    host.server.setAllowedOrigins(allowedOrigins);
    QSignalSpy connected(&host.server, &QTarvelWebSocketServer::clientConnected);
    WarningCatcher catcher;
    QCOMPARE(statusOf(host.server.serverPort(), request), status);
    const bool accepted = status.contains(" 101 ");
    // An accepted client is waited for, as the signal may come after the status line. For a
    // refused one the expected count is 0, which is compared at once.
    QTRY_COMPARE(connected.size(), accepted ? 1 : 0);
    // A refusal must log exactly one warning, and an accepted client none.
    QCOMPARE(catcher.take().size(), accepted ? 0 : 1);
}

void tst_HostileClients::authenticationHook_data()
{
    QTest::addColumn<QByteArray>("request");
    // The identity the transport must carry; an invalid QVariant marks a row that must be refused.
    QTest::addColumn<QVariant>("identity");

    QTest::newRow("a known bearer token is accepted with its user attached")
        << handshake("/", "Authorization: Bearer s3cret\r\n") << QVariant(QStringLiteral("ada"));
    QTest::newRow("a known token in the query is accepted")
        << handshake("/tarvel?token=s3cret", QByteArray()) << QVariant(QStringLiteral("ada"));
    QTest::newRow("an unknown token is refused")
        << handshake("/", "Authorization: Bearer guess\r\n") << QVariant();
    QTest::newRow("a client without a token is refused")
        << handshake("/", QByteArray()) << QVariant();
}

void tst_HostileClients::authenticationHook()
{
    QFETCH(QByteArray, request);
    QFETCH(QVariant, identity);

    Host host;
    // The slot runs directly within the signal, so the decision is in the authenticator by the
    // time the emit returns.
    connect(&host.server, &QTarvelWebSocketServer::authenticationRequired, this,
        [](QTarvelWebSocketAuthenticator *authenticator) {
            // The token may come in a header or in the query. The second way matters for web
            // pages, since the browser's WebSocket interface cannot set an Authorization header.
            const bool known = authenticator->header("authorization") == "Bearer s3cret"
                || QUrlQuery(authenticator->requestUrl()).queryItemValue(QStringLiteral("token"))
                    == QLatin1String("s3cret");
            authenticator->setAllowed(known);
            if (known)
                authenticator->setIdentity(QStringLiteral("ada"));
        });
    QSignalSpy connected(&host.server, &QTarvelWebSocketServer::clientConnected);
    WarningCatcher catcher;
    const QByteArray status = statusOf(host.server.serverPort(), request);
    if (identity.isValid()) {
        QCOMPARE(status, QByteArray("HTTP/1.1 101 Switching Protocols"));
        QTRY_COMPARE(connected.size(), 1);
        // The signal's first argument is the new transport, which must carry the identity set in
        // the hook.
        QCOMPARE(
            connected.first().first().value<QTarvelWebSocketTransport *>()->identity(), identity);
        QCOMPARE(catcher.take(), QStringList());
    } else {
        QCOMPARE(status, QByteArray("HTTP/1.1 403 Forbidden"));
        // The logged reason names the host's decision, which sets it apart from a refusal over the
        // origin or the client limit.
        QCOMPARE(catcher.take(),
            QStringList {QStringLiteral("QTarvelWebSocketServer: refused a client from 127.0.0.1: "
                                        "the host refused it")});
        QCOMPARE(connected.size(), 0);
    }
}

void tst_HostileClients::clientsBeyondTheLimitAreRefused()
{
    Host host;
    // Checks the default before it is replaced by a limit small enough to reach with two clients.
    QCOMPARE(host.server.maxClients(), int(QTarvelWebSocketServer::DefaultMaxClients));
    host.server.setMaxClients(2);
    QWebSocket first;
    QWebSocket second;
    QVERIFY(open(&first, host.server.serverUrl()));
    QVERIFY(open(&second, host.server.serverUrl()));

    WarningCatcher catcher;
    // Both places are taken, so a valid handshake is turned away with a status of its own, before
    // any WebSocket exists.
    QCOMPARE(statusOf(host.server.serverPort(), handshake("/", QByteArray())),
        QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelWebSocketServer: refused a client from 127.0.0.1: the "
                                    "server already serves 2 clients")});
    QVERIFY(initialises(&first));

    // A client that leaves frees its place.
    QSignalSpy disconnected(&host.server, &QTarvelWebSocketServer::clientDisconnected);
    // Waits for the server's signal and not the client's own, because the place is freed on the
    // server's side; opening the third client earlier could still meet the limit.
    second.close();
    QVERIFY(disconnected.wait());
    QWebSocket third;
    QVERIFY(open(&third, host.server.serverUrl()));
    QVERIFY(initialises(&third));
}

// Runs the tests with a QCoreApplication, which provides the event loop that sockets and waits
// need without requiring a display.
QTEST_GUILESS_MAIN(tst_HostileClients)

#include "tst_hostileclients.moc"
