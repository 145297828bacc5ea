// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "enginecensus.h"
#include "fixtures.h"
#include "probehost.h"
#include "recordingtexttransport.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qttarvelcompat_p.h>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaProperty>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

// Runs the host side of the channel through its public calls and through raw JSON messages, and
// compares what comes back: messages recorded by a transport, warnings caught, and a census of the
// engine's per-client state. The class holds no data, so tests share nothing and build their
// channel and objects locally. holdState() fills a client with state first, so that a test can
// then tell whether a disconnect or a destruction clears it. The threaded tests keep one order:
// move the transport to its thread, connect it, deliver from that thread, let this thread's event
// loop handle the requests, destroy the transport in its own thread, then quit and wait.
class tst_QTarvel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void metaObjectLayout();
    void connectTwiceMakesOneConnection();
    void disconnectUnknownTransportChangesNothing();
    void destroyedTransportIsRemoved();
    void messagesAfterDisconnectReachNobody();
    void reconnectAfterDisconnect();
    void registeredObjectsUnderTwoIds();
    void registerObjects();
    void questionableRegistrations_data();
    void questionableRegistrations();
    void blockUpdatesChangedOncePerChange();
    void settingsTellOfChangesAndRefuseNegativeCounts_data();
    void settingsTellOfChangesAndRefuseNegativeCounts();
    void deregisterWithoutTransport();
    void deregisterTellsClients();
    void transportConnectedToOtherChannelIsRefused();
    void transportInAnotherThread_data();
    void transportInAnotherThread();
    void requestWaitingForItsTransportsThreadWhileTheTransportDies();
    void answersQueuedToATransportThatDiesAreDropped();
    void transportDyingInAnotherThreadAfterAMessage_data();
    void transportDyingInAnotherThreadAfterAMessage();

private:
    static QObject *holdState(QTarvel *channel, RecordingTransport *transport);
};

// Gives the transport's client some of every state the engine keeps for a client: its
// extensions, a wrapped object, a subscription and an idle report. Returns the object
// wrapped for it.
QObject *tst_QTarvel::holdState(QTarvel *channel, RecordingTransport *transport)
{
    // The transport must already be connected and an object with a make method registered as
    // "probe"; otherwise the id read below stays empty and nothing gets wrapped.
    transport->deliver(R"({"type": 3, "id": 1, "extensions": {"errors": 1}})");
    // The answer to make describes the new object, and its "id" is the engine's own name for it.
    // The subscription and the lookup at the end both need that id.
    const QString id = transport
                           ->invoke(QStringLiteral("probe"), QStringLiteral("make"),
                               QJsonArray {QStringLiteral("made")})
                           .toObject()
                           .value(QStringLiteral("id"))
                           .toString();
    // Signals are addressed by their index in the meta-object, so the index is looked up rather
    // than written as a number that would shift with the class.
    transport->deliver(QJsonObject {{QStringLiteral("type"), 7}, {QStringLiteral("object"), id},
        {QStringLiteral("signal"), Probe::staticMetaObject.indexOfSignal("valueChanged()")}});
    transport->deliver(R"({"type": 4})");
    // Dropped so that a caller's later checks see nothing but messages sent after this setup.
    transport->messages.clear();
    return publisherOf(channel)->unwrapObject(id);
}

void tst_QTarvel::metaObjectLayout()
{
    const QMetaObject &mo = QTarvel::staticMetaObject;
    // Indexes below the offset belong to QObject, so positions in the list below count from this
    // class's first own method.
    const int offset = mo.methodOffset();
    // Compared by position: adding, removing or reordering a signal, slot or invokable fails the
    // test. moc numbers signals first, then slots, then the other invokables, which is why the
    // four change signals lead.
    const QList<QByteArray> expected {"blockUpdatesChanged(bool)",
        "isolateWrappedObjectsChanged(bool)", "maxWrappedObjectsPerClientChanged(int)",
        "maxPendingRequestsPerClientChanged(int)", "connectTo(QTarvelAbstractTransport*)",
        "disconnectFrom(QTarvelAbstractTransport*)", "_q_transportDestroyed(QObject*)",
        "registerObject(QString,QObject*)", "deregisterObject(QObject*)",
        "deregisterObject(QString)"};
    // The loop looks at the expected entries alone, so a surplus method at the end would slip past
    // it without this count.
    QCOMPARE(mo.methodCount() - offset, expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(mo.method(offset + i).methodSignature(), expected.at(i));
    // Entry 6, counted from 0, is _q_transportDestroyed(QObject*): part of the meta-object, yet
    // private.
    QCOMPARE(mo.method(offset + 6).access(), QMetaMethod::Private);

    // Every setting is a property that QML can bind to.
    const QList<QPair<const char *, QByteArray>> settings {
        {"blockUpdates", "blockUpdatesChanged(bool)"},
        {"isolateWrappedObjects", "isolateWrappedObjectsChanged(bool)"},
        {"maxWrappedObjectsPerClient", "maxWrappedObjectsPerClientChanged(int)"},
        {"maxPendingRequestsPerClient", "maxPendingRequestsPerClientChanged(int)"}};
    for (const auto &setting : settings) {
        // An unknown name gives index -1 and with it an invalid property, which is not writable,
        // so the next check fails and prints the name.
        const QMetaProperty property = mo.property(mo.indexOfProperty(setting.first));
        QVERIFY2(property.isWritable(), setting.first);
        QCOMPARE(property.notifySignal().methodSignature(), setting.second);
    }

    // The signal is expected at the offset and the slot right after it, so a method that moc
    // numbers before either of them shows up here as a mismatch.
    const QMetaObject &transport = QTarvelAbstractTransport::staticMetaObject;
    QCOMPARE(transport.method(transport.methodOffset()).methodSignature(),
        QByteArray("messageReceived(QJsonObject,QTarvelAbstractTransport*)"));
    QCOMPARE(transport.method(transport.methodOffset() + 1).methodSignature(),
        QByteArray("sendMessage(QJsonObject)"));
    // Asking for the argument types registers the transport pointer for queued delivery.
    QVERIFY(transport.method(transport.methodOffset()).parameterType(1) != QMetaType::UnknownType);
    QVERIFY(QtTarvelCompat::typeIdFromName("QTarvelAbstractTransport*") != QMetaType::UnknownType);
}

void tst_QTarvel::connectTwiceMakesOneConnection()
{
    QTarvel channel;
    RecordingTransport transport;
    channel.connectTo(&transport);
    channel.connectTo(&transport);
    // Looks at the bookkeeping, while the message below looks at the signal connection: one could
    // be doubled without the other.
    QCOMPARE(QTarvelPrivate::get(&channel)->transports.size(), 1);

    transport.deliver(R"({"type": 3, "id": 1})");
    // If messageReceived were connected twice, the one request would be handled twice and leave
    // two answers here.
    QCOMPARE(transport.messages.size(), 1);
}

void tst_QTarvel::disconnectUnknownTransportChangesNothing()
{
    QTarvel channel;
    Probe probe(QStringLiteral("probe"));
    channel.registerObject(QStringLiteral("probe"), &probe);
    RecordingTransport connected, stranger;
    channel.connectTo(&connected);
    // Fills the connected client's state, so that the comparison further down has something to
    // lose.
    holdState(&channel, &connected);
    const QString before = describe(censusOf(&channel));

    channel.disconnectFrom(&stranger);
    QCOMPARE(QTarvelPrivate::get(&channel)->transports.size(), 1);
    QCOMPARE(describe(censusOf(&channel)), before);
    // The stranger must not enter the engine's tables either, as it would if looking it up created
    // an empty entry.
    QVERIFY(traces(censusOf(&channel), &stranger).isEmpty());
    // Equal counts do not prove a working connection, so the remaining client makes a real call.
    QCOMPARE(connected.invoke(QStringLiteral("probe"), QStringLiteral("who")),
        QJsonValue(QStringLiteral("probe")));
}

void tst_QTarvel::destroyedTransportIsRemoved()
{
    QTarvel channel;
    Probe probe(QStringLiteral("probe"));
    channel.registerObject(QStringLiteral("probe"), &probe);
    auto *transport = new RecordingTransport;
    RecordingTransport staying;
    channel.connectTo(transport);
    channel.connectTo(&staying);
    // Kept as an address to search the census for. The object's life is not this test's concern,
    // so the pointer is not dereferenced later.
    const QObject *madeForIt = holdState(&channel, transport);
    holdState(&channel, &staying);
    // Proves that the census does see this transport beforehand; without it, the empty result
    // after the deletion would say nothing.
    QVERIFY(!traces(censusOf(&channel), transport).isEmpty());

    // Converted to the base type while the object still lives; from the deletion on it serves as a
    // plain address.
    QTarvelAbstractTransport *stale = transport;
    delete transport;
    QCOMPARE(
        QTarvelPrivate::get(&channel)->transports, QVector<QTarvelAbstractTransport *> {&staying});
    // Taken after the deletion and used three times: for the transport, for the object wrapped for
    // its client, and for tables that no longer agree with one another.
    Census census = censusOf(&channel);
    QCOMPARE(traces(census, stale), QStringList());
    // What only its client knew is forgotten.
    QCOMPARE(traces(census, madeForIt), QStringList());
    QVERIFY(census.inconsistencies.isEmpty());

    // A second removal of the stale pointer changes nothing for the client that stays.
    const QString before = describe(census);
    // The argument dangles here, so disconnectFrom() has to find the address in its list before it
    // may touch the object.
    channel.disconnectFrom(stale);
    QCOMPARE(describe(censusOf(&channel)), before);
    QCOMPARE(staying.invoke(QStringLiteral("probe"), QStringLiteral("who")),
        QJsonValue(QStringLiteral("probe")));
}

void tst_QTarvel::messagesAfterDisconnectReachNobody()
{
    QTarvel channel;
    RecordingTransport transport;
    channel.connectTo(&transport);
    channel.disconnectFrom(&transport);

    // Starts after the disconnect, so that it covers the stray message and nothing before it.
    WarningCatcher warnings;
    transport.deliver(R"({"type": 3, "id": 1})");
    QVERIFY(transport.messages.isEmpty());
    // Not even the unknown-transport warning: the connection itself is gone.
    QVERIFY(warnings.warnings().isEmpty());
}

void tst_QTarvel::reconnectAfterDisconnect()
{
    QTarvel channel;
    RecordingTransport transport;
    channel.connectTo(&transport);
    channel.disconnectFrom(&transport);
    channel.connectTo(&transport);

    // The id 7 has to come back in the answer, which ties the one recorded message to this
    // request.
    transport.deliver(R"({"type": 3, "id": 7})");
    QCOMPARE(transport.messages.size(), 1);
    QCOMPARE(transport.messages.first().value(QStringLiteral("id")).toInt(), 7);

    // The destroyed connection was remade as well.
    auto *dynamicTransport = new RecordingTransport;
    channel.connectTo(dynamicTransport);
    channel.disconnectFrom(dynamicTransport);
    channel.connectTo(dynamicTransport);
    delete dynamicTransport;
    // Two transports were connected and one is deleted, so 2 - 1 = 1 remains. Had reconnecting
    // left out the destroyed connection, the dead one would still be listed and the size would be
    // 2.
    QCOMPARE(QTarvelPrivate::get(&channel)->transports.size(), 1);
}

void tst_QTarvel::registeredObjectsUnderTwoIds()
{
    QTarvel channel;
    QObject object;
    channel.registerObject(QStringLiteral("a"), &object);
    channel.registerObject(QStringLiteral("b"), &object);
    // Both ids have to lead to the same object: the second registration adds an entry and does not
    // move the first.
    const QHash<QString, QObject *> expected {
        {QStringLiteral("a"), &object}, {QStringLiteral("b"), &object}};
    QCOMPARE(channel.registeredObjects(), expected);
}

void tst_QTarvel::registerObjects()
{
    QTarvel channel;
    QObject first, second;
    const QHash<QString, QObject *> objects {
        {QStringLiteral("first"), &first}, {QStringLiteral("second"), &second}};
    channel.registerObjects(objects);
    QCOMPARE(channel.registeredObjects(), objects);

    RecordingTransport transport;
    channel.connectTo(&transport);
    const QJsonObject data = transport.init();
    // QJsonObject returns its keys sorted, so the expected order holds whatever order the QHash
    // was walked in.
    QCOMPARE(data.keys(), (QStringList {QStringLiteral("first"), QStringLiteral("second")}));
}

void tst_QTarvel::questionableRegistrations_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("nullObject");
    QTest::addColumn<bool>("afterInit");
    QTest::addColumn<QString>("warning");
    // A refusal leaves the earlier object in place, so those rows expect "first"; a registration
    // that goes through expects "second".
    QTest::addColumn<QString>("published"); // the object then published under the id

    const QString refused = QStringLiteral("Refusing to register a null object under id \"taken\"");
    const QString empty = QStringLiteral("Registering an object under an empty id");
    const QString replacing = QStringLiteral("Replacing the object registered under id \"taken\"");
    QTest::newRow("a null object is refused") << "taken" << true << false << refused << "first";
    QTest::newRow("a null object is refused after init as well")
        << "taken" << true << true << refused << "first";
    // The empty id draws a warning but is a working key: the test later initialises a client and
    // calls the object under "".
    QTest::newRow("an empty id is accepted with a warning")
        << "" << false << false << empty << "second";
    QTest::newRow("a taken id is given to the new object with a warning")
        << "taken" << false << false << replacing << "second";
    QTest::newRow("a taken id after init is given to the new object with a warning")
        << "taken" << false << true << replacing << "second";
}

void tst_QTarvel::questionableRegistrations()
{
    QFETCH(QString, id);
    QFETCH(bool, nullObject);
    QFETCH(bool, afterInit);
    QFETCH(QString, warning);
    QFETCH(QString, published);

    QTarvel channel;
    Counter first, second;
    first.setObjectName(QStringLiteral("first"));
    second.setObjectName(QStringLiteral("second"));
    // Occupies the id "taken" before the registration under test, so that the rows with that id
    // meet an existing entry.
    channel.registerObject(QStringLiteral("taken"), &first);
    RecordingTransport transport;
    channel.connectTo(&transport);
    if (afterInit)
        transport.init();

    {
        WarningCatcher warnings;
        channel.registerObject(id, nullObject ? nullptr : &second);
        // The warning about the id comes first. A registration that succeeds after an init adds
        // the one about existing clients, while a null object is turned away before that point, so
        // its row expects a single warning even after init.
        QStringList expected {warning};
        if (afterInit && !nullObject)
            expected.append(QStringLiteral(
                "Registered new object after initialization, existing clients won't be notified!"));
        QCOMPARE(warnings.take(), expected);
    }
    // Each row leaves an object under its id, so value(id) is not null here; a new row that
    // publishes nothing would need a check before the dereference.
    QCOMPARE(channel.registeredObjects().value(id)->objectName(), published);

    // A client that initialises now finds the object under the id and can use it.
    RecordingTransport late;
    channel.connectTo(&late);
    const QJsonObject data = late.init();
    QVERIFY(data.contains(id));
    // Either fresh Counter would answer 6, so this shows that the object can be called, and the
    // name compared below shows which of the two it is.
    QCOMPARE(late.invoke(id, QStringLiteral("scale"), QJsonArray {2}), QJsonValue(6));
    // A property is described as an array with its value at position 3. Property 0 is objectName,
    // which was set to "first" or "second" above.
    QCOMPARE(data.value(id)
                 .toObject()
                 .value(QStringLiteral("properties"))
                 .toArray()
                 .at(0)
                 .toArray()
                 .at(3)
                 .toString(),
        published);
}

void tst_QTarvel::blockUpdatesChangedOncePerChange()
{
    QTarvel channel;
    QSignalSpy spy(&channel, &QTarvel::blockUpdatesChanged);
    QCOMPARE(channel.blockUpdates(), false);

    channel.setBlockUpdates(true);
    // Sets the value it already has, which must not emit a second time: the count stays 1.
    channel.setBlockUpdates(true);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(channel.blockUpdates(), true);
    QCOMPARE(channel.property("blockUpdates").toBool(), true);

    // Goes through the meta-object, as QML would, and has to end in the same setter with the same
    // signal.
    channel.setProperty("blockUpdates", false);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    channel.setBlockUpdates(false);
    QCOMPARE(spy.count(), 2);
}

void tst_QTarvel::settingsTellOfChangesAndRefuseNegativeCounts_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("changed");
    // An invalid QVariant means that the setting has no value to refuse, as with the bool.
    QTest::addColumn<QVariant>("refused");

    QTest::newRow("isolateWrappedObjects")
        << QByteArray("isolateWrappedObjects") << QVariant(true) << QVariant();
    QTest::newRow("maxWrappedObjectsPerClient")
        << QByteArray("maxWrappedObjectsPerClient") << QVariant(5) << QVariant(-1);
    // Zero is a permitted count and must be accepted; the refusal starts below it.
    QTest::newRow("maxPendingRequestsPerClient")
        << QByteArray("maxPendingRequestsPerClient") << QVariant(0) << QVariant(-3);
}

void tst_QTarvel::settingsTellOfChangesAndRefuseNegativeCounts()
{
    QFETCH(QByteArray, name);
    QFETCH(QVariant, changed);
    QFETCH(QVariant, refused);

    QTarvel channel;
    // Reading and writing through QMetaProperty lets one test body serve settings of different
    // types.
    const QMetaProperty property
        = channel.metaObject()->property(channel.metaObject()->indexOfProperty(name));
    QSignalSpy spy(&channel, property.notifySignal());
    const QVariant initial = property.read(&channel);
    QVERIFY(property.write(&channel, changed));
    // The repeated write succeeds but changes nothing, so the spy still holds one signal.
    QVERIFY(property.write(&channel, changed));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first(), changed);
    QCOMPARE(property.read(&channel), changed);
    if (refused.isValid()) {
        WarningCatcher catcher;
        // The return value is left unchecked: write() reports that the setter was called, not that
        // the setter kept the value. The refusal shows in the warning, the unchanged value and the
        // missing signal.
        property.write(&channel, refused);
        QCOMPARE(catcher.take().size(), 1);
        QCOMPARE(property.read(&channel), changed);
        QCOMPARE(spy.size(), 1);
    }
    // Going back to the start has to count as a change, so the "changed" value of a row must
    // differ from the setting's default. Then the signals are 1 + 1 = 2.
    QVERIFY(property.write(&channel, initial));
    QCOMPARE(spy.size(), 2);
}

void tst_QTarvel::deregisterWithoutTransport()
{
    QTarvel channel;
    QObject object;
    channel.registerObject(QStringLiteral("object"), &object);

    WarningCatcher warnings;
    // With no client to tell, deregistering still has to clear the engine's tables, and without a
    // warning.
    channel.deregisterObject(&object);
    QVERIFY(channel.registeredObjects().isEmpty());
    QCOMPARE(traces(censusOf(&channel), &object), QStringList());
    QVERIFY(warnings.warnings().isEmpty());
}

void tst_QTarvel::deregisterTellsClients()
{
    QTarvel channel;
    Counter counter;
    RecordingTransport transport;
    channel.registerObject(QStringLiteral("counter"), &counter);
    channel.connectTo(&transport);
    // The client has to know the object first; the answer to this init is cleared so that the
    // message about the deregistration stands alone.
    transport.init();
    transport.messages.clear();

    channel.deregisterObject(&counter);
    QVERIFY(channel.registeredObjects().isEmpty());
    QCOMPARE(transport.messages.size(), 1);
    const QJsonObject message = transport.messages.first();
    QCOMPARE(message.value(QStringLiteral("type")).toInt(), 1);
    QCOMPARE(message.value(QStringLiteral("object")).toString(), QStringLiteral("counter"));
    // Clients learn of a deregistration as if the object had emitted destroyed, although it lives
    // on.
    QCOMPARE(message.value(QStringLiteral("signal")).toInt(),
        QMetaObjectPublisher::destroyedSignalIndex());
    // The argument names the object by its id alone; no description goes with it.
    const QJsonArray expectedArgs {QJsonObject {
        {QStringLiteral("__QObject*__"), true}, {QStringLiteral("id"), QStringLiteral("counter")}}};
    QCOMPARE(message.value(QStringLiteral("args")).toArray(), expectedArgs);

    // The object lives on and is simply no longer addressable.
    transport.messages.clear();
    WarningCatcher warnings;
    transport.deliver(R"({"type": 9, "object": "counter", "property": 1, "value": 5})");
    QCOMPARE(
        warnings.take(), QStringList {QStringLiteral("Unknown object encountered \"counter\"")});
    QCOMPARE(counter.count(), 3);
}

void tst_QTarvel::transportConnectedToOtherChannelIsRefused()
{
    QTarvel channel, other;
    RecordingTransport transport;
    other.connectTo(&transport);

    // The transport is alive and connected, just not to this channel, so the refusal has to come
    // from the channel's own list.
    WarningCatcher warnings;
    // Delivered straight to the first channel's slot, as a stray connection would.
    publisherOf(&channel)->handleMessage(jsonObject(R"({"type": 3, "id": 1})"), &transport);
    // Converted to the base pointer because the slot prints that type; the text of a
    // RecordingTransport pointer could differ.
    QCOMPARE(warnings.take(),
        QStringList {QStringLiteral("Refusing to handle message of unknown transport: ")
            + debugText(static_cast<QTarvelAbstractTransport *>(&transport))});
    QVERIFY(transport.messages.isEmpty());
}

namespace {

// Tells in which thread its method runs.
class ThreadProbe : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE int where()
    {
        // The list has no lock. It relies on the calls running in the channel's thread, which is
        // what the test goes on to check.
        threads.append(QThread::currentThread());
        // The size doubles as a running number: the first call returns 1, the twentieth 20.
        return threads.size();
    }
    QVector<QThread *> threads;
};

} // namespace

void tst_QTarvel::transportInAnotherThread_data()
{
    QTest::addColumn<bool>("text");

    QTest::newRow("a transport that takes objects") << false;
    QTest::newRow("a transport that takes text") << true;
}

void tst_QTarvel::transportInAnotherThread()
{
    QFETCH(bool, text);

    QTarvel channel;
    ThreadProbe probe;
    channel.registerObject(QStringLiteral("probe"), &probe);
    QThread thread;
    thread.start();
    // Exactly one of the two pointers is set, and the lambdas below choose their path by which one
    // is not null.
    auto *objects = text ? nullptr : new RecordingTransport;
    auto *texts = text ? new RecordingTextTransport : nullptr;
    QTarvelAbstractTransport *transport = text ? static_cast<QTarvelAbstractTransport *>(texts)
                                               : static_cast<QTarvelAbstractTransport *>(objects);
    QVector<QJsonObject> sent;
    QVector<QThread *> sendingThreads;
    if (objects) {
        // Runs wherever sendMessage() runs, so it records the sending thread itself. The lists
        // belong to that thread until a blocking call has handed them over.
        objects->onSend = [&sent, &sendingThreads](const QJsonObject &message) {
            sent.append(message);
            sendingThreads.append(QThread::currentThread());
        };
    }
    // An object can be pushed to another thread only from the one it lives in and only without a
    // parent, so this happens here, right after its creation.
    transport->moveToThread(&thread);
    channel.connectTo(transport);

    constexpr int calls = 20;
    // This thread is blocked until all 21 messages have been delivered, so requests meant for it
    // can only queue up meanwhile and have to keep their order.
    QMetaObject::invokeMethod(
        transport,
        [objects, texts] {
            const auto send = [objects, texts](const QByteArray &json) {
                if (objects)
                    objects->deliver(json.constData());
                else
                    texts->receive(json);
            };
            send(R"({"type": 3, "id": 0})");
            for (int id = 1; id <= calls; ++id)
                send(R"({"type": 6, "object": "probe", "method": "where", "id": )"
                    + QByteArray::number(id) + "}");
        },
        Qt::BlockingQueuedConnection);

    // What the transport recorded is read in its own thread.
    const auto sentSoFar = [&] {
        int count = 0;
        QMetaObject::invokeMethod(
            transport,
            [&] {
                if (texts) {
                    sent = texts->messages();
                    sendingThreads = texts->sendingThreads;
                }
                count = sent.size();
            },
            Qt::BlockingQueuedConnection);
        return count;
    };
    // The waiting macro runs this thread's event loop, and there the requests are handled.
    // Expected are 20 answers to the calls and one to the init, 21 together.
    QTRY_COMPARE(sentSoFar(), calls + 1);

    // Handled in the channel's thread, sent in the transport's, in the order of the answers.
    QCOMPARE(probe.threads, QVector<QThread *>(calls, QThread::currentThread()));
    // All 21 answers, the one to the init included, have to leave from the transport's thread.
    QCOMPARE(sendingThreads, QVector<QThread *>(calls + 1, &thread));
    // Call number id was the id-th to run, so where() returned id: the call with id 7 has to carry
    // 7 as its data. Id 0 is the init, whose data is a description and is skipped.
    for (int id = 0; id <= calls; ++id) {
        QCOMPARE(sent.at(id).value(QStringLiteral("id")).toInt(), id);
        if (id > 0)
            QCOMPARE(sent.at(id).value(QStringLiteral("data")).toInt(), id);
    }

    // Destroyed in the thread it lives in. The call does not block, and this thread's event loop
    // then gets to drop the transport from the channel's list.
    QMetaObject::invokeMethod(transport, [transport] { delete transport; });
    QTRY_VERIFY(QTarvelPrivate::get(&channel)->transports.isEmpty());
    // Comes after the transport has left the list: a thread told to quit earlier might end its
    // event loop before running the deletion.
    thread.quit();
    thread.wait();
}

namespace {

// A method of the host that waits for another thread, as host code may.
class ThreadWaiter : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE bool waitForThread()
    {
        // Tells the transport's thread that the method is now running, which is its cue to destroy
        // the transport.
        entered.release();
        QSemaphore answered;
        // The helper lives in the other thread, so this is queued there and runs once that thread
        // is back in its event loop, after it has finished deleting the transport.
        QMetaObject::invokeMethod(helper, [&answered] { answered.release(); });
        // If the deletion had to wait for something this request holds, neither thread could go
        // on, and the wait would end after 5 seconds with false.
        reached = answered.tryAcquire(1, 5000);
        return reached;
    }
    QObject *helper = nullptr;
    QSemaphore entered;
    // Read directly by the test, because the transport that asked is gone and no answer can report
    // the result.
    bool reached = false;
};

} // namespace

// The transport's thread destroys the transport while its request runs host code that
// waits for that thread: nothing may hold the transport's lifetime lock meanwhile.
void tst_QTarvel::requestWaitingForItsTransportsThreadWhileTheTransportDies()
{
    QTarvel channel;
    ThreadWaiter waiter;
    channel.registerObject(QStringLiteral("waiter"), &waiter);
    QThread thread;
    thread.start();
    QObject helper;
    helper.moveToThread(&thread);
    waiter.helper = &helper;
    auto *transport = new RecordingTransport;
    transport->moveToThread(&thread);
    channel.connectTo(transport);

    // Must not block: this thread has to return to its event loop to run the very method that the
    // lambda waits for.
    QMetaObject::invokeMethod(transport, [transport, &waiter] {
        transport->deliver(
            R"({"type": 6, "object": "waiter", "method": "waitForThread", "id": 1})");
        // Destroyed while the channel's thread runs the method, once it does.
        waiter.entered.tryAcquire(1, 5000);
        delete transport;
    });
    // The event loop run here executes waitForThread() and later takes the dead transport off the
    // list.
    QTRY_VERIFY(QTarvelPrivate::get(&channel)->transports.isEmpty());
    QVERIFY(waiter.reached);
    // The helper is a local and will be destroyed in this thread, so it has to come back first.
    // Only the thread that owns an object can push it elsewhere, hence the detour through that
    // thread.
    QMetaObject::invokeMethod(
        &helper, [&helper] { helper.moveToThread(QCoreApplication::instance()->thread()); },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

void tst_QTarvel::answersQueuedToATransportThatDiesAreDropped()
{
    QTarvel channel;
    QThread thread;
    thread.start();
    auto *transport = new RecordingTransport;
    // Atomic because a send would be counted in the transport's thread and is read in this one.
    QAtomicInt sends;
    transport->onSend = [&sends](const QJsonObject &) { sends.ref(); };
    transport->moveToThread(&thread);
    channel.connectTo(transport);
    // Returns once the request has been emitted, so it is already waiting for this thread when the
    // next steps begin.
    QMetaObject::invokeMethod(
        transport, [transport] { transport->deliver(R"({"type": 3, "id": 1})"); },
        Qt::BlockingQueuedConnection);

    // The transport's thread is busy while the channel answers, then destroys it.
    QSemaphore answered;
    // Keeps the transport's thread inside this lambda. An answer posted to the transport meanwhile
    // queues behind it, and deleting a QObject discards the events still posted to it.
    QMetaObject::invokeMethod(transport, [transport, &answered] {
        answered.acquire();
        delete transport;
    });
    // Handles the request now, while the transport is alive but its thread is held up; released
    // before this, the transport could die unanswered and the test would miss its case.
    QCoreApplication::processEvents();
    answered.release();
    QTRY_VERIFY(QTarvelPrivate::get(&channel)->transports.isEmpty());
    thread.quit();
    thread.wait();
    // Checked after the thread has ended, so no late send can still raise the count.
    QCOMPARE(sends.loadRelaxed(), 0);
}

void tst_QTarvel::transportDyingInAnotherThreadAfterAMessage_data()
{
    QTest::addColumn<bool>("disconnectFirst");

    QTest::newRow("connected when it dies") << false;
    QTest::newRow("disconnected by the host before it dies") << true;
}

void tst_QTarvel::transportDyingInAnotherThreadAfterAMessage()
{
    QFETCH(bool, disconnectFirst);

    QTarvel channel;
    Counter counter;
    channel.registerObject(QStringLiteral("counter"), &counter);
    // Stays connected throughout, so the channel still serves a client while the other one dies.
    RecordingTransport bystander;
    channel.connectTo(&bystander);
    bystander.init();

    QThread thread;
    thread.start();
    auto *transport = new RecordingTransport;
    transport->moveToThread(&thread);
    channel.connectTo(transport);
    // Emitted and destroyed in its own thread: the message reaches the channel after the
    // transport is gone, which must not be touched then.
    QMetaObject::invokeMethod(
        transport,
        [transport] {
            transport->deliver(R"({"type": 6, "object": "counter", "method": "reset", "id": 1})");
            transport->deliver(R"({"type": 3, "id": 2})");
        },
        Qt::BlockingQueuedConnection);
    // Here the two messages are already on their way, so the disconnect has to void requests that
    // were emitted but not yet handled.
    if (disconnectFirst)
        channel.disconnectFrom(transport);
    QMetaObject::invokeMethod(
        transport, [transport] { delete transport; }, Qt::BlockingQueuedConnection);
    // The bystander is the one that remains. When the host disconnected first, this holds at once
    // and the event loop may not run at all.
    QTRY_VERIFY(QTarvelPrivate::get(&channel)->transports.size() == 1);
    // Lets the queued messages of the dead transport reach the channel in both rows; otherwise the
    // counter check could pass because nothing had arrived yet.
    QCoreApplication::processEvents();
    // Nothing of the dead client's requests ran.
    QCOMPARE(counter.count(), 3);

    thread.quit();
    thread.wait();
}

// The tests need an event loop but no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_QTarvel)

#include "tst_qtarvel.moc"
