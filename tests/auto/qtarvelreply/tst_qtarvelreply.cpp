// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Calls whose methods take their answer out of the call and give it later, from the
// channel's thread or another.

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
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <memory>
#include <thread>

// Qt 5 knows a future type only when the host declares and registers it.
Q_DECLARE_METATYPE(QFuture<int>)
Q_DECLARE_METATYPE(QFuture<void>)

class Desk : public QObject
{
    Q_OBJECT
public:
    // Keeps the reply for the test to end.
    Q_INVOKABLE int later()
    {
        // Keeps one handle per call, in the order of the calls, so pending.first() belongs to the
        // oldest. The handle is all that is needed to end the call once this method has returned.
        pending.append(QTarvel::delayReply());
        // Once delayReply() has been called, the return value goes nowhere: the tests flush the
        // posted events after this return and still find no response.
        return -1;
    }
    // Delays and answers before returning: the answer still comes, once.
    Q_INVOKABLE int atOnce(int value)
    {
        QTarvelReply reply = QTarvel::delayReply();
        // Both calls of delayReply() within one invocation give handles to the same client call,
        // so ending either one ends it. With value 5 this temporary answers 10 first; the 0 that
        // follows and the -1 returned are ignored.
        QTarvel::delayReply().resolve(value * 2);
        reply.resolve(0);
        return -1;
    }
    // Delays and forgets it.
    Q_INVOKABLE int forget()
    {
        QTarvel::delayReply();
        return -1;
    }
    Q_INVOKABLE int now(int value) { return value + 1; }
    // Hands its reply to a thread of its own, which answers from there.
    Q_INVOKABLE void elsewhere(int value)
    {
        // The handle must be taken here, while the client's call is running; inside the new thread
        // delayReply() would be outside any call. The thread captures copies of the handle and the
        // value and no pointer to the Desk, so it depends neither on this stack frame nor on the
        // object.
        QTarvelReply reply = QTarvel::delayReply();
        std::thread([reply, value]() mutable { reply.resolve(value * 3); }).detach();
    }

    // A future that the test finishes.
    Q_INVOKABLE QFuture<int> promised()
    {
        // A new interface per call, since one that has finished or been cancelled cannot be
        // started again. The returned future shares its state with the member, which is how a
        // result the test reports here later reaches the channel.
        promise = QFutureInterface<int>();
        promise.reportStarted();
        return promise.future();
    }
    Q_INVOKABLE QFuture<void> promisedNothing()
    {
        nothing = QFutureInterface<void>();
        nothing.reportStarted();
        return nothing.future();
    }
    Q_INVOKABLE QFuture<int> ready(int value)
    {
        // Result and end are both reported before the future is handed out, so its receiver finds
        // it finished and has no later change of state to wait for. The shared state outlives this
        // local interface through the returned future.
        QFutureInterface<int> done;
        done.reportStarted();
        done.reportResult(value);
        done.reportFinished();
        return done.future();
    }

    // Dropping the last handle of an open call also ends it: clearing this list answers the calls
    // as dropped. A handle that was resolved stays in the list until a test removes it, so the
    // size counts accepted calls and not open ones.
    QList<QTarvelReply> pending;
    QFutureInterface<int> promise;
    QFutureInterface<void> nothing;
};

// QtTest runs init() and cleanup() around every test function and every data row, so each case
// starts with a new channel, a new Desk and two clients that have already introduced themselves.
class tst_QTarvelReply : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void answerComesWhenTheReplyEnds_data();
    void answerComesWhenTheReplyEnds();
    void otherCallsGoOnMeanwhile();
    void aReplyEndsOnce();
    void aReplyFromAnotherThreadIsAnsweredInTheChannelsThread();
    void delayedCallsCountAgainstTheWaitingLimit();
    void aClientThatLeftIsAnsweredNothing();
    void aReplyOutlivingItsChannelAnswersNothing();
    void aMethodOfAWorkerThreadObjectDelays();
    void delayReplyOutsideACallIsInvalid();
    void aFutureAnswersWhenItFinishes_data();
    void aFutureAnswersWhenItFinishes();

private:
    // Delivers one invocation of a method of "desk" and returns the response that is there when
    // deliver() returns. An empty object therefore means that the answer is delayed, and tests
    // then poll responseTo() with the same id.
    QJsonObject call(
        RecordingTransport *client, const char *method, const QJsonArray &args = {}, int id = 1);
    QJsonObject responseTo(RecordingTransport *client, int id) const;

    std::unique_ptr<QTarvel> channel;
    std::unique_ptr<RecordingTransport> plain;
    // Asks for the "errors" extension, so a failed call brings it an "error" object beside the
    // null data. The plain client gets the null data alone for the same failure.
    std::unique_ptr<RecordingTransport> withErrors;
    std::unique_ptr<Desk> desk;
};

void tst_QTarvelReply::init()
{
    qRegisterMetaType<QFuture<int>>("QFuture<int>");
    qRegisterMetaType<QFuture<void>>("QFuture<void>");
    channel = std::make_unique<QTarvel>();
    desk = std::make_unique<Desk>();
    channel->registerObject(QStringLiteral("desk"), desk.get());
    plain = std::make_unique<RecordingTransport>();
    withErrors = std::make_unique<RecordingTransport>();
    channel->connectTo(plain.get());
    channel->connectTo(withErrors.get());
    plain->deliver(R"({"type": 3, "id": 0})");
    withErrors->deliver(R"({"type": 3, "id": 0, "extensions": {"errors": 1}})");
    // The replies to the introductions are thrown away so that tests can demand an empty message
    // list before an answer is due.
    plain->messages.clear();
    withErrors->messages.clear();
}

void tst_QTarvelReply::cleanup()
{
    // A test may have destroyed the Desk already. Clearing the list ends the calls still open
    // while the channel exists, and the posted events that follow are delivered before it goes.
    // The channel is destroyed ahead of the transports and the Desk, since it was connected to
    // them.
    if (desk)
        desk->pending.clear();
    QCoreApplication::sendPostedEvents();
    channel.reset();
    plain.reset();
    withErrors.reset();
    desk.reset();
}

QJsonObject tst_QTarvelReply::call(
    RecordingTransport *client, const char *method, const QJsonArray &args, int id)
{
    client->deliver(QJsonObject {{QStringLiteral("type"), 6},
        {QStringLiteral("object"), QStringLiteral("desk")},
        {QStringLiteral("method"), QString::fromLatin1(method)}, {QStringLiteral("args"), args},
        {QStringLiteral("id"), id}});
    return responseTo(client, id);
}

QJsonObject tst_QTarvelReply::responseTo(RecordingTransport *client, int id) const
{
    // The first response with the id wins, so a duplicate goes unnoticed here and tests count the
    // responses separately. A missing id reads as 0, a number that no test uses for a call.
    for (const QJsonObject &message : client->messagesOfType(QMetaObjectPublisher::TypeResponse)) {
        if (message.value(QStringLiteral("id")).toInt() == id)
            return message;
    }
    return QJsonObject();
}

void tst_QTarvelReply::answerComesWhenTheReplyEnds_data()
{
    // "errors" chooses the client, "ending" the way the call is ended, and "answer" is the whole
    // message expected, so an extra or a missing key fails the comparison too.
    QTest::addColumn<bool>("errors");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray dropped = R"({"type":10,"id":1,"data":null,"error":{"code":"replyDropped",)"
                               R"("message":"The host dropped the call without answering it"}})";
    const QByteArray destroyed
        = R"({"type":10,"id":1,"data":null,"error":{"code":"objectDestroyed",)"
          R"("message":"The object \"desk\" has been destroyed"}})";
    const QByteArray null = R"({"type":10,"id":1,"data":null})";
    QTest::newRow("resolved") << false << "resolve"
                              << QByteArray(R"({"type":10,"id":1,"data":42})");
    QTest::newRow("rejected, with reasons")
        << true << "reject"
        << QByteArray(R"({"type":10,"id":1,"data":null,"error":{"code":"busy",)"
                      R"("message":"Try again"}})");
    QTest::newRow("rejected, plain") << false << "reject" << null;
    QTest::newRow("dropped, with reasons") << true << "drop" << dropped;
    QTest::newRow("dropped, plain") << false << "drop" << null;
    QTest::newRow("object destroyed, with reasons") << true << "destroy" << destroyed;
    QTest::newRow("object destroyed, plain") << false << "destroy" << null;
}

void tst_QTarvelReply::answerComesWhenTheReplyEnds()
{
    QFETCH(bool, errors);
    QFETCH(QString, ending);
    QFETCH(QByteArray, answer);

    RecordingTransport *client = errors ? withErrors.get() : plain.get();
    QVERIFY(call(client, "later").isEmpty());
    QCOMPARE(desk->pending.size(), 1);
    // Anything the call had queued would be delivered now. The list must still be empty, which
    // shows that neither the return value nor a default answer is on its way.
    QCoreApplication::sendPostedEvents();
    QVERIFY(client->messages.isEmpty());

    if (ending == QLatin1String("resolve"))
        desk->pending.first().resolve(42);
    else if (ending == QLatin1String("reject"))
        desk->pending.first().reject(QStringLiteral("busy"), QStringLiteral("Try again"));
    else if (ending == QLatin1String("drop"))
        desk->pending.clear();
    // Declared outside the block so that the handle lives until the end of the test. If it died
    // with the Desk's list, the call could end as dropped, and the row would not show that the
    // object's destruction alone answers it.
    QTarvelReply keptElsewhere;
    if (ending == QLatin1String("destroy")) {
        keptElsewhere = desk->pending.takeFirst();
        desk.reset();
    }
    QTRY_VERIFY(!responseTo(client, 1).isEmpty());
    QCOMPARE(responseTo(client, 1), QJsonDocument::fromJson(answer).object());
    QCOMPARE(client->messagesOfType(QMetaObjectPublisher::TypeResponse).size(), 1);
    // After a drop the list is empty; after resolve() or reject() the handle is still in it and
    // must know that it has ended. In the destroy rows there is no Desk left to ask.
    if (desk)
        QVERIFY(desk->pending.isEmpty() || desk->pending.first().isFinished());
    QCoreApplication::sendPostedEvents();
    // An answered call must give back its place among the client's pending requests, whichever way
    // it ended; a place left behind would count against the waiting limit for good.
    const Census census = censusOf(channel.get());
    for (const Census::Client &record : census.clients)
        QCOMPARE(record.pendingRequests, 0);
}

void tst_QTarvelReply::otherCallsGoOnMeanwhile()
{
    // Call 1 stays open while call 2 on the same client and call 3 on the other are answered at
    // once, 4 giving 5 and 6 giving 7.
    call(plain.get(), "later", {}, 1);
    QCOMPARE(call(plain.get(), "now", {4}, 2).value(QStringLiteral("data")), QJsonValue(5));
    QCOMPARE(call(withErrors.get(), "now", {6}, 3).value(QStringLiteral("data")), QJsonValue(7));
    QVERIFY(responseTo(plain.get(), 1).isEmpty());
    // The method is declared to return int, yet the reply is given text: the value passed to
    // resolve() goes out as it is and is not converted to the declared type.
    desk->pending.first().resolve(QStringLiteral("done"));
    QTRY_VERIFY(!responseTo(plain.get(), 1).isEmpty());
    QCOMPARE(responseTo(plain.get(), 1).value(QStringLiteral("data")),
        QJsonValue(QStringLiteral("done")));
}

// Two copies, both ended, and the method's own return value: one answer, the first.
void tst_QTarvelReply::aReplyEndsOnce()
{
    call(plain.get(), "atOnce", {5});
    QTRY_VERIFY(!responseTo(plain.get(), 1).isEmpty());
    // Flushes what is still queued before counting, so that a second answer could not slip in
    // after the check.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(plain->messagesOfType(QMetaObjectPublisher::TypeResponse).size(), 1);
    QCOMPARE(responseTo(plain.get(), 1).value(QStringLiteral("data")), QJsonValue(10));
}

void tst_QTarvelReply::aReplyFromAnotherThreadIsAnsweredInTheChannelsThread()
{
    QThread *const channelThread = QThread::currentThread();
    QThread *sentFrom = nullptr;
    // Notes the thread in which the channel hands a message to the transport. resolve() runs in
    // the thread that elsewhere() starts, so only a hand-over to the channel's thread makes the
    // final comparison hold.
    plain->onSend = [&sentFrom](const QJsonObject &) { sentFrom = QThread::currentThread(); };
    call(plain.get(), "elsewhere", {7});
    QTRY_VERIFY(!responseTo(plain.get(), 1).isEmpty());
    QCOMPARE(responseTo(plain.get(), 1).value(QStringLiteral("data")), QJsonValue(21));
    QCOMPARE(sentFrom, channelThread);
}

void tst_QTarvelReply::delayedCallsCountAgainstTheWaitingLimit()
{
    channel->setMaxPendingRequestsPerClient(2);
    call(withErrors.get(), "later", {}, 1);
    call(withErrors.get(), "later", {}, 2);
    // Installed after the two accepted calls, so the single warning it must hold belongs to the
    // third. That call is refused before the method runs, which is why the Desk still has two
    // replies.
    WarningCatcher catcher;
    const QJsonObject refused = call(withErrors.get(), "later", {}, 3);
    QCOMPARE(catcher.take().size(), 1);
    QCOMPARE(refused.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")),
        QJsonValue(QStringLiteral("limitExceeded")));
    QCOMPARE(desk->pending.size(), 2);
    // Another client has places of its own.
    call(plain.get(), "later", {}, 4);
    QCOMPARE(desk->pending.size(), 3);

    // The first entry is call 1 of the client that is at its limit, so ending it frees one of its
    // two places. The ended handle stays in the list, so accepting call 5 makes the size 4 and not
    // 3.
    desk->pending.first().resolve(1);
    QCoreApplication::sendPostedEvents();
    call(withErrors.get(), "later", {}, 5);
    QCOMPARE(desk->pending.size(), 4);
}

void tst_QTarvelReply::aClientThatLeftIsAnsweredNothing()
{
    call(plain.get(), "later");
    channel->disconnectFrom(plain.get());
    plain->messages.clear();
    desk->pending.first().resolve(1);
    QCoreApplication::sendPostedEvents();
    QVERIFY(plain->messages.isEmpty());
    QVERIFY(censusOf(channel.get()).inconsistencies.isEmpty());
}

void tst_QTarvelReply::aReplyOutlivingItsChannelAnswersNothing()
{
    call(plain.get(), "later");
    // Taken out of the Desk so that this handle alone keeps the call open while the channel is
    // destroyed. Resolving it afterwards must find nobody to answer and still mark the reply as
    // finished.
    QTarvelReply reply = desk->pending.takeFirst();
    channel.reset();
    plain->messages.clear();
    reply.resolve(1);
    QCoreApplication::sendPostedEvents();
    QVERIFY(plain->messages.isEmpty());
    QVERIFY(reply.isFinished());
    channel = std::make_unique<QTarvel>();
}

void tst_QTarvelReply::aMethodOfAWorkerThreadObjectDelays()
{
    QThread worker;
    worker.start();
    // Has no parent, because an object with a parent cannot be moved to another thread. It must
    // also be moved before it is registered and called, so that later() runs in the worker's
    // thread.
    auto *remote = new Desk;
    remote->moveToThread(&worker);
    channel->registerObject(QStringLiteral("remote"), remote);
    plain->deliver(R"({"type": 6, "object": "remote", "method": "later", "args": [], "id": 8})");
    QTRY_COMPARE(remote->pending.size(), 1);
    QCoreApplication::sendPostedEvents();
    QVERIFY(responseTo(plain.get(), 8).isEmpty());
    // The lambda runs in the worker's thread, where the Desk lives, and has ended the reply by the
    // time this returns. The response still needs the channel's own event loop, hence the polling
    // below.
    QMetaObject::invokeMethod(
        remote, [remote] { remote->pending.first().resolve(QStringLiteral("late")); },
        Qt::BlockingQueuedConnection);
    QTRY_VERIFY(!responseTo(plain.get(), 8).isEmpty());
    QCOMPARE(responseTo(plain.get(), 8).value(QStringLiteral("data")),
        QJsonValue(QStringLiteral("late")));
    QCoreApplication::sendPostedEvents();
    for (const Census::Client &record : censusOf(channel.get()).clients)
        QCOMPARE(record.pendingRequests, 0);
    // Deletes the Desk in the thread it lives in while that thread's event loop still runs. After
    // quit() nobody would execute the blocking call, and the test would hang.
    QMetaObject::invokeMethod(
        remote, [remote] { delete remote; }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

void tst_QTarvelReply::delayReplyOutsideACallIsInvalid()
{
    WarningCatcher catcher;
    QTarvelReply reply = QTarvel::delayReply();
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral(
            "QTarvel::delayReply() was called outside a method that a client invoked")});
    QVERIFY(!reply.isValid());
    QVERIFY(reply.isFinished());
    // An invalid handle counts as finished, so ending it has no call to act on; a host need not
    // test isValid() before it resolves.
    reply.resolve(1);
}

void tst_QTarvelReply::aFutureAnswersWhenItFinishes_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("a result") << "promised"
                              << "result" << QByteArray(R"({"type":10,"id":1,"data":9})");
    QTest::newRow("no result") << "promisedNothing"
                               << "finish" << QByteArray(R"({"type":10,"id":1,"data":null})");
    // The empty ending makes the test touch neither interface: the answer has to come from the
    // state the future already has.
    QTest::newRow("finished before the method returned")
        << "ready" << QString() << QByteArray(R"({"type":10,"id":1,"data":4})");
    QTest::newRow("cancelled")
        << "promised"
        << "cancel"
        << QByteArray(R"({"type":10,"id":1,"data":null,"error":{"code":"cancelled",)"
                      R"("message":"The host cancelled the call, or it failed"}})");
}

void tst_QTarvelReply::aFutureAnswersWhenItFinishes()
{
    QFETCH(QString, method);
    QFETCH(QString, ending);
    QFETCH(QByteArray, answer);

    const QJsonArray args = method == QLatin1String("ready") ? QJsonArray {4} : QJsonArray();
    // Holds for every row, also for the future that is finished already: its answer is not there
    // yet when the call returns.
    QVERIFY(call(withErrors.get(), method.toLatin1().constData(), args).isEmpty());
    QCoreApplication::sendPostedEvents();
    if (ending == QLatin1String("result")) {
        QVERIFY(responseTo(withErrors.get(), 1).isEmpty());
        desk->promise.reportResult(9);
        desk->promise.reportFinished();
    } else if (ending == QLatin1String("finish")) {
        desk->nothing.reportFinished();
    } else if (ending == QLatin1String("cancel")) {
        // Cancelling does not finish a future by itself, so the end is reported as well. The
        // client is then told "cancelled" and gets no result.
        desk->promise.reportCanceled();
        desk->promise.reportFinished();
    }
    QTRY_VERIFY(!responseTo(withErrors.get(), 1).isEmpty());
    QCOMPARE(responseTo(withErrors.get(), 1), QJsonDocument::fromJson(answer).object());
}

QTEST_MAIN(tst_QTarvelReply)
#include "tst_qtarvelreply.moc"
