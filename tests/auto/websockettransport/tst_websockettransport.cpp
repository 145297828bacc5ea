// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "fixtures.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>
#include <QtTarvelWebSockets/QTarvelWebSocketTransport>

#include "qtarvel_p.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <memory>

namespace {

// Tests the WebSocket transport and server over real connections on the local machine. The
// transport tests put a transport on the server side of a SocketPair, while the server tests let a
// QTarvelWebSocketServer accept clients and compare its transports with those the channel holds.
// Sockets make progress only while the event loop runs, so the tests wait with signal spies and
// QTRY_ macros, and create each spy before the action it watches. Frames are read back as objects
// here; text that is not a JSON object gives an empty one.
QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Reads the channel's private list, so the tests can tell what the channel itself still holds
// apart from what the server reports in transports().
int connectedTransports(const QTarvel *channel)
{
    return QTarvelPrivate::get(channel)->transports.size();
}

// A connected pair: a client socket and the server-side socket, with a transport on
// the server side.
struct SocketPair
{
    QWebSocketServer server {QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    QWebSocket client;
    // A pending connection is a child of its server. Being declared last, this pointer is
    // destroyed first, so the socket is deleted and leaves its parent before the server would
    // delete it.
    std::unique_ptr<QWebSocket> serverSocket;

    bool open()
    {
        // Port 0 lets the system choose a free port, so parallel runs do not collide; the client
        // takes the actual one from serverUrl().
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        QSignalSpy accepted(&server, &QWebSocketServer::newConnection);
        client.open(server.serverUrl());
        // wait() reports only a signal that arrives while it waits, so a connection already
        // recorded by the spy is accepted as well.
        if (!accepted.wait() && accepted.isEmpty())
            return false;
        serverSocket.reset(server.nextPendingConnection());
        // The server can have its side ready before the client has read the handshake reply. The
        // event loop does not run between this check and the wait below, so the client's signal
        // cannot slip through in between.
        if (client.state() != QAbstractSocket::ConnectedState) {
            QSignalSpy connected(&client, &QWebSocket::connected);
            if (!connected.wait())
                return false;
        }
        return true;
    }
};

} // namespace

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
};

void tst_WebSocketTransport::incomingFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("binary");
    // An empty text means that the frame is expected to be delivered.
    QTest::addColumn<QString>("warning");

    // The parser's own description of the fault follows our fixed text.
    const auto notJson = [](const QByteArray &frame) {
        // Parses the same frame to obtain the parser's wording and offset, so the expected text
        // does not depend on how Qt phrases its errors.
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
    // An object cut short, an empty frame, a bare word, and two objects in one frame: a frame must
    // hold exactly one JSON document.
    for (const QByteArray &frame : {QByteArray(R"({"type":3)"), QByteArray(), QByteArray("hello"),
             QByteArray(R"({"type":3}{"type":4})")}) {
        QTest::addRow("text frame '%s' is dropped with a warning", frame.constData())
            << frame << false << notJson(frame);
    }
    // Valid JSON, but not an object, so it gets the other warning.
    QTest::newRow("an array is dropped with a warning")
        << QByteArray(R"([{"type":3}])") << false << notObject;
    // The length is given because the data contains a zero byte; without it the array would end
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
    // Declared after the pair, so it is destroyed before the socket it works on.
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
    QTRY_VERIFY(!received.isEmpty()
        && received.last().at(0).toJsonObject().contains(QStringLiteral("marker")));

    if (warning.isEmpty()) {
        QCOMPARE(catcher.take(), QStringList());
        // The frame under test and the marker. A dropped frame leaves just the marker, hence 1 in
        // the other branch.
        QCOMPARE(received.size(), 2);
        QCOMPARE(received.first().at(0).toJsonObject(), QJsonDocument::fromJson(frame).object());
        // The signal's second argument tells a receiver which transport the message came in on.
        QCOMPARE(received.first().at(1).value<QTarvelAbstractTransport *>(), &transport);
    } else {
        QCOMPARE(catcher.take(), QStringList {warning});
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

    const QJsonObject message = parse(QStringLiteral(
        R"({"type": 10, "id": 0, "data": {"name": "caf\u00e9 \u2603", "list": [1, 2.5, null]}})"));
    transport.sendMessage(message);
    transport.sendMessage(QJsonObject {{QStringLiteral("type"), 4}});

    QTRY_COMPARE(text.size(), 2);
    // QJsonObject keeps its keys sorted, so "data" comes first although it was written last, and
    // "list" comes before "name". The text has no spaces, and the two characters are sent as they
    // are rather than as escapes.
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

    pair.serverSocket.reset();
    // Deleting the socket leaves the transport alive with a null socket, and sending through it
    // then does nothing and warns about nothing.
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
    // The port is 0 until listen() succeeds.
    QCOMPARE(server.serverPort(), quint16(0));

    QVERIFY2(server.listen(), qPrintable(server.errorString()));
    QVERIFY(server.isListening());
    QCOMPARE(server.serverAddress(), QHostAddress(QHostAddress::LocalHost));
    QVERIFY(server.serverPort() != 0);
    // An exact comparison, so the URL must have the numeric address and no path.
    QCOMPARE(
        server.serverUrl(), QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));

    server.close();
    QVERIFY(!server.isListening());
}

void tst_WebSocketTransport::listenReportsErrors()
{
    QTcpServer occupant;
    // Holds a port for the whole test, so the server's attempt to bind the same address and port
    // has to fail.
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
    QCOMPARE(connectedTransports(&channel), 2);
    const auto transports = server.transports();
    QCOMPARE(transports.size(), 2);
    // Two clients opened together may be accepted in either order, so the test looks for
    // membership and not for a position.
    QVERIFY(transports.contains(connected.at(0).at(0).value<QTarvelWebSocketTransport *>()));
    QVERIFY(transports.contains(connected.at(1).at(0).value<QTarvelWebSocketTransport *>()));
    QVERIFY(transports.at(0) != transports.at(1));
    // clientConnected is about the server's side; each client must have finished its own handshake
    // before it can send.
    QTRY_COMPARE(first.state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(second.state(), QAbstractSocket::ConnectedState);

    // A malformed frame costs nothing but a warning: the connection keeps working, and
    // each client is answered on its own connection only.
    WarningCatcher catcher;
    // Sent ahead of the valid request on the same connection. Frames are handled in order, so once
    // the answer to the second is here, the warning for the first has been given.
    first.sendTextMessage(QStringLiteral("not json"));
    first.sendTextMessage(QStringLiteral(R"({"type":3,"id":"first"})"));
    second.sendTextMessage(QStringLiteral(R"({"type":3,"id":2})"));
    QTRY_COMPARE(firstText.size(), 1);
    QTRY_COMPARE(secondText.size(), 1);
    QCOMPARE(catcher.take().size(), 1);

    const QJsonObject firstAnswer = parse(firstText.at(0).at(0).toString());
    QCOMPARE(firstAnswer.value(QStringLiteral("type")).toInt(), 10);
    // The id comes back in the type it was sent with: the string "first" here, the number 2 for
    // the other client.
    QCOMPARE(firstAnswer.value(QStringLiteral("id")).toString(), QStringLiteral("first"));
    QVERIFY(
        firstAnswer.value(QStringLiteral("data")).toObject().contains(QStringLiteral("counter")));
    QCOMPARE(parse(secondText.at(0).at(0).toString()).value(QStringLiteral("id")).toInt(), 2);
}

void tst_WebSocketTransport::departingClientIsCleanedUp_data()
{
    QTest::addColumn<bool>("abort");
    QTest::newRow("a client that closes the connection") << false;
    // abort() closes the socket without the WebSocket closing handshake, so the server learns of
    // it from the lost connection alone.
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
    // The first client is accepted before the second is opened, which makes connected.at(0) the
    // leaving one and connected.at(1) the staying one.
    QTRY_COMPARE(connected.size(), 1);
    staying.open(server.serverUrl());
    QTRY_COMPARE(connected.size(), 2);
    // A QPointer turns null when its object is deleted, which is how the test observes the
    // deletion of transport and socket.
    QPointer<QTarvelWebSocketTransport> leavingTransport
        = connected.at(0).at(0).value<QTarvelWebSocketTransport *>();
    QPointer<QWebSocket> leavingSocket = leavingTransport->socket();
    QTRY_COMPARE(leaving.state(), QAbstractSocket::ConnectedState);

    // What the channel looks like when the server reports the departure.
    int transportsAtSignal = -1;
    connect(&server, &QTarvelWebSocketServer::clientDisconnected, this,
        [&](QTarvelWebSocketTransport *transport) {
            QCOMPARE(transport, leavingTransport.data());
            // Counted inside the signal: of the two transports one must remain, so the channel has
            // let go of the leaving client before the server reports it.
            transportsAtSignal = connectedTransports(&channel);
        });
    if (abort)
        leaving.abort();
    else
        leaving.close();

    // Waits for the deletion and not for the signal, since the handler above still receives a live
    // transport.
    QTRY_VERIFY(leavingTransport.isNull());
    QVERIFY(leavingSocket.isNull());
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(transportsAtSignal, 1);
    QCOMPARE(connectedTransports(&channel), 1);
    QCOMPARE(QTarvelPrivate::get(&channel)->transports.first(),
        connected.at(1).at(0).value<QTarvelWebSocketTransport *>());
    QCOMPARE(server.transports().size(), 1);

    // A full round trip shows that the remaining client is still served after the other's
    // departure.
    staying.sendTextMessage(QStringLiteral(R"({"type":3,"id":1})"));
    QTRY_COMPARE(stayingText.size(), 1);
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
            // readyRead can come with only part of the request line; the handler then returns and
            // waits for more.
            if (!socket->canReadLine())
                return;
            // peek() leaves the bytes in the socket's buffer, so the WebSocket server can still
            // read the whole handshake from it.
            peeked = socket->peek(socket->bytesAvailable());
            // Removes the handler before the handover. Otherwise later data would run it again and
            // hand the same socket over a second time.
            socket->disconnect(this);
            server.handleConnection(socket);
        });
    });

    QWebSocket client;
    QSignalSpy text(&client, &QWebSocket::textMessageReceived);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tarvel").arg(http.serverPort())));
    QTRY_COMPARE(connected.size(), 1);
    QVERIFY(peeked.startsWith("GET /tarvel HTTP/1.1"));
    // The server never listened itself, so the client can only have come in through
    // handleConnection().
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
    // The order of the members matters: the server is built from the channel and the spy from the
    // server, and destruction runs the other way round.
    std::unique_ptr<QTarvel> channel = std::make_unique<QTarvel>();
    std::unique_ptr<QTarvelWebSocketServer> server
        = std::make_unique<QTarvelWebSocketServer>(channel.get());
    QSignalSpy connected {server.get(), &QTarvelWebSocketServer::clientConnected};
    QUrl url;
    QWebSocket client;
    QPointer<QTarvelWebSocketTransport> transport;

    // A failing check in here returns from this function alone, so a caller has to test
    // QTest::currentTestFailed() before it goes on.
    void connectClient()
    {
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
    // Checked without running the event loop: the transport must be gone, and off the channel,
    // when the server's destructor returns. The client hears of it over the network, so its state
    // is waited for.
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
    // The server outlives its channel, then reports null for it and goes on listening.
    QCOMPARE(setup.server->channel(), nullptr);
    QWebSocket late;
    late.open(setup.url);
    // The late client is still accepted and announced, although there is no channel to connect it
    // to.
    QTRY_COMPARE(setup.connected.size(), 2);
    setup.client.close();
    QTRY_VERIFY(setup.transport.isNull());
    // The first client has been cleaned up without a channel, so the one transport left is the
    // late client's.
    QCOMPARE(setup.server->transports().size(), 1);
}

// Needs only a QCoreApplication, as the tests use sockets and no user interface.
QTEST_GUILESS_MAIN(tst_WebSocketTransport)

#include "tst_websockettransport.moc"
