// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Decisions on a client's handshake, taken in the signal or later: what the client is
// answered, and what becomes of a decision that never comes or comes too late.

#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>
#include <QtTarvelWebSockets/QTarvelWebSocketTransport>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <functional>

namespace {

// A complete upgrade request as raw bytes, sent over a plain TCP socket so that the tests can read
// the server's exact answer. The empty line at its end closes the head. decisions() reads the
// Authorization line back through header().
const QByteArray request = "GET /tarvel HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer s3cret\r\n\r\n";

// What the server answered on socket: its status line and, for a refusal, its body,
// once the server has closed the connection (or, for an upgrade, sent the head).
struct Answer
{
    QByteArray status;
    QByteArray body;
};

// Collects the answer while running the event loop, because the server lives in this same thread
// and could not answer a blocking wait. An upgraded connection stays open, so a complete head with
// 101 ends the loop; a refusal ends it by closing. After timeoutMs it returns whatever has
// arrived.
Answer answerOn(QTcpSocket *socket, int timeoutMs = 10000)
{
    QByteArray text;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTest::qWait(1);
        text += socket->readAll();
        if (text.contains(" 101 ") && text.contains("\r\n\r\n"))
            break;
        if (socket->state() == QAbstractSocket::UnconnectedState)
            break;
    }
    // Without an empty line the head is incomplete, the index is -1 and the body stays empty.
    // Otherwise the body starts 4 bytes further on, behind the two line ends.
    const int headEnd = text.indexOf("\r\n\r\n");
    return {text.left(text.indexOf("\r\n")), headEnd < 0 ? QByteArray() : text.mid(headEnd + 4)};
}

struct Host
{
    QTarvel channel;
    // Declared after the channel it points to, so it is destroyed first.
    QTarvelWebSocketServer server {&channel};
    // Becomes null when the server deletes the authenticator, which is how the tests see that it
    // was let go. It follows the latest client asked about, so a test with two clients must keep a
    // copy for the first.
    QPointer<QTarvelWebSocketAuthenticator> authenticator;
    int asked = 0;

    // decide runs in the signal, with the authenticator.
    explicit Host(const std::function<void(QTarvelWebSocketAuthenticator *)> &decide)
    {
        // The lambda holds this, so a Host has to stay where it was built. The connection ends
        // with the server, which is a member.
        QObject::connect(&server, &QTarvelWebSocketServer::authenticationRequired,
            [this, decide](QTarvelWebSocketAuthenticator *asking) {
                ++asked;
                authenticator = asking;
                decide(asking);
            });
        server.listen();
    }

    // Serves only the first client of a Host, since it waits for asked to be exactly 1. The TCP
    // connection is set up without the event loop; the server reads the request, and decide runs,
    // only while QTRY_COMPARE is waiting.
    void connectClient(QTcpSocket *client)
    {
        client->connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client->waitForConnected(5000));
        client->write(request);
        QTRY_COMPARE(asked, 1);
    }
};

} // namespace

class tst_QTarvelWebSocketAuthenticator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decisions_data();
    void decisions();
    void aDecisionThatNeverComesTimesOut();
    void aClientThatLeavesCancelsTheDecision();
};

using Decision = std::function<void(QTarvelWebSocketAuthenticator *)>;
// Lets QtTest carry the function in a QVariant as a column of the data table.
Q_DECLARE_METATYPE(Decision)

void tst_QTarvelWebSocketAuthenticator::decisions_data()
{
    QTest::addColumn<bool>("later");
    QTest::addColumn<Decision>("decide");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("warnings");

    const Decision accept = [](QTarvelWebSocketAuthenticator *authenticator) {
        authenticator->setIdentity(QStringLiteral("ada"));
        authenticator->accept();
    };
    const Decision unauthorized = [](QTarvelWebSocketAuthenticator *authenticator) {
        authenticator->reject(401, QStringLiteral("unknown token"));
    };
    const Decision disallow
        = [](QTarvelWebSocketAuthenticator *authenticator) { authenticator->setAllowed(false); };
    // 200 is not an error status, so the refusal goes out as 403 with the reason kept. The host is
    // warned about the replacement first and about the refusal second.
    const Decision success = [](QTarvelWebSocketAuthenticator *authenticator) {
        authenticator->reject(200, QStringLiteral("no"));
    };
    const auto refusal = [](const char *reason) -> QString {
        return QStringLiteral("QTarvelWebSocketServer: refused a client from 127.0.0.1: ")
            + QLatin1String(reason);
    };
    // Every decision is expected to give the same answer and the same warnings whether it is taken
    // in the signal or afterwards: four decisions and two moments make eight rows.
    for (const bool later : {false, true}) {
        const char *when = later ? "later" : "in the signal";
        QTest::addRow("accepted %s", when)
            << later << accept << QByteArray("HTTP/1.1 101 Switching Protocols") << QByteArray()
            << QStringList();
        QTest::addRow("refused %s with a status and a reason", when)
            << later << unauthorized << QByteArray("HTTP/1.1 401 Unauthorized")
            << QByteArray("unknown token\n") << QStringList {refusal("unknown token")};
        QTest::addRow("refused %s by setAllowed(false)", when)
            << later << disallow << QByteArray("HTTP/1.1 403 Forbidden")
            << QByteArray("the host refused it\n") << QStringList {refusal("the host refused it")};
        QTest::addRow("refused %s with a status that is no error", when)
            << later << success << QByteArray("HTTP/1.1 403 Forbidden") << QByteArray("no\n")
            << QStringList {QStringLiteral("QTarvelWebSocketAuthenticator: refused with status "
                                           "403 instead of 200, which is no error status"),
                   refusal("no")};
    }
}

void tst_QTarvelWebSocketAuthenticator::decisions()
{
    QFETCH(bool, later);
    QFETCH(Decision, decide);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, warnings);

    // Runs inside the signal. A handler that returns without deciding lets the client in, so a
    // host that wants to decide later has to say so with deferDecision() before it returns.
    Host host([later, decide](QTarvelWebSocketAuthenticator *authenticator) {
        QVERIFY(authenticator->isPending());
        QCOMPARE(authenticator->header("authorization"), QByteArray("Bearer s3cret"));
        if (later)
            authenticator->deferDecision();
        else
            decide(authenticator);
    });
    // Created before the client connects, because a decision taken in the signal can complete the
    // handshake while the test is still waiting for the answer.
    QSignalSpy connected(&host.server, &QTarvelWebSocketServer::clientConnected);
    WarningCatcher catcher;
    QTcpSocket client;
    host.connectClient(&client);
    if (later) {
        // Nothing is answered until the host has decided.
        QTest::qWait(200);
        QCOMPARE(client.readAll(), QByteArray());
        QVERIFY(host.authenticator);
        QVERIFY(host.authenticator->isPending());
        // Set up just before the decision: a decision by the host ends the pending state at once,
        // and cancelled() must not be emitted for it.
        QSignalSpy cancelled(host.authenticator.data(), &QTarvelWebSocketAuthenticator::cancelled);
        decide(host.authenticator);
        QVERIFY(!host.authenticator->isPending());
        QCOMPARE(cancelled.size(), 0);
    }
    const Answer answer = answerOn(&client);
    QCOMPARE(answer.status, status);
    if (status.contains(" 101 ")) {
        QTRY_COMPARE(connected.size(), 1);
        QCOMPARE(connected.first().first().value<QTarvelWebSocketTransport *>()->identity(),
            QVariant(QStringLiteral("ada")));
    } else {
        QCOMPARE(answer.body, body);
        QCOMPARE(connected.size(), 0);
    }
    // The list has to match in full and in order, so an accepted client must cause no warning at
    // all.
    QCOMPARE(catcher.take(), warnings);
    // The server lets go of the authenticator once the handshake is over.
    QTRY_VERIFY(host.authenticator.isNull());
}

void tst_QTarvelWebSocketAuthenticator::aDecisionThatNeverComesTimesOut()
{
    Host host([](QTarvelWebSocketAuthenticator *authenticator) { authenticator->deferDecision(); });
    // Set before the client connects. 300 ms is far below the 10 seconds that answerOn() waits, so
    // the server's refusal ends that loop and not its own deadline.
    host.server.setHandshakeTimeout(300);
    WarningCatcher catcher;
    QTcpSocket client;
    host.connectClient(&client);
    QSignalSpy cancelled(host.authenticator.data(), &QTarvelWebSocketAuthenticator::cancelled);

    const Answer answer = answerOn(&client);
    QCOMPARE(answer.status, QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(answer.body, QByteArray("the host did not decide in time\n"));
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelWebSocketServer: refused a client from 127.0.0.1: "
                                    "the host did not decide in time")});
    // A decision that comes too late changes nothing.
    if (host.authenticator) {
        // The server may or may not have deleted the authenticator by now. If it is still there,
        // it is no longer pending, and accept() must not bring a transport into being, as the
        // empty list at the end shows.
        QVERIFY(!host.authenticator->isPending());
        host.authenticator->accept();
    }
    QTRY_VERIFY(host.authenticator.isNull());
    QCOMPARE(host.server.transports().size(), 0);
}

void tst_QTarvelWebSocketAuthenticator::aClientThatLeavesCancelsTheDecision()
{
    // Counts the handshakes asked about. The first finds 0 and is deferred; the second finds 1 and
    // returns without a decision, which accepts it.
    int accepted = 0;
    Host host([&accepted](QTarvelWebSocketAuthenticator *authenticator) {
        // The first client waits for a decision; the next one is accepted at once.
        if (accepted++ > 0)
            return;
        authenticator->deferDecision();
    });
    // The waiting handshake holds the only place until it is cancelled.
    host.server.setMaxHandshakes(1);
    // Both clients come from the same address, so this limit would also turn the second one away
    // if the first handshake were not released.
    host.server.setMaxHandshakesPerAddress(1);
    QTcpSocket leaving;
    host.connectClient(&leaving);
    // A copy of its own, because the Host's pointer moves on to the second client when that one
    // asks.
    const QPointer<QTarvelWebSocketAuthenticator> authenticator = host.authenticator;
    QSignalSpy cancelled(authenticator.data(), &QTarvelWebSocketAuthenticator::cancelled);
    leaving.abort();
    QTRY_COMPARE(cancelled.size(), 1);
    QTRY_VERIFY(authenticator.isNull());

    QSignalSpy connected(&host.server, &QTarvelWebSocketServer::clientConnected);
    QTcpSocket next;
    // Connected by hand: connectClient() waits for the count of 1, which the second client raises
    // to 2.
    next.connectToHost(QHostAddress::LocalHost, host.server.serverPort());
    QVERIFY(next.waitForConnected(5000));
    next.write(request);
    QCOMPARE(answerOn(&next).status, QByteArray("HTTP/1.1 101 Switching Protocols"));
    QTRY_COMPARE(connected.size(), 1);
    QCOMPARE(host.server.transports().size(), 1);
}

QTEST_MAIN(tst_QTarvelWebSocketAuthenticator)
#include "tst_qtarvelwebsocketauthenticator.moc"
