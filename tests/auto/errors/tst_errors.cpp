// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "fixtures.h"
#include "recordingtexttransport.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvelmessagereader_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

// What a client may get wrong: overloads, a read-only property, a method that destroys
// its own object, a private slot, a parameter of a QObject type.
class Target : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count MEMBER m_count NOTIFY countChanged)
    Q_PROPERTY(int fixed READ fixed CONSTANT)
public:
    // Each invokable except destroySelf() appends its name here before it returns. A test can
    // therefore tell "refused" from "ran and then failed": an empty list proves that none of the
    // logging methods was entered.
    QStringList called;
    // Public so that tests can read and reset it directly. Such a direct assignment does not emit
    // countChanged(), whereas a write through the property system does when the value changes.
    int m_count = 0;
    int fixed() const { return 1; }

    // The comma operator has the lowest precedence, so the name is logged first and the value
    // after the comma is what gets returned: add(1, 2) appends "add" and returns 3.
    Q_INVOKABLE int add(int a, int b) { return called << QStringLiteral("add"), a + b; }
    // The order of the two overloads matters. The refusal rows expect the candidates as
    // ["scale(int)", "scale(double)"], and JSON arrays compare in order, so swapping the
    // declarations or adding a third overload means changing those rows.
    Q_INVOKABLE int scale(int factor) { return called << QStringLiteral("scale(int)"), factor; }
    Q_INVOKABLE double scale(double factor)
    {
        return called << QStringLiteral("scale(double)"), factor;
    }
    // Has to accept a null pointer, because one of the succeeding requests passes null for the
    // parameter. The argument is therefore never dereferenced.
    Q_INVOKABLE void take(Target *other) { called << QStringLiteral("take"), Q_UNUSED(other); }
    // Works only on an object created with new, as init() does. After the delete no member may be
    // touched, which is why this method does not log itself in called. The returned 1 never
    // reaches the client: callsThatMeetADeadObject() expects an objectDestroyed error in its
    // place.
    Q_INVOKABLE int destroySelf()
    {
        delete this;
        return 1;
    }

Q_SIGNALS:
    void countChanged();
    // Serves two purposes: subscriptions refer to it by index, and a request to call it like a
    // method has to be refused.
    void happened(int value);

private Q_SLOTS:
    // Being a slot, it is listed in the meta-object and has a valid index although it is private.
    // A request can thus name it by index, and the refusal has to come from its access level, not
    // from a failed lookup.
    void hidden() { }
};

namespace {

// Parses any JSON value, including a bare number, string or null, by wrapping it in an array and
// taking the first element: "3" becomes [3] and yields 3. Empty or broken text gives an empty
// array, hence an undefined value whose toObject() is an empty object;
// initAnswersTheExtensionsItEnabled() relies on that for its rows without an answer.
QJsonValue jsonValue(const QByteArray &json)
{
    return QJsonDocument::fromJson("[" + json + "]").array().at(0);
}

// An init request, type 3, that asks for version 1 of the errors extension. Delivering it also
// produces an init answer, so the tests clear the transport's messages before they count anything.
const QJsonObject errorsInit {{QStringLiteral("type"), 3},
    {QStringLiteral("id"), QStringLiteral("init")},
    {QStringLiteral("extensions"), QJsonObject {{QStringLiteral("errors"), 1}}}};

// A call to an object that does not exist, which only the errors extension answers.
const char *const unknownObjectCall
    = R"({"type": 6, "object": "nothing", "method": "reset", "args": [], "id": 7})";

} // namespace

// Sends raw protocol messages to a channel and compares the complete answers. As the tests use
// them, type 3 is an init, 6 a call, 7 a subscription, 8 an unsubscription, 9 a property write, 10
// an answer and 16 a heartbeat. Most tests hand over parsed objects through RecordingTransport;
// those about unreadable messages send text through RecordingTextTransport.
class tst_Errors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    // negotiation
    void initAnswersTheExtensionsItEnabled_data();
    void initAnswersTheExtensionsItEnabled();
    void extensionsBelongToOneTransportAndGoWithIt();
    void heartbeatsAreAnsweredWithLiveness_data();
    void heartbeatsAreAnsweredWithLiveness();

    // errors
    void refusals_data();
    void refusals();
    void requestsThatSucceedAreAnsweredNull_data();
    void requestsThatSucceedAreAnsweredNull();
    void callsThatMeetADeadObject();

    // messages a transport could not take in
    void readableEnvelope_data();
    void readableEnvelope();
    void refusedMessagesAreAnswered_data();
    void refusedMessagesAreAnswered();
    void refusedMessageWithoutTypeIsLogged();
    void clientSentRefusalMarkerIsAnOrdinaryKey_data();
    void clientSentRefusalMarkerIsAnOrdinaryKey();

private:
    // Delivers the request after an init with the errors extension and returns what came back.
    QVector<QJsonObject> askWithErrors(const QJsonObject &request);

    // Created anew by init() and deleted by cleanup() around every test function and every data
    // row, so extensions, subscriptions and destroyed objects do not carry over from one row to
    // the next.
    QTarvel *channel = nullptr;
    RecordingTransport *transport = nullptr;
    Counter *counter = nullptr;
    // A guarded pointer, because destroySelf() deletes the object in the middle of a test. It then
    // turns null, which the tests check, and cleanup() can delete it without freeing the object
    // twice.
    QPointer<Target> target;
};

// None of the four objects gets a parent here, so cleanup() has to delete each of them. The
// transport is connected but has not sent an init; each test sends its own, with the extensions it
// needs.
void tst_Errors::init()
{
    channel = new QTarvel;
    transport = new RecordingTransport;
    counter = new Counter;
    target = new Target;
    channel->registerObject(QStringLiteral("counter"), counter);
    channel->registerObject(QStringLiteral("target"), target);
    channel->connectTo(transport);
}

// The channel goes first, while this fixture's transport and registered objects still exist. The
// target may already be gone; data() is then null and the delete does nothing.
void tst_Errors::cleanup()
{
    delete channel;
    delete transport;
    delete counter;
    delete target.data();
}

// An empty "answered" and "{}" are different results. Empty means the answer has no extensions key
// at all, while "{}" means the key is present but nothing was enabled.
void tst_Errors::initAnswersTheExtensionsItEnabled_data()
{
    QTest::addColumn<QByteArray>("requested"); // the init's "extensions", empty for none
    QTest::addColumn<QByteArray>("answered"); // the answer's "extensions", empty for none

    QTest::newRow("a client that asks for nothing sees no extensions key")
        << QByteArray() << QByteArray();
    QTest::newRow("errors version 1 is enabled")
        << QByteArray(R"({"errors": 1})") << QByteArray(R"({"errors": 1})");
    // The host answers with its own version and not with an echo of the request: 7 comes back as
    // 1.
    QTest::newRow("a later version is answered with the one the host speaks")
        << QByteArray(R"({"errors": 7})") << QByteArray(R"({"errors": 1})");
    QTest::newRow("names the host does not know are left out")
        << QByteArray(R"({"future": 2, "errors": 1})") << QByteArray(R"({"errors": 1})");
    QTest::newRow("an empty object is answered with an empty object")
        << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("version 0 enables nothing")
        << QByteArray(R"({"errors": 0})") << QByteArray("{}");
    QTest::newRow("a fractional version enables nothing")
        << QByteArray(R"({"errors": 1.5})") << QByteArray("{}");
    // 6.6e85 fits no integer type, and in C++ converting such a double to an integer is undefined.
    // This row needs the version to be judged as a floating-point number before any conversion.
    QTest::newRow("a version beyond any integer is answered with the one the host speaks")
        << QByteArray(R"({"errors": 6.6e85})") << QByteArray(R"({"errors": 1})");
    QTest::newRow("a version given as text enables nothing")
        << QByteArray(R"({"errors": "1"})") << QByteArray("{}");
    // A value of the wrong type counts as if the key had been left out, so not even an empty
    // object is answered. Compare the row with "{}", which is answered in kind.
    QTest::newRow("extensions that are not an object are not answered")
        << QByteArray(R"(["errors"])") << QByteArray();
}

// Checks the negotiation twice: first by what the init answer states, then by whether a call that
// fails is really answered with an error.
void tst_Errors::initAnswersTheExtensionsItEnabled()
{
    QFETCH(QByteArray, requested);
    QFETCH(QByteArray, answered);

    QJsonObject request {{QStringLiteral("type"), 3}, {QStringLiteral("id"), 1}};
    if (!requested.isEmpty())
        request.insert(QStringLiteral("extensions"), jsonValue(requested));
    transport->deliver(request);

    QCOMPARE(transport->messages.size(), 1);
    const QJsonObject response = transport->takeMessages().first();
    QVERIFY(response.value(QStringLiteral("data")).toObject().contains(QStringLiteral("counter")));
    QCOMPARE(response.contains(QStringLiteral("extensions")), !answered.isEmpty());
    // The bare answer has type, id and data; extensions makes four. Comparing the size catches any
    // further key that a client without extensions should not see.
    QCOMPARE(response.size(), answered.isEmpty() ? 3 : 4);
    if (!answered.isEmpty())
        QCOMPARE(response.value(QStringLiteral("extensions")), jsonValue(answered));

    // What the client then sees: errors are answered only when the extension is on.
    const bool errorsEnabled = jsonValue(answered).toObject().contains(QStringLiteral("errors"));
    // Applies to every row, since the host logs the unknown object whether or not errors is on.
    // QTest fails the test if an ignored message does not turn up, so this also checks that the
    // warning is issued.
    QTest::ignoreMessage(QtWarningMsg, "Unknown object encountered \"nothing\"");
    transport->deliver(unknownObjectCall);
    // takeMessages() above has already removed the init answer, so anything counted here is a
    // reply to the failed call.
    QCOMPARE(transport->messages.size(), errorsEnabled ? 1 : 0);
}

void tst_Errors::heartbeatsAreAnsweredWithLiveness_data()
{
    QTest::addColumn<QByteArray>("requested"); // the init's "extensions"
    QTest::addColumn<QByteArray>("heartbeat");
    QTest::addColumn<QByteArray>("answer"); // empty for none

    QTest::newRow("with liveness a heartbeat is answered with its id")
        << QByteArray(R"({"liveness": 1})") << QByteArray(R"({"type": 16, "id": "beat"})")
        << QByteArray(R"({"type": 10, "id": "beat", "data": null})");
    QTest::newRow("with liveness and errors the answer is the same")
        << QByteArray(R"({"liveness": 1, "errors": 1})") << QByteArray(R"({"type": 16, "id": 4})")
        << QByteArray(R"({"type": 10, "id": 4, "data": null})");
    QTest::newRow("a heartbeat without an id is not answered")
        << QByteArray(R"({"liveness": 1})") << QByteArray(R"({"type": 16})") << QByteArray();
    // The host has errors enabled in this row and still sends nothing back, although the heartbeat
    // has an id: an unknown message type is not answered with an error.
    QTest::newRow("without liveness a heartbeat is an unknown message")
        << QByteArray(R"({"errors": 1})") << QByteArray(R"({"type": 16, "id": 4})") << QByteArray();
}

void tst_Errors::heartbeatsAreAnsweredWithLiveness()
{
    QFETCH(QByteArray, requested);
    QFETCH(QByteArray, heartbeat);
    QFETCH(QByteArray, answer);

    transport->deliver(QJsonObject {{QStringLiteral("type"), 3}, {QStringLiteral("id"), 1},
        {QStringLiteral("extensions"), jsonValue(requested)}});
    const QJsonObject initAnswer = transport->takeMessages().first();
    // The right-hand side searches the raw JSON text for the word. That is enough because the rows
    // use "liveness" only as a key and always with version 1, which is expected to be enabled.
    QCOMPARE(initAnswer.value(QStringLiteral("extensions"))
                 .toObject()
                 .contains(QStringLiteral("liveness")),
        requested.contains("liveness"));

    // Answered even while the client has a batch unacknowledged.
    counter->setCount(counter->count() + 1);
    transport->deliver(heartbeat.constData());
    // The empty case has to be checked for complete silence, so a property update caused by the
    // changed counter would fail the test as well. In the other case the heartbeat's answer must
    // be the only message.
    if (answer.isEmpty())
        QVERIFY(transport->messages.isEmpty());
    else
        QCOMPARE(transport->takeMessages(), QVector<QJsonObject> {jsonValue(answer).toObject()});
}

// Follows the extension state of a transport through three situations: a second transport on the
// same channel, a reconnect, and a repeated init. Each time, the call to an unknown object is the
// probe: one message means errors is on, none means it is off.
void tst_Errors::extensionsBelongToOneTransportAndGoWithIt()
{
    // Lives on the stack and is still connected when the test returns, so it is destroyed before
    // cleanup() deletes the channel.
    RecordingTransport other;
    channel->connectTo(&other);
    transport->deliver(errorsInit);
    // A plain init without extensions. Both transports are now initialised on one channel and
    // differ only in what they asked for.
    other.init();
    transport->messages.clear();
    other.messages.clear();

    // Stays in scope for the rest of the test, because every probe below makes the host log a
    // warning about the unknown object.
    WarningCatcher catcher;
    other.deliver(unknownObjectCall);
    QVERIFY(other.messages.isEmpty());
    transport->deliver(unknownObjectCall);
    QCOMPARE(transport->takeMessages().size(), 1);

    // A transport that comes back starts without extensions.
    channel->disconnectFrom(transport);
    channel->connectTo(transport);
    // The init is needed again after reconnecting. It asks for no extensions, so an answer to the
    // next probe could only come from state kept from before the disconnect.
    transport->init();
    transport->messages.clear();
    transport->deliver(unknownObjectCall);
    QVERIFY(transport->messages.isEmpty());

    // A later init without extensions turns them off again.
    transport->deliver(errorsInit);
    // No disconnect this time: the second init alone has to replace what errorsInit enabled, not
    // add to it.
    transport->init();
    transport->messages.clear();
    transport->deliver(unknownObjectCall);
    QVERIFY(transport->messages.isEmpty());
}

// "{method:sig}", "{signal:sig}" and "{property:name}" in a request stand for the index
// of that member of Target.
static QJsonObject withMemberIndices(const QByteArray &request)
{
    // Indices are looked up at run time because they count the inherited QObject members too and
    // shift whenever a member is added to Target.
    const QMetaObject &meta = Target::staticMetaObject;
    // The first group is the kind of member, the second everything up to the next closing brace,
    // so a signature with commas and parentheses fits. Ordinary JSON braces do not match, since no
    // kind and colon follow them directly.
    const QRegularExpression member(QStringLiteral(R"(\{(method|signal|property):([^}]*)\})"));
    QString text = QString::fromUtf8(request);
    // Each round searches from the start, because the replacement changes the length of the text
    // and so the offsets. The loop ends because every round turns one placeholder into plain
    // digits. For example {property:count} becomes 1, as QObject's own objectName has index 0.
    for (QRegularExpressionMatch match = member.match(text); match.hasMatch();
         match = member.match(text)) {
        const QByteArray name = match.captured(2).toUtf8();
        // Signals are methods to the meta-object, so one lookup serves both kinds. It needs the
        // normalized signature, "add(int,int)" without a space; anything else gives -1 and stops
        // at the assertion below in builds that have assertions enabled.
        const int index = match.captured(1) == QLatin1String("property")
            ? meta.indexOfProperty(name.constData())
            : meta.indexOfMethod(name.constData());
        Q_ASSERT(index >= 0);
        text.replace(match.capturedStart(), match.capturedLength(), QString::number(index));
    }
    return jsonObject(text.toUtf8().constData());
}

// The init answer is cleared before the request is sent, so the result holds only what the request
// caused. The extension stays enabled on the transport afterwards, and
// requestsThatSucceedAreAnsweredNull() makes use of that for its second delivery.
QVector<QJsonObject> tst_Errors::askWithErrors(const QJsonObject &request)
{
    transport->deliver(errorsInit);
    transport->messages.clear();
    WarningCatcher catcher; // the host's warnings are the business of other tests
    transport->deliver(request);
    return transport->takeMessages();
}

// Every request uses id 1, which refusals() expects in the answer. Each row gives the error's code
// and message, plus whatever other members belong to that code: candidates for overloads, argument
// for conversions, "{}" for none.
void tst_Errors::refusals_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("details"); // further members of the error

    QTest::newRow("a call to an object that does not exist")
        << QByteArray(
               R"({"type": 6, "object": "nothing", "method": "add", "args": [1, 2], "id": 1})")
        << "unknownObject"
        << R"(No object is published as "nothing")" << QByteArray("{}");
    QTest::newRow("a call that names no object")
        << QByteArray(R"({"type": 6, "method": "add", "args": [1, 2], "id": 1})") << "unknownObject"
        << "The request names no object" << QByteArray("{}");
    QTest::newRow("a method name that does not exist")
        << QByteArray(R"({"type": 6, "object": "target", "method": "nope", "args": [], "id": 1})")
        << "unknownMethod"
        << "Target has no method nope that a client may call" << QByteArray("{}");
    QTest::newRow("a signal called by name")
        << QByteArray(
               R"({"type": 6, "object": "target", "method": "happened", "args": [1], "id": 1})")
        << "unknownMethod"
        << "Target has no method happened that a client may call" << QByteArray("{}");
    // The message names a method the way the request found it: by index it shows the full
    // signature hidden(), by name just the bare name, as in the rows above.
    QTest::newRow("a private slot called by index") << QByteArray(
        R"({"type": 6, "object": "target", "method": {method:hidden()}, "args": [], "id": 1})")
                                                    << "unknownMethod"
                                                    << "Target has no method hidden() that a "
                                                       "client may call"
                                                    << QByteArray("{}");
    QTest::newRow("an index past the last method")
        << QByteArray(R"({"type": 6, "object": "target", "method": 9999, "args": [], "id": 1})")
        << "unknownMethod"
        << "Target has no method of index 9999" << QByteArray("{}");
    QTest::newRow("by name with too few arguments, naming every overload")
        << QByteArray(R"({"type": 6, "object": "target", "method": "scale", "args": [], "id": 1})")
        << "noMatchingOverload"
        << "No overload of scale takes 0 arguments"
        << QByteArray(R"~({"candidates": ["scale(int)", "scale(double)"]})~");
    // Both overloads take one argument, so the count is right and only the type rules them out.
    // The message therefore says "these arguments" where the row before gives a number.
    QTest::newRow("no overload takes an array")
        << QByteArray(
               R"({"type": 6, "object": "target", "method": "scale", "args": [[2]], "id": 1})")
        << "noMatchingOverload"
        << "No overload of scale takes these arguments"
        << QByteArray(R"~({"candidates": ["scale(int)", "scale(double)"]})~");
    // An index picks one exact overload, so there is nothing to choose from and the candidates
    // list holds that method alone.
    QTest::newRow("by index with too few arguments") << QByteArray(
        R"({"type": 6, "object": "target", "method": {method:add(int,int)}, "args": [1], "id": 1})")
                                                     << "noMatchingOverload"
                                                     << "add(int,int) cannot be called with 1 "
                                                        "arguments"
                                                     << QByteArray(
                                                            R"~({"candidates": ["add(int,int)"]})~");
    // A surplus by itself is no reason to refuse: the succeeding requests include this same method
    // called by index with three arguments. Eleven is past the ten that a call may carry.
    QTest::newRow("by index with more than ten arguments")
        << QByteArray(
               R"({"type": 6, "object": "target", "method": {method:add(int,int)}, "args": [1,2,3,4,5,6,7,8,9,10,11], "id": 1})")
        << "noMatchingOverload"
        << "add(int,int) cannot be called with 11 arguments"
        << QByteArray(R"~({"candidates": ["add(int,int)"]})~");
    // Argument positions count from 0, both in the message and in the "argument" member.
    QTest::newRow("letters for an int")
        << QByteArray(
               R"({"type": 6, "object": "target", "method": "add", "args": ["one", 2], "id": 1})")
        << "argumentNotConvertible"
        << "Argument 0 of add(int,int) does not convert to int" << QByteArray(R"({"argument": 0})");
    QTest::newRow("an array for an int, second argument")
        << QByteArray(
               R"({"type": 6, "object": "target", "method": "add", "args": [1, [2]], "id": 1})")
        << "argumentNotConvertible"
        << "Argument 1 of add(int,int) does not convert to int" << QByteArray(R"({"argument": 1})");
    // Null is refused only where the parameter has no null value. For the pointer parameter of
    // take() the same null is accepted.
    QTest::newRow("null for an int")
        << QByteArray(
               R"({"type": 6, "object": "target", "method": "add", "args": [null, 2], "id": 1})")
        << "argumentNotConvertible"
        << "Argument 0 of add(int,int) does not convert to int" << QByteArray(R"({"argument": 0})");
    // The number is 2 to the power of 40, whose low 32 bits are all zero. Cutting it down to an
    // int would give 0 and let the call run with a wrong argument, so the range has to be checked
    // first.
    QTest::newRow("a number past int") << QByteArray(
        R"({"type": 6, "object": "target", "method": "add", "args": [1099511627776, 2], "id": 1})")
                                       << "argumentNotConvertible"
                                       << "Argument 0 of add(int,int) does not convert to int"
                                       << QByteArray(R"({"argument": 0})");
    // One less than the smallest 32-bit int, -2147483648, so this tests the exact lower edge of
    // the range.
    QTest::newRow("a number below int, second argument") << QByteArray(
        R"({"type": 6, "object": "target", "method": "add", "args": [1, -2147483649], "id": 1})")
                                                         << "argumentNotConvertible"
                                                         << "Argument 1 of add(int,int) does not "
                                                            "convert to int"
                                                         << QByteArray(R"({"argument": 1})");
    QTest::newRow("a fraction for an int")
        << QByteArray(
               R"({"type": 6, "object": "target", "method": "add", "args": [1, 2.5], "id": 1})")
        << "argumentNotConvertible"
        << "Argument 1 of add(int,int) does not convert to int" << QByteArray(R"({"argument": 1})");
    // Neither overload can take "x", yet the answer is not noMatchingOverload: scale(int) is
    // selected first and the conversion fails afterwards. The error thus names that one overload
    // and its argument.
    QTest::newRow("the overload that fits best still fails to convert")
        << QByteArray(
               R"({"type": 6, "object": "target", "method": "scale", "args": ["x"], "id": 1})")
        << "argumentNotConvertible"
        << "Argument 0 of scale(int) does not convert to int" << QByteArray(R"({"argument": 0})");
    QTest::newRow("a reference to an object that does not exist") << QByteArray(
        R"({"type": 6, "object": "target", "method": "take", "args": [{"id": "nobody"}], "id": 1})")
                                                                  << "argumentNotConvertible"
                                                                  << "Argument 0 of take(Target*) "
                                                                     "does not convert to Target*"
                                                                  << QByteArray(
                                                                         R"({"argument": 0})");
    // Here the id does resolve, to the registered Counter, so the refusal depends on checking the
    // class of the object found and not only its existence.
    QTest::newRow("a reference to an object of another class") << QByteArray(
        R"({"type": 6, "object": "target", "method": "take", "args": [{"id": "counter"}], "id": 1})")
                                                               << "argumentNotConvertible"
                                                               << "Argument 0 of take(Target*) "
                                                                  "does not convert to Target*"
                                                               << QByteArray(R"({"argument": 0})");
    // deleteLater is inherited from QObject and would otherwise be callable by name like any slot.
    // It takes effect only later, so refusals() flushes deferred deletions before it looks at the
    // target a second time.
    QTest::newRow("deleteLater on a registered object")
        << QByteArray(
               R"({"type": 6, "object": "target", "method": "deleteLater", "args": [], "id": 1})")
        << "accessDenied"
        << "Only objects published on the fly may be deleted by a client" << QByteArray("{}");

    QTest::newRow("a write to a property that does not exist")
        << QByteArray(R"({"type": 9, "object": "target", "property": 999, "value": 1, "id": 1})")
        << "unknownProperty"
        << "Target has no property of index 999" << QByteArray("{}");
    QTest::newRow("a write to a read-only property") << QByteArray(
        R"({"type": 9, "object": "target", "property": {property:fixed}, "value": 2, "id": 1})")
                                                     << "readOnlyProperty"
                                                     << "Property fixed is read-only"
                                                     << QByteArray("{}");
    QTest::newRow("a write of letters to an int property") << QByteArray(
        R"({"type": 9, "object": "target", "property": {property:count}, "value": "many", "id": 1})")
                                                           << "valueNotConvertible"
                                                           << "The value does not convert to int, "
                                                              "the type of property count"
                                                           << QByteArray("{}");
    QTest::newRow("a write of a number past int to an int property") << QByteArray(
        R"({"type": 9, "object": "target", "property": {property:count}, "value": 1099511627776, "id": 1})")
                                                                     << "valueNotConvertible"
                                                                     << "The value does not "
                                                                        "convert to int, the type "
                                                                        "of property count"
                                                                     << QByteArray("{}");
    // Rounding 0.5 towards zero would store 0, the value the property already has. The check of
    // m_count could not notice that, so this row rests on the error answer.
    QTest::newRow("a write of a fraction to an int property") << QByteArray(
        R"({"type": 9, "object": "target", "property": {property:count}, "value": 0.5, "id": 1})")
                                                              << "valueNotConvertible"
                                                              << "The value does not convert to "
                                                                 "int, the type of property count"
                                                              << QByteArray("{}");
    QTest::newRow("a write to an object that does not exist")
        << QByteArray(R"({"type": 9, "object": "nothing", "property": 1, "value": 1, "id": 1})")
        << "unknownObject"
        << R"(No object is published as "nothing")" << QByteArray("{}");

    QTest::newRow("a subscription to a signal that does not exist")
        << QByteArray(R"({"type": 7, "object": "target", "signal": 9999, "id": 1})")
        << "unknownSignal"
        << "Target has no signal of index 9999" << QByteArray("{}");
    // Methods and signals share one index space, so this is a valid index that belongs to the
    // wrong kind of member. The expected text needs the actual number, hence the lookup.
    QTest::newRow("a subscription to a method")
        << QByteArray(
               R"({"type": 7, "object": "target", "signal": {method:add(int,int)}, "id": 1})")
        << "unknownSignal"
        << QStringLiteral("Target has no signal of index %1")
               .arg(Target::staticMetaObject.indexOfMethod("add(int,int)"))
        << QByteArray("{}");
    // A missing signal is reported as index -1.
    QTest::newRow("an unsubscription without a signal")
        << QByteArray(R"({"type": 8, "object": "target", "id": 1})") << "unknownSignal"
        << "Target has no signal of index -1" << QByteArray("{}");
}

// Compares the whole answer, not just the code, so a missing or additional member fails the row.
// Afterwards it makes sure the refused request left the target untouched.
void tst_Errors::refusals()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QByteArray, details);

    const QVector<QJsonObject> answers = askWithErrors(withMemberIndices(request));
    QCOMPARE(answers.size(), 1);
    // Starts from the row's further members and adds code and message; rows with "{}" therefore
    // expect an error of exactly those two.
    QJsonObject error = jsonValue(details).toObject();
    error.insert(QStringLiteral("code"), code);
    error.insert(QStringLiteral("message"), message);
    const QJsonObject expected {{QStringLiteral("type"), 10}, {QStringLiteral("id"), 1},
        {QStringLiteral("data"), QJsonValue::Null}, {QStringLiteral("error"), error}};
    QCOMPARE(answers.first(), expected);

    // A refused request has no effect.
    QVERIFY(target);
    QCOMPARE(target->called, QStringList());
    QCOMPARE(target->m_count, 0);
    // A deferred deletion normally waits for the event loop, which does not run here. Sending
    // those events by hand makes a wrongly accepted deleteLater take effect now, so that the check
    // after it can see it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(target);
}

// Several rows are counterparts of refusals: text that is a number converts where letters do not,
// and null fits a pointer but not an int.
void tst_Errors::requestsThatSucceedAreAnsweredNull_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("count"); // the property after the request

    QTest::newRow("a call") << QByteArray(
        R"({"type": 6, "object": "target", "method": "add", "args": [1, 2], "id": 1})")
                            << QByteArray("3") << 0;
    // The third argument is dropped and the first two are used, so the result is still 3.
    QTest::newRow("a call by index with a surplus argument runs") << QByteArray(
        R"({"type": 6, "object": "target", "method": {method:add(int,int)}, "args": [1, 2, 3], "id": 1})")
                                                                  << QByteArray("3") << 0;
    QTest::newRow("a number given as text converts") << QByteArray(
        R"({"type": 6, "object": "target", "method": "add", "args": ["1", 2], "id": 1})")
                                                     << QByteArray("3") << 0;
    QTest::newRow("null for an object parameter is a null pointer") << QByteArray(
        R"({"type": 6, "object": "target", "method": "take", "args": [null], "id": 1})")
                                                                    << QByteArray("null") << 0;
    QTest::newRow("a property write") << QByteArray(
        R"({"type": 9, "object": "target", "property": {property:count}, "value": 5, "id": 1})")
                                      << QByteArray("null") << 5;
    QTest::newRow("a subscription") << QByteArray(
        R"({"type": 7, "object": "target", "signal": {signal:happened(int)}, "id": 1})")
                                    << QByteArray("null") << 0;
    // Unsubscribing is judged by whether the signal exists, not by whether a subscription does.
    QTest::newRow("an unsubscription of a signal never subscribed") << QByteArray(
        R"({"type": 8, "object": "target", "signal": {signal:happened(int)}, "id": 1})")
                                                                    << QByteArray("null") << 0;
}

// Sends each request with an id and then, unless it is a call, once more without one. The expected
// answers contain no error key, so a success that carried one would fail the comparison.
void tst_Errors::requestsThatSucceedAreAnsweredNull()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, data);
    QFETCH(int, count);

    const QJsonObject message = withMemberIndices(request);
    const QVector<QJsonObject> answers = askWithErrors(message);
    const QJsonObject expected {{QStringLiteral("type"), 10}, {QStringLiteral("id"), 1},
        {QStringLiteral("data"), jsonValue(data)}};
    QCOMPARE(answers, QVector<QJsonObject> {expected});
    QCOMPARE(target->m_count, count);

    // Without an id, nothing is answered but the request takes effect all the same.
    QJsonObject withoutId = message;
    if (withoutId.value(QStringLiteral("type")).toInt() == 6)
        return; // a call always needs an id
    withoutId.remove(QStringLiteral("id"));
    // The first delivery has already set the property in the write row. Resetting it means the
    // final comparison with 5 can pass only if the request without an id was carried out too.
    target->m_count = 0;
    transport->deliver(withoutId);
    QVERIFY(transport->messages.isEmpty());
    QCOMPARE(target->m_count, count);
}

// Covers two moments at which an object can be lost: during its own method and before a call to it
// arrives. Both must give the same objectDestroyed error.
void tst_Errors::callsThatMeetADeadObject()
{
    transport->deliver(errorsInit);
    transport->messages.clear();
    WarningCatcher catcher;

    // Shared by both halves of the test. The code differs from unknownObject, so the channel has
    // to keep apart a name whose object died and a name that was never published.
    const QJsonObject objectDestroyed {{QStringLiteral("code"), QStringLiteral("objectDestroyed")},
        {QStringLiteral("message"), QStringLiteral(R"(The object "target" has been destroyed)")}};

    // The object destroys itself while the call runs.
    transport->deliver(
        R"({"type": 6, "object": "target", "method": "destroySelf", "args": [], "id": 1})");
    QVERIFY(!target);
    // Only answers are counted, so messages of another type that the destruction may bring about
    // do not disturb the check. There must be exactly one answer for the call.
    const QVector<QJsonObject> answers = transport->messagesOfType(10);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().value(QStringLiteral("error")).toObject(), objectDestroyed);
    transport->messages.clear();

    // A call that was on its way when the object died.
    transport->deliver(
        R"({"type": 6, "object": "target", "method": "add", "args": [1, 2], "id": 2})");
    // Counts messages of every type this time: with the object already gone, the late call may
    // cause nothing but its own error answer.
    QCOMPARE(transport->messages.size(), 1);
    QCOMPARE(transport->messages.first().value(QStringLiteral("id")), QJsonValue(2));
    QCOMPARE(
        transport->messages.first().value(QStringLiteral("error")).toObject(), objectDestroyed);
}

// Builds an array nested to the given depth, for example "[[]]" for 2.
static QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// The envelope is the type and id of a message that could not be parsed as a whole. The rows place
// these two before, after and inside the unreadable part, or leave them out.
void tst_Errors::readableEnvelope_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("envelope"); // empty: nothing to answer

    QTest::newRow("a call nested too deep")
        << R"({"type": 6, "id": 5, "object": "target", "method": "add", "args": )" + nested(5000)
            + "}"
        << QByteArray(R"({"type": 6, "id": 5})");
    // Finding this id means the reader must step over the deep array and carry on behind it, not
    // stop at the first thing it cannot take in.
    QTest::newRow("the id after the deep part") << R"({"args": )" + nested(5000)
            + R"(, "type": 6, "id": "late"})" << QByteArray(R"({"type": 6, "id": "late"})");
    QTest::newRow("an id that is itself too deep")
        << R"({"type": 6, "id": )" + nested(5000) + "}" << QByteArray();
    QTest::newRow("an id deeper than a message may nest is not echoed")
        << R"({"type": 6, "id": )" + nested(1000) + "}" << QByteArray();
    // The 63 arrays plus the surrounding object make 64 levels, the limit named in
    // refusedMessageWithoutTypeIsLogged(). Together with the row before, this shows that an id is
    // echoed only if the answer itself stays readable.
    QTest::newRow("an id as deep as a message may nest is echoed")
        << R"({"type": 6, "id": )" + nested(63) + "}"
        << R"({"type": 6, "id": )" + nested(63) + "}";
    // Counting brackets without regard to strings and escaped quotes would lose the top level here
    // and miss the id. The bare word at the end makes the message invalid, but only after both
    // keys have been read.
    QTest::newRow("brackets and quotes inside strings are skipped")
        << QByteArray(R"({"args": ["}\"{[", "]"], "id": "x\"}", "type": 6, broken})")
        << QByteArray(R"({"type": 6, "id": "x\"}"})");
    QTest::newRow("text cut off after the id")
        << QByteArray(R"({"type": 7, "id": 3, "object": "targ)")
        << QByteArray(R"({"type": 7, "id": 3})");
    QTest::newRow("a repeated id counts as it was last given") << QByteArray(
        R"({"id": 1, "type": 6, "id": 2, "x": })") << QByteArray(R"({"type": 6, "id": 2})");
    QTest::newRow("no id") << QByteArray(R"({"type": 6, "args": )" + nested(5000) + "}")
                           << QByteArray();
    QTest::newRow("not an object") << QByteArray(R"([{"type": 6, "id": 1}])") << QByteArray();
    // An incomplete literal must not pass as an id, neither as true nor as text.
    QTest::newRow("an id broken before the top level ends")
        << QByteArray(R"({"type": 6, "id": tru})") << QByteArray();
}

void tst_Errors::readableEnvelope()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, envelope);

    // Only an id makes a refused message answerable.
    const QJsonObject read = QTarvelMessageReader::envelope(text);
    // An empty envelope does not mean that nothing was read: the type may well be present. Only
    // the absence of the id is required, and the message printed on failure shows what was found.
    if (envelope.isEmpty())
        QVERIFY2(!read.contains(QStringLiteral("id")), QJsonDocument(read).toJson().constData());
    else
        QCOMPARE(read, jsonObject(envelope.constData()));
}

void tst_Errors::refusedMessagesAreAnswered_data()
{
    QTest::addColumn<bool>("errors");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer"); // empty: none; "%reason" is the parser's complaint

    // The call is valid apart from an argument nested 2000 deep, so the id comes after the part
    // that cannot be read. Had it run, add() would have left its name in the target's log.
    const QByteArray call = R"({"type": 6, "object": "target", "method": "add", "args": [1, )"
        + nested(2000) + R"(], "id": 4})";
    const QByteArray init = R"({"type": 3, "id": 4, "extensions": )" + nested(2000) + "}";
    QTest::newRow("with errors a call is answered with the reason")
        << true << call
        << QByteArray(
               R"({"type": 10, "id": 4, "data": null, "error": {"code": "malformedMessage", "message": "%reason"}})");
    // A client without the extension still gets an answer to its call, with null data and no error
    // key. An init in the same situation, two rows down, gets none.
    QTest::newRow("without errors a call is answered as a refused call")
        << false << call << QByteArray(R"({"type": 10, "id": 4, "data": null})");
    QTest::newRow("with errors an init is answered with the reason")
        << true << init
        << QByteArray(
               R"({"type": 10, "id": 4, "data": null, "error": {"code": "malformedMessage", "message": "%reason"}})");
    QTest::newRow("without errors an init is not answered") << false << init << QByteArray();
}

void tst_Errors::refusedMessagesAreAnswered()
{
    QFETCH(bool, errors);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);

    RecordingTextTransport client;
    channel->connectTo(&client);
    // The literals must stay valid for the text transport: receive() returns true when a message
    // was taken in, and false for the refused request below.
    QVERIFY(client.receive(errors ? R"({"type": 3, "id": 0, "extensions": {"errors": 1}})"
                                  : R"({"type": 3, "id": 0})"));
    client.texts.clear();

    // The reader's own words for what it refused.
    QString reason;
    QJsonObject unread;
    // Parses the same text directly to obtain the reason, so the expected answer follows the
    // parser's wording. With the prefix it reads, for instance, "The message nests deeper than 64
    // levels".
    QVERIFY(!QTarvelAbstractTransport::parseMessage(request, &unread, &reason));
    reason.prepend(QStringLiteral("The message "));
    QVERIFY(!client.receive(request));
    // Changes only rows that contain the placeholder; the others have no error text to fill in.
    answer.replace("%reason", reason.toUtf8());

    const QVector<QJsonObject> expected = answer.isEmpty()
        ? QVector<QJsonObject>()
        : QVector<QJsonObject> {jsonObject(answer.constData())};
    QCOMPARE(client.messages(), expected);
    QCOMPARE(target->called, QStringList());
}

// An id and the errors extension are not enough for an answer: without a type the message ends up
// as a warning in the log.
void tst_Errors::refusedMessageWithoutTypeIsLogged()
{
    RecordingTextTransport client;
    channel->connectTo(&client);
    QVERIFY(client.receive(R"({"type": 3, "id": 0, "extensions": {"errors": 1}})"));
    client.texts.clear();

    WarningCatcher catcher;
    QVERIFY(!client.receive(R"({"id": 1, "args": )" + nested(100) + "}"));
    // The logged object is the envelope that could be read, here just the id, plus the refusal
    // stored under "__refused__". QJsonObject keeps its keys sorted, which fixes their order in
    // this text.
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral(
            R"(JSON message object is missing the type property: {"__refused__":{"code":"malformedMessage","message":"The message nests deeper than 64 levels"},"id":1})")});
    QCOMPARE(client.texts, QVector<QByteArray>());
}

// The host marks refused messages with the key "__refused__". These rows put that key into
// well-formed messages, which must be handled as if it were not there, with and without errors.
void tst_Errors::clientSentRefusalMarkerIsAnOrdinaryKey_data()
{
    QTest::addColumn<bool>("errors");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer"); // "%objects": the init answer's data

    const QByteArray marker
        = R"("__refused__": {"code": "accessDenied", "message": "made up by the client"})";
    const QByteArray call
        = R"({"type": 6, "object": "target", "method": "add", "args": [1, 2], "id": 4, )" + marker
        + "}";
    const QByteArray init = R"({"type": 3, "id": 4, )" + marker + "}";
    QTest::newRow("a call of a plain client gets its result")
        << false << call << QByteArray(R"({"type": 10, "id": 4, "data": 3})");
    QTest::newRow("a call of a client with errors gets its result")
        << true << call << QByteArray(R"({"type": 10, "id": 4, "data": 3})");
    QTest::newRow("an init of a plain client is answered")
        << false << init << QByteArray(R"({"type": 10, "id": 4, "data": %objects})");
    QTest::newRow("an init of a client with errors is answered")
        << true << init << QByteArray(R"({"type": 10, "id": 4, "data": %objects})");
}

void tst_Errors::clientSentRefusalMarkerIsAnOrdinaryKey()
{
    QFETCH(bool, errors);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);

    RecordingTextTransport client;
    channel->connectTo(&client);
    QVERIFY(client.receive(errors ? R"({"type": 3, "id": 0, "extensions": {"errors": 1}})"
                                  : R"({"type": 3, "id": 0})"));
    // The first init's answer supplies the expected object data, so the rows need not spell out
    // the description of the registered objects.
    const QJsonObject objects = client.messages().last().value(QStringLiteral("data")).toObject();
    client.texts.clear();

    WarningCatcher catcher;
    // Opposite to the refused messages above, receive() must return true. The answer is then the
    // ordinary result, with neither the made-up error in it nor a warning in the log.
    QVERIFY(client.receive(request));
    answer.replace("%objects", QJsonDocument(objects).toJson(QJsonDocument::Compact));
    QCOMPARE(client.messages(), QVector<QJsonObject> {jsonObject(answer.constData())});
    QCOMPARE(catcher.take(), QStringList());
}

// The .moc include that follows is required because Target and tst_Errors, both with Q_OBJECT, are
// defined in a source file and not in a header.
QTEST_MAIN(tst_Errors)

#include "tst_errors.moc"
