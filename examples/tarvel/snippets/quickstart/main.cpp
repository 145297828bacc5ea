// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
#include <QtCore/QCoreApplication>
#include <QTarvel>
#include <QTarvelWebSocketServer>

// Publishes one object whose method clients call by name, and serves it with a page from one port.
// The object is declared before the channel in main() and so outlives it.
class Greeter : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE QString greet(const QString &name) const { return QStringLiteral("Hello, %1!").arg(name); }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Greeter greeter;
    QTarvel channel;
    channel.registerObject(QStringLiteral("greeter"), &greeter);

    QTarvelWebSocketServer server(&channel);   // the page, /qtarvel.js and the channel on one port
    server.setStaticRoot(QStringLiteral("page"));
    // toUShort() returns 0 for text that is not a number or is above 65535; the port printed below
    // is the server's own.
    const quint16 port = argc > 1 ? QByteArray(argv[1]).toUShort() : 8080;
    if (!server.listen(QHostAddress::LocalHost, port))
        qFatal("%s", qPrintable(server.errorString()));
    qInfo("Open http://127.0.0.1:%d/", server.serverPort());
    return app.exec();
}
#include "main.moc"
