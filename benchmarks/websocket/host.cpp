// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The host side of bench.js, in one of two modes:
//
//   tarvel_websocket_bench_host [--client-out <path>]
//       publishes a calculator through QTarvelWebSocketServer;
//   tarvel_websocket_bench_host --echo text|generic|dom
//       a floor: a plain QWebSocketServer that parses each request and answers it as the
//       channel would, with no library in between: the text floor calls the calculator
//       and writes the answer straight to text; the generic floor finds object and method
//       by name and converts through QVariant, then writes text; the DOM floor builds the
//       answer as a QJsonObject and writes it with toJson.
//
// Either way it listens on 127.0.0.1, prints its URL as one line and quits when its
// standard input closes.

#include <QtTarvel/QTarvel>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>

#include "calculator.h"
#include "genericfloor.h"
#include "jsontext.h"
#include "testhost.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <cstdio>
#include <memory>

namespace {

// With args [2,3] and id 7 the reply is {"data":5,"id":7,"type":10}. A frame that is not a JSON
// object still gets a reply: the missing operands count as 0 and the undefined id is left out.
void answerLikeAChannel(QWebSocket *socket, const QString &frame)
{
    const QJsonObject request = QJsonDocument::fromJson(frame.toUtf8()).object();
    const QJsonArray args = request.value(QLatin1String("args")).toArray();
    const QJsonObject response {
        {QStringLiteral("type"), 10},
        {QStringLiteral("id"), request.value(QLatin1String("id"))},
        {QStringLiteral("data"), args.at(0).toInt() + args.at(1).toInt()},
    };
    socket->sendTextMessage(
        QString::fromUtf8(QJsonDocument(response).toJson(QJsonDocument::Compact)));
}

void answerInText(QWebSocket *socket, const QString &frame, TestHost::Calculator &calculator)
{
    const QJsonObject request = QJsonDocument::fromJson(frame.toUtf8()).object();
    const QJsonArray args = request.value(QLatin1String("args")).toArray();
    QByteArray text;
    text.reserve(48);
    text += "{\"data\":";
    JsonText::appendInteger(text, calculator.add(args.at(0).toInt(), args.at(1).toInt()));
    text += ",\"id\":";
    JsonText::appendNumber(text, request.value(QLatin1String("id")).toDouble());
    text += ",\"type\":10}";
    socket->sendTextMessage(QString::fromUtf8(text));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption echo(QStringLiteral("echo"),
        QStringLiteral("Answer without the library, as the text, generic or dom floor."),
        QStringLiteral("floor"));
    const QCommandLineOption clientOut = TestHost::clientOutOption();
    parser.addOption(echo);
    parser.addOption(clientOut);
    parser.process(app);

    if (parser.isSet(clientOut) && !TestHost::writeClientScript(parser.value(clientOut)))
        return 1;

    QTarvel channel;
    TestHost::Calculator calculator;
    channel.registerObject(QStringLiteral("calc"), &calculator);
    std::unique_ptr<QTarvelWebSocketServer> tarvelServer;
    std::unique_ptr<QWebSocketServer> echoServer;
    QUrl url;
    GenericFloor::Caller genericCaller;
    genericCaller.registerObject(QStringLiteral("calc"), &calculator);
    if (parser.isSet(echo)) {
        const QString floor = parser.value(echo);
        if (floor != QLatin1String("text") && floor != QLatin1String("generic")
            && floor != QLatin1String("dom")) {
            std::fprintf(stderr, "unknown floor %s\n", qPrintable(floor));
            return 2;
        }
        echoServer = std::make_unique<QWebSocketServer>(
            QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
        QObject::connect(echoServer.get(), &QWebSocketServer::newConnection, [&] {
            QWebSocket *socket = echoServer->nextPendingConnection();
            socket->setParent(echoServer.get());
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                [socket, floor, &calculator, &genericCaller](const QString &frame) {
                    if (floor == QLatin1String("text"))
                        answerInText(socket, frame, calculator);
                    else if (floor == QLatin1String("generic"))
                        socket->sendTextMessage(
                            QString::fromUtf8(genericCaller.respond(frame.toUtf8())));
                    else
                        answerLikeAChannel(socket, frame);
                });
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        });
        if (!echoServer->listen(QHostAddress::LocalHost, 0))
            return 1;
        url = echoServer->serverUrl();
    } else {
        tarvelServer = std::make_unique<QTarvelWebSocketServer>(&channel);
        if (!tarvelServer->listen())
            return 1;
        url = tarvelServer->serverUrl();
    }

    TestHost::quitWhenInputCloses();
    TestHost::announce(url.toString());
    return app.exec();
}
