// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Loads main.qml, whose Tarvel channel publishes a counter, and serves the channel
// to WebSocket clients on 127.0.0.1.

#include <QtTarvel/QQmlTarvel>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QScopedPointer>
#include <QtCore/QTextStream>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>

#include <cstdio>

// Builds the host in steps that each need the one before: options, QML document, channel, server,
// event loop. Errors go to stderr and end the program, with status 2 for bad options and 1 for
// later failures. Locals unwind in reverse, so the server goes first, then the document with its
// channel, then the engine.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qmlhost"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Publishes the objects of a QML document to WebSocket clients."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to listen on, 0 for any free one."), QStringLiteral("port"),
        QStringLiteral("0"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"),
        QStringLiteral("Milliseconds between two counter ticks, 0 for none."), QStringLiteral("ms"),
        QStringLiteral("1000"));
    parser.addOption(portOption);
    parser.addOption(intervalOption);
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    bool intervalOk = false;
    const int interval = parser.value(intervalOption).toInt(&intervalOk);
    // toInt() accepts "-5", so the interval needs its own sign test, while toUInt() already
    // refuses a negative port. The upper bound keeps the cast to quint16 below from wrapping.
    if (!portOk || port > 65535 || !intervalOk || interval < 0) {
        err << "qmlhost: invalid --port or --interval\n";
        return 2;
    }

    QQmlEngine engine;
    // The QtTarvel module of this build or of the installation this was built against;
    // QML2_IMPORT_PATH still comes first.
    engine.addImportPath(QStringLiteral(QMLHOST_IMPORT_DIR));
    // Set before create(), so that the document's bindings find tickInterval when they are first
    // evaluated.
    engine.rootContext()->setContextProperty(QStringLiteral("tickInterval"), interval);

    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qmlhost/main.qml")));
    // A qrc document loads synchronously, so it can be created at once. The caller owns the
    // result, which is null on failure.
    QScopedPointer<QObject> root(component.create());
    if (!root) {
        err << "qmlhost: " << component.errorString() << '\n';
        return 1;
    }
    // Searches all descendants but not the root itself, so the channel must sit below the root
    // object.
    QQmlTarvel *channel = root->findChild<QQmlTarvel *>();
    if (!channel) {
        err << "qmlhost: the document has no Tarvel channel\n";
        return 1;
    }

    QTarvelWebSocketServer server(channel);
    if (!server.listen(QHostAddress::LocalHost, quint16(port))) {
        err << "qmlhost: cannot listen: " << server.errorString() << '\n';
        return 1;
    }
    // The first line tells clients (and tests) where to connect.
    out << "qmlhost: serving on " << server.serverUrl().toString() << '\n';
    // The stream outlives exec(), so unflushed text could keep a reader on a pipe waiting for the
    // address.
    out.flush();

    return app.exec();
}
