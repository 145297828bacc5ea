// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "enginecensus.h"
#include "fixtures.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtTest/QTest>

#include <memory>

// Returns whatever the test put into it, as the variant itself.
class Source : public QObject
{
    Q_OBJECT
public:
    // The publisher turns a returned QObject pointer into a JSON object with an id, so a remote
    // call to this method is how the tests make a client know an object that is not registered.
    Q_INVOKABLE QVariant give() const { return value; }
    // Holds an object only around a call. It is set back to an invalid variant afterwards, by
    // give() or at the latest by cleanup(), so that no pointer to a dead object stays in it.
    QVariant value;

Q_SIGNALS:
    // Carries an object to clients as a signal argument, the other way besides a return value by
    // which a client can come to know it.
    void handed(QObject *object);
};

// Tests what the engine remembers of objects and clients, and what it tells clients, as either of
// them goes away. Messages recorded by the transports show what clients hear, and the census shows
// what the channel still holds.
class tst_Lifetime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init() before and cleanup() after each data row, so no row sees the channel,
    // clients or counter of another.
    void init();
    void cleanup();

    void unwrapObject_data();
    void unwrapObject();
    void deleteLaterOfWrappedObject();
    void deleteLaterOfRegisteredObject();
    void deadWrappedObjectsLeaveNoTraceForAStayingClient_data();
    void deadWrappedObjectsLeaveNoTraceForAStayingClient();
    void transportsLeaveOneByOne_data();
    void transportsLeaveOneByOne();
    void pendingUpdatesOfDestroyedObjectAreDropped();
    void destroyedRegisteredObject_data();
    void destroyedRegisteredObject();
    void forgettingIsComplete_data();
    void forgettingIsComplete();
    void replacedObjectIsNoLongerAnnounced_data();
    void replacedObjectIsNoLongerAnnounced();
    void objectUnderTwoIdsLeavesBoth_data();
    void objectUnderTwoIdsLeavesBoth();
    void oneOfTwoIdsDeregistered();
    void objectSentInASignalIsKnownToItsReceivers();
    void emptyIdIsAnIdLikeAnyOther_data();
    void emptyIdIsAnIdLikeAnyOther();
    void deregisteringWhatIsNotPublishedSendsNothing();
    void wrappedObjectRegisteredLater_data();
    void wrappedObjectRegisteredLater();

private:
    // Gives access to the internal publisher, so that tests can send pending property updates at a
    // chosen moment instead of waiting for the channel to do it.
    QMetaObjectPublisher *publisher() const
    {
        return QTarvelPrivate::get(channel.get())->publisher;
    }
    void start();
    QJsonValue call(RecordingTransport *transport, const QString &object, const QString &method,
        const QJsonArray &args = QJsonArray());
    QString give(RecordingTransport *transport, QObject *object);
    static QStringList destroyedIds(RecordingTransport *transport);
    // Taken anew at each call. A result kept in a variable shows the state at that moment, so take
    // another after changing anything.
    Census census() const { return censusOf(channel.get()); }
    // The member hides the free function of the same name, so the leading :: is needed to reach
    // it.
    bool isWatched(const QObject *object) const { return ::isWatched(census(), object); }
    // The wrapped ids of every client, by client.
    QHash<const QTarvelAbstractTransport *, QSet<QString>> wrappedIdsOfClients() const;
    // The objects the engine holds anything for, besides the two registered in init().
    QList<const QObject *> othersHeld() const;
    // The warning expected when a client calls a method on an id that names nothing. Such a call
    // also returns undefined, while a void method that was really called returns null.
    QString unknownObject(const QString &id) const
    {
        return QStringLiteral("Unknown object encountered ") + debugText(id);
    }

    std::unique_ptr<QTarvel> channel;
    std::unique_ptr<RecordingTransport> t1;
    std::unique_ptr<RecordingTransport> t2;
    // Lives as long as the test class, unlike the channel, so init() registers it again with each
    // new channel and its value must be cleared between tests.
    Source source;
    // Becomes null when the object dies, which lets tests check that it is still alive and lets
    // cleanup() delete it without knowing what the test did.
    QPointer<Counter> counter;
};

void tst_Lifetime::emptyIdIsAnIdLikeAnyOther_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("deregistered") << false;
    QTest::newRow("destroyed") << true;
}

// An object registered under the empty id (as the QML binding does for a cleared id)
// leaves under that id, and nothing of it is left behind.
void tst_Lifetime::emptyIdIsAnIdLikeAnyOther()
{
    QFETCH(bool, destroy);
    auto *unnamed = new Counter;
    {
        // Keeps whatever registering under an empty id prints out of the test output; the text is
        // not checked here.
        WarningCatcher catcher;
        channel->registerObject(QString(), unnamed);
    }
    // The object is registered before the client initialises, so the client learns of it from the
    // reply. Clearing the messages then leaves only what the removal sends.
    t1->init();
    t1->messages.clear();
    if (destroy)
        delete unnamed;
    else
        channel->deregisterObject(unnamed);

    const QVector<QJsonObject> signalMessages
        = t1->messagesOfType(QMetaObjectPublisher::TypeSignal);
    QCOMPARE(signalMessages.size(), 1);
    QCOMPARE(signalMessages.first().value(QStringLiteral("object")), QJsonValue(QString()));
    // The argument of the destroyed signal is a bare reference, the marker and the id and nothing
    // else. Comparing the whole array also proves that no description of the object is sent along.
    const QJsonObject reference {
        {QStringLiteral("__QObject*__"), true}, {QStringLiteral("id"), QString()}};
    QCOMPARE(
        signalMessages.first().value(QStringLiteral("args")).toArray(), QJsonArray {reference});
    QVERIFY(!channel->registeredObjects().contains(QString()));
    QVERIFY(census().wrapped.isEmpty());
    if (!destroy) {
        QVERIFY(traces(census(), unnamed).isEmpty());
        // Deregistering does not delete the object; it still belongs to the test.
        delete unnamed;
    }
    // A call naming the empty id reaches nothing.
    WarningCatcher catcher;
    QVERIFY(call(t1.get(), QString(), QStringLiteral("scale"), {2}).isUndefined());
    QCOMPARE(catcher.take(), QStringList {unknownObject(QString())});
}

void tst_Lifetime::deregisteringWhatIsNotPublishedSendsNothing()
{
    t1->init();
    t1->messages.clear();
    // Never registered and never given to a client, so there is nothing to announce and nothing to
    // remove.
    Counter stranger;
    channel->deregisterObject(&stranger);
    QCOMPARE(t1->messages, QVector<QJsonObject>());
    // The counter was registered in init(), so this one is announced. It shows that the silence
    // before it was not caused by a client that hears nothing.
    channel->deregisterObject(counter);
    QCOMPARE(t1->messagesOfType(QMetaObjectPublisher::TypeSignal).size(), 1);
    t1->messages.clear();
    // Twice: the second time it is no longer published.
    channel->deregisterObject(counter);
    QCOMPARE(t1->messages, QVector<QJsonObject>());
    QVERIFY(traces(census(), &stranger).isEmpty());
}

// Connecting a transport does not initialise its client. Tests call start() or the transport's
// init() themselves, so that they can also register or destroy objects before a client knows
// anything.
void tst_Lifetime::init()
{
    channel = std::make_unique<QTarvel>();
    t1 = std::make_unique<RecordingTransport>();
    t2 = std::make_unique<RecordingTransport>();
    // On the heap, because a test must be able to have it destroyed while the channel still lives.
    counter = new Counter;
    channel->registerObject(QStringLiteral("source"), &source);
    channel->registerObject(QStringLiteral("counter"), counter);
    channel->connectTo(t1.get());
    channel->connectTo(t2.get());
}

// The channel goes first, while its transports still exist, so the counter's end is announced to
// nobody. Transports that a test already destroyed are null here, and resetting or deleting null
// does nothing.
void tst_Lifetime::cleanup()
{
    channel.reset();
    t1.reset();
    t2.reset();
    delete counter.data();
    source.value = QVariant();
}

// Initialises both standard clients and drops the replies, so that later checks count only
// messages sent from here on. Objects registered before this call are known to the clients from
// the start.
void tst_Lifetime::start()
{
    t1->init();
    t2->init();
    t1->messages.clear();
    t2->messages.clear();
}

QJsonValue tst_Lifetime::call(RecordingTransport *transport, const QString &object,
    const QString &method, const QJsonArray &args)
{
    return transport->invoke(object, method, args);
}

// Makes the client of this transport know the object and returns the id it got. A second client
// given the same object gets the same id. The result is empty if the reply holds no object with an
// id.
QString tst_Lifetime::give(RecordingTransport *transport, QObject *object)
{
    // The parameter is a plain QObject pointer, so the variant holds exactly that type even if the
    // caller passes a Counter.
    source.value = QVariant::fromValue(object);
    const QString id = call(transport, QStringLiteral("source"), QStringLiteral("give"))
                           .toObject()
                           .value(QStringLiteral("id"))
                           .toString();
    source.value = QVariant();
    return id;
}

QHash<const QTarvelAbstractTransport *, QSet<QString>> tst_Lifetime::wrappedIdsOfClients() const
{
    QHash<const QTarvelAbstractTransport *, QSet<QString>> ids;
    const Census held = census();
    for (auto it = held.clients.constBegin(); it != held.clients.constEnd(); ++it) {
        // Clients without wrapped ids are left out, so an empty result means that no client knows
        // a wrapped object, and not that there are no clients.
        if (!it->wrappedIds.isEmpty())
            ids.insert(it.key(), it->wrappedIds);
    }
    return ids;
}

// An empty list means that nothing is left over: the source and the counter are held for as long
// as they are registered and would otherwise always show up.
QList<const QObject *> tst_Lifetime::othersHeld() const
{
    QList<const QObject *> objects = census().objects.keys();
    objects.removeAll(&source);
    objects.removeAll(counter.data());
    return objects;
}

void tst_Lifetime::unwrapObject_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expectedName");

    // A generated id does not exist until the object is given to a client, so the row holds a
    // placeholder that the test replaces with the real id.
    QTest::newRow("a generated id gives the wrapped object") << "$wrapped"
                                                             << "wrapped";
    QTest::newRow("a registered id gives the registered object") << "counter"
                                                                 << "counter";
    QTest::newRow("an unknown id warns and gives null") << "nothing"
                                                        << "";
    QTest::newRow("an empty id warns and gives null") << ""
                                                      << "";
}

void tst_Lifetime::unwrapObject()
{
    QFETCH(QString, id);
    QFETCH(QString, expectedName);

    start();
    Counter wrapped;
    wrapped.setObjectName(QStringLiteral("wrapped"));
    counter->setObjectName(QStringLiteral("counter"));
    if (id == QLatin1String("$wrapped"))
        id = give(t1.get(), &wrapped);

    // Created after give(), so that only warnings from unwrapObject() are compared.
    WarningCatcher warnings;
    QObject *object = publisher()->unwrapObject(id);
    // A null result is mapped to an empty name, which is what the rows for unknown and empty ids
    // expect.
    QCOMPARE(object ? object->objectName() : QString(), expectedName);
    QCOMPARE(warnings.take(),
        object ? QStringList()
               : QStringList {QStringLiteral("No wrapped object ") + debugText(id)});
}

void tst_Lifetime::deleteLaterOfWrappedObject()
{
    start();
    QPointer<Counter> wrapped = new Counter;
    // The guarded pointer is null once the object is gone, so the address is kept to look for
    // traces. It is only compared, never dereferenced.
    const Counter *address = wrapped;
    const QString id = give(t1.get(), wrapped);
    QVERIFY(!id.isEmpty());

    // Null says that the call was carried out; an unknown id would give undefined, as it does at
    // the end of this test.
    QCOMPARE(call(t1.get(), id, QStringLiteral("deleteLater")), QJsonValue(QJsonValue::Null));
    // Nothing changes before the event loop deletes the object.
    QVERIFY(wrapped);
    QCOMPARE(census().wrapped.value(id), wrapped.data());
    QCOMPARE(census().objects.value(wrapped).ids, QStringList {id});
    QVERIFY(isWatched(wrapped));
    t1->messages.clear();

    // Runs the event loop until the deferred deletion has happened. From here on wrapped must not
    // be dereferenced.
    QTRY_VERIFY(wrapped.isNull());
    // Its destruction is told to the transport that knows it, and to no other.
    QCOMPARE(t1->messages.size(), 1);
    const QJsonObject message = t1->messages.first();
    QCOMPARE(message.value(QStringLiteral("type")).toInt(), int(QMetaObjectPublisher::TypeSignal));
    QCOMPARE(message.value(QStringLiteral("object")).toString(), id);
    QCOMPARE(message.value(QStringLiteral("signal")).toInt(),
        QMetaObjectPublisher::destroyedSignalIndex());
    QCOMPARE(message.value(QStringLiteral("args"))
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QStringLiteral("id"))
                 .toString(),
        id);
    QVERIFY(t2->messages.isEmpty());

    QCOMPARE(traces(census(), address), QStringList());

    WarningCatcher warnings;
    // The client still has the id and may go on using it, so a late call must fail with a warning
    // and not reach the old address.
    QCOMPARE(call(t1.get(), id, QStringLiteral("reset")), QJsonValue(QJsonValue::Undefined));
    QCOMPARE(warnings.take(), QStringList {unknownObject(id)});

    // A dead object leaves every record at once, also for a client that stays.
    QVERIFY(wrappedIdsOfClients().isEmpty());
}

void tst_Lifetime::deadWrappedObjectsLeaveNoTraceForAStayingClient_data()
{
    QTest::addColumn<bool>("registeredLater");

    QTest::newRow("wrapped objects") << false;
    QTest::newRow("wrapped objects registered later") << true;
}

void tst_Lifetime::deadWrappedObjectsLeaveNoTraceForAStayingClient()
{
    QFETCH(bool, registeredLater);

    start();
    WarningCatcher warnings;
    // Few enough that the warnings of late registrations are not yet held back.
    for (int i = 0; i < 20; ++i) {
        // A new object in each round, known to both clients. If a death left even one record
        // behind, the checks after the loop would find it, whichever round it came from.
        auto *wrapped = new Counter;
        give(t1.get(), wrapped);
        give(t2.get(), wrapped);
        // The same id is used in each round; deleting the object at the end of a round frees it
        // for the next.
        if (registeredLater)
            channel->registerObject(QStringLiteral("late"), wrapped);
        delete wrapped;
    }
    QVERIFY(census().wrapped.isEmpty());
    QVERIFY(wrappedIdsOfClients().isEmpty());
    QCOMPARE(othersHeld(), QList<const QObject *>());
}

void tst_Lifetime::deleteLaterOfRegisteredObject()
{
    start();
    WarningCatcher warnings;
    // The remote call itself succeeds and returns null, but for a registered object it only warns:
    // clients may delete what was wrapped for them, not what the host published.
    QCOMPARE(call(t1.get(), QStringLiteral("counter"), QStringLiteral("deleteLater")),
        QJsonValue(QJsonValue::Null));
    QCOMPARE(warnings.take(),
        QStringList {QStringLiteral("Not deleting non-wrapped object ")
            + debugText(static_cast<QObject *>(counter.data()))});

    // Deferred deletions are carried out here explicitly. Had the call posted one, the counter
    // would be gone before the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(counter);
    QCOMPARE(channel->registeredObjects().value(QStringLiteral("counter")), counter.data());
}

void tst_Lifetime::transportsLeaveOneByOne_data()
{
    QTest::addColumn<bool>("destroy");

    QTest::newRow("disconnected by the host") << false;
    QTest::newRow("destroyed") << true;
}

void tst_Lifetime::transportsLeaveOneByOne()
{
    QFETCH(bool, destroy);

    // Both are local and so are destroyed before cleanup() resets the channel. t3 never learns of
    // the wrapped object until the end, and the bystander not at all.
    RecordingTransport t3;
    RecordingTransport bystander;
    channel->connectTo(&t3);
    channel->connectTo(&bystander);
    start();
    t3.init();
    bystander.init();
    t3.messages.clear();

    // Resetting leaves the pointer null, while disconnecting leaves a live transport that can
    // still be asked for its messages. The address is therefore saved before each removal, and t2
    // is tested for null afterwards.
    const auto removeTransport = [&](std::unique_ptr<RecordingTransport> &transport) {
        if (destroy)
            transport.reset();
        else
            channel->disconnectFrom(transport.get());
    };

    Counter wrapped;
    const QString id = give(t1.get(), &wrapped);
    QCOMPARE(give(t2.get(), &wrapped), id);
    const auto pairs = wrappedIdsOfClients();

    // A transport that knows no wrapped object leaves nothing to clean.
    channel->disconnectFrom(&bystander);
    QCOMPARE(wrappedIdsOfClients(), pairs);
    QCOMPARE(census().wrapped.size(), 1);
    QCOMPARE(traces(census(), &bystander), QStringList());

    const QTarvelAbstractTransport *first = t1.get();
    removeTransport(t1);
    // One client is enough to keep a wrapped object: only t1 is taken from the list, and t2 can
    // still call it by its id. The counter starts at 3, so scale(2) gives 6.
    QCOMPARE(
        census().objects.value(&wrapped).knownTo, QVector<QTarvelAbstractTransport *> {t2.get()});
    QCOMPARE(traces(census(), first), QStringList());
    QCOMPARE(call(t2.get(), id, QStringLiteral("scale"), QJsonArray {2}), QJsonValue(6));

    t2->messages.clear();
    const QTarvelAbstractTransport *second = t2.get();
    removeTransport(t2);
    // Forgotten, neither deleted nor announced.
    QCOMPARE(traces(census(), &wrapped), QStringList());
    QCOMPARE(traces(census(), second), QStringList());
    QVERIFY(wrappedIdsOfClients().isEmpty());
    QVERIFY(t3.messages.isEmpty());
    if (t2)
        QVERIFY(t2->messages.isEmpty());
    // The object can still be used with its count unchanged, so losing its last client ended only
    // the engine's knowledge of it.
    QCOMPARE(wrapped.count(), 3);

    // Set by hand instead of through give(), because the whole reply is needed here and not just
    // the id. cleanup() clears the value.
    source.value = QVariant::fromValue<QObject *>(&wrapped);
    const QJsonObject again
        = call(&t3, QStringLiteral("source"), QStringLiteral("give")).toObject();
    const QString newId = again.value(QStringLiteral("id")).toString();
    QCOMPARE(newId.size(), 38);
    // The old id was forgotten with the last client, so the object is wrapped afresh, and the
    // reply carries its data again for a client that has never seen it.
    QVERIFY(newId != id);
    QVERIFY(again.value(QStringLiteral("data")).isObject());
    QCOMPARE(census().objects.value(&wrapped).knownTo, QVector<QTarvelAbstractTransport *> {&t3});
    QVERIFY(isWatched(&wrapped));
}

void tst_Lifetime::pendingUpdatesOfDestroyedObjectAreDropped()
{
    start();
    auto *wrapped = new Counter;
    const QString id = give(t1.get(), wrapped);
    // Reports the client as idle, so that the next batch of updates is sent to it at once instead
    // of being kept back.
    t1->deliver(R"({"type": 4})");

    wrapped->setCount(10);
    // A second object changes in the same batch. Its update must still go out, which shows that
    // only the entry of the dead object was dropped and not the batch.
    counter->setCount(20);
    QVERIFY(!census().objects.value(wrapped).pendingSignals.isEmpty());
    const Counter *address = wrapped;
    delete wrapped;
    QCOMPARE(traces(census(), address), QStringList());

    publisher()->sendPendingPropertyUpdates();
    QStringList updated;
    for (const QJsonObject &message :
        t1->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate)) {
        // One message can carry updates for several objects, one entry each, so the ids are
        // collected across all entries.
        for (const QJsonValue &entry : message.value(QStringLiteral("data")).toArray())
            updated.append(entry.toObject().value(QStringLiteral("object")).toString());
    }
    QCOMPARE(updated, QStringList {QStringLiteral("counter")});
}

void tst_Lifetime::destroyedRegisteredObject_data()
{
    QTest::addColumn<QStringList>("registrations");
    QTest::addColumn<QString>("remaining");

    // "id=name" pairs, registered in order; x is destroyed, y lives on.
    QTest::newRow("a watched object: its id is forgotten")
        << QStringList {QStringLiteral("one=x")} << QString();
    QTest::newRow("an object under two ids: both ids are forgotten")
        << QStringList {QStringLiteral("one=x"), QStringLiteral("two=x")} << QString();
    QTest::newRow("an object replaced under its id: the replacement stays") << QStringList {
        QStringLiteral("shared=x"), QStringLiteral("shared=y")} << QStringLiteral("shared=y");
    // After the three registrations "one" names x and "two" names y. Destroying x may take only
    // "one", although x was once registered as "two" as well.
    QTest::newRow("an object under two ids, its later id replaced: only its own id goes")
        << QStringList {QStringLiteral("one=x"), QStringLiteral("two=x"), QStringLiteral("two=y")}
        << QStringLiteral("two=y");
}

void tst_Lifetime::destroyedRegisteredObject()
{
    QFETCH(QStringList, registrations);
    QFETCH(QString, remaining);

    auto *x = new Counter;
    x->setObjectName(QStringLiteral("x"));
    Counter y;
    y.setObjectName(QStringLiteral("y"));
    QStringList ids;
    for (const QString &registration : qAsConst(registrations)) {
        const QStringList parts = registration.split(QLatin1Char('='));
        // Registering under an id already in use replaces its object, so the order of the pairs
        // matters.
        channel->registerObject(parts.at(0), parts.at(1) == QLatin1String("x") ? x : &y);
        ids.append(parts.at(0));
    }
    start();
    delete x;

    QStringList left;
    const QHash<QString, QObject *> registered = channel->registeredObjects();
    for (auto it = registered.constBegin(); it != registered.constEnd(); ++it) {
        // Leaves out what init() registered, so the list holds only the pairs this row added,
        // written in the same form as the expected value.
        if (it.key() != QLatin1String("source") && it.key() != QLatin1String("counter"))
            left.append(it.key() + QLatin1Char('=') + it.value()->objectName());
    }
    QCOMPARE(left.join(QLatin1Char(' ')), remaining);

    // Every id that named the destroyed object now names nothing; the others still work.
    ids.removeDuplicates();
    for (const QString &id : qAsConst(ids)) {
        WarningCatcher warnings;
        const QJsonValue result = call(t1.get(), id, QStringLiteral("scale"), QJsonArray {2});
        // The "=" makes the whole id count and not just its beginning. With "two=y" remaining,
        // "two" reaches y and gives 3 * 2 = 6, while "one" must be unknown.
        if (remaining.startsWith(id + QLatin1Char('='))) {
            QCOMPARE(result, QJsonValue(6));
            QCOMPARE(warnings.take(), QStringList());
        } else {
            QCOMPARE(warnings.take(), QStringList {unknownObject(id)});
        }
    }
    // y is watched exactly when an id still names it. In the rows that never register it, it must
    // not be watched at all.
    QVERIFY(isWatched(&y) == !remaining.isEmpty());
}

void tst_Lifetime::forgettingIsComplete_data()
{
    QTest::addColumn<bool>("wrapped");
    QTest::addColumn<bool>("initialised");
    QTest::addColumn<QString>("how");

    QTest::newRow("a registered object destroyed before the first init")
        << false << false << "destroyed";
    QTest::newRow("a wrapped object destroyed before the first init")
        << true << false << "destroyed";
    QTest::newRow("a registered object destroyed") << false << true << "destroyed";
    QTest::newRow("a registered object deregistered") << false << true << "deregistered";
    QTest::newRow("a wrapped object destroyed") << true << true << "destroyed";
    QTest::newRow("a wrapped object deregistered") << true << true << "deregistered";
    QTest::newRow("a wrapped object released as its last client disconnects")
        << true << true << "clients disconnected";
    QTest::newRow("a wrapped object released as its last client is destroyed")
        << true << true << "clients destroyed";
}

// Every way an object is forgotten leaves nothing in the engine for its address, nor for a
// client that went; and an object that the allocator places there next inherits nothing a
// client can observe: no watches, no subscriptions, no id.
void tst_Lifetime::forgettingIsComplete()
{
    QFETCH(bool, wrapped);
    QFETCH(bool, initialised);
    QFETCH(QString, how);

    // The allocator may not hand the address out again soon (a sanitizer's quarantine never
    // does), so both objects live in storage of the test's own, one after the other.
    alignas(Counter) unsigned char storage[sizeof(Counter)];
    const void *address = storage;
    // Built in place, so it is ended by calling its destructor; using delete on it would be wrong.
    auto *object = new (storage) Counter;
    RecordingTransport observer;
    channel->connectTo(&observer);
    // These are plain pointers. The two standard clients may be destroyed further down, after
    // which only the list of staying clients may be used.
    const QVector<RecordingTransport *> all {t1.get(), t2.get(), &observer};
    const auto idleAll = [this](const QVector<RecordingTransport *> &clients) {
        // Twice: the first idle may release a backlog, which needs another idle.
        for (int round = 0; round < 2; ++round) {
            for (RecordingTransport *transport : clients)
                transport->deliver(R"({"type": 4})");
            publisher()->sendPendingPropertyUpdates();
        }
        for (RecordingTransport *transport : clients)
            transport->messages.clear();
    };

    if (!wrapped)
        channel->registerObject(QStringLiteral("object"), object);
    if (initialised) {
        start();
        observer.init();
    }
    QString id = QStringLiteral("object");
    if (wrapped) {
        // The observer is never given the wrapped object. It is the client that stays when the two
        // that know the object leave.
        id = give(t1.get(), object);
        QCOMPARE(give(t2.get(), object), id);
    }
    QVERIFY(isWatched(object));

    // Clients name signals by their index in the meta object, so the subscription below needs the
    // number and not the name.
    const int finished = Counter::staticMetaObject.indexOfSignal("finished(bool)");
    if (initialised) {
        // Every client that sees it subscribes to a signal of it.
        for (RecordingTransport *transport : all) {
            if (wrapped && transport == &observer)
                continue;
            transport->deliver(
                QJsonObject {{QStringLiteral("type"), QMetaObjectPublisher::TypeConnectToSignal},
                    {QStringLiteral("object"), id}, {QStringLiteral("signal"), finished}});
        }
        // A batch of registered objects makes every client busy; the first comes back
        // idle and hears the next changes, which the others keep in their backlogs; the
        // last change waits for the next batch.
        idleAll(all);
        object->setCount(10);
        // The counter is registered, so its change goes to all three clients, including the
        // observer, which would hear nothing of a wrapped object alone.
        counter->setCount(11);
        publisher()->sendPendingPropertyUpdates();
        t1->deliver(R"({"type": 4})");
        object->setCount(12);
        counter->setCount(13);
        publisher()->sendPendingPropertyUpdates();
        object->setCount(14);
        // Makes sure that there is something to forget. Without subscribers, backlog, pending
        // signals and notify connections, the checks after the removal would pass without proving
        // anything.
        const Census::Object held = census().objects.value(object);
        QVERIFY(!held.subscribers.isEmpty());
        QVERIFY(held.backlogs > 0);
        QVERIFY(!held.pendingSignals.isEmpty());
        QVERIFY(!held.notifies.isEmpty());
    }
    for (RecordingTransport *transport : all)
        transport->messages.clear();

    QVector<const QTarvelAbstractTransport *> gone;
    QVector<RecordingTransport *> staying = all;
    if (how == QLatin1String("destroyed")) {
        object->~Counter();
        // Null marks the object as already dead, so the block below does not run the destructor a
        // second time.
        object = nullptr;
    } else if (how == QLatin1String("deregistered")) {
        channel->deregisterObject(object);
    } else {
        gone = {t1.get(), t2.get()};
        staying = {&observer};
        if (how == QLatin1String("clients disconnected")) {
            channel->disconnectFrom(t1.get());
            channel->disconnectFrom(t2.get());
        } else {
            t1.reset();
            t2.reset();
        }
    }
    Census after = census();
    QCOMPARE(traces(after, static_cast<const QObject *>(address)), QStringList());
    for (const QTarvelAbstractTransport *client : qAsConst(gone))
        QCOMPARE(traces(after, client), QStringList());
    QCOMPARE(after.inconsistencies, QStringList());

    // A forgotten object that lives on may die unannounced.
    for (RecordingTransport *transport : staying)
        transport->messages.clear();
    if (object) {
        object->~Counter();
        for (RecordingTransport *transport : staying)
            QCOMPARE(transport->messages, QVector<QJsonObject>());
        QCOMPARE(traces(census(), static_cast<const QObject *>(address)), QStringList());
    }

    // The rows that destroyed the object before any client was initialised catch up here. They
    // remove no client, so t1 and t2 still exist.
    if (!initialised) {
        start();
        observer.init();
    }
    idleAll(staying);
    after = census();
    for (RecordingTransport *transport : staying) {
        // The only subscriptions made were to the forgotten object, so none may remain, and after
        // two idle rounds no update may still be held back.
        const Census::Client client = after.clients.value(transport);
        QVERIFY(client.idle);
        QCOMPARE(client.subscriptions, 0);
        QCOMPARE(client.backlogObjects, 0);
        QVERIFY(client.wrappedIds.isEmpty());
    }

    auto *newcomer = new (storage) Counter;
    QCOMPARE(static_cast<const void *>(newcomer), address);
    QCOMPARE(traces(census(), newcomer), QStringList());
    // If the engine still had anything filed under this address, these changes and the signal
    // would be taken for those of the old object and reach a client.
    newcomer->setCount(20);
    newcomer->setLabel(QStringLiteral("new"));
    Q_EMIT newcomer->finished(true);
    publisher()->sendPendingPropertyUpdates();
    for (RecordingTransport *transport : staying)
        QCOMPARE(transport->messages, QVector<QJsonObject>());
    {
        WarningCatcher warnings;
        QCOMPARE(call(&observer, id, QStringLiteral("scale"), QJsonArray {2}),
            QJsonValue(QJsonValue::Undefined));
        QCOMPARE(warnings.take(), QStringList {unknownObject(id)});
    }
    // A client that initialises again must not be offered the old id either.
    QVERIFY(!observer.init(2).contains(id));
    observer.messages.clear();
    newcomer->~Counter();
    for (RecordingTransport *transport : staying)
        QCOMPARE(transport->messages, QVector<QJsonObject>());
    QCOMPARE(traces(census(), static_cast<const QObject *>(address)), QStringList());
}

QStringList tst_Lifetime::destroyedIds(RecordingTransport *transport)
{
    QStringList ids;
    for (const QJsonObject &message : transport->messagesOfType(QMetaObjectPublisher::TypeSignal)) {
        // Other signals use the same message type, so the index picks out the announcements of a
        // death or a deregistration.
        if (message.value(QStringLiteral("signal")).toInt()
            == QMetaObjectPublisher::destroyedSignalIndex())
            ids.append(message.value(QStringLiteral("object")).toString());
    }
    // Sorted, so that callers can compare with a fixed list without depending on the order in
    // which ids are announced.
    ids.sort();
    return ids;
}

void tst_Lifetime::replacedObjectIsNoLongerAnnounced_data()
{
    QTest::addColumn<bool>("replacedAfterInit");

    QTest::newRow("replaced before the first init") << false;
    QTest::newRow("replaced after init") << true;
}

void tst_Lifetime::replacedObjectIsNoLongerAnnounced()
{
    QFETCH(bool, replacedAfterInit);

    auto *replaced = new Counter;
    Counter replacement;
    replacement.setCount(5);
    channel->registerObject(QStringLiteral("a"), replaced);
    if (replacedAfterInit)
        start();
    {
        WarningCatcher warnings;
        // Takes the id away from the first object, which stays alive and still belongs to the
        // test.
        channel->registerObject(QStringLiteral("a"), &replacement);
    }
    if (!replacedAfterInit)
        start();

    // The replaced object is no longer published: neither its signals nor its death
    // reach clients, and "a" stays alive.
    replaced->setCount(10);
    Q_EMIT replaced->finished(true);
    delete replaced;
    t1->deliver(R"({"type": 4})");
    publisher()->sendPendingPropertyUpdates();
    // In the row that replaces after init, this also shows that the replacement itself sends
    // nothing to clients.
    QCOMPARE(t1->messages, QVector<QJsonObject>());
    // The replacement has count 5, so the answer is 10. The replaced object was set to 10 and
    // would have given 20.
    QCOMPARE(call(t1.get(), QStringLiteral("a"), QStringLiteral("scale"), QJsonArray {2}),
        QJsonValue(10));

    // The new owner's death is announced under the id.
    t1->messages.clear();
    channel->deregisterObject(&replacement);
    QCOMPARE(destroyedIds(t1.get()), QStringList {QStringLiteral("a")});
}

void tst_Lifetime::objectUnderTwoIdsLeavesBoth_data()
{
    QTest::addColumn<bool>("destroy");

    QTest::newRow("deregistered") << false;
    QTest::newRow("destroyed") << true;
}

void tst_Lifetime::objectUnderTwoIdsLeavesBoth()
{
    QFETCH(bool, destroy);

    auto *twice = new Counter;
    channel->registerObject(QStringLiteral("one"), twice);
    channel->registerObject(QStringLiteral("two"), twice);
    start();

    if (destroy)
        delete twice;
    else
        channel->deregisterObject(twice);

    // Clients are told of every id that went, each message naming its own id.
    const QStringList both {QStringLiteral("one"), QStringLiteral("two")};
    QCOMPARE(destroyedIds(t1.get()), both);
    QCOMPARE(destroyedIds(t2.get()), both);
    for (const QJsonObject &message : t1->messagesOfType(QMetaObjectPublisher::TypeSignal)) {
        QCOMPARE(message.value(QStringLiteral("args"))
                     .toArray()
                     .at(0)
                     .toObject()
                     .value(QStringLiteral("id")),
            message.value(QStringLiteral("object")));
    }
    for (const QString &id : both) {
        WarningCatcher warnings;
        call(t1.get(), id, QStringLiteral("reset"));
        QCOMPARE(warnings.take(), QStringList {unknownObject(id)});
    }
    if (!destroy)
        delete twice;
}

// The object leaves under the id named, and stays published, watched and callable under
// the other.
void tst_Lifetime::oneOfTwoIdsDeregistered()
{
    Counter twice;
    channel->registerObject(QStringLiteral("one"), &twice);
    channel->registerObject(QStringLiteral("two"), &twice);
    start();

    // Removes by id and so touches only this one name; passing the object instead would remove it
    // under both.
    channel->deregisterObject(QStringLiteral("one"));
    QCOMPARE(destroyedIds(t1.get()), QStringList {QStringLiteral("one")});
    QCOMPARE(destroyedIds(t2.get()), QStringList {QStringLiteral("one")});
    QVERIFY(!channel->registeredObjects().contains(QStringLiteral("one")));
    QCOMPARE(channel->registeredObjects().value(QStringLiteral("two")), &twice);
    {
        WarningCatcher warnings;
        call(t1.get(), QStringLiteral("one"), QStringLiteral("reset"));
        QCOMPARE(warnings.take(), QStringList {unknownObject(QStringLiteral("one"))});
    }
    twice.setCount(7);
    QCOMPARE(call(t1.get(), QStringLiteral("two"), QStringLiteral("scale"), QJsonArray {2}),
        QJsonValue(14));
    // Its changes still reach clients, under the id it kept.
    t1->deliver(R"({"type": 4})");
    // Updates are not sent by hand here: the test waits until the channel sends them by itself,
    // now that the client is idle.
    QTRY_VERIFY(!t1->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).isEmpty());
    QCOMPARE(t1->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate)
                 .last()
                 .value(QStringLiteral("data"))
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QStringLiteral("object")),
        QJsonValue(QStringLiteral("two")));

    // An id that is not registered changes nothing.
    t1->messages.clear();
    // The first was registered once and is gone by now, the second never existed. Neither may send
    // a message or disturb "two".
    channel->deregisterObject(QStringLiteral("one"));
    channel->deregisterObject(QStringLiteral("never"));
    QVERIFY(t1->messages.isEmpty());
    channel->deregisterObject(QStringLiteral("two"));
    QCOMPARE(destroyedIds(t1.get()), QStringList {QStringLiteral("two")});
    QVERIFY(traces(census(), &twice).isEmpty());
}

void tst_Lifetime::objectSentInASignalIsKnownToItsReceivers()
{
    start();
    Counter handedOver;
    // Only the first client is given the object, so the second can learn of it from nothing but
    // the signal.
    const QString id = give(t1.get(), &handedOver);
    const int handed = Source::staticMetaObject.indexOfSignal("handed(QObject*)");
    t2->deliver(QJsonObject {{QStringLiteral("type"), QMetaObjectPublisher::TypeConnectToSignal},
        {QStringLiteral("object"), QStringLiteral("source")}, {QStringLiteral("signal"), handed}});
    Q_EMIT source.handed(&handedOver);
    // value(0) gives an empty object if no signal arrived, so the comparison below fails cleanly
    // instead of reading past the end.
    const QJsonObject reference = t2->messagesOfType(QMetaObjectPublisher::TypeSignal)
                                      .value(0)
                                      .value(QStringLiteral("args"))
                                      .toArray()
                                      .at(0)
                                      .toObject();
    QCOMPARE(reference.value(QStringLiteral("id")).toString(), id);

    // The second client hears of its changes, and keeps it when the first client leaves.
    t2->messages.clear();
    t2->deliver(R"({"type": 4})");
    handedOver.setCount(8);
    publisher()->sendPendingPropertyUpdates();
    const QJsonArray updates = t2->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate)
                                   .value(0)
                                   .value(QStringLiteral("data"))
                                   .toArray();
    QCOMPARE(updates.at(0).toObject().value(QStringLiteral("object")).toString(), id);

    // Receiving the object in a signal must count as knowing it. Otherwise it would be forgotten
    // here with the first client, and the call for 8 * 2 = 16 would find nothing.
    t1.reset();
    QCOMPARE(call(t2.get(), id, QStringLiteral("scale"), QJsonArray {2}), QJsonValue(16));
    t2->messages.clear();
    // Also works for an object that was never registered: it leaves under its generated id, and
    // the client that knows it is told.
    channel->deregisterObject(&handedOver);
    QCOMPARE(destroyedIds(t2.get()), QStringList {id});
}

void tst_Lifetime::wrappedObjectRegisteredLater_data()
{
    QTest::addColumn<bool>("destroy");

    QTest::newRow("its last transport goes: it stays registered") << false;
    QTest::newRow("it is destroyed: no entry is left naming it") << true;
}

void tst_Lifetime::wrappedObjectRegisteredLater()
{
    QFETCH(bool, destroy);

    start();
    auto *object = new Counter;
    const QString id = give(t1.get(), object);
    {
        WarningCatcher warnings;
        // The object now goes by two ids, the generated one that t1 holds and "late". The engine
        // warns about this once.
        channel->registerObject(QStringLiteral("late"), object);
        QCOMPARE(warnings.take().size(), 1);
    }

    if (destroy) {
        delete object;
        QVERIFY(census().wrapped.isEmpty());
        QVERIFY(!channel->registeredObjects().contains(QStringLiteral("late")));
        WarningCatcher warnings;
        // The generated id must be gone along with the registered one, although the client that
        // holds it is still connected.
        call(t1.get(), id, QStringLiteral("reset"));
        QCOMPARE(warnings.take(), QStringList {unknownObject(id)});
        return;
    }

    // t1 was the only client that knew the generated id. That id goes with it, while the
    // registration does not depend on clients and keeps the object published and watched.
    channel->disconnectFrom(t1.get());
    QVERIFY(census().wrapped.isEmpty());
    QCOMPARE(channel->registeredObjects().value(QStringLiteral("late")), object);
    QCOMPARE(census().objects.value(object).ids, QStringList {QStringLiteral("late")});
    QVERIFY(!census().objects.value(object).wrapped);
    QVERIFY(isWatched(object));
    // t2 never received the object, but any client may call a registered id.
    QCOMPARE(call(t2.get(), QStringLiteral("late"), QStringLiteral("scale"), QJsonArray {2}),
        QJsonValue(6));
    delete object;
}

// Runs with a QCoreApplication, which supplies the event loop that deferred deletion and the
// waiting checks need, without requiring a display.
QTEST_GUILESS_MAIN(tst_Lifetime)

#include "tst_lifetime.moc"
