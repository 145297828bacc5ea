// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "enginecensus.h"
#include "probehost.h"
#include "fixtures.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QMetaProperty>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtQml/QJSEngine>
#include <QtTest/QTest>

#include <functional>
#include <memory>

// An object that can hold another one (or itself) in a property, pass objects in
// signals and hand out a chain of new objects.
class Node : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *peer READ peer WRITE setPeer NOTIFY peerChanged)
public:
    explicit Node(const QString &name, QObject *parent = nullptr)
        : QObject(parent)
    {
        setObjectName(name);
    }

    QObject *peer() const { return m_peer; }
    void setPeer(QObject *peer)
    {
        // Setting the peer it already has emits nothing, so a test that waits for a property
        // update must pass a different object.
        if (m_peer == peer)
            return;
        m_peer = peer;
        Q_EMIT peerChanged();
    }

    Q_INVOKABLE QString name() const { return objectName(); }
    Q_INVOKABLE Node *next()
    {
        // The successor is made on the first call and returned again on later ones. Its name grows
        // by one ".next" per step, so two steps from "a" give "a.next.next". Being a child of this
        // node, it is deleted with it.
        if (!m_next)
            m_next = new Node(objectName() + QStringLiteral(".next"), this);
        return m_next;
    }

Q_SIGNALS:
    void peerChanged();
    void sent(QObject *object);
    void sentList(const QVariantList &list);

private:
    // Not owned. The pointer becomes null by itself when the peer is destroyed, without
    // peerChanged being emitted. It may also point at this very node, which is how the tests build
    // the shortest cycle.
    QPointer<QObject> m_peer;
    Node *m_next = nullptr;
};

class Shape : public Node
{
    Q_OBJECT
    Q_PROPERTY(int sides READ sides WRITE setSides NOTIFY sidesChanged)
public:
    using Node::Node;
    int sides() const { return m_sides; }
    void setSides(int sides)
    {
        // Unlike setPeer(), this emits even when the value stays the same.
        m_sides = sides;
        Q_EMIT sidesChanged();
    }

Q_SIGNALS:
    void sidesChanged();

private:
    // The run-time meta-object test sets 4, which differs from this start value, so the update it
    // receives can't be mistaken for the initial state.
    int m_sides = 3;
};

// Reports the meta-object it is given in place of its class's, as objects do whose class
// builds one at run time in an override of metaObject(). It declares nothing of its own,
// so that a copy of Shape's tables or of Node's describes it truly.
class Shapeshifter : public Shape
{
public:
    using Shape::Shape;
    // Null until a test sets shown, so shown has to be set before the object is handed to a
    // channel. The pointer is not owned, and the meta-object it points to must outlive this
    // object.
    const QMetaObject *metaObject() const override { return shown; }
    const QMetaObject *shown = nullptr;
};

// Returns whatever the test put into it, as the variant itself.
class Source : public QObject
{
    Q_OBJECT
public:
    // The declared return type is QVariant, so a single invokable method can produce every kind of
    // result in the tables. Whatever type the variant holds is what the publisher has to convert.
    Q_INVOKABLE QVariant give() const { return value; }
    QVariant value;
};

class tst_Wrapping;
using MakeValue = std::function<QVariant(tst_Wrapping *)>;
// QtTest stores table cells by meta-type, so the function type has to be declared before it can be
// used in addColumn() and QFETCH.
Q_DECLARE_METATYPE(MakeValue)

// Wrapped-object references in results are compared in a normalised form: a generated
// id becomes "$" plus the object's name (or "malformed:" plus the id when it is not a
// braced UUID), and "data" becomes true, or with `deep` the value of the described
// object's "peer" property.
class tst_Wrapping : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Runs before each test function and each table row, so every row starts with a new channel,
    // two new transports and unwrapped nodes. The engine, counter, source and hub live on across
    // rows.
    void init();
    void cleanup();

    void valueKinds_data();
    void valueKinds();
    void cycles_data();
    void cycles();
    void transportsOfNewObjects_data();
    void transportsOfNewObjects();
    void newObjectWithoutAnyTransport();
    void metaObjectsBuiltAtRunTimeAreNotTakenForOthers();
    void chainOfReturnedObjects();
    void aWrappedObjectThatIsRegisteredKeepsOnlyItsRegisteredId();
    void scriptValuesPassTheOwnerIdOn_data();
    void scriptValuesPassTheOwnerIdOn();

public:
    QJSEngine engine;
    // Parent of a and b, and through them of the chains next() makes. Because the nodes have a
    // parent, the script engine does not take ownership of them when it wraps them.
    std::unique_ptr<QObject> nodes;
    // Owned by nodes and replaced in init(). A test that deletes one of them also sets the pointer
    // to null.
    Node *a = nullptr;
    Node *b = nullptr;
    Counter counter;

private:
    QJsonValue call(RecordingTransport *transport, const QString &object, const QString &method,
        const QJsonArray &args = QJsonArray());
    // Sends the object through source as a method result and returns the id the client got. As a
    // side effect the object is wrapped and becomes known to that transport, which several tests
    // use as their setup step.
    QString give(RecordingTransport *transport, QObject *object);
    QJsonValue normalized(const QJsonValue &value, bool deep = false) const;
    QString transportName(QTarvelAbstractTransport *transport) const;
    QString knownBy() const;
    void checkTables() const;

    std::unique_ptr<QTarvel> channel;
    std::unique_ptr<RecordingTransport> t1;
    std::unique_ptr<RecordingTransport> t2;
    Source source;
    Node hub {QStringLiteral("hub")};
};

static const QString marker = QStringLiteral("__QObject*__");

static QByteArray text(const QJsonValue &value)
{
    // A QJsonDocument holds an array or an object at its top, so the value is put into an array to
    // let scalars and null through. Both sides of a comparison go through here, and QJsonObject
    // sorts its keys, so the order of members in a table's JSON doesn't matter.
    return QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
}

static QJsonValue parsed(const char *json)
{
    // The brackets allow a bare 1 or null in a table: "null" is parsed as "[null]" and its first
    // element returned.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + ']');
    // A typing mistake in a table stops the whole run here instead of turning into a misleading
    // comparison.
    if (!document.isArray())
        qFatal("Test table: invalid JSON: %s", json);
    return document.array().first();
}

static QJsonValue propertyValue(const QJsonObject &description, const QString &name)
{
    const QJsonArray properties = description.value(QStringLiteral("properties")).toArray();
    // Each property is described by an array with the name at position 1 and the value at position
    // 3.
    for (const QJsonValue &property : properties) {
        if (property.toArray().at(1).toString() == name)
            return property.toArray().at(3);
    }
    // Undefined differs from a property whose value is null: inserting it into a QJsonObject
    // leaves the key out, so in a deep comparison a missing peer shows as {} and not as {"peer":
    // null}.
    return QJsonValue(QJsonValue::Undefined);
}

void tst_Wrapping::initTestCase()
{
    // Node::next() returns this type through the meta-object system, so it is registered once,
    // before any test invokes it.
    qRegisterMetaType<Node *>();
}

void tst_Wrapping::init()
{
    channel = std::make_unique<QTarvel>();
    t1 = std::make_unique<RecordingTransport>();
    t2 = std::make_unique<RecordingTransport>();
    nodes = std::make_unique<QObject>();
    // The names matter: normalized() turns a generated id into "$" plus this name, and knownBy()
    // lists objects by it.
    a = new Node(QStringLiteral("a"), nodes.get());
    b = new Node(QStringLiteral("b"), nodes.get());
    counter.setObjectName(QStringLiteral("counter"));
    // Exactly these three objects are registered, and checkTables() counts on that number.
    channel->registerObject(QStringLiteral("source"), &source);
    channel->registerObject(QStringLiteral("counter"), &counter);
    channel->registerObject(QStringLiteral("hub"), &hub);
    channel->connectTo(t1.get());
    channel->connectTo(t2.get());
    t1->init();
    t2->init();
    // Drops what the transports recorded while they were being initialised, so a test sees just
    // the messages it causes itself.
    t1->messages.clear();
    t2->messages.clear();
}

void tst_Wrapping::cleanup()
{
    // The channel goes first, while the transports and objects it refers to still exist. The nodes
    // go last of the four, as they may still be wrapped in it.
    channel.reset();
    t1.reset();
    t2.reset();
    nodes.reset();
    // The source outlives the row, and its variant may hold a pointer to a node that has just been
    // deleted.
    source.value = QVariant();
    hub.setPeer(nullptr);
}

QJsonValue tst_Wrapping::call(RecordingTransport *transport, const QString &object,
    const QString &method, const QJsonArray &args)
{
    return transport->invoke(object, method, args);
}

QString tst_Wrapping::give(RecordingTransport *transport, QObject *object)
{
    // The value stays in source afterwards, so a later call of its give method returns the same
    // object again. If the reply carries no id, the result is an empty string.
    source.value = QVariant::fromValue(object);
    return call(transport, QStringLiteral("source"), QStringLiteral("give"))
        .toObject()
        .value(QStringLiteral("id"))
        .toString();
}

QJsonValue tst_Wrapping::normalized(const QJsonValue &value, bool deep) const
{
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray())
            array.append(normalized(element, deep));
        return array;
    }
    if (!value.isObject())
        return value;

    const QJsonObject object = value.toObject();
    // Without the marker it is a plain map, whose members may themselves be references. {"n": 1,
    // "node": <reference to b>} keeps n and has node normalised.
    if (!object.contains(marker)) {
        QJsonObject members;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            members.insert(it.key(), normalized(it.value(), deep));
        return members;
    }

    QJsonObject reference;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key() == marker) {
            reference.insert(it.key(), it.value());
        } else if (it.key() == QLatin1String("id")) {
            const QString id = it.value().toString();
            // The id is looked up among the wrapped objects. A registered id such as "counter" is
            // not among them and is kept as it is, so the tables can tell the two kinds apart.
            const QObject *wrapped = censusOf(channel.get()).wrapped.value(id);
            if (!wrapped) {
                reference.insert(it.key(), id);
                continue;
            }
            // Two braces, four hyphens and 32 lower-case hexadecimal digits, 38 characters in all.
            // Other tests check just that length.
            static const QRegularExpression uuid(QStringLiteral(
                "^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));
            reference.insert(it.key(),
                uuid.match(id).hasMatch() ? QString(QLatin1Char('$') + wrapped->objectName())
                                          : QString(QStringLiteral("malformed:") + id));
        } else if (it.key() == QLatin1String("data") && it.value().isObject()
            && !it.value().toObject().isEmpty()) {
            const QJsonObject description = it.value().toObject();
            reference.insert(it.key(),
                deep ? QJsonValue(QJsonObject {{QStringLiteral("peer"),
                    normalized(propertyValue(description, QStringLiteral("peer")), deep)}})
                     : QJsonValue(true));
        } else {
            // Any other member is kept along with its JSON text, so the comparison fails and the
            // failure message shows what was sent.
            reference.insert(it.key(),
                QString(QStringLiteral("unexpected: ") + QString::fromUtf8(text(it.value()))));
        }
    }
    return reference;
}

QString tst_Wrapping::transportName(QTarvelAbstractTransport *transport) const
{
    if (transport == t1.get())
        return QStringLiteral("T1");
    if (transport == t2.get())
        return QStringLiteral("T2");
    // A transport that is neither of the two still gets an entry, so it makes the comparison in
    // the test fail instead of going unseen.
    return QStringLiteral("?");
}

// "name=T1,T2 other=T2" for every wrapped object, by name.
QString tst_Wrapping::knownBy() const
{
    QStringList entries;
    const Census census = censusOf(channel.get());
    for (auto it = census.wrapped.constBegin(); it != census.wrapped.constEnd(); ++it) {
        QStringList names;
        // The transports are listed in the order the publisher holds them, so "a=T1,T2" also says
        // that T1 came to know the object first.
        for (QTarvelAbstractTransport *transport : census.objects.value(it.value()).knownTo)
            names.append(transportName(transport));
        entries.append(it.value()->objectName() + QLatin1Char('=') + names.join(QLatin1Char(',')));
    }
    // Whole entries are sorted, not names. Since "." comes before "=", the entry "a.next=T1" is
    // placed before "a=T1", and the expected strings have to follow that.
    entries.sort();
    return entries.join(QLatin1Char(' '));
}

void tst_Wrapping::checkTables() const
{
    // All the checks use one snapshot, so they describe a single moment. A check that fails leaves
    // this function alone: the test is marked as failed, but its caller carries on.
    const Census census = censusOf(channel.get());
    // Wrapped ids and their objects agree, each client's ids with the clients of each
    // wrapped object, and no object is left marked as being described.
    QCOMPARE(census.inconsistencies, QStringList());
    // The source, the counter and the hub. A test that registers another object can't use this
    // function while that object is registered.
    QCOMPARE(channel->registeredObjects().size(), 3);
    QCOMPARE(census.objects.value(&counter).ids, QStringList {QStringLiteral("counter")});
    // Counts the objects that have at least one id. After a result with a and b in it this must be
    // 3 + 2 = 5, so an object with an id that is neither registered nor wrapped would be noticed.
    int published = 0;
    for (const Census::Object &object : census.objects)
        published += object.ids.isEmpty() ? 0 : 1;
    QCOMPARE(published, 3 + census.wrapped.size());

    // Counts the pairs of object and transport from the objects' side, to be compared with the
    // clients' side below. With "a=T1,T2 b=T2" this gives 3, and so must one id for T1 plus two
    // for T2.
    int transportCount = 0;
    for (auto it = census.wrapped.constBegin(); it != census.wrapped.constEnd(); ++it) {
        const Census::Object object = census.objects.value(it.value());
        QVERIFY(object.wrapped);
        QCOMPARE(object.ids, QStringList {it.key()});
        transportCount += object.knownTo.size();
        // Watched from the moment it is wrapped.
        QVERIFY(object.relayUses.contains(QMetaObjectPublisher::destroyedSignalIndex()));
    }
    int idCount = 0;
    for (const Census::Client &client : census.clients)
        idCount += client.wrappedIds.size();
    QCOMPARE(idCount, transportCount);
}

void tst_Wrapping::valueKinds_data()
{
    // The table is built before init() has run for its rows, when a and b don't exist yet. Each
    // row therefore stores a function, which is called once the nodes are there.
    QTest::addColumn<MakeValue>("make");
    // When set, the value is first fetched through T1, so that the request being checked meets an
    // object that is already wrapped.
    QTest::addColumn<bool>("primeThroughT1");
    // 1 requests the value through T1, anything else through T2.
    QTest::addColumn<int>("via");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("expectedKnownBy");

    const QByteArray refA = R"({"__QObject*__": true, "id": "$a", "data": true})";
    const QByteArray refB = R"({"__QObject*__": true, "id": "$b", "data": true})";

    QTest::newRow("a registered object is its id alone, and nothing is added")
        << MakeValue([](tst_Wrapping *t) { return QVariant::fromValue<QObject *>(&t->counter); })
        << false << 1 << QByteArray(R"({"__QObject*__": true, "id": "counter"})") << QString();
    QTest::newRow("a new object gets an id and data, and is known to the requesting transport")
        << MakeValue([](tst_Wrapping *t) { return QVariant::fromValue(t->a); }) << false << 1
        << refA << QStringLiteral("a=T1");
    QTest::newRow("a known object through a second transport keeps its id and adds it")
        << MakeValue([](tst_Wrapping *t) { return QVariant::fromValue(t->a); }) << true << 2 << refA
        << QStringLiteral("a=T1,T2");
    QTest::newRow("a known object through the same transport again adds nothing")
        << MakeValue([](tst_Wrapping *t) { return QVariant::fromValue(t->a); }) << true << 1 << refA
        << QStringLiteral("a=T1");
    // The second mention has data as well, because the first description is already finished by
    // then. Data is left out for an object that is still being described, as in the cycles test.
    QTest::newRow("a list of one new object twice carries data twice, the transport once")
        << MakeValue([](tst_Wrapping *t) {
               return QVariantList {QVariant::fromValue(t->a), QVariant::fromValue(t->a)};
           })
        << false << 1 << QByteArray("[" + refA + "," + refA + "]") << QStringLiteral("a=T1");
    QTest::newRow("a string list is an array of strings") << MakeValue([](tst_Wrapping *) {
        return QStringList {QStringLiteral("x"), QStringLiteral("y")};
    }) << false << 1 << QByteArray(R"(["x", "y"])") << QString();
    QTest::newRow("a variant map is an object, objects in it wrapped")
        << MakeValue([](tst_Wrapping *t) {
               return QVariantMap {
                   {QStringLiteral("n"), 1}, {QStringLiteral("node"), QVariant::fromValue(t->b)}};
           })
        << false << 1 << QByteArray(R"({"n": 1, "node": )" + refB + "}") << QStringLiteral("b=T1");
    QTest::newRow("a variant hash is an object") << MakeValue([](tst_Wrapping *) {
        return QVariantHash {{QStringLiteral("k"), QStringLiteral("v")},
            {QStringLiteral("list"), QVariantList {1, true}}};
    }) << false << 1 << QByteArray(R"({"k": "v", "list": [1, true]})")
                                                 << QString();
    QTest::newRow("an enumeration value is its number")
        << MakeValue([](tst_Wrapping *) { return QVariant::fromValue(Counter::Safe); }) << false
        << 1 << QByteArray("1") << QString();
    // Both flags set give 3, which shows that the combined value is sent, not one flag or a list
    // of names.
    QTest::newRow("a flags value is its number") << MakeValue([](tst_Wrapping *) {
        return QVariant::fromValue(NamingEdges::Options(NamingEdges::First) | NamingEdges::Second);
    }) << false << 1 << QByteArray("3") << QString();
    QTest::newRow("an invalid variant is null")
        << MakeValue([](tst_Wrapping *) { return QVariant(); }) << false << 1 << QByteArray("null")
        << QString();
    QTest::newRow("a null object pointer is null")
        << MakeValue([](tst_Wrapping *) { return QVariant::fromValue<QObject *>(nullptr); })
        << false << 1 << QByteArray("null") << QString();
    QTest::newRow("a script array of objects is wrapped element by element")
        << MakeValue([](tst_Wrapping *t) {
               QJSValue array = t->engine.newArray(2);
               array.setProperty(0, t->engine.newQObject(t->a));
               array.setProperty(1, t->engine.newQObject(t->b));
               return QVariant::fromValue(array);
           })
        << false << 1 << QByteArray("[" + refA + "," + refB + "]") << QStringLiteral("a=T1 b=T1");
    QTest::newRow("a JSON null stays null, not an empty array")
        << MakeValue([](tst_Wrapping *) { return QVariant::fromValue(QJsonValue()); }) << false << 1
        << QByteArray("null") << QString();
    QTest::newRow("a JSON string stays a string") << MakeValue([](tst_Wrapping *) {
        return QVariant::fromValue(QJsonValue(QStringLiteral("text")));
    }) << false << 1 << QByteArray(R"("text")") << QString();
    QTest::newRow("a JSON array is sent as it is") << MakeValue([](tst_Wrapping *) {
        return QVariant::fromValue(QJsonArray {1, QStringLiteral("x")});
    }) << false << 1 << QByteArray(R"([1, "x"])") << QString();
    QTest::newRow("a JSON object is sent as it is") << MakeValue([](tst_Wrapping *) {
        return QVariant::fromValue(QJsonObject {{QStringLiteral("k"), true}});
    }) << false << 1 << QByteArray(R"({"k": true})") << QString();
    QTest::newRow("a JSON undefined is null, so the response still carries its data") << MakeValue(
        [](tst_Wrapping *) {
            return QVariant::fromValue(QJsonValue(QJsonValue::Undefined));
        }) << false << 1 << QByteArray("null") << QString();
    QTest::newRow("a JSON document is its array") << MakeValue([](tst_Wrapping *) {
        return QVariant::fromValue(QJsonDocument(QJsonArray {2}));
    }) << false << 1 << QByteArray("[2]") << QString();
}

void tst_Wrapping::valueKinds()
{
    QFETCH(MakeValue, make);
    QFETCH(bool, primeThroughT1);
    QFETCH(int, via);
    QFETCH(QByteArray, expected);
    QFETCH(QString, expectedKnownBy);

    // Made once and kept, so the priming request and the checked one return the same object.
    source.value = make(this);
    QJsonValue primed;
    if (primeThroughT1)
        primed = call(t1.get(), QStringLiteral("source"), QStringLiteral("give"));

    // Installed after the priming request, so it covers just the request being checked.
    WarningCatcher warnings;
    const QJsonValue data
        = call(via == 1 ? t1.get() : t2.get(), QStringLiteral("source"), QStringLiteral("give"));
    // Checked separately, since text() writes an undefined value as null too, and the rows that
    // expect null would then pass without any data in the reply.
    QVERIFY(!data.isUndefined());
    QCOMPARE(text(normalized(data)), text(parsed(expected.constData())));
    // Normalising replaces the id by the object's name and so would hide a new id given to the
    // same object. The raw ids of both replies are compared for that reason.
    if (primeThroughT1)
        QCOMPARE(data.toObject().value(QStringLiteral("id")),
            primed.toObject().value(QStringLiteral("id")));
    QCOMPARE(knownBy(), expectedKnownBy);
    checkTables();
    QCOMPARE(warnings.warnings(), QStringList());
}

void tst_Wrapping::cycles_data()
{
    QTest::addColumn<bool>("mutual");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("expectedKnownBy");

    QTest::newRow("an object holding itself refers to itself without data")
        << false << QByteArray(R"({"__QObject*__": true, "id": "$a",
                              "data": {"peer": {"__QObject*__": true, "id": "$a"}}})")
        << QStringLiteral("a=T1");
    QTest::newRow("two objects holding each other end at the first")
        << true << QByteArray(R"({"__QObject*__": true, "id": "$a", "data": {"peer":
                                {"__QObject*__": true, "id": "$b", "data": {"peer":
                                  {"__QObject*__": true, "id": "$a"}}}}})")
        << QStringLiteral("a=T1 b=T1");
}

void tst_Wrapping::cycles()
{
    QFETCH(bool, mutual);
    QFETCH(QByteArray, expected);
    QFETCH(QString, expectedKnownBy);

    if (mutual) {
        a->setPeer(b);
        b->setPeer(a);
    } else {
        a->setPeer(a);
    }
    source.value = QVariant::fromValue(a);

    // The first time the object is new, every later time it is being described again.
    for (int round = 0; round < 3; ++round) {
        const QJsonValue data = call(t1.get(), QStringLiteral("source"), QStringLiteral("give"));
        QCOMPARE(text(normalized(data, true)), text(parsed(expected.constData())));
    }
    // Three rounds through the same transport must leave it listed once for each object.
    QCOMPARE(knownBy(), expectedKnownBy);
    checkTables();
}

void tst_Wrapping::transportsOfNewObjects_data()
{
    QTest::addColumn<bool>("wrappedEmitter");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expectedReceivers");
    QTest::addColumn<QString>("expectedKnownBy");

    // The wrapped emitter is b, known to T2 only.
    QTest::newRow("in a signal of a wrapped object: the emitter's transports") << true << "signal"
                                                                               << "T2"
                                                                               << "a=T2 b=T2";
    QTest::newRow("in a signal of a registered object: the current transports") << false << "signal"
                                                                                << "T1,T2"
                                                                                << "a=T1,T2";
    // The message reaches T2 alone, yet a becomes known to T1 as well: inside a list the emitter's
    // transports are not applied. This is the one kind of row where receivers and known transports
    // differ.
    QTest::newRow("in a list in a signal of a wrapped object: the current transports")
        << true << "list"
        << "T2"
        << "a=T1,T2 b=T2";
    QTest::newRow("in a property update of a wrapped object: the owner's transports")
        << true << "property"
        << "T2"
        << "a=T2 b=T2";
    QTest::newRow("in a property update of a registered object: the current transports")
        << false << "property"
        << "T1,T2"
        << "a=T1,T2";
}

void tst_Wrapping::transportsOfNewObjects()
{
    QFETCH(bool, wrappedEmitter);
    QFETCH(QString, how);
    QFETCH(QString, expectedReceivers);
    QFETCH(QString, expectedKnownBy);

    Node *emitter = wrappedEmitter ? b : &hub;
    // Fetching b through T2 wraps it for that transport alone, which is what the rows with a
    // wrapped emitter rest on. The hub needs no such step, being registered under its name.
    const QString emitterId = wrappedEmitter ? give(t2.get(), b) : QStringLiteral("hub");
    // T2 is the one transport that knows b. For the hub T1 alone connects to the signal, yet the
    // table expects both transports to receive it.
    RecordingTransport *subscriber = wrappedEmitter ? t2.get() : t1.get();
    const QMetaObject *metaObject = emitter->metaObject();
    if (how == QLatin1String("property")) {
        // Batches are paced per client: both are ready for one.
        t1->deliver(R"({"type": 4})");
        t2->deliver(R"({"type": 4})");
    } else {
        // indexOfSignal() looks for the normalised signature, without spaces or parameter names.
        // The client then connects by the index found.
        const char *signature
            = how == QLatin1String("signal") ? "sent(QObject*)" : "sentList(QVariantList)";
        subscriber->deliver(
            QJsonObject {{QStringLiteral("type"), QMetaObjectPublisher::TypeConnectToSignal},
                {QStringLiteral("object"), emitterId},
                {QStringLiteral("signal"), metaObject->indexOfSignal(signature)}});
    }
    // The setup has produced messages of its own, such as the reply that carried b, and exactly
    // one message per receiver is allowed below.
    t1->messages.clear();
    t2->messages.clear();

    int messageType = QMetaObjectPublisher::TypeSignal;
    if (how == QLatin1String("signal")) {
        Q_EMIT emitter->sent(a);
    } else if (how == QLatin1String("list")) {
        Q_EMIT emitter->sentList(QVariantList {QVariant::fromValue<QObject *>(a)});
    } else {
        messageType = QMetaObjectPublisher::TypePropertyUpdate;
        emitter->setPeer(a);
        // A property change is not sent by the setter itself but collected, so the batch is sent
        // here instead of waiting for it.
        sendBatch(channel.get());
        QVERIFY(!subscriber->messages.isEmpty());
    }

    // Collected in the fixed order T1, T2 to match the table. The message kept for the checks
    // below is the last receiver's.
    QStringList receivers;
    QJsonObject message;
    for (RecordingTransport *transport : {t1.get(), t2.get()}) {
        if (transport->messages.isEmpty())
            continue;
        receivers.append(transportName(transport));
        QCOMPARE(transport->messages.size(), 1);
        message = transport->messages.first();
        QCOMPARE(message.value(QStringLiteral("type")).toInt(), messageType);
    }
    QCOMPARE(receivers.join(QLatin1Char(',')), expectedReceivers);

    QJsonValue reference;
    if (how == QLatin1String("signal")) {
        reference = message.value(QStringLiteral("args")).toArray().at(0);
    } else if (how == QLatin1String("list")) {
        // The first index picks the signal's argument, which is the list, and the second picks the
        // object in it.
        reference = message.value(QStringLiteral("args")).toArray().at(0).toArray().at(0);
    } else {
        const QJsonObject entry = message.value(QStringLiteral("data")).toArray().at(0).toObject();
        QCOMPARE(entry.value(QStringLiteral("object")).toString(), emitterId);
        // An update names its properties by index, written as a string key. The peer is looked up
        // by name so that the test doesn't depend on its position.
        const int peerIndex = metaObject->indexOfProperty("peer");
        reference = entry.value(QStringLiteral("properties"))
                        .toObject()
                        .value(QString::number(peerIndex));
    }
    QCOMPARE(text(normalized(reference)),
        text(parsed(R"({"__QObject*__": true, "id": "$a", "data": true})")));
    QCOMPARE(knownBy(), expectedKnownBy);
    checkTables();
}

void tst_Wrapping::newObjectWithoutAnyTransport()
{
    // A channel of its own, with no transport connected, so the one from init() plays no part.
    QTarvel lonely;
    QMetaObjectPublisher *p = QTarvelPrivate::get(&lonely)->publisher;
    // Called directly, as without a transport no client could ask for the object. The last
    // argument names no object on this channel, so no transports can be taken from an owner
    // either.
    const QJsonObject reference
        = p->wrapResult(QVariant::fromValue(a), nullptr, QStringLiteral("nobody")).toObject();

    const QString id = reference.value(QStringLiteral("id")).toString();
    QCOMPARE(id.size(), 38);
    QVERIFY(reference.value(QStringLiteral("data")).isObject());
    Census census = censusOf(&lonely);
    QCOMPARE(census.wrapped.value(id), a);
    QCOMPARE(census.objects.value(a).ids, QStringList {id});
    QVERIFY(census.objects.value(a).knownTo.isEmpty());
    QVERIFY(census.clients.isEmpty());

    // Nothing lets it go but its end.
    const QObject *address = a;
    delete a;
    a = nullptr;
    census = censusOf(&lonely);
    QCOMPARE(traces(census, address), QStringList());
    QVERIFY(census.objects.isEmpty());
}

void tst_Wrapping::metaObjectsBuiltAtRunTimeAreNotTakenForOthers()
{
    // Two meta-objects made at run time, one after the other at the same address.
    QMetaObject shown = Node::staticMetaObject;
    Shapeshifter first(QStringLiteral("first"), nodes.get());
    first.shown = &shown;
    source.value = QVariant::fromValue<QObject *>(&first);
    const QJsonObject node
        = call(t1.get(), QStringLiteral("source"), QStringLiteral("give")).toObject();
    // The objectName every QObject has, and peer.
    QCOMPARE(node[QStringLiteral("data")][QStringLiteral("properties")].toArray().size(), 2);

    // Overwrites the copy in place. A publisher that remembered descriptions by address alone
    // would now describe the second object with Node's 2 properties instead of Shape's 3.
    shown = Shape::staticMetaObject;
    Shapeshifter second(QStringLiteral("second"), nodes.get());
    second.shown = &shown;
    source.value = QVariant::fromValue<QObject *>(&second);
    const QJsonObject shape
        = call(t1.get(), QStringLiteral("source"), QStringLiteral("give")).toObject();
    const QJsonArray properties
        = shape[QStringLiteral("data")][QStringLiteral("properties")].toArray();
    QCOMPARE(properties.size(), 3);
    // Position 2 follows objectName at 0 and peer at 1. The same index is the key "2" in the
    // update checked at the end.
    QCOMPARE(properties.at(2).toArray().at(1), QJsonValue(QStringLiteral("sides")));

    // Its notify signal is watched as its meta-object declares it.
    t1->messages.clear();
    t1->deliver("{\"type\": 4}");
    second.setSides(4);
    sendBatch(channel.get());
    QCOMPARE(t1->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
    const QJsonObject entry = t1->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate)
                                  .first()[QStringLiteral("data")]
                                  .toArray()
                                  .first()
                                  .toObject();
    QCOMPARE(entry[QStringLiteral("object")], shape[QStringLiteral("id")]);
    QCOMPARE(entry[QStringLiteral("properties")][QStringLiteral("2")], QJsonValue(4));
}

void tst_Wrapping::chainOfReturnedObjects()
{
    // Just the first object comes from source. Each further call goes to the id returned by the
    // previous one, so it works only if a wrapped object can be called right after its reply.
    QString id = give(t1.get(), a);
    QStringList ids {id};
    for (int step = 0; step < 2; ++step) {
        const QJsonObject reference = call(t1.get(), id, QStringLiteral("next")).toObject();
        QVERIFY(reference.value(QStringLiteral("data")).isObject());
        id = reference.value(QStringLiteral("id")).toString();
        // A repeated id would mean that two different nodes share one.
        QVERIFY(!ids.contains(id));
        ids.append(id);
    }
    QCOMPARE(call(t1.get(), id, QStringLiteral("name")), QJsonValue(QStringLiteral("a.next.next")));
    QCOMPARE(knownBy(), QStringLiteral("a.next.next=T1 a.next=T1 a=T1"));
    checkTables();
}

void tst_Wrapping::aWrappedObjectThatIsRegisteredKeepsOnlyItsRegisteredId()
{
    const QString generated = give(t1.get(), a);
    QVERIFY(censusOf(channel.get()).wrapped.contains(generated));
    // From here the object could be reached by two ids, the generated one and "late". The census
    // check that follows requires the tables to agree right after the change, before any further
    // message.
    channel->registerObject(QStringLiteral("late"), a);
    QCOMPARE(censusOf(channel.get()).inconsistencies, QStringList());
    QCOMPARE(call(t1.get(), QStringLiteral("late"), QStringLiteral("name")),
        QJsonValue(QStringLiteral("a")));
    // Once it dies nothing is left that names it: the generated id is refused as one that
    // never existed, not followed.
    delete a;
    a = nullptr;
    QVERIFY(censusOf(channel.get()).wrapped.isEmpty());
    // Both replies are compared with each other instead of a fixed value, so the test doesn't
    // depend on what a refusal looks like.
    QCOMPARE(call(t1.get(), generated, QStringLiteral("name")),
        call(t1.get(), QStringLiteral("never"), QStringLiteral("name")));
    QCOMPARE(censusOf(channel.get()).inconsistencies, QStringList());
}

void tst_Wrapping::scriptValuesPassTheOwnerIdOn_data()
{
    QTest::addColumn<bool>("inArray");
    QTest::newRow("an object in a script value gets the owner's transports") << false;
    QTest::newRow("objects in a script array get the current transports") << true;
}

void tst_Wrapping::scriptValuesPassTheOwnerIdOn()
{
    ProbeHost host;
    QFETCH(bool, inArray);

    RecordingTransport other;
    host.channel->connectTo(&other);
    host.transport->init();
    other.init();
    // The owner is created by a method call, so it is a wrapped object known to the requesting
    // transport and not to the other one.
    const QString ownerId
        = host.transport
              ->invoke(QStringLiteral("probe"), QStringLiteral("make"), {QStringLiteral("owner")})
              .toObject()
              .value(QStringLiteral("id"))
              .toString();
    auto *owner = qobject_cast<Probe *>(host.publisher()->unwrapObject(ownerId));
    QVERIFY(owner);
    // Two transports are connected but the owner is known to one. Without this difference both
    // rows would expect the same transports and prove nothing.
    QCOMPARE(censusOf(host.channel).objects.value(owner).knownTo,
        QVector<QTarvelAbstractTransport *> {host.transport});

    QJSEngine engine;
    auto *held
        = new Probe(QStringLiteral("held"), owner); // a parent keeps it out of the engine's hands
    // The same script value is used alone or as the single element of an array, so the two rows
    // differ in nothing but the array around it.
    QJSValue script = engine.newQObject(held);
    if (inArray) {
        QJSValue array = engine.newArray(1);
        array.setProperty(0, script);
        script = array;
    }
    owner->setScript(script);
    host.transport->messages.clear();
    other.messages.clear();
    host.transport->deliver(R"({"type": 4})");
    sendBatch(host.channel);
    QCOMPARE(host.transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
    // The update follows the owner's transports in both rows. In the array row the other transport
    // thus comes to know the held object without having been sent anything.
    QVERIFY(other.messages.isEmpty());

    const QJsonObject entry
        = host.transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate)
              .first()
              .value(QStringLiteral("data"))[0]
              .toObject();
    QCOMPARE(entry.value(QStringLiteral("object")).toString(), ownerId);
    const QString scriptKey = QString::number(owner->metaObject()->indexOfProperty("script"));
    QJsonValue reference = entry.value(QStringLiteral("properties"))[scriptKey];
    if (inArray)
        reference = reference[0];
    const QString heldId = reference[QStringLiteral("id")].toString();
    QCOMPARE(heldId.size(), 38);
    QVERIFY(reference[QStringLiteral("data")].isObject());
    const Census census = censusOf(host.channel);
    QCOMPARE(census.wrapped.value(heldId), held);
    // The comparison includes the order: the host's transport first, then the one connected after
    // it.
    const QVector<QTarvelAbstractTransport *> expected = inArray
        ? QVector<QTarvelAbstractTransport *> {host.transport, &other}
        : QVector<QTarvelAbstractTransport *> {host.transport};
    QCOMPARE(census.objects.value(held).knownTo, expected);
    // The transport is declared after the host and so is destroyed before it, which is why it
    // leaves the channel here.
    host.channel->disconnectFrom(&other);
}

QTEST_GUILESS_MAIN(tst_Wrapping)

#include "tst_wrapping.moc"
