// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>
#include <qttarvelcompat_p.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QMetaProperty>
#include <QtTest/QTest>

// The class that typed object parameters and properties ask for.
class Target : public QObject
{
    Q_OBJECT
};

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
    enum Option { NoOption = 0x0, First = 0x1, Second = 0x2 };
    Q_DECLARE_FLAGS(Options, Option)
    Q_FLAG(Options)
    enum Mode { Fast, Safe };
    Q_ENUM(Mode)

    int constant() const { return 1; }
    Options options() const { return m_options; }
    void setOptions(Options options) { m_options = options; }

    int m_number = 0;
    QString m_text;
    Options m_options;
    Mode m_mode = Fast;
    Target *m_partner = nullptr;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(Writable::Options)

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
    void setProperty_data();
    void setProperty();
    void undefinedReachesAJsonValueParameterUnchanged();

private:
    QMetaObjectPublisher *publisher() const { return QTarvelPrivate::get(channel)->publisher; }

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

static QJsonValue json(const char *text)
{
    const QByteArray wrapped = QByteArray(R"({"v": )") + text + '}';
    return jsonObject(wrapped.constData()).value(QStringLiteral("v"));
}

void tst_Conversion::initTestCase()
{
    channel = new QTarvel;
    transport = new RecordingTransport;
    target = new Target;
    spare = new Target;
    writable = new Writable;
    channel->registerObject(QStringLiteral("target"), target);
    channel->registerObject(QStringLiteral("spare"), spare);
    channel->registerObject(QStringLiteral("writable"), writable);
    channel->connectTo(transport);
}

void tst_Conversion::init()
{
    transport->messages.clear();
    writable->m_number = 0;
    writable->m_text.clear();
    writable->m_options = Writable::NoOption;
    writable->m_mode = Writable::Fast;
    writable->m_partner = target;
}

void tst_Conversion::cleanupTestCase()
{
    delete channel;
    delete transport;
    delete target;
    delete spare;
    delete writable;
}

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
    const auto object = [](QObject *o) { return QVariant::fromValue(o); };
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
    QTest::newRow("a published id for a subclass pointer gives a QObject* of it")
        << json(R"({"id": "target", "other": 1})") << targetStar << objectStar << object(target)
        << QStringList();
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
    QTest::newRow("null gives a null pointer after both warnings")
        << QJsonValue() << targetStar << objectStar << object(nullptr)
        << noObject(QJsonValue(), "");
    QTest::newRow("a bare id string is no reference")
        << json(R"("target")") << objectStar << objectStar << object(nullptr)
        << noObject(json(R"("target")"), "");

    QTest::newRow("a whole number gives the flags value")
        << json("3") << options << options
        << QVariant::fromValue(Writable::Options(Writable::First | Writable::Second))
        << QStringList();
    QTest::newRow("a fraction gives no flags")
        << json("2.5") << options << options << QVariant::fromValue(Writable::Options())
        << QStringList();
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
    QTest::newRow("a string of digits for an int target is parsed")
        << json(R"("12")") << int(QMetaType::Int) << int(QMetaType::Int) << QVariant(12)
        << QStringList();
    QTest::newRow("a number for an enumeration target gives the enumerator")
        << json("1") << qMetaTypeId<Writable::Mode>() << qMetaTypeId<Writable::Mode>()
        << QVariant::fromValue(Writable::Safe) << QStringList();
    QTest::newRow("letters for an int target give a null int")
        << json(R"("abc")") << int(QMetaType::Int) << int(QMetaType::Int) << QVariant(0)
        << QStringList {text("Could not convert argument ") + debugText(json(R"("abc")"))
               + text(" to target type int .")};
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
    const QJsonValue values[] = {QJsonValue(0), QJsonValue(-0.0), QJsonValue(7), QJsonValue(-2.5),
        QJsonValue(2.5), QJsonValue(3.7), QJsonValue(1e10), QJsonValue(-2147483648.0),
        QJsonValue(2147483647.0), QJsonValue(2147483648.0), QJsonValue(qint64(1) << 60),
        QJsonValue(1e300), QJsonValue(true), QJsonValue(false), QJsonValue(text("12")),
        QJsonValue(text("x")), QJsonValue(text("")), QJsonValue(text("true")), QJsonValue()};
    for (const QJsonValue &value : values) {
        const QByteArray name = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
        QTest::newRow(name.constData()) << value;
    }
}

void tst_Conversion::numbersBecomeTextAlikeOnBothMajors_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("a one-digit fourth decimal") << 0.0001 << text("0.0001");
    QTest::newRow("negative") << -0.0003 << text("-0.0003");
    QTest::newRow("more digits in the fourth decimal") << 0.000123456 << text("0.000123456");
    QTest::newRow("a fifth decimal") << 0.00001 << text("1e-05");
    QTest::newRow("a large round number") << 1e15 << text("1000000000000000");
    QTest::newRow("a small whole number") << 100.0 << text("100");
    QTest::newRow("a fraction") << 1.5 << text("1.5");
    QTest::newRow("a large whole number") << 1e10 << text("10000000000");
}

void tst_Conversion::numbersBecomeTextAlikeOnBothMajors()
{
    QFETCH(double, number);
    QFETCH(QString, text);
    QCOMPARE(publisher()->toVariant(QJsonValue(number), QMetaType::QString), QVariant(text));
}

void tst_Conversion::scalarsConvertAsQtConvertsThem()
{
    QFETCH(QJsonValue, value);
    for (const int type : {int(QMetaType::Int), int(QMetaType::Double), int(QMetaType::Bool),
             int(QMetaType::QString)}) {
        QVariant expected = value.toVariant();
        if (!QtTarvelCompat::convert(expected, type))
            continue; // refused with a warning, tested above
        const QVariant result = publisher()->toVariant(value, type);
        QCOMPARE(result.userType(), type);
        QCOMPARE(result, expected);
    }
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
    QCOMPARE(catcher.take(), warnings);
    QCOMPARE(result.userType(), expectedType);
    QCOMPARE(result, expected);
}

void tst_Conversion::setProperty_data()
{
    QTest::addColumn<QJsonValue>("property"); // a name stands for its index; undefined: no key
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QByteArray>("readBack");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QStringList>("warnings");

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
    QTest::newRow("a published object is written into an object property")
        << json(R"("partner")") << json(R"({"id": "spare"})") << QByteArray("partner")
        << QVariant::fromValue(spare) << QStringList();
    QTest::newRow("null clears an object property")
        << json(R"("partner")") << QJsonValue() << QByteArray("partner")
        << QVariant::fromValue<Target *>(nullptr)
        << QStringList {text("No wrapped object \"\""),
               text("Cannot not convert non-object argument QJsonValue(null) to QObject*.")};
    QTest::newRow("an object of another class is not written into an object property")
        << json(R"("partner")") << json(R"({"id": "writable"})") << QByteArray("partner")
        << QVariant::fromValue<Target *>(nullptr)
        << QStringList {text("Cannot not convert non-object argument ")
               + debugText(json(R"({"id": "writable"})")) + text(" to QObject*.")};
    QTest::newRow("a read-only property stays as it is")
        << json(R"("constant")") << json("5") << QByteArray("constant") << QVariant(1)
        << QStringList {text("Could not write value  ") + debugText(json("5"))
               + text(" to property constant of object ") + object};
    QTest::newRow("a missing property index is -1")
        << QJsonValue(QJsonValue::Undefined) << json("5") << QByteArray("number") << QVariant(0)
        << QStringList {text("Cannot set unknown property -1 of object ") + object};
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

    QJsonObject message {{QStringLiteral("type"), 9},
        {QStringLiteral("object"), QStringLiteral("writable")}, {QStringLiteral("value"), value}};
    if (property.isString()) {
        const int index = writable->metaObject()->indexOfProperty(property.toString().toUtf8());
        QVERIFY(index >= 0);
        message.insert(QStringLiteral("property"), index);
    } else if (!property.isUndefined()) {
        message.insert(QStringLiteral("property"), property);
    }

    WarningCatcher catcher;
    transport->deliver(message);
    QCOMPARE(catcher.take(), warnings);
    QCOMPARE(writable->property(readBack.constData()), expected);
    QCOMPARE(transport->messages.size(), 0);
}

void tst_Conversion::undefinedReachesAJsonValueParameterUnchanged()
{
    WarningCatcher catcher;
    const QVariant variant
        = publisher()->toVariant(QJsonValue(QJsonValue::Undefined), QMetaType::QJsonValue);
    QCOMPARE(catcher.take(), QStringList());
    QCOMPARE(variant.userType(), int(QMetaType::QJsonValue));
    QVERIFY(variant.value<QJsonValue>().isUndefined());
}

QTEST_GUILESS_MAIN(tst_Conversion)

#include "tst_conversion.moc"
