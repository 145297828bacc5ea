// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "board.h"
#include "calculator.h"
#include "catalogue.h"
#include "sensor.h"
#include "signalwatcher.h"
#include "tasklist.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>

#include <QTarvel>
#include <QTarvelWebSocketServer>

#include <csignal>
#include <cstdio>

namespace {

// Runs a console host that publishes a handful of objects to web pages until it is told to stop.
// It checks the command line first, then builds the objects, registers them with the channel and
// only then lets the server listen, so that a client finds them all in place. The event loop does
// the rest, and SIGINT or SIGTERM ends it. Bad arguments exit with 2, a failed listen with 1.
int fail(const QString &message)
{
    std::fprintf(stderr, "tarveldemo: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarveldemo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QT_VERSION_STR));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Publishes a greenhouse's live objects to web pages: the demo at / and an object "
        "inspector at /inspector/, both served with the client script on the same port."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to listen on; 0 picks a free one."), QStringLiteral("port"),
        QStringLiteral("8470"));
    const QCommandLineOption addressOption(QStringLiteral("address"),
        QStringLiteral("Address to listen on."), QStringLiteral("address"),
        QStringLiteral("127.0.0.1"));
    parser.addOption(portOption);
    parser.addOption(addressOption);
    // Handles --help and unknown options itself by ending the process, so what follows sees only
    // well-formed options.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // The range is checked before the cast to quint16 further down: 65536 would wrap to 0 there
    // and quietly pick a free port.
    if (!portOk || port > 65535)
        return fail(QStringLiteral("invalid port: %1").arg(parser.value(portOption)));
    QHostAddress address;
    // Accepts only literal IP addresses. Host names are not resolved, so "localhost" is refused.
    if (!address.setAddress(parser.value(addressOption)))
        return fail(QStringLiteral("invalid address: %1").arg(parser.value(addressOption)));

    // The published objects are declared before the channel and the server. Locals are destroyed
    // in reverse order, so the objects outlive both users of their pointers; keep this order when
    // adding one.
    Board board;
    Sensor sensor;
    Calculator calculator;
    TaskList tasks;
    tasks.addTask(QStringLiteral("Water the tomatoes"), TaskList::High);
    tasks.addTask(QStringLiteral("Repot the basil"), TaskList::Normal);
    // addTask() returns a plain QObject, hence the cast. The result is used unchecked because
    // addTask() returns null only for a title that is blank.
    qobject_cast<Task *>(tasks.addTask(QStringLiteral("Order seed trays"), TaskList::Low))
        ->setDone(true);
    // A model of a million rows, read by pages a window at a time.
    Catalogue catalogue;

    QTarvel channel;
    channel.registerObjects({
        {QStringLiteral("board"), &board},
        {QStringLiteral("sensor"), &sensor},
        {QStringLiteral("calculator"), &calculator},
        {QStringLiteral("tasks"), &tasks},
    });
    channel.registerObject(QStringLiteral("catalogue"), &catalogue);

    // The pages are compiled in (greenhouse.qrc); the server answers plain HTTP with them
    // and with the library's own client script at /qtarvel.js, so that page and host
    // always match, and takes the pages' WebSocket connections on the same port.
    QTarvelWebSocketServer server(&channel);
    server.setStaticRoot(QStringLiteral(":/pages"));
    // The count follows the server's two signals, one up and one down, and setClients() passes
    // each change on to the pages.
    QObject::connect(&server, &QTarvelWebSocketServer::clientConnected, &board,
        [&board] { board.setClients(board.clients() + 1); });
    QObject::connect(&server, &QTarvelWebSocketServer::clientDisconnected, &board,
        [&board] { board.setClients(board.clients() - 1); });

    if (!server.listen(address, quint16(port))) {
        std::fprintf(stderr, "tarveldemo: cannot listen on %s port %u: %s\n",
            qPrintable(address.toString()), port, qPrintable(server.errorString()));
        return 1;
    }

    // Installed before the address is printed: whoever reads it may stop the demo at once.
    SignalWatcher signalWatcher({SIGINT, SIGTERM});
    // Runs from the event loop and not inside the signal handler, so stream output is allowed
    // here. quit() makes exec() return, and main then unwinds its locals in the usual way.
    QObject::connect(&signalWatcher, &SignalWatcher::received, &app, [](int signalNumber) {
        QTextStream out(stdout);
        out << "QtTarvel demo: stopping (" << (signalNumber == SIGINT ? "SIGINT" : "SIGTERM")
            << ")\n";
        out.flush();
        QCoreApplication::quit();
    });

    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(server.serverAddress().toString());
    // Asked of the server rather than taken from the option: with --port 0 only the server knows
    // which port it got.
    url.setPort(server.serverPort());
    url.setPath(QStringLiteral("/"));
    QTextStream out(stdout);
    out << "QtTarvel demo: " << url.toString() << '\n'
        << "Object inspector: " << url.resolved(QUrl(QStringLiteral("inspector/"))).toString()
        << '\n'
        << "Press Ctrl+C to stop." << '\n';
    // The stream lives until main returns, so without a flush the text could stay in its buffer
    // for as long as the event loop runs.
    out.flush();

    return app.exec();
}
