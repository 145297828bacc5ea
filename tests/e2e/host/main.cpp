// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// A host for end-to-end tests: publishes a few fixture objects through a
// QTarvelWebSocketServer on 127.0.0.1, prints the server's URL as one line when it is
// ready, and quits when its standard input closes or on SIGTERM.
//
//   tarvel_e2e_host [--client-out <path>] [--port <port>] [--static-root <folder>]
//
// --client-out writes the client script, as the library's resource holds it, to <path>
// before the URL is printed. --static-root serves the files of <folder> over plain HTTP on
// the server's port, beside the client script at /qtarvel.js.

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelReply>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>

#include "qmetaobjectpublisher_p.h"
#include "qtarvel_p.h"
#include "testhost.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFuture>
#include <QtCore/QFutureInterface>
#include <QtCore/QMetaEnum>
#include <QtCore/QPointer>
#include <QtCore/QStringListModel>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include <atomic>
#include <memory>
#include <cstdio>
#include <unistd.h>
#include <vector>

class Task : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
public:
    explicit Task(const QString &name, QObject *parent)
        : QObject(parent)
        , m_name(name)
    {
        ++s_live;
    }
    ~Task() override { --s_live; }

    static int live() { return s_live; }

    QString name() const { return m_name; }
    void setName(const QString &name)
    {
        if (m_name == name)
            return;
        m_name = name;
        Q_EMIT nameChanged();
    }
    int progress() const { return m_progress; }

    Q_INVOKABLE int advance(int step)
    {
        m_progress += step;
        Q_EMIT progressChanged(m_progress);
        return m_progress;
    }

Q_SIGNALS:
    void nameChanged();
    void progressChanged(int progress);

private:
    static int s_live;
    QString m_name;
    int m_progress = 0;
};

int Task::s_live = 0;

// A class whose members are named as the script client's proxies name their own, and as
// the language names what it calls by itself.
class Oddity : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString toString READ text CONSTANT)
    Q_PROPERTY(QString constructor READ text CONSTANT)
    Q_PROPERTY(QObject *self READ self CONSTANT)
public:
    enum Shape { toString = 1, constructor = 2, hasOwnProperty = 3, toJSON = 4 };
    Q_ENUM(Shape)
    enum unwrapQObject { Plain };
    Q_ENUM(unwrapQObject)

    using QObject::QObject;

    QString text() const { return QStringLiteral("host text"); }
    QObject *self() { return this; }

    Q_INVOKABLE int then(int value)
    {
        ++m_thenCalls;
        return value + 1;
    }
    Q_INVOKABLE int thenCalls() const { return m_thenCalls; }
    Q_INVOKABLE void ring() { Q_EMIT valueOf(7); }
    Q_INVOKABLE QVariantMap keys() const
    {
        const QVariantMap polluting {{QStringLiteral("polluted"), true}};
        return {{QStringLiteral("__proto__"), polluting},
            {QStringLiteral("then"), QStringLiteral("later")},
            {QStringLiteral("constructor"), QVariantMap {{QStringLiteral("prototype"), polluting}}},
            {QStringLiteral("toString"), 1}};
    }

Q_SIGNALS:
    void valueOf(int value);

private:
    int m_thenCalls = 0;
};

// What the tests ask the host about its own state.
// Qt 5 knows a future type only when the host declares and registers it.
Q_DECLARE_METATYPE(QFuture<int>)

class Diagnostics : public QObject
{
    Q_OBJECT
public:
    Diagnostics(QTarvel *channel, QTarvelWebSocketServer *server)
        : m_channel(channel)
    {
        connect(server, &QTarvelWebSocketServer::clientDisconnected, this,
            [this] { Q_EMIT clientDisconnected(transportCount()); });
    }

    Q_INVOKABLE int wrappedObjectCount() const
    {
        return QTarvelPrivate::get(m_channel)->publisher->census().wrapped.size();
    }
    Q_INVOKABLE int transportCount() const
    {
        return QTarvelPrivate::get(m_channel)->transports.size();
    }
    Q_INVOKABLE int liveTaskCount() const { return Task::live(); }
    // Calls whose methods delayed their answers, that the channel keeps for all clients.
    Q_INVOKABLE int delayedCallCount() const
    {
        int count = 0;
        const auto census = QTarvelPrivate::get(m_channel)->publisher->census();
        for (const auto &client : census.clients)
            count += client.delayedCalls;
        return count;
    }
    // The host's resident memory, for the load test.
    Q_INVOKABLE double residentMegabytes() const
    {
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> fields = statm.readAll().split(' ');
        return fields.size() > 1 ? fields.at(1).toDouble() * ::sysconf(_SC_PAGESIZE) / 1048576.0
                                 : -1;
    }

Q_SIGNALS:
    // After the channel has forgotten the client.
    void clientDisconnected(int remainingClients);

private:
    QTarvel *m_channel;
};

class Calculator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(QObject *peer READ peer CONSTANT)
public:
    enum Mode { Fast = 0, Exact = 1, Careful = 4 };
    Q_ENUM(Mode)

    explicit Calculator(QObject *peer)
        : m_peer(peer)
    {
    }

    int count() const { return m_count; }
    void setCount(int count)
    {
        if (m_count == count)
            return;
        m_count = count;
        Q_EMIT countChanged();
    }
    QObject *peer() const { return m_peer; }

    Q_INVOKABLE int add(int a, int b) { return a + b; }
    Q_INVOKABLE QString add(const QString &a, const QString &b) { return a + b; }
    Q_INVOKABLE QString modeName(Calculator::Mode mode) const
    {
        return QString::fromLatin1(QMetaEnum::fromType<Mode>().valueToKey(mode));
    }
    Q_INVOKABLE void increment() { setCount(m_count + 1); }
    Q_INVOKABLE void announce(int value, const QString &text) { Q_EMIT announced(value, text); }

    Q_INVOKABLE Task *createTask(const QString &name)
    {
        m_lastTask = new Task(name, this);
        return m_lastTask;
    }
    Q_INVOKABLE QObject *lastTask() const { return m_lastTask; }
    // Deletes every task made so far, also those whose client has gone.
    Q_INVOKABLE int dropTasks()
    {
        const QList<Task *> tasks = findChildren<Task *>(QString(), Qt::FindDirectChildrenOnly);
        qDeleteAll(tasks);
        return tasks.size();
    }
    Q_INVOKABLE QObject *registeredPeer() const { return m_peer; }
    Q_INVOKABLE QString nameOf(Task *task) const
    {
        return task ? task->name() : QStringLiteral("(no task)");
    }
    Q_INVOKABLE void announceTask(QObject *task) { Q_EMIT taskAnnounced(task); }
    Q_INVOKABLE Oddity *createOddity() { return new Oddity(this); }
    // Containers that Qt 5 knows only once the library has registered them.
    Q_INVOKABLE QMap<QString, QObject *> tasksByName() const
    {
        QMap<QString, QObject *> tasks;
        for (Task *task : findChildren<Task *>(QString(), Qt::FindDirectChildrenOnly))
            tasks.insert(task->name(), task);
        return tasks;
    }
    Q_INVOKABLE std::vector<int> digits(int number) const
    {
        std::vector<int> digits;
        for (const QChar digit : QString::number(number))
            digits.push_back(digit.digitValue());
        return digits;
    }
    // Answered later, after ms, while the host goes on serving other calls.
    Q_INVOKABLE void addLater(int a, int b, int ms)
    {
        QTarvelReply reply = QTarvel::delayReply();
        QTimer::singleShot(ms, this, [reply, a, b]() mutable { reply.resolve(a + b); });
    }
    Q_INVOKABLE void refuseLater(int ms)
    {
        QTarvelReply reply = QTarvel::delayReply();
        QTimer::singleShot(ms, this, [reply]() mutable {
            reply.reject(QStringLiteral("busy"), QStringLiteral("Try again later"));
        });
    }
    // Takes steps × stepMs, reporting each step as progress; answers the steps taken. A
    // cancellation stops it and is counted.
    Q_INVOKABLE void irrigate(int steps, int stepMs)
    {
        QTarvelReply reply = QTarvel::delayReply();
        auto *timer = new QTimer(this);
        auto taken = std::make_shared<int>(0);
        reply.onCancelled(timer, [this, timer] {
            ++m_cancellations;
            timer->deleteLater();
        });
        connect(timer, &QTimer::timeout, timer, [reply, timer, taken, steps]() mutable {
            reply.progress(++*taken);
            if (*taken < steps)
                return;
            reply.resolve(*taken);
            timer->deleteLater();
        });
        timer->start(stepMs);
    }
    // Works on a thread of the pool for ms, unless the future is cancelled first, which
    // the worker counts.
    Q_INVOKABLE QFuture<int> workOnPool(int ms)
    {
        QFutureInterface<int> promise;
        promise.reportStarted();
        std::atomic<int> *cancellations = &m_cancellations;
        QThreadPool::globalInstance()->start([promise, ms, cancellations]() mutable {
            for (int waited = 0; waited < ms; waited += 5) {
                if (promise.isCanceled()) {
                    ++*cancellations;
                    promise.reportFinished();
                    return;
                }
                QThread::msleep(5);
            }
            promise.reportResult(ms);
            promise.reportFinished();
        });
        return promise.future();
    }
    Q_INVOKABLE int cancellations() const { return m_cancellations; }

    // Never returns: the host stops in the middle of this call, answering nothing, until
    // it is killed. The line on stderr tells a test that it is stuck.
    Q_INVOKABLE void hang()
    {
        std::fputs("hanging\n", stderr);
        std::fflush(stderr);
        for (;;)
            ::pause();
    }

Q_SIGNALS:
    void countChanged();
    void announced(int value, const QString &text);
    void taskAnnounced(QObject *task);

private:
    QObject *m_peer;
    QPointer<Task> m_lastTask;
    int m_count = 0;
    std::atomic<int> m_cancellations {0};
};

// A list of a million rows, made when read; a method changes one of them.
class Numbers : public QAbstractListModel
{
    Q_OBJECT
public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_rows;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return QVariant();
        return m_renamed.value(index.row(), QStringLiteral("number %1").arg(index.row()));
    }
    Q_INVOKABLE void rename(int row, const QString &text)
    {
        m_renamed.insert(row, text);
        Q_EMIT dataChanged(index(row), index(row));
    }
    Q_INVOKABLE void prepend(int count)
    {
        beginInsertRows(QModelIndex(), 0, count - 1);
        m_rows += count;
        QHash<int, QString> shifted;
        for (auto it = m_renamed.constBegin(); it != m_renamed.constEnd(); ++it)
            shifted.insert(it.key() + count, it.value());
        m_renamed = shifted;
        endInsertRows();
    }

private:
    int m_rows = 1000000;
    QHash<int, QString> m_renamed;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption clientOut = TestHost::clientOutOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Listen on <port> (default: any)."), QStringLiteral("port"),
        QStringLiteral("0"));
    const QCommandLineOption staticRootOption(QStringLiteral("static-root"),
        QStringLiteral("Serve the files of <folder> over HTTP."), QStringLiteral("folder"));
    parser.addOption(clientOut);
    parser.addOption(portOption);
    const QCommandLineOption modelsOption(QStringLiteral("models"),
        QStringLiteral("Also publish the models \"names\" and \"numbers\"."));
    parser.addOption(staticRootOption);
    parser.addOption(modelsOption);
    parser.process(app);

    if (parser.isSet(clientOut) && !TestHost::writeClientScript(parser.value(clientOut)))
        return 1;

    // Method signatures name these types, which the meta-type system must know by name.
    qRegisterMetaType<Task *>();
    qRegisterMetaType<Oddity *>();
    qRegisterMetaType<Calculator::Mode>();
    qRegisterMetaType<QFuture<int>>("QFuture<int>");

    QTarvel channel;
    QTarvelWebSocketServer server(&channel);
    server.setStaticRoot(parser.value(staticRootOption));
    Diagnostics diagnostics(&channel, &server);
    Calculator calculator(&diagnostics);
    channel.registerObject(QStringLiteral("calc"), &calculator);
    channel.registerObject(QStringLiteral("diag"), &diagnostics);
    QStringListModel names(
        {QStringLiteral("Ada"), QStringLiteral("Grace"), QStringLiteral("Linus")});
    Numbers numbers;
    if (parser.isSet(modelsOption)) {
        channel.registerObject(QStringLiteral("names"), &names);
        channel.registerObject(QStringLiteral("numbers"), &numbers);
    }

    if (!server.listen(QHostAddress::LocalHost, quint16(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    if (!TestHost::quitOnTermination())
        return 1;
    TestHost::quitWhenInputCloses();
    TestHost::announce(server.serverUrl().toString());
    return app.exec();
}

#include "main.moc"
