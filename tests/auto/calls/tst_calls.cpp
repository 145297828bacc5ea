// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The calls extension: progress of a delayed call, its cancellation by the client, its
// deadline, and the end of a client's delayed calls when it leaves.

#include "enginecensus.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelReply>
#include <qmetaobjectpublisher_p.h>

#include <QtCore/QFuture>
#include <QtCore/QFutureInterface>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Drives a QTarvel channel by delivering JSON messages through recording transports and comparing
// what the channel sends back. Workshop is the published object: its methods delay their answer,
// hand out a future, or count their runs, and leave the reply or promise where a test can end it.
// Message types 3, 6 and 12 go in (handshake, call, cancel); types 10 and 11 come out (response,
// progress). A test sends a call, ends it by an answer, a cancel, a deadline or a departure, then
// checks the recorded messages. Each test finishes by requiring that the channel's tables hold
// nothing of its calls.
Q_DECLARE_METATYPE(QFuture<int>)

class Workshop : public QObject
{
    Q_OBJECT
public:
    // Keeps the reply for the test to end; counts the cancellations it is told of.
    Q_INVOKABLE int later()
    {
        // Runs in whichever thread executes the method, before the answer is delayed, so a hook
        // that blocks here holds the call in the state "running but not yet delayed".
        if (beforeDelaying)
            beforeDelaying();
        QTarvelReply reply = QTarvel::delayReply();
        // The handler changes plain fields without a lock. For the workshop that lives in the
        // test's thread, aCallEndsWhenCancelled checks through noticeThread that it runs there.
        reply.onCancelled(this, [this] {
            ++cancelNotices;
            noticeThread = QThread::currentThread();
        });
        // Copies of a reply act on the same call: tests take one from this list, resolve it, and
        // see the response go out.
        pending.append(reply);
        // This value must not reach the client, because the delayed reply supplies the answer; a
        // test that resolves with 7 expects exactly one response, with data 7.
        return -1;
    }
    Q_INVOKABLE int now(int value) { return value + 1; }
    // A thread of its own reports progress until the call is cancelled.
    Q_INVOKABLE void untilCancelled()
    {
        QTarvelReply reply = QTarvel::delayReply();
        // The thread holds its own copy of the reply but a bare pointer to the Workshop, so it
        // must be joined before the Workshop is destroyed. Assigning over a thread that is still
        // joinable would terminate the program, so a second call needs a join first.
        worker = std::thread([reply, this]() mutable {
            int step = 0;
            // There is no pause between reports, so the channel is flooded with steps for as long
            // as the call lives.
            while (!reply.isCancelled())
                reply.progress(++step);
            workerSawCancel = true;
        });
    }
    Q_INVOKABLE QFuture<int> promised()
    {
        // A new interface drops the state of any earlier call. The returned future shares its
        // state with promise, which is how a test sees a cancellation of the future as
        // promise.isCanceled().
        promise = QFutureInterface<int>();
        promise.reportStarted();
        return promise.future();
    }
    Q_INVOKABLE int counted()
    {
        // The answer is the number of runs so far, so a later call reveals whether an earlier one
        // ran: 1 means that it did not.
        ++runs;
        return runs;
    }

    QList<QTarvelReply> pending;
    // Set it before the call is sent; when empty, later() goes straight on to delay its answer.
    std::function<void()> beforeDelaying;
    QFutureInterface<int> promise;
    int cancelNotices = 0;
    QThread *noticeThread = nullptr;
    int runs = 0;
    std::thread worker;
    // Written by the worker thread and read by the test's thread, hence atomic.
    std::atomic<bool> workerSawCancel {false};
};

// Qt Test runs init() and cleanup() around each test and each data row, so no row sees the
// channel, clients or workshop of another. A slot ending in _data supplies the rows for the test
// of the same name.
class tst_Calls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void clientsThatDidNotAskSeeNoDifference_data();
    void clientsThatDidNotAskSeeNoDifference();
    void progressReachesTheCallerAloneCoalesced();
    void aCallEndsWhenCancelled_data();
    void aCallEndsWhenCancelled();
    void cancellationRacesResolution_data();
    void cancellationRacesResolution();
    void aWorkerThreadSeesTheCancellation();
    void aFutureIsCancelledAndReportsProgress_data();
    void aFutureIsCancelledAndReportsProgress();
    void aDeadlinePassesDuringAWorkerThreadFuture();
    void aCallWaitingForItsThreadEndsThereAndDoesNotRun_data();
    void aCallWaitingForItsThreadEndsThereAndDoesNotRun();
    void aCallCancelledWhileItsMethodRunsElsewhere();
    void badCallOptionsAreRefused_data();
    void badCallOptionsAreRefused();

private:
    void send(RecordingTransport *client, const char *method, int id,
        const QJsonObject &options = {}, const QString &object = QStringLiteral("workshop"));
    static QJsonObject responseTo(const RecordingTransport *client, int id);
    static QVector<QJsonObject> progressOf(const RecordingTransport *client, int id);
    void verifyTablesEmpty();

    std::unique_ptr<QTarvel> channel;
    // The four clients differ in what they ask for in the handshake: plain asks for no extension,
    // errorsOnly for errors, caller and other for both errors and calls.
    std::unique_ptr<RecordingTransport> plain;
    std::unique_ptr<RecordingTransport> errorsOnly;
    std::unique_ptr<RecordingTransport> caller;
    std::unique_ptr<RecordingTransport> other;
    std::unique_ptr<Workshop> workshop;
};

namespace {

QJsonObject errorOf(const QJsonObject &response)
{
    return response.value(QStringLiteral("error")).toObject();
}

// A response without an error gives an empty string, since a missing key reads as an empty object.
// Tests rely on this to expect "no error" by comparing with QString().
QString codeOf(const QJsonObject &response)
{
    return errorOf(response).value(QStringLiteral("code")).toString();
}

} // namespace

void tst_Calls::init()
{
    // Registered under the name by which promised() declares its return type, so that the type can
    // be found by name at run time.
    qRegisterMetaType<QFuture<int>>("QFuture<int>");
    channel = std::make_unique<QTarvel>();
    workshop = std::make_unique<Workshop>();
    channel->registerObject(QStringLiteral("workshop"), workshop.get());
    plain = std::make_unique<RecordingTransport>();
    errorsOnly = std::make_unique<RecordingTransport>();
    caller = std::make_unique<RecordingTransport>();
    other = std::make_unique<RecordingTransport>();
    for (RecordingTransport *client : {plain.get(), errorsOnly.get(), caller.get(), other.get()})
        channel->connectTo(client);
    plain->deliver(R"({"type": 3, "id": 0})");
    errorsOnly->deliver(R"({"type": 3, "id": 0, "extensions": {"errors": 1}})");
    caller->deliver(R"({"type": 3, "id": 0, "extensions": {"errors": 1, "calls": 1}})");
    other->deliver(R"({"type": 3, "id": 0, "extensions": {"errors": 1, "calls": 1}})");
    // Confirms that both extensions were granted before any test depends on them. The handshake's
    // answer must already be recorded when deliver() returns, as no event loop runs in between.
    QCOMPARE(caller->messages.last().value(QStringLiteral("extensions")).toObject(),
        jsonObject(R"({"errors": 1, "calls": 1})"));
    // The handshake answers are dropped so that tests can compare the whole list of messages, or
    // require it to be empty.
    for (RecordingTransport *client : {plain.get(), errorsOnly.get(), caller.get(), other.get()})
        client->messages.clear();
}

// Also runs after a test that failed halfway, so neither the workshop nor a running worker can be
// taken for granted.
void tst_Calls::cleanup()
{
    // Destroying a std::thread that is still joinable terminates the program, and the worker uses
    // the Workshop until it ends.
    if (workshop && workshop->worker.joinable())
        workshop->worker.join();
    if (workshop)
        workshop->pending.clear();
    // Events posted by letting go of the replies are delivered while the channel, the transports
    // and the workshop still exist.
    QCoreApplication::sendPostedEvents();
    // The channel goes first because it was given bare pointers to the transports and the
    // workshop; they must outlive it.
    channel.reset();
    plain.reset();
    errorsOnly.reset();
    caller.reset();
    other.reset();
    workshop.reset();
}

// Builds a call message with options as top-level keys. The fixed keys are inserted afterwards and
// win over options of the same name. For example, "later" with id 4 and {"deadline": 30} gives
// type 6, object "workshop", method "later", empty args, id 4 and deadline 30. As args is always
// empty, it suits methods without parameters.
void tst_Calls::send(RecordingTransport *client, const char *method, int id,
    const QJsonObject &options, const QString &object)
{
    QJsonObject message = options;
    message.insert(QStringLiteral("type"), 6);
    message.insert(QStringLiteral("object"), object);
    message.insert(QStringLiteral("method"), QString::fromLatin1(method));
    message.insert(QStringLiteral("args"), QJsonArray());
    message.insert(QStringLiteral("id"), id);
    client->deliver(message);
}

// Returns an empty object while there is no answer, which lets tests poll with isEmpty(). It stops
// at the first match and so cannot show a duplicate; tests count the responses separately for
// that.
QJsonObject tst_Calls::responseTo(const RecordingTransport *client, int id)
{
    for (const QJsonObject &message : client->messagesOfType(QMetaObjectPublisher::TypeResponse)) {
        // QJsonValue compares type as well as value, so an id sent back as the string "1" would
        // not match the number 1.
        if (message.value(QStringLiteral("id")) == QJsonValue(id))
            return message;
    }
    return QJsonObject();
}

QVector<QJsonObject> tst_Calls::progressOf(const RecordingTransport *client, int id)
{
    QVector<QJsonObject> found;
    for (const QJsonObject &message : client->messagesOfType(QMetaObjectPublisher::TypeProgress)) {
        if (message.value(QStringLiteral("id")) == QJsonValue(id))
            found.append(message);
    }
    return found;
}

// A failing check in here returns from this helper alone: the test is marked as failed, but the
// caller carries on. It needs a live channel to take the census of.
void tst_Calls::verifyTablesEmpty()
{
    // Clean-up that is still queued for this thread has to run before the tables are counted.
    QCoreApplication::sendPostedEvents();
    const Census census = censusOf(channel.get());
    QVERIFY2(census.inconsistencies.isEmpty(), qPrintable(describe(census)));
    for (const Census::Client &client : census.clients) {
        QCOMPARE(client.delayedCalls, 0);
        QCOMPARE(client.pendingRequests, 0);
    }
    // A deadline must leave the table together with its call, even when its time is far off, as
    // with the 100000 ms of a call that is answered early.
    QCOMPARE(census.callDeadlines, 0);
    QCOMPARE(census.progressDue, 0);
}

void tst_Calls::clientsThatDidNotAskSeeNoDifference_data()
{
    QTest::addColumn<bool>("errors");
    QTest::newRow("plain") << false;
    QTest::newRow("errors only") << true;
}

// The extension's keys and its cancel message mean nothing to a client that did not ask
// for it: the call runs to its answer, which is the one it always was.
void tst_Calls::clientsThatDidNotAskSeeNoDifference()
{
    QFETCH(bool, errors);
    RecordingTransport *client = errors ? errorsOnly.get() : plain.get();
    // If the deadline of 0 were honoured the call would end at once; deadline().isForever() below
    // shows that it was ignored.
    send(client, "later", 1, {{QStringLiteral("deadline"), 0}, {QStringLiteral("progress"), true}});
    QCOMPARE(workshop->pending.size(), 1);
    QTarvelReply reply = workshop->pending.first();
    QVERIFY(reply.deadline().isForever());
    reply.progress(1);
    // The first message is the valid form of a cancel, naming the call under "call"; the second
    // names it under "id". Neither may end this client's call.
    client->deliver(R"({"type": 12, "call": 1})");
    client->deliver(R"({"type": 12, "id": 1})");
    // Leaves time for an unwanted progress message, timeout or cancellation to show up before the
    // list is checked for being empty.
    QTest::qWait(80);
    QVERIFY(client->messages.isEmpty());
    QVERIFY(!reply.isCancelled());
    reply.resolve(7);
    QTRY_VERIFY(!client->messages.isEmpty());
    QCOMPARE(client->messages, QVector<QJsonObject> {jsonObject(R"({"type":10,"id":1,"data":7})")});
    verifyTablesEmpty();
}

void tst_Calls::progressReachesTheCallerAloneCoalesced()
{
    // Ids belong to a client: caller and other both use id 1, so progress sent to the wrong one
    // would show. The calls run within send(), so pending follows the order of sending: caller's
    // 1, caller's 2, other's 1.
    send(caller.get(), "later", 1, {{QStringLiteral("progress"), true}});
    send(caller.get(), "later", 2);
    send(other.get(), "later", 1, {{QStringLiteral("progress"), true}});
    QCOMPARE(workshop->pending.size(), 3);
    QTarvelReply reporting = workshop->pending.at(0);
    QTarvelReply notAsked = workshop->pending.at(1);
    // The whole burst happens without returning to the event loop, so one message with the last
    // value, 100000, is expected instead of 100000 messages.
    for (int step = 1; step <= 100000; ++step)
        reporting.progress(step);
    notAsked.progress(5);
    QTRY_VERIFY(!progressOf(caller.get(), 1).isEmpty());
    // A second message from the same burst would arrive during this wait and break the exact
    // comparison.
    QTest::qWait(120);
    QCOMPARE(progressOf(caller.get(), 1),
        QVector<QJsonObject> {jsonObject(R"({"type":11,"id":1,"progress":100000})")});
    QVERIFY(progressOf(caller.get(), 2).isEmpty());
    QVERIFY(other->messages.isEmpty());

    // Values of every JSON kind; the newest wins again, and none follows the answer.
    reporting.progress(QVariantMap {{QStringLiteral("stage"), QStringLiteral("rinse")}});
    reporting.progress(QVariantList {1, QStringLiteral("two")});
    // Two in total: the 100000 from before and the list. The map with "stage" was replaced before
    // it could be sent.
    QTRY_COMPARE(progressOf(caller.get(), 1).size(), 2);
    QCOMPARE(progressOf(caller.get(), 1).last(),
        jsonObject(R"({"type":11,"id":1,"progress":[1,"two"]})"));
    // 99 is still unsent when the answer comes and 100 is reported after the end; both are
    // dropped, so the count stays at 2.
    reporting.progress(99);
    reporting.resolve(QStringLiteral("done"));
    reporting.progress(100);
    QTRY_VERIFY(!responseTo(caller.get(), 1).isEmpty());
    QTest::qWait(80);
    QCOMPARE(progressOf(caller.get(), 1).size(), 2);
    QCOMPARE(caller->messages.last(), jsonObject(R"({"type":10,"id":1,"data":"done"})"));
    // Two of the calls were never resolved. Their last handles are the list and these local
    // copies, and all must be let go before the tables can be expected to be empty.
    workshop->pending.clear();
    notAsked = QTarvelReply();
    reporting = QTarvelReply();
    verifyTablesEmpty();
}

void tst_Calls::aCallEndsWhenCancelled_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("by the client")
        << "cancel"
        << QByteArray(R"({"type":10,"id":4,"data":null,"error":{"code":"cancelled",)"
                      R"("message":"The client cancelled the call"}})");
    QTest::newRow("by its deadline")
        << "deadline"
        << QByteArray(R"({"type":10,"id":4,"data":null,"error":{"code":"timeout",)"
                      R"("message":"The call's deadline passed"}})");
    // An empty answer means that no message may be sent, since the client or the channel is gone.
    QTest::newRow("by the client leaving") << "leave" << QByteArray();
    QTest::newRow("by the channel going") << "channel" << QByteArray();
}

void tst_Calls::aCallEndsWhenCancelled()
{
    QFETCH(QString, how);
    QFETCH(QByteArray, answer);

    const bool withDeadline = how == QLatin1String("deadline");
    send(caller.get(), "later", 4,
        withDeadline ? QJsonObject {{QStringLiteral("deadline"), 30}} : QJsonObject());
    // Another call of the same client goes on.
    send(caller.get(), "later", 5, {{QStringLiteral("deadline"), 100000}});
    QCOMPARE(workshop->pending.size(), 2);
    QTarvelReply reply = workshop->pending.first();
    QCOMPARE(reply.deadline().isForever(), !withDeadline);
    // Some of the 30 ms may already have passed, so the remaining time is checked against an upper
    // bound.
    if (withDeadline)
        QVERIFY(reply.deadline().remainingTime() <= 30);

    // The deadline row has no branch here: the polling below runs the event loop until the 30 ms
    // are over.
    if (how == QLatin1String("cancel"))
        caller->deliver(R"({"type": 12, "call": 4})");
    else if (how == QLatin1String("leave"))
        channel->disconnectFrom(caller.get());
    else if (how == QLatin1String("channel"))
        channel.reset();
    QTRY_VERIFY(reply.isCancelled());
    QVERIFY(reply.isFinished());
    QTRY_VERIFY(workshop->cancelNotices > 0);
    QCOMPARE(workshop->noticeThread, QThread::currentThread());
    // A reply resolved after the call ended, or after its channel went, is harmless.
    reply.resolve(1);
    reply.progress(2);
    QCoreApplication::sendPostedEvents();
    if (answer.isEmpty()) {
        QVERIFY(caller->messages.isEmpty());
        // Leaving, or losing the channel, ends both calls of this client, so each of the two
        // replies gives one notice.
        QCOMPARE(workshop->cancelNotices, 2);
        // The census needs a channel, and the row that destroyed it has none left.
        if (!channel)
            channel = std::make_unique<QTarvel>();
        verifyTablesEmpty();
        return;
    }
    QCOMPARE(caller->messages, QVector<QJsonObject> {jsonObject(answer.constData())});
    // One notice, for call 4 alone; call 5, at index 1, must still be open and able to answer.
    QCOMPARE(workshop->cancelNotices, 1);
    QVERIFY(!workshop->pending.at(1).isFinished());
    workshop->pending.last().resolve(2);
    QTRY_COMPARE(responseTo(caller.get(), 5).value(QStringLiteral("data")), QJsonValue(2));
    // Cancelling a call that ended is nothing.
    caller->deliver(R"({"type": 12, "call": 5})");
    QCoreApplication::sendPostedEvents();
    // Still two messages, the error for call 4 and the data for call 5; the late cancel adds none.
    QCOMPARE(caller->messages.size(), 2);
    verifyTablesEmpty();
}

void tst_Calls::cancellationRacesResolution_data()
{
    QTest::addColumn<QString>("first");
    QTest::newRow("resolved first") << "resolve";
    QTest::newRow("cancelled first") << "cancel";
    QTest::newRow("racing a worker thread") << "race";
}

// Whichever ends the call first answers it, once; the reply knows which it was.
void tst_Calls::cancellationRacesResolution()
{
    QFETCH(QString, first);
    // A race may fall either way, so 200 calls give both outcomes a chance. The other rows fix the
    // order themselves and need a single call.
    const int calls = first == QLatin1String("race") ? 200 : 1;
    for (int id = 1; id <= calls; ++id)
        send(caller.get(), "later", id);
    QCOMPARE(workshop->pending.size(), calls);

    std::thread resolver;
    if (first == QLatin1String("resolve")) {
        workshop->pending.first().resolve(QStringLiteral("result"));
    } else if (first == QLatin1String("race")) {
        // The thread works on its own copy of the list. Its non-const loop detaches that copy, so
        // pending can be read here meanwhile.
        QList<QTarvelReply> replies = workshop->pending;
        resolver = std::thread([replies]() mutable {
            for (QTarvelReply &reply : replies)
                reply.resolve(QStringLiteral("result"));
        });
    }
    // Cancels go out in the same order of ids in which the thread resolves, so both sides compete
    // for the same calls.
    for (int id = 1; id <= calls; ++id)
        caller->deliver(QJsonObject {{QStringLiteral("type"), 12}, {QStringLiteral("call"), id}});
    if (first == QLatin1String("cancel"))
        workshop->pending.first().resolve(QStringLiteral("result"));
    if (resolver.joinable())
        resolver.join();

    QTRY_COMPARE(caller->messagesOfType(QMetaObjectPublisher::TypeResponse).size(), calls);
    for (int id = 1; id <= calls; ++id) {
        const QJsonObject response = responseTo(caller.get(), id);
        // The reply itself says which answer to expect: the "cancelled" code if it was cancelled,
        // otherwise no code and the data "result". Call id sits at index id - 1, as ids start at
        // 1.
        const bool cancelled = workshop->pending.at(id - 1).isCancelled();
        QCOMPARE(codeOf(response), cancelled ? QStringLiteral("cancelled") : QString());
        if (!cancelled)
            QCOMPARE(response.value(QStringLiteral("data")), QJsonValue(QStringLiteral("result")));
    }
    if (first == QLatin1String("resolve"))
        QVERIFY(!workshop->pending.first().isCancelled());
    if (first == QLatin1String("cancel"))
        QVERIFY(workshop->pending.first().isCancelled());
    QCoreApplication::sendPostedEvents();
    // Counted again after the posted events, because an answer from the losing side would arrive
    // as an extra response.
    QCOMPARE(caller->messagesOfType(QMetaObjectPublisher::TypeResponse).size(), calls);
    verifyTablesEmpty();
}

void tst_Calls::aWorkerThreadSeesTheCancellation()
{
    QThread *sentFrom = nullptr;
    // Notes the thread of each send. Progress is reported from the worker, yet the transport must
    // be called in the test's thread.
    caller->onSend = [&sentFrom](const QJsonObject &) { sentFrom = QThread::currentThread(); };
    send(caller.get(), "untilCancelled", 3, {{QStringLiteral("progress"), true}});
    QTRY_VERIFY(!progressOf(caller.get(), 3).isEmpty());
    QCOMPARE(sentFrom, QThread::currentThread());
    caller->deliver(R"({"type": 12, "call": 3})");
    // This blocks the test's thread, so the worker has to see isCancelled() turn true without the
    // help of this thread's event loop.
    workshop->worker.join();
    QVERIFY(workshop->workerSawCancel);
    QTRY_VERIFY(!responseTo(caller.get(), 3).isEmpty());
    QCOMPARE(codeOf(responseTo(caller.get(), 3)), QStringLiteral("cancelled"));
    QCOMPARE(sentFrom, QThread::currentThread());
    QTest::qWait(80);
    // Progress that the worker reported just before the end must not follow the response, even
    // after the wait.
    QCOMPARE(caller->messages.last(), responseTo(caller.get(), 3));
    verifyTablesEmpty();
}

void tst_Calls::aFutureIsCancelledAndReportsProgress_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancelled by the client") << "cancel";
    QTest::newRow("its deadline") << "deadline";
    QTest::newRow("its client leaving") << "leave";
}

void tst_Calls::aFutureIsCancelledAndReportsProgress()
{
    QFETCH(QString, how);
    QJsonObject options {{QStringLiteral("progress"), true}};
    // The 200 ms must leave room for the progress message to be seen before the call times out.
    if (how == QLatin1String("deadline"))
        options.insert(QStringLiteral("deadline"), 200);
    send(caller.get(), "promised", 2, options);
    QCoreApplication::sendPostedEvents();
    workshop->promise.setProgressRange(0, 10);
    workshop->promise.setProgressValue(6);
    QTRY_VERIFY(!progressOf(caller.get(), 2).isEmpty());
    // The future's progress value is passed on as it stands: 6 in a range of 0 to 10 arrives as 6,
    // not as a fraction or a percentage.
    QCOMPARE(progressOf(caller.get(), 2).last().value(QStringLiteral("progress")), QJsonValue(6));

    if (how == QLatin1String("cancel"))
        caller->deliver(R"({"type": 12, "call": 2})");
    else if (how == QLatin1String("leave"))
        channel->disconnectFrom(caller.get());
    QTRY_VERIFY(workshop->promise.isCanceled());
    // Cancelling a future only marks it; the work still reports its end, and that end must not
    // cause a second response.
    workshop->promise.reportFinished();
    QCoreApplication::sendPostedEvents();
    if (how == QLatin1String("leave")) {
        QCOMPARE(caller->messagesOfType(QMetaObjectPublisher::TypeResponse).size(), 0);
    } else {
        QTRY_VERIFY(!responseTo(caller.get(), 2).isEmpty());
        QCOMPARE(codeOf(responseTo(caller.get(), 2)),
            how == QLatin1String("cancel") ? QStringLiteral("cancelled")
                                           : QStringLiteral("timeout"));
        QCOMPARE(caller->messagesOfType(QMetaObjectPublisher::TypeResponse).size(), 1);
    }
    verifyTablesEmpty();
}

// The future's work goes on in its thread past the deadline; the call ends at the
// deadline all the same, and the work's end answers nothing more.
void tst_Calls::aDeadlinePassesDuringAWorkerThreadFuture()
{
    QThread worker;
    worker.start();
    auto *remote = new Workshop;
    // An object can be moved to another thread only if it has no parent, so this one is held by a
    // bare pointer and deleted by the test.
    remote->moveToThread(&worker);
    channel->registerObject(QStringLiteral("remote"), remote);
    QSemaphore started;
    QSemaphore release;
    send(caller.get(), "promised", 9, {{QStringLiteral("deadline"), 50}}, QStringLiteral("remote"));
    std::thread work([&started, &release, remote] {
        started.acquire();
        release.acquire();
        remote->promise.reportResult(1);
        remote->promise.reportFinished();
    });
    // Posted after the call, so it runs in the remote thread once promised() has set up the
    // promise; until then the work thread must not touch it.
    QMetaObject::invokeMethod(remote, [&started] { started.release(); });
    QTRY_VERIFY(!responseTo(caller.get(), 9).isEmpty());
    QCOMPARE(codeOf(responseTo(caller.get(), 9)), QStringLiteral("timeout"));
    QTRY_VERIFY(remote->promise.isCanceled());
    // The work is let go after the timeout was answered and the future cancelled, so its result is
    // certain to come too late.
    release.release();
    work.join();
    QTest::qWait(50);
    QCOMPARE(caller->messagesOfType(QMetaObjectPublisher::TypeResponse).size(), 1);
    verifyTablesEmpty();
    // The object is deleted in the thread it lives in, and the blocking connection waits until
    // that is done. The thread must then be stopped before its QThread leaves scope, as destroying
    // a running one is fatal.
    QMetaObject::invokeMethod(
        remote, [remote] { delete remote; }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

void tst_Calls::aCallWaitingForItsThreadEndsThereAndDoesNotRun_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("code");
    QTest::newRow("cancelled") << "cancel"
                               << "cancelled";
    QTest::newRow("its deadline") << "deadline"
                                  << "timeout";
    QTest::newRow("its client leaving") << "leave" << QString();
}

// The object's thread is busy: the call ends while it waits, answered from the channel's
// thread at once, and its method never runs.
void tst_Calls::aCallWaitingForItsThreadEndsThereAndDoesNotRun()
{
    QFETCH(QString, how);
    QFETCH(QString, code);

    QThread worker;
    worker.start();
    auto *remote = new Workshop;
    remote->moveToThread(&worker);
    channel->registerObject(QStringLiteral("remote"), remote);
    QSemaphore busy;
    // Occupies the remote thread, so that the call sent next has to wait in its event queue.
    QMetaObject::invokeMethod(remote, [&busy] { busy.acquire(); });
    send(caller.get(), "counted", 6,
        how == QLatin1String("deadline") ? QJsonObject {{QStringLiteral("deadline"), 10}}
                                         : QJsonObject(),
        QStringLiteral("remote"));
    if (how == QLatin1String("cancel"))
        caller->deliver(R"({"type": 12, "call": 6})");
    if (how == QLatin1String("leave")) {
        channel->disconnectFrom(caller.get());
        QTest::qWait(20);
        QVERIFY(caller->messages.isEmpty());
    } else {
        // The answer has to come while the remote thread is still blocked, since busy is released
        // further down.
        QTRY_VERIFY(!responseTo(caller.get(), 6).isEmpty());
        QCOMPARE(codeOf(responseTo(caller.get(), 6)), code);
    }
    busy.release();
    if (how != QLatin1String("leave")) {
        send(caller.get(), "counted", 7, {}, QStringLiteral("remote"));
        QTRY_VERIFY(!responseTo(caller.get(), 7).isEmpty());
        // counted() returns its run number: 1 shows that call 6 never ran, where a run would have
        // made this 2. The row whose client left has no connection to ask through.
        QCOMPARE(responseTo(caller.get(), 7).value(QStringLiteral("data")), QJsonValue(1));
        QCOMPARE(caller->messagesOfType(QMetaObjectPublisher::TypeResponse).size(), 2);
    }
    QMetaObject::invokeMethod(
        remote, [remote] { delete remote; }, Qt::BlockingQueuedConnection);
    verifyTablesEmpty();
    worker.quit();
    worker.wait();
}

// Cancelled while its method runs in its thread and before the method delays its answer:
// the reply is cancelled as soon as the channel's thread hears of it.
void tst_Calls::aCallCancelledWhileItsMethodRunsElsewhere()
{
    QThread worker;
    worker.start();
    auto *remote = new Workshop;
    remote->moveToThread(&worker);
    channel->registerObject(QStringLiteral("remote"), remote);
    QSemaphore running;
    QSemaphore release;
    // The hook refers to local semaphores and is set before the call is sent, so the remote thread
    // finds it complete.
    remote->beforeDelaying = [&running, &release] {
        running.release();
        release.acquire();
    };
    send(caller.get(), "later", 8, {}, QStringLiteral("remote"));
    // From here on the method is known to be inside later(), ahead of delayReply(), and stays
    // there until release is signalled.
    running.acquire();
    caller->deliver(R"({"type": 12, "call": 8})");
    // The cancel gets no immediate answer while the method is running; the response follows once
    // the method has gone on.
    QVERIFY(caller->messages.isEmpty());
    release.release();
    QTRY_VERIFY(!responseTo(caller.get(), 8).isEmpty());
    QCOMPARE(codeOf(responseTo(caller.get(), 8)), QStringLiteral("cancelled"));
    // Queued behind the call, this runs after later() has filled pending, and reads the list in
    // the thread that wrote it.
    QMetaObject::invokeMethod(
        remote,
        [remote] {
            QVERIFY(remote->pending.first().isCancelled());
            delete remote;
        },
        Qt::BlockingQueuedConnection);
    verifyTablesEmpty();
    QCOMPARE(caller->messagesOfType(QMetaObjectPublisher::TypeResponse).size(), 1);
    worker.quit();
    worker.wait();
}

void tst_Calls::badCallOptionsAreRefused_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("warnings");

    const QByteArray refused
        = R"({"type":10,"id":3,"data":null,"error":{"code":"malformedMessage",)"
          R"("message":"The deadline must be a number of milliseconds from 0 to 2147483647"}})";
    const char *call = R"({"type": 6, "object": "workshop", "method": "counted", "args": [], )"
                       R"("id": 3, "deadline": %1})";
    // Each text is inserted into the message as raw JSON and also names its row. -1 lies below the
    // range, 1e12 above 2147483647, and the others are not numbers; null is refused too, not read
    // as "no deadline".
    for (const char *deadline : {"-1", "\"soon\"", "1e12", "true", "null", "{}"})
        QTest::newRow(deadline) << QString::fromLatin1(call).arg(QLatin1String(deadline)).toUtf8()
                                << refused << 1;
    // A malformed cancel gives a warning but no response.
    QTest::newRow("cancel naming no call") << QByteArray(R"({"type": 12})") << QByteArray() << 1;
    QTest::newRow("cancel naming an object")
        << QByteArray(R"({"type": 12, "call": {"id": 1}})") << QByteArray() << 1;
    // A well-formed cancel for a call that is not known is ignored without a warning, like one for
    // a call that has already ended.
    QTest::newRow("cancel of an unknown call")
        << QByteArray(R"({"type": 12, "call": "nothing"})") << QByteArray() << 0;
    // A progress option that is not a boolean is no reason for refusal: the call runs and answers
    // 1, without a warning.
    QTest::newRow("progress of another kind")
        << QByteArray(R"({"type": 6, "object": "workshop", "method": "counted", "args": [], )"
                      R"("id": 3, "progress": "yes"})")
        << QByteArray(R"({"type":10,"id":3,"data":1})") << 0;
}

void tst_Calls::badCallOptionsAreRefused()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, answer);
    QFETCH(int, warnings);

    WarningCatcher catcher;
    caller->deliver(message.constData());
    QCOMPARE(catcher.take().size(), warnings);
    QCoreApplication::sendPostedEvents();
    if (answer.isEmpty())
        QVERIFY(caller->messages.isEmpty());
    else
        QCOMPARE(caller->messages, QVector<QJsonObject> {jsonObject(answer.constData())});
    // The expected runs follow from the answer: "data":1 means that the method ran once, while a
    // refusal, with "data":null, or no answer at all means that it must not have run.
    QCOMPARE(workshop->runs, answer.contains(R"("data":1)") ? 1 : 0);
    verifyTablesEmpty();
}

// Provides the application object that posted events and timers depend on. The moc output is
// included below because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(tst_Calls)
#include "tst_calls.moc"
