// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Publishes a counter through QTarvelLocalServer on the local socket <name>, prints the
// path that clients connect to as one line once it listens, and quits when its standard
// input closes.
//
//   tarvel_e2e_localsocket_host --name <name> [--client-out <path>]

#include <QtTarvel/QTarvel>
#include <QtTarvelLocalSocket/QTarvelLocalServer>

#include "testhost.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>

#include <cstdio>

// Serves one small object over a local socket for as long as standard input stays open. main can
// first copy the bundled script to disk, then registers the object, listens, and only then prints
// the server's name, so whoever reads that line can connect at once. Remote calls run inside the
// event loop. The object also points back at the server, so that a caller can ask how many
// transports it has.
class Counter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    int count() const { return m_count; }

    Q_INVOKABLE int add(int a, int b) const { return a + b; }
    Q_INVOKABLE QString echo(const QString &text) const { return text; }
    // The count is raised before either signal, so the first call emits countChanged with count()
    // already 1, then bumped(1).
    Q_INVOKABLE void bump()
    {
        ++m_count;
        Q_EMIT countChanged();
        Q_EMIT bumped(m_count);
    }
    Q_INVOKABLE int clients() const { return m_server ? m_server->transports().size() : -1; }

    // Not owned. main sets it once the server exists; until then clients() returns -1.
    QTarvelLocalServer *m_server = nullptr;

Q_SIGNALS:
    void countChanged();
    void bumped(int count);

private:
    int m_count = 0;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption nameOption(QStringLiteral("name"),
        QStringLiteral("Listen on the local socket <name>."), QStringLiteral("name"));
    const QCommandLineOption clientOut = TestHost::clientOutOption();
    parser.addOption(nameOption);
    parser.addOption(clientOut);
    parser.process(app);

    if (parser.isSet(clientOut) && !TestHost::writeClientScript(parser.value(clientOut)))
        return 1;

    QTarvel channel;
    Counter counter;
    channel.registerObject(QStringLiteral("counter"), &counter);
    QTarvelLocalServer server(&channel);
    counter.m_server = &server;
    if (!server.listen(parser.value(nameOption))) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    TestHost::quitWhenInputCloses();
    TestHost::announce(server.fullServerName());
    return app.exec();
}

#include "main.moc"
