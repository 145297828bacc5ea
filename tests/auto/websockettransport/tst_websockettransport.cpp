// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "fixtures.h"
#include "settingcheck.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>
#include <QtTarvelWebSockets/QTarvelWebSocketTransport>

#include "qtarvel_p.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <memory>

#ifdef Q_OS_UNIX
#    include <sys/resource.h>
#endif

namespace {

// Runs a WebSocket transport and its server against real loopback connections and checks what
// comes out on both ends: messages, warnings, signals and list sizes. Two kinds of client are
// used: QWebSocket where the protocol is to be followed, and a bare TCP client where a head or
// frame has to stop halfway. Both ends live in one thread, so nothing reaches the server until a
// test lets the event loop run, which is why spies are set up first and results are then waited
// for. Expected warnings are compared in full, so rewording one means changing its test too.
QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Reads the list the channel itself keeps, through its private class, so that a test can compare
// it with what the server reports in transports().
int connectedTransports(const QTarvel *channel)
{
    return QTarvelPrivate::get(channel)->transports.size();
}

// A connected pair: a client socket and the server-side socket, with a transport on
// the server side.
struct SocketPair
{
    // The members are destroyed in reverse order: the server-side socket goes before the server
    // that is its QObject parent, so it is deleted once, by the unique_ptr.
    QWebSocketServer server {QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    QWebSocket client;
    std::unique_ptr<QWebSocket> serverSocket;

    bool open()
    {
        // Port 0 lets the system pick a free port, so tests running side by side don't collide;
        // the client learns it from serverUrl().
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        // The spy has to exist before open(), or a connection accepted early would go uncounted.
        QSignalSpy accepted(&server, &QWebSocketServer::newConnection);
        client.open(server.serverUrl());
        // wait() sees only signals emitted while it waits. The isEmpty() test still accepts a
        // connection that was announced before that.
        if (!accepted.wait() && accepted.isEmpty())
            return false;
        serverSocket.reset(server.nextPendingConnection());
        // The server can finish the handshake before the client has read the reply. The state is
        // checked first because connected() isn't emitted a second time: waiting for it after the
        // fact would run into the timeout.
        if (client.state() != QAbstractSocket::ConnectedState) {
            QSignalSpy connected(&client, &QWebSocket::connected);
            if (!connected.wait())
                return false;
        }
        return true;
    }
};

// A client that speaks WebSocket on a bare TCP socket, so that it can stop in the middle of
// a request head or a frame, from a loopback address of its own (all of 127.0.0.0/8 is
// the loopback interface), which is the address the server counts it under.
struct RawClient
{
    // QTcpSocket can be neither copied nor moved, so neither can this struct; the tests that keep
    // several clients hold them through unique_ptr.
    QTcpSocket socket;
    QByteArray received;

    RawClient()
    {
        // Collects the bytes as they come, with HTTP reply and frames in one buffer. This needs a
        // running event loop, so received stays empty while a test only sends.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    }

    bool connectFrom(const QString &address, quint16 port)
    {
        // Binding before connecting sets the source address of the connection. No port is given,
        // so the system chooses one and several clients can share an address.
        if (!socket.bind(QHostAddress(address)))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, port);
        // This blocks without running the event loop. It still succeeds with the server in the
        // same thread, because the system completes a TCP connection from the listen backlog
        // before the server accepts it.
        return socket.waitForConnected(5000);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        // Pushes out what the system takes at once, without waiting for the event loop; what is
        // left of a large write follows when the loop runs.
        socket.flush();
    }
    // Gives the first line of the reply. Until a CRLF has arrived indexOf() is -1, and left() of a
    // negative length is empty, so a comparison with a status line fails rather than matching half
    // of one.
    QByteArray status() const { return received.left(received.indexOf("\r\n")); }

    static QByteArray handshake()
    {
        // The blank line at the end is what completes the head. Tests cut or alter this text: its
        // first 20 bytes end right after "Host", in the middle of a header name.
        return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: "
               "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n";
    }
    // The header of a final text frame of length bytes, masked with a zero mask, its length
    // in the shortest form as RFC 6455 wants it.
    static QByteArray frameHeader(qint64 length)
    {
        // 0x81 is the final-fragment bit together with opcode 1, a text frame.
        QByteArray header(1, char(0x81));
        // The top bit of the length byte says that a mask follows, which the protocol demands of
        // each client frame. A payload of 26 bytes gives 0x9a, and a header of 6 bytes with the
        // mask.
        if (length < 126) {
            header.append(char(0x80 | length));
        } else if (length < 65536) {
            // 126 announces a 16-bit length in network byte order. 1026 bytes are 0x0402, so the
            // header is 81 fe 04 02 and the mask, 8 bytes.
            header.append(char(0x80 | 126));
            header.append(char(length >> 8)).append(char(length & 0xff));
        } else {
            // 127 announces a 64-bit length, written from the highest byte down. 716826 is
            // 0x0af01a, so five zero bytes precede 0a f0 1a and the header comes to 14 bytes.
            header.append(char(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                header.append(char((length >> shift) & 0xff));
        }
        // XOR with a zero mask changes nothing, so callers append the payload as plain bytes and
        // can cut the frame wherever they like.
        return header + QByteArray(4, '\0');
    }
};

// A host with the counter, whose server listens on 127.0.0.1.
struct Host
{
    // The order of the members matters: the server is built on the channel and the spy on the
    // server, and on destruction the server goes before the channel, and the channel before the
    // registered counter.
    Counter counter;
    QTarvel channel;
    QTarvelWebSocketServer server {&channel};
    QSignalSpy connected {&server, &QTarvelWebSocketServer::clientConnected};

    Host()
    {
        channel.registerObject(QStringLiteral("counter"), &counter);
        // The spy above already exists when listening starts, so it counts each client from the
        // first one on.
        server.listen();
    }

    // A raw client from address that has completed its handshake.
    std::unique_ptr<RawClient> upgraded(const QString &address = QStringLiteral("127.0.0.1"))
    {
        auto client = std::make_unique<RawClient>();
        // The spy also holds the clients of earlier calls, so success means that the count has
        // grown, not that it isn't zero.
        const int before = connected.size();
        if (!client->connectFrom(address, server.serverPort()))
            return nullptr;
        client->send(RawClient::handshake());
        QDeadlineTimer deadline(5000);
        // Waits in slices of 100 ms, for about 5 s at most. Each slice runs the event loop that
        // both the server and this client depend on, and ends early when a client is reported.
        while (connected.size() == before && !deadline.hasExpired())
            connected.wait(100);
        // The server may report the client before its reply has been read here. A short extra wait
        // lets the reply arrive, so that the next line clears it.
        if (connected.size() == before || !client->received.contains("\r\n\r\n"))
            QTest::qWait(50);
        // Drops the HTTP reply so that later searches in received look only at frames.
        client->received.clear();
        // A handshake that was refused or took too long gives a null pointer, which callers must
        // check before they use the client.
        return connected.size() > before ? std::move(client) : nullptr;
    }
};

// Builds a request of a chosen size: with a one-digit id it is 26 bytes plus the padding, so a
// padding of 1000 gives 1026 bytes.
QByteArray initRequest(int id, int padding)
{
    return QByteArray(R"({"type":3,"id":)") + QByteArray::number(id) + R"(,"pad":")"
        + QByteArray(padding, 'x') + R"("})";
}

} // namespace

// A slot whose name ends in _data supplies the rows for the test of the same name, which then runs
// once for each row. Each test builds its own channel and server, so no state passes from one to
// the next.
class tst_WebSocketTransport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void incomingFrames_data();
    void incomingFrames();
    void outgoingMessagesAreCompactTextFrames();
    void transportOutlivesItsSocket();

    void listensOnLoopbackByDefault();
    void listenReportsErrors();
    void clientsReachTheChannel();
    void departingClientIsCleanedUp_data();
    void departingClientIsCleanedUp();
    void handleConnectionTakesOverAnHttpSocket();
    void serverGoingFirstTakesItsClients();
    void channelGoingFirstLeavesLaterClientsWithout();

    void unfinishedMessagesShareABudget_data();
    void unfinishedMessagesShareABudget();
    void clientsThatHoldOnAreTimedOut_data();
    void clientsThatHoldOnAreTimedOut();
    void slowRequestHeadsLockNoOneOut_data();
    void slowRequestHeadsLockNoOneOut();
    void aLargeAnswerReachesAClientThatReads();
    void aHeadOfBareLineFeedsIsRefusedAtOnce();
    void clientsAreCappedByTheDescriptorLimit();
    void settings_data();
    void settings();
};

void tst_WebSocketTransport::incomingFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QString>("warning");

    // The parser's own description of the fault follows our fixed text.
    const auto notJson = [](const QByteArray &frame) {
        // Asking the parser here, rather than writing its wording out, keeps the expected text in
        // step with the Qt that the test runs with.
        QJsonParseError error;
        QJsonDocument::fromJson(frame, &error);
        return QStringLiteral("QTarvelWebSocketTransport: dropped a frame that is not valid "
                              "JSON (%1 at offset %2)")
            .arg(error.errorString())
            .arg(error.offset);
    };
    const QString notObject
        = QStringLiteral("QTarvelWebSocketTransport: dropped a frame that is not a JSON object");

    QTest::newRow("an object in a text frame is delivered")
        << QByteArray(R"({"type":3,"id":"x\u00e9"})") << false << QString();
    QTest::newRow("an object in a binary frame is delivered")
        << QByteArray(R"({"type":4})") << true << QString();
    // These are an object cut short, an empty frame, a bare word, and two objects in one frame,
    // where the text after the first object is the fault.
    for (const QByteArray &frame : {QByteArray(R"({"type":3)"), QByteArray(), QByteArray("hello"),
             QByteArray(R"({"type":3}{"type":4})")}) {
        QTest::addRow("text frame '%s' is dropped with a warning", frame.constData())
            << frame << false << notJson(frame);
    }
    QTest::newRow("an array is dropped with a warning")
        << QByteArray(R"([{"type":3}])") << false << notObject;
    // The length is given because the array holds a zero byte: taken as a C string it would end
    // after the first byte.
    const QByteArray garbage("\xff\x00\x01", 3);
    QTest::newRow("a binary frame that is not JSON is dropped with a warning")
        << garbage << true << notJson(garbage);
}

void tst_WebSocketTransport::incomingFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, binary);
    QFETCH(QString, warning);

    SocketPair pair;
    QVERIFY(pair.open());
    // Declared after the pair, so the transport is gone before the socket it uses.
    QTarvelWebSocketTransport transport(pair.serverSocket.get());
    QSignalSpy received(&transport, &QTarvelAbstractTransport::messageReceived);

    WarningCatcher catcher;
    if (binary)
        pair.client.sendBinaryMessage(frame);
    else
        pair.client.sendTextMessage(QString::fromUtf8(frame));
    // A marker frame behind the one under test: once it arrives, the frame before it
    // has been handled.
    pair.client.sendTextMessage(QStringLiteral(R"({"marker":true})"));
    // Frames on one connection are handled in order, so the marker works for dropped frames too,
    // for which no signal would ever come.
    QTRY_VERIFY(!received.isEmpty()
        && received.last().at(0).toJsonObject().contains(QStringLiteral("marker")));

    if (warning.isEmpty()) {
        QCOMPARE(catcher.take(), QStringList());
        // Two messages: the frame under test, then the marker. The signal also carries the
        // transport it came from, which lets a receiver answer on the right connection.
        QCOMPARE(received.size(), 2);
        QCOMPARE(received.first().at(0).toJsonObject(), QJsonDocument::fromJson(frame).object());
        QCOMPARE(received.first().at(1).value<QTarvelAbstractTransport *>(), &transport);
    } else {
        QCOMPARE(catcher.take(), QStringList {warning});
        // Only the marker was delivered, so the faulty frame gave a warning and no message, and
        // did not end the connection.
        QCOMPARE(received.size(), 1);
    }
}

void tst_WebSocketTransport::outgoingMessagesAreCompactTextFrames()
{
    SocketPair pair;
    QVERIFY(pair.open());
    QTarvelWebSocketTransport transport(pair.serverSocket.get());
    QSignalSpy text(&pair.client, &QWebSocket::textMessageReceived);
    QSignalSpy binary(&pair.client, &QWebSocket::binaryMessageReceived);

    // The input has spaces, escapes and keys out of order on purpose, so that the text sent can't
    // match by merely being passed through.
    const QJsonObject message = parse(QStringLiteral(
        R"({"type": 10, "id": 0, "data": {"name": "caf\u00e9 \u2603", "list": [1, 2.5, null]}})"));
    transport.sendMessage(message);
    transport.sendMessage(QJsonObject {{QStringLiteral("type"), 4}});

    QTRY_COMPARE(text.size(), 2);
    // QJsonObject keeps its keys sorted, hence data, id, type and, inside, list before name. The
    // compact form has no spaces and writes the letters as UTF-8 rather than as escapes.
    QCOMPARE(text.at(0).at(0).toString(),
        QString::fromUtf8(R"({"data":{"list":[1,2.5,null],"name":"café ☃"},"id":0,"type":10})"));
    QCOMPARE(text.at(1).at(0).toString(), QStringLiteral(R"({"type":4})"));
    QCOMPARE(binary.size(), 0);
}

void tst_WebSocketTransport::transportOutlivesItsSocket()
{
    SocketPair pair;
    QVERIFY(pair.open());
    QTarvelWebSocketTransport transport(pair.serverSocket.get());
    QCOMPARE(transport.socket(), pair.serverSocket.get());

    // Deletes the socket under a living transport. From here on socket() has to be null, and
    // sending has to drop the message without a warning.
    pair.serverSocket.reset();
    QCOMPARE(transport.socket(), nullptr);
    WarningCatcher catcher;
    transport.sendMessage(QJsonObject {{QStringLiteral("type"), 4}});
    QCOMPARE(catcher.take(), QStringList());
}

void tst_WebSocketTransport::listensOnLoopbackByDefault()
{
    QTarvel channel;
    QTarvelWebSocketServer server(&channel);
    QCOMPARE(server.channel(), &channel);
    QVERIFY(!server.isListening());
    QCOMPARE(server.serverPort(), quint16(0));

    QVERIFY2(server.listen(), qPrintable(server.errorString()));
    QVERIFY(server.isListening());
    QCOMPARE(server.serverAddress(), QHostAddress(QHostAddress::LocalHost));
    QVERIFY(server.serverPort() != 0);
    QCOMPARE(
        server.serverUrl(), QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));

    server.close();
    QVERIFY(!server.isListening());
}

void tst_WebSocketTransport::listenReportsErrors()
{
    QTcpServer occupant;
    // Holds a port for the whole test, so that the server's attempt at the same address and port
    // must fail.
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));

    QTarvel channel;
    QTarvelWebSocketServer server(&channel);
    QVERIFY(!server.listen(QHostAddress::LocalHost, occupant.serverPort()));
    QVERIFY(!server.isListening());
    QVERIFY(!server.errorString().isEmpty());
}

void tst_WebSocketTransport::clientsReachTheChannel()
{
    Counter counter;
    QTarvel channel;
    channel.registerObject(QStringLiteral("counter"), &counter);
    QTarvelWebSocketServer server(&channel);
    QSignalSpy connected(&server, &QTarvelWebSocketServer::clientConnected);
    QVERIFY(server.listen());

    QWebSocket first;
    QWebSocket second;
    QSignalSpy firstText(&first, &QWebSocket::textMessageReceived);
    QSignalSpy secondText(&second, &QWebSocket::textMessageReceived);
    first.open(server.serverUrl());
    second.open(server.serverUrl());
    QTRY_COMPARE(connected.size(), 2);
    // The channel's list and the server's are kept apart, so both are checked: each client must be
    // in the two of them, with a transport of its own.
    QCOMPARE(connectedTransports(&channel), 2);
    const auto transports = server.transports();
    QCOMPARE(transports.size(), 2);
    QVERIFY(transports.contains(connected.at(0).at(0).value<QTarvelWebSocketTransport *>()));
    QVERIFY(transports.contains(connected.at(1).at(0).value<QTarvelWebSocketTransport *>()));
    QVERIFY(transports.at(0) != transports.at(1));
    // Being reported by the server doesn't mean that the client has read its handshake reply, and
    // a message sent before that would not go out.
    QTRY_COMPARE(first.state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(second.state(), QAbstractSocket::ConnectedState);

    // A malformed frame costs nothing but a warning: the connection keeps working, and
    // each client is answered on its own connection only.
    WarningCatcher catcher;
    first.sendTextMessage(QStringLiteral("not json"));
    first.sendTextMessage(QStringLiteral(R"({"type":3,"id":"first"})"));
    second.sendTextMessage(QStringLiteral(R"({"type":3,"id":2})"));
    QTRY_COMPARE(firstText.size(), 1);
    QTRY_COMPARE(secondText.size(), 1);
    // Exactly one warning, for the bad frame. That frame gets no answer either, so the first
    // client has a single one, to its second message.
    QCOMPARE(catcher.take().size(), 1);

    // The answer to a request of type 3 has type 10 and repeats the id in the kind it came in: a
    // string for the first client, a number for the second.
    const QJsonObject firstAnswer = parse(firstText.at(0).at(0).toString());
    QCOMPARE(firstAnswer.value(QStringLiteral("type")).toInt(), 10);
    QCOMPARE(firstAnswer.value(QStringLiteral("id")).toString(), QStringLiteral("first"));
    QVERIFY(
        firstAnswer.value(QStringLiteral("data")).toObject().contains(QStringLiteral("counter")));
    QCOMPARE(parse(secondText.at(0).at(0).toString()).value(QStringLiteral("id")).toInt(), 2);
}

void tst_WebSocketTransport::departingClientIsCleanedUp_data()
{
    QTest::addColumn<bool>("abort");
    QTest::newRow("a client that closes the connection") << false;
    QTest::newRow("a client that drops the TCP connection") << true;
}

void tst_WebSocketTransport::departingClientIsCleanedUp()
{
    QFETCH(bool, abort);

    QTarvel channel;
    QTarvelWebSocketServer server(&channel);
    QSignalSpy connected(&server, &QTarvelWebSocketServer::clientConnected);
    QSignalSpy disconnected(&server, &QTarvelWebSocketServer::clientDisconnected);
    QVERIFY(server.listen());

    QWebSocket leaving;
    QWebSocket staying;
    QSignalSpy stayingText(&staying, &QWebSocket::textMessageReceived);
    leaving.open(server.serverUrl());
    // Waiting for each client before opening the next one fixes the order, so connected.at(0)
    // belongs to the leaving client and at(1) to the staying one.
    QTRY_COMPARE(connected.size(), 1);
    staying.open(server.serverUrl());
    QTRY_COMPARE(connected.size(), 2);
    // QPointers turn null when their objects are deleted, which is how the test sees that both the
    // transport and its socket are freed and not just taken off a list.
    QPointer<QTarvelWebSocketTransport> leavingTransport
        = connected.at(0).at(0).value<QTarvelWebSocketTransport *>();
    QPointer<QWebSocket> leavingSocket = leavingTransport->socket();
    // The client must have finished its handshake, or close() would break off an attempt to
    // connect instead of closing an open connection.
    QTRY_COMPARE(leaving.state(), QAbstractSocket::ConnectedState);

    // What the channel looks like when the server reports the departure.
    int transportsAtSignal = -1;
    connect(&server, &QTarvelWebSocketServer::clientDisconnected, this,
        [&](QTarvelWebSocketTransport *transport) {
            // On a mismatch QCOMPARE only leaves the lambda. The count then stays at -1, a value
            // no list can have, as it does if the signal never comes.
            QCOMPARE(transport, leavingTransport.data());
            transportsAtSignal = connectedTransports(&channel);
        });
    if (abort)
        leaving.abort();
    else
        leaving.close();

    QTRY_VERIFY(leavingTransport.isNull());
    QVERIFY(leavingSocket.isNull());
    QCOMPARE(disconnected.size(), 1);
    // One, not two: the channel has already let go of the transport when the signal is emitted,
    // yet the transport itself can still be used by the slot.
    QCOMPARE(transportsAtSignal, 1);
    QCOMPARE(connectedTransports(&channel), 1);
    QCOMPARE(QTarvelPrivate::get(&channel)->transports.first(),
        connected.at(1).at(0).value<QTarvelWebSocketTransport *>());
    QCOMPARE(server.transports().size(), 1);

    staying.sendTextMessage(QStringLiteral(R"({"type":3,"id":1})"));
    QTRY_COMPARE(stayingText.size(), 1);
    // The staying client still gets its answer, and no second departure has been reported in the
    // meantime.
    QCOMPARE(disconnected.size(), 1);
}

void tst_WebSocketTransport::handleConnectionTakesOverAnHttpSocket()
{
    Counter counter;
    QTarvel channel;
    channel.registerObject(QStringLiteral("counter"), &counter);
    QTarvelWebSocketServer server(&channel);
    QSignalSpy connected(&server, &QTarvelWebSocketServer::clientConnected);

    // An HTTP server of the application's own, which looks at each request before it
    // decides who serves it: the request has arrived and is still unread when the
    // socket is handed over.
    QTcpServer http;
    QVERIFY(http.listen(QHostAddress::LocalHost, 0));
    QByteArray peeked;
    connect(&http, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = http.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, this, [&, socket] {
            // The request may arrive in pieces, so this waits for a whole first line before it
            // decides.
            if (!socket->canReadLine())
                return;
            // peek() leaves the bytes in the socket's buffer. With read() they would be gone, and
            // the server would wait for a request that never comes.
            peeked = socket->peek(socket->bytesAvailable());
            // Cuts the application's own slot off before the hand-over, so that later data on this
            // socket doesn't trigger a second one.
            socket->disconnect(this);
            server.handleConnection(socket);
        });
    });

    QWebSocket client;
    QSignalSpy text(&client, &QWebSocket::textMessageReceived);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tarvel").arg(http.serverPort())));
    QTRY_COMPARE(connected.size(), 1);
    QVERIFY(peeked.startsWith("GET /tarvel HTTP/1.1"));
    // The server never listens here: taking over a socket is independent of its own port.
    QVERIFY(!server.isListening());
    QCOMPARE(connectedTransports(&channel), 1);

    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
    client.sendTextMessage(QStringLiteral(R"({"type":3,"id":7})"));
    QTRY_COMPARE(text.size(), 1);
    QCOMPARE(parse(text.at(0).at(0).toString()).value(QStringLiteral("id")).toInt(), 7);
}

// A channel and its server, with one client connected.
struct ServerWithClient
{
    // Channel and server are held by pointers so that a test can destroy either of them first. The
    // server is built from the channel and the spy from the server, so the order of the members
    // has to stay.
    std::unique_ptr<QTarvel> channel = std::make_unique<QTarvel>();
    std::unique_ptr<QTarvelWebSocketServer> server
        = std::make_unique<QTarvelWebSocketServer>(channel.get());
    QSignalSpy connected {server.get(), &QTarvelWebSocketServer::clientConnected};
    QUrl url;
    QWebSocket client;
    QPointer<QTarvelWebSocketTransport> transport;

    void connectClient()
    {
        // These macros return from this helper alone when they fail, so callers have to ask
        // QTest::currentTestFailed() before they go on; transport may still be null then.
        QVERIFY(server->listen());
        url = server->serverUrl();
        client.open(url);
        QTRY_COMPARE(connected.size(), 1);
        QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
        transport = connected.at(0).at(0).value<QTarvelWebSocketTransport *>();
    }
};

void tst_WebSocketTransport::serverGoingFirstTakesItsClients()
{
    ServerWithClient setup;
    setup.connectClient();
    if (QTest::currentTestFailed())
        return;

    setup.server.reset();
    // No event loop has run since the reset, so the transport is deleted within the server's
    // destructor and not at some later time. The client learns of it only once events are
    // processed.
    QVERIFY(setup.transport.isNull());
    QCOMPARE(connectedTransports(setup.channel.get()), 0);
    QTRY_COMPARE(setup.client.state(), QAbstractSocket::UnconnectedState);
}

void tst_WebSocketTransport::channelGoingFirstLeavesLaterClientsWithout()
{
    ServerWithClient setup;
    setup.connectClient();
    if (QTest::currentTestFailed())
        return;

    setup.channel.reset();
    QCOMPARE(setup.server->channel(), nullptr);
    QWebSocket late;
    late.open(setup.url);
    // The server outlives its channel and still accepts clients, so the count goes from one to two
    // although there is no channel to attach the second to.
    QTRY_COMPARE(setup.connected.size(), 2);
    setup.client.close();
    QTRY_VERIFY(setup.transport.isNull());
    // What remains is the late client's transport: the one that left was cleaned up even without a
    // channel.
    QCOMPARE(setup.server->transports().size(), 1);
}

void tst_WebSocketTransport::unfinishedMessagesShareABudget_data()
{
    QTest::addColumn<int>("clients");
    QTest::addColumn<bool>("oneRefused");

    // Each sends 600 KiB of a 700 KiB message, well within the 8 MiB of one message.
    QTest::newRow("one unfinished message within the budget passes") << 1 << false;
    // Two parts of 600 KiB make 1200 KiB, past the budget of 1024 KiB that the test sets, while a
    // single one stays below it.
    QTest::newRow("two that pass it together: one client is disconnected") << 2 << true;
}

void tst_WebSocketTransport::unfinishedMessagesShareABudget()
{
    QFETCH(int, clients);
    QFETCH(bool, oneRefused);

    Host host;
    // 1 << 20 is 1048576 bytes, the number that the expected warning names.
    host.server.setMaxUnfinishedIncomingBytes(1 << 20);
    std::vector<std::unique_ptr<RawClient>> senders;
    for (int i = 0; i < clients; ++i) {
        senders.push_back(host.upgraded());
        QVERIFY(senders.back());
    }
    const std::unique_ptr<RawClient> bystander = host.upgraded();
    QVERIFY(bystander);

    WarningCatcher catcher;
    const QByteArray message = initRequest(1, 700 << 10);
    const QByteArray frame = RawClient::frameHeader(message.size()) + message;
    // 614400 bytes, counted from the start of the frame and so including its header of 14 bytes.
    // The whole frame has 716840 bytes, which leaves 102440 to send later.
    const int part = 600 << 10;
    for (const auto &sender : senders)
        sender->send(frame.left(part));
    const auto isClosed = [](const std::unique_ptr<RawClient> &client) {
        return client->socket.state() == QAbstractSocket::UnconnectedState;
    };
    if (oneRefused) {
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(senders.cbegin(), senders.cend(), isClosed), 10000);
        // One warning and no more: once a client is closed, its part no longer counts, and the
        // other one is back within the budget. Which of the two is closed is left open.
        QCOMPARE(catcher.take(),
            QStringList {
                QStringLiteral("QTarvelWebSocketTransport: closing the connection of a "
                               "client that would take the unfinished messages of all "
                               "clients past the server's budget (limit: 1048576 bytes)")});
    }
    // The others finish their messages and are answered, as is a client that sends little.
    for (const auto &sender : senders) {
        if (isClosed(sender))
            continue;
        sender->send(frame.mid(part));
        // Frames from a server aren't masked, so the answer can be searched as plain text.
        QTRY_VERIFY_WITH_TIMEOUT(sender->received.contains(R"("id":1)"), 10000);
    }
    QCOMPARE(std::count_if(senders.cbegin(), senders.cend(), isClosed), oneRefused ? 1 : 0);
    bystander->send(RawClient::frameHeader(initRequest(2, 0).size()) + initRequest(2, 0));
    QTRY_VERIFY(bystander->received.contains(R"("id":2)"));
    // take() empties the catcher, so this covers only what came after the expected warning.
    QCOMPARE(catcher.take(), QStringList());
}

void tst_WebSocketTransport::clientsThatHoldOnAreTimedOut_data()
{
    QTest::addColumn<int>("messageTimeout");
    QTest::addColumn<int>("idleTimeout");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("warning");

    const QByteArray message = initRequest(1, 1000);
    // The header promises 1026 bytes and 500 follow, so the message stays unfinished. The idle
    // timeout is 0 here, and the warning expected is the one about the message.
    QTest::newRow("a message begun and not finished")
        << 300 << 0 << (RawClient::frameHeader(message.size()) + message.left(500))
        << QStringLiteral("QTarvelWebSocketTransport: closing the connection of a client that "
                          "takes too long to finish a message (limit: 300 ms)");
    QTest::newRow("a client that sends nothing, with an idle timeout")
        << 0 << 300 << QByteArray()
        << QStringLiteral("QTarvelWebSocketTransport: closing the connection of a client that "
                          "has sent nothing for too long (limit: 300 ms)");
    // The message is complete, so the time limit for messages has nothing to measure, and 30 s
    // would be too long to fire within the test anyway. Only the idle timeout is left, counted
    // after a client that did send something.
    QTest::newRow("a client that sends a message, then nothing")
        << 30000 << 300 << (RawClient::frameHeader(message.size()) + message)
        << QStringLiteral("QTarvelWebSocketTransport: closing the connection of a client that "
                          "has sent nothing for too long (limit: 300 ms)");
}

void tst_WebSocketTransport::clientsThatHoldOnAreTimedOut()
{
    QFETCH(int, messageTimeout);
    QFETCH(int, idleTimeout);
    QFETCH(QByteArray, sent);
    QFETCH(QString, warning);

    Host host;
    QCOMPARE(host.server.incomingMessageTimeout(),
        int(QTarvelWebSocketServer::DefaultIncomingMessageTimeout));
    QCOMPARE(host.server.idleTimeout(), 0);
    // Both limits are set before the client connects, so they are in force for it from the start.
    host.server.setIncomingMessageTimeout(messageTimeout);
    host.server.setIdleTimeout(idleTimeout);
    const std::unique_ptr<RawClient> client = host.upgraded();
    QVERIFY(client);
    QSignalSpy left(&host.server, &QTarvelWebSocketServer::clientDisconnected);

    WarningCatcher catcher;
    client->send(sent);
    QTRY_COMPARE_WITH_TIMEOUT(client->socket.state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(catcher.take(), QStringList {warning});
    // The two ends notice the closing at different moments, so the server's signal is waited for
    // even though the client is already disconnected.
    QTRY_COMPARE(left.size(), 1);
    QVERIFY(host.server.transports().isEmpty());
}

void tst_WebSocketTransport::slowRequestHeadsLockNoOneOut_data()
{
    QTest::addColumn<int>("maxClients");
    QTest::addColumn<int>("maxHandshakes");
    QTest::addColumn<QStringList>("slowFrom");
    QTest::addColumn<QString>("newcomerFrom");
    QTest::addColumn<QString>("warning");

    const QString a = QStringLiteral("127.0.0.2");
    const QString b = QStringLiteral("127.0.0.3");
    const QString c = QStringLiteral("127.0.0.4");
    const QString gaveWay = QStringLiteral("QTarvelWebSocketServer: refused a client from "
                                           "127.0.0.2: its request was unfinished when another "
                                           "client needed its place");
    // Each address keeps two handshakes for certain.
    QTest::newRow("slow heads that fill the clients give way to another address")
        << 4 << 256 << QStringList {a, a, a, a} << b << gaveWay;
    // The same four slow heads, but now the limit reached is that of handshakes, with plenty of
    // room among the clients. The busy address holds four places, two more than it is sure of.
    QTest::newRow("slow heads that fill the handshakes give way to another address")
        << 1024 << 4 << QStringList {a, a, a, a} << b << gaveWay;
    // The newcomer comes from the busy address itself. It still gets in, at the expense of that
    // address's oldest unfinished request, so the warning is the same.
    QTest::newRow("a newcomer of the busy address takes its oldest place")
        << 1024 << 4 << QStringList {a, a, a, a} << a << gaveWay;
    // Two addresses with two handshakes each fill all four places, and neither is past its two. No
    // one has to give way, so the newcomer is turned away.
    QTest::newRow("addresses within their budgets keep their places")
        << 1024 << 4 << QStringList {a, a, b, b} << c
        << QStringLiteral("QTarvelWebSocketServer: refused a client from 127.0.0.4: the server "
                          "already has 4 handshakes under way");
}

void tst_WebSocketTransport::slowRequestHeadsLockNoOneOut()
{
    QFETCH(int, maxClients);
    QFETCH(int, maxHandshakes);
    QFETCH(QStringList, slowFrom);
    QFETCH(QString, newcomerFrom);
    QFETCH(QString, warning);

    Host host;
    QCOMPARE(host.server.maxHandshakes(), int(QTarvelWebSocketServer::DefaultMaxHandshakes));
    QCOMPARE(host.server.maxHandshakesPerAddress(),
        int(QTarvelWebSocketServer::DefaultMaxHandshakesPerAddress));
    host.server.setMaxClients(maxClients);
    host.server.setMaxHandshakes(maxHandshakes);
    host.server.setMaxHandshakesPerAddress(2);

    std::vector<std::unique_ptr<RawClient>> slow;
    for (const QString &address : slowFrom) {
        slow.push_back(std::make_unique<RawClient>());
        QVERIFY(slow.back()->connectFrom(address, host.server.serverPort()));
        // Twenty bytes end inside the head, so the server has to keep each of these connections
        // open as a handshake under way.
        slow.back()->send(RawClient::handshake().left(20));
    }
    WarningCatcher catcher;
    RawClient newcomer;
    QVERIFY(newcomer.connectFrom(newcomerFrom, host.server.serverPort()));
    newcomer.send(RawClient::handshake());
    QTRY_VERIFY_WITH_TIMEOUT(newcomer.received.contains("\r\n"), 5000);

    // The warning of the row decides which outcome is expected: 101 if a slow client gave way to
    // the newcomer, 503 if the newcomer was refused.
    const bool gaveWay = warning.contains(QLatin1String("needed its place"));
    QCOMPARE(newcomer.status(),
        gaveWay ? QByteArray("HTTP/1.1 101 Switching Protocols")
                : QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(catcher.take(), QStringList {warning});
    // The oldest slow head of the busy address is the one that gave way.
    if (gaveWay)
        QTRY_COMPARE(slow.front()->status(), QByteArray("HTTP/1.1 408 Request Timeout"));
    // Starts after the client that gave way, if one did. The others must have received nothing and
    // still be connected, so making room costs a single connection.
    for (size_t i = gaveWay ? 1 : 0; i < slow.size(); ++i) {
        QCOMPARE(slow.at(i)->received, QByteArray());
        QCOMPARE(slow.at(i)->socket.state(), QAbstractSocket::ConnectedState);
    }
}

void tst_WebSocketTransport::aHeadOfBareLineFeedsIsRefusedAtOnce()
{
    Host host;
    WarningCatcher catcher;
    RawClient client;
    QVERIFY(client.connectFrom(QStringLiteral("127.0.0.1"), host.server.serverPort()));
    // The head now ends in two bare line feeds. A server that only looked for CR LF CR LF would
    // take it for unfinished and go on waiting.
    client.send(RawClient::handshake().replace("\r\n", "\n"));
    // Well before the handshake timeout of 10 s, which would answer 408.
    QTRY_VERIFY_WITH_TIMEOUT(client.received.contains("\r\n"), 5000);
    QCOMPARE(client.status(), QByteArray("HTTP/1.1 400 Bad Request"));
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelWebSocketServer: refused a client from 127.0.0.1: "
                                    "its request head ends its lines without carriage returns")});
}

void tst_WebSocketTransport::aLargeAnswerReachesAClientThatReads()
{
    Host host;
    // The limit is measured before a write: an answer far larger than it still leaves.
    connect(&host.server, &QTarvelWebSocketServer::clientConnected, this,
        [](QTarvelWebSocketTransport *transport) {
            // Set as each client is announced, because the server creates the transports. 64 KiB
            // for one connection and 128 KiB for all are both far below the answer of over 1 MiB
            // that the label causes.
            transport->setMaxOutgoingBufferSize(64 << 10);
        });
    host.server.setMaxUnreadOutgoingBytes(128 << 10);
    host.counter.setLabel(QString(1 << 20, QLatin1Char('x')));
    QWebSocket client;
    QSignalSpy answers(&client, &QWebSocket::textMessageReceived);
    client.open(host.server.serverUrl());
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);

    WarningCatcher catcher;
    for (int id = 1; id <= 3; ++id) {
        client.sendTextMessage(QStringLiteral(R"({"type":3,"id":%1})").arg(id));
        // Each answer is awaited before the next request. Sent all at once, the second answer
        // could find the first one still unread and past both limits.
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), id, 10000);
        QVERIFY(answers.last().at(0).toString().contains(host.counter.label()));
    }
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(catcher.take(), QStringList());
}

void tst_WebSocketTransport::clientsAreCappedByTheDescriptorLimit()
{
#ifndef Q_OS_UNIX
    QSKIP("The limit of open files is a Unix one");
#else
    rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // 64 descriptors are left to the rest of the process: room for two clients here.
    rlimit lowered = saved;
    // 66 descriptors in all, less the 64 set aside, leave 2 clients. Only the soft limit is
    // lowered; the hard one stays, so the old value can be put back without privileges.
    lowered.rlim_cur = 64 + 2;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The guard runs on each way out, including a failed check. It is declared before the host, so
    // the limit returns only after the host's sockets are closed.
    const auto restore = qScopeGuard([&saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });

    Host host;
    host.server.setMaxClients(1000);
    // The 1000 asked for is cut down to what the descriptors allow, and the getter returns the
    // value in force, not the one requested.
    QCOMPARE(host.server.maxClients(), 2);
    // Both ends of a connection are in this process, so each client uses two of the 66
    // descriptors; the clients here must stay few.
    const std::unique_ptr<RawClient> first = host.upgraded();
    const std::unique_ptr<RawClient> second = host.upgraded();
    QVERIFY(first && second);

    WarningCatcher catcher;
    RawClient third;
    QVERIFY(third.connectFrom(QStringLiteral("127.0.0.1"), host.server.serverPort()));
    third.send(RawClient::handshake());
    QTRY_VERIFY(third.received.contains("\r\n"));
    QCOMPARE(third.status(), QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelWebSocketServer: refused a client from 127.0.0.1: "
                                    "the server already serves 2 clients")});
#endif
}

void tst_WebSocketTransport::settings_data()
{
    QTest::addColumn<bool>("ofServer");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QStringList>("warnings");

    // Wraps byte counts as qint64, so that these variants hold the same type whether the number
    // comes from a literal or a constant.
    const auto bytes = [](qint64 value) { return QVariant::fromValue(value); };
    QTest::newRow("message size") << false << QByteArray("maxIncomingMessageSize") << bytes(1024)
                                  << bytes(1024) << QStringList();
    // Out-of-range values are treated in two ways. This one is raised to 0 without a warning, like
    // a negative count of clients.
    QTest::newRow("a negative message size is bounded")
        << false << QByteArray("maxIncomingMessageSize") << bytes(-5) << bytes(0) << QStringList();
    QTest::newRow("the message size it has")
        << false << QByteArray("maxIncomingMessageSize")
        << bytes(QTarvelWebSocketTransport::DefaultMaxIncomingMessageSize)
        << bytes(QTarvelWebSocketTransport::DefaultMaxIncomingMessageSize) << QStringList();
    QTest::newRow("nesting depth")
        << false << QByteArray("maxNestingDepth") << QVariant(8) << QVariant(8) << QStringList();
    // Here the value is refused instead: the setting keeps its default and a warning names the
    // setting and the value.
    QTest::newRow("a nesting depth below 1 is ignored")
        << false << QByteArray("maxNestingDepth") << QVariant(0)
        << QVariant(int(QTarvelAbstractTransport::DefaultMaxNestingDepth))
        << QStringList {
               QStringLiteral("QTarvelWebSocketTransport: ignored a maxNestingDepth below 1 (0)")};
    QTest::newRow("output buffer") << false << QByteArray("maxOutgoingBufferSize") << bytes(4096)
                                   << bytes(4096) << QStringList();
    // Unlike a negative message size, a negative buffer size isn't raised to 0 but ignored, with a
    // warning.
    QTest::newRow("a negative output buffer is ignored")
        << false << QByteArray("maxOutgoingBufferSize") << bytes(-1)
        << bytes(QTarvelWebSocketTransport::DefaultMaxOutgoingBufferSize)
        << QStringList {QStringLiteral(
               "QTarvelWebSocketTransport: ignored a negative maxOutgoingBufferSize (-1)")};
    QTest::newRow("clients") << true << QByteArray("maxClients") << QVariant(10) << QVariant(10)
                             << QStringList();
    QTest::newRow("a negative count of clients is 0")
        << true << QByteArray("maxClients") << QVariant(-3) << QVariant(0) << QStringList();
    QTest::newRow("origins") << true << QByteArray("allowedOrigins")
                             << QVariant(QStringList {QStringLiteral("https://a.example")})
                             << QVariant(QStringList {QStringLiteral("https://a.example")})
                             << QStringList();
    QTest::newRow("handshake timeout") << true << QByteArray("handshakeTimeout") << QVariant(2500)
                                       << QVariant(2500) << QStringList();
    QTest::newRow("a handshake timeout below 1 ms is ignored")
        << true << QByteArray("handshakeTimeout") << QVariant(0)
        << QVariant(int(QTarvelWebSocketServer::DefaultHandshakeTimeout))
        << QStringList {
               QStringLiteral("QTarvelWebSocketServer: ignored a handshakeTimeout below 1 ms (0)")};
}

void tst_WebSocketTransport::settings()
{
    QFETCH(bool, ofServer);
    QFETCH(QByteArray, name);
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    QFETCH(QStringList, warnings);

    QTarvel channel;
    QTarvelWebSocketServer server(&channel);
    // No socket is needed, since the settings are stored in the transport itself.
    QTarvelWebSocketTransport transport(nullptr);
    // The cast gives both branches of the conditional a common type; pointers to two unrelated
    // classes would not compile there.
    checkSetting(ofServer ? static_cast<QObject *>(&server) : &transport, name.constData(), value,
        expected, warnings);
}

// Supplies main() with a QCoreApplication, so there is an event loop for the sockets and spies but
// no need for a display.
QTEST_GUILESS_MAIN(tst_WebSocketTransport)

#include "tst_websockettransport.moc"
