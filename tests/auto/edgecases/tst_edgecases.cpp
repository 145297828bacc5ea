// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Corner cases that cut across the publisher's concerns: how incoming messages are
// read and refused, when registrations warn, pacing while blocked, enumerators of
// class hierarchies, the two id lookup orders, and owner ids through script values.

#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QMetaProperty>
#include <QtCore/QTimerEvent>
#include <QtQml/QJSEngine>
#include <QtQml/QJSValue>
#include <QtTest/QTest>

// Feeds JSON messages to a channel's publisher and compares three things with what is expected:
// the messages a recording transport received, the warnings raised, and the publisher's own
// bookkeeping. The tests share a channel, a transport and a probe that are created anew for each
// run, with the probe registered under the id "probe". Probe makes children on request, which the
// publisher wraps under generated ids, and its object name shows which object a lookup reached.
// Tests that register or connect local objects detach them before returning, because the channel
// outlives the test body.
class Probe : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QJSValue script READ script NOTIFY scriptChanged)
public:
    explicit Probe(const QString &name = QString(), QObject *parent = nullptr) : QObject(parent)
    {
        setObjectName(name);
    }

    int value() const { return m_value; }
    // There is no comparison with the old value, so writing the same value again emits
    // valueChanged as well.
    void setValue(int value)
    {
        m_value = value;
        Q_EMIT valueChanged();
    }
    QJSValue script() const { return m_script; }
    // Clients cannot reach this: the property has no WRITE and the method is neither invokable nor
    // a slot. Tests call it directly.
    void setScript(const QJSValue &script)
    {
        m_script = script;
        Q_EMIT scriptChanged();
    }

    // The new probe is a child of this one, so it is deleted along with it, and children() shows
    // whether a call went through.
    Q_INVOKABLE QObject *make(const QString &name) { return new Probe(name, this); }
    Q_INVOKABLE QString who() const { return objectName(); }
    // The parameter is an object pointer, so a client has to pass a reference that the publisher
    // resolves first. A null pointer gives "nobody".
    Q_INVOKABLE QString whoIs(QObject *object) const
    {
        return object ? object->objectName() : QStringLiteral("nobody");
    }

Q_SIGNALS:
    void valueChanged();
    void scriptChanged();

private:
    // Starts at 1 so that a write of the default int, 0, can be told from no write at all.
    int m_value = 1;
    QJSValue m_script;
};

class EnumBase : public QObject
{
    Q_OBJECT
public:
    enum Level { Low, High };
    Q_ENUM(Level)
    enum Mode { Quick, Careful };
    Q_ENUM(Mode)
};

// Redeclares Mode: the later enumerator of that name is the one clients see.
class EnumDerived : public EnumBase
{
    Q_OBJECT
public:
    // The value 5 occurs in neither enumerator of the base's Mode (0 and 1), so a mix of the two
    // would show.
    enum Mode { Only = 5 };
    Q_ENUM(Mode)
    enum Extra { Spare = -2 };
    Q_ENUM(Extra)
};

// Qt Test runs init() and cleanup() around each test function, and around each row where a
// function has a _data table.
class tst_EdgeCases : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void readingOfMessages_data();
    void readingOfMessages();
    void messagesOfUnknownTransports_data();
    void messagesOfUnknownTransports();
    void registrationWarnings();
    void idleWhileBlockedStartsNoTimer();
    void enumeratorsOfAClassHierarchy();
    void requestsFindRegisteredObjectsFirstArgumentsWrappedOnes();
    void scriptValuesPassTheOwnerIdOn_data();
    void scriptValuesPassTheOwnerIdOn();
    void undefinedReachesAJsonValueParameterUnchanged();

private:
    // Looked up at each call, since init() replaces the channel for each run.
    QMetaObjectPublisher *publisher() const { return QTarvelPrivate::get(channel)->publisher; }
    QString objectText(const QObject *object) const { return debugText(object); }

    QTarvel *channel = nullptr;
    RecordingTransport *transport = nullptr;
    Probe *probe = nullptr;
};

// Kept as a plain character array because QTest::ignoreMessage() takes a char pointer. The other
// user converts it to a QString for comparison.
static const char lateRegistration[] =
        "Registered new object after initialization, existing clients won't be notified!";

void tst_EdgeCases::init()
{
    channel = new QTarvel;
    transport = new RecordingTransport;
    probe = new Probe(QStringLiteral("probe"));
    // No client has sent an init message yet, so this registration does not raise the late
    // registration warning.
    channel->registerObject(QStringLiteral("probe"), probe);
    channel->connectTo(transport);
}

void tst_EdgeCases::cleanup()
{
    // The channel goes first, while the transport and the probe it refers to still exist.
    delete channel;
    delete transport;
    delete probe;
}

// Qt Test calls this before init(), when there is no probe for the row yet. Texts that depend on
// the probe are therefore written as placeholders, %probe and %value, and filled in by the test.
void tst_EdgeCases::readingOfMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("warnings"); // "%probe" stands for the probe's debug text
    QTest::addColumn<QJsonValue>("answer");    // undefined: no answer at all
    QTest::addColumn<int>("value");            // of the probe's property afterwards

    const QJsonValue none(QJsonValue::Undefined);
    const QJsonValue null(QJsonValue::Null);
    const QString unknown = QStringLiteral("Unknown object encountered \"nothing\"");

    QTest::newRow("a null type is a type, but no known one")
            << QByteArray(R"({"type": null, "id": 1})") << QStringList() << none << 1;
    QTest::newRow("a boolean type matches no type")
            << QByteArray(R"({"type": true, "id": 1})") << QStringList() << none << 1;
    // JSON has a single number type, so 3.0 is read as 3 and handled as an init. The empty object
    // only says that the answer's data is an object.
    QTest::newRow("an integral number written with a fraction is that type")
            << QByteArray(R"({"type": 3.0, "id": 1})") << QStringList() << QJsonValue(QJsonObject()) << 1;
    QTest::newRow("type 0 naming nothing warns about the object")
            << QByteArray(R"({"type": 0, "object": "nothing"})") << QStringList{unknown} << none << 1;
    // Differs from type 0 above only in that the object is found, so not even the object warning
    // is raised.
    QTest::newRow("a negative type naming a known object does nothing")
            << QByteArray(R"({"type": -1, "object": "probe"})") << QStringList() << none << 1;
    QTest::newRow("a response naming nothing yields only the object warning")
            << QByteArray(R"({"type": 10, "object": "nothing", "id": 1, "data": 2})")
            << QStringList{unknown} << none << 1;
    QTest::newRow("a property update naming a known object does nothing")
            << QByteArray(R"({"type": 2, "object": "probe", "data": []})") << QStringList() << none << 1;
    QTest::newRow("a signal message sent by a client does nothing")
            << QByteArray(R"({"type": 1, "object": "probe", "signal": 0})") << QStringList() << none << 1;
    // Types 4 and 3 are handled before the object is looked up, so the unknown name raises no
    // warning in this row or the next.
    QTest::newRow("idle never looks at the object")
            << QByteArray(R"({"type": 4, "object": "nothing"})") << QStringList() << none << 1;
    QTest::newRow("init never looks at the object")
            << QByteArray(R"({"type": 3, "object": "nothing", "id": 1})") << QStringList()
            << QJsonValue(QJsonObject()) << 1;
    QTest::newRow("disconnectFromSignal naming nothing")
            << QByteArray(R"({"type": 8, "object": "nothing", "signal": 0})") << QStringList{unknown}
            << none << 1;
    // The call carries an id, so it is answered even though no method ran. The data is null, which
    // differs from getting no answer.
    QTest::newRow("invokeMethod without method is index -1 and answered with null")
            << QByteArray(R"({"type": 6, "object": "probe", "id": 1})")
            << QStringList{QStringLiteral("Cannot invoke method of unknown index -1 on object %probe .")}
            << null << 1;
    // The conversion fails with a warning, yet the write goes ahead with a default int: the value
    // goes from 1 to 0.
    QTest::newRow("setProperty without value converts undefined and writes the default")
            << QByteArray(R"({"type": 9, "object": "probe", "property": %value})")
            << QStringList{QStringLiteral("Could not convert argument QJsonValue(undefined) to target type int .")}
            << none << 0;
}

void tst_EdgeCases::readingOfMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, warnings);
    QFETCH(QJsonValue, answer);
    QFETCH(int, value);

    // The index counts inherited properties too, so it is asked of the meta object. Rows without
    // the placeholder are left as they are.
    message.replace("%value", QByteArray::number(probe->metaObject()->indexOfProperty("value")));
    for (QString &warning : warnings)
        warning.replace(QLatin1String("%probe"), objectText(probe));

    // Created right before the delivery, so that the list holds the warnings of this one message.
    WarningCatcher catcher;
    transport->deliver(message.constData());
    QCOMPARE(catcher.take(), warnings);
    if (answer.isUndefined()) {
        QVERIFY(transport->messages.isEmpty());
    } else {
        QCOMPARE(transport->messages.size(), 1);
        const QJsonValue data = transport->messages.first().value(QStringLiteral("data"));
        // The init answer describes the probe: only its kind matters here.
        QCOMPARE(data.type(), answer.type());
        if (!answer.isObject())
            QCOMPARE(data, answer);
    }
    // Checked for each row, so a message that should do nothing is also shown not to have written
    // the property.
    QCOMPARE(probe->value(), value);
}

void tst_EdgeCases::messagesOfUnknownTransports_data()
{
    QTest::addColumn<bool>("wasConnected");
    QTest::newRow("a transport that was disconnected") << true;
    QTest::newRow("a transport that never was connected") << false;
}

void tst_EdgeCases::messagesOfUnknownTransports()
{
    QFETCH(bool, wasConnected);

    RecordingTransport stranger;
    // The publisher has known this transport for a moment, so the row shows that disconnecting is
    // enough to have it refused again.
    if (wasConnected) {
        channel->connectTo(&stranger);
        channel->disconnectFrom(&stranger);
    }
    // The text names this very transport, so a refusal of any other one would not match.
    const QString refusal = QStringLiteral("Refusing to handle message of unknown transport: ")
            + debugText(static_cast<QTarvelAbstractTransport *>(&stranger));

    WarningCatcher catcher;
    // As a stray or queued delivery would hand them over.
    publisher()->handleMessage(jsonObject(R"({"type": 3, "id": 1})"), &stranger);
    // These two would leave traces if they were let through: an idle entry in the pacing map and a
    // child of the probe named "x". Both are looked for below.
    publisher()->handleMessage(jsonObject(R"({"type": 4})"), &stranger);
    publisher()->handleMessage(jsonObject(R"({"type": 6, "object": "probe", "method": "make",
                                             "args": ["x"], "id": 2})"), &stranger);
    QCOMPARE(catcher.take(), (QStringList{refusal, refusal, refusal}));
    QVERIFY(stranger.messages.isEmpty());
    QVERIFY(transport->messages.isEmpty());
    // Nothing changed: no client counts as initialised or idle, nothing was made.
    QVERIFY(!publisher()->propertyWatchActive);
    QVERIFY(publisher()->pacingByTransport.isEmpty());
    QVERIFY(probe->children().isEmpty());
}

void tst_EdgeCases::registrationWarnings()
{
    // These live on the stack and the channel does not own them, hence the deregistrations at the
    // end of the test.
    Probe early, late, later;
    {
        WarningCatcher catcher;
        // A transport is connected but has not sent an init, and only an initialised client makes
        // a registration late.
        channel->registerObject(QStringLiteral("early"), &early);
        QCOMPARE(catcher.take(), QStringList());
        // Before the first init the publisher does not watch the properties of registered objects,
        // so there is no entry for this one.
        QVERIFY(!publisher()->notifyPropertyMap.contains(&early));
    }

    const QJsonObject data = transport->init();
    // QJsonObject returns its keys sorted, so "early" comes first although "probe" was registered
    // before it.
    QCOMPARE(data.keys(), (QStringList{QStringLiteral("early"), QStringLiteral("probe")}));
    transport->messages.clear();

    WarningCatcher catcher;
    channel->registerObject(QStringLiteral("late"), &late);
    channel->registerObject(QStringLiteral("later"), &later);
    // A second id for a known object is a registration like any other.
    channel->registerObject(QStringLiteral("alias"), &late);
    const QString warning = QString::fromLatin1(lateRegistration);
    QCOMPARE(catcher.take(), (QStringList{warning, warning, warning}));
    QVERIFY(transport->messages.isEmpty());

    // Watched at once: a change of each reaches the next batch.
    transport->deliver(R"({"type": 4})");
    // This object has two ids by now, "late" and "alias". The update below names it once, by the
    // id registered last.
    late.setValue(2);
    later.setValue(3);
    // The batch is sent from the event loop, so the test has to wait for it. Both changes share
    // one message.
    QTRY_COMPARE(transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
    QStringList updated;
    const QJsonArray entries = transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).first()
                                       .value(QStringLiteral("data")).toArray();
    for (const QJsonValue &entry : entries)
        updated.append(entry[QStringLiteral("object")].toString());
    // The order of the entries within a batch is not part of what is tested.
    updated.sort();
    QCOMPARE(updated, (QStringList{QStringLiteral("alias"), QStringLiteral("later")}));

    channel->deregisterObject(&early);
    channel->deregisterObject(&late);
    channel->deregisterObject(&later);
}

void tst_EdgeCases::idleWhileBlockedStartsNoTimer()
{
    transport->init();
    transport->messages.clear();
    channel->setBlockUpdates(true);
    // The client's idle report is remembered while updates are blocked, but it must not start the
    // timer.
    transport->deliver(R"({"type": 4})");
    QVERIFY(publisher()->pacingByTransport.value(transport).idle);
    QVERIFY(!publisher()->updateTimer.isActive());

    probe->setValue(5);
    // The change is kept for later although nothing is sent and no timer runs. Without this entry
    // it would be lost when the block is lifted.
    QVERIFY(publisher()->pendingUpdates.contains(probe));
    QVERIFY(!publisher()->updateTimer.isActive());
    QVERIFY(transport->messages.isEmpty());

    channel->setBlockUpdates(false);
    // Compared at once, without waiting: lifting the block sends the pending batch within the
    // call.
    QCOMPARE(transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
    const QJsonObject entry = transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).first()
                                      .value(QStringLiteral("data"))[0].toObject();
    const QString valueKey = QString::number(probe->metaObject()->indexOfProperty("value"));
    // The entry holds the changed property alone, keyed by its index written as a string.
    QCOMPARE(entry.value(QStringLiteral("properties")), QJsonValue(QJsonObject{{valueKey, 5}}));
    // Sending a batch uses up the idle report, so the client has to report idle again before it
    // gets another.
    QVERIFY(!publisher()->pacingByTransport.value(transport).idle);
    QVERIFY(!publisher()->updateTimer.isActive());
}

void tst_EdgeCases::enumeratorsOfAClassHierarchy()
{
    EnumDerived derived;
    // The object is not registered and no transport is given, as the class description needs
    // neither.
    const QJsonObject enums = publisher()->classInfoForObject(&derived, nullptr)
                                      .value(QStringLiteral("enums")).toObject();
    // Mode holds Only and nothing else: the base's Quick and Careful are replaced, not merged in.
    // Level is inherited unchanged, and -2 keeps its sign.
    const QJsonObject expected{
            {QStringLiteral("Level"), QJsonObject{{QStringLiteral("Low"), 0}, {QStringLiteral("High"), 1}}},
            {QStringLiteral("Mode"), QJsonObject{{QStringLiteral("Only"), 5}}},
            {QStringLiteral("Extra"), QJsonObject{{QStringLiteral("Spare"), -2}}}};
    QCOMPARE(enums, expected);

    // The base on its own still describes its own Mode, so the derived class has not changed what
    // is reported for it.
    EnumBase base;
    QCOMPARE(publisher()->classInfoForObject(&base, nullptr).value(QStringLiteral("enums"))
                     .toObject().value(QStringLiteral("Mode")),
             QJsonValue(QJsonObject{{QStringLiteral("Quick"), 0}, {QStringLiteral("Careful"), 1}}));
}

void tst_EdgeCases::requestsFindRegisteredObjectsFirstArgumentsWrappedOnes()
{
    transport->init();
    // The returned object is not registered, so the answer carries a reference with an id
    // generated for it.
    const QString wrappedId = transport->invoke(QStringLiteral("probe"), QStringLiteral("make"),
                                                {QStringLiteral("wrapped")})
                                      .toObject().value(QStringLiteral("id")).toString();
    QCOMPARE(wrappedId.size(), 38);

    // A host that registers an object under an id that was generated for another.
    Probe registered(QStringLiteral("registered"));
    // The client has been initialised, so this registration is late. Qt Test fails the run if the
    // announced warning does not come.
    QTest::ignoreMessage(QtWarningMsg, lateRegistration);
    channel->registerObject(wrappedId, &registered);

    // The id now stands for two objects. As the target of a request it means the registered one.
    QCOMPARE(transport->invoke(wrappedId, QStringLiteral("who")),
             QJsonValue(QStringLiteral("registered")));
    // The same id inside an argument means the wrapped object, and unwrapObject() below agrees
    // with that.
    QCOMPARE(transport->invoke(QStringLiteral("probe"), QStringLiteral("whoIs"),
                               {QJsonObject{{QStringLiteral("id"), wrappedId}}}),
             QJsonValue(QStringLiteral("wrapped")));
    QCOMPARE(publisher()->unwrapObject(wrappedId)->objectName(), QStringLiteral("wrapped"));
    channel->deregisterObject(&registered);
}

void tst_EdgeCases::scriptValuesPassTheOwnerIdOn_data()
{
    QTest::addColumn<bool>("inArray");
    QTest::newRow("an object in a script value gets the owner's transports") << false;
    QTest::newRow("objects in a script array get the current transports") << true;
}

void tst_EdgeCases::scriptValuesPassTheOwnerIdOn()
{
    QFETCH(bool, inArray);

    RecordingTransport other;
    channel->connectTo(&other);
    // Both clients are initialised, but only this one calls make(), so the owner is known to this
    // transport alone.
    transport->init();
    other.init();
    const QString ownerId = transport->invoke(QStringLiteral("probe"), QStringLiteral("make"),
                                              {QStringLiteral("owner")})
                                    .toObject().value(QStringLiteral("id")).toString();
    auto *owner = qobject_cast<Probe *>(publisher()->unwrapObject(ownerId));
    QVERIFY(owner);
    QCOMPARE(publisher()->wrappedById.value(ownerId).transports,
             QVector<QTarvelAbstractTransport *>{transport});

    QJSEngine engine;
    auto *held = new Probe(QStringLiteral("held"), owner); // a parent keeps it out of the engine's hands
    QJSValue script = engine.newQObject(held);
    // The held object is placed in an array of one element, so that the publisher meets it while
    // converting a list instead of a single value.
    if (inArray) {
        QJSValue array = engine.newArray(1);
        array.setProperty(0, script);
        script = array;
    }
    owner->setScript(script);
    transport->messages.clear();
    other.messages.clear();
    // The change was made before the client reported idle, so this report is what lets the batch
    // out.
    transport->deliver(R"({"type": 4})");
    QTRY_COMPARE(transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
    // The other client was never given the owner and has not reported idle, so it gets nothing.
    QVERIFY(other.messages.isEmpty());

    const QJsonObject entry = transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).first()
                                      .value(QStringLiteral("data"))[0].toObject();
    QCOMPARE(entry.value(QStringLiteral("object")).toString(), ownerId);
    const QString scriptKey = QString::number(owner->metaObject()->indexOfProperty("script"));
    QJsonValue reference = entry.value(QStringLiteral("properties"))[scriptKey];
    if (inArray)
        reference = reference[0];
    const QString heldId = reference[QStringLiteral("id")].toString();
    QCOMPARE(heldId.size(), 38);
    // The reference comes with the description of the object, as this is the first time the client
    // hears of it.
    QVERIFY(reference[QStringLiteral("data")].isObject());
    QCOMPARE(publisher()->wrappedById.value(heldId).object, held);
    // Alone in the script value, the held object inherits the owner's single transport. Inside an
    // array it gets both connected ones, in the order they were connected.
    const QVector<QTarvelAbstractTransport *> expected = inArray
            ? QVector<QTarvelAbstractTransport *>{transport, &other}
            : QVector<QTarvelAbstractTransport *>{transport};
    QCOMPARE(publisher()->wrappedById.value(heldId).transports, expected);
    // The local transport is destroyed on return, while the channel lives on until cleanup().
    channel->disconnectFrom(&other);
}

void tst_EdgeCases::undefinedReachesAJsonValueParameterUnchanged()
{
    WarningCatcher catcher;
    // A parameter of type QJsonValue can hold undefined, so there is nothing to convert and no
    // warning, unlike the int in the setProperty row above.
    const QVariant variant = publisher()->toVariant(QJsonValue(QJsonValue::Undefined), QMetaType::QJsonValue);
    QCOMPARE(catcher.take(), QStringList());
    // userType() returns an int, and QCOMPARE wants both sides to have the same type.
    QCOMPARE(variant.userType(), int(QMetaType::QJsonValue));
    QVERIFY(variant.value<QJsonValue>().isUndefined());
}

// The tests need an event loop for timers but no GUI, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_EdgeCases)

#include "tst_edgecases.moc"
