// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "recordingtexttransport.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>
#include <qttarvelcompat_p.h>

#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QMap>
#include <QtCore/QMetaProperty>
#include <QtCore/QSet>
#include <QtCore/QVector>
#include <QtTest/QTest>

#include <cmath>
#include <limits>
#include <vector>

// The class that typed object parameters and properties ask for.
class Target : public QObject
{
    Q_OBJECT
};

// The object that setProperty() writes to, with one property for each kind of target: number,
// text, read-only value, flags, enumeration and object pointer. The values outlive a test row, so
// init() puts them back.
class Writable : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int number MEMBER m_number)
    Q_PROPERTY(QString text MEMBER m_text)
    Q_PROPERTY(int constant READ constant)
    Q_PROPERTY(Options options READ options WRITE setOptions)
    Q_PROPERTY(Mode mode MEMBER m_mode)
    Q_PROPERTY(Target *partner MEMBER m_partner)
public:
    // The enumerators are single bits, so the number 3 in the rows below means First | Second,
    // that is 0x1 | 0x2.
    enum Option { NoOption = 0x0, First = 0x1, Second = 0x2 };
    Q_DECLARE_FLAGS(Options, Option)
    Q_FLAG(Options)
    enum Mode { Fast, Safe };
    // Registers the enumeration with the meta-object, so that the property is known as an
    // enumeration. Fast is 0 and Safe is 1; the rows send 1 to see a change from the value that
    // init() sets.
    Q_ENUM(Mode)

    int constant() const { return 1; }
    Options options() const { return m_options; }
    void setOptions(Options options) { m_options = options; }

    // Public, so that init() can reset them directly, without the property system that the test is
    // about.
    int m_number = 0;
    QString m_text;
    Options m_options;
    Mode m_mode = Fast;
    Target *m_partner = nullptr;
};
// Makes First | Second yield Options and not a plain int, which the rows rely on when they build
// the expected flags.
Q_DECLARE_OPERATORS_FOR_FLAGS(Writable::Options)

// Every common container as a method's result and as a property, each property read by the
// method of its name (but for the pair, which Qt 5 reads with a warning of its own). The
// objects in them are the published "element" and null.
class Containers : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<int> listOfInt READ listOfInt CONSTANT)
    Q_PROPERTY(QVector<int> vectorOfInt READ vectorOfInt CONSTANT)
    Q_PROPERTY(std::vector<int> stdVectorOfInt READ stdVectorOfInt CONSTANT)
    Q_PROPERTY(QList<double> listOfDouble READ listOfDouble CONSTANT)
    Q_PROPERTY(QVector<double> vectorOfDouble READ vectorOfDouble CONSTANT)
    Q_PROPERTY(std::vector<double> stdVectorOfDouble READ stdVectorOfDouble CONSTANT)
    Q_PROPERTY(QVector<qreal> vectorOfReal READ vectorOfReal CONSTANT)
    Q_PROPERTY(QList<float> listOfFloat READ listOfFloat CONSTANT)
    Q_PROPERTY(QList<qint64> listOfInt64 READ listOfInt64 CONSTANT)
    Q_PROPERTY(QList<bool> listOfBool READ listOfBool CONSTANT)
    Q_PROPERTY(QVector<bool> vectorOfBool READ vectorOfBool CONSTANT)
    Q_PROPERTY(std::vector<bool> stdVectorOfBool READ stdVectorOfBool CONSTANT)
    Q_PROPERTY(QStringList stringList READ stringList CONSTANT)
    Q_PROPERTY(QList<QString> listOfString READ listOfString CONSTANT)
    Q_PROPERTY(QVector<QString> vectorOfString READ vectorOfString CONSTANT)
    Q_PROPERTY(std::vector<QString> stdVectorOfString READ stdVectorOfString CONSTANT)
    Q_PROPERTY(QByteArrayList byteArrayList READ byteArrayList CONSTANT)
    Q_PROPERTY(QVariantList variantList READ variantList CONSTANT)
    Q_PROPERTY(QVector<QVariant> vectorOfVariant READ vectorOfVariant CONSTANT)
    Q_PROPERTY(std::vector<QVariant> stdVectorOfVariant READ stdVectorOfVariant CONSTANT)
    Q_PROPERTY(QList<QVariantMap> listOfVariantMap READ listOfVariantMap CONSTANT)
    Q_PROPERTY(QList<QObject *> listOfObject READ listOfObject CONSTANT)
    Q_PROPERTY(QObjectList objectList READ objectList CONSTANT)
    Q_PROPERTY(QVector<QObject *> vectorOfObject READ vectorOfObject CONSTANT)
    Q_PROPERTY(std::vector<QObject *> stdVectorOfObject READ stdVectorOfObject CONSTANT)
    Q_PROPERTY(QList<Target *> listOfTarget READ listOfTarget CONSTANT)
    Q_PROPERTY(std::vector<Target *> stdVectorOfTarget READ stdVectorOfTarget CONSTANT)
    Q_PROPERTY(QMap<QString, int> mapOfInt READ mapOfInt CONSTANT)
    Q_PROPERTY(QMap<QString, double> mapOfDouble READ mapOfDouble CONSTANT)
    Q_PROPERTY(QMap<QString, bool> mapOfBool READ mapOfBool CONSTANT)
    Q_PROPERTY(QMap<QString, QString> mapOfString READ mapOfString CONSTANT)
    Q_PROPERTY(QMap<QString, QObject *> mapOfObject READ mapOfObject CONSTANT)
    Q_PROPERTY(QVariantMap variantMap READ variantMap CONSTANT)
    Q_PROPERTY(QHash<QString, int> hashOfInt READ hashOfInt CONSTANT)
    Q_PROPERTY(QHash<QString, double> hashOfDouble READ hashOfDouble CONSTANT)
    Q_PROPERTY(QHash<QString, bool> hashOfBool READ hashOfBool CONSTANT)
    Q_PROPERTY(QHash<QString, QString> hashOfString READ hashOfString CONSTANT)
    Q_PROPERTY(QHash<QString, QObject *> hashOfObject READ hashOfObject CONSTANT)
    Q_PROPERTY(QVariantHash variantHash READ variantHash CONSTANT)
    Q_PROPERTY(QMap<QString, Target *> mapOfTarget READ mapOfTarget CONSTANT)
    Q_PROPERTY(QSet<int> setOfInt READ setOfInt CONSTANT)
    Q_PROPERTY(QSet<QString> setOfString READ setOfString CONSTANT)
public:
    // The caller keeps the element and must keep it alive as long as this object. The cast gives
    // null for anything but a Target; the test passes a Target, so both members point to one
    // object and the rows for QObject* and Target* can expect the same JSON.
    explicit Containers(QObject *element)
        : m_element(element)
        , m_target(qobject_cast<Target *>(element))
    {
    }

    Q_INVOKABLE QList<int> listOfInt() const { return {1, -2}; }
    Q_INVOKABLE QVector<int> vectorOfInt() const { return {1, -2}; }
    Q_INVOKABLE std::vector<int> stdVectorOfInt() const { return {1, -2}; }
    // 0.0001 is a number that the majors' own JSON writers spell differently.
    Q_INVOKABLE QList<double> listOfDouble() const { return {0.5, 0.0001}; }
    Q_INVOKABLE QVector<double> vectorOfDouble() const { return {0.5, 0.0001}; }
    Q_INVOKABLE std::vector<double> stdVectorOfDouble() const { return {0.5, 0.0001}; }
    // A whole number this large could also be written with an exponent; the row expects the 17
    // digits of 10000000000000000.
    Q_INVOKABLE QVector<qreal> vectorOfReal() const { return {1e16}; }
    // A quarter is exact in binary, so widening the float to a double adds no digits. With 0.1f
    // the text would show the rounding of the float.
    Q_INVOKABLE QList<float> listOfFloat() const { return {0.25f}; }
    // 2^40 is 1099511627776: too large for an int, yet exact as a double, so a conversion that
    // went through int would show.
    Q_INVOKABLE QList<qint64> listOfInt64() const { return {qint64(1) << 40}; }
    Q_INVOKABLE QList<bool> listOfBool() const { return {true, false}; }
    Q_INVOKABLE QVector<bool> vectorOfBool() const { return {true, false}; }
    // This specialization packs its elements as bits and hands out proxies in place of references
    // to bool, so it is worth a row next to the other vectors.
    Q_INVOKABLE std::vector<bool> stdVectorOfBool() const { return {true, false}; }
    Q_INVOKABLE QStringList stringList() const { return strings(); }
    // In Qt 5 this is a type apart from QStringList, while in Qt 6 the two are one.
    Q_INVOKABLE QList<QString> listOfString() const { return strings(); }
    // Qt 5 needs the conversion from list to vector; in Qt 6 QVector is another name for QList.
    Q_INVOKABLE QVector<QString> vectorOfString() const { return strings().toVector(); }
    Q_INVOKABLE std::vector<QString> stdVectorOfString() const
    {
        return {QStringLiteral("a"), QStringLiteral("b")};
    }
    // The bytes are expected as JSON strings, the same text that the string lists give.
    Q_INVOKABLE QByteArrayList byteArrayList() const { return {"a", "b"}; }
    Q_INVOKABLE QVariantList variantList() const { return variants(); }
    Q_INVOKABLE QVector<QVariant> vectorOfVariant() const { return variants().toVector(); }
    // An int next to a string, so the elements have to be converted one by one by their own types.
    Q_INVOKABLE std::vector<QVariant> stdVectorOfVariant() const
    {
        return {1, QStringLiteral("b")};
    }
    Q_INVOKABLE QList<QVariantMap> listOfVariantMap() const
    {
        return {QVariantMap {{QStringLiteral("a"), 1}}};
    }
    // The null in second place checks that an empty pointer keeps its position as a JSON null and
    // is not dropped.
    Q_INVOKABLE QList<QObject *> listOfObject() const { return {m_element, nullptr}; }
    Q_INVOKABLE QObjectList objectList() const { return {m_element, nullptr}; }
    Q_INVOKABLE QVector<QObject *> vectorOfObject() const { return {m_element, nullptr}; }
    Q_INVOKABLE std::vector<QObject *> stdVectorOfObject() const { return {m_element, nullptr}; }
    Q_INVOKABLE QList<Target *> listOfTarget() const { return {m_target, nullptr}; }
    Q_INVOKABLE std::vector<Target *> stdVectorOfTarget() const { return {m_target, nullptr}; }
    Q_INVOKABLE QMap<QString, int> mapOfInt() const
    {
        return {{key(), 1}, {QStringLiteral("b"), 2}};
    }
    Q_INVOKABLE QMap<QString, double> mapOfDouble() const { return {{key(), 0.0001}}; }
    Q_INVOKABLE QMap<QString, bool> mapOfBool() const { return {{key(), true}}; }
    Q_INVOKABLE QMap<QString, QString> mapOfString() const
    {
        return {{key(), QStringLiteral("x")}};
    }
    Q_INVOKABLE QMap<QString, QObject *> mapOfObject() const { return {{key(), m_element}}; }
    Q_INVOKABLE QVariantMap variantMap() const { return {{key(), 1}}; }
    // Two entries, because a QHash has no fixed order: the row expects "a" before "b", which shows
    // that the keys are sorted on the way out.
    Q_INVOKABLE QHash<QString, int> hashOfInt() const
    {
        return {{key(), 1}, {QStringLiteral("b"), 2}};
    }
    Q_INVOKABLE QHash<QString, double> hashOfDouble() const { return {{key(), 0.0001}}; }
    Q_INVOKABLE QHash<QString, bool> hashOfBool() const { return {{key(), true}}; }
    Q_INVOKABLE QHash<QString, QString> hashOfString() const
    {
        return {{key(), QStringLiteral("x")}};
    }
    Q_INVOKABLE QHash<QString, QObject *> hashOfObject() const { return {{key(), m_element}}; }
    Q_INVOKABLE QVariantHash variantHash() const { return {{key(), 1}}; }
    Q_INVOKABLE QMap<QString, Target *> mapOfTarget() const { return {{key(), m_target}}; }
    // One element each: the order of a set is its hash's, which the majors do not share.
    Q_INVOKABLE QSet<int> setOfInt() const { return {3}; }
    // Yields a JSON array and not an object, although the elements are strings like the keys of
    // the maps.
    Q_INVOKABLE QSet<QString> setOfString() const { return {key()}; }
    // Has no property beside it, so the test checks just the method's answer, which is null.
    Q_INVOKABLE QPair<int, QString> pair() const { return {1, key()}; }

private:
    // One key for the maps, hashes and the string set, so the expected text of the rows can name
    // "a" throughout.
    static QString key() { return QStringLiteral("a"); }
    static QStringList strings() { return {QStringLiteral("a"), QStringLiteral("b")}; }
    static QVariantList variants() { return {1, QStringLiteral("b")}; }

    // Neither pointer is owned: the element is a local of the test function and is destroyed
    // there.
    QObject *m_element;
    Target *m_target;
};

// A class of the host's that nothing registers containers of.
class Stranger : public QObject
{
    Q_OBJECT
};

// Uses one unregistered type for a property and another for a method's result, so that the message
// about reading a property and the one about calling a method both come up, each naming its own
// type.
class Strangers : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QMap<QString, Stranger *> byName READ byName CONSTANT)
public:
    explicit Strangers(Stranger *stranger)
        : m_stranger(stranger)
    {
    }
    // No property has this type, so it is met for the first time when a client calls the method
    // and not when the description is built.
    Q_INVOKABLE QVector<Stranger *> all() const { return {m_stranger}; }
    // Serves as the reader of the property, so the map is asked for when the host describes its
    // objects to a client.
    Q_INVOKABLE QMap<QString, Stranger *> byName() const
    {
        return {{QStringLiteral("one"), m_stranger}};
    }

private:
    Stranger *m_stranger;
};

// The channel, its transport and the published objects are made once and shared by the tests, with
// init() restoring their state. The two tests about containers build a host of their own, as they
// need other objects and a transport that records bytes.
class tst_Conversion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void toVariant_data();
    void toVariant();
    void numbersBecomeTextAlikeOnBothMajors_data();
    void numbersBecomeTextAlikeOnBothMajors();
    void scalarsConvertAsQtConvertsThem_data();
    void scalarsConvertAsQtConvertsThem();
    void numbersForIntegerTypes_data();
    void numbersForIntegerTypes();
    void setProperty_data();
    void setProperty();
    void undefinedReachesAJsonValueParameterUnchanged();
    void containersAnswerAlikeOnBothMajors_data();
    void containersAnswerAlikeOnBothMajors();
    void containersOfUnregisteredClassesAreNamedOnce();

private:
    // Goes through the private part of the channel so that tests can call toVariant() with a value
    // and a type, with no message around them.
    QMetaObjectPublisher *publisher() const { return QTarvelPrivate::get(channel)->publisher; }

    // Plain pointers, made in initTestCase() and deleted in cleanupTestCase(), so that the data
    // functions can already use the objects in their rows.
    QTarvel *channel = nullptr;
    RecordingTransport *transport = nullptr;
    Target *target = nullptr;
    Target *spare = nullptr;
    Writable *writable = nullptr;
};

static QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Parses the text as a message would be parsed. The value is wrapped in an object because a bare
// scalar is not a document to every Qt: "2.5" is read as {"v": 2.5} and taken out again.
static QJsonValue json(const char *text)
{
    const QByteArray wrapped = QByteArray(R"({"v": )") + text + '}';
    return jsonObject(wrapped.constData()).value(QStringLiteral("v"));
}

// Runs once, before the first data function. The ids given here are the ones that the rows put
// into their references: "target" and "spare" are Targets, "writable" is not, which is what the
// rows about a wrong class need.
void tst_Conversion::initTestCase()
{
    // What a host registers for Qt 5, which cannot know these containers by itself.
    qRegisterMetaType<QList<Target *>>();
    qRegisterMetaType<std::vector<Target *>>();
    qRegisterMetaType<QMap<QString, Target *>>();
    channel = new QTarvel;
    transport = new RecordingTransport;
    target = new Target;
    spare = new Target;
    writable = new Writable;
    channel->registerObject(QStringLiteral("target"), target);
    channel->registerObject(QStringLiteral("spare"), spare);
    channel->registerObject(QStringLiteral("writable"), writable);
    // Connected last, when the objects are already published.
    channel->connectTo(transport);
}

// Qt Test calls this before each row, so no row sees what an earlier one wrote.
void tst_Conversion::init()
{
    // setProperty() expects that nothing was sent, so messages of earlier rows must not be left
    // here.
    transport->messages.clear();
    writable->m_number = 0;
    writable->m_text.clear();
    writable->m_options = Writable::NoOption;
    writable->m_mode = Writable::Fast;
    // Starts with a partner, so that a row that ends with a null pointer shows a change.
    writable->m_partner = target;
}

void tst_Conversion::cleanupTestCase()
{
    // The channel goes first, while the transport and the objects it was given still exist.
    delete channel;
    delete transport;
    delete target;
    delete spare;
    delete writable;
}

// The rows keep the expected type apart from the type asked for, because the two differ: a Target*
// is answered with a QObject*, and a QVariant with whatever the JSON value holds.
void tst_Conversion::toVariant_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("targetType");
    QTest::addColumn<int>("expectedType");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QStringList>("warnings");

    const int objectStar = QMetaType::QObjectStar;
    const int targetStar = qMetaTypeId<Target *>();
    const int options = qMetaTypeId<Writable::Options>();
    // The parameter fixes the static type, so that the variant holds a QObject* even when a Target
    // or a Writable is passed, as toVariant() returns it.
    const auto object = [](QObject *o) { return QVariant::fromValue(o); };
    // Builds the warnings in the order they are expected. A null id means that the object was
    // found but is of another class, so the line about the lookup is left out; any other id puts
    // that line first.
    const auto noObject = [](const QJsonValue &value, const char *id) {
        QStringList warnings;
        if (id)
            warnings << text("No wrapped object ") + debugText(text(id));
        warnings << text("Cannot not convert non-object argument ") + debugText(value)
                + text(" to QObject*.");
        return warnings;
    };

    QTest::newRow("null stays null for a QJsonValue target")
        << QJsonValue() << int(QMetaType::QJsonValue) << int(QMetaType::QJsonValue)
        << QVariant::fromValue(QJsonValue()) << QStringList();
    QTest::newRow("an object stays as it is for a QJsonValue target")
        << json(R"({"a": [1]})") << int(QMetaType::QJsonValue) << int(QMetaType::QJsonValue)
        << QVariant::fromValue(json(R"({"a": [1]})")) << QStringList();

    QTest::newRow("an array passes to a QJsonArray target")
        << json("[1, 2]") << int(QMetaType::QJsonArray) << int(QMetaType::QJsonArray)
        << QVariant::fromValue(json("[1, 2]").toArray()) << QStringList();
    // The wrong kind of value gives an empty array of the right type and a warning, not an invalid
    // variant.
    QTest::newRow("a string for a QJsonArray target gives an empty array")
        << json(R"("x")") << int(QMetaType::QJsonArray) << int(QMetaType::QJsonArray)
        << QVariant::fromValue(QJsonArray())
        << QStringList {text("Cannot not convert non-array argument ") + debugText(json(R"("x")"))
               + text(" to QJsonArray.")};
    QTest::newRow("an object passes to a QJsonObject target")
        << json(R"({"a": 1})") << int(QMetaType::QJsonObject) << int(QMetaType::QJsonObject)
        << QVariant::fromValue(json(R"({"a": 1})").toObject()) << QStringList();
    QTest::newRow("an array for a QJsonObject target gives an empty object")
        << json("[1]") << int(QMetaType::QJsonObject) << int(QMetaType::QJsonObject)
        << QVariant::fromValue(QJsonObject())
        << QStringList {text("Cannot not convert non-object argument ") + debugText(json("[1]"))
               + text(" to QJsonObject.")};

    QTest::newRow("a published id for a QObject* target gives the object")
        << json(R"({"id": "target"})") << objectStar << objectStar << object(target)
        << QStringList();
    // The additional key does not keep the object from being taken as a reference. Although
    // Target* is asked for, the variant holds a QObject*, so a caller must not expect the subclass
    // type in it.
    QTest::newRow("a published id for a subclass pointer gives a QObject* of it")
        << json(R"({"id": "target", "other": 1})") << targetStar << objectStar << object(target)
        << QStringList();
    // The id is known, so there is no warning about the lookup; the class does not fit, so the
    // pointer is null.
    QTest::newRow("an object of another class for a subclass pointer is not found")
        << json(R"({"id": "writable"})") << targetStar << objectStar << object(nullptr)
        << noObject(json(R"({"id": "writable"})"), nullptr);
    QTest::newRow("an object of any class passes to a QObject* target")
        << json(R"({"id": "writable"})") << objectStar << objectStar << object(writable)
        << QStringList();
    QTest::newRow("an unknown id gives a null pointer")
        << json(R"({"id": "nobody"})") << targetStar << objectStar << object(nullptr)
        << noObject(json(R"({"id": "nobody"})"), "nobody");
    QTest::newRow("a reference without id gives a null pointer")
        << json("{}") << objectStar << objectStar << object(nullptr) << noObject(json("{}"), "");
    // Null is handled like a reference without an id: first the failed lookup, then the failed
    // conversion.
    QTest::newRow("null gives a null pointer after both warnings")
        << QJsonValue() << targetStar << objectStar << object(nullptr)
        << noObject(QJsonValue(), "");
    // The string equals a published id, yet only an object with an "id" key counts as a reference.
    QTest::newRow("a bare id string is no reference")
        << json(R"("target")") << objectStar << objectStar << object(nullptr)
        << noObject(json(R"("target")"), "");

    QTest::newRow("a whole number gives the flags value")
        << json("3") << options << options
        << QVariant::fromValue(Writable::Options(Writable::First | Writable::Second))
        << QStringList();
    // Flags take numbers and do not parse text. This goes without a warning, unlike the letters
    // for an int further down.
    QTest::newRow("a numeric string gives no flags")
        << json(R"("3")") << options << options << QVariant::fromValue(Writable::Options())
        << QStringList();

    QTest::newRow("a fraction for a QVariant target stays a double")
        << json("2.5") << int(QMetaType::QVariant) << int(QMetaType::Double) << QVariant(2.5)
        << QStringList();
    QTest::newRow("an object for a QVariant target becomes a variant map")
        << json(R"({"a": "b"})") << int(QMetaType::QVariant) << int(QMetaType::QVariantMap)
        << QVariant(QVariantMap {{text("a"), text("b")}}) << QStringList();
    QTest::newRow("an array for a QVariant target becomes a variant list")
        << json(R"([1, "b"])") << int(QMetaType::QVariant) << int(QMetaType::QVariantList)
        << QVariant(QVariantList {1.0, text("b")}) << QStringList();
    QTest::newRow("a number for a QString target becomes its text")
        << json("2.5") << int(QMetaType::QString) << int(QMetaType::QString)
        << QVariant(text("2.5")) << QStringList();
    // Other than for flags, the text is converted to the number here.
    QTest::newRow("a string of digits for an int target is parsed")
        << json(R"("12")") << int(QMetaType::Int) << int(QMetaType::Int) << QVariant(12)
        << QStringList();
    QTest::newRow("a number for an enumeration target gives the enumerator")
        << json("1") << qMetaTypeId<Writable::Mode>() << qMetaTypeId<Writable::Mode>()
        << QVariant::fromValue(Writable::Safe) << QStringList();
    // The warning is compared as a whole, so the blank before its full stop belongs to the
    // expected text.
    QTest::newRow("letters for an int target give a null int")
        << json(R"("abc")") << int(QMetaType::Int) << int(QMetaType::Int) << QVariant(0)
        << QStringList {text("Could not convert argument ") + debugText(json(R"("abc")"))
               + text(" to target type int .")};
    // A default int comes back in place of an invalid variant, so the caller still gets a value of
    // the type asked for.
    QTest::newRow("null for an int target gives a default int")
        << QJsonValue() << int(QMetaType::Int) << int(QMetaType::Int) << QVariant(0)
        << QStringList {text("Could not convert argument ") + debugText(QJsonValue())
               + text(" to target type int .")};
    QTest::newRow("an object for a QPoint target gives a default point")
        << json(R"({"x": 1})") << int(QMetaType::QPoint) << int(QMetaType::QPoint)
        << QVariant(QPoint())
        << QStringList {text("Could not convert argument ") + debugText(json(R"({"x": 1})"))
               + text(" to target type QPoint .")};
}

// Plain scalars take a shorter way than Qt's generic conversion: to the same values.
void tst_Conversion::scalarsConvertAsQtConvertsThem_data()
{
    QTest::addColumn<QJsonValue>("value");
    // 2147483647 and 2147483648 lie on either side of the largest int, and -2147483648 is the
    // smallest. The strings include one that is a number and one that spells a boolean, since both
    // may convert to more than text.
    const QJsonValue values[] = {QJsonValue(0), QJsonValue(-0.0), QJsonValue(7), QJsonValue(-2.5),
        QJsonValue(2.5), QJsonValue(3.7), QJsonValue(1e10), QJsonValue(-2147483648.0),
        QJsonValue(2147483647.0), QJsonValue(2147483648.0), QJsonValue(qint64(1) << 60),
        QJsonValue(1e300), QJsonValue(true), QJsonValue(false), QJsonValue(text("12")),
        QJsonValue(text("x")), QJsonValue(text("")), QJsonValue(text("true")), QJsonValue()};
    for (const QJsonValue &value : values) {
        // The value is wrapped in an array because a document cannot hold a bare scalar, so the
        // row for 7 is called [7].
        const QByteArray name = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
        QTest::newRow(name.constData()) << value;
    }
}

void tst_Conversion::numbersBecomeTextAlikeOnBothMajors_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<QString>("text");
    // Small numbers are where plain digits and exponents meet: 0.0001 is expected in digits, while
    // 0.00001 further down is expected as 1e-05.
    QTest::newRow("a one-digit fourth decimal") << 0.0001 << text("0.0001");
    QTest::newRow("negative") << -0.0003 << text("-0.0003");
    QTest::newRow("more digits in the fourth decimal") << 0.000123456 << text("0.000123456");
    QTest::newRow("a fifth decimal") << 0.00001 << text("1e-05");
    // Large whole numbers are expected digit by digit, with no exponent.
    QTest::newRow("a large round number") << 1e15 << text("1000000000000000");
    QTest::newRow("a small whole number") << 100.0 << text("100");
    QTest::newRow("a fraction") << 1.5 << text("1.5");
    QTest::newRow("a large whole number") << 1e10 << text("10000000000");
}

void tst_Conversion::numbersBecomeTextAlikeOnBothMajors()
{
    QFETCH(double, number);
    QFETCH(QString, text);
    // The target is a string, so this checks the spelling that a string parameter or property
    // receives, not the one in outgoing JSON.
    QCOMPARE(publisher()->toVariant(QJsonValue(number), QMetaType::QString), QVariant(text));
}

void tst_Conversion::scalarsConvertAsQtConvertsThem()
{
    QFETCH(QJsonValue, value);
    // One row checks four targets, so each value is also tried where its kind does not fit, such
    // as text for a bool.
    for (const int type : {int(QMetaType::Int), int(QMetaType::Double), int(QMetaType::Bool),
             int(QMetaType::QString)}) {
        // Where Qt makes another int of a number, the number is refused (numbersForIntegerTypes).
        const double number = value.toDouble();
        // Leaves out numbers that are fractions or lie outside int: 2.5 and 2147483648 are skipped
        // for this one target, while -0.0 stays in, as it equals its truncated value. Strings are
        // not numbers here and go on to the comparison.
        if (type == QMetaType::Int && value.isDouble()
            && (number != std::trunc(number) || number < std::numeric_limits<int>::min()
                || number > std::numeric_limits<int>::max())) {
            continue;
        }
        // Qt's own generic conversion supplies the expected value, so the shorter way is measured
        // against it and not against a table.
        QVariant expected = value.toVariant();
        // Converts in place and reports failure by its result. Such values have no expected result
        // to compare, so the loop goes on to the next type.
        if (!QtTarvelCompat::convert(expected, type))
            continue; // refused with a warning, tested above
        const QVariant result = publisher()->toVariant(value, type);
        // Checked apart from the value, because variants of different numeric types can compare
        // equal, an int 7 and a double 7 for example.
        QCOMPARE(result.userType(), type);
        QCOMPARE(result, expected);
    }
}

// A number converts to an integer type only when it is a whole number that the type holds,
// and for the 64-bit types no larger in magnitude than 2^53 - 1: past that a double cannot
// tell neighbouring integers apart. Any other number is refused with a warning and the
// type's default in its place, where Qt would make another integer of it.
void tst_Conversion::numbersForIntegerTypes_data()
{
    // Kept as text so that spellings such as 3.0 and 1.5e3 reach the JSON parser, which a C++
    // number would not preserve.
    QTest::addColumn<QByteArray>("number"); // as it comes in a message
    QTest::addColumn<int>("targetType");
    QTest::addColumn<QVariant>("expected"); // invalid: refused

    const QVariant refused;
    // Used here with integers, for which the digits come out in full.
    const auto number = [](auto value) { return QByteArray::number(value); };
    const int mode = qMetaTypeId<Writable::Mode>();
    const int options = qMetaTypeId<Writable::Options>();
    // 2^53 - 1 is 9007199254740991, the last whole number before doubles start to skip integers.
    const qint64 largestExact = (qint64(1) << 53) - 1;

    QTest::newRow("the largest int")
        << number(2147483647) << int(QMetaType::Int) << QVariant(2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so the literal would take a
    // wider type before the minus applied.
    QTest::newRow("the smallest int")
        << number(-2147483647 - 1) << int(QMetaType::Int) << QVariant(-2147483647 - 1);
    QTest::newRow("one past the largest int is refused")
        << QByteArray("2147483648") << int(QMetaType::Int) << refused;
    QTest::newRow("one below the smallest int is refused")
        << QByteArray("-2147483649") << int(QMetaType::Int) << refused;
    QTest::newRow("ten billion for an int is refused")
        << QByteArray("1e10") << int(QMetaType::Int) << refused;
    QTest::newRow("2^40 for an int is refused")
        << QByteArray("1099511627776") << int(QMetaType::Int) << refused;
    QTest::newRow("1e300 for an int is refused")
        << QByteArray("1e300") << int(QMetaType::Int) << refused;
    QTest::newRow("a fraction for an int is refused")
        << QByteArray("2.5") << int(QMetaType::Int) << refused;
    // Cutting off the fraction would give 0, a number that looks plausible; the row makes sure
    // that it is refused instead.
    QTest::newRow("a small negative fraction for an int is refused")
        << QByteArray("-0.25") << int(QMetaType::Int) << refused;
    QTest::newRow("a whole number written with a fraction part is an int")
        << QByteArray("3.0") << int(QMetaType::Int) << QVariant(3);
    QTest::newRow("a whole number written with an exponent is an int")
        << QByteArray("1.5e3") << int(QMetaType::Int) << QVariant(1500);
    // The sign of zero is lost, which does not count as a change of value.
    QTest::newRow("negative zero is the int zero")
        << QByteArray("-0.0") << int(QMetaType::Int) << QVariant(0);

    QTest::newRow("-1 for a uint is refused")
        << QByteArray("-1") << int(QMetaType::UInt) << refused;
    // 4294967295 is 2^32 - 1, more than an int can hold, so the range tested must be that of the
    // target and not that of int.
    QTest::newRow("the largest uint")
        << QByteArray("4294967295") << int(QMetaType::UInt) << QVariant(4294967295u);
    QTest::newRow("2^32 for a uint is refused")
        << QByteArray("4294967296") << int(QMetaType::UInt) << refused;

    // fromValue keeps the narrow type in the variant; the plain QVariant constructors would turn a
    // short into an int.
    QTest::newRow("the largest short")
        << QByteArray("32767") << int(QMetaType::Short) << QVariant::fromValue(short(32767));
    QTest::newRow("one past the largest short is refused")
        << QByteArray("32768") << int(QMetaType::Short) << refused;
    QTest::newRow("one below the smallest short is refused")
        << QByteArray("-32769") << int(QMetaType::Short) << refused;
    QTest::newRow("the largest ushort")
        << QByteArray("65535") << int(QMetaType::UShort) << QVariant::fromValue(ushort(65535));
    QTest::newRow("-1 for a ushort is refused")
        << QByteArray("-1") << int(QMetaType::UShort) << refused;
    QTest::newRow("one past the largest ushort is refused")
        << QByteArray("65536") << int(QMetaType::UShort) << refused;

    // char is signed on some platforms and unsigned on others.
    QTest::newRow("the largest char")
        << number(int(std::numeric_limits<char>::max())) << int(QMetaType::Char)
        << QVariant::fromValue(std::numeric_limits<char>::max());
    QTest::newRow("one past the largest char is refused")
        << number(int(std::numeric_limits<char>::max()) + 1) << int(QMetaType::Char) << refused;
    QTest::newRow("one below the smallest char is refused")
        << number(int(std::numeric_limits<char>::min()) - 1) << int(QMetaType::Char) << refused;
    QTest::newRow("the smallest qint8")
        << QByteArray("-128") << int(QMetaType::SChar) << QVariant::fromValue(qint8(-128));
    QTest::newRow("one below the smallest qint8 is refused")
        << QByteArray("-129") << int(QMetaType::SChar) << refused;
    QTest::newRow("the largest quint8")
        << QByteArray("255") << int(QMetaType::UChar) << QVariant::fromValue(quint8(255));
    QTest::newRow("one past the largest quint8 is refused")
        << QByteArray("256") << int(QMetaType::UChar) << refused;
    QTest::newRow("-1 for a quint8 is refused")
        << QByteArray("-1") << int(QMetaType::UChar) << refused;

    // long is 32 or 64 bits wide, by platform.
    const qint64 largestLong = std::min<qint64>(std::numeric_limits<long>::max(), largestExact);
    // With a 64-bit long this is 2^53 - 1, with a 32-bit one 2^31 - 1. The next row adds one and
    // is refused in both cases, by the limit for exact numbers or by that of the type.
    QTest::newRow("the largest long that a number gives exactly")
        << number(largestLong) << int(QMetaType::Long) << QVariant::fromValue(long(largestLong));
    QTest::newRow("one past the largest long that a number gives exactly is refused")
        << number(largestLong + 1) << int(QMetaType::Long) << refused;
    QTest::newRow("-1 for a ulong is refused")
        << QByteArray("-1") << int(QMetaType::ULong) << refused;

    QTest::newRow("2^53 - 1 for a qint64")
        << number(largestExact) << int(QMetaType::LongLong) << QVariant(largestExact);
    QTest::newRow("-(2^53 - 1) for a qint64")
        << number(-largestExact) << int(QMetaType::LongLong) << QVariant(-largestExact);
    QTest::newRow("2^53 for a qint64 is refused, as 2^53 + 1 would arrive the same")
        << number(largestExact + 1) << int(QMetaType::LongLong) << refused;
    // 2^53 + 1 has no double of its own and rounds to 2^53, so accepting it would hand the method
    // a number that the client did not send.
    QTest::newRow("2^53 + 1 for a qint64 is refused")
        << number(largestExact + 2) << int(QMetaType::LongLong) << refused;
    QTest::newRow("-2^53 for a qint64 is refused")
        << number(-largestExact - 1) << int(QMetaType::LongLong) << refused;
    QTest::newRow("1e19 for a qint64 is refused")
        << QByteArray("1e19") << int(QMetaType::LongLong) << refused;
    QTest::newRow("a fraction for a qint64 is refused")
        << QByteArray("0.5") << int(QMetaType::LongLong) << refused;
    QTest::newRow("2^53 - 1 for a quint64")
        << number(largestExact) << int(QMetaType::ULongLong) << QVariant(quint64(largestExact));
    // Wrapped around to unsigned, -1 would become the largest quint64, so the sign has to be
    // tested before the cast.
    QTest::newRow("-1 for a quint64 is refused")
        << QByteArray("-1") << int(QMetaType::ULongLong) << refused;
    // As a double this is 2^64. The type could hold the number as written, but it lies far past
    // the limit of 2^53 - 1.
    QTest::newRow("the largest quint64 is refused")
        << QByteArray("18446744073709551615") << int(QMetaType::ULongLong) << refused;

    QTest::newRow("an enumerator's number gives the enumerator")
        << QByteArray("1") << mode << QVariant::fromValue(Writable::Safe);
    // The lower 32 bits of 2^40 are zero, so a plain cut to the width of an int would silently
    // select Fast.
    QTest::newRow("2^40 for an enumeration is refused")
        << QByteArray("1099511627776") << mode << refused;
    QTest::newRow("a fraction for an enumeration is refused")
        << QByteArray("0.5") << mode << refused;
    // Numbers for flags follow the same rule as numbers for integers, as the two rows below show
    // with a fraction and with 2^40.
    QTest::newRow("a whole number gives the flags value")
        << QByteArray("3") << options
        << QVariant::fromValue(Writable::Options(Writable::First | Writable::Second));
    QTest::newRow("a fraction for flags is refused") << QByteArray("2.5") << options << refused;
    QTest::newRow("2^40 for flags is refused") << QByteArray("1099511627776") << options << refused;
}

void tst_Conversion::numbersForIntegerTypes()
{
    QFETCH(QByteArray, number);
    QFETCH(int, targetType);
    QFETCH(QVariant, expected);

    const QJsonValue value = json(number.constData());
    // Makes sure that the row's text was read as a number, so that a typing error in it cannot
    // pass for a refusal.
    QVERIFY(value.isDouble());
    const bool refused = !expected.isValid();

    WarningCatcher catcher;
    bool converted = false;
    // The flag tells a refused number from a real one: without it, the default 0 for a refusal
    // would look like a 0 that the client sent.
    const QVariant result = publisher()->toVariant(value, targetType, &converted);
    QCOMPARE(converted, !refused);
    // An accepted number must be silent and a refused one must give this one warning, which names
    // the type as Qt spells it.
    QCOMPARE(catcher.take(),
        refused ? QStringList {text("Could not convert argument ") + debugText(value)
            + text(" to target type ") + QString::fromLatin1(QtTarvelCompat::typeName(targetType))
            + text(" .")}
                : QStringList());
    QCOMPARE(result.userType(), targetType);
    // A refused number leaves the default of the target type, built here by variantOfType with no
    // data.
    QCOMPARE(result, refused ? QtTarvelCompat::variantOfType(targetType, nullptr) : expected);
}

void tst_Conversion::toVariant()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, targetType);
    QFETCH(int, expectedType);
    QFETCH(QVariant, expected);
    QFETCH(QStringList, warnings);

    WarningCatcher catcher;
    const QVariant result = publisher()->toVariant(value, targetType);
    // Compares texts, number and order of the warnings, so a warning too many fails the row as
    // well.
    QCOMPARE(catcher.take(), warnings);
    // A Target* that came back in place of a QObject* is caught here, before the values are
    // compared.
    QCOMPARE(result.userType(), expectedType);
    QCOMPARE(result, expected);
}

// The rows send a value to a property and tell what the object must hold afterwards. They start
// from the state that init() sets: 0, no text, no options, Fast, and target as the partner.
void tst_Conversion::setProperty_data()
{
    QTest::addColumn<QJsonValue>("property"); // a name stands for its index; undefined: no key
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QByteArray>("readBack");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QStringList>("warnings");

    // The warnings describe this very object, so the text is made here at run time; initTestCase()
    // has created it by then.
    const QString object = debugText(static_cast<QObject *>(writable));

    QTest::newRow("a number is written to an int property")
        << json(R"("number")") << json("5") << QByteArray("number") << QVariant(5) << QStringList();
    QTest::newRow("a number is written as text to a string property")
        << json(R"("text")") << json("42") << QByteArray("text") << QVariant(text("42"))
        << QStringList();
    QTest::newRow("a number is written to a flags property")
        << json(R"("options")") << json("3") << QByteArray("options")
        << QVariant::fromValue(Writable::Options(Writable::First | Writable::Second))
        << QStringList();
    QTest::newRow("a number is written to an enumeration property")
        << json(R"("mode")") << json("1") << QByteArray("mode")
        << QVariant::fromValue(Writable::Safe) << QStringList();
    // The same text that toVariant() warns with: a refused number ends the write, and no second
    // warning about the property follows.
    const auto notConverted = [](const QJsonValue &value, int type) {
        return QStringList {text("Could not convert argument ") + debugText(value)
            + text(" to target type ") + QString::fromLatin1(QtTarvelCompat::typeName(type))
            + text(" .")};
    };
    // Expects the 0 from init(): on a refusal the property keeps what it had.
    QTest::newRow("a number past int is not written to an int property")
        << json(R"("number")") << json("1e10") << QByteArray("number") << QVariant(0)
        << notConverted(json("1e10"), QMetaType::Int);
    QTest::newRow("a number below int is not written to an int property")
        << json(R"("number")") << json("-2147483649") << QByteArray("number") << QVariant(0)
        << notConverted(json("-2147483649"), QMetaType::Int);
    QTest::newRow("a fraction is not written to an enumeration property")
        << json(R"("mode")") << json("1.5") << QByteArray("mode")
        << QVariant::fromValue(Writable::Fast)
        << notConverted(json("1.5"), qMetaTypeId<Writable::Mode>());
    QTest::newRow("a number past int is not written to a flags property")
        << json(R"("options")") << json("1099511627776") << QByteArray("options")
        << QVariant::fromValue(Writable::Options())
        << notConverted(json("1099511627776"), qMetaTypeId<Writable::Options>());
    // Sends "spare" because init() already made "target" the partner, and writing that one again
    // would show nothing.
    QTest::newRow("a published object is written into an object property")
        << json(R"("partner")") << json(R"({"id": "spare"})") << QByteArray("partner")
        << QVariant::fromValue(spare) << QStringList();
    // Null is a valid way to clear the pointer: the two warnings come from the conversion, and the
    // write still takes place.
    QTest::newRow("null clears an object property")
        << json(R"("partner")") << QJsonValue() << QByteArray("partner")
        << QVariant::fromValue<Target *>(nullptr)
        << QStringList {text("No wrapped object \"\""),
               text("Cannot not convert non-object argument QJsonValue(null) to QObject*.")};
    // The object itself does not get into the property, but a null pointer does: the partner that
    // init() set is gone afterwards, just as with null.
    QTest::newRow("an object of another class is not written into an object property")
        << json(R"("partner")") << json(R"({"id": "writable"})") << QByteArray("partner")
        << QVariant::fromValue<Target *>(nullptr)
        << QStringList {text("Cannot not convert non-object argument ")
               + debugText(json(R"({"id": "writable"})")) + text(" to QObject*.")};
    // The two blanks after "value" belong to the message, which is compared letter by letter.
    QTest::newRow("a read-only property stays as it is")
        << json(R"("constant")") << json("5") << QByteArray("constant") << QVariant(1)
        << QStringList {text("Could not write value  ") + debugText(json("5"))
               + text(" to property constant of object ") + object};
    // Without the key the index is taken as -1, and the warning names that number. The number
    // property is read back just to see that nothing was written.
    QTest::newRow("a missing property index is -1")
        << QJsonValue(QJsonValue::Undefined) << json("5") << QByteArray("number") << QVariant(0)
        << QStringList {text("Cannot set unknown property -1 of object ") + object};
    // Given as a number and not as a name, so it goes into the message unchanged.
    QTest::newRow("an index past the last property names nothing")
        << json("999") << json("5") << QByteArray("number") << QVariant(0)
        << QStringList {text("Cannot set unknown property 999 of object ") + object};
}

void tst_Conversion::setProperty()
{
    QFETCH(QJsonValue, property);
    QFETCH(QJsonValue, value);
    QFETCH(QByteArray, readBack);
    QFETCH(QVariant, expected);
    QFETCH(QStringList, warnings);

    // Type 9 asks the host to set a property. The object is named by its id, the property by its
    // index.
    QJsonObject message {{QStringLiteral("type"), 9},
        {QStringLiteral("object"), QStringLiteral("writable")}, {QStringLiteral("value"), value}};
    if (property.isString()) {
        // Looked up at run time, because the indices count the properties of the base class first:
        // objectName of QObject takes index 0.
        const int index = writable->metaObject()->indexOfProperty(property.toString().toUtf8());
        QVERIFY(index >= 0);
        message.insert(QStringLiteral("property"), index);
    } else if (!property.isUndefined()) {
        // An undefined property falls through both branches, so the message goes out without the
        // key.
        message.insert(QStringLiteral("property"), property);
    }

    WarningCatcher catcher;
    transport->deliver(message);
    QCOMPARE(catcher.take(), warnings);
    // Read directly from the object, not from a message, so the check does not depend on how the
    // channel reports properties.
    QCOMPARE(writable->property(readBack.constData()), expected);
    // Setting a property is not answered, whether it succeeds or not.
    QCOMPARE(transport->messages.size(), 0);
}

// A method that takes a QJsonValue must be able to tell a missing value from null, so undefined
// may not turn into null on the way, and no warning may be given.
void tst_Conversion::undefinedReachesAJsonValueParameterUnchanged()
{
    WarningCatcher catcher;
    const QVariant variant
        = publisher()->toVariant(QJsonValue(QJsonValue::Undefined), QMetaType::QJsonValue);
    QCOMPARE(catcher.take(), QStringList());
    QCOMPARE(variant.userType(), int(QMetaType::QJsonValue));
    // Asks for undefined explicitly, as a null value would have passed the check of the type.
    QVERIFY(variant.value<QJsonValue>().isUndefined());
}

// Each value goes out in the same bytes from both majors, as a method's answer and as the
// value of a property in the description.
void tst_Conversion::containersAnswerAlikeOnBothMajors_data()
{
    // Names the method and also the property, where there is one.
    QTest::addColumn<QByteArray>("member");
    // The bare value, with neither key nor message around it, because the test puts it into two
    // different messages.
    QTest::addColumn<QByteArray>("json");

    // A published object goes out as a reference with a marker and its id, and a null pointer as
    // null. Both stand in the lists, so the order is checked too.
    const QByteArray objects = R"([{"__QObject*__":true,"id":"element"},null])";
    const QByteArray objectMap = R"({"a":{"__QObject*__":true,"id":"element"}})";
    const struct
    {
        const char *name;
        const char *member;
        QByteArray json;
    } rows[] = {
        {"a QList of int", "listOfInt", "[1,-2]"},
        {"a QVector of int", "vectorOfInt", "[1,-2]"},
        {"a std::vector of int", "stdVectorOfInt", "[1,-2]"},
        {"a QList of double, in Qt 5's digits", "listOfDouble", "[0.5,0.0001]"},
        {"a QVector of double", "vectorOfDouble", "[0.5,0.0001]"},
        {"a std::vector of double", "stdVectorOfDouble", "[0.5,0.0001]"},
        {"a QVector of qreal, whole numbers in full", "vectorOfReal", "[10000000000000000]"},
        {"a QList of float", "listOfFloat", "[0.25]"},
        {"a QList of qint64", "listOfInt64", "[1099511627776]"},
        {"a QList of bool", "listOfBool", "[true,false]"},
        {"a QVector of bool", "vectorOfBool", "[true,false]"},
        {"a std::vector of bool", "stdVectorOfBool", "[true,false]"},
        {"a QStringList", "stringList", R"(["a","b"])"},
        {"a QList of QString", "listOfString", R"(["a","b"])"},
        {"a QVector of QString", "vectorOfString", R"(["a","b"])"},
        {"a std::vector of QString", "stdVectorOfString", R"(["a","b"])"},
        {"a QByteArrayList", "byteArrayList", R"(["a","b"])"},
        {"a QVariantList", "variantList", R"([1,"b"])"},
        {"a QVector of QVariant", "vectorOfVariant", R"([1,"b"])"},
        {"a std::vector of QVariant", "stdVectorOfVariant", R"([1,"b"])"},
        {"a QList of QVariantMap", "listOfVariantMap", R"([{"a":1}])"},
        {"a QList of QObject*", "listOfObject", objects},
        {"a QObjectList", "objectList", objects},
        {"a QVector of QObject*", "vectorOfObject", objects},
        {"a std::vector of QObject*", "stdVectorOfObject", objects},
        {"a QList of a registered subclass pointer", "listOfTarget", objects},
        {"a std::vector of a registered subclass pointer", "stdVectorOfTarget", objects},
        {"a QMap of QString to int", "mapOfInt", R"({"a":1,"b":2})"},
        {"a QMap of QString to double", "mapOfDouble", R"({"a":0.0001})"},
        {"a QMap of QString to bool", "mapOfBool", R"({"a":true})"},
        {"a QMap of QString to QString", "mapOfString", R"({"a":"x"})"},
        {"a QMap of QString to QObject*", "mapOfObject", objectMap},
        {"a QVariantMap", "variantMap", R"({"a":1})"},
        {"a QHash of QString to int, keys in order", "hashOfInt", R"({"a":1,"b":2})"},
        {"a QHash of QString to double", "hashOfDouble", R"({"a":0.0001})"},
        {"a QHash of QString to bool", "hashOfBool", R"({"a":true})"},
        {"a QHash of QString to QString", "hashOfString", R"({"a":"x"})"},
        {"a QHash of QString to QObject*", "hashOfObject", objectMap},
        {"a QVariantHash", "variantHash", R"({"a":1})"},
        {"a QMap of QString to a registered subclass pointer", "mapOfTarget", objectMap},
        {"a QSet of int", "setOfInt", "[3]"},
        {"a QSet of QString", "setOfString", R"(["a"])"},
        {"a QPair, which neither major makes a list of", "pair", "null"},
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << QByteArray(row.member) << row.json;
}

void tst_Conversion::containersAnswerAlikeOnBothMajors()
{
    QFETCH(QByteArray, member);
    QFETCH(QByteArray, json);

    // The client, the containers and the element are declared after the host, so they are
    // destroyed while it still exists.
    QTarvel host;
    Target element;
    Containers containers(&element);
    host.registerObject(QStringLiteral("element"), &element);
    host.registerObject(QStringLiteral("containers"), &containers);
    RecordingTextTransport client;
    host.connectTo(&client);

    WarningCatcher catcher;
    // Type 3 asks for the description of the published objects, for which the host reads their
    // properties.
    QVERIFY(client.receive(R"({"type": 3, "id": 0})"));
    QCOMPARE(client.texts.size(), 1);
    // The pair has no property, so for that row the description is fetched but not searched.
    if (containers.metaObject()->indexOfProperty(member.constData()) >= 0) {
        // A property is described by its index, its name, an empty list here, and its value, as in
        // ,"listOfInt",[],[1,-2]]. The index is left out of the search, so that moving a property
        // does not matter; the closing bracket makes sure that the value ends there.
        const QByteArray property = ",\"" + member + "\",[]," + json + ']';
        QVERIFY2(client.texts.first().contains(property), client.texts.first().constData());
    }

    // Drops the description, so that the method's answer is the one text left to compare.
    client.texts.clear();
    QVERIFY(client.receive(R"({"type": 6, "object": "containers", "method": ")" + member
        + R"(", "args": [], "id": 1})"));
    // The whole answer is compared byte by byte. Its keys are in sorted order: data, id, type.
    QCOMPARE(client.texts, QVector<QByteArray> {R"({"data":)" + json + R"(,"id":1,"type":10})"});
    // Covers both messages: neither reading the properties nor calling the method may warn, for
    // the pair as little as for the rest.
    QCOMPARE(catcher.take(), QStringList());
}

// Qt 5 cannot know a container of a class of the host's that nobody registered: the answer
// is null and the host is told, once for each type, what to register. Qt 6 answers it.
void tst_Conversion::containersOfUnregisteredClassesAreNamedOnce()
{
    QTarvel host;
    Stranger stranger;
    Strangers strangers(&stranger);
    host.registerObject(QStringLiteral("stranger"), &stranger);
    host.registerObject(QStringLiteral("strangers"), &strangers);
    RecordingTextTransport client;
    host.connectTo(&client);
    // Kept for both rounds of the loop, so the second call differs from the first in nothing but
    // its time.
    const QByteArray call
        = R"({"type": 6, "object": "strangers", "method": "all", "args": [], "id": 1})";
    const QByteArray reference = R"({"__QObject*__":true,"id":"stranger"})";
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    const QByteArray all = "null";
    const QByteArray byName = "null";
    // Qt itself gives this warning on each read of the property, so it is expected in both rounds.
    // The library's own messages are expected in the first round alone.
    const QString qtRead = text("QMetaProperty::read: Unable to handle unregistered datatype "
                                "'QMap<QString,Stranger*>' for property 'Strangers::byName'");
    // In the order of events: the description reads the property, which draws Qt's warning and
    // then the library's, and the method is called after that.
    const QStringList firstWarnings {qtRead,
        text("QTarvel: property Strangers::byName is of type QMap<QString,Stranger*>, which Qt "
             "does not know until it is registered, so it reads as null; call "
             "qRegisterMetaType<QMap<QString,Stranger*>>() before clients read it"),
        text("QTarvel: Strangers::all() returns QVector<Stranger*>, a type that Qt does not know "
             "until it is registered, so it answers null; call "
             "qRegisterMetaType<QVector<Stranger*>>() before clients call it")};
    const QStringList laterWarnings {qtRead};
#else
    // Here both types are converted without registration, so the lists of warnings stay empty and
    // the stranger goes out as a reference.
    const QByteArray all = '[' + reference + ']';
    const QByteArray byName = R"({"one":)" + reference + '}';
    const QStringList firstWarnings;
    const QStringList laterWarnings;
#endif

    // The same two messages are sent twice to one host. The second round shows that the advice is
    // not repeated while the answers stay the same.
    for (const QStringList &warnings : {firstWarnings, laterWarnings}) {
        // A new catcher for each round, so the warnings of the first are not counted in the
        // second.
        WarningCatcher catcher;
        client.texts.clear();
        QVERIFY(client.receive(R"({"type": 3, "id": 0})"));
        QVERIFY(client.receive(call));
        // One text for the description and one for the method's answer, in that order, as the
        // checks below take the first and the last.
        QCOMPARE(client.texts.size(), 2);
        // The name is "byName" for the property, while the answer at the end belongs to the method
        // "all"; the two values differ in Qt 6, an object against an array.
        const QByteArray property = R"(,"byName",[],)" + byName + ']';
        QVERIFY2(client.texts.first().contains(property), client.texts.first().constData());
        QCOMPARE(client.texts.last(), R"({"data":)" + all + R"(,"id":1,"type":10})");
        QCOMPARE(catcher.take(), warnings);
    }
}

// Runs the tests with a QCoreApplication but without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(tst_Conversion)

#include "tst_conversion.moc"
