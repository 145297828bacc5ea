// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The local socket server's limit of clients.

#include "fixtures.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelLocalSocket/QTarvelLocalServer>

#include <QtCore/QUuid>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <memory>

class tst_LocalServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void clientsBeyondTheLimitAreRefused();
};

void tst_LocalServer::clientsBeyondTheLimitAreRefused()
{
    Counter counter;
    QTarvel channel;
    channel.registerObject(QStringLiteral("counter"), &counter);
    QTarvelLocalServer server(&channel);
    QCOMPARE(server.maxClients(), int(QTarvelLocalServer::DefaultMaxClients));
    server.setMaxClients(2);
    QVERIFY(server.listen(
        QStringLiteral("tst_localserver-") + QUuid::createUuid().toString(QUuid::Id128)));
    QSignalSpy connected(&server, &QTarvelLocalServer::clientConnected);
    QSignalSpy disconnected(&server, &QTarvelLocalServer::clientDisconnected);

    const auto connectClient = [&server] {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(server.fullServerName());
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
    QCOMPARE(server.transports().size(), 2);
}

QTEST_GUILESS_MAIN(tst_LocalServer)

#include "tst_localserver.moc"
