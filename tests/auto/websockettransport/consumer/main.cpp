// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include <QtTarvelWebSockets/QTarvelWebSocketServer>
#include <QTarvelWebSocketTransport>
#include <QTarvel>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtWebSockets/QWebSocket>

#include <cstdio>

// Serves one registered object over a WebSocket server, connects a client to it in the same
// process, and exits with 0 if the answer to the client's request has that object under "data".
// The handlers are connected before open(), and the exchange runs inside app.exec(), which ends at
// the first text message or when the timer fires.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    QObject greeter;
    QTarvel channel;
    channel.registerObject(QStringLiteral("greeter"), &greeter);
    QTarvelWebSocketServer server(&channel);
    if (!server.listen()) {
        std::printf("consumer: cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    // Failure is the default: a timeout or an answer without the greeter leaves it at 1.
    int status = 1;
    QWebSocket client;
    QObject::connect(&client, &QWebSocket::connected, &app,
        [&] { client.sendTextMessage(QStringLiteral(R"({"type":3,"id":1})")); });
    QObject::connect(&client, &QWebSocket::textMessageReceived, &app, [&](const QString &text) {
        const QJsonObject data = QJsonDocument::fromJson(text.toUtf8())
                                     .object()
                                     .value(QStringLiteral("data"))
                                     .toObject();
        if (data.contains(QStringLiteral("greeter"))) {
            std::printf("consumer: ok\n");
            status = 0;
        }
        app.quit();
    });
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    client.open(server.serverUrl());
    app.exec();
    return status;
}
