// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "enginecensus.h"
#include "hostwarnings.h"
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
#include <QtCore/QTemporaryFile>
#include <QtTest/QTest>

#include <cstdio>
#include <unistd.h>

// Reading its property destroys its rival, which may be the next object to describe.
class Rival : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int strike READ strike CONSTANT)
public:
    // Any QObject will do, another Rival or a transport. The pointer turns null when its object
    // dies, so a repeated reading deletes nothing.
    QPointer<QObject> rival;
    int strike() const
    {
        // A getter with a side effect: the host reads the property while it describes the object,
        // so the deletion happens in the middle of its work.
        delete rival.data();
        return 1;
    }
};

// Has a property whose value is itself an object, so describing a Holder makes the host wrap the
// held one.
class Holder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *held READ held CONSTANT)
public:
    QObject *held() const { return m_held; }
    // Not owned. Tests set it directly, and the object must stay alive as long as the property may
    // be read.
    QObject *m_held = nullptr;
};

class EnumBase : public QObject
{
    Q_OBJECT
public:
    enum Level { Low, High };
    // Q_ENUM puts the enumerator into the meta-object, which is where a description can find it.
    Q_ENUM(Level)
    enum Mode { Quick, Careful };
    Q_ENUM(Mode)
};

// Redeclares Mode: the later enumerator of that name is the one clients see.
class EnumDerived : public EnumBase
{
    Q_OBJECT
public:
    enum Mode { Only = 5 };
    Q_ENUM(Mode)
    enum Extra { Spare = -2 };
    // A negative value, to show that enumerator values keep their sign on the way to the client.
    Q_ENUM(Extra)
};

// The fixture is a channel with one registered Counter and one transport that is connected but has
// not initialised. Tests can thus look at the host both before and after the first init. They hand
// messages to the transport or call the publisher directly, then check the answers, the warnings
// and the census.
class tst_QMetaObjectPublisher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    // dispatch
    void refusedMessages_data();
    void refusedMessages();
    void idsAreEchoedUnchanged_data();
    void idsAreEchoedUnchanged();
    void invokeMethodReadingRules_data();
    void invokeMethodReadingRules();
    void eachTransportGetsItsOwnAnswer();
    void emptyInit();
    void secondInitDoesNotWatchAgain();
    void registrationAfterInit_data();
    void registrationAfterInit();
    void registrationBeforeInitWatchesOnlyDestruction();
    void objectDestroyedBeforeInitIsNeverDescribed();
    void deregistrationBeforeInitIsAnnounced();
    void transportDeletedDuringABroadcastIsSkipped();
    void initWhoseGetterDeletesTheTransportSendsNothing();
    void objectDestroyedWhileDescribingIsSkipped();
    void debugMessagePrintsToStandardOutput_data();
    void debugMessagePrintsToStandardOutput();
    void debugMessagesOfOneClientAreBounded();
    void broadcastWithoutTransport();
    void broadcastGoesToTheTransportsConnectedWhenItStarted();

    // descriptions
    void describesTheExampleClass();
    void describesInheritedQObjectMembers();
    void notifyNamesAndTakenIdentifiers();
    void nullObjectDescription();
    void publisherWithoutChannel();
    void propertyHoldingAnObjectIsWrapped_data();
    void propertyHoldingAnObjectIsWrapped();
    void readingOfMessages_data();
    void readingOfMessages();
    void messagesOfUnknownTransports_data();
    void messagesOfUnknownTransports();
    void registrationWarnings();
    void enumeratorsOfAClassHierarchy();
    void requestsFindRegisteredObjectsFirstArgumentsWrappedOnes();

private:
    // The publisher belongs to the private part of the channel. Tests reach it there to call what
    // no client message triggers by itself.
    QMetaObjectPublisher *publisher() const { return QTarvelPrivate::get(channel)->publisher; }
    Census census() const { return censusOf(channel); }

    QTarvel *channel = nullptr;
    RecordingTransport *transport = nullptr;
    Counter *counter = nullptr;
};

void tst_QMetaObjectPublisher::init()
{
    channel = new QTarvel;
    transport = new RecordingTransport;
    counter = new Counter;
    channel->registerObject(QStringLiteral("counter"), counter);
    // No init is sent here: whether a client has initialised changes how registration, destruction
    // and notify signals are treated, and several tests depend on that.
    channel->connectTo(transport);
}

void tst_QMetaObjectPublisher::cleanup()
{
    // Deleted first, so the deletions of the transport and the counter find no channel that would
    // announce them.
    delete channel;
    delete transport;
    delete counter;
}

// Warnings quote a message on one line.
static QString compactJson(const QByteArray &json)
{
    // Parsing and printing again gives the text in Qt's own form, with the spaces removed and the
    // keys sorted: {"type": 3} becomes {"type":3}.
    const QJsonDocument document(jsonObject(json.constData()));
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// In each row the message must yield exactly the listed warnings and no answer. Together the rows
// fix the order of the checks: type first, then object, then id.
void tst_QMetaObjectPublisher::refusedMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("warnings"); // "%json" stands for the message as compact JSON
    QTest::addColumn<int>("responses");

    const QString missingType
        = QStringLiteral("JSON message object is missing the type property: %json");
    const QString missingId
        = QStringLiteral("JSON message object is missing the id property: %json");
    const QString unknownObject = HostWarnings::unknownObject(QStringLiteral("nothing"));

    QTest::newRow("a message without type is dropped")
        << QByteArray(R"({"id": 1})") << QStringList {missingType} << 0;
    // The string "3" is not converted to the number of init, or the client would get an answer.
    QTest::newRow("a type given as a string matches no type")
        << QByteArray(R"({"type": "3", "id": 1})") << QStringList() << 0;
    // Not rounded or cut to 3 either, so this is no init.
    QTest::newRow("a non-integral type matches no type")
        << QByteArray(R"({"type": 3.5, "id": 1})") << QStringList() << 0;
    // The answer to init must carry the id of the request, so without one there is nothing the
    // client could match it with.
    QTest::newRow("init without id is dropped")
        << QByteArray(R"({"type": 3})") << QStringList {missingId} << 0;
    QTest::newRow("idle needs neither id nor object")
        << QByteArray(R"({"type": 4})") << QStringList() << 0;
    // Responses go from host to client only. With no object named there is not even a lookup that
    // could warn.
    QTest::newRow("a response sent by a client is ignored")
        << QByteArray(R"({"type": 10, "id": 1, "data": 2})") << QStringList() << 0;
    QTest::newRow("a response naming a known object is ignored")
        << QByteArray(R"({"type": 10, "object": "counter"})") << QStringList() << 0;
    // The object is looked up before it turns out that a client has no business sending this type,
    // hence a warning about the name and not about the type.
    QTest::newRow("a property update naming nothing warns about the object")
        << QByteArray(R"({"type": 2, "object": "nothing"})") << QStringList {unknownObject} << 0;
    QTest::newRow("a type out of range naming nothing warns about the object")
        << QByteArray(R"({"type": 11, "object": "nothing"})") << QStringList {unknownObject} << 0;
    // A missing object is told apart from an unknown one: only the unknown one warns.
    QTest::newRow("invokeMethod without object is dropped silently")
        << QByteArray(R"({"type": 6, "method": "reset", "id": 1})") << QStringList() << 0;
    // The message has two faults, an unknown object and no id, but only the first is reported.
    QTest::newRow("the object is checked before the id of invokeMethod")
        << QByteArray(R"({"type": 6, "object": "nothing", "method": "reset"})")
        << QStringList {unknownObject} << 0;
    // The object is known here, so the check for the id is reached.
    QTest::newRow("invokeMethod without id is dropped")
        << QByteArray(R"({"type": 6, "object": "counter", "method": "reset"})")
        << QStringList {missingId} << 0;
    QTest::newRow("an object that is not a string names nothing")
        << QByteArray(R"({"type": 9, "object": 5, "property": 1, "value": 1})")
        << QStringList {HostWarnings::unknownObject(QStringLiteral(""))} << 0;
    QTest::newRow("connectToSignal naming nothing")
        << QByteArray(R"({"type": 7, "object": "nothing", "signal": 1})")
        << QStringList {unknownObject} << 0;
    // A missing index is read as -1, which no signal has, so it cannot be mistaken for the signal
    // with index 0.
    QTest::newRow("connectToSignal without signal reads index -1")
        << QByteArray(R"({"type": 7, "object": "counter"})")
        << QStringList {QStringLiteral("Cannot find signal with index -1 of object Counter")} << 0;
    // 1.5 is not cut to 1, which could name a real property. "%counter" stands for the debug text
    // of the counter, which cannot be written here because init() makes a new counter for each row
    // after this function has run.
    QTest::newRow("setProperty with a non-integral property reads index -1")
        << QByteArray(R"({"type": 9, "object": "counter", "property": 1.5, "value": 1})")
        << QStringList {QStringLiteral("Cannot set unknown property -1 of object %counter")} << 0;
}

void tst_QMetaObjectPublisher::refusedMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, warnings);
    QFETCH(int, responses);

    // Installed before the delivery, so it catches what the message causes.
    WarningCatcher catcher;
    transport->deliver(message.constData());
    // Fills in the placeholders now that the message and the counter of this row exist.
    for (QString &warning : warnings) {
        warning.replace(QLatin1String("%json"), compactJson(message));
        warning.replace(QLatin1String("%counter"), debugText(static_cast<QObject *>(counter)));
    }
    // Compares the complete list, so an unexpected additional warning fails as well as a missing
    // one.
    QCOMPARE(catcher.take(), warnings);
    QCOMPARE(transport->messages.size(), responses);
}

// An id is whatever JSON value the client chose. The host must hand it back as it came, without
// reading a meaning into it.
void tst_QMetaObjectPublisher::idsAreEchoedUnchanged_data()
{
    QTest::addColumn<QByteArray>("message");
    // Zero is a valid id; a test for truth instead of presence would drop this message.
    QTest::newRow("zero") << QByteArray(R"({"type": 3, "id": 0})");
    QTest::newRow("string") << QByteArray(R"({"type": 3, "id": "abc"})");
    // An id that is present but null still gets an answer, unlike a missing one, which
    // refusedMessages() covers.
    QTest::newRow("null") << QByteArray(R"({"type": 3, "id": null})");
    QTest::newRow("object") << QByteArray(R"({"type": 3, "id": {"nested": [1, 2]}})");
    QTest::newRow("invokeMethod") << QByteArray(
        R"({"type": 6, "object": "counter", "method": "reset", "id": -2.5})");
}

void tst_QMetaObjectPublisher::idsAreEchoedUnchanged()
{
    QFETCH(QByteArray, message);
    const QJsonObject request = jsonObject(message.constData());
    transport->deliver(request);
    QCOMPARE(transport->messages.size(), 1);
    const QJsonObject response = transport->messages.first();
    QCOMPARE(response.value(QStringLiteral("type")).toInt(), 10);
    QCOMPARE(response.value(QStringLiteral("id")), request.value(QStringLiteral("id")));
    // Checked by presence, since value() would return an undefined value for a missing member
    // without any complaint.
    QVERIFY(response.contains(QStringLiteral("data")));
    // Type, id and data, and nothing else.
    QCOMPARE(response.size(), 3);
}

void tst_QMetaObjectPublisher::invokeMethodReadingRules_data()
{
    QTest::addColumn<QJsonValue>("method"); // a number stands for the index of reset()
    QTest::addColumn<QJsonValue>("args");
    // The counter starts at 3 and reset() sets it to 0, so 0 means that the method ran and 3 that
    // it did not.
    QTest::addColumn<int>("count");

    QTest::newRow("a method index runs the method")
        << QJsonValue(0) << QJsonValue(QJsonArray()) << 0;
    // The text of the index is looked up as a method name, and no method has such a name, so
    // nothing runs.
    QTest::newRow("a method index in a string is a name, which names nothing")
        << QJsonValue(QStringLiteral("%index")) << QJsonValue(QJsonArray()) << 3;
    // The number is ignored rather than passed on as an argument, so reset() is called without any
    // and runs.
    QTest::newRow("args that are not an array are no arguments")
        << QJsonValue(QStringLiteral("reset")) << QJsonValue(5) << 0;
    QTest::newRow("args given as an object are no arguments")
        << QJsonValue(QStringLiteral("reset")) << QJsonValue(QJsonObject {{QStringLiteral("0"), 1}})
        << 0;
}

void tst_QMetaObjectPublisher::invokeMethodReadingRules()
{
    QFETCH(QJsonValue, method);
    QFETCH(QJsonValue, args);
    QFETCH(int, count);

    // The index depends on how many methods QObject has before those of the counter, so it is
    // found at run time instead of being written into the rows.
    const QString resetIndex = QString::number(counter->metaObject()->indexOfMethod("reset()"));
    // The 0 of the first row is only a placeholder and is replaced by the real index as a number;
    // "%index" gets the same index as a string.
    if (method.isDouble())
        method = resetIndex.toInt();
    else if (method.toString() == QLatin1String("%index"))
        method = resetIndex;

    WarningCatcher catcher;
    transport->deliver(QJsonObject {{QStringLiteral("type"), 6},
        {QStringLiteral("object"), QStringLiteral("counter")}, {QStringLiteral("method"), method},
        {QStringLiteral("args"), args}, {QStringLiteral("id"), 4}});
    QCOMPARE(counter->count(), count);
    QCOMPARE(transport->messages.size(), 1);
    // The data is null in each row: reset() returns nothing, and a call that fails is answered
    // with null too. The counter and the warnings are what tells the two apart.
    QCOMPARE(
        transport->messages.first().value(QStringLiteral("data")), QJsonValue(QJsonValue::Null));
    // A warning must appear exactly when the method did not run.
    QCOMPARE(catcher.take().isEmpty(), count == 0);
}

void tst_QMetaObjectPublisher::eachTransportGetsItsOwnAnswer()
{
    // Lives on the stack, so it is disconnected again at the end, before it is destroyed.
    RecordingTransport second;
    channel->connectTo(&second);
    // Different ids show which request an answer belongs to. An answer that was broadcast would
    // make each count 2 instead of 1.
    transport->deliver(R"({"type": 3, "id": 1})");
    second.deliver(R"({"type": 3, "id": 2})");
    QCOMPARE(transport->messages.size(), 1);
    QCOMPARE(second.messages.size(), 1);
    QCOMPARE(transport->messages.first().value(QStringLiteral("id")).toInt(), 1);
    QCOMPARE(second.messages.first().value(QStringLiteral("id")).toInt(), 2);
    QVERIFY(second.messages.first()
                .value(QStringLiteral("data"))
                .toObject()
                .contains(QStringLiteral("counter")));
    channel->disconnectFrom(&second);
}

void tst_QMetaObjectPublisher::emptyInit()
{
    QTarvel empty;
    RecordingTransport client;
    empty.connectTo(&client);
    client.deliver(R"({"type": 3, "id": 0})");
    QCOMPARE(client.messages.size(), 1);
    // A channel without objects answers with an empty object, not with null, so the client can go
    // through it as usual.
    QCOMPARE(client.messages.first().value(QStringLiteral("data")), QJsonValue(QJsonObject()));
    // The first init turns the watching on even if there is nothing to watch yet; objects
    // registered later are then watched at once.
    QVERIFY(censusOf(&empty).watchingProperties);
}

void tst_QMetaObjectPublisher::secondInitDoesNotWatchAgain()
{
    // The signal that announces a change of count, and so the one the host watches for that
    // property after init.
    const int notifyIndex = counter->metaObject()
                                ->property(counter->metaObject()->indexOfProperty("count"))
                                .notifySignalIndex();
    transport->init(1);
    // A copy of the state after the first init, to be compared with the state after the second.
    const Census::Object afterFirst = census().objects.value(counter);
    QVERIFY(afterFirst.notifies.contains(notifyIndex));

    RecordingTransport second;
    channel->connectTo(&second);
    const QJsonObject data = second.init(2);
    QVERIFY(data.contains(QStringLiteral("counter")));
    const Census::Object afterSecond = census().objects.value(counter);
    // Watches belong to the object and not to a client, so another client's init must leave them
    // as they are.
    QCOMPARE(afterSecond.notifies, afterFirst.notifies);
    QCOMPARE(afterSecond.relayWatches, afterFirst.relayWatches);
    QCOMPARE(afterSecond.relayUses, afterFirst.relayUses);
    // Still one watch, not one per client.
    QCOMPARE(afterSecond.relayWatches.value(notifyIndex), 1);
    channel->disconnectFrom(&second);
}

void tst_QMetaObjectPublisher::registrationAfterInit_data()
{
    QTest::addColumn<bool>("withTransport");
    QTest::newRow("with a transport connected the registration warns") << true;
    QTest::newRow("with no transport connected it is silent") << false;
}

void tst_QMetaObjectPublisher::registrationAfterInit()
{
    QFETCH(bool, withTransport);
    // Initialises first in both rows, so the host watches properties even in the row where the
    // client then leaves.
    transport->init();
    if (!withTransport)
        channel->disconnectFrom(transport);

    Counter late;
    WarningCatcher catcher;
    channel->registerObject(QStringLiteral("late"), &late);
    // The warning is about clients that have already received their description and will miss the
    // object. With nobody connected there is no such client.
    const QStringList expected
        = withTransport ? QStringList {HostWarnings::lateRegistration()} : QStringList();
    QCOMPARE(catcher.take(), expected);
    // The object is watched in both rows; the missing warning does not mean that it is treated
    // differently.
    QVERIFY(!census().objects.value(&late).notifies.isEmpty());
    if (withTransport)
        QCOMPARE(transport->messages.size(), 1); // only the init answer
    // Takes the object out while it is still alive, since it is a local variable.
    channel->deregisterObject(&late);
}

// Before any init no client can receive updates, so the host holds just the one relay that tells
// it when the object dies.
void tst_QMetaObjectPublisher::registrationBeforeInitWatchesOnlyDestruction()
{
    const Census::Object held = census().objects.value(counter);
    QVERIFY(held.notifies.isEmpty());
    QCOMPARE(held.relayUses.keys(), QList<int> {QMetaObjectPublisher::destroyedSignalIndex()});
}

void tst_QMetaObjectPublisher::objectDestroyedBeforeInitIsNeverDescribed()
{
    auto *early = new Counter;
    channel->registerObject(QStringLiteral("early"), early);
    delete early;
    // No client has been told of it yet, so nobody is told of its death either.
    QVERIFY(transport->messages.isEmpty());

    // Only the answer to this init may be in the list afterwards, so no late announcement of the
    // destroyed object came with it.
    const QJsonObject data = transport->init();
    QCOMPARE(transport->messages.size(), 1);
    QVERIFY(!data.contains(QStringLiteral("early")));
    QVERIFY(data.contains(QStringLiteral("counter")));
    // The name must vanish from the channel as well as from the description.
    QVERIFY(!channel->registeredObjects().contains(QStringLiteral("early")));

    WarningCatcher catcher;
    // A client that guesses the name is treated as if it had never been registered.
    transport->deliver(R"({"type": 6, "object": "early", "method": "reset", "id": 1})");
    QCOMPARE(catcher.take(), QStringList {HostWarnings::unknownObject(QStringLiteral("early"))});
}

// Unlike the destruction of an object before init, an explicit deregistration is announced: as a
// signal message of type 1 that reports the destroyed signal.
void tst_QMetaObjectPublisher::deregistrationBeforeInitIsAnnounced()
{
    channel->deregisterObject(counter);
    QCOMPARE(transport->messages.size(), 1);
    QCOMPARE(transport->messages.first().value(QStringLiteral("type")).toInt(), 1);
    QCOMPARE(transport->messages.first().value(QStringLiteral("signal")).toInt(),
        QMetaObjectPublisher::destroyedSignalIndex());
    // The counter itself still exists, but the description sent now no longer offers it.
    QVERIFY(!transport->init().contains(QStringLiteral("counter")));
}

void tst_QMetaObjectPublisher::transportDeletedDuringABroadcastIsSkipped()
{
    // Connected between the fixture's transport and the last one, so the deletion happens while
    // the broadcast still has both of them ahead.
    auto *doomed = new RecordingTransport;
    RecordingTransport last;
    channel->connectTo(doomed);
    channel->connectTo(&last);
    // Runs inside the send to the first transport, that is, in the middle of the host's loop over
    // its clients.
    transport->onSend = [&](const QJsonObject &) {
        delete doomed;
        doomed = nullptr;
    };

    publisher()->broadcastMessage(jsonObject(R"({"type": 1, "object": "counter", "signal": 5})"));
    QCOMPARE(transport->messages.size(), 1);
    // The deleted transport is passed over and the loop goes on; ending it there would leave this
    // one without the message.
    QCOMPARE(last.messages.size(), 1);
    QVERIFY(!doomed);
    // The second broadcast must run without the hook, to show that the list of clients is in order
    // again.
    transport->onSend = nullptr;

    // The next broadcast goes to the survivors only, as usual.
    publisher()->broadcastMessage(jsonObject(R"({"type": 1, "object": "counter", "signal": 5})"));
    QCOMPARE(transport->messages.size(), 2);
    QCOMPARE(last.messages.size(), 2);
}

void tst_QMetaObjectPublisher::initWhoseGetterDeletesTheTransportSendsNothing()
{
    auto *doomed = new RecordingTransport;
    channel->connectTo(doomed);
    Rival rival;
    // The getter will delete the very transport whose request is being answered.
    rival.rival = doomed;
    channel->registerObject(QStringLiteral("rival"), &rival);

    // After the delivery the plain pointer dangles; only this one may still be looked at.
    QPointer<RecordingTransport> watch(doomed);
    doomed->deliver(R"({"type": 3, "id": 1})");
    QVERIFY(!watch);
    // One transport is left, that of the fixture, so the deleted one has also been taken off the
    // channel's list.
    QVERIFY(QTarvelPrivate::get(channel)->transports.size() == 1);
}

void tst_QMetaObjectPublisher::objectDestroyedWhileDescribingIsSkipped()
{
    // Whichever rival is described first destroys the other, which is then not described.
    QPointer<Rival> a = new Rival;
    QPointer<Rival> b = new Rival;
    // Each points at the other, so the test works whichever of the two the host describes first.
    a->rival = b.data();
    b->rival = a.data();
    channel->registerObject(QStringLiteral("a"), a);
    channel->registerObject(QStringLiteral("b"), b);

    transport->deliver(R"({"type": 3, "id": 1})");
    // Picks out the answer to init by its type, so other messages, such as one about the destroyed
    // rival, do not disturb the count.
    QCOMPARE(transport->messagesOfType(10).size(), 1);
    const QJsonObject data
        = transport->messagesOfType(10).first().value(QStringLiteral("data")).toObject();
    // The counter and the surviving rival.
    QCOMPARE(data.size(), 2);
    QVERIFY(data.contains(QStringLiteral("counter")));
    // Exactly one is gone. The survivor's own pointer to its rival is null by then, so reading its
    // property again does no harm.
    QVERIFY(a.isNull() != b.isNull());
    QCOMPARE(data.contains(QStringLiteral("a")), !a.isNull());
    QCOMPARE(data.contains(QStringLiteral("b")), !b.isNull());
    // One of the two deletions gets a null pointer and does nothing.
    delete a.data();
    delete b.data();
}

void tst_QMetaObjectPublisher::debugMessagePrintsToStandardOutput_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("output");
    // The ö must come out as its two UTF-8 bytes, c3 and b6.
    QTest::newRow("text") << QByteArray(R"({"type": 5, "data": "hello wörld"})")
                          << QByteArray("DEBUG: hello w\xc3\xb6rld\n");
    // A value that is not a string counts as empty text and is not converted, so 42 is not
    // printed. The prefix and the line end still are.
    QTest::newRow("a number prints nothing after the prefix")
        << QByteArray(R"({"type": 5, "data": 42})") << QByteArray("DEBUG: \n");
    QTest::newRow("missing data") << QByteArray(R"({"type": 5})") << QByteArray("DEBUG: \n");
}

void tst_QMetaObjectPublisher::debugMessagePrintsToStandardOutput()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, output);

    QTemporaryFile capture;
    QVERIFY(capture.open());
    // Writes out what is still buffered, or that text would land in the capture file.
    std::fflush(stdout);
    // Keeps a second handle on the real output, so that it can be put back after the redirection.
    const int savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    transport->deliver(message.constData());
    // Must come before the output is restored: text still in the buffer would otherwise go to the
    // real output and be missing from the file. The restoring in turn comes before the checks,
    // since a failing one returns at once and would leave the output redirected.
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);

    // The redirected output shares its position with the file, which is now behind the last byte
    // written.
    capture.seek(0);
    QCOMPARE(capture.readAll(), output);
    // Debug messages are not answered.
    QVERIFY(transport->messages.isEmpty());
}

// A client that sends debug messages without end writes a bounded number of lines, and
// does not use up another client's budget.
void tst_QMetaObjectPublisher::debugMessagesOfOneClientAreBounded()
{
    RecordingTransport other;
    channel->connectTo(&other);
    QTemporaryFile capture;
    QVERIFY(capture.open());
    std::fflush(stdout);
    const int savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    // Far more messages than the host writes for one client: 500 go in and 50 lines come out.
    for (int i = 0; i < 500; ++i)
        transport->deliver(R"({"type": 5, "data": "flood"})");
    // Sent after the first client has used up its share, so a limit common to all clients would
    // swallow this line.
    other.deliver(R"({"type": 5, "data": "heard"})");
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);

    capture.seek(0);
    const QByteArray written = capture.readAll();
    // The exact number is checked: neither fewer lines nor one more.
    QCOMPARE(written.count("DEBUG: flood\n"), 50);
    QCOMPARE(written.count("DEBUG: heard\n"), 1);
}

void tst_QMetaObjectPublisher::broadcastWithoutTransport()
{
    channel->disconnectFrom(transport);
    const QByteArray message = R"({"type": 1, "object": "x", "signal": 3})";
    WarningCatcher catcher;
    publisher()->broadcastMessage(jsonObject(message.constData()));
    // The message is quoted in the warning, since nobody will receive it.
    QCOMPARE(catcher.take(),
        QStringList {
            QStringLiteral("QTarvel is not connected to any transports, cannot send message: ")
            + compactJson(message)});
    // The transport still exists and would record a message, but after the disconnection it must
    // not get one.
    QVERIFY(transport->messages.isEmpty());
}

void tst_QMetaObjectPublisher::broadcastGoesToTheTransportsConnectedWhenItStarted()
{
    RecordingTransport leaving, last, joining;
    channel->connectTo(&leaving);
    channel->connectTo(&last);
    // While the first transport receives the message, one client leaves and another joins.
    transport->onSend = [&](const QJsonObject &) {
        channel->disconnectFrom(&leaving);
        channel->connectTo(&joining);
    };

    const QJsonObject message = jsonObject(R"({"type": 1, "object": "x", "signal": 3})");
    publisher()->broadcastMessage(message);
    transport->onSend = nullptr;
    QCOMPARE(transport->messages, QVector<QJsonObject> {message});
    // Already disconnected when its turn comes, yet still served, because the recipients are
    // settled when the broadcast starts. Only a transport that has been deleted is passed over.
    QCOMPARE(leaving.messages, QVector<QJsonObject> {message});
    QCOMPARE(last.messages, QVector<QJsonObject> {message});
    // Joined too late for this broadcast.
    QVERIFY(joining.messages.isEmpty());
    // The leaving transport was disconnected by the hook, so only these two are left to remove.
    channel->disconnectFrom(&last);
    channel->disconnectFrom(&joining);
}

// Descriptions

static int methodIndex(const QObject *object, const char *signature)
{
    const int index = object->metaObject()->indexOfMethod(signature);
    // A misspelt signature would give -1, and a comparison with -1 could go wrong in a confusing
    // way. The assertion stops at the cause, in builds that have assertions enabled.
    Q_ASSERT(index >= 0);
    return index;
}

static int propertyIndex(const QObject *object, const char *name)
{
    // Not asserted: an unknown name comes back as -1.
    return object->metaObject()->indexOfProperty(name);
}

// The entries of a description member that belong to the class itself, not to QObject.
static QJsonArray ownEntries(const QJsonArray &entries, int firstOwnIndex, int indexPosition)
{
    QJsonArray own;
    for (const QJsonValue &entry : entries) {
        // The position differs by member: signals and methods are [name, index], so it is 1, while
        // properties start with their index, so it is 0. With a first own index of 5, an entry
        // ["reset", 7] is kept and ["deleteLater", 3] is left out. The order of the entries is
        // preserved.
        if (entry.toArray().at(indexPosition).toInt() >= firstOwnIndex)
            own.append(entry);
    }
    return own;
}

void tst_QMetaObjectPublisher::describesTheExampleClass()
{
    const QJsonObject description = transport->init().value(QStringLiteral("counter")).toObject();
    const QMetaObject *mo = counter->metaObject();
    const int finished = methodIndex(counter, "finished(bool)");
    const int reset = methodIndex(counter, "reset()");
    const int scaleInt = methodIndex(counter, "scale(int)");
    const int scaleDouble = methodIndex(counter, "scale(double)");

    // Each signal is listed twice, by its plain name and by its full signature, and both lead to
    // the same index.
    const QJsonArray expectedSignals {QJsonArray {QStringLiteral("finished"), finished},
        QJsonArray {QStringLiteral("finished(bool)"), finished}};
    // A plain name can stand for one overload only. Here "scale" leads to scale(int), and
    // scale(double) is reachable by its signature alone.
    const QJsonArray expectedMethods {QJsonArray {QStringLiteral("reset"), reset},
        QJsonArray {QStringLiteral("reset()"), reset},
        QJsonArray {QStringLiteral("scale"), scaleInt},
        QJsonArray {QStringLiteral("scale(int)"), scaleInt},
        QJsonArray {QStringLiteral("scale(double)"), scaleDouble}};
    // An entry holds index, name, notify information and current value. A 1 replaces the signal
    // name where it is just the property name followed by "Changed", as with count and
    // countChanged; the signal updated of label does not follow that pattern and is written out.
    const QJsonArray expectedProperties {
        QJsonArray {propertyIndex(counter, "count"), QStringLiteral("count"),
            QJsonArray {1, methodIndex(counter, "countChanged()")}, 3},
        QJsonArray {propertyIndex(counter, "label"), QStringLiteral("label"),
            QJsonArray {QStringLiteral("updated"), methodIndex(counter, "updated()")},
            QStringLiteral("abc")}};
    const QJsonObject expectedEnums {{QStringLiteral("Mode"),
        QJsonObject {{QStringLiteral("Fast"), 0}, {QStringLiteral("Safe"), 1}}}};

    // countChanged and updated are missing from the signals because they are already described as
    // notify signals of their properties.
    QCOMPARE(
        ownEntries(description.value(QStringLiteral("signals")).toArray(), mo->methodOffset(), 1),
        expectedSignals);
    QCOMPARE(
        ownEntries(description.value(QStringLiteral("methods")).toArray(), mo->methodOffset(), 1),
        expectedMethods);
    QCOMPARE(ownEntries(description.value(QStringLiteral("properties")).toArray(),
                 mo->propertyOffset(), 0),
        expectedProperties);
    QCOMPARE(description.value(QStringLiteral("enums")).toObject(), expectedEnums);
    // Fixes the set of members, so an additional one would be noticed. The keys of a QJsonObject
    // come sorted.
    QCOMPARE(description.keys(),
        (QStringList {QStringLiteral("enums"), QStringLiteral("methods"),
            QStringLiteral("properties"), QStringLiteral("signals")}));
}

void tst_QMetaObjectPublisher::describesInheritedQObjectMembers()
{
    // A bare QObject, so whatever is described is inherited by each registered object.
    QObject plain;
    plain.setObjectName(QStringLiteral("plain"));
    const QJsonObject description = publisher()->classInfoForObject(&plain, nullptr);
    // The member is left out altogether when a class has no enumerators, instead of being sent
    // empty.
    QVERIFY(!description.contains(QStringLiteral("enums")));

    const int objectNameChanged = methodIndex(&plain, "objectNameChanged(QString)");
    const QJsonArray properties = description.value(QStringLiteral("properties")).toArray();
    // objectName follows the naming pattern, so its notify signal is given as 1 with the index.
    QCOMPARE(properties,
        (QJsonArray {QJsonArray {0, QStringLiteral("objectName"), QJsonArray {1, objectNameChanged},
            QStringLiteral("plain")}}));

    const int destroyedWithArgument = methodIndex(&plain, "destroyed(QObject*)");
    const int destroyedWithout = methodIndex(&plain, "destroyed()");
    // destroyed exists with and without its argument. The plain name leads to the version with the
    // argument, and the other can be reached only by its signature.
    const QJsonArray expectedSignals {
        QJsonArray {QStringLiteral("destroyed"), destroyedWithArgument},
        QJsonArray {QStringLiteral("destroyed(QObject*)"), destroyedWithArgument},
        QJsonArray {QStringLiteral("destroyed()"), destroyedWithout}};
    QCOMPARE(description.value(QStringLiteral("signals")).toArray(), expectedSignals);

    const int deleteLater = methodIndex(&plain, "deleteLater()");
    const QJsonArray methods = description.value(QStringLiteral("methods")).toArray();
    // Looks for single entries instead of comparing the full list, so the test does not depend on
    // which other slots QObject has.
    QVERIFY(methods.contains(QJsonArray {QStringLiteral("deleteLater"), deleteLater}));
    QVERIFY(methods.contains(QJsonArray {QStringLiteral("deleteLater()"), deleteLater}));
    for (const QJsonValue &entry : methods)
        QVERIFY2(!entry.toArray().at(0).toString().startsWith(QLatin1String("_q_")),
            "private slots are not listed");
}

void tst_QMetaObjectPublisher::notifyNamesAndTakenIdentifiers()
{
    NamingEdges edges;
    WarningCatcher catcher;
    const QJsonObject description = publisher()->classInfoForObject(&edges, nullptr);
    // Only loose draws the warning. The property fixed has no notify signal either, but it is
    // constant, so its value cannot go stale.
    QCOMPARE(catcher.take(),
        QStringList {
            QStringLiteral("Property 'loose'' of object 'NamingEdges' has no notify signal "
                           "and is not constant, value updates in HTML will be broken!")});

    // Maps the name, at position 1 of an entry, to its notify information, at position 2.
    QHash<QString, QJsonArray> notifyByName;
    for (const QJsonValue &entry : description.value(QStringLiteral("properties")).toArray())
        notifyByName.insert(entry.toArray().at(1).toString(), entry.toArray().at(2).toArray());
    // Builds the long form, with the signal name written out, for signals that do not match the
    // naming pattern.
    const auto notify = [&](const char *name, const char *signature) {
        return QJsonArray {QString::fromLatin1(name), methodIndex(&edges, signature)};
    };
    // fooChanged is foo followed by "Changed", so the short form with 1 applies.
    QCOMPARE(notifyByName.value(QStringLiteral("foo")),
        (QJsonArray {1, methodIndex(&edges, "fooChanged()")}));
    // Contains the expected name but goes on after it, so it must be written out.
    QCOMPARE(notifyByName.value(QStringLiteral("suffixed")),
        notify("suffixedChanged2", "suffixedChanged2()"));
    QCOMPARE(notifyByName.value(QStringLiteral("other")), notify("barChanged", "barChanged()"));
    // The comparison respects case: lowerchanged is not lowerChanged.
    QCOMPARE(notifyByName.value(QStringLiteral("lower")), notify("lowerchanged", "lowerchanged()"));
    // Both properties share one signal, which matches neither name, so each carries it in the long
    // form.
    QCOMPARE(notifyByName.value(QStringLiteral("left")), notify("sideChanged", "sideChanged()"));
    QCOMPARE(notifyByName.value(QStringLiteral("right")), notify("sideChanged", "sideChanged()"));
    QCOMPARE(notifyByName.value(QStringLiteral("fixed")), QJsonArray());
    QCOMPARE(notifyByName.value(QStringLiteral("loose")), QJsonArray());

    const int offset = edges.metaObject()->methodOffset();
    const QJsonArray ownSignals
        = ownEntries(description.value(QStringLiteral("signals")).toArray(), offset, 1);
    const int plain = methodIndex(&edges, "plain(int)");
    // The notify signals of the class are left out here; only the signal that serves no property
    // remains.
    QCOMPARE(ownSignals,
        (QJsonArray {QJsonArray {QStringLiteral("plain"), plain},
            QJsonArray {QStringLiteral("plain(int)"), plain}}));

    const QJsonArray ownMethods
        = ownEntries(description.value(QStringLiteral("methods")).toArray(), offset, 1);
    // Both methods appear by their signature alone. The plain name "other" is already taken by a
    // property, and a method of that name would hide it on the client.
    QCOMPARE(ownMethods,
        (QJsonArray {QJsonArray {QStringLiteral("other(int)"), methodIndex(&edges, "other(int)")},
            QJsonArray {QStringLiteral("run(int)"), methodIndex(&edges, "run(int)")}}));

    const QJsonObject flags {{QStringLiteral("NoOption"), 0}, {QStringLiteral("First"), 1},
        {QStringLiteral("Second"), 2}};
    // A flag type is described like an enumerator, as a map from key to value.
    QCOMPARE(description.value(QStringLiteral("enums")).toObject(),
        (QJsonObject {{QStringLiteral("Options"), flags}}));
}

// A null object gives an empty description and a warning. It must not end in a crash, whichever
// transport asked.
void tst_QMetaObjectPublisher::nullObjectDescription()
{
    WarningCatcher catcher;
    QCOMPARE(publisher()->classInfoForObject(nullptr, transport), QJsonObject());
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("null object given to MetaObjectPublisher - bad API usage?")});
}

void tst_QMetaObjectPublisher::propertyHoldingAnObjectIsWrapped_data()
{
    QTest::addColumn<bool>("throughInit");
    QTest::newRow("described for a transport: known to that transport") << true;
    QTest::newRow("described for no transport: known to the connected transports") << false;
}

void tst_QMetaObjectPublisher::propertyHoldingAnObjectIsWrapped()
{
    QFETCH(bool, throughInit);
    RecordingTransport other;
    channel->connectTo(&other);
    Holder holder;
    QObject held;
    // Both objects are local; the holder only points at the held one.
    holder.m_held = &held;
    channel->registerObject(QStringLiteral("holder"), &holder);

    // Two ways to the same description: through the init of one client, or asked for directly on
    // behalf of none. They differ in who is then taken to know the wrapped object.
    const QJsonObject description = throughInit
        ? transport->init().value(QStringLiteral("holder")).toObject()
        : publisher()->classInfoForObject(&holder, nullptr);
    const int heldIndex = holder.metaObject()->indexOfProperty("held");
    // Properties are listed in index order without gaps, so the index serves as the position; the
    // next check confirms it.
    const QJsonArray entry
        = description.value(QStringLiteral("properties")).toArray().at(heldIndex).toArray();
    QCOMPARE(entry.at(0).toInt(), heldIndex);
    const QJsonObject reference = entry.at(3).toObject();
    QCOMPARE(reference.value(QStringLiteral("__QObject*__")), QJsonValue(true));
    const QString id = reference.value(QStringLiteral("id")).toString();
    QCOMPARE(id.size(), 38);
    // The client has not met this object before, so the reference comes with its description.
    QVERIFY(
        reference.value(QStringLiteral("data")).toObject().contains(QStringLiteral("properties")));

    // In the direct case both connected transports count as knowing the object, in the order in
    // which they were connected. Through init it is just the one that asked.
    const QVector<QTarvelAbstractTransport *> expected = throughInit
        ? QVector<QTarvelAbstractTransport *> {transport}
        : QVector<QTarvelAbstractTransport *> {transport, &other};
    const Census engine = census();
    // The id in the message and the engine's map must lead to the same object, and the object must
    // have no second id.
    QCOMPARE(engine.wrapped.value(id), &held);
    QCOMPARE(engine.objects.value(&held).knownTo, expected);
    QCOMPARE(engine.objects.value(&held).ids, QStringList {id});
    channel->deregisterObject(&holder);
    channel->disconnectFrom(&other);
}

void tst_QMetaObjectPublisher::publisherWithoutChannel()
{
    // Without a channel there is no list of transports to consult, so this covers the places where
    // the publisher would ask its channel for one.
    QMetaObjectPublisher lone(nullptr);
    QObject inner;
    auto *holder = new Holder;
    holder->m_held = &inner;
    lone.registerObject(QStringLiteral("holder"), holder);

    const QJsonObject description = lone.classInfoForObject(holder, nullptr);
    // The property of Holder comes after those inherited from QObject, so it is the last entry.
    const QJsonArray held
        = description.value(QStringLiteral("properties")).toArray().last().toArray();
    QCOMPARE(held.at(1).toString(), QStringLiteral("held"));
    const QString innerId = held.at(3).toObject().value(QStringLiteral("id")).toString();
    QCOMPARE(innerId.size(), 38);
    QCOMPARE(lone.census().wrapped.value(innerId), &inner);
    // The object is wrapped and has an id, but no transport exists that could know it.
    QVERIFY(lone.census().objects.value(&inner).knownTo.isEmpty());

    // Its destruction, as the relay reports it, is announced to no channel.
    WarningCatcher catcher;
    // Kept only to look for leftovers under this address; it must not be dereferenced after the
    // deletion.
    const QObject *address = holder;
    delete holder;
    QVERIFY(!lone.census().registered.contains(QStringLiteral("holder")));
    QCOMPARE(traces(lone.census(), address), QStringList());
    QVERIFY(catcher.warnings().isEmpty());
}

// These rows are about how loosely a message may be written before it is refused, and which
// messages get an answer.
void tst_QMetaObjectPublisher::readingOfMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("warnings"); // "%probe" stands for the probe's debug text
    QTest::addColumn<QJsonValue>("answer"); // undefined: no answer at all
    QTest::addColumn<int>("value"); // of the probe's property afterwards

    // An undefined answer in a row means that no message may come back. A null one means that an
    // answer must come and that its data is null.
    const QJsonValue none(QJsonValue::Undefined);
    const QJsonValue null(QJsonValue::Null);
    const QString unknown = HostWarnings::unknownObject(QStringLiteral("nothing"));

    QTest::newRow("a null type is a type, but no known one")
        << QByteArray(R"({"type": null, "id": 1})") << QStringList() << none << 1;
    QTest::newRow("a boolean type matches no type")
        << QByteArray(R"({"type": true, "id": 1})") << QStringList() << none << 1;
    // 3.0 and 3 are the same number once parsed, so this is an ordinary init. The empty object
    // given as answer stands for any object.
    QTest::newRow("an integral number written with a fraction is that type")
        << QByteArray(R"({"type": 3.0, "id": 1})") << QStringList() << QJsonValue(QJsonObject())
        << 1;
    QTest::newRow("type 0 naming nothing warns about the object")
        << QByteArray(R"({"type": 0, "object": "nothing"})") << QStringList {unknown} << none << 1;
    // The object is found, so there is no warning, and no type matches -1, so nothing happens.
    QTest::newRow("a negative type naming a known object does nothing")
        << QByteArray(R"({"type": -1, "object": "probe"})") << QStringList() << none << 1;
    QTest::newRow("a response naming nothing yields only the object warning")
        << QByteArray(R"({"type": 10, "object": "nothing", "id": 1, "data": 2})")
        << QStringList {unknown} << none << 1;
    QTest::newRow("a property update naming a known object does nothing")
        << QByteArray(R"({"type": 2, "object": "probe", "data": []})") << QStringList() << none
        << 1;
    QTest::newRow("a signal message sent by a client does nothing")
        << QByteArray(R"({"type": 1, "object": "probe", "signal": 0})") << QStringList() << none
        << 1;
    QTest::newRow("idle never looks at the object")
        << QByteArray(R"({"type": 4, "object": "nothing"})") << QStringList() << none << 1;
    // The unknown name would draw a warning if it were looked up, yet init answers as usual.
    QTest::newRow("init never looks at the object")
        << QByteArray(R"({"type": 3, "object": "nothing", "id": 1})") << QStringList()
        << QJsonValue(QJsonObject()) << 1;
    QTest::newRow("disconnectFromSignal naming nothing")
        << QByteArray(R"({"type": 8, "object": "nothing", "signal": 0})") << QStringList {unknown}
        << none << 1;
    // The request carries an id, so it must be answered even though nothing was called; the client
    // would otherwise wait for ever.
    QTest::newRow("invokeMethod without method is index -1 and answered with null")
        << QByteArray(R"({"type": 6, "object": "probe", "id": 1})")
        << QStringList {QStringLiteral(
               "Cannot invoke method of unknown index -1 on object %probe .")}
        << null << 1;
    // The probe starts at 1 and ends at 0 here: after the failed conversion the default of int is
    // still written. "%value" stands for the index of the property.
    QTest::newRow("setProperty without value converts undefined and writes the default")
        << QByteArray(R"({"type": 9, "object": "probe", "property": %value})")
        << QStringList {QStringLiteral(
               "Could not convert argument QJsonValue(undefined) to target type int .")}
        << none << 0;
}

void tst_QMetaObjectPublisher::readingOfMessages()
{
    ProbeHost host;
    QFETCH(QByteArray, message);
    QFETCH(QStringList, warnings);
    QFETCH(QJsonValue, answer);
    QFETCH(int, value);

    // Fills in the index, which is known only from the meta-object.
    message.replace(
        "%value", QByteArray::number(host.probe->metaObject()->indexOfProperty("value")));
    for (QString &warning : warnings)
        warning.replace(QLatin1String("%probe"), debugText(host.probe));

    WarningCatcher catcher;
    host.transport->deliver(message.constData());
    QCOMPARE(catcher.take(), warnings);
    if (answer.isUndefined()) {
        QVERIFY(host.transport->messages.isEmpty());
    } else {
        QCOMPARE(host.transport->messages.size(), 1);
        const QJsonValue data = host.transport->messages.first().value(QStringLiteral("data"));
        // The init answer describes the host.probe: only its kind matters here.
        QCOMPARE(data.type(), answer.type());
        // A null answer must match exactly, whereas for an object the comparison of kinds above is
        // enough.
        if (!answer.isObject())
            QCOMPARE(data, answer);
    }
    // Shows whether the message had any effect on the probe; only the setProperty row changes it.
    QCOMPARE(host.probe->value(), value);
}

void tst_QMetaObjectPublisher::messagesOfUnknownTransports_data()
{
    QTest::addColumn<bool>("wasConnected");
    QTest::newRow("a transport that was disconnected") << true;
    QTest::newRow("a transport that never was connected") << false;
}

void tst_QMetaObjectPublisher::messagesOfUnknownTransports()
{
    ProbeHost host;
    QFETCH(bool, wasConnected);

    RecordingTransport stranger;
    if (wasConnected) {
        // Connected and disconnected again, so the channel once knew this transport. It must be
        // refused just like one that was never connected.
        host.channel->connectTo(&stranger);
        host.channel->disconnectFrom(&stranger);
    }
    const QString refusal = QStringLiteral("Refusing to handle message of unknown transport: ")
        + debugText(static_cast<QTarvelAbstractTransport *>(&stranger));

    // The whole state of the engine as text, so that a change anywhere in it shows up in the later
    // comparison.
    const QString before = describe(censusOf(host.channel));
    WarningCatcher catcher;
    // As a stray or queued delivery would hand them over.
    host.publisher()->handleMessage(jsonObject(R"({"type": 3, "id": 1})"), &stranger);
    host.publisher()->handleMessage(jsonObject(R"({"type": 4})"), &stranger);
    host.publisher()->handleMessage(jsonObject(R"({"type": 6, "object": "probe", "method": "make",
                                             "args": ["x"], "id": 2})"),
        &stranger);
    // One refusal for each of the three messages, idle included, although idle gets no other
    // checks.
    QCOMPARE(catcher.take(), (QStringList {refusal, refusal, refusal}));
    QVERIFY(stranger.messages.isEmpty());
    QVERIFY(host.transport->messages.isEmpty());
    // Nothing changed: nothing was made, and no client counts as initialised, or a
    // registration now would warn that existing clients miss it.
    QVERIFY(host.probe->children().isEmpty());
    QCOMPARE(describe(censusOf(host.channel)), before);
    QVERIFY(traces(censusOf(host.channel), &stranger).isEmpty());
    // Had the stranger's init been counted, this registration would draw the late registration
    // warning.
    Probe later;
    host.channel->registerObject(QStringLiteral("later"), &later);
    QCOMPARE(catcher.take(), QStringList());

    // The probe is local and must leave the channel before it is destroyed.
    host.channel->deregisterObject(&later);
}

void tst_QMetaObjectPublisher::registrationWarnings()
{
    ProbeHost host;
    Probe early, late, later;
    {
        // In a scope of its own, so that this catcher is gone before the next one is installed
        // further down.
        WarningCatcher catcher;
        host.channel->registerObject(QStringLiteral("early"), &early);
        QCOMPARE(catcher.take(), QStringList());
        // No client has initialised yet, so the object is not watched.
        QVERIFY(censusOf(host.channel).objects.value(&early).notifies.isEmpty());
    }

    const QJsonObject data = host.transport->init();
    QCOMPARE(data.keys(), (QStringList {QStringLiteral("early"), QStringLiteral("probe")}));
    host.transport->messages.clear();

    WarningCatcher catcher;
    host.channel->registerObject(QStringLiteral("late"), &late);
    host.channel->registerObject(QStringLiteral("later"), &later);
    // A second id for a known object is a registration like any other.
    host.channel->registerObject(QStringLiteral("alias"), &late);
    const QString warning = HostWarnings::lateRegistration();
    // One warning per call and not one per object: the alias draws its own, although the object
    // behind it is known.
    QCOMPARE(catcher.take(), (QStringList {warning, warning, warning}));
    // The clients are not told of the new objects by a message; the warning on the host's side is
    // the only sign.
    QVERIFY(host.transport->messages.isEmpty());

    // Watched at once: a change of each reaches the next batch.
    host.transport->deliver(R"({"type": 4})");
    late.setValue(2);
    later.setValue(3);
    // The client is idle and changes are pending, so the batch that is sent by hand on the next
    // line would have come by itself.
    QVERIFY(censusOf(host.channel).updateTimerActive);
    sendBatch(host.channel);
    QCOMPARE(host.transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
    QStringList updated;
    const QJsonArray entries
        = host.transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate)
              .first()
              .value(QStringLiteral("data"))
              .toArray();
    for (const QJsonValue &entry : entries)
        updated.append(entry[QStringLiteral("object")].toString());
    // The entries come in no fixed order.
    updated.sort();
    // The object with two ids appears once, under "alias", the id it was given last, and not under
    // "late".
    QCOMPARE(updated, (QStringList {QStringLiteral("alias"), QStringLiteral("later")}));

    host.channel->deregisterObject(&early);
    host.channel->deregisterObject(&late);
    host.channel->deregisterObject(&later);
}

void tst_QMetaObjectPublisher::enumeratorsOfAClassHierarchy()
{
    ProbeHost host;
    EnumDerived derived;
    // Described on behalf of no transport, as only the enumerators matter here.
    const QJsonObject enums = host.publisher()
                                  ->classInfoForObject(&derived, nullptr)
                                  .value(QStringLiteral("enums"))
                                  .toObject();
    // Level is inherited. Mode comes from the derived class and replaces the inherited one as a
    // whole: only Only remains, without Quick and Careful. Extra shows that a negative value
    // survives.
    const QJsonObject expected {
        {QStringLiteral("Level"),
            QJsonObject {{QStringLiteral("Low"), 0}, {QStringLiteral("High"), 1}}},
        {QStringLiteral("Mode"), QJsonObject {{QStringLiteral("Only"), 5}}},
        {QStringLiteral("Extra"), QJsonObject {{QStringLiteral("Spare"), -2}}}};
    QCOMPARE(enums, expected);

    EnumBase base;
    // Describing the derived class must not affect the base, which keeps its own Mode.
    QCOMPARE(host.publisher()
                 ->classInfoForObject(&base, nullptr)
                 .value(QStringLiteral("enums"))
                 .toObject()
                 .value(QStringLiteral("Mode")),
        QJsonValue(QJsonObject {{QStringLiteral("Quick"), 0}, {QStringLiteral("Careful"), 1}}));
}

void tst_QMetaObjectPublisher::requestsFindRegisteredObjectsFirstArgumentsWrappedOnes()
{
    ProbeHost host;
    host.transport->init();
    // The client has the probe make an object, which the host wraps under a generated id. That id
    // is then reused on purpose.
    const QString wrappedId
        = host.transport
              ->invoke(QStringLiteral("probe"), QStringLiteral("make"), {QStringLiteral("wrapped")})
              .toObject()
              .value(QStringLiteral("id"))
              .toString();
    QCOMPARE(wrappedId.size(), 38);

    // A host that registers an object under an id that was generated for another.
    Probe registered(QStringLiteral("registered"));
    // The warning is expected, and the test fails if it does not come, so this line also checks
    // for it. It must precede the registration.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(HostWarnings::lateRegistration()));
    host.channel->registerObject(wrappedId, &registered);

    // The object of a request is sought among the registered objects first, so the registered one
    // answers although the wrapped one has the same id.
    QCOMPARE(host.transport->invoke(wrappedId, QStringLiteral("who")),
        QJsonValue(QStringLiteral("registered")));
    // An argument that refers to an object by id is resolved among the wrapped objects, so the
    // same id leads to the other object here.
    QCOMPARE(host.transport->invoke(QStringLiteral("probe"), QStringLiteral("whoIs"),
                 {QJsonObject {{QStringLiteral("id"), wrappedId}}}),
        QJsonValue(QStringLiteral("wrapped")));
    // The lookup for arguments gives the same result when called directly.
    QCOMPARE(host.publisher()->unwrapObject(wrappedId)->objectName(), QStringLiteral("wrapped"));
    // Removes the local object from the channel before it goes out of scope.
    host.channel->deregisterObject(&registered);
}

QTEST_GUILESS_MAIN(tst_QMetaObjectPublisher)

#include "tst_qmetaobjectpublisher.moc"
