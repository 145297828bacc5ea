// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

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
    Q_INVOKABLE QVariant give() const { return value; }
    QVariant value;

Q_SIGNALS:
    // Nothing in this class emits it; a test does so itself to push an object to connected clients
    // without any method call.
    void handed(QObject *object);
};

// Checks that objects and transports leave the publisher without residue. An object is published
// in one of two ways: registered under an id the test chooses, or wrapped under a generated id
// once a method result or signal argument carries it to a client. The tests drive both through the
// recording transports, then look at the messages received and directly into the publisher's
// private tables, because a stale entry there need not show in any message.
class tst_Lifetime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
    void objectSentInASignalIsKnownToItsReceivers();
    void wrappedObjectRegisteredLater_data();
    void wrappedObjectRegisteredLater();

private:
    // Reaches into the channel's private part, so it may only be used between init() and
    // cleanup(), while the channel exists.
    QMetaObjectPublisher *publisher() const
    {
        return QTarvelPrivate::get(channel.get())->publisher;
    }
    void start();
    QJsonValue call(RecordingTransport *transport, const QString &object, const QString &method,
        const QJsonArray &args = QJsonArray());
    QString give(RecordingTransport *transport, QObject *object);
    static QStringList destroyedIds(RecordingTransport *transport);
    // Uses the pointer purely as a lookup key and does not dereference it, so it can be asked
    // about an object that is already deleted.
    bool isWatched(const QObject *object) const;
    QString unknownObject(const QString &id) const
    {
        return QStringLiteral("Unknown object encountered ") + debugText(id);
    }

    std::unique_ptr<QTarvel> channel;
    // Held by pointer so that a test can destroy a transport midway; the pointer is then null, and
    // cleanup() copes with that.
    std::unique_ptr<RecordingTransport> t1;
    std::unique_ptr<RecordingTransport> t2;
    // Lives as long as the test class, across all tests, so whatever is put into it has to be
    // taken out again.
    Source source;
    // Goes null if something deletes the counter, which lets a test detect an unwanted deletion
    // and keeps cleanup() from deleting it twice.
    QPointer<Counter> counter;
};

// Runs before every test and every data row. It leaves two registered objects, "source" and
// "counter", which is where the table sizes of 2 expected further down come from. The transports
// are connected but not yet initialised; that is left to start(), so a test can act before the
// first init.
void tst_Lifetime::init()
{
    channel = std::make_unique<QTarvel>();
    t1 = std::make_unique<RecordingTransport>();
    t2 = std::make_unique<RecordingTransport>();
    counter = new Counter;
    channel->registerObject(QStringLiteral("source"), &source);
    channel->registerObject(QStringLiteral("counter"), counter);
    channel->connectTo(t1.get());
    channel->connectTo(t2.get());
}

void tst_Lifetime::cleanup()
{
    // The channel goes first, while the transports and published objects it refers to still exist.
    channel.reset();
    t1.reset();
    t2.reset();
    delete counter.data();
    source.value = QVariant();
}

// Initialises both clients and discards what they received so far, so later checks on messages see
// only what the test itself causes. Tests that need an object registered before the first init
// must register it before calling this.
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

// Publishes an object by letting the client fetch it: the source returns it from an invoked
// method, and the reply carries a reference whose id is returned here. Calling it for a second
// transport makes the object known to that one too, under the same id. A reply without an id
// yields an empty string.
QString tst_Lifetime::give(RecordingTransport *transport, QObject *object)
{
    source.value = QVariant::fromValue(object);
    const QString id = call(transport, QStringLiteral("source"), QStringLiteral("give"))
                           .toObject()
                           .value(QStringLiteral("id"))
                           .toString();
    // The source must not keep a pointer to an object that the test may delete next.
    source.value = QVariant();
    return id;
}

// Either table is enough to count as watched, so a negated check demands that the object is gone
// from both.
bool tst_Lifetime::isWatched(const QObject *object) const
{
    return publisher()->signalRelay.connectionsByObject.contains(object)
        || publisher()->notifyPropertyMap.contains(object);
}

void tst_Lifetime::unwrapObject_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expectedName");

    // "$wrapped" is a placeholder, since the real id is generated only while the test runs; the
    // test swaps it for the id that give() returns.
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

    // Created after the setup so that it collects only the warnings of the lookup itself.
    WarningCatcher warnings;
    QObject *object = publisher()->unwrapObject(id);
    QCOMPARE(object ? object->objectName() : QString(), expectedName);
    // The expected warning follows from the result: none when an object was found, exactly one
    // naming the id when the result is null.
    QCOMPARE(warnings.take(),
        object ? QStringList()
               : QStringList {QStringLiteral("No wrapped object ") + debugText(id)});
}

void tst_Lifetime::deleteLaterOfWrappedObject()
{
    start();
    QPointer<Counter> wrapped = new Counter;
    // The QPointer turns null on deletion, so the plain address is kept as the key for looking
    // into the tables afterwards.
    const Counter *address = wrapped;
    const QString id = give(t1.get(), wrapped);
    QVERIFY(!id.isEmpty());

    QCOMPARE(call(t1.get(), id, QStringLiteral("deleteLater")), QJsonValue(QJsonValue::Null));
    // Nothing changes before the event loop deletes the object.
    QVERIFY(wrapped);
    QCOMPARE(publisher()->idsByObject.value(wrapped), id);
    QCOMPARE(publisher()->wrappedById.value(id).object, wrapped.data());
    QVERIFY(isWatched(wrapped));
    // Clearing here makes the count of exactly one message below refer to the destruction alone.
    t1->messages.clear();

    // Spins the event loop until the deferred deletion has run.
    QTRY_VERIFY(wrapped.isNull());
    // Its destruction is told to the transport that knows it, and to no other.
    QCOMPARE(t1->messages.size(), 1);
    const QJsonObject message = t1->messages.first();
    QCOMPARE(message.value(QStringLiteral("type")).toInt(), int(QMetaObjectPublisher::TypeSignal));
    QCOMPARE(message.value(QStringLiteral("object")).toString(), id);
    QCOMPARE(message.value(QStringLiteral("signal")).toInt(),
        QMetaObjectPublisher::destroyedSignalIndex());
    // The signal's argument is the destroyed object itself, sent as a reference that must carry
    // the same id as the message.
    QCOMPARE(message.value(QStringLiteral("args"))
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QStringLiteral("id"))
                 .toString(),
        id);
    QVERIFY(t2->messages.isEmpty());

    QVERIFY(!publisher()->idsByObject.contains(address));
    QVERIFY(!publisher()->wrappedById.contains(id));
    QVERIFY(!isWatched(address));
    QVERIFY(!publisher()->pendingUpdates.contains(address));

    WarningCatcher warnings;
    // A call on a forgotten id yields undefined, unlike the successful deleteLater above, which
    // returned null.
    QCOMPARE(call(t1.get(), id, QStringLiteral("reset")), QJsonValue(QJsonValue::Undefined));
    QCOMPARE(warnings.take(), QStringList {unknownObject(id)});

    // A dead object leaves every table at once, also for a client that stays.
    QVERIFY(publisher()->wrappedIdsByTransport.isEmpty());
}

void tst_Lifetime::deadWrappedObjectsLeaveNoTraceForAStayingClient_data()
{
    QTest::addColumn<bool>("registeredLater");

    QTest::newRow("wrapped objects") << false;
    QTest::newRow("wrapped objects registered later") << true;
}

// Both clients stay connected throughout, so the tables have to be emptied by each object's death
// and not by a transport leaving. The allocator may hand out the same address again in a later
// round, which is one more reason why no entry may outlive its object.
void tst_Lifetime::deadWrappedObjectsLeaveNoTraceForAStayingClient()
{
    QFETCH(bool, registeredLater);

    start();
    // Keeps the warnings about registering an already wrapped object out of the test output; their
    // number is not checked here.
    WarningCatcher warnings;
    // Few enough that the warnings of late registrations are not yet held back.
    for (int i = 0; i < 20; ++i) {
        auto *wrapped = new Counter;
        give(t1.get(), wrapped);
        give(t2.get(), wrapped);
        if (registeredLater)
            channel->registerObject(QStringLiteral("late"), wrapped);
        delete wrapped;
    }
    QVERIFY(publisher()->wrappedById.isEmpty());
    QVERIFY(publisher()->wrappedIdsByTransport.isEmpty());
    // Only the source and the counter remain; with the 20 objects left behind it would be up to
    // 22.
    QCOMPARE(publisher()->idsByObject.size(), 2);
}

void tst_Lifetime::deleteLaterOfRegisteredObject()
{
    start();
    WarningCatcher warnings;
    // The client gets the same null reply as for a wrapped object; only the warning on the host
    // side tells that the request was refused.
    QCOMPARE(call(t1.get(), QStringLiteral("counter"), QStringLiteral("deleteLater")),
        QJsonValue(QJsonValue::Null));
    QCOMPARE(warnings.take(),
        QStringList {QStringLiteral("Not deleting non-wrapped object ")
            + debugText(static_cast<QObject *>(counter.data()))});

    // Forces any deferred deletion to run now. Without this step the next check would pass even if
    // a deletion were still waiting in the queue.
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

// One wrapped object is shared by two transports, which then leave in turn. It must survive the
// first departure and be forgotten at the second, whether the transport is disconnected or
// destroyed.
void tst_Lifetime::transportsLeaveOneByOne()
{
    QFETCH(bool, destroy);

    RecordingTransport t3;
    RecordingTransport bystander;
    channel->connectTo(&t3);
    channel->connectTo(&bystander);
    // This initialises only the two standard clients, so the extra ones are initialised
    // separately.
    start();
    t3.init();
    bystander.init();
    t3.messages.clear();

    // Takes the owning pointer by reference: in the "destroyed" row t1 and t2 end up null, which
    // is why t2 is tested before its messages are read below.
    const auto removeTransport = [&](std::unique_ptr<RecordingTransport> &transport) {
        if (destroy)
            transport.reset();
        else
            channel->disconnectFrom(transport.get());
    };

    Counter wrapped;
    const QString id = give(t1.get(), &wrapped);
    QCOMPARE(give(t2.get(), &wrapped), id);
    // A copy, not a reference, so it can show that the bystander's departure changed nothing.
    const auto pairs = publisher()->wrappedIdsByTransport;

    // A transport that knows no wrapped object leaves nothing to clean.
    channel->disconnectFrom(&bystander);
    QCOMPARE(publisher()->wrappedIdsByTransport, pairs);
    QCOMPARE(publisher()->wrappedById.size(), 1);

    removeTransport(t1);
    QCOMPARE(publisher()->wrappedById.value(id).transports,
        QVector<QTarvelAbstractTransport *> {t2.get()});
    // A new Counter evidently starts at 3, so scaling by 2 gives 6; the object still answers the
    // client that remains.
    QCOMPARE(call(t2.get(), id, QStringLiteral("scale"), QJsonArray {2}), QJsonValue(6));

    t2->messages.clear();
    removeTransport(t2);
    // Forgotten, neither deleted nor announced.
    QVERIFY(!publisher()->wrappedById.contains(id));
    QVERIFY(!publisher()->idsByObject.contains(&wrapped));
    QVERIFY(publisher()->wrappedIdsByTransport.isEmpty());
    QVERIFY(!isWatched(&wrapped));
    QVERIFY(t3.messages.isEmpty());
    if (t2)
        QVERIFY(t2->messages.isEmpty());
    // The object itself is untouched by being forgotten: its count is still the initial 3.
    QCOMPARE(wrapped.count(), 3);

    // Does by hand what give() does, because the whole reply is needed and not just the id. The
    // explicit template argument stores a QObject pointer; deduction would store a Counter
    // pointer.
    source.value = QVariant::fromValue<QObject *>(&wrapped);
    const QJsonObject again
        = call(&t3, QStringLiteral("source"), QStringLiteral("give")).toObject();
    const QString newId = again.value(QStringLiteral("id")).toString();
    QCOMPARE(newId.size(), 38);
    QVERIFY(newId != id);
    // The object is introduced from scratch, with a full description, because the publisher no
    // longer remembers it.
    QVERIFY(again.value(QStringLiteral("data")).isObject());
    QCOMPARE(publisher()->wrappedById.value(newId).transports,
        QVector<QTarvelAbstractTransport *> {&t3});
    QVERIFY(isWatched(&wrapped));
}

void tst_Lifetime::pendingUpdatesOfDestroyedObjectAreDropped()
{
    start();
    auto *wrapped = new Counter;
    const QString id = give(t1.get(), wrapped);
    t1->deliver(R"({"type": 4})");

    wrapped->setCount(10);
    // The counter changes as well so that an update message is certain to be due. Waiting for that
    // message is what proves the deleted object is missing from it; without it there would be
    // nothing to wait for.
    counter->setCount(20);
    QVERIFY(publisher()->pendingUpdates.contains(wrapped));
    const Counter *address = wrapped;
    delete wrapped;
    // The pending change is dropped at the moment of destruction, not later when the updates are
    // sent.
    QVERIFY(!publisher()->pendingUpdates.contains(address));

    QTRY_VERIFY(!t1->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).isEmpty());
    QStringList updated;
    for (const QJsonObject &message :
        t1->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate)) {
        for (const QJsonValue &entry : message.value(QStringLiteral("data")).toArray())
            updated.append(entry.toObject().value(QStringLiteral("object")).toString());
    }
    // Two objects changed, but only the living one may be listed, and only once.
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
    // Traced through: x holds "one" and "two", then y takes over "two". When x dies only "one" is
    // removed, leaving "two=y".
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
    // Order matters, since a later pair with the same id replaces the earlier one. For example,
    // "one=x" splits into the id "one" and the object x.
    for (const QString &registration : qAsConst(registrations)) {
        const QStringList parts = registration.split(QLatin1Char('='));
        channel->registerObject(parts.at(0), parts.at(1) == QLatin1String("x") ? x : &y);
        ids.append(parts.at(0));
    }
    start();
    delete x;

    QStringList left;
    const QHash<QString, QObject *> registered = channel->registeredObjects();
    for (auto it = registered.constBegin(); it != registered.constEnd(); ++it) {
        // Skips the two objects that init() registers. At most one pair is left in any row, so the
        // unspecified order of the hash cannot affect the comparison.
        if (it.key() != QLatin1String("source") && it.key() != QLatin1String("counter"))
            left.append(it.key() + QLatin1Char('=') + it.value()->objectName());
    }
    QCOMPARE(left.join(QLatin1Char(' ')), remaining);

    // Every id that named the destroyed object now names nothing; the others still work.
    ids.removeDuplicates();
    for (const QString &id : qAsConst(ids)) {
        WarningCatcher warnings;
        const QJsonValue result = call(t1.get(), id, QStringLiteral("scale"), QJsonArray {2});
        // The "=" is part of the prefix so that the whole id has to match. For the remaining
        // "two=y", the id "two" takes this branch and "one" takes the other.
        if (remaining.startsWith(id + QLatin1Char('='))) {
            // The answer comes from y, whose count of 3 is scaled by 2.
            QCOMPARE(result, QJsonValue(6));
            QCOMPARE(warnings.take(), QStringList());
        } else {
            QCOMPARE(warnings.take(), QStringList {unknownObject(id)});
        }
    }
    // y is watched exactly when some id still refers to it; in the rows that never register y it
    // must not be watched at all.
    QVERIFY(isWatched(&y) == !remaining.isEmpty());
}

void tst_Lifetime::forgettingIsComplete_data()
{
    QTest::addColumn<bool>("initialised");
    QTest::addColumn<bool>("wrapped");

    QTest::newRow("a registered object before the first init") << false << false;
    QTest::newRow("a wrapped object before the first init") << false << true;
    QTest::newRow("a registered object after init") << true << false;
    QTest::newRow("a wrapped object after init") << true << true;
}

// Covers both kinds of object before and after the first init, since the publisher's property
// watch is not yet active before it. A registered object is added before start(), a wrapped one
// can only appear through a call afterwards.
void tst_Lifetime::forgettingIsComplete()
{
    QFETCH(bool, initialised);
    QFETCH(bool, wrapped);

    auto *object = new Counter;
    if (!wrapped)
        channel->registerObject(QStringLiteral("object"), object);
    if (initialised)
        start();
    else
        QVERIFY(!publisher()->propertyWatchActive);
    if (wrapped)
        QVERIFY(!give(t1.get(), object).isEmpty());
    // Makes sure there is something to forget; otherwise the checks after the deletion would pass
    // for an object that was never watched.
    QVERIFY(isWatched(object));

    const Counter *address = object;
    delete object;
    QVERIFY(!publisher()->signalRelay.connectionsByObject.contains(address));
    QVERIFY(!publisher()->notifyPropertyMap.contains(address));
    QVERIFY(!publisher()->idsByObject.contains(address));
    QCOMPARE(publisher()->objectsById.size(), 2);
    QVERIFY(publisher()->wrappedById.isEmpty());
}

// Collects the ids from the destroyed messages a transport received. They are sorted so that tests
// do not depend on the order of sending, and duplicates are kept, so an object announced twice
// would fail a comparison.
QStringList tst_Lifetime::destroyedIds(RecordingTransport *transport)
{
    QStringList ids;
    for (const QJsonObject &message : transport->messagesOfType(QMetaObjectPublisher::TypeSignal)) {
        if (message.value(QStringLiteral("signal")).toInt()
            == QMetaObjectPublisher::destroyedSignalIndex())
            ids.append(message.value(QStringLiteral("object")).toString());
    }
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
    // Differs from the initial 3 so that the result tells the objects apart: scaling by 2 gives 10
    // for the replacement, where an untouched Counter would give 6.
    replacement.setCount(5);
    channel->registerObject(QStringLiteral("a"), replaced);
    if (replacedAfterInit)
        start();
    {
        // Swallows whatever is logged when an id is taken over; this test makes no claim about it.
        WarningCatcher warnings;
        channel->registerObject(QStringLiteral("a"), &replacement);
    }
    if (!replacedAfterInit)
        start();

    // The replaced object is no longer published: neither its signals nor its death
    // reach clients, and "a" stays alive.
    replaced->setCount(10);
    // The replaced object tries each way of being heard: a property change, an ordinary signal
    // and, next, its destruction.
    Q_EMIT replaced->finished(true);
    delete replaced;
    t1->deliver(R"({"type": 4})");
    // Flushes the updates directly instead of waiting for the event loop, so an empty message list
    // really means that nothing was queued.
    publisher()->sendPendingPropertyUpdates();
    QCOMPARE(t1->messages, QVector<QJsonObject>());
    QCOMPARE(call(t1.get(), QStringLiteral("a"), QStringLiteral("scale"), QJsonArray {2}),
        QJsonValue(10));

    // The new owner's death is announced under the id.
    t1->messages.clear();
    // The replacement is still alive here; deregistering alone makes clients receive the destroyed
    // message.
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

    // On the heap because one row destroys it midway; in the other row the test still owns it
    // after deregistering and deletes it at the end.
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
    // The expected list is in alphabetical order, matching the sorted result of destroyedIds().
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

// An object can reach a client as a signal argument without that client having asked for it. The
// receiver must then count as knowing the object, just like the one that obtained it from a method
// call.
void tst_Lifetime::objectSentInASignalIsKnownToItsReceivers()
{
    start();
    Counter handedOver;
    const QString id = give(t1.get(), &handedOver);
    // The lookup needs the normalised signature; a name that does not match would give -1 and the
    // connection below would not be for this signal.
    const int handed = Source::staticMetaObject.indexOfSignal("handed(QObject*)");
    t2->deliver(QJsonObject {{QStringLiteral("type"), QMetaObjectPublisher::TypeConnectToSignal},
        {QStringLiteral("object"), QStringLiteral("source")}, {QStringLiteral("signal"), handed}});
    Q_EMIT source.handed(&handedOver);
    // value(0) gives an empty object if no message arrived, so a missing signal shows up as a
    // failed comparison of ids and not as an out-of-range access.
    const QJsonObject reference = t2->messagesOfType(QMetaObjectPublisher::TypeSignal)
                                      .value(0)
                                      .value(QStringLiteral("args"))
                                      .toArray()
                                      .at(0)
                                      .toObject();
    // The signal reuses the id that the first client was given instead of generating another.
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

    t1.reset();
    // The object is still reachable after the first client is gone: 8, set above, scaled by 2
    // gives 16.
    QCOMPARE(call(t2.get(), id, QStringLiteral("scale"), QJsonArray {2}), QJsonValue(16));
    t2->messages.clear();
    // The object was never registered by the host, only wrapped, yet deregistering it announces
    // its end under the generated id.
    channel->deregisterObject(&handedOver);
    QCOMPARE(destroyedIds(t2.get()), QStringList {id});
}

void tst_Lifetime::wrappedObjectRegisteredLater_data()
{
    QTest::addColumn<bool>("destroy");

    QTest::newRow("its last transport goes: it stays registered") << false;
    QTest::newRow("it is destroyed: no entry is left naming it") << true;
}

// The object ends up with two ids, a generated one and "late". Losing the last transport may
// remove only the first, while destruction must remove both.
void tst_Lifetime::wrappedObjectRegisteredLater()
{
    QFETCH(bool, destroy);

    start();
    auto *object = new Counter;
    const QString id = give(t1.get(), object);
    {
        WarningCatcher warnings;
        channel->registerObject(QStringLiteral("late"), object);
        // Registering an object that is already wrapped is accepted, but with exactly one warning.
        QCOMPARE(warnings.take().size(), 1);
    }

    if (destroy) {
        delete object;
        QVERIFY(publisher()->wrappedById.isEmpty());
        QVERIFY(!channel->registeredObjects().contains(QStringLiteral("late")));
        WarningCatcher warnings;
        call(t1.get(), id, QStringLiteral("reset"));
        QCOMPARE(warnings.take(), QStringList {unknownObject(id)});
        // The object is gone in this row, so the remaining steps, which use and delete it, must
        // not run.
        return;
    }

    channel->disconnectFrom(t1.get());
    QVERIFY(publisher()->wrappedById.isEmpty());
    QCOMPARE(channel->registeredObjects().value(QStringLiteral("late")), object);
    // The reverse lookup now names the registered id, no longer the generated one.
    QCOMPARE(publisher()->idsByObject.value(object), QStringLiteral("late"));
    QVERIFY(isWatched(object));
    // The second client was never given the object, but can call it by its registered id; the
    // initial count of 3 scaled by 2 gives 6.
    QCOMPARE(call(t2.get(), QStringLiteral("late"), QStringLiteral("scale"), QJsonArray {2}),
        QJsonValue(6));
    delete object;
}

// Provides a QCoreApplication without any GUI, which is enough for the event loop that the
// deferred deletions and delayed updates rely on.
QTEST_GUILESS_MAIN(tst_Lifetime)

#include "tst_lifetime.moc"
