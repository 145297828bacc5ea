// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "enginecensus.h"
#include "probehost.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QMetaProperty>
#include <QtCore/QPointer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <functional>

// Test object whose properties cover the notification cases: value has a signal of its own that
// carries an argument, width and height share one without arguments, target holds an object, and
// fixed never changes. The setters emit even when the new value equals the old one, so each call
// is an emission.
class Gauge : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(int width READ width NOTIFY sizeChanged)
    Q_PROPERTY(int height READ height NOTIFY sizeChanged)
    Q_PROPERTY(QObject *target READ target NOTIFY targetChanged)
    Q_PROPERTY(int fixed READ fixed CONSTANT)
public:
    explicit Gauge(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    int value() const { return m_value; }
    void setValue(int value)
    {
        m_value = value;
        Q_EMIT valueChanged(value);
    }
    // Leaves the value changed with no signal sent. A batch that shows this value must have read
    // the property while it was being built, not when the last signal arrived.
    void setValueSilently(int value) { m_value = value; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Both members are written before the single emission, so whoever reads them on sizeChanged()
    // sees a matching pair.
    void setSize(int width, int height)
    {
        m_width = width;
        m_height = height;
        Q_EMIT sizeChanged();
    }
    QObject *target() const { return m_target; }
    void setTarget(QObject *target)
    {
        m_target = target;
        Q_EMIT targetChanged(target);
    }
    int fixed() const { return 1; }

    // The child belongs to the gauge and dies with it, so tests that have a client call this need
    // no deletion of their own.
    Q_INVOKABLE QObject *makeChild() { return new Gauge(this); }

Q_SIGNALS:
    void valueChanged(int value);
    void sizeChanged();
    void targetChanged(QObject *target);

private:
    int m_value = 0;
    int m_width = 0;
    int m_height = 0;
    // Not owned and not reset when the target is destroyed, so the target must outlive its last
    // reading.
    QObject *m_target = nullptr;
};

using Change = std::function<void(Gauge *gauge, Gauge *other)>;
// Lets a Change travel through a QVariant, which the "change" column of batchContents_data() and
// its QFETCH rely on.
Q_DECLARE_METATYPE(Change)

static QString signalKey(const char *signature)
{
    // Keys of a JSON object are strings, so the index is sent as text. The signature must be
    // written in normalized form, such as "targetChanged(QObject*)"; otherwise the lookup gives -1
    // and the key becomes "-1".
    return QString::number(Gauge::staticMetaObject.indexOfSignal(signature));
}

static QString propertyKey(const char *name)
{
    // The index counts inherited properties too: objectName of QObject is 0, so value has the key
    // "1" and width the key "2".
    return QString::number(Gauge::staticMetaObject.indexOfProperty(name));
}

// Builds what a batch says about one object: the last arguments of each emitted signal and the
// current value of each property affected, both keyed by index.
static QJsonObject entry(
    const QString &id, const QJsonObject &signalArguments, const QJsonObject &properties)
{
    return QJsonObject {{QStringLiteral("object"), id},
        {QStringLiteral("signals"), signalArguments}, {QStringLiteral("properties"), properties}};
}

// The type is spelled as a number, so the comparisons also pin what goes over the wire and not
// just the name of an enumerator.
static QJsonObject update(const QJsonArray &entries)
{
    return QJsonObject {{QStringLiteral("type"), 2}, {QStringLiteral("data"), entries}};
}

// The short form for an object that the client already knows by this id. It carries no "data"
// member with a description, unlike the reference to a newly wrapped object.
static QJsonObject reference(const QString &id)
{
    return QJsonObject {{QStringLiteral("__QObject*__"), true}, {QStringLiteral("id"), id}};
}

// Entries of one batch by object id: their order is unspecified.
static QMap<QString, QJsonObject> entriesById(const QJsonObject &message)
{
    // The map sorts by id, so two batches compare equal whatever the order of their arrays, and
    // keys() comes out alphabetically. Two entries with the same id would collapse into the later
    // one.
    QMap<QString, QJsonObject> entries;
    const QJsonArray data = message.value(QStringLiteral("data")).toArray();
    for (const QJsonValue &value : data)
        entries.insert(value[QStringLiteral("object")].toString(), value.toObject());
    return entries;
}

// One member of the entry of the object id in a batch.
static QJsonValue member(const QJsonObject &message, const QString &id, const char *key)
{
    // An unknown id gives an empty object and a missing key an undefined value. Neither stops the
    // test here; the caller's comparison with an expected object then fails.
    return entriesById(message).value(id).value(QLatin1String(key));
}

// Each test, and each row of a data-driven one, gets a fresh channel with two initialised clients
// and two registered gauges. The common path is: a client reports idle, a gauge emits, the signal
// is recorded as pending, the update timer starts, and the batch it sends makes the client busy
// until its next idle. The tests vary one step of that path and look at the messages received and
// at the census of the engine.
class tst_PropertyUpdates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void theTimerPacesBatches();
    void nothingBeforeTheFirstIdle();
    void nothingRecordedWithoutTransport();
    void batchContents_data();
    void batchContents();
    void batchesWaitForTheNextIdle();
    void silentClientHoldsNobodyUp();
    void unblocking_data();
    void unblocking();
    void wrappedObjectsGetTheirOwnMessages();
    void transportDeletedByTheBroadcastMissesItsOwnEntries();
    void idleSentFromInsideABatchIsKept();
    void objectDestroyedWhilePending();
    void malformedPropertyInfo_data();
    void malformedPropertyInfo();
    void extraDisconnectsKeepTheNotifyWatch();
    void idleWhileBlockedStartsNoTimer();

private:
    QMetaObjectPublisher *publisher() const { return QTarvelPrivate::get(channel)->publisher; }
    Census census() const { return censusOf(channel); }
    // The idle message is how a client acknowledges a batch and asks for the next. It needs no id,
    // because it is not answered.
    void idle(RecordingTransport *transport) { transport->deliver("{\"type\": 4}"); }
    // The batch the update timer would send when it fires, sent now; false when the
    // timer is not running, so that it would never come. theTimerPacesBatches shows that
    // the timer sends it.
    bool timerBatch()
    {
        if (!census().updateTimerActive)
            return false;
        sendBatch(channel);
        return true;
    }

    // The five objects are made by init() and deleted by cleanup(). A test that destroys one of
    // them early must set its pointer to null, or cleanup() deletes it a second time.
    QTarvel *channel = nullptr;
    RecordingTransport *first = nullptr;
    RecordingTransport *second = nullptr;
    Gauge *gauge = nullptr;
    Gauge *other = nullptr;
};

void tst_PropertyUpdates::init()
{
    channel = new QTarvel;
    first = new RecordingTransport;
    second = new RecordingTransport;
    gauge = new Gauge;
    other = new Gauge;
    // Both gauges are registered before any client initialises, because a registration after that
    // warns that the connected clients miss the object.
    channel->registerObject(QStringLiteral("gauge"), gauge);
    channel->registerObject(QStringLiteral("other"), other);
    channel->connectTo(first);
    channel->connectTo(second);
    // The first init makes the host watch the notify signals of the registered objects. Without it
    // the changes made by the tests would not be recorded.
    first->init();
    second->init();
    // Drops the answers to init, so the tests count messages from zero. Neither client has
    // reported idle at this point.
    first->messages.clear();
    second->messages.clear();
}

// Runs after a failed check too, since a failing QVERIFY or QCOMPARE only returns from the test
// function. The channel goes first, so the deletions that follow have no channel left to announce
// them to. Deleting a pointer that a test has set to null does nothing.
void tst_PropertyUpdates::cleanup()
{
    delete channel;
    delete first;
    delete second;
    delete gauge;
    delete other;
}

// The one test that waits for the real timer: changes go out as a batch at its next tick,
// not at once, and it stops when nothing is left to send.
void tst_PropertyUpdates::theTimerPacesBatches()
{
    idle(first);
    idle(second);
    // Idle clients alone do not start the timer; it takes a pending change as well.
    QVERIFY(!census().updateTimerActive);
    QElapsedTimer elapsed;
    elapsed.start();
    // Two emissions within one interval must become one entry, with 2 as the argument and as the
    // value.
    gauge->setValue(1);
    gauge->setValue(2);
    QVERIFY(census().updateTimerActive);
    QVERIFY(first->messages.isEmpty());

    // Runs the event loop until the batch has arrived, which a plain comparison would not do; the
    // timer could then never fire.
    QTRY_COMPARE(first->messages.size(), 1);
    // Qt's coarse timers may fire up to 5 % early.
    QVERIFY2(elapsed.elapsed() >= 45, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(first->messages.first(),
        update({entry(QStringLiteral("gauge"), {{signalKey("valueChanged(int)"), QJsonArray {2}}},
            {{propertyKey("value"), 2}})}));
    QCOMPARE(second->messages, first->messages);
    QVERIFY(!census().updateTimerActive);

    // Both clients are busy until they acknowledge: the next change waits for an idle.
    gauge->setValue(3);
    QVERIFY(!census().updateTimerActive);
    // One idle client is enough to start the timer for the pending change; the other may stay
    // busy.
    idle(first);
    QVERIFY(census().updateTimerActive);
    QTRY_COMPARE(first->messages.size(), 2);
    // The second client has not acknowledged its first batch, so the change to 3 is held back for
    // it alone.
    QCOMPARE(second->messages.size(), 1);
}

// A change made before any client is ready is recorded rather than dropped, and it is delivered to
// each client after that client's own first idle.
void tst_PropertyUpdates::nothingBeforeTheFirstIdle()
{
    gauge->setValue(1);
    // The census keys pending signals by number, hence the way back from the text key.
    QVERIFY(census().objects.value(gauge).pendingSignals.contains(
        signalKey("valueChanged(int)").toInt()));
    // Without an idle client no timer runs, so no batch can go out.
    QVERIFY(!census().updateTimerActive);
    QVERIFY(first->messages.isEmpty());

    idle(first);
    QVERIFY(timerBatch());
    QCOMPARE(first->messages.size(), 1);
    QCOMPARE(first->messages.first(),
        update({entry(QStringLiteral("gauge"), {{signalKey("valueChanged(int)"), QJsonArray {1}}},
            {{propertyKey("value"), 1}})}));
    // Each client waits for its own first idle.
    QVERIFY(second->messages.isEmpty());
    // The first client has had its batch already. What starts the timer now is the change still
    // owed to the second client.
    idle(second);
    QVERIFY(timerBatch());
    // The value is still 1 when the second batch is built, so both clients end up with equal
    // messages.
    QCOMPARE(second->messages, first->messages);
}

// Without any client there is nobody to owe a change to, so recording one would only pile up
// state.
void tst_PropertyUpdates::nothingRecordedWithoutTransport()
{
    idle(first);
    channel->disconnectFrom(first);
    channel->disconnectFrom(second);
    gauge->setValue(1);
    // Goes through each object the engine holds, so a signal recorded under a wrong object would
    // be found too.
    for (const Census::Object &object : census().objects)
        QVERIFY(object.pendingSignals.isEmpty());

    // Nor is a backlog sent to a client that connects later.
    channel->connectTo(first);
    // The client does not initialise again after reconnecting; its idle is enough to get the next
    // batch.
    idle(first);
    // Uses another signal than the setValue() above on purpose: if that earlier change had been
    // kept, the entry would hold a second key for valueChanged and the comparison below would
    // fail.
    gauge->setSize(1, 1);
    QVERIFY(timerBatch());
    QCOMPARE(first->messages.size(), 1);
    QCOMPARE(member(first->messages.first(), QStringLiteral("gauge"), "signals"),
        QJsonValue(QJsonObject {{signalKey("sizeChanged()"), QJsonArray()}}));
}

// Each row gives a change to apply and the two halves of the entry that "gauge" must then have in
// the batch.
void tst_PropertyUpdates::batchContents_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QJsonObject>("signalArguments");
    QTest::addColumn<QJsonObject>("properties");

    // The emissions carry 1, 2 and 3, and the silent write then leaves 4. The signal must
    // therefore show [3], its last argument, while the property shows 4, read when the batch is
    // built.
    QTest::newRow("three emissions give the last arguments and the value at batch time")
        << Change([](Gauge *g, Gauge *) {
               g->setValue(1);
               g->setValue(2);
               g->setValue(3);
               g->setValueSilently(4);
           })
        << QJsonObject {{signalKey("valueChanged(int)"), QJsonArray {3}}}
        << QJsonObject {{propertyKey("value"), 4}};
    // A signal without arguments is still listed, with an empty array, and both properties that
    // name it as their notify signal are read again.
    QTest::newRow("one notify signal of two properties gives both")
        << Change([](Gauge *g, Gauge *) { g->setSize(2, 3); })
        << QJsonObject {{signalKey("sizeChanged()"), QJsonArray()}}
        << QJsonObject {{propertyKey("width"), 2}, {propertyKey("height"), 3}};
    // Signals of the same object are merged into a single entry: two keys under "signals", and the
    // three properties behind them under "properties".
    QTest::newRow("two notify signals share the entry")
        << Change([](Gauge *g, Gauge *) {
               g->setSize(5, 6);
               g->setValue(7);
           })
        << QJsonObject {{signalKey("sizeChanged()"), QJsonArray()},
               {signalKey("valueChanged(int)"), QJsonArray {7}}}
        << QJsonObject {
               {propertyKey("width"), 5}, {propertyKey("height"), 6}, {propertyKey("value"), 7}};
    // Generic conversion for the signal's arguments, a reference for the property.
    QTest::newRow("an object is wrapped as a property value only")
        << Change([](Gauge *g, Gauge *o) { g->setTarget(o); })
        << QJsonObject {{signalKey("targetChanged(QObject*)"), QJsonArray {QJsonValue::Null}}}
        << QJsonObject {{propertyKey("target"), reference(QStringLiteral("other"))}};
}

void tst_PropertyUpdates::batchContents()
{
    QFETCH(Change, change);
    QFETCH(QJsonObject, signalArguments);
    QFETCH(QJsonObject, properties);

    idle(first);
    idle(second);
    change(gauge, other);
    QVERIFY(timerBatch());
    QCOMPARE(first->messages.size(), 1);
    // Compares the whole message, so an additional entry, for example one for "other" in the row
    // that sets it as target, would fail.
    QCOMPARE(first->messages.first(),
        update({entry(QStringLiteral("gauge"), signalArguments, properties)}));
    QCOMPARE(second->messages, first->messages);
    // Sending the batch must clear what was recorded, or the same change would go out again with
    // the next one.
    QVERIFY(census().objects.value(gauge).pendingSignals.isEmpty());
    QVERIFY(census().objects.value(other).pendingSignals.isEmpty());
}

void tst_PropertyUpdates::batchesWaitForTheNextIdle()
{
    idle(first);
    idle(second);
    gauge->setValue(1);
    other->setValue(2);
    // All registered objects travel in one message.
    QVERIFY(timerBatch());
    QCOMPARE(first->messages.size(), 1);
    const QMap<QString, QJsonObject> entries = entriesById(first->messages.first());
    // keys() is sorted by the map, so "gauge" comes before "other" whatever the order in the
    // message.
    QCOMPARE(entries.keys(), (QStringList {QStringLiteral("gauge"), QStringLiteral("other")}));
    QCOMPARE(entries.value(QStringLiteral("other")).value(QStringLiteral("properties")),
        QJsonValue(QJsonObject {{propertyKey("value"), 2}}));

    QCOMPARE(second->messages.size(), 1);
    // Nothing is pending, so nothing wakes the host up.
    QVERIFY(!census().updateTimerActive);
    // Both clients are busy now. The change is recorded, but the timer stays off because nobody
    // could receive the batch.
    gauge->setValue(3);
    QVERIFY(!census().updateTimerActive);

    // Each client's idle releases its own next batch only.
    idle(second);
    const QJsonObject third = update({entry(QStringLiteral("gauge"),
        {{signalKey("valueChanged(int)"), QJsonArray {3}}}, {{propertyKey("value"), 3}})});
    QVERIFY(timerBatch());
    QCOMPARE(second->messages.size(), 2);
    QCOMPARE(second->messages.last(), third);
    // Only the second client has reported idle, so the count of the first must not move.
    QCOMPARE(first->messages.size(), 1);
    // The first client now gets the change it missed, and since the value has not moved on, its
    // message equals that of the second.
    idle(first);
    QVERIFY(timerBatch());
    QCOMPARE(first->messages.size(), 2);
    QCOMPARE(first->messages.last(), third);
}

void tst_PropertyUpdates::silentClientHoldsNobodyUp()
{
    idle(first);
    idle(second);
    // The second client acknowledges nothing from here on, the first everything.
    for (int value = 1; value <= 5; ++value) {
        gauge->setValue(value);
        other->setSize(value, value);
        QVERIFY(timerBatch());
        // The first client has one message after round 1 and five after round 5, so it never waits
        // for the second.
        QCOMPARE(first->messages.size(), value);
        // Makes the first client ready for the next round. After the last round nothing is left
        // for it, which is why the timer is off below.
        idle(first);
    }
    // Only the batch of round 1 reached the second client; rounds 2 to 5 went into its backlog.
    QCOMPARE(second->messages.size(), 1);
    QVERIFY(!census().updateTimerActive);
    // Its backlog holds each object once, however many batches it missed.
    QCOMPARE(census().clients.value(second).backlogObjects, 2);

    // What it missed is kept once per signal, with the latest arguments, and read anew.
    gauge->setValueSilently(10);
    // Four missed rounds arrive as one batch. The signal argument is 5, from the last emission,
    // and the property is 10, from the silent write just made.
    idle(second);
    QVERIFY(timerBatch());
    QCOMPARE(second->messages.size(), 2);
    // Two entries may come in either order, so the messages are compared as maps by id.
    QCOMPARE(entriesById(second->messages.last()),
        entriesById(update(
            {entry(QStringLiteral("gauge"), {{signalKey("valueChanged(int)"), QJsonArray {5}}},
                 {{propertyKey("value"), 10}}),
                entry(QStringLiteral("other"), {{signalKey("sizeChanged()"), QJsonArray()}},
                    {{propertyKey("width"), 5}, {propertyKey("height"), 5}})})));
}

void tst_PropertyUpdates::unblocking_data()
{
    QTest::addColumn<bool>("idleWhenUnblocked");
    QTest::newRow("an idle client gets the changes inside the unblocking call") << true;
    QTest::newRow("a busy client gets them after its next idle") << false;
}

void tst_PropertyUpdates::unblocking()
{
    QFETCH(bool, idleWhenUnblocked);

    // Counts the notifications of the property; blocking twice in a row must give only one.
    QSignalSpy spy(channel, &QTarvel::blockUpdatesChanged);
    if (idleWhenUnblocked)
        idle(first);
    // With an idle client the change below would normally start the timer, so this row shows that
    // blocking holds it off. In the other row the busy client would hold it off anyway.
    channel->setBlockUpdates(true);
    channel->setBlockUpdates(true);
    QVERIFY(!census().updateTimerActive);
    gauge->setValue(1);
    gauge->setValue(2);
    QVERIFY(!census().updateTimerActive);
    QVERIFY(first->messages.isEmpty());

    channel->setBlockUpdates(false);
    // Three calls, two signals: true from the first and false from the unblocking. The repeated
    // true changes nothing and is not reported.
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).value(0).toBool(), true);
    QCOMPARE(spy.at(1).value(0).toBool(), false);
    const QJsonObject expected = update({entry(QStringLiteral("gauge"),
        {{signalKey("valueChanged(int)"), QJsonArray {2}}}, {{propertyKey("value"), 2}})});
    // The idle client already has the batch when setBlockUpdates(false) returns. No timerBatch()
    // comes before this check, so a host that merely started the timer would fail it.
    if (idleWhenUnblocked) {
        QCOMPARE(first->messages, QVector<QJsonObject> {expected});
        return;
    }
    QVERIFY(first->messages.isEmpty());
    idle(first);
    QVERIFY(timerBatch());
    QCOMPARE(first->messages, QVector<QJsonObject> {expected});
}

void tst_PropertyUpdates::wrappedObjectsGetTheirOwnMessages()
{
    // The client calls makeChild(), and the returned object is wrapped for that client under a
    // generated id, which comes back in the answer.
    first->deliver(R"({"type": 6, "object": "gauge", "method": "makeChild", "args": [], "id": 1})");
    QCOMPARE(first->messages.size(), 1);
    const QString childId
        = first->messages.first().value(QStringLiteral("data"))[QStringLiteral("id")].toString();
    // The id differs from run to run, so only its length can be checked.
    QCOMPARE(childId.size(), 38);
    // Gets at the object through the engine's own map. An unknown id gives a null pointer, which
    // the next check catches.
    auto *child = qobject_cast<Gauge *>(census().wrapped.value(childId));
    QVERIFY(child);
    first->messages.clear();

    idle(first);
    idle(second);
    child->setValue(5);
    QVERIFY(timerBatch());
    QCOMPARE(first->messages.size(), 1);
    QCOMPARE(first->messages.first(),
        update({entry(childId, {{signalKey("valueChanged(int)"), QJsonArray {5}}},
            {{propertyKey("value"), 5}})}));
    // The child was returned to the first client only, so the second, though idle, must hear
    // nothing of it.
    QVERIFY(second->messages.isEmpty());
    // Only a batch of registered objects makes the client busy: the next change goes
    // without an idle.
    QVERIFY(census().clients.value(first).idle);
    QVERIFY(!census().updateTimerActive);

    // One batch time now has both kinds of change: the child's, for the first client alone, and
    // the gauge's, for both clients.
    child->setValue(6);
    gauge->setValue(7);
    QVERIFY(timerBatch());
    QCOMPARE(second->messages.size(), 1);
    QCOMPARE(second->messages.first(),
        update({entry(QStringLiteral("gauge"), {{signalKey("valueChanged(int)"), QJsonArray {7}}},
            {{propertyKey("value"), 7}})}));
    // One message from the earlier child change plus two now. The entry shared with the second
    // client comes first, the child's own entry after it.
    QCOMPARE(first->messages.size(), 3);
    QCOMPARE(first->messages.at(1), second->messages.first());
    QCOMPARE(first->messages.at(2),
        update({entry(childId, {{signalKey("valueChanged(int)"), QJsonArray {6}}},
            {{propertyKey("value"), 6}})}));
    // This time a registered object was among the changes, so the first client has to acknowledge
    // before it gets more.
    QVERIFY(!census().clients.value(first).idle);
}

// Each idle client gets the batch of registered objects and then the entries of the objects
// wrapped for it; a transport deleted by the send to another client gets neither.
void tst_PropertyUpdates::transportDeletedByTheBroadcastMissesItsOwnEntries()
{
    // The second client makes the call, so the child is wrapped for it and its entry would go to
    // that client only.
    second->deliver(
        R"({"type": 6, "object": "gauge", "method": "makeChild", "args": [], "id": 1})");
    auto *child = qobject_cast<Gauge *>(gauge->children().value(0));
    QVERIFY(child);
    second->messages.clear();
    // Becomes null when the transport dies, so a second run of the hook deletes nothing and the
    // test can check that the deletion took place.
    QPointer<RecordingTransport> doomed(second);
    first->onSend = [&](const QJsonObject &message) {
        if (message.value(QStringLiteral("type")).toInt()
            == QMetaObjectPublisher::TypePropertyUpdate)
            delete doomed.data();
    };

    idle(first);
    idle(second);
    gauge->setValue(7);
    child->setValue(5);
    QVERIFY(timerBatch());
    QVERIFY(doomed.isNull());
    // The hook has already deleted this transport; cleanup() must not do it again.
    second = nullptr;
    // The hook refers to the local variable doomed, so it must not outlive this function.
    first->onSend = nullptr;
    QCOMPARE(first->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
    // The child's entry was meant for the deleted transport. It must not reach the first client,
    // which does not know the child.
    QCOMPARE(
        entriesById(first->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).first()).keys(),
        QStringList {QStringLiteral("gauge")});
}

// A client that acknowledges at once: its transport delivers the idle from within
// sendMessage() of the batch. The next changes must then go out as the next batch.
void tst_PropertyUpdates::idleSentFromInsideABatchIsKept()
{
    // Only batches are acknowledged, as a real client would do. The idle arrives while the host is
    // still inside its own send.
    first->onSend = [this](const QJsonObject &message) {
        if (message.value(QStringLiteral("type")).toInt()
            == QMetaObjectPublisher::TypePropertyUpdate)
            idle(first);
    };
    idle(first);
    gauge->setValue(1);
    QVERIFY(timerBatch());
    QCOMPARE(first->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
    // A host that marked the client busy only after sendMessage() returned would overwrite the
    // idle just received, and the client would wait for ever.
    QVERIFY(census().clients.value(first).idle);
    gauge->setValue(2);
    QVERIFY(timerBatch());
    QCOMPARE(first->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 2);
    first->onSend = nullptr;
    QCOMPARE(member(first->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).last(),
                 QStringLiteral("gauge"), "properties"),
        QJsonValue(QJsonObject {{propertyKey("value"), 2}}));
}

void tst_PropertyUpdates::objectDestroyedWhilePending()
{
    idle(first);
    gauge->setValue(1);
    other->setValue(2);
    // The change of this object is recorded but not sent yet. The host must forget it with the
    // object, because building the batch reads the properties and would otherwise use a dead
    // pointer.
    delete other;
    other = nullptr;
    QVERIFY(timerBatch());
    // Filters by type because the destruction itself is announced to clients as well, in a message
    // of another kind.
    QCOMPARE(first->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
    QCOMPARE(
        entriesById(first->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).first()).keys(),
        QStringList {QStringLiteral("gauge")});
}

// Each row gives a hand-made property list, the warnings expected for it, and whether the notify
// signal of value must be watched afterwards.
void tst_PropertyUpdates::malformedPropertyInfo_data()
{
    QTest::addColumn<QJsonArray>("properties");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<bool>("valueWatched");

    const int value = Gauge::staticMetaObject.indexOfProperty("value");
    const int valueChanged = Gauge::staticMetaObject.indexOfSignal("valueChanged(int)");
    // A complete entry has the property index, the name, and a notify array whose second element
    // is the index of the signal to watch.
    const QJsonArray valid {value, QStringLiteral("value"), QJsonArray {1, valueChanged}};
    // Builds the expected warning from the offending element, so the rows need not spell out its
    // debug text.
    const auto invalid = [](const QJsonValue &element) -> QString {
        return QStringLiteral("Invalid property info encountered: ") + debugText(element);
    };

    // The broken entry must not end the loop: the complete one behind it still leads to a watch.
    QTest::newRow("an entry of one element warns and the next is still watched") << QJsonArray {
        QJsonArray {value}, valid} << QStringList {invalid(QJsonArray {value})} << true;
    QTest::newRow("an entry that is no array warns")
        << QJsonArray {5} << QStringList {invalid(5)} << false;
    // A missing notify array is treated like an empty one: there is nothing to watch and nothing
    // to complain about.
    QTest::newRow("index and name only is skipped silently")
        << QJsonArray {QJsonArray {value, QStringLiteral("value")}} << QStringList() << false;
    QTest::newRow("an empty notify array is skipped silently")
        << QJsonArray {QJsonArray {value, QStringLiteral("value"), QJsonArray()}} << QStringList()
        << false;
}

void tst_PropertyUpdates::malformedPropertyInfo()
{
    QFETCH(QJsonArray, properties);
    QFETCH(QStringList, warnings);
    QFETCH(bool, valueWatched);

    // Never registered, so the malformed list handed over below is the only source of watches for
    // it.
    Gauge unpublished;
    WarningCatcher catcher;
    publisher()->initializePropertyUpdates(
        &unpublished, QJsonObject {{QStringLiteral("properties"), properties}});
    QCOMPARE(catcher.take(), warnings);

    const int valueChanged = Gauge::staticMetaObject.indexOfSignal("valueChanged(int)");
    const Census held = census();
    QHash<int, QVector<int>> expectedWatches;
    if (valueWatched)
        expectedWatches.insert(valueChanged, {Gauge::staticMetaObject.indexOfProperty("value")});
    QCOMPARE(held.objects.value(&unpublished).notifies, expectedWatches);

    // The keys of the hash come in no fixed order, so they are sorted before the comparison.
    QList<int> relayed = held.objects.value(&unpublished).relayUses.keys();
    std::sort(relayed.begin(), relayed.end());
    // The destruction of the object is watched whether or not a property entry was usable. Its
    // index lies below those of Gauge's own signals, so appending valueChanged keeps the expected
    // list sorted.
    QList<int> expectedRelays {QMetaObjectPublisher::destroyedSignalIndex()};
    if (valueWatched)
        expectedRelays.append(valueChanged);
    QCOMPARE(relayed, expectedRelays);
    // Plays the part of the destruction report while the object is still alive. After it the
    // engine must hold nothing under this address, which is reused once the function returns.
    publisher()->objectDestroyed(&unpublished);
    QCOMPARE(traces(census(), &unpublished), QStringList());
}

// No client ever connected to valueChanged, so both requests are surplus. They must not use up the
// watch that the host itself holds on the signal for property updates.
void tst_PropertyUpdates::extraDisconnectsKeepTheNotifyWatch()
{
    const int valueChanged = signalKey("valueChanged(int)").toInt();
    const QJsonObject disconnect {
        {QStringLiteral("type"), QMetaObjectPublisher::TypeDisconnectFromSignal},
        {QStringLiteral("object"), QStringLiteral("gauge")},
        {QStringLiteral("signal"), valueChanged}};
    first->deliver(disconnect);
    second->deliver(disconnect);

    idle(first);
    gauge->setValue(8);
    QVERIFY(timerBatch());
    QCOMPARE(first->messages.size(), 1);
    QCOMPARE(member(first->messages.first(), QStringLiteral("gauge"), "properties"),
        QJsonValue(QJsonObject {{propertyKey("value"), 8}}));
}

void tst_PropertyUpdates::idleWhileBlockedStartsNoTimer()
{
    // A host of its own, independent of the channel and the clients that init() made.
    ProbeHost host;
    host.transport->init();
    host.transport->messages.clear();
    host.channel->setBlockUpdates(true);
    host.transport->deliver(R"({"type": 4})");
    // The idle is remembered even while updates are blocked; losing it would leave the client
    // without updates after unblocking, since it will not send another.
    QVERIFY(censusOf(host.channel).clients.value(host.transport).idle);
    QVERIFY(!censusOf(host.channel).updateTimerActive);

    host.probe->setValue(5);
    // The change is recorded as well. Blocking postpones only the sending.
    QVERIFY(!censusOf(host.channel).objects.value(host.probe).pendingSignals.isEmpty());
    QVERIFY(!censusOf(host.channel).updateTimerActive);
    QVERIFY(host.transport->messages.isEmpty());

    // Client idle and change pending, so unblocking sends the batch within this call.
    host.channel->setBlockUpdates(false);
    QCOMPARE(host.transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate).size(), 1);
    const QJsonObject entry
        = host.transport->messagesOfType(QMetaObjectPublisher::TypePropertyUpdate)
              .first()
              .value(QStringLiteral("data"))[0]
              .toObject();
    // Looked up in the probe's own meta-object, since propertyKey() gives indexes of Gauge.
    const QString valueKey = QString::number(host.probe->metaObject()->indexOfProperty("value"));
    QCOMPARE(entry.value(QStringLiteral("properties")), QJsonValue(QJsonObject {{valueKey, 5}}));
    // The batch sent by unblocking counts like one sent by the timer: the client must acknowledge
    // it before the next.
    QVERIFY(!censusOf(host.channel).clients.value(host.transport).idle);
    QVERIFY(!censusOf(host.channel).updateTimerActive);
}

// Runs the tests under a QCoreApplication, which supplies the event loop for the timer without
// needing a display. The moc file is included below because the classes with Q_OBJECT are defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_PropertyUpdates)

#include "tst_propertyupdates.moc"
