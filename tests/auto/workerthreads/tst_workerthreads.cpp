// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Objects that live in worker threads: every call, write and read of them runs in their
// own thread, and clients are answered without the channel's thread waiting for it.

#include "enginecensus.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QMutex>
#include <QtCore/QScopeGuard>
#include <QtCore/QSemaphore>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <memory>

// Records the threads that its members run in.
class Worker : public QObject
{
    Q_OBJECT
public:
    explicit Worker(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

private:
    // The description of an object lists properties by meta-object index. QObject's own objectName
    // takes 0, so level is 1, helper 2, current 3 and held 4. Reordering these lines shifts the
    // indexes, which is why the tests look them up by name.
    Q_PROPERTY(int level READ level WRITE setLevel NOTIFY levelChanged)
    Q_PROPERTY(QObject *helper READ helper CONSTANT)
    Q_PROPERTY(QObject *current READ current NOTIFY currentChanged)
    Q_PROPERTY(QObject *held READ held WRITE setHeld NOTIFY heldChanged)
public:
    // The comma operator runs record() first and then yields the member, so a read through the
    // getter leaves the calling thread in m_threads.
    int level() const { return record(), m_level; }
    void setLevel(int level)
    {
        record();
        // Writing the value that is already there emits nothing. A new worker has level 1, so a
        // test that needs a notification has to write some other number.
        if (m_level == level)
            return;
        m_level = level;
        Q_EMIT levelChanged();
    }
    QObject *helper() const { return record(), m_helper; }
    QObject *current() const { return record(), m_current; }
    // Unlike the getters above, this one leaves no thread trace. The tests watch held through
    // objectsTaken, which its setter counts up.
    QObject *held() const { return m_held; }
    void setHeld(QObject *held)
    {
        // Counted before the pointer is stored and whatever its value, null included, so the
        // counter tells whether the setter was entered at all.
        ++objectsTaken;
        m_held = held;
        Q_EMIT heldChanged();
    }
    Q_INVOKABLE QString nameOf(QObject *object)
    {
        // Counts null arguments too. A test that expects zero therefore shows that the method was
        // not entered, not merely that it was given null.
        ++objectsTaken;
        return object ? object->objectName() : QString();
    }
    // A new object of this thread, in a notified property and in a signal's arguments.
    Q_INVOKABLE void makeCurrent()
    {
        // The new object is a child of this one, and QObject requires parent and child to share a
        // thread, so this has to run in the thread that this object lives in.
        auto *made = new Worker(this);
        made->setObjectName(QStringLiteral("current"));
        // Set directly instead of through setLevel(), so that preparing the object leaves no trace
        // in its thread set and emits no signal.
        made->m_level = 23;
        // Stored before the signals go out, so that whoever reads the property because of
        // currentChanged finds the new object.
        m_current = made;
        Q_EMIT currentChanged();
        Q_EMIT handedOver(made);
    }

    Q_INVOKABLE int add(int a, int b) { return record(), a + b; }
    // Holds its thread until the test lets it go.
    Q_INVOKABLE int waitForGo()
    {
        // Recorded before blocking, so the trace is there even while the thread is still held.
        record();
        // The semaphore counts, so a release() that comes before this line is not lost. One permit
        // lets exactly one call through.
        go.acquire();
        return 42;
    }
    // New objects of this thread in the containers that results and arguments come in.
    Q_INVOKABLE QList<QObject *> makeHelpers() { return {makeHelper(), makeHelper()}; }
    Q_INVOKABLE QVariantMap makeHelperMap()
    {
        return {{QStringLiteral("one"), QVariant::fromValue(makeHelper())}};
    }
    // Returns a new object, and destroys it as soon as the call is done with.
    Q_INVOKABLE QObject *makeAndDrop()
    {
        auto *made = new Worker(this);
        // Queued to this object's own thread, the deletion can run only after this method has
        // returned to the event loop. The pointer is thus still valid at the return, and dead soon
        // after.
        QMetaObject::invokeMethod(
            this,
            [this, made] {
                delete made;
                // Released after the delete, so a thread that acquires it knows that the object is
                // already gone.
                dropped.release();
            },
            Qt::QueuedConnection);
        return made;
    }
    // A new object of this thread that holds what this one holds as current.
    Q_INVOKABLE QObject *makeHolder()
    {
        auto *made = new Worker(this);
        // Copies the pointer without owning it. Holder and worker then refer to the same object,
        // and neither learns by itself when that object is deleted.
        made->m_current = m_current;
        return made;
    }
    Q_INVOKABLE QObject *makeHelper()
    {
        record();
        auto *made = new Worker;
        made->setObjectName(QStringLiteral("made"));
        // The parent owns the object and deletes it with itself. It also makes the object
        // reachable through findChild() by the name "made", which is how tests get hold of it.
        made->setParent(this);
        return made;
    }

    // Returns a copy made under the lock, because the test's thread asks for it while the worker's
    // thread may be inserting.
    QSet<QThread *> threads() const
    {
        QMutexLocker locker(&m_mutex);
        return m_threads;
    }
    void clearThreads()
    {
        QMutexLocker locker(&m_mutex);
        m_threads.clear();
    }

    // Starts with no permits, so waitForGo() blocks until a test calls release(). A test that
    // fails between the two must still release it, or the worker's thread stays stuck.
    QSemaphore go;
    QSemaphore dropped;
    // Atomic because the worker's thread counts it up while the test's thread reads it.
    std::atomic<int> objectsTaken {0};
    // Plain pointers that are not cleared when their object is deleted. Whoever deletes an object
    // held here must reset the pointer first if it may be read again.
    Worker *m_helper = nullptr;
    Worker *m_current = nullptr;

Q_SIGNALS:
    void levelChanged();
    void currentChanged();
    void heldChanged();
    void said(const QString &text);
    void handedOver(QObject *object);

private:
    // Const so that the getters can call it, which is why the mutex and the set are mutable.
    void record() const
    {
        QMutexLocker locker(&m_mutex);
        // A set keeps one entry per thread however often it calls. Comparing it with a set of one
        // thread therefore shows both that the object was used there and that no recorded call
        // came from elsewhere.
        m_threads.insert(QThread::currentThread());
    }

    mutable QMutex m_mutex;
    mutable QSet<QThread *> m_threads;
    int m_level = 1;
    QObject *m_held = nullptr;
};

// Read in the worker's own thread, so that the test itself leaves no trace.
static int levelOf(Worker *worker)
{
    int level = 0;
    // The blocking connection makes it valid to capture the local by reference, since this
    // function does not go on before the lambda has run. Called from the worker's own thread it
    // would deadlock.
    QMetaObject::invokeMethod(
        worker, [worker, &level] { level = worker->property("level").toInt(); },
        Qt::BlockingQueuedConnection);
    return level;
}

class tst_WorkerThreads : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init() and cleanup() around each test function, and around each row of one with
    // data, so a row starts with a new channel, transport and worker.
    void init();
    void cleanup();

    void initReadsTheObjectInItsThread();
    void callsRunInTheObjectsThreadWithoutBlockingTheChannel();
    void propertyWriteRunsInTheObjectsThread();
    void propertyUpdatesAreReadInTheObjectsThread();
    void returnedObjectIsDescribedInItsThread();
    void objectsInAReturnedContainerAreDescribedInTheirThread_data();
    void objectsInAReturnedContainerAreDescribedInTheirThread();
    void signalsReachClients();
    void objectsThatClientsReceiveAreReadInTheirThread_data();
    void objectsThatClientsReceiveAreReadInTheirThread();
    void signalsOfAnObjectStayInOrderWhileOneWaitsForItsThread();
    void anObjectThatASignalCarriesAndThatDiesBeforeItIsRelayedIsNull();
    void aReturnedObjectThatDiesBeforeTheAnswerIsNull();
    void anObjectInValuesReadElsewhereThatDiesBeforeTheyAreUsedIsNull_data();
    void anObjectInValuesReadElsewhereThatDiesBeforeTheyAreUsedIsNull();
    void hostWaitingOnTheWorkerWhileItDestroysAPublishedObject();
    void objectDyingBeforeItsCallRuns();
    void anObjectGivenToTheWorkerThatDiesOnTheWayIsNeverFollowed_data();
    void anObjectGivenToTheWorkerThatDiesOnTheWayIsNeverFollowed();
    void answerReachesOnlyTheConnectionThatAsked_data();
    void answerReachesOnlyTheConnectionThatAsked();
    void pendingRequestsPerClientAreLimited_data();
    void pendingRequestsPerClientAreLimited();
    void droppedRequestGivesItsPlaceBack();

private:
    // Gives an empty object when no response has that id. Tests use this both to poll for an
    // answer and to state that there is none.
    QJsonObject responseTo(int id) const;
    QSet<QThread *> workerThreadOnly() { return QSet<QThread *> {&thread}; }

    QThread thread;
    std::unique_ptr<QTarvel> channel;
    std::unique_ptr<RecordingTransport> transport;
    Worker *worker = nullptr;
    // Lives in the test's thread, the same one as the channel, and serves as the counterpart to
    // the worker. It is a member, so unlike the worker it is not recreated between tests.
    Worker local;
};

void tst_WorkerThreads::init()
{
    // A container that the meta-type system must know to be returned, as Qt 5 requires.
    qRegisterMetaType<QList<QObject *>>("QList<QObject*>");
    thread.start();
    worker = new Worker;
    worker->m_helper = new Worker;
    // The helper has to be a child before the move below, because moveToThread() takes children
    // along. Without a parent it would stay behind in the test's thread.
    worker->m_helper->setParent(worker);
    // The worker itself has no parent, as QObject refuses to move an object that has one. From
    // here on the test reaches it by invoking functions in its thread, apart from a few direct
    // reads.
    worker->moveToThread(&thread);
    channel = std::make_unique<QTarvel>();
    transport = std::make_unique<RecordingTransport>();
    channel->registerObject(QStringLiteral("worker"), worker);
    channel->registerObject(QStringLiteral("local"), &local);
    channel->connectTo(transport.get());
    transport->deliver(R"({"type": 3, "id": 0})");
    // The answer needs the worker's thread, so it does not come within deliver(). Waiting here
    // keeps it from turning up in the middle of a test.
    QTRY_VERIFY(!transport->messagesOfType(QMetaObjectPublisher::TypeResponse).isEmpty());
    // Setup is over: its traces and messages are dropped, so that a test sees just what it causes
    // itself. The helper's own trace is not cleared.
    worker->clearThreads();
    transport->messages.clear();
}

void tst_WorkerThreads::cleanup()
{
    // The channel goes first, while the transport and the worker it knows still exist.
    channel.reset();
    transport.reset();
    // A QObject is to be deleted in its own thread, and this needs the event loop there to be
    // running still, hence before quit(). If the worker were stuck in waitForGo(), this call would
    // never return.
    QMetaObject::invokeMethod(
        worker, [this] { delete worker; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

QJsonObject tst_WorkerThreads::responseTo(int id) const
{
    // Returns the first match in order of arrival. A message without an id reads as 0 through
    // toInt(), so positive ids are the clearer choice for requests.
    for (const QJsonObject &message :
        transport->messagesOfType(QMetaObjectPublisher::TypeResponse)) {
        if (message.value(QStringLiteral("id")).toInt() == id)
            return message;
    }
    return QJsonObject();
}

void tst_WorkerThreads::initReadsTheObjectInItsThread()
{
    // Level 5 differs from the initial 1, so a description that shows 5 must come from a read made
    // after this write and not from the one in init().
    QMetaObject::invokeMethod(
        worker, [this] { worker->setLevel(5); }, Qt::BlockingQueuedConnection);
    // setLevel() recorded the worker's thread by itself. Without clearing, the comparison at the
    // end could pass on that trace alone.
    worker->clearThreads();
    RecordingTransport second;
    channel->connectTo(&second);
    second.deliver(R"({"type": 3, "id": 9})");
    // The second client receives its description and nothing else, so its first message can be
    // taken as the answer.
    QTRY_COMPARE(second.messages.size(), 1);
    const QJsonObject description = second.messages.first()
                                        .value(QStringLiteral("data"))
                                        .toObject()
                                        .value(QStringLiteral("worker"))
                                        .toObject();
    const int level = Worker::staticMetaObject.indexOfProperty("level");
    const int helper = Worker::staticMetaObject.indexOfProperty("helper");
    const QJsonArray properties = description.value(QStringLiteral("properties")).toArray();
    // A property's entry is an array whose element 3 holds the value. For level that is
    // properties[1][3], expected to be 5.
    QCOMPARE(properties.at(level).toArray().at(3), QJsonValue(5));
    // An object held in a property of it is read in its thread as well.
    const QJsonObject helperReference = properties.at(helper).toArray().at(3).toObject();
    // The reference has to carry a full description under "data", not just an id, for this to show
    // that the helper was read.
    QVERIFY(helperReference.value(QStringLiteral("data")).isObject());
    QCOMPARE(worker->threads(), workerThreadOnly());
    // The helper's trace still includes the reads of init(), so this covers both descriptions.
    QCOMPARE(worker->m_helper->threads(), workerThreadOnly());
}

void tst_WorkerThreads::callsRunInTheObjectsThreadWithoutBlockingTheChannel()
{
    // This has to return without waiting for the method. The permit is released further down in
    // this same thread, so a blocking call would hang the test.
    transport->deliver(
        R"({"type": 6, "object": "worker", "method": "waitForGo", "args": [], "id": 1})");
    // The worker is busy; the channel still answers a call of an object of its own.
    transport->deliver(
        R"({"type": 6, "object": "local", "method": "add", "args": [2, 3], "id": 2})");
    // Compared without waiting: the answer of an object in the channel's own thread must already
    // be there when deliver() returns.
    QCOMPARE(responseTo(2).value(QStringLiteral("data")), QJsonValue(5));
    // The worker cannot have answered, as it has no permit yet. This shows that the answer to
    // request 2 overtook a call that is still running.
    QVERIFY(responseTo(1).isEmpty());

    worker->go.release();
    QTRY_VERIFY(!responseTo(1).isEmpty());
    QCOMPARE(responseTo(1).value(QStringLiteral("data")), QJsonValue(42));
    // By name and by index alike.
    const int add = Worker::staticMetaObject.indexOfMethod("add(int,int)");
    // The method is given by its meta-object index here. 4 + 5 gives 9, a result that none of the
    // earlier calls has produced.
    transport->deliver(QJsonObject {{QStringLiteral("type"), 6},
        {QStringLiteral("object"), QStringLiteral("worker")}, {QStringLiteral("method"), add},
        {QStringLiteral("args"), QJsonArray {4, 5}}, {QStringLiteral("id"), 3}});
    QTRY_COMPARE(responseTo(3).value(QStringLiteral("data")), QJsonValue(9));
    QCOMPARE(worker->threads(), workerThreadOnly());
}

void tst_WorkerThreads::propertyWriteRunsInTheObjectsThread()
{
    const int level = Worker::staticMetaObject.indexOfProperty("level");
    transport->deliver(QJsonObject {{QStringLiteral("type"), 9},
        {QStringLiteral("object"), QStringLiteral("worker")}, {QStringLiteral("property"), level},
        {QStringLiteral("value"), 7}});
    // The write runs in the other thread, so its effect is polled for. levelOf() reads in the
    // worker's thread and so adds no foreign thread to the set compared next.
    QTRY_COMPARE(levelOf(worker), 7);
    QCOMPARE(worker->threads(), workerThreadOnly());
}

void tst_WorkerThreads::propertyUpdatesAreReadInTheObjectsThread()
{
    transport->deliver(R"({"type": 4})");
    // Once this returns, the signal has been emitted in the worker's thread, but this thread has
    // not yet run its event loop to handle what came of it.
    QMetaObject::invokeMethod(
        worker, [this] { worker->setLevel(12); }, Qt::BlockingQueuedConnection);
    QTRY_COMPARE(transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
    const QJsonObject entry = transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate)
                                  .first()
                                  .value(QStringLiteral("data"))
                                  .toArray()
                                  .at(0)
                                  .toObject();
    QCOMPARE(entry.value(QStringLiteral("object")).toString(), QStringLiteral("worker"));
    const int level = Worker::staticMetaObject.indexOfProperty("level");
    // Updates key their values by property index written as a string. Level has index 1, so the
    // entry looks like {"1": 12}.
    QCOMPARE(entry.value(QStringLiteral("properties")).toObject().value(QString::number(level)),
        QJsonValue(12));
    QCOMPARE(worker->threads(), workerThreadOnly());
}

void tst_WorkerThreads::returnedObjectIsDescribedInItsThread()
{
    transport->deliver(
        R"({"type": 6, "object": "worker", "method": "makeHelper", "args": [], "id": 1})");
    QTRY_VERIFY(!responseTo(1).isEmpty());
    const QJsonObject reference = responseTo(1).value(QStringLiteral("data")).toObject();
    QVERIFY(reference.value(QStringLiteral("__QObject*__")).toBool());
    const QJsonArray properties = reference.value(QStringLiteral("data"))
                                      .toObject()
                                      .value(QStringLiteral("properties"))
                                      .toArray();
    // Property 0 is the objectName inherited from QObject, and makeHelper() set it to "made".
    QCOMPARE(properties.at(0).toArray().at(3).toString(), QStringLiteral("made"));
    // makeHelper() made the object a child of the worker, so the test can find the very object
    // that the client got and inspect its trace.
    auto *made = worker->findChild<Worker *>(QStringLiteral("made"));
    QVERIFY(made);
    QCOMPARE(made->threads(), workerThreadOnly());

    // The returned object is itself an object of the worker thread.
    const QString id = reference.value(QStringLiteral("id")).toString();
    // The id taken from the reference serves as the object's name in a further request, which
    // shows that the client can go on to use an object it was handed. The answer to 1 + 1 is 2.
    transport->deliver(QJsonObject {{QStringLiteral("type"), 6}, {QStringLiteral("object"), id},
        {QStringLiteral("method"), QStringLiteral("add")},
        {QStringLiteral("args"), QJsonArray {1, 1}}, {QStringLiteral("id"), 2}});
    QTRY_COMPARE(responseTo(2).value(QStringLiteral("data")), QJsonValue(2));
    QCOMPARE(made->threads(), workerThreadOnly());
}

void tst_WorkerThreads::objectsInAReturnedContainerAreDescribedInTheirThread_data()
{
    QTest::addColumn<QString>("method");
    QTest::newRow("a list of objects") << QStringLiteral("makeHelpers");
    QTest::newRow("a map holding an object") << QStringLiteral("makeHelperMap");
}

void tst_WorkerThreads::objectsInAReturnedContainerAreDescribedInTheirThread()
{
    QFETCH(QString, method);
    // Collects warnings from here on. The test ends by requiring that there were none, so a
    // container that arrives intact but with a complaint fails too.
    WarningCatcher catcher;
    transport->deliver(QJsonObject {{QStringLiteral("type"), 6},
        {QStringLiteral("object"), QStringLiteral("worker")}, {QStringLiteral("method"), method},
        {QStringLiteral("args"), QJsonArray()}, {QStringLiteral("id"), 1}});
    QTRY_VERIFY(!responseTo(1).isEmpty());
    const QJsonValue data = responseTo(1).value(QStringLiteral("data"));
    QJsonArray references;
    // A list arrives as an array and a map as an object, such as {"one": reference}. Both are
    // flattened into one array so that the same checks serve both rows.
    if (data.isArray()) {
        references = data.toArray();
    } else {
        for (const QJsonValue &value : data.toObject())
            references.append(value);
    }
    // Without this an empty container would pass, since the loop below would have nothing to
    // check. The whole response is printed to show what came instead.
    QVERIFY2(!references.isEmpty(), QJsonDocument(responseTo(1)).toJson().constData());
    for (const QJsonValue &reference : qAsConst(references)) {
        const QJsonArray properties = reference.toObject()
                                          .value(QStringLiteral("data"))
                                          .toObject()
                                          .value(QStringLiteral("properties"))
                                          .toArray();
        QCOMPARE(properties.at(0).toArray().at(3).toString(), QStringLiteral("made"));
    }
    // makeHelpers() leaves two children with this name and makeHelperMap() one, so this looks at
    // the objects themselves and not at their descriptions.
    for (Worker *made : worker->findChildren<Worker *>(QStringLiteral("made")))
        QCOMPARE(made->threads(), workerThreadOnly());
    QCOMPARE(catcher.take(), QStringList());
}

void tst_WorkerThreads::signalsReachClients()
{
    const int said = Worker::staticMetaObject.indexOfSignal("said(QString)");
    transport->deliver(QJsonObject {{QStringLiteral("type"), 7},
        {QStringLiteral("object"), QStringLiteral("worker")}, {QStringLiteral("signal"), said}});
    // The worker lives in another thread, so the default connection type queues the lambda and
    // returns at once. The message can come only later, hence the polling below.
    QMetaObject::invokeMethod(worker, [this] { Q_EMIT worker->said(QStringLiteral("hello")); });
    QTRY_COMPARE(transport->messagesOfType(QMetaObjectPublisher::TypeSignal).size(), 1);
    QCOMPARE(transport->messagesOfType(QMetaObjectPublisher::TypeSignal)
                 .first()
                 .value(QStringLiteral("args"))
                 .toArray(),
        QJsonArray {QStringLiteral("hello")});
}

// A new object of the worker's thread reaches the client in a signal's arguments, or as
// the value of a notified property: its description is read in its own thread.
void tst_WorkerThreads::objectsThatClientsReceiveAreReadInTheirThread_data()
{
    QTest::addColumn<bool>("asSignalArgument");
    QTest::newRow("in a subscribed signal's arguments") << true;
    QTest::newRow("as a notified property's value") << false;
}

void tst_WorkerThreads::objectsThatClientsReceiveAreReadInTheirThread()
{
    QFETCH(bool, asSignalArgument);
    const int handedOver = Worker::staticMetaObject.indexOfSignal("handedOver(QObject*)");
    // makeCurrent() emits both currentChanged and handedOver. Turning on just one route makes sure
    // that the reference examined below came by the route that the row names.
    if (asSignalArgument) {
        transport->deliver(QJsonObject {{QStringLiteral("type"), 7},
            {QStringLiteral("object"), QStringLiteral("worker")},
            {QStringLiteral("signal"), handedOver}});
    } else {
        transport->deliver(R"({"type": 4})");
    }
    // Blocking, so that m_current is set before the test reads it directly at the end.
    QMetaObject::invokeMethod(
        worker, [this] { worker->makeCurrent(); }, Qt::BlockingQueuedConnection);

    QJsonObject reference;
    if (asSignalArgument) {
        QTRY_COMPARE(transport->messagesOfType(QMetaObjectPublisher::TypeSignal).size(), 1);
        const QJsonObject message
            = transport->messagesOfType(QMetaObjectPublisher::TypeSignal).first();
        QCOMPARE(message.value(QStringLiteral("signal")).toInt(), handedOver);
        reference = message.value(QStringLiteral("args")).toArray().at(0).toObject();
    } else {
        QTRY_COMPARE(transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
        const QJsonObject entry
            = transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate)
                  .first()
                  .value(QStringLiteral("data"))
                  .toArray()
                  .at(0)
                  .toObject();
        // The update's values are keyed by index as a string, and current has index 3.
        const int current = Worker::staticMetaObject.indexOfProperty("current");
        reference = entry.value(QStringLiteral("properties"))
                        .toObject()
                        .value(QString::number(current))
                        .toObject();
    }
    QVERIFY(reference.value(QStringLiteral("__QObject*__")).toBool());
    const QJsonArray properties = reference.value(QStringLiteral("data"))
                                      .toObject()
                                      .value(QStringLiteral("properties"))
                                      .toArray();
    const int level = Worker::staticMetaObject.indexOfProperty("level");
    QCOMPARE(properties.at(0).toArray().at(3).toString(), QStringLiteral("current"));
    // makeCurrent() gave the object level 23, where a new worker has 1, so the value must have
    // been read from this particular object.
    QCOMPARE(properties.at(level).toArray().at(3), QJsonValue(23));
    // makeCurrent() left no trace in the new object, so whatever is recorded comes from describing
    // it.
    QCOMPARE(worker->m_current->threads(), workerThreadOnly());
}

// The worker's method returns a new object, which dies before the channel's thread answers
// the call: the answer is null, and nothing reads the freed object.
void tst_WorkerThreads::aReturnedObjectThatDiesBeforeTheAnswerIsNull()
{
    transport->deliver(
        R"({"type": 6, "object": "worker", "method": "makeAndDrop", "args": [], "id": 1})");
    // The answer waits in this thread's queue until the object is gone.
    QVERIFY(worker->dropped.tryAcquire(1, 5000));
    QTRY_VERIFY(!responseTo(1).isEmpty());
    // A default QJsonValue is null, whereas a missing key reads as undefined and compares unequal.
    // The answer must therefore contain "data", and with the value null.
    QCOMPARE(responseTo(1).value(QStringLiteral("data")), QJsonValue());
    QVERIFY(censusOf(channel.get()).inconsistencies.isEmpty());
}

enum class ReadFor { Init, CallResult, PropertyUpdate, WorkerSignal, ChannelSignal };
// Makes the enum known to QVariant, which test data columns need.
Q_DECLARE_METATYPE(ReadFor)

void tst_WorkerThreads::anObjectInValuesReadElsewhereThatDiesBeforeTheyAreUsedIsNull_data()
{
    QTest::addColumn<ReadFor>("readFor");
    QTest::addColumn<bool>("diesInWorker");
    const QList<QPair<const char *, ReadFor>> paths {{"init", ReadFor::Init},
        {"call result", ReadFor::CallResult}, {"property update", ReadFor::PropertyUpdate},
        {"worker's signal", ReadFor::WorkerSignal},
        {"channel thread's signal", ReadFor::ChannelSignal}};
    // Five paths times two owners give ten rows. The owner decides which thread deletes the
    // object, and so how the deletion can race with the read.
    for (const auto &path : paths) {
        QTest::addRow("%s, object of the worker", path.first) << path.second << true;
        QTest::addRow("%s, object of the channel's thread", path.first) << path.second << false;
    }
}

// Values read in the worker hold an object, of either thread, that dies after they were
// read and before the channel's thread uses them: it reaches the client as null, and
// nothing follows its address.
void tst_WorkerThreads::anObjectInValuesReadElsewhereThatDiesBeforeTheyAreUsedIsNull()
{
    QFETCH(ReadFor, readFor);
    QFETCH(bool, diesInWorker);
    const int current = Worker::staticMetaObject.indexOfProperty("current");
    const int handedOver = Worker::staticMetaObject.indexOfSignal("handedOver(QObject*)");
    auto *doomed = new Worker;
    doomed->setObjectName(QStringLiteral("doomed"));
    // The object is created in the test's thread and stays there for the rows where that thread
    // deletes it.
    if (diesInWorker)
        doomed->moveToThread(&thread);
    // Once the worker's reads are done, and before this thread handles what they posted.
    const auto kill = [this, doomed, diesInWorker] {
        // The worker handles its queue in order, so this lambda runs after the reads queued before
        // it. Since this thread blocks meanwhile without running its event loop, the results of
        // those reads stay unhandled until the object is dead.
        QMetaObject::invokeMethod(
            worker,
            [this, doomed, diesInWorker] {
                // Cleared before the object is deleted in either thread, so the worker holds no
                // dangling pointer that a later read could follow.
                worker->m_current = nullptr;
                if (diesInWorker)
                    delete doomed;
            },
            Qt::BlockingQueuedConnection);
        // Deleted in the test's thread, after the blocking call has made the worker let go of it.
        if (!diesInWorker)
            delete doomed;
    };
    // Digs the held object out of a described one: element 3 of the entry for current. If the
    // surrounding object was not described, the result is undefined and not null, and a comparison
    // with null fails.
    const auto currentOf = [current](const QJsonValue &reference) {
        return reference.toObject()
            .value(QStringLiteral("data"))
            .toObject()
            .value(QStringLiteral("properties"))
            .toArray()
            .at(current)
            .toArray()
            .at(3);
    };
    // Takes the first signal message without checking that there is one, so callers have to wait
    // for it beforehand.
    const auto signalArgument = [this] {
        return transport->messagesOfType(QMetaObjectPublisher::TypeSignal)
            .first()
            .value(QStringLiteral("args"))
            .toArray()
            .at(0);
    };
    const auto subscribe = [this, handedOver](const QString &object) {
        transport->deliver(QJsonObject {{QStringLiteral("type"), 7},
            {QStringLiteral("object"), object}, {QStringLiteral("signal"), handedOver}});
    };
    // Sets the member without emitting currentChanged, so the object is noticed only by the read
    // that the test causes next.
    const auto holdDoomed = [this, doomed] {
        QMetaObject::invokeMethod(
            worker, [this, doomed] { worker->m_current = doomed; }, Qt::BlockingQueuedConnection);
    };

    RecordingTransport second;
    switch (readFor) {
    case ReadFor::Init: {
        holdDoomed();
        channel->connectTo(&second);
        second.deliver(R"({"type": 3, "id": 9})");
        // The init was queued to the worker before this, so the description is read with the
        // object alive and used once it is dead.
        kill();
        QTRY_COMPARE(second.messages.size(), 1);
        const QJsonObject description = second.messages.first()
                                            .value(QStringLiteral("data"))
                                            .toObject()
                                            .value(QStringLiteral("worker"))
                                            .toObject();
        QCOMPARE(
            description.value(QStringLiteral("properties")).toArray().at(current).toArray().at(3),
            QJsonValue());
        break;
    }
    case ReadFor::CallResult:
        holdDoomed();
        transport->deliver(
            R"({"type": 6, "object": "worker", "method": "makeHolder", "args": [], "id": 1})");
        kill();
        QTRY_VERIFY(!responseTo(1).isEmpty());
        // The returned holder outlives the call and has to be described in full. It is just the
        // object inside it that turns into null.
        QVERIFY(responseTo(1)
                    .value(QStringLiteral("data"))
                    .toObject()
                    .contains(QStringLiteral("data")));
        QCOMPARE(currentOf(responseTo(1).value(QStringLiteral("data"))), QJsonValue());
        break;
    case ReadFor::PropertyUpdate: {
        transport->deliver(R"({"type": 4})");
        // Blocking, so the emission has already been queued to this thread when the call returns.
        // The next step can then deliver it without running a full event loop, which would also
        // handle the result of the read.
        QMetaObject::invokeMethod(
            worker,
            [this, doomed] {
                worker->m_current = doomed;
                Q_EMIT worker->currentChanged();
            },
            Qt::BlockingQueuedConnection);
        // The relayed emission asks the worker to read the property.
        QCoreApplication::sendPostedEvents();
        kill();
        QTRY_COMPARE(transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
        const QJsonObject entry
            = transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate)
                  .first()
                  .value(QStringLiteral("data"))
                  .toArray()
                  .at(0)
                  .toObject();
        QCOMPARE(
            entry.value(QStringLiteral("properties")).toObject().value(QString::number(current)),
            QJsonValue());
        break;
    }
    case ReadFor::WorkerSignal:
        subscribe(QStringLiteral("worker"));
        QMetaObject::invokeMethod(
            worker,
            [this, doomed] {
                // The signal carries a holder that stays alive, with the doomed object one level
                // further down, in its current property.
                auto *holder = new Worker(worker);
                holder->m_current = doomed;
                Q_EMIT worker->handedOver(holder);
            },
            Qt::BlockingQueuedConnection);
        kill();
        QTRY_COMPARE(transport->messagesOfType(QMetaObjectPublisher::TypeSignal).size(), 1);
        QCOMPARE(currentOf(signalArgument()), QJsonValue());
        break;
    case ReadFor::ChannelSignal:
        subscribe(QStringLiteral("local"));
        // The emission comes from this thread, but the object it carries belongs to the worker's
        // thread and has to be read there.
        if (diesInWorker) {
            // The object that the emission carries dies before the worker gets to read it.
            QMetaObject::invokeMethod(worker, "waitForGo", Qt::QueuedConnection);
            QMetaObject::invokeMethod(
                worker, [doomed] { delete doomed; }, Qt::QueuedConnection);
            // The worker's queue now holds the wait, then the deletion, and then whatever this
            // emission asks of it. The object is still alive at this line, since the worker is
            // held until go is released.
            Q_EMIT local.handedOver(doomed);
            worker->go.release();
            QTRY_COMPARE(transport->messagesOfType(QMetaObjectPublisher::TypeSignal).size(), 1);
            // Here the doomed object is the argument itself, so the whole argument becomes null,
            // not a property inside it.
            QCOMPARE(signalArgument(), QJsonValue());
        } else {
            // An object of this thread cannot be deleted by the worker, so it travels inside a
            // holder that lives in the worker's thread.
            Worker *holder = nullptr;
            QMetaObject::invokeMethod(
                worker,
                [this, doomed, &holder] {
                    holder = new Worker(worker);
                    holder->m_current = doomed;
                },
                Qt::BlockingQueuedConnection);
            Q_EMIT local.handedOver(holder);
            // Queued behind the read of the holder that the emission caused. The worker has thus
            // read the pointer before this thread deletes the object.
            kill();
            QTRY_COMPARE(transport->messagesOfType(QMetaObjectPublisher::TypeSignal).size(), 1);
            QCOMPARE(currentOf(signalArgument()), QJsonValue());
        }
        break;
    }
    QVERIFY(censusOf(channel.get()).inconsistencies.isEmpty());
}

// The worker emits a new object of its thread and destroys it before the channel's thread
// relays the emission: the client gets null, and nothing reads the freed object.
void tst_WorkerThreads::anObjectThatASignalCarriesAndThatDiesBeforeItIsRelayedIsNull()
{
    const int handedOver = Worker::staticMetaObject.indexOfSignal("handedOver(QObject*)");
    transport->deliver(QJsonObject {{QStringLiteral("type"), 7},
        {QStringLiteral("object"), QStringLiteral("worker")},
        {QStringLiteral("signal"), handedOver}});
    // The lambda emits and deletes in one go while this thread is blocked, so the emission cannot
    // be relayed before the object is gone.
    QMetaObject::invokeMethod(
        worker,
        [this] {
            auto *made = new Worker;
            Q_EMIT worker->handedOver(made);
            delete made;
        },
        Qt::BlockingQueuedConnection);
    QTRY_COMPARE(transport->messagesOfType(QMetaObjectPublisher::TypeSignal).size(), 1);
    // The argument keeps its place: an array with one null, not an empty array.
    QCOMPARE(transport->messagesOfType(QMetaObjectPublisher::TypeSignal)
                 .first()
                 .value(QStringLiteral("args"))
                 .toArray(),
        QJsonArray {QJsonValue()});
    QVERIFY(censusOf(channel.get()).inconsistencies.isEmpty());
}

void tst_WorkerThreads::signalsOfAnObjectStayInOrderWhileOneWaitsForItsThread()
{
    const int said = Worker::staticMetaObject.indexOfSignal("said(QString)");
    const int handedOver = Worker::staticMetaObject.indexOfSignal("handedOver(QObject*)");
    for (const int signal : {said, handedOver}) {
        transport->deliver(QJsonObject {{QStringLiteral("type"), 7},
            {QStringLiteral("object"), QStringLiteral("worker")},
            {QStringLiteral("signal"), signal}});
    }
    // makeCurrent() emits handedOver between the two texts. It also emits currentChanged, to which
    // the client has not subscribed, so three messages are expected and not four.
    QMetaObject::invokeMethod(
        worker,
        [this] {
            Q_EMIT worker->said(QStringLiteral("before"));
            worker->makeCurrent();
            Q_EMIT worker->said(QStringLiteral("after"));
        },
        Qt::BlockingQueuedConnection);
    QTRY_COMPARE(transport->messagesOfType(QMetaObjectPublisher::TypeSignal).size(), 3);
    const QVector<QJsonObject> messages
        = transport->messagesOfType(QMetaObjectPublisher::TypeSignal);
    QCOMPARE(messages.at(0).value(QStringLiteral("args")).toArray(),
        QJsonArray {QStringLiteral("before")});
    // The middle signal carries an object that has to be described in the worker's thread, while
    // the last needs no such step. Were signals sent as soon as each is ready, "after" could
    // overtake it.
    QCOMPARE(messages.at(1).value(QStringLiteral("signal")).toInt(), handedOver);
    QCOMPARE(messages.at(2).value(QStringLiteral("args")).toArray(),
        QJsonArray {QStringLiteral("after")});
}

// A transport (host code) that waits for the worker thread, while the worker destroys a
// published object whose signal is being sent: nothing may hold that object's lifetime
// lock meanwhile, or both threads wait for each other.
void tst_WorkerThreads::hostWaitingOnTheWorkerWhileItDestroysAPublishedObject()
{
    Worker *doomed = nullptr;
    QMetaObject::invokeMethod(
        worker, [&doomed] { doomed = new Worker; }, Qt::BlockingQueuedConnection);
    {
        // Registering an object this late may print warnings that do not matter here. The scope
        // ends the catching right after.
        WarningCatcher warnings;
        channel->registerObject(QStringLiteral("doomed"), doomed);
    }
    const int said = Worker::staticMetaObject.indexOfSignal("said(QString)");
    transport->deliver(QJsonObject {{QStringLiteral("type"), 7},
        {QStringLiteral("object"), QStringLiteral("doomed")}, {QStringLiteral("signal"), said}});

    QSemaphore sending;
    QSemaphore workerAnswered;
    bool workerWasReachable = true;
    // Captures the semaphores and the flag by reference, so the callback must not outlive them.
    transport->onSend = [&](const QJsonObject &message) {
        // Lets other messages pass, among them the news of the object's destruction, which also
        // names "doomed". Waiting on that one as well would overwrite the result.
        if (message.value(QStringLiteral("signal")).toInt() != said
            || message.value(QStringLiteral("object")).toString() != QLatin1String("doomed"))
            return;
        // Allows the worker to go on to the delete while this thread is still inside the send.
        sending.release();
        QMetaObject::invokeMethod(worker, [&workerAnswered] { workerAnswered.release(); });
        // The posted lambda can run only after the worker has finished the delete. If the delete
        // waited for a lock held by this thread, five seconds would pass and the flag would become
        // false instead of the test hanging.
        workerWasReachable = workerAnswered.tryAcquire(1, 5000);
    };
    // Declared after the semaphores and so run before they are destroyed. It also covers a check
    // that fails and returns early.
    const auto stopWaiting = qScopeGuard([this] { transport->onSend = nullptr; });
    // Queued to the worker's thread, as the object lives there, so this thread is free to relay
    // the signal.
    QMetaObject::invokeMethod(doomed, [doomed, &sending] {
        Q_EMIT doomed->said(QStringLiteral("bye"));
        // Destroyed while the channel's thread sends the signal, once it does.
        sending.tryAcquire(1, 5000);
        delete doomed;
    });
    QTRY_VERIFY(!channel->registeredObjects().contains(QStringLiteral("doomed")));
    QVERIFY(workerWasReachable);
}

void tst_WorkerThreads::objectDyingBeforeItsCallRuns()
{
    Worker *doomed = nullptr;
    QMetaObject::invokeMethod(
        worker,
        [&doomed, this] {
            doomed = new Worker;
            doomed->m_helper = nullptr;
        },
        Qt::BlockingQueuedConnection);
    {
        WarningCatcher warnings;
        channel->registerObject(QStringLiteral("doomed"), doomed);
    }
    // The worker thread is held up, the call queued behind it, then the object dies.
    transport->deliver(
        R"({"type": 6, "object": "worker", "method": "waitForGo", "args": [], "id": 1})");
    // Queued while the worker is held, so the object is still alive and registered when the call
    // below is delivered. The worker's queue is then the wait, the deletion and the call.
    QMetaObject::invokeMethod(doomed, [doomed] { delete doomed; });
    transport->deliver(
        R"({"type": 6, "object": "doomed", "method": "add", "args": [1, 2], "id": 2})");
    worker->go.release();
    QTRY_VERIFY(!responseTo(1).isEmpty());
    // Its clients are told that it went; the call is never made.
    QTRY_VERIFY(!channel->registeredObjects().contains(QStringLiteral("doomed")));
    QVERIFY(responseTo(2).isEmpty());
    const QVector<QJsonObject> signalMessages
        = transport->messagesOfType(QMetaObjectPublisher::TypeSignal);
    // The single signal message is the notice of the object's destruction. The call itself leaves
    // neither a signal nor an answer.
    QCOMPARE(signalMessages.size(), 1);
    QCOMPARE(signalMessages.first().value(QStringLiteral("object")).toString(),
        QStringLiteral("doomed"));
}

void tst_WorkerThreads::anObjectGivenToTheWorkerThatDiesOnTheWayIsNeverFollowed_data()
{
    QTest::addColumn<QByteArray>("request");
    const int held = Worker::staticMetaObject.indexOfProperty("held");
    // The argument names the registered object by its id, so the request has to be turned into a
    // pointer before the method can take it.
    QTest::newRow("an argument") << QByteArray(R"({"type": 6, "object": "worker", "method": )"
                                               R"("nameOf", "args": [{"id": "victim"}], "id": 2})");
    QTest::newRow("a property value")
        << QByteArray(R"({"type": 9, "object": "worker", "property": )" + QByteArray::number(held)
               + R"(, "value": {"id": "victim"}, "id": 2})");
}

void tst_WorkerThreads::anObjectGivenToTheWorkerThatDiesOnTheWayIsNeverFollowed()
{
    QFETCH(QByteArray, request);
    auto *victim = new QObject;
    victim->setObjectName(QStringLiteral("victim"));
    channel->registerObject(QStringLiteral("victim"), victim);
    // The worker thread is held up, the request queued behind it, then its object dies.
    transport->deliver(
        R"({"type": 6, "object": "worker", "method": "waitForGo", "args": [], "id": 1})");
    {
        WarningCatcher warnings;
        transport->deliver(request);
        // The request is already on its way to the worker, which is still held. The object thus
        // dies between the lookup of its id and the use of it.
        delete victim;
        worker->go.release();
        // A property write is not answered, so the census is what tells that both requests are
        // done with, in either row.
        QTRY_COMPARE(censusOf(channel.get()).clients.value(transport.get()).pendingRequests, 0);
    }
    QVERIFY(!responseTo(1).isEmpty());
    // Both receivers count before they look at the pointer, so zero means that neither was
    // entered, not even with null.
    QCOMPARE(worker->objectsTaken.load(), 0);
    // Only a call has an answer to check. It is null, whereas nameOf() would have returned a
    // string.
    if (request.contains("nameOf"))
        QCOMPARE(responseTo(2).value(QStringLiteral("data")), QJsonValue(QJsonValue::Null));
}

void tst_WorkerThreads::answerReachesOnlyTheConnectionThatAsked_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("a call") << QByteArray(
        R"({"type": 6, "object": "worker", "method": "add", "args": [1, 2], "id": 5})");
    QTest::newRow("an init") << QByteArray(R"({"type": 3, "id": 5})");
}

void tst_WorkerThreads::answerReachesOnlyTheConnectionThatAsked()
{
    QFETCH(QByteArray, request);

    // The worker is held up, and the request waits behind it.
    transport->deliver(
        R"({"type": 6, "object": "worker", "method": "waitForGo", "args": [], "id": 1})");
    // Its client leaves, and the next one gets the same address, as the allocator may do.
    alignas(RecordingTransport) unsigned char storage[sizeof(RecordingTransport)];
    auto *leaving = new (storage) RecordingTransport;
    channel->connectTo(leaving);
    leaving->deliver(request.constData());
    // The storage is on the stack, so the destructor is called by hand and nothing is freed.
    leaving->~RecordingTransport();
    // Constructed at the very same address. A pending request that remembered its client by the
    // pointer alone would now answer this one.
    auto *next = new (storage) RecordingTransport;
    // Placement new has no automatic cleanup, so the guard runs the destructor even if a check
    // returns early.
    const auto destroyNext = qScopeGuard([next] { next->~RecordingTransport(); });
    channel->connectTo(next);
    next->deliver(R"({"type": 6, "object": "worker", "method": "add", "args": [2, 2], "id": 2})");
    worker->go.release();

    QTRY_VERIFY(!next->messagesOfType(QMetaObjectPublisher::TypeResponse).isEmpty());
    QTRY_VERIFY(!responseTo(1).isEmpty());
    // Just one response, the one with id 2. The request with id 5 was delivered earlier to the
    // same held worker, so its answer would show up here if it had been sent to this address.
    QCOMPARE(next->messagesOfType(QMetaObjectPublisher::TypeResponse).size(), 1);
    QCOMPARE(next->messagesOfType(QMetaObjectPublisher::TypeResponse)
                 .first()
                 .value(QStringLiteral("id")),
        QJsonValue(2));
}

void tst_WorkerThreads::pendingRequestsPerClientAreLimited_data()
{
    QTest::addColumn<bool>("errors");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QJsonObject>("refusal");

    const QByteArray call
        = R"({"type": 6, "object": "worker", "method": "add", "args": [3, 4], "id": 3})";
    const QByteArray write = R"({"type": 9, "object": "worker", "property": )"
        + QByteArray::number(Worker::staticMetaObject.indexOfProperty("level"))
        + R"(, "value": 9, "id": 3})";
    const QByteArray init = R"({"type": 3, "id": 3})";
    // The refusal in full: besides the null data it names a code and a message. It is expected
    // once the client has asked for errors in its init.
    const QJsonObject limitExceeded {{QStringLiteral("type"), 10}, {QStringLiteral("id"), 3},
        {QStringLiteral("data"), QJsonValue::Null},
        {QStringLiteral("error"),
            QJsonObject {{QStringLiteral("code"), QStringLiteral("limitExceeded")},
                {QStringLiteral("message"),
                    QStringLiteral("The client has as many requests waiting as it may")}}}};

    QTest::newRow("a call beyond the limit is answered with null")
        << false << call
        << QJsonObject {{QStringLiteral("type"), 10}, {QStringLiteral("id"), 3},
               {QStringLiteral("data"), QJsonValue::Null}};
    QTest::newRow("a call beyond the limit is refused with its reason")
        << true << call << limitExceeded;
    // An empty object stands for no response at all, as that is what responseTo() returns when
    // nothing matches the id.
    QTest::newRow("a write beyond the limit is dropped") << false << write << QJsonObject();
    QTest::newRow("a write beyond the limit is refused with its reason")
        << true << write << limitExceeded;
    QTest::newRow("an init beyond the limit goes unanswered") << false << init << QJsonObject();
    QTest::newRow("an init beyond the limit is refused with its reason")
        << true << init << limitExceeded;
}

void tst_WorkerThreads::pendingRequestsPerClientAreLimited()
{
    QFETCH(bool, errors);
    QFETCH(QByteArray, request);
    QFETCH(QJsonObject, refusal);

    if (errors) {
        // The client asks for errors through its init. The wait makes sure that this request is
        // finished and takes up no place when the limit is set.
        transport->deliver(R"({"type": 3, "id": 0, "extensions": {"errors": 1}})");
        QTRY_VERIFY(!responseTo(0).isEmpty());
    }
    QCOMPARE(
        channel->maxPendingRequestsPerClient(), int(QTarvel::DefaultMaxPendingRequestsPerClient));
    channel->setMaxPendingRequestsPerClient(2);
    // The worker is held up: the first two requests wait, the third is refused at once.
    const auto letGoAnyway = qScopeGuard([this] { worker->go.release(); });
    // With a limit of 2, this call and the one after it fill both places, since neither can finish
    // before the release. The request with id 3 is the one too many.
    transport->deliver(
        R"({"type": 6, "object": "worker", "method": "waitForGo", "args": [], "id": 1})");
    transport->deliver(
        R"({"type": 6, "object": "worker", "method": "add", "args": [1, 2], "id": 2})");
    WarningCatcher catcher;
    transport->deliver(request.constData());
    // Compared without waiting, because the refusal has to come from deliver() itself while the
    // worker is still held.
    QCOMPARE(responseTo(3), refusal);
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral(
            "QTarvel: refused a request of a client that has 2 requests waiting already")});
    // Other clients have places of their own, and objects of the channel's thread need none.
    RecordingTransport other;
    // The first client is full at this point, so an answer to this one shows that places are
    // counted per client.
    channel->connectTo(&other);
    other.deliver(R"({"type": 6, "object": "worker", "method": "add", "args": [5, 6], "id": 4})");
    transport->deliver(
        R"({"type": 6, "object": "local", "method": "add", "args": [2, 3], "id": 5})");
    QCOMPARE(responseTo(5).value(QStringLiteral("data")), QJsonValue(5));

    worker->go.release();
    QTRY_COMPARE(responseTo(2).value(QStringLiteral("data")), QJsonValue(3));
    QTRY_COMPARE(other.messagesOfType(QMetaObjectPublisher::TypeResponse).size(), 1);
    // Still the same after the worker has caught up, so no late answer has come before the
    // refusal.
    QCOMPARE(responseTo(3), refusal);
    // The refused write carried 9. The level is still the initial 1, so the write was dropped and
    // not merely delayed.
    QCOMPARE(levelOf(worker), 1);
    // Answered requests give their places back.
    transport->deliver(
        R"({"type": 6, "object": "worker", "method": "add", "args": [4, 4], "id": 6})");
    // With a place still taken this call might be refused with null data. 4 + 4 = 8 shows that it
    // ran.
    QTRY_COMPARE(responseTo(6).value(QStringLiteral("data")), QJsonValue(8));
    QCOMPARE(catcher.take(), QStringList());
}

void tst_WorkerThreads::droppedRequestGivesItsPlaceBack()
{
    Worker *doomed = nullptr;
    QMetaObject::invokeMethod(
        worker, [&doomed] { doomed = new Worker; }, Qt::BlockingQueuedConnection);
    {
        WarningCatcher warnings;
        channel->registerObject(QStringLiteral("doomed"), doomed);
    }
    channel->setMaxPendingRequestsPerClient(2);
    // If a check fails while the worker is held, cleanup() would wait forever for its thread. The
    // spare permit on success does no harm, as the worker is destroyed next.
    const auto letGoAnyway = qScopeGuard([this] { worker->go.release(); });
    // The call of the doomed object is queued behind its death and never runs.
    transport->deliver(
        R"({"type": 6, "object": "worker", "method": "waitForGo", "args": [], "id": 1})");
    QMetaObject::invokeMethod(doomed, [doomed] { delete doomed; });
    transport->deliver(
        R"({"type": 6, "object": "doomed", "method": "add", "args": [1, 2], "id": 2})");
    worker->go.release();
    QTRY_VERIFY(!responseTo(1).isEmpty());
    // Sums over all clients of the channel, so a place that was left behind shows up whichever
    // client it is counted for.
    const auto requestsWaiting = [this] {
        int waiting = 0;
        for (const Census::Client &client : censusOf(channel.get()).clients)
            waiting += client.pendingRequests;
        return waiting;
    };
    // The dropped call gets no answer to wait for, so the count is polled until it falls to zero.
    QTRY_COMPARE(requestsWaiting(), 0);

    // Both places are free again.
    transport->deliver(
        R"({"type": 6, "object": "worker", "method": "waitForGo", "args": [], "id": 3})");
    // Together with the wait before it, this needs both places. Had the dropped call kept one,
    // this call would be refused and its answer would be null instead of 3.
    transport->deliver(
        R"({"type": 6, "object": "worker", "method": "add", "args": [1, 2], "id": 4})");
    worker->go.release();
    QTRY_COMPARE(responseTo(4).value(QStringLiteral("data")), QJsonValue(3));
}

// Provides a QCoreApplication without a GUI, whose event loop the polling macros run to receive
// what the worker's thread posts.
QTEST_GUILESS_MAIN(tst_WorkerThreads)

#include "tst_workerthreads.moc"
