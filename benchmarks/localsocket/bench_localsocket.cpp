// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Method calls per second over a local socket, host and client in two processes on the
// same machine: a channel behind QTarvelLocalServer, called by a Qt client that speaks
// the protocol's framed JSON text, against floors that serve the same frames on a plain
// QLocalServer without the library (parsing each request with QJsonDocument, then: the
// text floor calls the calculator and writes the answer straight to text; the generic
// floor finds object and method by name and converts through QVariant; the DOM floor
// builds the answer as a QJsonObject and writes it with toJson), and against Qt Remote
// Objects (a binary protocol) serving the same calculator over a local socket, called
// through its replica. All are measured in the same run, in interleaved rounds, one call
// at a time and with 32 calls in flight. Each floor's answer is checked byte for byte
// against the library's first.
//
//   bench_localsocket [--quick] [--only library|text|generic|dom|remoteobjects]
//                     [--parallel N] [--rounds N] [--round-ms N]
//   bench_localsocket --serve tarvel|text|generic|dom|remoteobjects <name>   (the hosts)
//
// --only, --parallel and long rounds are for profiling one side, e.g. with
// `perf record -p <host pid>` while `--only library --parallel 32 --rounds 1
// --round-ms 20000` runs.
//
// Wall time only: the figure is a property of two processes and the kernel between them.

#include "benchutil.h"
#include "calculator.h"
#include "genericfloor.h"
#include "jsontext.h"
#include "testhost.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelLocalSocket/QTarvelLocalServer>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#ifdef TARVEL_BENCH_REMOTEOBJECTS
#    include "rep_calculator_replica.h"
#    include "rep_calculator_source.h"
#    include <QtRemoteObjects/QRemoteObjectHost>
#    include <QtRemoteObjects/QRemoteObjectNode>
#    include <QtRemoteObjects/QRemoteObjectPendingCallWatcher>
#endif

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

#ifdef TARVEL_BENCH_REMOTEOBJECTS
class RemoteCalculator : public CalculatorSimpleSource
{
    Q_OBJECT
public:
    int add(int a, int b) override { return a + b; }
};
#endif

[[noreturn]] void fail(const QByteArray &what)
{
    std::fprintf(stderr, "%s\n", what.constData());
    std::exit(1);
}

void appendFrame(QByteArray &out, const QByteArray &text)
{
    char header[4];
    qToBigEndian<quint32>(quint32(text.size()), header);
    out.append(header, 4);
    out.append(text);
}

// A host without the library that reads the same frames and answers each call of add as
// the channel would; the answers to a block of requests leave in one write, as the
// library's do.
class FloorHost
{
public:
    explicit FloorHost(const QString &kind)
        : kind(kind)
    {
        genericCaller.registerObject(QStringLiteral("calc"), &calculator);
        QObject::connect(&server, &QLocalServer::newConnection, [this] {
            while (QLocalSocket *socket = server.nextPendingConnection()) {
                QObject::connect(
                    socket, &QLocalSocket::readyRead, socket, [this, socket] { serve(socket); });
                QObject::connect(
                    socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool listen(const QString &name) { return server.listen(name); }
    QString errorString() const { return server.errorString(); }
    QString fullServerName() const { return server.fullServerName(); }

private:
    void serve(QLocalSocket *socket)
    {
        QByteArray &buffer = buffers[socket];
        buffer.append(socket->readAll());
        QByteArray out;
        int offset = 0;
        while (buffer.size() - offset >= 4) {
            const int length = int(qFromBigEndian<quint32>(buffer.constData() + offset));
            if (buffer.size() - offset - 4 < length)
                break;
            appendFrame(out, answer(buffer.mid(offset + 4, length)));
            offset += 4 + length;
        }
        buffer.remove(0, offset);
        // Straight to the socket, as the library's transport writes, not at the next turn
        // of the event loop.
        socket->write(out);
        socket->flush();
    }

    QByteArray answer(const QByteArray &requestText)
    {
        if (kind == QLatin1String("generic"))
            return genericCaller.respond(requestText);
        const QJsonObject request = QJsonDocument::fromJson(requestText).object();
        const QJsonArray args = request.value(argsKey).toArray();
        const int sum = calculator.add(args.at(0).toInt(), args.at(1).toInt());
        if (kind == QLatin1String("dom")) {
            const QJsonObject response {
                {typeKey, 10}, {idKey, request.value(idKey)}, {dataKey, sum}};
            return QJsonDocument(response).toJson(QJsonDocument::Compact);
        }
        QByteArray text;
        text.reserve(48);
        text += "{\"data\":";
        JsonText::appendInteger(text, sum);
        text += ",\"id\":";
        JsonText::appendNumber(text, request.value(idKey).toDouble());
        text += ",\"type\":10}";
        return text;
    }

    const QString kind;
    const QString typeKey = QStringLiteral("type");
    const QString idKey = QStringLiteral("id");
    const QString dataKey = QStringLiteral("data");
    const QString argsKey = QStringLiteral("args");
    TestHost::Calculator calculator;
    GenericFloor::Caller genericCaller;
    QLocalServer server;
    QHash<QLocalSocket *, QByteArray> buffers;
};

bool isFloor(const QString &kind)
{
    return kind == QLatin1String("text") || kind == QLatin1String("generic")
        || kind == QLatin1String("dom");
}

int serve(const QString &kind, const QString &name)
{
    QTarvel channel;
    TestHost::Calculator calculator;
    std::unique_ptr<QTarvelLocalServer> server;
    std::unique_ptr<FloorHost> floorHost;
#ifdef TARVEL_BENCH_REMOTEOBJECTS
    std::unique_ptr<QRemoteObjectHost> remoteHost;
    RemoteCalculator remoteCalculator;
#endif
    QLocalServer::removeServer(name);
    if (kind == QLatin1String("tarvel")) {
        channel.registerObject(QStringLiteral("calc"), &calculator);
        server = std::make_unique<QTarvelLocalServer>(&channel);
        if (!server->listen(name))
            fail("cannot listen: " + server->errorString().toUtf8());
    } else if (isFloor(kind)) {
        floorHost = std::make_unique<FloorHost>(kind);
        if (!floorHost->listen(name))
            fail("cannot listen: " + floorHost->errorString().toUtf8());
#ifdef TARVEL_BENCH_REMOTEOBJECTS
    } else if (kind == QLatin1String("remoteobjects")) {
        remoteHost = std::make_unique<QRemoteObjectHost>(QUrl(QLatin1String("local:") + name));
        if (!remoteHost->enableRemoting(&remoteCalculator))
            fail("cannot publish the calculator");
#endif
    } else {
        fail("unknown host kind " + kind.toUtf8());
    }

    TestHost::quitWhenInputCloses();
    // The library's server makes a bare name in the user's private directory: its
    // clients connect to the path it reports.
    TestHost::announce(QStringLiteral("ready ")
        + (server           ? server->fullServerName()
                : floorHost ? floorHost->fullServerName()
                            : name));
    return QCoreApplication::exec();
}

// Starts this program as a host and waits until it listens; *path is where.
std::unique_ptr<QProcess> startHost(const QString &kind, const QString &name, QString *path)
{
    auto host = std::make_unique<QProcess>();
    host->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), kind, name});
    const QByteArray line = host->waitForStarted() && host->waitForReadyRead(10000)
        ? host->readLine().trimmed()
        : QByteArray();
    if (!line.startsWith("ready "))
        fail("the " + kind.toUtf8() + " host did not start");
    *path = QString::fromUtf8(line.mid(6));
    return host;
}

// A client that keeps `parallel` calls of add(a, b) in flight until told to stop.
class Client
{
public:
    virtual ~Client() = default;
    virtual void call(int a, int b, std::function<void(int)> done) = 0;
    // Sends what call() queued.
    virtual void flush() { }
};

// Speaks the protocol as the Node.js helper does: framed JSON text, parsed with Qt.
class TarvelClient : public Client
{
public:
    explicit TarvelClient(const QString &name)
    {
        socket.connectToServer(name);
        if (!socket.waitForConnected(10000))
            fail("cannot connect to the channel: " + socket.errorString().toUtf8());
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] { readAvailable(); });
    }

    void call(int a, int b, std::function<void(int)> done) override
    {
        const int id = nextId++;
        pending.insert(id, std::move(done));
        const QByteArray text = R"({"type":6,"object":"calc","method":"add","args":[)"
            + QByteArray::number(a) + ',' + QByteArray::number(b) + R"(],"id":)"
            + QByteArray::number(id) + '}';
        char header[4];
        qToBigEndian<quint32>(quint32(text.size()), header);
        socket.write(header, 4);
        socket.write(text);
    }

private:
    void readAvailable()
    {
        buffer.append(socket.readAll());
        int offset = 0;
        while (buffer.size() - offset >= 4) {
            const int length = int(qFromBigEndian<quint32>(buffer.constData() + offset));
            if (buffer.size() - offset - 4 < length)
                break;
            const QJsonObject response
                = QJsonDocument::fromJson(buffer.mid(offset + 4, length)).object();
            offset += 4 + length;
            const auto done = pending.take(response.value(QLatin1String("id")).toInt());
            done(response.value(QLatin1String("data")).toInt());
        }
        buffer.remove(0, offset);
        // The calls made by the callbacks leave together, as the host's answers do.
        socket.flush();
    }

public:
    void flush() override { socket.flush(); }

private:
    QLocalSocket socket;
    QByteArray buffer;
    QHash<int, std::function<void(int)>> pending;
    int nextId = 0;
};

// The text of a host's answer to one call, frame and all, read on a socket of its own.
QByteArray rawAnswer(const QString &name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(10000))
        fail("cannot connect to " + name.toUtf8());
    QByteArray request;
    appendFrame(request, R"({"type":6,"object":"calc","method":"add","args":[1,2],"id":1})");
    socket.write(request);
    QByteArray answer;
    while (
        answer.size() < 4 || answer.size() < 4 + int(qFromBigEndian<quint32>(answer.constData()))) {
        if (!socket.waitForReadyRead(10000))
            fail("no answer from " + name.toUtf8());
        answer += socket.readAll();
    }
    return answer;
}

#ifdef TARVEL_BENCH_REMOTEOBJECTS
class RemoteObjectsClient : public Client
{
public:
    explicit RemoteObjectsClient(const QString &name)
    {
        if (!node.connectToNode(QUrl(QLatin1String("local:") + name)))
            fail("cannot connect to the remote objects host");
        replica.reset(node.acquire<CalculatorReplica>());
        if (!replica->waitForSource(10000))
            fail("the remote calculator did not arrive");
    }

    void call(int a, int b, std::function<void(int)> done) override
    {
        auto *watcher = new QRemoteObjectPendingCallWatcher(replica->add(a, b));
        QObject::connect(
            watcher, &QRemoteObjectPendingCallWatcher::finished, [watcher, done = std::move(done)] {
                done(watcher->returnValue().toInt());
                watcher->deleteLater();
            });
    }

private:
    QRemoteObjectNode node;
    std::unique_ptr<CalculatorReplica> replica;
};
#endif

// Nanoseconds that a process has run on a processor so far, or -1 where the system does
// not tell.
qint64 processorTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 nanoseconds = stat.readLine().split(' ').value(0).toLongLong(&ok);
    return ok ? nanoseconds : -1;
}

struct Round
{
    double callsPerSecond = 0;
    qint64 calls = 0;
    qint64 clientNs = 0; // processor time of this process, the client
    qint64 hostNs = 0; // and of the host process
};

// One round of `milliseconds` with `parallel` calls in flight.
Round measureRound(Client &client, qint64 hostPid, int parallel, int milliseconds)
{
    QEventLoop loop;
    QElapsedTimer timer;
    bool stopping = false;
    qint64 completed = 0;
    int outstanding = 0;
    std::function<void(int)> issue = [&](int base) {
        ++outstanding;
        const int a = base;
        const int b = int(completed % 1000);
        client.call(a, b, [&, a, b](int sum) {
            if (sum != a + b)
                fail("a wrong sum");
            --outstanding;
            ++completed;
            if (!stopping)
                issue(a);
            else if (outstanding == 0)
                loop.quit();
        });
    };
    QTimer::singleShot(milliseconds, &loop, [&] { stopping = true; });
    const qint64 clientStart = processorTime(QCoreApplication::applicationPid());
    const qint64 hostStart = processorTime(hostPid);
    timer.start();
    for (int i = 0; i < parallel; ++i)
        issue(i);
    client.flush();
    loop.exec();
    Round round;
    round.callsPerSecond = double(completed) / (double(timer.nsecsElapsed()) / 1e9);
    round.calls = completed;
    round.clientNs = processorTime(QCoreApplication::applicationPid()) - clientStart;
    round.hostNs = processorTime(hostPid) - hostStart;
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--instructions") == 0)
            std::printf("local socket calls are measured in wall time only\n");
    }
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--serve"))
        return serve(arguments.at(2), arguments.at(3));
    const bool quick = arguments.contains(QLatin1String("--quick"));
    const auto option = [&arguments](const char *name) {
        const int index = arguments.indexOf(QLatin1String(name));
        return index >= 0 && index + 1 < arguments.size() ? arguments.at(index + 1) : QString();
    };
    const auto numberOption = [&option](const char *name, int fallback) {
        bool ok = false;
        const int value = option(name).toInt(&ok);
        return ok && value > 0 ? value : fallback;
    };
    // Many short rounds, the two sides in turns: a burst of other work on the machine
    // spoils a few rounds of either side rather than a long one of one side.
    const int roundMs = numberOption("--round-ms", 100);
    const int rounds = numberOption("--rounds", quick ? 2 : 21);
    const QString only = option("--only");
    std::vector<int> parallels {1, 32};
    if (const int parallel = numberOption("--parallel", 0))
        parallels = {parallel};

    const QString suffix = QString::number(QCoreApplication::applicationPid());
    const QString tarvelName = QStringLiteral("tarvel-bench-") + suffix;
    std::vector<std::pair<const char *, std::unique_ptr<Client>>> clients;
    std::vector<std::unique_ptr<QProcess>> hosts;
    QByteArray expected;
    if (only.isEmpty() || only == QLatin1String("library")) {
        QString path;
        hosts.push_back(startHost(QStringLiteral("tarvel"), tarvelName, &path));
        expected = rawAnswer(path);
        clients.emplace_back("library", std::make_unique<TarvelClient>(path));
    }
    const std::pair<const char *, const char *> floors[]
        = {{"text", "text floor"}, {"generic", "generic floor"}, {"dom", "DOM floor"}};
    for (const auto &[kind, label] : floors) {
        if (!only.isEmpty() && only != QLatin1String(kind))
            continue;
        const QString floorName = QStringLiteral("tarvel-bench-") + QLatin1String(kind) + suffix;
        QString path;
        hosts.push_back(startHost(QLatin1String(kind), floorName, &path));
        const QByteArray answer = rawAnswer(path);
        if (!expected.isEmpty() && answer != expected)
            fail(QByteArray("the ") + label + " answered " + answer.mid(4) + ", the library "
                + expected.mid(4));
        clients.emplace_back(label, std::make_unique<TarvelClient>(path));
    }
#ifdef TARVEL_BENCH_REMOTEOBJECTS
    if (only.isEmpty() || only == QLatin1String("remoteobjects")) {
        const QString remoteName = QStringLiteral("tarvel-bench-remote-") + suffix;
        QString path;
        hosts.push_back(startHost(QStringLiteral("remoteobjects"), remoteName, &path));
        clients.emplace_back(
            "Qt Remote Objects", std::make_unique<RemoteObjectsClient>(remoteName));
    }
#else
    std::printf("Qt Remote Objects is not installed: measured against the floors alone\n");
#endif
    for (const auto &host : hosts)
        if (!only.isEmpty())
            std::fprintf(stderr, "host process %lld\n", host->processId());

    for (const int parallel : parallels) {
        const QByteArray label = parallel == 1
            ? QByteArray("sequential calls")
            : "calls with " + QByteArray::number(parallel) + " in flight";
        std::vector<double> best(clients.size(), 0.0);
        std::vector<Round> total(clients.size());
        for (size_t i = 0; i < clients.size(); ++i) // warm-up
            measureRound(*clients[i].second, hosts[i]->processId(), parallel, roundMs);
        for (int r = 0; r < rounds; ++r) {
            for (size_t i = 0; i < clients.size(); ++i) {
                const Round round
                    = measureRound(*clients[i].second, hosts[i]->processId(), parallel, roundMs);
                best[i] = std::max(best[i], round.callsPerSecond);
                total[i].calls += round.calls;
                total[i].clientNs += round.clientNs;
                total[i].hostNs += round.hostNs;
            }
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            const QByteArray name = "local socket " + label + ", " + clients[i].first;
            BenchUtil::report(name.constData(), best[i], "calls/s");
            // Where the time of a call goes: processor time per call in each process, the
            // rest of a round trip is waiting, mostly for the other process to wake up.
            if (total[i].calls > 0 && total[i].hostNs >= 0 && total[i].clientNs >= 0) {
                const QByteArray cpu = name + ", processor time per call";
                std::printf("%s: host %.2f us, client %.2f us\n", cpu.constData(),
                    double(total[i].hostNs) / double(total[i].calls) / 1e3,
                    double(total[i].clientNs) / double(total[i].calls) / 1e3);
            }
        }
        for (size_t i = 1; i < clients.size(); ++i) {
            if (qstrcmp(clients[0].first, "library") != 0)
                break;
            const QByteArray name = "local socket " + label;
            if (qstrcmp(clients[i].first, "Qt Remote Objects") == 0) {
                BenchUtil::reportRatio(
                    QByteArray(name + ", library / Qt Remote Objects").constData(), best[0],
                    best[i]);
            } else {
                const QByteArray ratio = name + ", cost per call, library / " + clients[i].first;
                BenchUtil::reportRatio(ratio.constData(), best[i], best[0]);
            }
        }
    }

    clients.clear();
    for (auto &host : hosts) {
        host->closeWriteChannel();
        host->waitForFinished(10000);
    }
    return 0;
}

#include "bench_localsocket.moc"
