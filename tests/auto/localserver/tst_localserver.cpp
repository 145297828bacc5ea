// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The local socket server and transport as a client on a raw socket sees them: the limit
// of clients, answers that leave in the order of their requests however they are
// written, and the limit of unread output.

#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelLocalSocket/QTarvelLocalServer>

#include <QtCore/QEventLoop>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <functional>
#include <memory>
#include <utility>

class Service : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE int add(int a, int b) const { return a + b; }
    Q_INVOKABLE QString echo(const QString &text) const { return text; }
    // Runs an event loop of its own until release() is called, or gives up after a while.
    Q_INVOKABLE bool waitForRelease()
    {
        QEventLoop loop;
        connect(this, &Service::released, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        return std::exchange(m_released, false);
    }
    Q_INVOKABLE void release()
    {
        m_released = true;
        Q_EMIT released();
    }

Q_SIGNALS:
    void released();

private:
    bool m_released = false;
};

// A client that writes frames of its own making and keeps the answers in arrival order.
class RawClient
{
public:
    explicit RawClient(const QString &serverName)
    {
        socket.connectToServer(serverName);
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] { readAvailable(); });
    }

    static QByteArray call(int id, const char *method, const QJsonArray &args = {})
    {
        const QJsonObject request {{QStringLiteral("type"), 6},
            {QStringLiteral("object"), QStringLiteral("service")},
            {QStringLiteral("method"), QLatin1String(method)}, {QStringLiteral("args"), args},
            {QStringLiteral("id"), id}};
        return QJsonDocument(request).toJson(QJsonDocument::Compact);
    }

    // Writes all frames at once, so that the host reads them as one block.
    void send(const QByteArrayList &messages)
    {
        QByteArray frames;
        for (const QByteArray &message : messages) {
            char header[4];
            qToBigEndian<quint32>(quint32(message.size()), header);
            frames.append(header, 4).append(message);
        }
        socket.write(frames);
        socket.flush();
    }

    QLocalSocket socket;
    QVector<QJsonObject> answers;
    std::function<void(const QJsonObject &)> onAnswer;

private:
    void readAvailable()
    {
        buffer.append(socket.readAll());
        while (buffer.size() >= 4) {
            const int length = int(qFromBigEndian<quint32>(buffer.constData()));
            if (buffer.size() - 4 < length)
                break;
            answers.append(QJsonDocument::fromJson(buffer.mid(4, length)).object());
            buffer.remove(0, 4 + length);
            if (onAnswer)
                onAnswer(answers.constLast());
        }
    }

    QByteArray buffer;
};

class tst_LocalServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void clientsBeyondTheLimitAreRefused();
    void answersArriveInTheOrderOfTheirRequests_data();
    void answersArriveInTheOrderOfTheirRequests();
    void answersLeaveWhileAHandlerRunsAnEventLoopOfItsOwn();
    void aClientThatStopsReadingIsDisconnected();
    void inputWaitsWhileAHandlerRunsAnEventLoopOfItsOwn();

private:
    Service service;
    std::unique_ptr<QTarvel> channel;
    std::unique_ptr<QTarvelLocalServer> server;
};

void tst_LocalServer::init()
{
    channel = std::make_unique<QTarvel>();
    channel->registerObject(QStringLiteral("service"), &service);
    server = std::make_unique<QTarvelLocalServer>(channel.get());
    QVERIFY(server->listen(
        QStringLiteral("tst_localserver-") + QUuid::createUuid().toString(QUuid::Id128)));
}

void tst_LocalServer::cleanup()
{
    server.reset();
    channel.reset();
}

void tst_LocalServer::clientsBeyondTheLimitAreRefused()
{
    QCOMPARE(server->maxClients(), int(QTarvelLocalServer::DefaultMaxClients));
    server->setMaxClients(2);
    QSignalSpy connected(server.get(), &QTarvelLocalServer::clientConnected);
    QSignalSpy disconnected(server.get(), &QTarvelLocalServer::clientDisconnected);

    const auto connectClient = [this] {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(server->fullServerName());
        return socket;
    };
    auto first = connectClient();
    auto second = connectClient();
    QTRY_COMPARE(connected.size(), 2);

    WarningCatcher catcher;
    auto third = connectClient();
    QTRY_COMPARE(third->state(), QLocalSocket::UnconnectedState);
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelLocalServer: refused a client: the "
                                    "server already serves 2 clients")});
    QCOMPARE(connected.size(), 2);

    // A client that leaves frees its place.
    second->disconnectFromServer();
    QTRY_COMPARE(disconnected.size(), 1);
    auto fourth = connectClient();
    QTRY_COMPARE(connected.size(), 3);
    QCOMPARE(server->transports().size(), 2);
}

void tst_LocalServer::answersArriveInTheOrderOfTheirRequests_data()
{
    QTest::addColumn<QByteArrayList>("requests");
    QTest::addColumn<QJsonArray>("results");

    QTest::newRow("a single request")
        << QByteArrayList {RawClient::call(0, "add", {2, 3})} << QJsonArray {5};

    QByteArrayList many;
    QJsonArray sums;
    for (int i = 0; i < 40; ++i) {
        many.append(RawClient::call(i, "add", {i, 1}));
        sums.append(i + 1);
    }
    QTest::newRow("forty requests read as one block") << many << sums;

    // More than the kernel takes at once: the rest, and the answers after it, wait in
    // the socket's own buffer.
    const QString large(3 << 20, QLatin1Char('x'));
    QTest::newRow("a large answer among small ones") << QByteArrayList {
        RawClient::call(0, "add", {1, 1}), RawClient::call(1, "echo", {large}),
        RawClient::call(2, "add", {2, 2}), RawClient::call(3, "echo", {large}),
        RawClient::call(4, "add", {3, 3})} << QJsonArray {2, large, 4, large, 6};
}

void tst_LocalServer::answersArriveInTheOrderOfTheirRequests()
{
    QFETCH(QByteArrayList, requests);
    QFETCH(QJsonArray, results);

    RawClient client(server->fullServerName());
    QVERIFY(client.socket.waitForConnected(5000));
    client.send(requests);
    QTRY_COMPARE_WITH_TIMEOUT(client.answers.size(), results.size(), 10000);
    for (int i = 0; i < results.size(); ++i) {
        QCOMPARE(client.answers.at(i).value(QLatin1String("id")).toInt(), i);
        QCOMPARE(client.answers.at(i).value(QLatin1String("data")), results.at(i));
    }
}

void tst_LocalServer::answersLeaveWhileAHandlerRunsAnEventLoopOfItsOwn()
{
    // Another client releases the waiting method only once the first has the answer to
    // the request before it, which was read in the same block.
    RawClient client(server->fullServerName());
    RawClient releaser(server->fullServerName());
    QVERIFY(client.socket.waitForConnected(5000));
    QVERIFY(releaser.socket.waitForConnected(5000));
    client.onAnswer = [&releaser](const QJsonObject &answer) {
        if (answer.value(QLatin1String("id")).toInt() == 1)
            releaser.send({RawClient::call(3, "release")});
    };
    client.send({RawClient::call(1, "add", {1, 2}), RawClient::call(2, "waitForRelease")});
    QTRY_COMPARE_WITH_TIMEOUT(client.answers.size(), 2, 15000);

    QCOMPARE(client.answers.at(0).value(QLatin1String("id")).toInt(), 1);
    QCOMPARE(client.answers.at(1).value(QLatin1String("id")).toInt(), 2);
    QCOMPARE(client.answers.at(1).value(QLatin1String("data")), QJsonValue(true));
    QTRY_COMPARE(releaser.answers.size(), 1);
}

void tst_LocalServer::aClientThatStopsReadingIsDisconnected()
{
    connect(server.get(), &QTarvelLocalServer::clientConnected, this,
        [](QTarvelLocalSocketTransport *transport) {
            transport->setMaxOutgoingBufferSize(1 << 20);
        });
    RawClient reader(server->fullServerName());
    RawClient stalled(server->fullServerName());
    QVERIFY(reader.socket.waitForConnected(5000));
    QVERIFY(stalled.socket.waitForConnected(5000));
    // Qt reads no more than this for the client, and the kernel's buffers fill up.
    stalled.socket.setReadBufferSize(1);

    WarningCatcher catcher;
    const QString text(64 << 10, QLatin1Char('x'));
    QByteArrayList requests;
    for (int i = 0; i < 64; ++i)
        requests.append(RawClient::call(i, "echo", {text}));
    stalled.send(requests);
    QTRY_COMPARE_WITH_TIMEOUT(stalled.socket.state(), QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelLocalSocketTransport: closing the connection of a "
                                    "client that does not read what it is sent (limit: "
                                    "1048576 bytes)")});

    // The other client does not notice.
    reader.send({RawClient::call(7, "add", {3, 4})});
    QTRY_COMPARE(reader.answers.size(), 1);
    QCOMPARE(reader.answers.first().value(QLatin1String("data")), QJsonValue(7));
}

QTEST_GUILESS_MAIN(tst_LocalServer)

void tst_LocalServer::inputWaitsWhileAHandlerRunsAnEventLoopOfItsOwn()
{
    // While a method runs an event loop of its own, its client's further requests are not
    // handled; what the client keeps sending must wait in the system's buffers, not pile
    // up in the host's memory.
    QSignalSpy connected(server.get(), &QTarvelLocalServer::clientConnected);
    RawClient flooder(server->fullServerName());
    QTRY_COMPARE(connected.size(), 1);
    QLocalSocket *hostSide
        = connected.first().first().value<QTarvelLocalSocketTransport *>()->socket();
    RawClient releaser(server->fullServerName());
    QVERIFY(releaser.socket.waitForConnected(5000));

    // The test's own code runs inside the method's event loop from now on: it watches
    // the flood from a timer until the system takes no more of the 32 MiB, then releases.
    qint64 unsent = -1;
    int steadyTurns = 0;
    qint64 unreadWhileWaiting = -1;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        const qint64 now = flooder.socket.bytesToWrite();
        steadyTurns = now == unsent ? steadyTurns + 1 : 0;
        unsent = now;
        if (steadyTurns < 5)
            return;
        watch.stop();
        unreadWhileWaiting = hostSide->bytesAvailable();
        releaser.send({RawClient::call(0, "release")});
    });
    watch.start(20);
    const QString text(256 << 10, QLatin1Char('x'));
    QByteArrayList requests {RawClient::call(0, "waitForRelease")};
    for (int i = 1; i <= 128; ++i)
        requests.append(RawClient::call(i, "echo", {text}));
    flooder.send(requests);

    QTRY_VERIFY_WITH_TIMEOUT(unreadWhileWaiting >= 0, 10000);
    QVERIFY2(unreadWhileWaiting <= 1 << 20,
        qPrintable(QStringLiteral("the host held %1 bytes unread").arg(unreadWhileWaiting)));

    // Released, the host reads and answers everything that waited.
    QTRY_COMPARE_WITH_TIMEOUT(flooder.answers.size(), 129, 20000);
    QCOMPARE(flooder.answers.at(0).value(QLatin1String("data")), QJsonValue(true));
    QCOMPARE(flooder.answers.last().value(QLatin1String("data")), QJsonValue(text));
}

#include "tst_localserver.moc"
