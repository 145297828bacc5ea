// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>
#include <qttarvelcompat_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtTest/QTest>

// A return type the meta-type system has never heard of, large enough that writing it
// into storage meant for something else cannot pass unnoticed.
struct Opaque
{
    // 64 KiB.
    char bytes[1 << 16];
};

// Every method records its normalised signature, so a test sees which overload ran.
class Calls : public QObject
{
    Q_OBJECT
public:
    // Fast is 0 and Safe is 1, so a client's number 1 stands for Safe.
    enum Mode { Fast, Safe };
    Q_ENUM(Mode)
    enum Option { First = 0x1, Second = 0x2 };
    Q_DECLARE_FLAGS(Options, Option)
    Q_FLAG(Options)

    QStringList called;
    QVariantList lastArguments;
    // What destroyVictim() deletes. It may be the transport or the channel that is carrying the
    // call, but not this object, which the method still uses afterwards.
    QObject *victim = nullptr;

    // The comma operator records the call first and then yields the sum as the return value.
    Q_INVOKABLE int add(int a, int b) { return record("add(int,int)", {a, b}), a + b; }
    // Ten parameters are the most that QMetaMethod::invoke can pass. The numbers 1 to 10 add up to
    // 55, so a lost argument shows in the result.
    Q_INVOKABLE int sum10(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j)
    {
        record("sum10(int,int,int,int,int,int,int,int,int,int)");
        return a + b + c + d + e + f + g + h + i + j;
    }
    Q_INVOKABLE QString echo(const QString &text) { return record("echo(QString)", {text}), text; }
    Q_INVOKABLE void touch() { record("touch()"); }
    // The types are written with their class, since moc keeps the spelling and the types are
    // looked up by that name.
    Q_INVOKABLE void choose(Calls::Mode mode, Calls::Options options)
    {
        record("choose(Calls::Mode,Calls::Options)",
            {QVariant::fromValue(mode), QVariant::fromValue(options)});
    }
    Q_INVOKABLE QVariant same(const QVariant &value) { return record("same(QVariant)"), value; }
    Q_INVOKABLE Opaque opaque() { return record("opaque()"), Opaque {}; }
    // The child is not registered by name, so the answer has to wrap it and give it an id.
    // deleteLaterOnWrappedObject() uses it for that.
    Q_INVOKABLE QObject *makeChild() { return new QObject(this); }
    // Containers that only Qt 6 knows without being asked.
    Q_INVOKABLE QList<int> intList() { return record("intList()"), QList<int> {1, 2}; }
    Q_INVOKABLE QVector<int> intVector() { return record("intVector()"), QVector<int> {3, 4}; }
    Q_INVOKABLE QVector<double> doubleVector()
    {
        return record("doubleVector()"), QVector<double> {0.5};
    }
    Q_INVOKABLE QList<QObject *> noChildren()
    {
        return record("noChildren()"), QList<QObject *> {};
    }
    Q_INVOKABLE int destroyVictim()
    {
        // Deletes during the invocation, so the code that made the call returns into a channel or
        // transport that may be gone. The 1 returned below then has nobody to go to.
        delete victim;
        victim = nullptr;
        return 1;
    }

    // Overload sets; in each, the overload that should win is not the first declared.
    Q_INVOKABLE void intOrString(int v) { record("intOrString(int)", {v}); }
    Q_INVOKABLE void intOrString(const QString &v) { record("intOrString(QString)", {v}); }
    Q_INVOKABLE void doubleOrInt(int v) { record("doubleOrInt(int)", {v}); }
    Q_INVOKABLE void doubleOrInt(double v) { record("doubleOrInt(double)", {v}); }
    Q_INVOKABLE void jsonOrVariant(const QVariant &v) { record("jsonOrVariant(QVariant)", {v}); }
    Q_INVOKABLE void jsonOrVariant(const QJsonValue &v)
    {
        record("jsonOrVariant(QJsonValue)", {QVariant::fromValue(v)});
    }
    Q_INVOKABLE void variantOrInt(int v) { record("variantOrInt(int)", {v}); }
    Q_INVOKABLE void variantOrInt(const QVariant &v) { record("variantOrInt(QVariant)", {v}); }
    Q_INVOKABLE void intOrUint(int v) { record("intOrUint(int)", {v}); }
    Q_INVOKABLE void intOrUint(uint v) { record("intOrUint(uint)", {v}); }
    Q_INVOKABLE void boolOrDouble(bool v) { record("boolOrDouble(bool)", {v}); }
    Q_INVOKABLE void boolOrDouble(double v) { record("boolOrDouble(double)", {v}); }
    Q_INVOKABLE void boolOrEnum(bool v) { record("boolOrEnum(bool)", {v}); }
    Q_INVOKABLE void boolOrEnum(Calls::Mode v)
    {
        record("boolOrEnum(Calls::Mode)", {QVariant::fromValue(v)});
    }
    // JSON numbers are doubles, so the floating-point overload is expected to win even for a whole
    // number.
    Q_INVOKABLE void longLongOrFloat(qlonglong v) { record("longLongOrFloat(qlonglong)", {v}); }
    Q_INVOKABLE void longLongOrFloat(float v) { record("longLongOrFloat(float)", {v}); }
    Q_INVOKABLE void objectOrArray(const QJsonObject &v)
    {
        record("objectOrArray(QJsonObject)", {v});
    }
    Q_INVOKABLE void objectOrArray(const QJsonArray &v)
    {
        record("objectOrArray(QJsonArray)", {v});
    }
    Q_INVOKABLE void stringOrCalls(const QString &v) { record("stringOrCalls(QString)", {v}); }
    Q_INVOKABLE void stringOrCalls(Calls *v)
    {
        record("stringOrCalls(Calls*)", {QVariant::fromValue(v)});
    }
    Q_INVOKABLE void kind(QTarvel *v) { record("kind(QTarvel*)", {QVariant::fromValue(v)}); }
    Q_INVOKABLE void kind(Calls *v) { record("kind(Calls*)", {QVariant::fromValue(v)}); }
    // Both overloads take two parameters of the same two types, so only the order of the arguments
    // tells them apart.
    Q_INVOKABLE void pair(int a, const QString &b) { record("pair(int,QString)", {a, b}); }
    Q_INVOKABLE void pair(const QString &a, int b) { record("pair(QString,int)", {a, b}); }
    Q_INVOKABLE void arity(int a) { record("arity(int)", {a}); }
    Q_INVOKABLE void arity(int a, int b) { record("arity(int,int)", {a, b}); }

Q_SIGNALS:
    void happened(int value);

private Q_SLOTS:
    // Private, but still listed in the meta-object, so a client can name its index and has to be
    // refused.
    void hidden() { record("hidden()"); }

private:
    // Neither a slot nor invokable, so it is not in the meta-object and no client can call it.
    void record(const char *signature, const QVariantList &arguments = {})
    {
        called.append(QString::fromLatin1(signature));
        lastArguments = arguments;
    }
};

class tst_Invocation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void invokeMethod_data();
    void invokeMethod();
    void overloadResolution_data();
    void overloadResolution();
    void objectParameterScore_data();
    void objectParameterScore();
    void deleteLaterOnWrappedObject();
    void methodDeletesRequestingTransport();
    void methodDeletesChannel();
    void callFromInsideAResponse();

private:
    // Reads the channel's private data, so it may only be used while channel is alive. init()
    // makes a new channel for each test row, so the pointer must not be kept.
    QMetaObjectPublisher *publisher() const { return QTarvelPrivate::get(channel)->publisher; }
    QStringList expanded(QStringList warnings) const;

    // Some tests have these objects deleted from inside a call. The QPointers turn null then,
    // which the tests check and which makes the delete in cleanup() harmless.
    QPointer<QTarvel> channel;
    QPointer<RecordingTransport> transport;
    QPointer<Calls> calls;
};

static QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The fixture's parser takes an object, so the array is wrapped and taken out again: "[1, 2]" is
// parsed as {"v": [1, 2]}.
static QJsonArray array(const char *json)
{
    const QByteArray wrapped = QByteArray(R"({"v": )") + json + '}';
    return jsonObject(wrapped.constData()).value(QStringLiteral("v")).toArray();
}

// Expects the normalised signature, as in "add(int,int)". A misspelt one aborts the run, since an
// index of -1 would pass for the unknown method that some rows test on purpose.
static int indexOf(const char *signature)
{
    const int index = Calls::staticMetaObject.indexOfMethod(signature);
    if (index < 0)
        qFatal("Test fixture: no method %s", signature);
    return index;
}

// The id 7 is the one that response() expects back. Tests that need other ids overwrite it in the
// returned object.
static QJsonObject request(const QJsonValue &method, const QJsonArray &args,
    const QString &object = QStringLiteral("calls"))
{
    return QJsonObject {{QStringLiteral("type"), 6}, {QStringLiteral("object"), object},
        {QStringLiteral("method"), method}, {QStringLiteral("args"), args},
        {QStringLiteral("id"), 7}};
}

static QJsonObject response(const QJsonValue &data)
{
    return QJsonObject {
        {QStringLiteral("type"), 10}, {QStringLiteral("id"), 7}, {QStringLiteral("data"), data}};
}

void tst_Invocation::initTestCase()
{
    // Parameter types are looked up by name: they must be known to the meta-type system.
    qRegisterMetaType<Calls::Mode>();
    qRegisterMetaType<Calls::Options>();
    qRegisterMetaType<Calls *>();
    qRegisterMetaType<QTarvel *>();
}

void tst_Invocation::init()
{
    channel = new QTarvel;
    transport = new RecordingTransport;
    calls = new Calls;
    // Registered before the transport connects, so the object is there from the first message on.
    channel->registerObject(QStringLiteral("calls"), calls);
    channel->connectTo(transport);
}

void tst_Invocation::cleanup()
{
    // The channel is deleted while its transport and its registered object are still alive.
    // Whatever a test has already deleted is null here.
    delete channel;
    delete transport;
    delete calls;
}

// "%object" stands for the debug text of the fixture object.
QStringList tst_Invocation::expanded(QStringList warnings) const
{
    // Test data is built before init() creates the object, so its text is not known there and is
    // filled in only when the row runs.
    const QString object = debugText(static_cast<QObject *>(calls.data()));
    for (QString &warning : warnings)
        warning.replace(QLatin1String("%object"), object);
    return warnings;
}

void tst_Invocation::invokeMethod_data()
{
    // A JSON value and not a string, because a client can send a name, an index or something that
    // is neither.
    QTest::addColumn<QJsonValue>("method");
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<QJsonValue>("data");
    QTest::addColumn<QString>("called"); // empty: the method must not run
    QTest::addColumn<QStringList>("warnings");

    const QJsonArray eleven = array("[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]");
    // QString::arg() replaces only a percent sign followed by a digit, so %object survives it and
    // is left for expanded().
    const QString nonPublic = text("Cannot invoke non-public method \"%1\" on object %object .");
    const QString noCandidates
        = text("No candidates found for \"%1\" with %2 arguments on object %object .");

    QTest::newRow("a list of int is a list on both majors")
        << QJsonValue(QStringLiteral("intList")) << QJsonArray() << QJsonValue(array("[1, 2]"))
        << text("intList()") << QStringList();
    QTest::newRow("a vector of int is a list on both majors")
        << QJsonValue(QStringLiteral("intVector")) << QJsonArray() << QJsonValue(array("[3, 4]"))
        << text("intVector()") << QStringList();
    QTest::newRow("a vector of double is a list on both majors")
        << QJsonValue(QStringLiteral("doubleVector")) << QJsonArray() << QJsonValue(array("[0.5]"))
        << text("doubleVector()") << QStringList();
    // With no element to look at, only the return type can tell that this is a list, and the
    // answer must be [] and not null.
    QTest::newRow("an empty list of objects is an empty list on both majors")
        << QJsonValue(QStringLiteral("noChildren")) << QJsonArray() << QJsonValue(QJsonArray())
        << text("noChildren()") << QStringList();
    QTest::newRow("by index with as many arguments as parameters")
        << QJsonValue(indexOf("add(int,int)")) << array("[2, 3]") << QJsonValue(5)
        << text("add(int,int)") << QStringList();
    // Running add() would need a made-up second number, so the call is refused. The client still
    // gets an answer, as it waits for one under its id.
    QTest::newRow("by index with fewer arguments it does not run and null comes back")
        << QJsonValue(indexOf("add(int,int)")) << array("[2]") << QJsonValue() << QString()
        << QStringList {text("Cannot invoke method \"add\" on object %object with 1 "
                             "arguments, as it takes 2 .")};
    QTest::newRow("by index with fewer arguments a QVariant parameter is not made up")
        << QJsonValue(indexOf("same(QVariant)")) << QJsonArray() << QJsonValue() << QString()
        << QStringList {text("Cannot invoke method \"same\" on object %object with 0 "
                             "arguments, as it takes 1 .")};
    // Only a call by index forgives surplus arguments: 2 + 3 is computed and 4 is dropped. By name
    // the same arguments find no candidate, as a row further down shows.
    QTest::newRow("by index with more arguments the surplus is dropped")
        << QJsonValue(indexOf("add(int,int)")) << array("[2, 3, 4]") << QJsonValue(5)
        << text("add(int,int)")
        << QStringList {text("Ignoring additional arguments while invoking method \"add\" on "
                             "object %object : 3 arguments given, but method only takes 2 .")};
    QTest::newRow("by index ten arguments reach a method of ten parameters")
        << QJsonValue(indexOf("sum10(int,int,int,int,int,int,int,int,int,int)"))
        << array("[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]") << QJsonValue(55)
        << text("sum10(int,int,int,int,int,int,int,int,int,int)") << QStringList();
    // The limit of ten is checked on what was sent. Otherwise echo() would run with the first
    // argument and the other ten would be dropped as surplus.
    QTest::newRow("by index eleven arguments are refused even for one parameter")
        << QJsonValue(indexOf("echo(QString)")) << eleven << QJsonValue() << QString()
        << QStringList {text("Cannot invoke method \"echo\" on object %object with more than 10 "
                             "arguments, as that is not supported by QMetaMethod::invoke.")};
    QTest::newRow("by index a private slot is refused")
        << QJsonValue(indexOf("hidden()")) << QJsonArray() << QJsonValue() << QString()
        << QStringList {nonPublic.arg(text("hidden"))};
    // An index can point at any entry of the meta-object, signals included, and invoking one would
    // emit it on the host.
    QTest::newRow("by index a signal is refused")
        << QJsonValue(indexOf("happened(int)")) << array("[1]") << QJsonValue() << QString()
        << QStringList {nonPublic.arg(text("happened"))};
    // Far beyond the methods of Calls, so the row holds when methods are added to the fixture.
    QTest::newRow("by index past the last method")
        << QJsonValue(9999) << QJsonArray() << QJsonValue() << QString()
        << QStringList {text("Cannot invoke method of unknown index 9999 on object %object .")};
    QTest::newRow("a method that is neither string nor number is index -1")
        << QJsonValue(true) << QJsonArray() << QJsonValue() << QString()
        << QStringList {text("Cannot invoke method of unknown index -1 on object %object .")};
    QTest::newRow("a void method answers null") << QJsonValue(indexOf("touch()")) << QJsonArray()
                                                << QJsonValue() << text("touch()") << QStringList();
    QTest::newRow("a QVariant method answers with its variant itself")
        << QJsonValue(indexOf("same(QVariant)")) << array(R"([{"a": [1, "b"]}])")
        << QJsonValue(QJsonObject {{QStringLiteral("a"), QJsonArray {1, QStringLiteral("b")}}})
        << text("same(QVariant)") << QStringList();
    // There is no meta-type to store the result in, yet the method must run. Its result is lost
    // and the client gets null.
    QTest::newRow("a method of unknown return type runs and answers null")
        << QJsonValue(indexOf("opaque()")) << QJsonArray() << QJsonValue() << text("opaque()")
        << QStringList();
    // A client may only delete objects that were wrapped for it, not those the host registered.
    // invokeMethod() confirms afterwards that the object is still alive.
    QTest::newRow("deleteLater by index on a registered object only warns")
        << QJsonValue(indexOf("deleteLater()")) << QJsonArray() << QJsonValue() << QString()
        << QStringList {text("Not deleting non-wrapped object %object")};

    QTest::newRow("by name") << QJsonValue(text("echo")) << array(R"(["hi"])")
                             << QJsonValue(text("hi")) << text("echo(QString)") << QStringList();
    QTest::newRow("by name an argument is converted to the parameter type")
        << QJsonValue(text("echo")) << array("[2.5]") << QJsonValue(text("2.5"))
        << text("echo(QString)") << QStringList();
    // The array [1] becomes the default int 0, so the call still runs and gives 0 + 2 = 2. Numbers
    // that do not fit are treated differently in the rows below.
    QTest::newRow("an argument Qt cannot convert at all is passed as the default")
        << QJsonValue(text("add")) << array("[[1], 2]") << QJsonValue(2) << text("add(int,int)")
        << QStringList {text("Could not convert argument QJsonValue(array, QJsonArray([1])) to "
                             "target type int .")};
    // A number that an integer parameter cannot hold would run the method with another
    // number: the call is refused as others are.
    const auto notConverted = [](const char *number, const char *type) -> QString {
        return text("Could not convert argument ") + debugText(array(number).at(0))
            + text(" to target type %1 .").arg(text(type));
    };
    // 1099511627776 is 2 to the power of 40, far above the largest int, 2147483647.
    QTest::newRow("by name a number past int does not run and null comes back")
        << QJsonValue(text("add")) << array("[1099511627776, 1]") << QJsonValue() << QString()
        << QStringList {notConverted("[1099511627776]", "int")};
    // One below the smallest int, -2147483648. The first argument fits, so a single bad argument
    // is enough to stop the call.
    QTest::newRow("by index a number below int does not run and null comes back")
        << QJsonValue(indexOf("add(int,int)")) << array("[1, -2147483649]") << QJsonValue()
        << QString() << QStringList {notConverted("[-2147483649]", "int")};
    QTest::newRow("a fraction for an int does not run")
        << QJsonValue(text("add")) << array("[2.5, 1]") << QJsonValue() << QString()
        << QStringList {notConverted("[2.5]", "int")};
    // The type name is asked from the meta-type system and not written out, so the row follows
    // whatever spelling that gives.
    QTest::newRow("a fraction for an enumeration does not run")
        << QJsonValue(text("choose")) << array("[0.5, 1]") << QJsonValue() << QString()
        << QStringList {
               notConverted("[0.5]", QtTarvelCompat::typeName(qMetaTypeId<Calls::Mode>()))};
    // The first argument, 1, is a valid Mode, so the refusal comes from the flags alone.
    QTest::newRow("a number past int for flags does not run")
        << QJsonValue(text("choose")) << array("[1, 1099511627776]") << QJsonValue() << QString()
        << QStringList {notConverted(
               "[1099511627776]", QtTarvelCompat::typeName(qMetaTypeId<Calls::Options>()))};
    // Neither int nor uint holds the number, so the two tie and the first is chosen with a
    // warning. Only then does the conversion fail, which fixes the order of the two warnings.
    QTest::newRow("a number that no overload holds does not run")
        << QJsonValue(text("intOrUint")) << array("[1099511627776]") << QJsonValue() << QString()
        << QStringList {text("Ambiguous overloads for method \"intOrUint\". Choosing "
                             "\"intOrUint(int)\""),
               notConverted("[1099511627776]", "int")};
    QTest::newRow("by name a signature matches nothing")
        << QJsonValue(text("add(int,int)")) << array("[2, 3]") << QJsonValue() << QString()
        << QStringList {noCandidates.arg(text("add(int,int)")).arg(2)};
    QTest::newRow("by name the case of the name counts")
        << QJsonValue(text("Add")) << array("[2, 3]") << QJsonValue() << QString()
        << QStringList {noCandidates.arg(text("Add")).arg(2)};
    QTest::newRow("by name one argument too many matches nothing")
        << QJsonValue(text("add")) << array("[2, 3, 4]") << QJsonValue() << QString()
        << QStringList {noCandidates.arg(text("add")).arg(3)};
    // There is no message about the limit of ten here: a lookup by name goes by the argument
    // count, and no method takes eleven.
    QTest::newRow("by name eleven arguments match nothing")
        << QJsonValue(text("echo")) << eleven << QJsonValue() << QString()
        << QStringList {noCandidates.arg(text("echo")).arg(11)};
    // By name a signal is not told apart from a name that does not exist, whereas by index it gets
    // its own warning.
    QTest::newRow("by name a signal matches nothing")
        << QJsonValue(text("happened")) << array("[1]") << QJsonValue() << QString()
        << QStringList {noCandidates.arg(text("happened")).arg(1)};
    QTest::newRow("by name a private slot matches nothing")
        << QJsonValue(text("hidden")) << QJsonArray() << QJsonValue() << QString()
        << QStringList {noCandidates.arg(text("hidden")).arg(0)};
    QTest::newRow("deleteLater by name on a registered object only warns")
        << QJsonValue(text("deleteLater")) << QJsonArray() << QJsonValue() << QString()
        << QStringList {text("Not deleting non-wrapped object %object")};
}

void tst_Invocation::invokeMethod()
{
    QFETCH(QJsonValue, method);
    QFETCH(QJsonArray, args);
    QFETCH(QJsonValue, data);
    QFETCH(QString, called);
    QFETCH(QStringList, warnings);

    WarningCatcher catcher;
    transport->deliver(request(method, args));
    // The warnings are compared in full and in order, so an extra one fails the row as well.
    QCOMPARE(catcher.take(), expanded(warnings));
    QCOMPARE(transport->messages, QVector<QJsonObject> {response(data)});
    QCOMPARE(calls->called, called.isEmpty() ? QStringList() : QStringList {called});

    // Runs any deletion that the request may have posted. Without it, a deleteLater() that was
    // wrongly accepted would go unnoticed in the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(calls);
}

void tst_Invocation::overloadResolution_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("warnings");

    // Both texts go into one arg() call, so nothing in the first can be taken for a placeholder of
    // the second.
    const auto ambiguous = [](const char *name, const char *signature) {
        return text("Ambiguous overloads for method \"%1\". Choosing \"%2\"")
            .arg(text(name), text(signature));
    };

    QTest::newRow("int beats QString for a number")
        << QByteArray("intOrString") << array("[1]") << text("intOrString(int)") << QStringList();
    // The string "1" could be read as a number, but the kind of the JSON value decides and not its
    // content.
    QTest::newRow("QString beats int for a string")
        << QByteArray("intOrString") << array(R"(["1"])") << text("intOrString(QString)")
        << QStringList();
    // JSON numbers are doubles, so double fits exactly even though 1 is whole and the int overload
    // is declared first.
    QTest::newRow("double beats int for a number") << QByteArray("doubleOrInt") << array("[1]")
                                                   << text("doubleOrInt(double)") << QStringList();
    QTest::newRow("QJsonValue beats QVariant for a number")
        << QByteArray("jsonOrVariant") << array("[1]") << text("jsonOrVariant(QJsonValue)")
        << QStringList();
    QTest::newRow("QJsonValue beats QVariant for null")
        << QByteArray("jsonOrVariant") << array("[null]") << text("jsonOrVariant(QJsonValue)")
        << QStringList();
    QTest::newRow("QVariant beats int for a string")
        << QByteArray("variantOrInt") << array(R"(["x"])") << text("variantOrInt(QVariant)")
        << QStringList();
    // A QVariant takes the value as it is, which ranks above the conversion that int needs.
    QTest::newRow("QVariant beats int for a number")
        << QByteArray("variantOrInt") << array("[1]") << text("variantOrInt(QVariant)")
        << QStringList();
    // 1 fits both types equally well, so the order of declaration decides, and the warning tells
    // the host that it did.
    QTest::newRow("int and uint tie and the lower index is chosen")
        << QByteArray("intOrUint") << array("[1]") << text("intOrUint(int)")
        << QStringList {ambiguous("intOrUint", "intOrUint(int)")};
    // int would win for a small number, but cannot hold this one, so the text form is the better
    // choice.
    QTest::newRow("a number past int chooses QString over int")
        << QByteArray("intOrString") << array("[1099511627776]") << text("intOrString(QString)")
        << QStringList();
    // uint cannot hold -1, which breaks the tie of the row before last, so no warning is expected.
    QTest::newRow("a negative number chooses int over uint")
        << QByteArray("intOrUint") << array("[-1]") << text("intOrUint(int)") << QStringList();
    // 3000000000 lies between the largest int, 2147483647, and the largest uint, 4294967295, so
    // only uint holds it.
    QTest::newRow("a number past int chooses uint over int")
        << QByteArray("intOrUint") << array("[3000000000]") << text("intOrUint(uint)")
        << QStringList();
    // An enumeration ranks above bool for the number 1, as a row below shows, but 0.5 is no whole
    // number and rules it out.
    QTest::newRow("a fraction chooses bool over an enumeration")
        << QByteArray("boolOrEnum") << array("[0.5]") << text("boolOrEnum(bool)") << QStringList();
    QTest::newRow("bool ranks last for a number") << QByteArray("boolOrDouble") << array("[1]")
                                                  << text("boolOrDouble(double)") << QStringList();
    QTest::newRow("bool is a perfect fit for a boolean")
        << QByteArray("boolOrDouble") << array("[true]") << text("boolOrDouble(bool)")
        << QStringList();
    QTest::newRow("an enumeration ranks above bool for a number")
        << QByteArray("boolOrEnum") << array("[1]") << text("boolOrEnum(Calls::Mode)")
        << QStringList();
    QTest::newRow("float ranks above qlonglong for a number")
        << QByteArray("longLongOrFloat") << array("[1]") << text("longLongOrFloat(float)")
        << QStringList();
    QTest::newRow("an array chooses QJsonArray")
        << QByteArray("objectOrArray") << array("[[1]]") << text("objectOrArray(QJsonArray)")
        << QStringList();
    QTest::newRow("an object reference chooses the object pointer")
        << QByteArray("stringOrCalls") << array(R"([{"id": "calls"}])")
        << text("stringOrCalls(Calls*)") << QStringList();
    // Null is a perfect fit for an object pointer, so that overload wins. Converting it then gives
    // two warnings, and the method still runs.
    QTest::newRow("null chooses the object pointer over QString")
        << QByteArray("stringOrCalls") << array("[null]") << text("stringOrCalls(Calls*)")
        << QStringList {text("No wrapped object \"\""),
               text("Cannot not convert non-object argument QJsonValue(null) to QObject*.")};
    // Without an id the object refers to nothing, so the pointer fits as badly as the string. The
    // tie goes to the first overload, which runs although its argument could not be converted.
    QTest::newRow("an object without id fits neither and the first is chosen")
        << QByteArray("stringOrCalls") << array("[{}]") << text("stringOrCalls(QString)")
        << QStringList {ambiguous("stringOrCalls", "stringOrCalls(QString)"),
               text("Could not convert argument QJsonValue(object, QJsonObject()) to "
                    "target type QString .")};
    // The overload for QTarvel is declared first and is also an object pointer, so the class of
    // the published object has to be looked at.
    QTest::newRow("an object reference chooses the overload of its class") << QByteArray(
        "kind") << array(R"([{"id": "calls"}])") << text("kind(Calls*)") << QStringList();
    // The overload declared first would need "a" as an int and 1 as a string. The other one fits
    // exactly in both places.
    QTest::newRow("the kinds of all arguments count")
        << QByteArray("pair") << array(R"(["a", 1])") << text("pair(QString,int)") << QStringList();
    QTest::newRow("the count of arguments selects the overload")
        << QByteArray("arity") << array("[1, 2]") << text("arity(int,int)") << QStringList();
}

void tst_Invocation::overloadResolution()
{
    QFETCH(QByteArray, name);
    QFETCH(QJsonArray, args);
    QFETCH(QString, chosen);
    QFETCH(QStringList, warnings);

    WarningCatcher catcher;
    // Goes straight to the publisher by name, without a message or a transport, so the row tests
    // the choice of the overload alone.
    publisher()->invokeMethod(calls, name, args);
    QCOMPARE(catcher.take(), warnings);
    QCOMPARE(calls->called, QStringList {chosen});
}

void tst_Invocation::objectParameterScore_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("targetType");
    QTest::addColumn<int>("score");
    QTest::addColumn<QStringList>("warnings");

    // Among the scores below, 0 is a perfect fit and 10000 means that the value does not fit.
    const int callsStar = qMetaTypeId<Calls *>();
    // array() parses only arrays, so even a lone null is written as "[null]" and taken out here.
    const auto value = [](const char *json) { return array(json).at(0); };

    QTest::newRow("null fits") << value("[null]") << callsStar << 0 << QStringList();
    QTest::newRow("a published id fits")
        << value(R"([{"id": "calls"}])") << callsStar << 0 << QStringList();
    // The id is known, but the Calls object behind it is no QTarvel, so a valid reference alone is
    // not enough.
    QTest::newRow("a published object of another class does not fit")
        << value(R"([{"id": "calls"}])") << qMetaTypeId<QTarvel *>() << 10000 << QStringList();
    QTest::newRow("a published object fits a parameter of its base class")
        << value(R"([{"id": "calls"}])") << int(QMetaType::QObjectStar) << 0 << QStringList();
    // An id that is looked up in vain gives a warning. The next two rows expect none, as there is
    // no id member to look up.
    QTest::newRow("an unknown id does not fit")
        << value(R"([{"id": "nobody"}])") << callsStar << 10000
        << QStringList {text("No wrapped object \"nobody\"")};
    QTest::newRow("an object without id does not fit")
        << value(R"([{"name": "calls"}])") << callsStar << 10000 << QStringList();
    QTest::newRow("a bare id string does not fit")
        << value(R"(["calls"])") << int(QMetaType::QObjectStar) << 10000 << QStringList();
}

void tst_Invocation::objectParameterScore()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, targetType);
    QFETCH(int, score);
    QFETCH(QStringList, warnings);

    WarningCatcher catcher;
    // Only rates the value and runs no method. It has to come before take(), which collects the
    // warnings that the rating causes.
    QCOMPARE(publisher()->conversionScore(value, targetType), score);
    QCOMPARE(catcher.take(), warnings);
}

void tst_Invocation::deleteLaterOnWrappedObject()
{
    transport->deliver(request(QStringLiteral("makeChild"), QJsonArray()));
    QCOMPARE(transport->messages.size(), 1);
    // The answer describes the wrapped child, and its id is the only handle a client gets. Taking
    // the message out also leaves the list empty for the comparison below.
    const QString id = transport->messages.takeFirst()
                           .value(QStringLiteral("data"))
                           .toObject()
                           .value(QStringLiteral("id"))
                           .toString();
    // The QPointer shows when the child dies without keeping it alive.
    QPointer<QObject> child = publisher()->unwrapObject(id);
    QVERIFY(child);

    WarningCatcher catcher;
    // The id takes the place of the registered name, so the request goes to the child and not to
    // calls.
    transport->deliver(request(QStringLiteral("deleteLater"), QJsonArray(), id));
    QCOMPARE(transport->messages, QVector<QJsonObject> {response(QJsonValue())});
    QVERIFY(child); // deferred, not deleted during the request
    // Lets events run until the deletion that was posted has happened.
    QTRY_VERIFY(!child);
    QCOMPARE(catcher.take(), QStringList());
}

void tst_Invocation::methodDeletesRequestingTransport()
{
    // Counted outside the transport, since its list of messages is gone once the transport is
    // deleted.
    int sent = 0;
    transport->onSend = [&sent](const QJsonObject &) { ++sent; };
    // The transport is deleted while its own deliver() is still on the stack, so the code must not
    // touch it on the way back.
    calls->victim = transport;

    transport->deliver(request(QStringLiteral("destroyVictim"), QJsonArray()));
    QVERIFY(!transport);
    QCOMPARE(sent, 0);
    // The channel has to drop its record of the transport too, or it would later send to a deleted
    // object.
    QVERIFY(QTarvelPrivate::get(channel)->transports.isEmpty());
    // Null shows that destroyVictim() ran to its end after the delete.
    QCOMPARE(calls->victim, nullptr);
}

// A client that answers synchronously: its transport delivers the next request from within
// sendMessage() of the previous response.
void tst_Invocation::callFromInsideAResponse()
{
    // Each answer below id 3 starts the next call before the previous one has returned. add(0,1)
    // with id 1 answers 1, then add(1,1) with id 2 answers 2, then add(2,1) with id 3 answers 3
    // and the chain stops.
    transport->onSend = [this](const QJsonObject &message) {
        const int id = message.value(QStringLiteral("id")).toInt();
        if (id < 3) {
            QJsonObject next = request(QStringLiteral("add"), QJsonArray {id, 1});
            // Replaces the fixed id of request(), since the chain counts by it.
            next.insert(QStringLiteral("id"), id + 1);
            transport->deliver(next);
        }
    };
    QJsonObject first = request(QStringLiteral("add"), QJsonArray {0, 1});
    first.insert(QStringLiteral("id"), 1);
    transport->deliver(first);
    transport->onSend = nullptr;

    // The ids were chosen so that each sum equals its id. The order 1, 2, 3 requires that an
    // answer is recorded before the request nested in it is handled.
    QVector<QJsonObject> expected;
    for (int id = 1; id <= 3; ++id) {
        expected.append(QJsonObject {{QStringLiteral("type"), 10}, {QStringLiteral("id"), id},
            {QStringLiteral("data"), id}});
    }
    QCOMPARE(transport->messages, expected);
    QCOMPARE(calls->called,
        (QStringList {QStringLiteral("add(int,int)"), QStringLiteral("add(int,int)"),
            QStringLiteral("add(int,int)")}));
}

void tst_Invocation::methodDeletesChannel()
{
    // The publisher that is running the call goes away with its channel, so after the method
    // returns neither may be used.
    calls->victim = channel;

    transport->deliver(request(QStringLiteral("destroyVictim"), QJsonArray()));
    QVERIFY(!channel);
    // The transport outlives the channel, and the return value 1 must not reach it, as no channel
    // is left to answer.
    QCOMPARE(transport->messages.size(), 0);
}

QTEST_GUILESS_MAIN(tst_Invocation)

#include "tst_invocation.moc"
