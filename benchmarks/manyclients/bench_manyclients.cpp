// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// One host, many WebSocket clients, each subscribed to one signal: the host's cost of one
// emission per client, for 10, 100 and 1,000 clients, from the emission until every
// frame is in the kernel, and the host's heap per idle subscribed client. The clients
// run in a second process (this program with --clients), which reads all the while.
// Against floors: a plain QWebSocketServer without the library whose relay, connected by
// index, writes the message once per emission and sends it to every subscribed client;
// it writes it straight to text from the argument it knows (text floor), from the
// arguments read as QVariants (generic floor), or as a QJsonObject with toJson (DOM
// floor). Its clients are a second set in a third process.

#include "benchutil.h"
#include "jsontext.h"
#include "testhost.h"
#include "texttransport.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaMethod>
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

// A host without the library, serving the same clients: it answers their init, takes
// their subscription and relays the emitter's signal to every subscriber.
class FloorHost : public QObject
{
public:
    enum Kind { Text, Generic, Dom };

    FloorHost()
        : signalIndex(Emitter::staticMetaObject.indexOfSignal("pinged(int)"))
        , argumentTypes {Emitter::staticMetaObject.method(signalIndex).parameterType(0)}
    {
        QObject::connect(&server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, socket](const QString &text) { receive(socket, text); });
            }
        });
        QMetaObject::connect(&emitter, signalIndex, this, QObject::staticMetaObject.methodCount(),
            Qt::DirectConnection, nullptr);
        if (!server.listen(QHostAddress::LocalHost))
            std::exit(1);
    }

    void emitOnce(int count)
    {
        Q_EMIT emitter.pinged(count);
        for (QWebSocket *socket : qAsConst(subscribers))
            socket->flush();
    }

    int qt_metacall(QMetaObject::Call call, int id, void **arguments) override
    {
        id = QObject::qt_metacall(call, id, arguments);
        if (id < 0 || call != QMetaObject::InvokeMetaMethod)
            return id;
        if (id == 0)
            relay(arguments);
        return -1;
    }

    Kind kind = Text;
    Emitter emitter;
    QWebSocketServer server {QStringLiteral("floor"), QWebSocketServer::NonSecureMode};
    QByteArray lastText;

private:
    void receive(QWebSocket *socket, const QString &text)
    {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        const int type = message.value(QLatin1String("type")).toInt();
        if (type == 3)
            socket->sendTextMessage(QStringLiteral(R"({"data":{"emitter":{}},"id":0,"type":10})"));
        else if (type == 7)
            subscribers.append(socket);
    }

    void relay(void **arguments)
    {
        QByteArray text;
        if (kind == Dom) {
            QJsonObject message;
            message[typeKey] = 1;
            message[objectKey] = id;
            message[signalKey] = signalIndex;
            message[argsKey] = QJsonArray {*static_cast<const int *>(arguments[1])};
            text = QJsonDocument(message).toJson(QJsonDocument::Compact);
        } else {
            text.reserve(64);
            text += "{\"args\":[";
            if (kind == Text) {
                JsonText::appendInteger(text, *static_cast<const int *>(arguments[1]));
            } else {
                for (int i = 0; i < argumentTypes.size(); ++i) {
                    if (i > 0)
                        text += ',';
                    JsonText::appendVariant(
                        text, JsonText::variantOfType(argumentTypes.at(i), arguments[i + 1]));
                }
            }
            text += "],\"object\":\"emitter\",\"signal\":";
            JsonText::appendInteger(text, signalIndex);
            text += ",\"type\":1}";
        }
        lastText = text;
        const QString frame = QString::fromUtf8(text);
        for (QWebSocket *socket : qAsConst(subscribers))
            socket->sendTextMessage(frame);
    }

    const int signalIndex;
    const QVector<int> argumentTypes;
    const QString typeKey = QStringLiteral("type");
    const QString objectKey = QStringLiteral("object");
    const QString signalKey = QStringLiteral("signal");
    const QString argsKey = QStringLiteral("args");
    const QString id = QStringLiteral("emitter");
    QVector<QWebSocket *> subscribers;
};

// The floors' message against the library's, byte for byte, before anything is timed.
void checkFloorMessages()
{
    QTarvel channel;
    Emitter emitter;
    channel.registerObject(QStringLiteral("emitter"), &emitter);
    TestHost::TextTransport transport;
    channel.connectTo(&transport);
    transport.receive(R"({"type":3,"id":0})");
    transport.receive(R"({"type":7,"object":"emitter","signal":)"
        + QByteArray::number(Emitter::staticMetaObject.indexOfSignal("pinged(int)")) + '}');
    Q_EMIT emitter.pinged(7);
    FloorHost floor;
    for (const FloorHost::Kind kind : {FloorHost::Text, FloorHost::Generic, FloorHost::Dom}) {
        floor.kind = kind;
        floor.emitOnce(7);
        if (floor.lastText != transport.lastText) {
            std::fprintf(stderr, "a floor's message %s differs from the library's %s\n",
                floor.lastText.constData(), transport.lastText.constData());
            std::exit(1);
        }
    }
}

// The host's cost of one emission, the best of a few rounds after one to warm up.
double emissionCost(const std::function<void(int)> &emitOnce)
{
    const bool counting = BenchUtil::countingInstructions();
    const int rounds = counting ? 1 : 5;
    const int emissions = counting ? 10 : 50;
    double best = std::numeric_limits<double>::max();
    int count = 0;
    for (int round = 0; round < rounds + 1; ++round) {
        BenchUtil::Sections sections;
        for (int i = 0; i < emissions; ++i) {
            sections.start();
            emitOnce(++count);
            sections.stop();
            QCoreApplication::processEvents();
        }
        const double perEmission = sections.perSection();
        if (round > 0) // the first round warms up
            best = std::min(best, perEmission);
    }
    return best;
}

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

struct PerClient
{
    BenchUtil::PathCosts costs;
    double heap = 0;
};

// The host's cost of one emission, per client, through the library and the floors, and
// the library's heap per idle subscribed client.
PerClient perClient(int clientCount)
{
    Host host;
    const size_t before = BenchUtil::heapInUse();
    ClientProcess clients(host.server.serverUrl(), clientCount);
    QCoreApplication::processEvents();
    PerClient result;
    result.heap = double(BenchUtil::heapInUse() - before) / clientCount;

    FloorHost floor;
    ClientProcess floorClients(floor.server.serverUrl(), clientCount);
    QCoreApplication::processEvents();
    const auto floorEmission = [&floor](FloorHost::Kind kind) {
        return [&floor, kind](int count) {
            floor.kind = kind;
            floor.emitOnce(count);
        };
    };
    BenchUtil::PathCosts &costs = result.costs;
    costs.library = costs.textFloor = costs.genericFloor = costs.domFloor
        = std::numeric_limits<double>::max();
    // In turns, so that a busy moment of the machine hits all alike.
    for (int turn = 0; turn < (BenchUtil::countingInstructions() ? 1 : 2); ++turn) {
        costs.library
            = std::min(costs.library, emissionCost([&host](int count) { host.emitOnce(count); }));
        costs.textFloor = std::min(costs.textFloor, emissionCost(floorEmission(FloorHost::Text)));
        costs.genericFloor
            = std::min(costs.genericFloor, emissionCost(floorEmission(FloorHost::Generic)));
        costs.domFloor = std::min(costs.domFloor, emissionCost(floorEmission(FloorHost::Dom)));
    }
    costs = BenchUtil::perUnit(costs, clientCount);
    return result;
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
    checkFloorMessages();
    double few = 0;
    for (const int clientCount : counts) {
        const PerClient measured = perClient(clientCount);
        const double cost = measured.costs.library;
        if (few == 0)
            few = cost;
        const QByteArray label = "one emission to " + QByteArray::number(clientCount)
            + " subscribed WebSocket clients, host cost per client";
        BenchUtil::reportPath(label, measured.costs);
        if (clientCount == counts.back() && counts.size() > 1) {
            const QByteArray ratio = "library per client, " + QByteArray::number(clientCount)
                + " / " + QByteArray::number(counts.front()) + " clients (bound 1.2)";
            BenchUtil::reportRatio(ratio.constData(), cost, few);
            BenchUtil::report(QByteArray("host heap per idle subscribed client, "
                                  + QByteArray::number(clientCount) + " clients")
                                  .constData(),
                measured.heap, "bytes");
        }
    }
    return 0;
}

#include "bench_manyclients.moc"
