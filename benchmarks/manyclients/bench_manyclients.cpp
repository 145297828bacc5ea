// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// One host, many WebSocket clients, each subscribed to one signal: the host's cost of one
// emission per client, for 10, 100 and 1,000 clients, from the emission until every
// frame is in the kernel, and the host's heap per idle subscribed client. The clients
// run in a second process (this program with --clients), which reads all the while.

#include "benchutil.h"
#include "testhost.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

class Emitter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void pinged(int count);
};

void waitUntil(const std::function<bool()> &done, const char *what)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        // A host under callgrind takes minutes to accept a thousand connections.
        if (timer.elapsed() > 1800000) {
            std::fprintf(stderr, "timed out waiting for %s\n", what);
            std::exit(1);
        }
    }
}

// Clients that initialise and subscribe to the emitter's signal, then count the signal
// messages that reach them.
struct Clients
{
    Clients(const QUrl &url, int count, bool subscribe)
    {
        const QByteArray connect = R"({"type":7,"object":"emitter","signal":)"
            + QByteArray::number(Emitter::staticMetaObject.indexOfSignal("pinged(int)")) + '}';
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            QWebSocket *raw = socket.get();
            QObject::connect(raw, &QWebSocket::connected, [this, raw, connect, subscribe] {
                ++connected;
                if (!subscribe)
                    return;
                raw->sendTextMessage(QStringLiteral(R"({"type":3,"id":0})"));
                raw->sendTextMessage(QString::fromUtf8(connect));
            });
            QObject::connect(raw, &QWebSocket::textMessageReceived, [this](const QString &text) {
                if (text.startsWith(QLatin1String(R"({"data")")))
                    ++initialised;
                else
                    ++signalMessages;
            });
            raw->open(url);
            sockets.push_back(std::move(socket));
            // A few at a time: the server refuses a handshake that waits too long, and a
            // host under callgrind is slow to answer.
            const int opened = i + 1;
            if (opened % 50 == 0 || opened == count)
                waitUntil([this, opened] { return connected == opened; }, "the clients to connect");
        }
        if (subscribe)
            waitUntil([this, count] { return initialised == count; }, "the clients to initialise");
    }

    std::vector<std::unique_ptr<QWebSocket>> sockets;
    int connected = 0;
    int initialised = 0;
    qint64 signalMessages = 0;
};

struct Host
{
    Host()
    {
        channel.registerObject(QStringLiteral("emitter"), &emitter);
        if (!server.listen())
            std::exit(1);
    }
    // What the host does for one emission: the relay, the message, a frame per client,
    // and the frames' way into the kernel.
    void emitOnce(int count)
    {
        Q_EMIT emitter.pinged(count);
        for (QTarvelWebSocketTransport *transport : server.transports())
            transport->socket()->flush();
    }

    QTarvel channel;
    Emitter emitter;
    QTarvelWebSocketServer server {&channel};
};

// The clients' process: connects, initialises and subscribes them all, says so, and
// reads until its standard input closes.
int runClients(const QUrl &url, int count)
{
    Clients clients(url, count, true);
    TestHost::quitWhenInputCloses();
    TestHost::announce(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

struct ClientProcess
{
    ClientProcess(const QUrl &url, int count)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--clients"), url.toString(), QString::number(count)});
        // The host's event loop accepts and initialises the clients meanwhile.
        waitUntil(
            [this] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
            "the clients' process");
        if (!process.readLine().startsWith("ready")) {
            std::fprintf(stderr, "the clients' process failed\n");
            std::exit(1);
        }
    }
    ~ClientProcess()
    {
        process.closeWriteChannel();
        process.waitForFinished(30000);
    }
    QProcess process;
};

// The host's cost of one emission, per client, and its heap per idle subscribed client.
std::pair<double, double> perClient(int clientCount)
{
    Host host;
    const size_t before = BenchUtil::heapInUse();
    ClientProcess clients(host.server.serverUrl(), clientCount);
    QCoreApplication::processEvents();
    const double heapPerClient = double(BenchUtil::heapInUse() - before) / clientCount;

    const bool counting = BenchUtil::countingInstructions();
    const int rounds = counting ? 1 : 5;
    const int emissions = counting ? 10 : 50;
    double best = std::numeric_limits<double>::max();
    int count = 0;
    for (int round = 0; round < rounds + 1; ++round) {
        BenchUtil::Sections sections;
        for (int i = 0; i < emissions; ++i) {
            sections.start();
            host.emitOnce(++count);
            sections.stop();
            QCoreApplication::processEvents();
        }
        const double perEmission = sections.perSection();
        if (round > 0) // the first round warms up
            best = std::min(best, perEmission);
    }
    return {best / clientCount, heapPerClient};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--clients") == 0) {
        QCoreApplication app(argc, argv);
        return runClients(QUrl(QString::fromUtf8(argv[2])), QByteArray(argv[3]).toInt());
    }
    BenchUtil::setup(argc, argv);
    // Qt's default event dispatcher on Linux (GLib's) keeps socket notifiers in a list:
    // each write to a socket enables its notifier and the flush disables it, at a cost
    // that grows with the number of sockets. Qt's own dispatcher keeps them in a hash.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    // Other client counts may be given, e.g. to profile one of them.
    std::vector<int> counts;
    for (const QString &argument : app.arguments().mid(1))
        counts.push_back(argument.toInt());
    if (counts.empty())
        counts = {10, 100, 1000};
    double few = 0;
    for (const int clientCount : counts) {
        const auto [cost, heap] = perClient(clientCount);
        if (few == 0)
            few = cost;
        const QByteArray label = "one emission to " + QByteArray::number(clientCount)
            + " subscribed WebSocket clients, host cost per client";
        BenchUtil::reportCost(label.constData(), cost);
        if (clientCount == counts.back() && counts.size() > 1) {
            const QByteArray ratio = "per client, " + QByteArray::number(clientCount) + " / "
                + QByteArray::number(counts.front()) + " clients (bound 1.2)";
            BenchUtil::reportRatio(ratio.constData(), cost, few);
            if (!BenchUtil::countingInstructions())
                BenchUtil::report(QByteArray("host heap per idle subscribed client, "
                                      + QByteArray::number(clientCount) + " clients")
                                      .constData(),
                    heap, "bytes");
        }
    }
    return 0;
}

#include "bench_manyclients.moc"
