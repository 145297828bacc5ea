// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "enginecensus.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A type that the meta-type system never learns of.
struct Unregistered
{
    int value = 0;
};

// Has a property whose changes are reported through its notify signal, and other signals that
// travel as messages of their own. The tests depend on the two taking different roads to a client.
class Emitter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int level READ level WRITE setLevel NOTIFY levelChanged)
public:
    explicit Emitter(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    int level() const { return m_level; }
    void setLevel(int level)
    {
        // Stored before the signal is emitted, so whoever reads the level on hearing it gets the
        // new value. There is no comparison with the old level: setting the same value emits
        // again.
        m_level = level;
        Q_EMIT levelChanged();
    }

    // The new object belongs to this one as its parent. It is not registered, so a client that
    // calls this gets it as a wrapped object with an id made up for it.
    Q_INVOKABLE QObject *makeChild() { return new Emitter(this); }

Q_SIGNALS:
    void levelChanged();
    void pinged();
    void fired(int value, const QString &text);
    void carried(const QVariant &payload);
    // The unknown type stands between two numbers, so a test can see that the argument after it
    // keeps its place.
    void smuggled(int before, Unregistered value, int after);

private:
    int m_level = 0;
};

// A slot declared in a base class sits, in Qt's numbering of signals, where a signal of
// the subclass is: a relay of that index would read the subclass's emissions.
class SlotBase : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void take(int value) { m_taken = value; }

private:
    int m_taken = 0;
};

class SignalAfterSlot : public SlotBase
{
    Q_OBJECT
Q_SIGNALS:
    void bare();
};

// A meta-object of the object's own, installed after it was published (QML does so for
// some objects): the object reports it from then on, up to its destruction.
struct LateMetaObject : QAbstractDynamicMetaObject
{
    // Copies the tables of the present meta-object, so every index and signature stays the same
    // and only the address differs. Putting it into the object's private data makes metaObject()
    // return it. The object takes it over: QObject's destruction has a dynamic meta-object delete
    // itself.
    explicit LateMetaObject(QObject *object)
    {
        *static_cast<QMetaObject *>(this) = *object->metaObject();
        QObjectPrivate::get(object)->metaObject = this;
    }
    int metaCall(QObject *object, QMetaObject::Call call, int id, void **arguments) override
    {
        // Qt sends meta-calls through an installed dynamic meta-object, so they have to be passed
        // on to the object's own qt_metacall() for its methods and properties to keep working.
        return object->qt_metacall(call, id, arguments);
    }
};

// Runs host code from its connectNotify() once its level is watched: while the relay is
// connecting to it.
class Meddler : public Emitter
{
    Q_OBJECT
public:
    // Runs at most once. That it is empty afterwards tells the test that the connection was made
    // and the code was run.
    std::function<void()> meddle;
    // Owns the objects that the host code publishes, so that they live as long as the Meddler.
    std::vector<std::unique_ptr<Emitter>> recruits;

protected:
    void connectNotify(const QMetaMethod &signal) override
    {
        // The function is taken out of the member before it is called. Connections that it causes
        // itself then find the member empty and do not start it again.
        if (meddle && signal == QMetaMethod::fromSignal(&Emitter::levelChanged))
            std::exchange(meddle, nullptr)();
    }
};
using Meddling = std::function<void(QTarvel *, Meddler *)>;
Q_DECLARE_METATYPE(Meddling)

// Two classes whose first signals have one index and different parameter types.
class Teller : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void said(int number);
};

// Its signal sits at the same index as Teller's but carries text. Argument types remembered for
// one class would therefore misread the other's emissions.
class Namer : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void said(const QString &text);
};

// Reports the meta-object it is given in place of its class's, as objects do whose class
// builds one at run time in an override of metaObject(). It declares nothing of its own,
// so that a copy of its base's tables describes it truly.
template<class Base>
class Disguised : public Base
{
public:
    // Overwrites the given meta-object with a copy of the base's. Several objects made one after
    // another can thus show the same address with different contents. The caller owns that memory
    // and must keep it for as long as the object lives.
    explicit Disguised(QMetaObject *shown)
        : shown(shown)
    {
        *shown = Base::staticMetaObject;
    }
    const QMetaObject *metaObject() const override { return shown; }
    QMetaObject *shown;
};

// Makes the object of one round; a meta-object made at run time goes where it is told.
using MakeSayer = std::function<QObject *(QQmlEngine *, QMetaObject *)>;
Q_DECLARE_METATYPE(MakeSayer)

using Emission = std::function<void(Emitter *)>;
Q_DECLARE_METATYPE(Emission)

static int signalIndex(const QObject *object, const char *signature)
{
    // Gives the index counted over the whole class with its bases, the number that messages carry.
    // The signature has to be in Qt's normalized form, so "fired(int,QString)" and not with the
    // const reference of the declaration.
    const int index = object->metaObject()->indexOfSignal(signature);
    Q_ASSERT(index >= 0);
    return index;
}

// Subscribing and unsubscribing differ only in the type number, so one function builds both
// messages.
static QJsonObject subscription(int type, const QString &object, int signal)
{
    return QJsonObject {{QStringLiteral("type"), type}, {QStringLiteral("object"), object},
        {QStringLiteral("signal"), signal}};
}

// The message a client is expected to get for an emission. Without args the key is left out
// altogether, which is not the same as an empty array or null.
static QJsonObject signalMessage(
    const QString &object, int signal, const QJsonValue &args = QJsonValue::Undefined)
{
    QJsonObject message {{QStringLiteral("type"), 1}, {QStringLiteral("object"), object},
        {QStringLiteral("signal"), signal}};
    if (!args.isUndefined())
        message.insert(QStringLiteral("args"), args);
    return message;
}

// Expected whenever a test registers an object itself, because init() has already initialised both
// clients by then.
static const char lateRegistration[]
    = "Registered new object after initialization, existing clients won't be notified!";

// The form in which an object appears inside a message. It is the single argument of the destroyed
// signal.
static QJsonObject reference(const QString &id)
{
    return QJsonObject {{QStringLiteral("__QObject*__"), true}, {QStringLiteral("id"), id}};
}

// The tests send raw subscription messages from two clients, emit signals, and compare what each
// client received with a census of the engine's own records. The census shows leftovers that no
// message would reveal, such as a relay or an entry nobody needs any more.
class tst_SignalRelay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void twoSubscribersShareOneRelay();
    void aClientEndsOnlyItsOwnSubscription();
    void leavingClientsReleaseTheirSubscriptions_data();
    void leavingClientsReleaseTheirSubscriptions();
    void signalMessages_data();
    void signalMessages();
    void refusedSubscriptions_data();
    void refusedSubscriptions();
    void unmatchedDisconnectLeavesNoTrace_data();
    void unmatchedDisconnectLeavesNoTrace();
    void subscribingToANotifySignalKeepsItInPropertyUpdates();
    void emitterInAnotherThread();
    void destructionInAnotherThreadIsAnnounced_data();
    void destructionInAnotherThreadIsAnnounced();
    void destructionAndDeregistration_data();
    void destructionAndDeregistration();
    void extraDisconnectsOfDestroyedKeepTheDestructionWatch();
    void wrappedObjectsSignalsGoToItsTransportsOnly();
    void objectsDoNotInheritArgumentTypes_data();
    void objectsDoNotInheritArgumentTypes();
    void destructionUnderAMetaObjectInstalledLater();
    void hostCodeRunWhileAWatchConnects_data();
    void hostCodeRunWhileAWatchConnects();

private:
    QMetaObjectPublisher *publisher() const { return QTarvelPrivate::get(channel)->publisher; }
    // Each call takes the state anew, so a test that compares before and after has to keep the
    // earlier one in a variable.
    Census census() const { return censusOf(channel); }
    // The signals of the object that the engine relays, sorted.
    QList<int> relayedSignals(const QObject *object) const
    {
        QList<int> signalIndices = census().objects.value(object).relayUses.keys();
        std::sort(signalIndices.begin(), signalIndices.end());
        return signalIndices;
    }
    int uses(const QObject *object, int signalIndex) const
    {
        // Counts everything that keeps the relay of this signal alive: the clients' subscriptions
        // and the engine's own watches together. An unknown object or signal gives 0.
        return census().objects.value(object).relayUses.value(signalIndex);
    }
    int watches(const QObject *object, int signalIndex) const
    {
        // Only the engine's share of the uses. With one subscription to levelChanged() on top of
        // the engine's watch, uses() gives 2 and this gives 1.
        return census().objects.value(object).relayWatches.value(signalIndex);
    }

    QTarvel *channel = nullptr;
    RecordingTransport *first = nullptr;
    RecordingTransport *second = nullptr;
    // A test that destroys the emitter has to set this to null, because cleanup() deletes it
    // again.
    Emitter *emitter = nullptr;
};

void tst_SignalRelay::init()
{
    channel = new QTarvel;
    first = new RecordingTransport;
    second = new RecordingTransport;
    emitter = new Emitter;
    // Registered before the clients initialise, so they are told of it and no warning about a late
    // registration appears.
    channel->registerObject(QStringLiteral("emitter"), emitter);
    channel->connectTo(first);
    channel->connectTo(second);
    first->init();
    second->init();
    // The answers to the initialisation are dropped; from here on the lists hold only what a test
    // causes.
    first->messages.clear();
    second->messages.clear();
}

void tst_SignalRelay::cleanup()
{
    // The channel goes first, while its transports and the emitter still exist.
    delete channel;
    delete first;
    delete second;
    delete emitter;
}

void tst_SignalRelay::twoSubscribersShareOneRelay()
{
    const int fired = signalIndex(emitter, "fired(int,QString)");
    const QJsonObject expected
        = signalMessage(QStringLiteral("emitter"), fired, QJsonArray {7, QStringLiteral("seven")});

    first->deliver(
        subscription(QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("emitter"), fired));
    second->deliver(
        subscription(QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("emitter"), fired));
    // One relay with two uses: the emission below is sent once to each.
    QCOMPARE(uses(emitter, fired), 2);

    Q_EMIT emitter->fired(7, QStringLiteral("seven"));
    // takeMessages() also empties the list, so each comparison sees only the messages since the
    // last one.
    QCOMPARE(first->takeMessages(), QVector<QJsonObject> {expected});
    QCOMPARE(second->takeMessages(), QVector<QJsonObject> {expected});

    // Subscriptions only keep the relay alive; messages of a registered object go to all.
    first->deliver(subscription(
        QMetaObjectPublisher::TypeDisconnectFromSignal, QStringLiteral("emitter"), fired));
    QCOMPARE(uses(emitter, fired), 1);
    Q_EMIT emitter->fired(7, QStringLiteral("seven"));
    QCOMPARE(first->takeMessages(), QVector<QJsonObject> {expected});
    QCOMPARE(second->takeMessages(), QVector<QJsonObject> {expected});

    second->deliver(subscription(
        QMetaObjectPublisher::TypeDisconnectFromSignal, QStringLiteral("emitter"), fired));
    // With the last use the relay itself is taken down. Merely sending nothing would leave an
    // entry here.
    QVERIFY(!relayedSignals(emitter).contains(fired));
    Q_EMIT emitter->fired(7, QStringLiteral("seven"));
    QVERIFY(first->messages.isEmpty());
    QVERIFY(second->messages.isEmpty());
}

void tst_SignalRelay::aClientEndsOnlyItsOwnSubscription()
{
    const int fired = signalIndex(emitter, "fired(int,QString)");
    const QJsonObject expected
        = signalMessage(QStringLiteral("emitter"), fired, QJsonArray {7, QStringLiteral("seven")});

    first->deliver(
        subscription(QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("emitter"), fired));
    // Never subscribed: its disconnects, however many, are not the first client's.
    second->deliver(subscription(
        QMetaObjectPublisher::TypeDisconnectFromSignal, QStringLiteral("emitter"), fired));
    second->deliver(subscription(
        QMetaObjectPublisher::TypeDisconnectFromSignal, QStringLiteral("emitter"), fired));
    Q_EMIT emitter->fired(7, QStringLiteral("seven"));
    QCOMPARE(first->takeMessages(), QVector<QJsonObject> {expected});

    // A client that subscribed twice holds on until its second disconnect.
    second->deliver(
        subscription(QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("emitter"), fired));
    second->deliver(
        subscription(QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("emitter"), fired));
    first->deliver(subscription(
        QMetaObjectPublisher::TypeDisconnectFromSignal, QStringLiteral("emitter"), fired));
    second->deliver(subscription(
        QMetaObjectPublisher::TypeDisconnectFromSignal, QStringLiteral("emitter"), fired));
    // Three subscriptions were made, one by the first client and two by the second, and one of
    // each has ended. One use is left, so the relay still runs, and the first client hears it
    // although it has unsubscribed itself.
    Q_EMIT emitter->fired(7, QStringLiteral("seven"));
    QCOMPARE(first->takeMessages(), QVector<QJsonObject> {expected});
    second->deliver(subscription(
        QMetaObjectPublisher::TypeDisconnectFromSignal, QStringLiteral("emitter"), fired));
    // The count has reached 0 with the disconnect before this, so the emission must reach nobody.
    Q_EMIT emitter->fired(7, QStringLiteral("seven"));
    QVERIFY(first->messages.isEmpty());
}

void tst_SignalRelay::leavingClientsReleaseTheirSubscriptions_data()
{
    QTest::addColumn<bool>("destroy");

    QTest::newRow("disconnected by the host") << false;
    QTest::newRow("destroyed") << true;
}

void tst_SignalRelay::leavingClientsReleaseTheirSubscriptions()
{
    QFETCH(bool, destroy);

    const int fired = signalIndex(emitter, "fired(int,QString)");
    // Two subscriptions per client and 100 clients make 200 uses in all. A single one left behind
    // would keep the relay alive and show in the checks after the loop.
    for (int round = 0; round < 100; ++round) {
        auto passing = std::make_unique<RecordingTransport>();
        channel->connectTo(passing.get());
        passing->init();
        passing->deliver(subscription(
            QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("emitter"), fired));
        passing->deliver(subscription(
            QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("emitter"), fired));
        // In the other row the client is still connected when the unique_ptr destroys it at the
        // end of the round, so the channel has to notice the loss by itself.
        if (!destroy)
            channel->disconnectFrom(passing.get());
    }
    // Nobody holds a subscription any more: a client that never subscribed hears nothing.
    Q_EMIT emitter->fired(7, QStringLiteral("seven"));
    // The first client would hear the signal if any relay were left, since messages of a
    // registered object go to every client whether it subscribed or not.
    QVERIFY(first->messages.isEmpty());
    QVERIFY(!relayedSignals(emitter).contains(fired));
}

void tst_SignalRelay::signalMessages_data()
{
    // "args" is compared as part of the whole message, and "warnings" holds what subscribing is
    // expected to log; the emissions themselves must log nothing.
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<Emission>("emission");
    QTest::addColumn<QJsonValue>("args"); // undefined: no "args" at all
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("a signal without parameters has no args")
        << QByteArray("pinged()") << Emission([](Emitter *e) { Q_EMIT e->pinged(); })
        << QJsonValue(QJsonValue::Undefined) << QStringList();
    QTest::newRow("arguments travel in parameter order")
        << QByteArray("fired(int,QString)")
        << Emission([](Emitter *e) { Q_EMIT e->fired(-3, QStringLiteral("minus three")); })
        << QJsonValue(QJsonArray {-3, QStringLiteral("minus three")}) << QStringList();
    // The outer array is the argument list and the inner one is the single argument: the list
    // inside the variant arrives as [[1,"a"]], with no trace of the variant.
    QTest::newRow("a variant parameter passes on the value it holds") << QByteArray(
        "carried(QVariant)") << Emission([](Emitter *e) {
        Q_EMIT e->carried(QVariantList {1, QStringLiteral("a")});
    }) << QJsonValue(QJsonArray {QJsonArray {1, QStringLiteral("a")}}) << QStringList();
    // Qt 6 learns every complete parameter type from moc, so there is nothing to warn of;
    // the value arrives as null all the same.
    QTest::newRow("an unregistered parameter type warns once and arrives as null")
        << QByteArray("smuggled(int,Unregistered,int)")
        << Emission([](Emitter *e) { Q_EMIT e->smuggled(1, Unregistered {5}, 2); })
        << QJsonValue(QJsonArray {1, QJsonValue::Null, 2})
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        << QStringList {QStringLiteral("Don't know how to handle 'value', "
                                       "use qRegisterMetaType to register it.")};
#else
        << QStringList();
#endif
}

void tst_SignalRelay::signalMessages()
{
    QFETCH(QByteArray, signature);
    QFETCH(Emission, emission);
    QFETCH(QJsonValue, args);
    QFETCH(QStringList, warnings);

    const int index = signalIndex(emitter, signature.constData());
    // Catches from before the subscription, because the parameter types are looked at when the
    // relay is set up. The emissions are made twice to show that the warning does not come back.
    WarningCatcher catcher;
    first->deliver(
        subscription(QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("emitter"), index));
    QCOMPARE(catcher.take(), warnings);

    emission(emitter);
    emission(emitter);
    QCOMPARE(catcher.take(), QStringList());

    const QJsonObject expected = signalMessage(QStringLiteral("emitter"), index, args);
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    QCOMPARE(first->messages, (QVector<QJsonObject> {expected, expected}));
    QCOMPARE(second->messages, (QVector<QJsonObject> {expected, expected}));
}

void tst_SignalRelay::refusedSubscriptions_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QJsonValue>("signal");
    QTest::addColumn<QString>("warning");

    // methodCount() includes the inherited methods, so the valid indices end one below it.
    const int pastTheEnd = Emitter::staticMetaObject.methodCount();
    QTest::newRow("an index past the methods")
        << QStringLiteral("emitter") << QJsonValue(pastTheEnd + 3)
        << QStringLiteral("Cannot find signal with index %1 of object Emitter").arg(pastTheEnd + 3);
    QTest::newRow("a missing signal index reads as -1")
        << QStringLiteral("emitter") << QJsonValue(QJsonValue::Undefined)
        << QStringLiteral("Cannot find signal with index -1 of object Emitter");
    // A number written as text is not converted: reading it as an integer gives the fallback and
    // not 3.
    QTest::newRow("a signal index given as text reads as -1")
        << QStringLiteral("emitter") << QJsonValue(QStringLiteral("3"))
        << QStringLiteral("Cannot find signal with index -1 of object Emitter");
    // This index names a method that exists, so a check of the range alone would let it through;
    // what refuses it is that the method is not a signal.
    const int slot = SignalAfterSlot::staticMetaObject.indexOfSlot("take(int)");
    QTest::newRow("a slot whose index Qt would map onto a subclass's signal")
        << QStringLiteral("aliased") << QJsonValue(slot)
        << QStringLiteral("Cannot find signal with index %1 of object SignalAfterSlot").arg(slot);
}

void tst_SignalRelay::refusedSubscriptions()
{
    QFETCH(QString, object);
    QFETCH(QJsonValue, signal);
    QFETCH(QString, warning);

    // Registered in every row, though only the last row addresses it. It lives on the stack and is
    // therefore deregistered before the function ends.
    SignalAfterSlot aliased;
    QTest::ignoreMessage(QtWarningMsg, lateRegistration);
    channel->registerObject(QStringLiteral("aliased"), &aliased);
    QObject *target = channel->registeredObjects().value(object);
    // Not empty even before the request, since the engine relays some signals for its own watches.
    // The refused request must leave the list exactly as it was.
    const QList<int> relaysBefore = relayedSignals(target);

    QJsonObject message {{QStringLiteral("type"), QMetaObjectPublisher::TypeConnectToSignal},
        {QStringLiteral("object"), object}};
    if (!signal.isUndefined())
        message.insert(QStringLiteral("signal"), signal);
    WarningCatcher catcher;
    first->deliver(message);
    QCOMPARE(catcher.take(), QStringList {warning});
    QCOMPARE(relayedSignals(target), relaysBefore);

    // Emits the signal that the slot's index could be mistaken for. Had a relay been made in spite
    // of the warning, a message would turn up here.
    Q_EMIT aliased.bare();
    Q_EMIT emitter->pinged();
    QVERIFY(first->messages.isEmpty());
    QVERIFY(second->messages.isEmpty());
    channel->deregisterObject(&aliased);
}

void tst_SignalRelay::unmatchedDisconnectLeavesNoTrace_data()
{
    QTest::addColumn<QJsonValue>("signal");
    // How many subscriptions to make first. With 1, the first of the two disconnects below is
    // justified and the second is the unmatched one; with 0, both are unmatched.
    QTest::addColumn<int>("connectsBefore");

    const int pinged = Emitter::staticMetaObject.indexOfSignal("pinged()");
    QTest::newRow("a signal that was never connected") << QJsonValue(pinged) << 0;
    QTest::newRow("a second disconnect after one connect") << QJsonValue(pinged) << 1;
    QTest::newRow("an index past the methods") << QJsonValue(1000) << 0;
    QTest::newRow("no signal index at all") << QJsonValue(QJsonValue::Undefined) << 0;
}

void tst_SignalRelay::unmatchedDisconnectLeavesNoTrace()
{
    QFETCH(QJsonValue, signal);
    QFETCH(int, connectsBefore);

    QJsonObject message {{QStringLiteral("type"), QMetaObjectPublisher::TypeDisconnectFromSignal},
        {QStringLiteral("object"), QStringLiteral("emitter")}};
    if (!signal.isUndefined())
        message.insert(QStringLiteral("signal"), signal);
    for (int i = 0; i < connectsBefore; ++i)
        first->deliver(subscription(
            QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("emitter"), signal.toInt()));
    // Taken after the subscriptions, so a subscribed signal is already counted in it. That is why
    // the number of relays afterwards must be smaller by connectsBefore, 1 or 0.
    const Census::Object before = census().objects.value(emitter);

    WarningCatcher catcher;
    first->deliver(message);
    first->deliver(message);
    QCOMPARE(catcher.take(), QStringList());

    const Census after = census();
    const Census::Object emitterAfter = after.objects.value(emitter);
    // A message without an index is looked up as -1, so an entry made under that number would be
    // found as well.
    QVERIFY(!emitterAfter.relayUses.contains(signal.toInt(-1)));
    QVERIFY(!emitterAfter.subscribers.contains(signal.toInt(-1)));
    QCOMPARE(emitterAfter.relayUses.size(), before.relayUses.size() - connectsBefore);
    QCOMPARE(after.clients.value(first).subscriptions, 0);
    // The watches are untouched.
    for (const int watched :
        {QMetaObjectPublisher::destroyedSignalIndex(), signalIndex(emitter, "levelChanged()")}) {
        // The engine's own watches on destruction and on the notify signal must survive with
        // unchanged counts, however many disconnects a client sends.
        QVERIFY(emitterAfter.relayUses.contains(watched));
        QCOMPARE(emitterAfter.relayWatches.value(watched), before.relayWatches.value(watched));
    }
    // No object gains an empty entry.
    for (auto it = after.objects.constBegin(); it != after.objects.constEnd(); ++it)
        QVERIFY2(traces(after, it.key()) != QStringList {QStringLiteral("an empty entry")},
            qPrintable(describe(after)));
}

void tst_SignalRelay::subscribingToANotifySignalKeepsItInPropertyUpdates()
{
    const int levelChanged = signalIndex(emitter, "levelChanged()");
    first->deliver(subscription(
        QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("emitter"), levelChanged));
    // Two uses, one by the engine's watch for property updates and one by the client. The watch is
    // counted separately, so that clients cannot use it up.
    const int relayUses = uses(emitter, levelChanged);
    const int relayWatches = watches(emitter, levelChanged);
    QCOMPARE(relayUses, 2);
    QCOMPARE(relayWatches, 1);

    emitter->setLevel(4);
    // Although the client subscribed to it, a notify signal is not sent as a message of its own:
    // the change waits among the pending signals for the next batch.
    QVERIFY(first->messages.isEmpty());
    QVERIFY(census().objects.value(emitter).pendingSignals.contains(levelChanged));

    first->deliver(subscription(
        QMetaObjectPublisher::TypeDisconnectFromSignal, QStringLiteral("emitter"), levelChanged));
    first->deliver(subscription(
        QMetaObjectPublisher::TypeDisconnectFromSignal, QStringLiteral("emitter"), levelChanged));
    // Of the two disconnects only the first had a subscription to end. The second must not take
    // the watch away, or the property would stop being updated for everyone.
    QCOMPARE(watches(emitter, levelChanged), 1);

    // The watch still hears the signal: the next change reaches an idle client's batch.
    first->deliver("{\"type\": 4}");
    // Sends the change to 4 that was still waiting. The client then reports idle again and its
    // list is emptied, so the one update checked below can only be the change to 5.
    sendBatch(channel);
    first->deliver("{\"type\": 4}");
    first->messages.clear();
    emitter->setLevel(5);
    sendBatch(channel);
    const QVector<QJsonObject> updates
        = first->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate);
    QCOMPARE(updates.size(), 1);
    // Updates name a property by its index, written as text, so the index is looked up to find the
    // value.
    const int level = emitter->metaObject()->indexOfProperty("level");
    QCOMPARE(updates.first()[QStringLiteral("data")][0][QStringLiteral("properties")]
                            [QString::number(level)],
        QJsonValue(5));
}

class EmitterThread : public QThread
{
public:
    // Ends the event loop and waits for the thread, also when a failed check leaves the test
    // early; destroying a QThread that still runs would abort the program.
    ~EmitterThread() override
    {
        quit();
        wait();
    }
    // Runs fn in this thread and waits for it.
    void runThere(const std::function<void()> &fn)
    {
        // Only gives the call a receiver that lives in this thread. It may stay on the caller's
        // stack because the call blocks until fn has run. For the same reason runThere() must not
        // be called from within the thread itself, where it would wait for ever.
        QObject context;
        context.moveToThread(this);
        QMetaObject::invokeMethod(&context, fn, Qt::BlockingQueuedConnection);
    }
};

void tst_SignalRelay::emitterInAnotherThread()
{
    EmitterThread thread;
    thread.start();
    emitter->moveToThread(&thread);
    const int fired = signalIndex(emitter, "fired(int,QString)");
    first->deliver(
        subscription(QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("emitter"), fired));

    // The emission is finished when this returns, but the relay lives in the main thread and gets
    // it as a queued event. The message therefore appears only after the event loop has run.
    thread.runThere([this] { Q_EMIT emitter->fired(9, QStringLiteral("from afar")); });
    QVERIFY(first->messages.isEmpty()); // queued, not yet delivered
    QTRY_COMPARE(first->messages.size(), 1);
    QCOMPARE(first->messages.first(),
        signalMessage(
            QStringLiteral("emitter"), fired, QJsonArray {9, QStringLiteral("from afar")}));

    // Property changes travel the same road.
    first->deliver("{\"type\": 4}");
    thread.runThere([this] { emitter->setLevel(12); });
    QTRY_COMPARE(first->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);

    // An object can be moved away only from the thread it lives in, so the move is made there. It
    // has to come back before the thread ends, because cleanup() deletes it in the main thread.
    Emitter *home = emitter;
    thread.runThere([home] { home->moveToThread(QCoreApplication::instance()->thread()); });
}

void tst_SignalRelay::destructionInAnotherThreadIsAnnounced_data()
{
    QTest::addColumn<bool>("wrapped");

    QTest::newRow("a registered object") << false;
    QTest::newRow("a wrapped object") << true;
}

void tst_SignalRelay::destructionInAnotherThreadIsAnnounced()
{
    QFETCH(bool, wrapped);

    EmitterThread thread;
    thread.start();
    Emitter *doomed = new Emitter;
    QString id = QStringLiteral("doomed");
    if (wrapped) {
        // Publishes the object to the first client alone and reads the id it was given out of the
        // reference that is returned. Nothing has to be registered for this, so no warning is
        // expected either.
        id = publisher()
                 ->wrapResult(QVariant::fromValue<QObject *>(doomed), first, QString())
                 .toObject()
                 .value(QStringLiteral("id"))
                 .toString();
    } else {
        QTest::ignoreMessage(QtWarningMsg, lateRegistration);
        channel->registerObject(id, doomed);
    }
    doomed->moveToThread(&thread);
    // The subscription is made after the move, while the object is alive in the other thread; its
    // signal index is looked up now because the object cannot be asked any more later.
    first->deliver(subscription(
        QMetaObjectPublisher::TypeConnectToSignal, id, signalIndex(doomed, "fired(int,QString)")));
    first->messages.clear();

    // Both the emission and the destruction are queued; when they arrive, the emitter is
    // gone and must not be touched.
    bool destructionArrived = false;
    // The receiver lives in the main thread, so the signal emitted during deletion in the other
    // thread arrives here as a queued event, like those of the relay.
    connect(
        doomed, &QObject::destroyed, this, [&destructionArrived] { destructionArrived = true; });
    thread.runThere([doomed] {
        Q_EMIT doomed->fired(1, QStringLiteral("last words"));
        delete doomed;
    });
    // The relay's events were queued before this test's own.
    QTRY_VERIFY(destructionArrived);
    // Its clients hear of its death as of any other object's; the late emission is dropped.
    const QJsonObject destroyed = signalMessage(
        id, QMetaObjectPublisher::destroyedSignalIndex(), QJsonArray {reference(id)});
    QCOMPARE(first->messages, QVector<QJsonObject> {destroyed});
    // A registered object's end is announced to every client; a wrapped one's only to the client
    // it was given to.
    QCOMPARE(second->messages, wrapped ? QVector<QJsonObject>() : QVector<QJsonObject> {destroyed});
    // It is forgotten and never described.
    QVERIFY(!channel->registeredObjects().contains(id));
    QVERIFY(!census().wrapped.contains(id));
    // The pointer serves only as a key for the search and is not followed, since the object no
    // longer exists.
    QCOMPARE(traces(census(), doomed), QStringList());
    QCOMPARE(second->init().keys(), QStringList {QStringLiteral("emitter")});
}

void tst_SignalRelay::destructionAndDeregistration_data()
{
    QTest::addColumn<bool>("deregister");
    QTest::addColumn<bool>("transportConnected");

    QTest::newRow("destroyed with a transport") << false << true;
    QTest::newRow("destroyed without a transport") << false << false;
    QTest::newRow("deregistered with a transport") << true << true;
    QTest::newRow("deregistered without a transport") << true << false;
}

void tst_SignalRelay::destructionAndDeregistration()
{
    QFETCH(bool, deregister);
    QFETCH(bool, transportConnected);

    // Puts something on record for the object beyond its watches, so that forgetting it has a
    // pending change to remove too.
    emitter->setLevel(1); // pending for the next batch
    QVERIFY(!census().objects.value(emitter).pendingSignals.isEmpty());
    if (!transportConnected) {
        channel->disconnectFrom(first);
        channel->disconnectFrom(second);
    }

    // Kept as a key for the records; after the deletion it must not be followed.
    const QObject *address = emitter;
    WarningCatcher catcher;
    if (deregister) {
        channel->deregisterObject(emitter);
    } else {
        delete emitter;
        emitter = nullptr;
    }
    QCOMPARE(catcher.take(), QStringList());

    const QJsonObject destroyedMessage
        = signalMessage(QStringLiteral("emitter"), QMetaObjectPublisher::destroyedSignalIndex(),
            QJsonArray {reference(QStringLiteral("emitter"))});
    // The same announcement is expected for a destroyed and for a deregistered object: to a client
    // both mean that it is gone.
    const QVector<QJsonObject> expected
        = transportConnected ? QVector<QJsonObject> {destroyedMessage} : QVector<QJsonObject>();
    QCOMPARE(first->messages, expected);
    QCOMPARE(second->messages, expected);

    QVERIFY(!channel->registeredObjects().contains(QStringLiteral("emitter")));
    QCOMPARE(traces(census(), address), QStringList());

    if (deregister) {
        // Alive but forgotten: nothing it does reaches a client any more.
        channel->connectTo(first);
        first->messages.clear();
        first->deliver("{\"type\": 4}");
        // The object still emits its notify signal, but its watch has ended, so the change must
        // neither be recorded nor go out with the batch.
        emitter->setLevel(2);
        QCOMPARE(traces(census(), emitter), QStringList());
        sendBatch(channel);
        QCOMPARE(first->messages, QVector<QJsonObject>());
        QCOMPARE(first->init(), QJsonObject());
    }
}

void tst_SignalRelay::extraDisconnectsOfDestroyedKeepTheDestructionWatch()
{
    const int destroyedIndex = QMetaObjectPublisher::destroyedSignalIndex();
    first->deliver(subscription(
        QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("emitter"), destroyedIndex));
    // The second client never subscribed, so none of its three disconnects may count against the
    // engine's watch or the first client's subscription.
    for (int i = 0; i < 3; ++i)
        second->deliver(subscription(QMetaObjectPublisher::TypeDisconnectFromSignal,
            QStringLiteral("emitter"), destroyedIndex));
    QVERIFY(relayedSignals(emitter).contains(destroyedIndex));

    delete emitter;
    emitter = nullptr;
    // The engine's watch and the client's subscription are both there, yet the destruction is told
    // only once.
    QCOMPARE(first->messages.size(), 1);
    QCOMPARE(first->messages.first().value(QStringLiteral("signal")).toInt(), destroyedIndex);
    QVERIFY(channel->registeredObjects().isEmpty());
    // A client initialising now must not be shown the dead object.
    QCOMPARE(second->init(), QJsonObject());
}

void tst_SignalRelay::wrappedObjectsSignalsGoToItsTransportsOnly()
{
    first->deliver(
        R"({"type": 6, "object": "emitter", "method": "makeChild", "args": [], "id": 1})");
    QCOMPARE(first->messages.size(), 1);
    const QString childId
        = first->messages.first().value(QStringLiteral("data"))[QStringLiteral("id")].toString();
    // The id in the answer leads back to the C++ object through the record of wrapped objects, so
    // the test can emit from the very object the client was given.
    auto *child = qobject_cast<Emitter *>(census().wrapped.value(childId));
    QVERIFY(child);
    first->messages.clear();

    const int fired = signalIndex(child, "fired(int,QString)");
    first->deliver(subscription(QMetaObjectPublisher::TypeConnectToSignal, childId, fired));
    Q_EMIT child->fired(2, QStringLiteral("two"));
    QCOMPARE(first->takeMessages(),
        QVector<QJsonObject> {
            signalMessage(childId, fired, QJsonArray {2, QStringLiteral("two")})});
    QVERIFY(second->messages.isEmpty());

    // Deleting the child takes it out of its parent's children, so deleting the emitter later does
    // not touch it again.
    delete child;
    QCOMPARE(first->messages.size(), 1);
    const QJsonObject destroyedMessage = first->messages.first();
    QCOMPARE(destroyedMessage.value(QStringLiteral("object")).toString(), childId);
    QCOMPARE(destroyedMessage.value(QStringLiteral("signal")).toInt(),
        QMetaObjectPublisher::destroyedSignalIndex());
    QCOMPARE(destroyedMessage.value(QStringLiteral("args"))[0][QStringLiteral("id")].toString(),
        childId);
    QVERIFY(second->messages.isEmpty());
    QVERIFY(!census().wrapped.contains(childId));
}

void tst_SignalRelay::objectsDoNotInheritArgumentTypes_data()
{
    QTest::addColumn<MakeSayer>("makeTexts");
    QTest::addColumn<MakeSayer>("makeNumbers");

    // A QML object has a meta-object of its own that dies with it, and the next one is
    // usually allocated at the same address, with other signals at the same indices.
    const auto fromQml = [](const char *signal) {
        // Compiles a small component each time it is called, so every object brings a "said"
        // signal of its own with the given parameter. The second argument is ignored here, as QML
        // builds the meta-object itself.
        return MakeSayer([signal](QQmlEngine *engine, QMetaObject *) {
            QQmlComponent component(engine);
            component.setData(
                QByteArray("import QtQml 2.15\nQtObject { signal said(") + signal + ") }", QUrl());
            return component.create();
        });
    };
    QTest::newRow("QML objects") << fromQml("string text") << fromQml("int number");
    QTest::newRow("objects whose metaObject() is built at run time") << MakeSayer(
        [](QQmlEngine *, QMetaObject *shown) -> QObject * {
            return new Disguised<Namer>(shown);
        }) << MakeSayer([](QQmlEngine *, QMetaObject *shown) -> QObject * {
        return new Disguised<Teller>(shown);
    });
}

void tst_SignalRelay::objectsDoNotInheritArgumentTypes()
{
    QFETCH(MakeSayer, makeTexts);
    QFETCH(MakeSayer, makeNumbers);
    QQmlEngine engine;
    // One piece of memory for all rounds: the objects built in C++ show the same address each
    // time, holding first Namer's tables, then Teller's, then Namer's again.
    const auto shown = std::make_unique<QMetaObject>();
    // Text, number, text. Types kept from the first round would spoil the number, and types kept
    // from the second would spoil the last text.
    const QVector<QPair<MakeSayer, QVariant>> rounds {{makeTexts, QStringLiteral("hello")},
        {makeNumbers, 42}, {makeTexts, QStringLiteral("again")}};

    for (const auto &round : rounds) {
        const int cachedClasses = census().relayTypeCacheClasses;
        QObject *object = round.first(&engine, shown.get());
        QVERIFY(object);
        const QMetaObject *metaObject = object->metaObject();
        // The signature is chosen by the value's type, as both signals have the same name.
        const QMetaMethod said = metaObject->method(metaObject->indexOfSignal(
            round.second.userType() == QMetaType::QString ? "said(QString)" : "said(int)"));
        QVERIFY(said.isValid());
        QTest::ignoreMessage(QtWarningMsg, lateRegistration);
        channel->registerObject(QStringLiteral("qml"), object);
        first->deliver(subscription(
            QMetaObjectPublisher::TypeConnectToSignal, QStringLiteral("qml"), said.methodIndex()));

        // The class of a QML object is not known when the test is compiled, so the signal is
        // emitted through its meta-method, with the type name and the data taken from the variant.
        QVERIFY(said.invoke(
            object, QGenericArgument(round.second.typeName(), round.second.constData())));
        QCOMPARE(first->takeMessages(),
            QVector<QJsonObject> {signalMessage(QStringLiteral("qml"), said.methodIndex(),
                QJsonArray {QJsonValue::fromVariant(round.second)})});
        // Relaying the signal adds the types of exactly one class to the cache. After the deletion
        // the count has to be back at its earlier value, or an object at the same address could be
        // read with the old types.
        QCOMPARE(census().relayTypeCacheClasses, cachedClasses + 1);

        delete object;
        QCOMPARE(first->takeMessages(),
            QVector<QJsonObject> {
                signalMessage(QStringLiteral("qml"), QMetaObjectPublisher::destroyedSignalIndex(),
                    QJsonArray {reference(QStringLiteral("qml"))})});
        // The argument types cached for its meta-object went with it.
        QCOMPARE(census().relayTypeCacheClasses, cachedClasses);
        second->messages.clear();
    }
}

void tst_SignalRelay::destructionUnderAMetaObjectInstalledLater()
{
    // No pointer is kept because the emitter takes the meta-object over and its destruction frees
    // it.
    new LateMetaObject(emitter);
    // The address now differs from the one the object reported when it was published. Its
    // destruction must be recognised all the same, and not only by looking up the present
    // meta-object.
    QVERIFY(emitter->metaObject() != &Emitter::staticMetaObject);
    delete emitter;
    emitter = nullptr;

    const QJsonObject expected
        = signalMessage(QStringLiteral("emitter"), QMetaObjectPublisher::destroyedSignalIndex(),
            QJsonArray {reference(QStringLiteral("emitter"))});
    QCOMPARE(first->messages, QVector<QJsonObject> {expected});
    QVERIFY(channel->registeredObjects().isEmpty());
    QCOMPARE(second->init(), QJsonObject());
}

void tst_SignalRelay::hostCodeRunWhileAWatchConnects_data()
{
    QTest::addColumn<Meddling>("meddling");
    // Whether the engine's records must still hold the watch on the level after the host code has
    // run in the middle of the connecting.
    QTest::addColumn<bool>("stillWatched");

    QTest::newRow("publishing many further objects keeps the watch") << Meddling(
        [](QTarvel *host, Meddler *meddler) {
            // Each registration adds to the engine's records while it is still busy connecting to
            // the meddler, so the unfinished watch has to be entered correctly after they have
            // grown.
            for (int i = 0; i < 64; ++i) {
                meddler->recruits.push_back(std::make_unique<Emitter>());
                host->registerObject(
                    QStringLiteral("recruit") + QString::number(i), meddler->recruits.back().get());
            }
        }) << true;
    QTest::newRow("deregistering the object ends all its watches")
        << Meddling([](QTarvel *host, Meddler *meddler) { host->deregisterObject(meddler); })
        << false;
}

void tst_SignalRelay::hostCodeRunWhileAWatchConnects()
{
    QFETCH(Meddling, meddling);
    QFETCH(bool, stillWatched);

    QTarvel host;
    RecordingTransport client;
    Meddler meddler;
    // Set before the object is registered, so the code is in place whichever later step connects
    // to the level first.
    meddler.meddle = [&] { meddling(&host, &meddler); };
    host.registerObject(QStringLiteral("meddler"), &meddler);
    host.connectTo(&client);
    client.init();
    QVERIFY(!meddler.meddle);

    const int levelChanged = signalIndex(&meddler, "levelChanged()");
    // For an object the engine has forgotten this is an empty record, so the three checks below
    // also work after the deregistration: no use, no watch, no notify signal.
    const Census::Object held = censusOf(&host).objects.value(&meddler);
    QCOMPARE(held.relayUses.contains(levelChanged), stillWatched);
    QCOMPARE(held.relayWatches.value(levelChanged), stillWatched ? 1 : 0);
    QCOMPARE(held.notifies.contains(levelChanged), stillWatched);
    if (!stillWatched)
        QCOMPARE(traces(censusOf(&host), &meddler), QStringList());

    // A change of the level is the practical proof of the records: it reaches the idle client if
    // the watch stands, and after the deregistration nothing at all may arrive.
    client.messages.clear();
    client.deliver("{\"type\": 4}");
    meddler.setLevel(5);
    sendBatch(&host);
    if (!stillWatched) {
        QCOMPARE(client.messages, QVector<QJsonObject>());
        return;
    }
    QCOMPARE(client.messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
    const QJsonArray entries = client.messagesOfType(QMetaObjectPublisher::TypePropertyUpdate)
                                   .first()
                                   .value(QStringLiteral("data"))
                                   .toArray();
    // Only the meddler has changed. The objects published in the meantime were not touched, so
    // they must add no entries of their own.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first()[QStringLiteral("object")], QJsonValue(QStringLiteral("meddler")));
    const int level = meddler.metaObject()->indexOfProperty("level");
    QCOMPARE(entries.first()[QStringLiteral("properties")][QString::number(level)], QJsonValue(5));
}

QTEST_GUILESS_MAIN(tst_SignalRelay)

#include "tst_signalrelay.moc"
