// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Loads main.qml, whose Tarvel channel publishes a ListModel, and serves the channel to
// WebSocket clients on 127.0.0.1 with a page that lists the model at /.

#include <QtTarvel/QQmlTarvel>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QScopedPointer>
#include <QtCore/QTextStream>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>

// Works in three steps, and a failure in one ends the program: read the port, build the QML
// document and find its channel, then serve that channel from the event loop. A bad port exits
// with 2, the later failures with 1. The server is declared after the document's root, so it is
// destroyed before the channel that it serves.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qmlmodel"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Publishes a QML ListModel, and a page that lists it."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to listen on, 0 for any free one."), QStringLiteral("port"),
        QStringLiteral("0"));
    parser.addOption(portOption);
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    bool portOk = false;
    // Text such as abc or -1 clears portOk. 70000 converts, so only the range test keeps it from
    // being cut to 16 bits in the call of listen().
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "qmlmodel: invalid --port\n";
        return 2;
    }

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(QMLMODEL_IMPORT_DIR));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qmlmodel/main.qml")));
    QScopedPointer<QObject> root(component.create());
    if (!root) {
        err << "qmlmodel: " << component.errorString() << '\n';
        return 1;
    }
    // Searches the objects below the root; a channel that is itself the root is not found.
    QQmlTarvel *channel = root->findChild<QQmlTarvel *>();
    if (!channel) {
        err << "qmlmodel: the document has no Tarvel channel\n";
        return 1;
    }

    QTarvelWebSocketServer server(channel);
    server.setStaticRoot(QStringLiteral(":/qmlmodel/pages"));
    if (!server.listen(QHostAddress::LocalHost, quint16(port))) {
        err << "qmlmodel: cannot listen: " << server.errorString() << '\n';
        return 1;
    }
    // The first line tells clients (and tests) where to connect.
    out << "qmlmodel: serving on " << server.serverUrl().toString() << '\n';
    // Without the flush, a reader on a pipe could wait for the line while exec() runs.
    out.flush();

    return app.exec();
}
