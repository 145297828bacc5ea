// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Host message handling under an access policy, with isolated wrapped objects and
// objects that live in a worker thread. Guests (every second client) may not see the
// object "vault" nor any object of the class Secret, may not call dropClients and may
// not write labels; the others see everything. The worker thread runs its queued work only
// when the input says so, the two threads taking turns, so that an input always runs the
// same way. After every input both threads' queued work settles, and the engine's census
// must find its records consistent, including that every client listed on a wrapped object
// may see it and that no request waits; the sanitizers catch the rest.
//
// Input: one operation per line. "0 <json>" to "5 <json>" deliver the JSON text from
// that client ("$0".."$9" in it name wrapped objects handed out so far); "+" connects a
// new client, "-N" destroys client N, "dN" disconnects it; "b" toggles blockUpdates,
// "t" runs a batch tick, "x" runs deferred deletions, "p" handles the channel thread's
// queued work once, "w" the worker thread's, "s" lets both threads settle; "c" changes
// properties and makes an object on each side, "k" destroys the worker's latest object
// (queued to its thread), "K" the channel thread's, "r" deregisters the counter, "v"
// deregisters the vault.

#include "enginecensus.h"
#include "fixtures.h"
#include "fuzzclients.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAbstractTransport>
#include <QtTarvel/QTarvelAccessPolicy>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaProperty>
#include <QtCore/QMutex>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtCore/QWaitCondition>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <thread>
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

// Counts the events delivered in either thread: a round of both threads' queued work that
// delivers none leaves nothing queued anywhere.
class CountingApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        ++delivered;
        return QCoreApplication::notify(receiver, event);
    }
    static std::atomic<quint64> delivered;
};
std::atomic<quint64> CountingApplication::delivered {0};

// A thread that runs no event loop: what is queued for its objects runs when the channel's
// thread steps it, and waits for it. Steps come in bursts, a few per input, so both sides
// spin a little before they sleep: a sleep and a wake-up per step would cost more than the
// input's own work.
class SteppedThread : public QThread
{
public:
    void step()
    {
        const quint64 ticket = m_requested.fetch_add(1, std::memory_order_acq_rel) + 1;
        {
            // Under the mutex, so that the worker either sees the ticket before it sleeps
            // or is asleep and woken here.
            const QMutexLocker locker(&m_mutex);
            if (m_sleeping)
                m_wake.wakeOne();
        }
        while (m_completed.load(std::memory_order_acquire) < ticket)
            std::this_thread::yield();
    }

protected:
    void run() override
    {
        for (;;) {
            const quint64 ticket = awaitTicket();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            m_completed.store(ticket, std::memory_order_release);
        }
    }

private:
    quint64 awaitTicket()
    {
        const quint64 done = m_completed.load(std::memory_order_relaxed);
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        quint64 ticket;
        while ((ticket = m_requested.load(std::memory_order_acquire)) == done) {
            if (std::chrono::steady_clock::now() < spinUntil) {
                std::this_thread::yield();
                continue;
            }
            QMutexLocker locker(&m_mutex);
            m_sleeping = true;
            while (m_requested.load(std::memory_order_acquire) == done)
                m_wake.wait(&m_mutex);
            m_sleeping = false;
        }
        return ticket;
    }

    std::atomic<quint64> m_requested {0};
    std::atomic<quint64> m_completed {0};
    QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_sleeping = false;
};

SteppedThread *workerThread = nullptr;

// Steps the worker and then the channel's thread, which the worker's work posted its
// results to, until a round delivers nothing.
void settle(QTarvel *channel)
{
    for (int round = 0; round < 100; ++round) {
        const quint64 before = CountingApplication::delivered;
        workerThread->step();
        QCoreApplication::sendPostedEvents();
        if (CountingApplication::delivered == before)
            return;
    }
    qFatal("work of the threads never settled:\n%s", qPrintable(describe(censusOf(channel))));
}

// Settled, no request may wait: nothing is left to answer it.
void checkNoRequestWaits(QTarvel *channel)
{
    const Census census = censusOf(channel);
    for (const Census::Client &client : census.clients) {
        if (client.pendingRequests > 0)
            qFatal("requests wait with both threads idle:\n%s", qPrintable(describe(census)));
    }
}

// Objects of the worker thread are made here and moved there, and destroyed there.
template<typename T>
T *inWorker(T *object)
{
    object->moveToThread(workerThread);
    return object;
}

void destroyInWorker(std::initializer_list<QObject *> objects)
{
    for (QObject *object : objects)
        object->deleteLater();
    workerThread->step();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static CountingApplication app(*argc, *argv);
    silenceMessages();
    qRegisterMetaType<QObject *>();
    workerThread = new SteppedThread;
    workerThread->start();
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

    Transports transports;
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
    HandedOutIds ids;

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
        case 'w':
            workerThread->step();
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
            if (op >= '0' && op <= '9' && size_t(op - '0') < transports.size())
                deliverText(transports[size_t(op - '0')].get(), line.mid(1), ids);
            break;
        }
        ids.collectFrom(transports);
    }

    settle(channel);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    checkRecords(channel);
    checkNoRequestWaits(channel);
    delete channel;
    transports.clear();
    destroyInWorker({worker, vault});
    // What the objects' destruction posted to this thread.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QMutexLocker locker(&secretsMutex);
    secrets.clear();
    return 0;
}

#include "fuzz_policy.moc"
