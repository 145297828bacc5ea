// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "recordingtransport.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAccessPolicy>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtTest/QTest>

// Checks the type information a channel adds to its answer when a client's init request asks for
// the "types" extension. init() registers a Station with a fresh channel and connects a recording
// transport; typedInit() delivers the request and returns the last recorded message, in which the
// tests look up the station's description. indexOf() turns a member's name into its index, and
// that index, written as a string, is the key of the member's entry under "types". Expected values
// are JSON text parsed by jsonValue(), so key order and spacing do not matter. Part is the class
// that some of Station's members point to.
class Part : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString label READ label CONSTANT)
public:
    explicit Part(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    QString label() const { return QStringLiteral("part"); }
    // Returns its own class, so following the pointer types of Part's members leads back to Part.
    // The test for "classes" relies on this to show that such a cycle still gives one description.
    Q_INVOKABLE Part *next() { return new Part(this); }
};

// One member of each kind the type information tells apart.
class Station : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int level READ level WRITE setLevel NOTIFY levelChanged)
    Q_PROPERTY(double reading READ reading NOTIFY readingChanged)
    Q_PROPERTY(QString serial READ serial CONSTANT)
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(Options options READ options CONSTANT)
    Q_PROPERTY(Part *part READ part CONSTANT)
    Q_PROPERTY(QStringList names READ names CONSTANT)
public:
    // The values leave out 1 on purpose of the check: the expected {"Idle": 0, "Busy": 2} matches
    // the enumerators' values and would not match their positions 0 and 1.
    enum Mode { Idle = 0, Busy = 2 };
    Q_ENUM(Mode)
    enum Option { Loud = 0x1, Bright = 0x2 };
    // The type becomes QFlags<Option>, and Q_FLAG registers it under the name Options. The
    // expected entry therefore carries the name "Options", while its keys Loud and Bright come
    // from Option.
    Q_DECLARE_FLAGS(Options, Option)
    Q_FLAG(Options)

    explicit Station(QObject *parent = nullptr)
        : QObject(parent)
        , m_part(new Part(this))
    {
    }

    int level() const { return m_level; }
    void setLevel(int level) { m_level = level; }
    double reading() const { return 1.5; }
    QString serial() const { return QStringLiteral("S-1"); }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }
    Options options() const { return Loud; }
    Part *part() const { return m_part; }
    QStringList names() const { return {}; }

    Q_INVOKABLE double measure(int samples, const QString &unit) { return samples * unit.size(); }
    // The parameter is spelled with its class, the mode property without it. The tests expect each
    // spelling as the type ("Station::Mode" here, "Mode" there) with the same "enum" entry beside
    // it.
    Q_INVOKABLE QString describe(Station::Mode mode) { return QString::number(mode); }
    // Each call makes a new Part owned by the station, so two clients that invoke it get two
    // different objects.
    Q_INVOKABLE Part *makePart() { return new Part(this); }
    // Its result type is plain QObject*, which must not add an entry to "classes".
    Q_INVOKABLE QObject *anyObject() { return this; }

public Q_SLOTS:
    void reset() { }

Q_SIGNALS:
    void levelChanged(int level);
    void readingChanged();
    void modeChanged();
    // Unlike the three signals above, this one is no property's NOTIFY signal, so it is found in
    // the description's own "signals" list.
    void alarm(const QString &reason, Station::Mode mode);

private:
    // Created in the constructor with the station as its parent, so it is deleted together with
    // the station.
    Part *m_part;
    int m_level = 0;
    Mode m_mode = Idle;
};

// Lets no client write the station's level.
class FixedLevelPolicy : public QTarvelAccessPolicy
{
public:
    bool canWriteProperty(
        QTarvelAbstractTransport *, const QObject *, const QMetaProperty &property) const override
    {
        // qstrcmp() gives 0 for equal strings, so the answer is false for "level" and true for
        // every other name. The object is not looked at: a property called "level" on another
        // class would be refused too.
        return qstrcmp(property.name(), "level") != 0;
    }
};

namespace {

QJsonValue jsonValue(const char *json)
{
    // The brackets make an array of the text, so one value of whatever kind can be parsed and then
    // taken out as element 0. Text that is not valid JSON leaves the array empty, and at(0) then
    // gives an undefined value.
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

// A null pointer leaves the "extensions" member out altogether, which is a different request from
// one that sends the member without "types" in it.
QJsonObject initRequest(const char *extensions)
{
    QJsonObject request {{QStringLiteral("type"), 3}, {QStringLiteral("id"), 0}};
    if (extensions)
        request[QStringLiteral("extensions")] = jsonValue(extensions);
    return request;
}

// The index a description lists a member under, by its name.
int indexOf(const QJsonObject &description, const QString &kind, const QString &name)
{
    // A kind the description does not have gives an empty array, so the loop is skipped and the
    // result is -1.
    for (const QJsonValue &entry : description.value(kind).toArray()) {
        const QJsonArray fields = entry.toArray();
        // Property entries start with index then name, method and signal entries with name then
        // index. A property entry beginning [1, "level"] gives 1, and a method entry beginning
        // ["reset()", 7] gives 7. Methods may be looked up by full signature or by plain name,
        // whichever the list holds; the first match wins.
        if (kind == QLatin1String("properties") ? fields.at(1) == name : fields.at(0) == name)
            return kind == QLatin1String("properties") ? fields.at(0).toInt()
                                                       : fields.at(1).toInt();
    }
    return -1;
}

} // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so no row sees
// a client or policy left over from another.
class tst_Types : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void descriptionsNameTheTypeOfEveryMember_data();
    void descriptionsNameTheTypeOfEveryMember();
    void notifySignalsAreTypedThoughNotListed();
    void clientsThatDoNotAskSeeNothingNew_data();
    void clientsThatDoNotAskSeeNothingNew();
    void classesThatMembersPointToAreDescribedOnce();
    void wrappedObjectsCarryTypesOnlyForClientsThatAsked();
    void propertiesThePolicyKeepsFromWritingAreNotWritable();

private:
    QJsonObject typedInit();

    // These three are created in init() and deleted in cleanup(); they have no QObject parent.
    QTarvel *channel = nullptr;
    RecordingTransport *transport = nullptr;
    Station *station = nullptr;
};

void tst_Types::init()
{
    // Registers Part* under its type name, so that the name can be resolved to a type at run time.
    qRegisterMetaType<Part *>();
    channel = new QTarvel;
    transport = new RecordingTransport;
    station = new Station;
    channel->registerObject(QStringLiteral("station"), station);
    channel->connectTo(transport);
}

void tst_Types::cleanup()
{
    // The channel goes first, while the transport and the station it was given still exist.
    delete channel;
    delete transport;
    delete station;
}

QJsonObject tst_Types::typedInit()
{
    transport->deliver(initRequest(R"({"types": 1})"));
    // Taken without running the event loop, so the answer must have been recorded by the time
    // deliver() returns. last() needs a list that is not empty.
    return transport->messages.last();
}

void tst_Types::descriptionsNameTheTypeOfEveryMember_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("member");
    // JSON text, parsed before the comparison. The whole entry is compared, so an extra key in the
    // actual entry fails the row just as a missing one does.
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("a writable, notified property")
        << "properties"
        << "level" << QByteArray(R"({"type": "int", "writable": true, "constant": false})");
    QTest::newRow("a property without setter is not writable")
        << "properties"
        << "reading" << QByteArray(R"({"type": "double", "writable": false, "constant": false})");
    QTest::newRow("a constant property")
        << "properties"
        << "serial" << QByteArray(R"({"type": "QString", "writable": false, "constant": true})");
    QTest::newRow("an enumeration property names its enumerator and keys")
        << "properties"
        << "mode" << QByteArray(R"({"type": "Mode", "writable": true, "constant": false, "enum":
                  {"name": "Mode", "scope": "Station", "flag": false, "values": {"Idle": 0, "Busy": 2}}})");
    // The values are declared in hexadecimal but expected as the plain numbers 1 and 2.
    QTest::newRow("a flags property is marked as flags")
        << "properties"
        << "options"
        << QByteArray(R"({"type": "Options", "writable": false, "constant": true, "enum":
                  {"name": "Options", "scope": "Station", "flag": true, "values": {"Loud": 1, "Bright": 2}}})");
    QTest::newRow("an object property names the pointer type")
        << "properties"
        << "part" << QByteArray(R"({"type": "Part*", "writable": false, "constant": true})");
    // The signature is in Qt's normalized form: the parameter declared as const QString & appears
    // as QString, both in the member's name and in its type.
    QTest::newRow("a method's parameters and result")
        << "methods"
        << "measure(int,QString)"
        << QByteArray(R"({"name": "measure", "returns": {"type": "double"},
                  "parameters": [{"name": "samples", "type": "int"}, {"name": "unit", "type": "QString"}]})");
    // The plain name is listed with an index of its own accord, and looking it up must lead to the
    // same entry as the full signature in the row above.
    QTest::newRow("a plain name shares its first overload's entry")
        << "methods"
        << "measure" << QByteArray(R"({"name": "measure", "returns": {"type": "double"},
                  "parameters": [{"name": "samples", "type": "int"}, {"name": "unit", "type": "QString"}]})");
    QTest::newRow("an enumeration parameter written with its class")
        << "methods"
        << "describe(Station::Mode)"
        << QByteArray(
               R"({"name": "describe", "returns": {"type": "QString"}, "parameters": [{"name": "mode",
                  "type": "Station::Mode", "enum": {"name": "Mode", "scope": "Station", "flag": false,
                  "values": {"Idle": 0, "Busy": 2}}}]})");
    // Neither "returns" nor "parameters" is left out when there is nothing to tell: the type is
    // "void" and the array is empty.
    QTest::newRow("a slot returns void")
        << "methods"
        << "reset()"
        << QByteArray(R"({"name": "reset", "returns": {"type": "void"}, "parameters": []})");
    // Signal entries use "arguments" where methods use "parameters", and have no "returns".
    QTest::newRow("a signal's arguments")
        << "signals"
        << "alarm(QString,Station::Mode)"
        << QByteArray(R"({"name": "alarm", "arguments": [{"name": "reason", "type": "QString"},
                  {"name": "mode", "type": "Station::Mode", "enum": {"name": "Mode", "scope": "Station",
                  "flag": false, "values": {"Idle": 0, "Busy": 2}}}]})");
}

void tst_Types::descriptionsNameTheTypeOfEveryMember()
{
    QFETCH(QString, kind);
    QFETCH(QString, member);
    QFETCH(QByteArray, expected);

    const QJsonObject description = typedInit()
                                        .value(QStringLiteral("data"))
                                        .toObject()
                                        .value(QStringLiteral("station"))
                                        .toObject();
    const int index = indexOf(description, kind, member);
    // Checked before the index is used as a key; the message names the member that was not listed.
    QVERIFY2(index >= 0, qPrintable(member));
    const QJsonObject types = description.value(QStringLiteral("types")).toObject();
    QCOMPARE(types.value(QStringLiteral("class")).toString(), QStringLiteral("Station"));
    // The keys are indexes as strings: if the list gives level the index 1, its entry is
    // types["properties"]["1"].
    QCOMPARE(types.value(kind).toObject().value(QString::number(index)),
        jsonValue(expected.constData()));
}

void tst_Types::notifySignalsAreTypedThoughNotListed()
{
    const QJsonObject description = typedInit()
                                        .value(QStringLiteral("data"))
                                        .toObject()
                                        .value(QStringLiteral("station"))
                                        .toObject();
    // The signal is not listed, so its index cannot come from the description. Taking it from the
    // meta-object also pins down that the keys under "types" are meta-object indexes.
    const int notifyIndex = station->metaObject()->indexOfSignal("levelChanged(int)");
    QCOMPARE(indexOf(description, QStringLiteral("signals"), QStringLiteral("levelChanged")), -1);
    QCOMPARE(description.value(QStringLiteral("types"))
                 .toObject()
                 .value(QStringLiteral("signals"))
                 .toObject()
                 .value(QString::number(notifyIndex)),
        jsonValue(R"({"name": "levelChanged", "arguments": [{"name": "level", "type": "int"}]})"));
}

void tst_Types::clientsThatDoNotAskSeeNothingNew_data()
{
    QTest::addColumn<QByteArray>("extensions"); // empty: no extensions member at all

    QTest::newRow("a client that asks for no extensions") << QByteArray();
    QTest::newRow("a client that asks only for errors") << QByteArray(R"({"errors": 1})");
    // The key is present here, but version 0 has to count as not asking.
    QTest::newRow("a client that asks for types version 0") << QByteArray(R"({"types": 0})");
}

void tst_Types::clientsThatDoNotAskSeeNothingNew()
{
    QFETCH(QByteArray, extensions);

    // A second client with its own request, on the channel that init() set up.
    RecordingTransport plain;
    channel->connectTo(&plain);
    plain.deliver(initRequest(extensions.isEmpty() ? nullptr : extensions.constData()));
    const QJsonObject answer = plain.messages.last();
    QVERIFY(!answer.contains(QStringLiteral("classes")));
    QVERIFY(
        !answer.value(QStringLiteral("extensions")).toObject().contains(QStringLiteral("types")));
    const QJsonObject description = answer.value(QStringLiteral("data"))
                                        .toObject()
                                        .value(QStringLiteral("station"))
                                        .toObject();
    // keys() returns the names sorted, so the expected list is alphabetical. Comparing the
    // complete list also catches additions other than "types".
    QCOMPARE(description.keys(),
        (QStringList {QStringLiteral("enums"), QStringLiteral("methods"),
            QStringLiteral("properties"), QStringLiteral("signals")}));
    // The part in a property is described for this client too, without types.
    QVERIFY(!QJsonDocument(answer).toJson().contains("\"types\""));
    // The channel lives until cleanup(), longer than this local transport, so the two are parted
    // first.
    channel->disconnectFrom(&plain);
}

void tst_Types::classesThatMembersPointToAreDescribedOnce()
{
    const QJsonObject answer = typedInit();
    // The answer names the extension and version that were granted.
    QCOMPARE(answer.value(QStringLiteral("extensions")), jsonValue(R"({"types": 1})"));
    const QJsonObject classes = answer.value(QStringLiteral("classes")).toObject();
    // Part is pointed to by a property, a method's result and its own method; QObject*
    // says nothing about the object, and Station is described already.
    QCOMPARE(classes.keys(), QStringList {QStringLiteral("Part")});
    const QJsonObject part = classes.value(QStringLiteral("Part")).toObject();
    QCOMPARE(
        part.value(QStringLiteral("types")).toObject().value(QStringLiteral("class")).toString(),
        QStringLiteral("Part"));
    // Part's own methods are indexed in its class description just as the station's are, so the
    // same lookup works on it.
    const int nextIndex = indexOf(part, QStringLiteral("methods"), QStringLiteral("next()"));
    QVERIFY(nextIndex >= 0);
    QCOMPARE(part.value(QStringLiteral("types"))
                 .toObject()
                 .value(QStringLiteral("methods"))
                 .toObject()
                 .value(QString::number(nextIndex))
                 .toObject()
                 .value(QStringLiteral("returns")),
        jsonValue(R"({"type": "Part*"})"));
    // A class layout carries no values.
    for (const QJsonValue &property : part.value(QStringLiteral("properties")).toArray())
        QCOMPARE(property.toArray().size(), 3);
}

void tst_Types::wrappedObjectsCarryTypesOnlyForClientsThatAsked()
{
    // Called for its effect on the shared transport, which from here on counts as a client that
    // asked for types; the answer is not needed.
    typedInit();
    RecordingTransport plain;
    channel->connectTo(&plain);
    plain.init();

    const QJsonObject typedPart
        = transport->invoke(QStringLiteral("station"), QStringLiteral("makePart")).toObject();
    QCOMPARE(typedPart.value(QStringLiteral("data"))
                 .toObject()
                 .value(QStringLiteral("types"))
                 .toObject()
                 .value(QStringLiteral("class"))
                 .toString(),
        QStringLiteral("Part"));
    const QJsonObject plainPart
        = plain.invoke(QStringLiteral("station"), QStringLiteral("makePart")).toObject();
    // Without this check the next one would also pass for missing data, because toObject() then
    // gives an empty object that contains nothing.
    QVERIFY(plainPart.value(QStringLiteral("data")).isObject());
    QVERIFY(!plainPart.value(QStringLiteral("data")).toObject().contains(QStringLiteral("types")));
    channel->disconnectFrom(&plain);
}

void tst_Types::propertiesThePolicyKeepsFromWritingAreNotWritable()
{
    FixedLevelPolicy policy;
    // Set before the request is delivered, so the description is built with the policy in force.
    channel->setAccessPolicy(&policy);
    const QJsonObject description = typedInit()
                                        .value(QStringLiteral("data"))
                                        .toObject()
                                        .value(QStringLiteral("station"))
                                        .toObject();
    const QJsonObject properties = description.value(QStringLiteral("types"))
                                       .toObject()
                                       .value(QStringLiteral("properties"))
                                       .toObject();
    // For a property that is not listed the key becomes "-1", and the result is an undefined
    // value. That equals neither true nor false, so a missing entry fails both comparisons below.
    const auto writable = [&](const char *name) {
        const int index = indexOf(description, QStringLiteral("properties"), QLatin1String(name));
        return properties.value(QString::number(index))
            .toObject()
            .value(QStringLiteral("writable"));
    };
    QCOMPARE(writable("level"), QJsonValue(false));
    // mode has a setter and is not named by the policy, which shows that only the refused property
    // changes.
    QCOMPARE(writable("mode"), QJsonValue(true));
    // The policy is a local and the channel outlives it until cleanup(), so it is taken off before
    // returning.
    channel->setAccessPolicy(nullptr);
}

QTEST_MAIN(tst_Types)

#include "tst_types.moc"
