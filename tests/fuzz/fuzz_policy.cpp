// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Host message handling under an access policy, with isolated wrapped objects and
// objects that live in a worker thread. Guests (every second client) may not see the
// object "vault" nor any object of the class Secret, may not call dropClients and may
// not write labels; the others see everything. After every input both threads' queued
// work settles, and the engine's census must find its records consistent, including that
// every client listed on a wrapped object may see it; the sanitizers catch the rest.
//
// Input: one operation per line. "0 <json>" to "5 <json>" deliver the JSON text from
// that client ("$0".."$9" in it name wrapped objects handed out so far); "+" connects a
// new client, "-N" destroys client N, "dN" disconnects it; "b" toggles blockUpdates,
// "t" runs a batch tick, "x" runs deferred deletions, "p" handles the channel thread's
// queued work once, "s" lets both threads settle; "c" changes properties and makes an
// object on each side, "k" destroys the worker's latest object (queued to its thread),
// "K" the channel thread's, "r" deregisters the counter, "v" deregisters the vault.

#include "enginecensus.h"
#include "fixtures.h"
#include "recordingtransport.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAbstractTransport>
#include <QtTarvel/QTarvelAccessPolicy>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaProperty>
#include <QtCore/QMutex>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QThread>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

class Factory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *latest READ latest NOTIFY latestChanged)
    Q_PROPERTY(QObject *held READ held WRITE setHeld NOTIFY heldChanged)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
public:
    explicit Factory(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    QObject *latest() const { return m_latest; }
    QObject *held() const { return m_held; }
    void setHeld(QObject *held)
    {
        if (m_held == held)
            return;
        m_held = held;
        Q_EMIT heldChanged();
    }
    QString label() const { return m_label; }
    void setLabel(const QString &label)
    {
        if (m_label == label)
            return;
        m_label = label;
        Q_EMIT labelChanged();
    }

    Q_INVOKABLE QObject *make() { return adopt(new Factory(this)); }
    // An object of the class that guests may not see, from an object they may see.
    Q_INVOKABLE QObject *makeSecret();
    Q_INVOKABLE QVariantList makeMany(int count)
    {
        QVariantList list;
        for (int i = 0; i < qBound(0, count, 4); ++i)
            list.append(QVariant::fromValue<QObject *>(i % 2 ? makeSecret() : make()));
        return list;
    }
    Q_INVOKABLE QVariantMap makeMap()
    {
        return {{QStringLiteral("plain"), QVariant::fromValue<QObject *>(make())},
            {QStringLiteral("secret"), QVariant::fromValue<QObject *>(makeSecret())}};
    }
    Q_INVOKABLE void destroyLatest() { delete m_latest.data(); }
    // Carries any object the caller names in a signal, to every client that may see this.
    Q_INVOKABLE void announce(QObject *object) { Q_EMIT made(object); }
    Q_INVOKABLE QObject *pass(QObject *object) { return object; }
    Q_INVOKABLE int take(QObject *object, int value) { return object ? value : -value; }
    Q_INVOKABLE QJsonValue echo(const QJsonValue &value) { return value; }
    Q_INVOKABLE QVariant variant(const QVariant &value) { return value; }
    // Host code that runs inside a request and tears down what the request uses.
    Q_INVOKABLE void dropClients() { Q_EMIT dropRequested(); }

Q_SIGNALS:
    void latestChanged();
    void heldChanged();
    void labelChanged();
    void made(QObject *object);
    void dropRequested();

private:
    QObject *adopt(Factory *object)
    {
        m_latest = object;
        Q_EMIT latestChanged();
        Q_EMIT made(object);
        return object;
    }

    QPointer<QObject> m_latest;
    QPointer<QObject> m_held;
    QString m_label;
};

// Every Secret made during an input, for the policy to tell by address alone: the
// policy may be asked about an object of another thread, or one being destroyed, and
// must not touch it. Addresses stay listed until the input ends, so that the answer for
// an address never changes while an object lives there.
QMutex secretsMutex;
QSet<const QObject *> secrets;

class Secret : public Factory
{
    Q_OBJECT
public:
    explicit Secret(QObject *parent = nullptr)
        : Factory(parent)
    {
        QMutexLocker locker(&secretsMutex);
        secrets.insert(this);
    }
};

QObject *Factory::makeSecret()
{
    return adopt(new Secret(this));
}

class Policy : public QTarvelAccessPolicy
{
public:
    bool canSeeObject(QTarvelAbstractTransport *transport, const QString &id,
        const QObject *object) const override
    {
        if (!isGuest(transport))
            return true;
        QMutexLocker locker(&secretsMutex);
        return id != QLatin1String("vault") && !secrets.contains(object);
    }
    bool canInvokeMethod(QTarvelAbstractTransport *transport, const QObject *,
        const QMetaMethod &method) const override
    {
        return !isGuest(transport) || method.name() != "dropClients";
    }
    bool canWriteProperty(QTarvelAbstractTransport *transport, const QObject *,
        const QMetaProperty &property) const override
    {
        return !isGuest(transport) || qstrcmp(property.name(), "label") != 0;
    }

    bool isGuest(QTarvelAbstractTransport *transport) const
    {
        QMutexLocker locker(&m_mutex);
        return m_guests.contains(transport);
    }
    void setGuest(QTarvelAbstractTransport *transport, bool guest)
    {
        QMutexLocker locker(&m_mutex);
        if (guest)
            m_guests.insert(transport);
        else
            m_guests.remove(transport);
    }

private:
    mutable QMutex m_mutex;
    QSet<QTarvelAbstractTransport *> m_guests;
};

void collectIds(const QJsonValue &value, QStringList *ids)
{
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectIds(element, ids);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.value(QLatin1String("__QObject*__")).toBool())
            ids->append(object.value(QLatin1String("id")).toString());
        for (const QJsonValue &member : object)
            collectIds(member, ids);
    }
}

// Whether requests of clients wait for the worker thread.
bool requestsWaiting(const Census &census)
{
    for (const Census::Client &client : census.clients) {
        if (client.pendingRequests > 0)
            return true;
    }
    return false;
}

QThread *workerThread = nullptr;
QObject *workerContext = nullptr;

// Runs what each thread has queued until a round changes nothing and no request waits:
// the worker's queue first (a blocking call returns once everything posted before it has
// run), then the channel's, which the worker's work posted its results to. Values read
// for a batch may stay with the engine until the batch; they change nothing between rounds.
void settle(QTarvel *channel)
{
    QString last;
    for (int round = 0; round < 100; ++round) {
        QMetaObject::invokeMethod(
            workerContext, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
        const Census census = censusOf(channel);
        QString text = describe(census);
        if (round > 0 && text == last && !requestsWaiting(census))
            return;
        last = std::move(text);
    }
    qFatal("work of the worker thread never settled:\n%s", qPrintable(last));
}

// After every input the engine's records must agree with each other, with the transports
// that exist and with the policy.
void checkRecords(QTarvel *channel)
{
    const Census census = censusOf(channel);
    if (!census.inconsistencies.isEmpty())
        qFatal("inconsistent records:\n%s", qPrintable(describe(census)));
}

void quiet(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(text));
        abort();
    }
}

// Objects of the worker thread are made here and moved there, and destroyed there.
template<typename T>
T *inWorker(T *object)
{
    object->moveToThread(workerThread);
    return object;
}

void destroyInWorker(QObject *object)
{
    QMetaObject::invokeMethod(
        workerContext, [object] { delete object; }, Qt::BlockingQueuedConnection);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    qRegisterMetaType<QObject *>();
    workerThread = new QThread;
    workerThread->start();
    workerContext = inWorker(new QObject);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Policy policy;
    auto *channel = new QTarvel;
    channel->setAccessPolicy(&policy);
    channel->setIsolateWrappedObjects(true);

    Factory factory;
    Counter counter;
    Secret secret;
    Factory *worker = inWorker(new Factory);
    Factory *vault = inWorker(new Factory);
    channel->registerObject(QStringLiteral("factory"), &factory);
    channel->registerObject(QStringLiteral("counter"), &counter);
    channel->registerObject(QStringLiteral("secret"), &secret);
    channel->registerObject(QStringLiteral("worker"), worker);
    channel->registerObject(QStringLiteral("vault"), vault);

    std::vector<std::unique_ptr<RecordingTransport>> transports;
    int connected = 0;
    const auto connectClient = [&] {
        transports.push_back(std::make_unique<RecordingTransport>());
        policy.setGuest(transports.back().get(), connected++ % 2 == 1);
        channel->connectTo(transports.back().get());
    };
    const auto dropClient = [&](size_t index) {
        RecordingTransport *const transport = transports[index].get();
        transports.erase(transports.begin() + index);
        policy.setGuest(transport, false);
    };
    for (int i = 0; i < 3; ++i)
        connectClient();
    for (Factory *dropper : {&factory, worker, vault}) {
        QObject::connect(dropper, &Factory::dropRequested, channel, [&] {
            if (!transports.empty())
                dropClient(0);
        });
    }
    QStringList knownIds;
    static const QRegularExpression placeholder(QStringLiteral("\\$([0-9])"));

    const QList<QByteArray> lines
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)).split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const char op = line.at(0);
        const int index = line.size() > 1 ? (line.at(1) - '0') : 0;
        RecordingTransport *target = (index >= 0 && size_t(index) < transports.size())
            ? transports[size_t(index)].get()
            : nullptr;
        if (op >= '0' && op <= '9') {
            if (size_t(op - '0') >= transports.size())
                continue;
            RecordingTransport *from = transports[size_t(op - '0')].get();
            QString text = QString::fromUtf8(line.mid(1));
            if (!knownIds.isEmpty() && text.contains(QLatin1Char('$'))) {
                QString replaced;
                int last = 0;
                auto it = placeholder.globalMatch(text);
                while (it.hasNext()) {
                    const auto match = it.next();
                    replaced += text.midRef(last, match.capturedStart() - last);
                    replaced += knownIds.at(match.captured(1).toInt() % knownIds.size());
                    last = match.capturedEnd();
                }
                replaced += text.midRef(last);
                text = replaced;
            }
            QJsonObject message;
            if (QTarvelAbstractTransport::parseMessage(text.toUtf8(), &message))
                Q_EMIT from->messageReceived(message, from);
        } else {
            switch (op) {
            case '+':
                if (transports.size() < 6)
                    connectClient();
                break;
            case '-':
                if (target)
                    dropClient(size_t(index));
                break;
            case 'd':
                if (target)
                    channel->disconnectFrom(target);
                break;
            case 'b':
                channel->setBlockUpdates(!channel->blockUpdates());
                break;
            case 't':
                sendBatch(channel);
                break;
            case 'x':
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                break;
            case 'p':
                QCoreApplication::sendPostedEvents();
                break;
            case 's':
                settle(channel);
                break;
            case 'c':
                counter.setCount(counter.count() + 1);
                factory.make();
                QMetaObject::invokeMethod(worker, &Factory::make, Qt::QueuedConnection);
                break;
            case 'k':
                QMetaObject::invokeMethod(worker, &Factory::destroyLatest, Qt::QueuedConnection);
                break;
            case 'K':
                factory.destroyLatest();
                break;
            case 'r':
                channel->deregisterObject(&counter);
                break;
            case 'v':
                channel->deregisterObject(vault);
                break;
            default:
                break;
            }
        }
        for (const auto &transport : transports) {
            for (const QJsonObject &sent : qAsConst(transport->messages))
                collectIds(sent, &knownIds);
            transport->messages.clear();
        }
        if (knownIds.size() > 40)
            knownIds.erase(knownIds.begin(), knownIds.begin() + 20);
    }

    settle(channel);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    checkRecords(channel);
    delete channel;
    transports.clear();
    destroyInWorker(worker);
    destroyInWorker(vault);
    // What the objects' destruction posted to this thread.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QMutexLocker locker(&secretsMutex);
    secrets.clear();
    return 0;
}

#include "fuzz_policy.moc"
