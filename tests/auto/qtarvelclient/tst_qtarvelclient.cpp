// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The Qt client against a real host in the same process, and against a fake host that
// sends whatever a test gives it.

#include <QtTarvel/QTarvel>
#include <QtTarvelClient/QTarvelClient>
#include <QtTarvelClient/QTarvelClientTransport>
#include <QtTarvelClient/QTarvelPendingCall>
#include <QtTarvelClient/QTarvelReplica>
#include <QtTarvelLocalSocket/QTarvelLocalServer>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaEnum>
#include <QtCore/QMetaProperty>
#include <QtCore/QPointer>
#include <QtCore/QScopedPointer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

// Checks how the client mirrors host objects as replicas: their properties, signals, calls,
// lifetime and shape. With a real host, connectClient() joins m_client to the channel that
// publishes a Sensor, and the replica is compared with that Sensor; Task is what the Sensor
// creates on request. Where a test needs exact or malformed messages, ScriptedHost records what
// the client sends and is told what to say, answering a request by repeating its id. Answers of
// the real host arrive through the event loop, so those tests wait, while the effect of say() is
// checked right after it returns.
class Task : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
public:
    explicit Task(const QString &name, QObject *parent = nullptr)
        : QObject(parent)
        , m_name(name)
    {
    }
    QString name() const { return m_name; }

private:
    QString m_name;
};

// Published as "sensor". Its members differ on purpose: temperature has a change signal without an
// argument, limit one that carries the new value, and label is constant and cannot be written.
class Sensor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double temperature READ temperature WRITE setTemperature NOTIFY temperatureChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(QString label READ label CONSTANT)
public:
    // Reaches the replica's meta-object by name, where Fahrenheit, the second value, has to read
    // 1.
    enum Unit { Celsius, Fahrenheit };
    Q_ENUM(Unit)

    double temperature() const { return m_temperature; }
    void setTemperature(double value)
    {
        // An unchanged value emits nothing, so a test can count one signal for one change.
        if (qFuzzyCompare(m_temperature, value))
            return;
        m_temperature = value;
        Q_EMIT temperatureChanged();
    }
    int limit() const { return m_limit; }
    void setLimit(int value)
    {
        if (m_limit == value)
            return;
        m_limit = value;
        Q_EMIT limitChanged(value);
    }
    QString label() const { return QStringLiteral("greenhouse"); }

    // Two overloads with the same number of arguments, so the host has to choose by type: {2, 3}
    // gives 5 and {"a", "b"} gives "ab".
    Q_INVOKABLE int add(int a, int b) { return a + b; }
    Q_INVOKABLE QString add(const QString &a, const QString &b) { return a + b; }
    // Lets a client trigger the signal by a call, with values the test chooses and without
    // changing any property.
    Q_INVOKABLE void cross(double temperature, bool rising)
    {
        Q_EMIT thresholdCrossed(temperature, rising);
    }
    Q_INVOKABLE QObject *createTask(const QString &name)
    {
        // The sensor owns the task, so a task that is not dropped dies with the sensor. m_task
        // follows just the latest one.
        m_task = new Task(name, this);
        return m_task;
    }
    // Deletes at once, so the host loses the object while the call is still running. Without a
    // task the pointer is null and deleting it does nothing.
    Q_INVOKABLE void dropTask() { delete m_task.data(); }
    // Takes an object reference sent back by a client; the name proves that it led to the right
    // host object. A null reference gives a null string.
    Q_INVOKABLE QString nameOf(QObject *task) const
    {
        return task ? task->property("name").toString() : QString();
    }

Q_SIGNALS:
    void temperatureChanged();
    void limitChanged(int limit);
    void thresholdCrossed(double temperature, bool rising);

private:
    double m_temperature = 21.5;
    int m_limit = 10;
    // Becomes null when the task is destroyed by other means, so dropTask() cannot delete it
    // twice.
    QPointer<Task> m_task;
};

// A host that says what a test wants it to say.
class ScriptedHost : public QTarvelClientTransport
{
    Q_OBJECT
public:
    // Opens within the call, so the client's first request is already in the list when
    // connectToTransport() returns.
    void open() override { setOpen(true); }
    void close() override { setOpen(false); }
    void sendMessage(const QJsonObject &message) override { sent.append(message); }
    // Enters as raw text, so the client's parsing is tested too and the text need not be JSON.
    void say(const QByteArray &text) { receiveText(text); }
    void say(const QJsonObject &message)
    {
        // Written out as text and sent down the same path, so well-formed messages get no short
        // cut.
        say(QJsonDocument(message).toJson(QJsonDocument::Compact));
    }

    // In the order of sending: the last entry is the latest request, and its id is the one an
    // answer has to repeat.
    QList<QJsonObject> sent;
};

// Describes one signal, one method and one property. Signals and methods are listed twice, by bare
// name and by full signature, with the same index. The property entry holds index 1, the name, its
// change signal as [1, 4] with signal index 4, and the value 7; tests use that signal as
// valueChanged().
static QJsonObject sensorDescription()
{
    return QJsonObject {
        {"signals",
            QJsonArray {QJsonArray {"destroyed", 0}, QJsonArray {"destroyed(QObject*)", 0},
                QJsonArray {"ping", 5}, QJsonArray {"ping(int)", 5}}},
        {"methods", QJsonArray {QJsonArray {"reset", 6}, QJsonArray {"reset()", 6}}},
        {"properties", QJsonArray {QJsonArray {1, "value", QJsonArray {1, 4}, 7}}},
    };
}

class tst_QTarvelClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void transports_data();
    void transports();
    void replicasOfRegisteredObjects();
    void propertyUpdateBatch();
    void propertyWrite();
    void propertyWriteRefused_data();
    void propertyWriteRefused();
    void call_data();
    void call();
    void callThroughMetaObject();
    void signalWithArguments();
    void subscriptionFollowsConnections();
    void returnedObjectAndItsRelease();
    void hostObjectGone_data();
    void hostObjectGone();
    void closeSettlesPendingCalls();
    void channelGone();
    void newConnectionKeepsReplicas();
    void newConnectionNewShape();
    void qmlBindings();

    void badMessages_data();
    void badMessages();
    void hostileDescriptions_data();
    void hostileDescriptions();
    void replicaLimit();
    void hostThatStopsAnswering();

private:
    QTarvelReplica *connectClient();
    QTarvelReplica *scriptedSensor(ScriptedHost *host);

    // The host refers to the sensor and the client may refer to the host, so cleanup() takes the
    // three down from the client backwards.
    QScopedPointer<QTarvel> m_host;
    QScopedPointer<Sensor> m_sensor;
    QScopedPointer<QTarvelClient> m_client;
};

// Qt Test runs this before each test function and again for each data row, so no row sees what
// another did to the host.
void tst_QTarvelClient::init()
{
    m_host.reset(new QTarvel);
    m_sensor.reset(new Sensor);
    m_host->registerObject(QStringLiteral("sensor"), m_sensor.data());
    m_client.reset(new QTarvelClient);
}

void tst_QTarvelClient::cleanup()
{
    // Filter rules apply to the whole process; the ones set for the scripted host would otherwise
    // silence warnings in later tests.
    QLoggingCategory::setFilterRules(QString());
    // The client goes first and the sensor last, so neither side sees something it refers to
    // vanish under it. A test may have reset one of them already, and resetting an empty pointer
    // is harmless.
    m_client.reset();
    m_host.reset();
    m_sensor.reset();
}

// Returns null when the client does not get ready. The caller has to check that itself, because a
// failed check in here would leave just this helper and not the test.
QTarvelReplica *tst_QTarvelClient::connectClient()
{
    QSignalSpy ready(m_client.data(), &QTarvelClient::ready);
    m_client->connectToChannel(m_host.data());
    // wait() needs an emission that comes after it starts, so ready has to arrive through the
    // event loop and not from within connectToChannel().
    if (!ready.wait(5000))
        return nullptr;
    return m_client->object(QStringLiteral("sensor"));
}

void tst_QTarvelClient::transports_data()
{
    QTest::addColumn<QString>("medium");
    QTest::newRow("in process") << "in process";
    QTest::newRow("local socket") << "local socket";
    QTest::newRow("WebSocket") << "WebSocket";
}

void tst_QTarvelClient::transports()
{
    QFETCH(QString, medium);
    // Both servers exist in every row, but just the one the row names is told to listen.
    QTarvelLocalServer localServer(m_host.data());
    QTarvelWebSocketServer webSocketServer(m_host.data());
    QSignalSpy ready(m_client.data(), &QTarvelClient::ready);
    if (medium == QLatin1String("local socket")) {
        // The process id keeps test runs going on side by side from claiming the same name.
        const QString name
            = QStringLiteral("tst_qtarvelclient-%1").arg(QCoreApplication::applicationPid());
        QVERIFY(localServer.listen(name));
        // The server listens in a folder of its own: its full name is the path.
        m_client->connectToUrl(QUrl(QStringLiteral("local:") + localServer.fullServerName()));
    } else if (medium == QLatin1String("WebSocket")) {
        QVERIFY(webSocketServer.listen());
        m_client->connectToUrl(webSocketServer.serverUrl());
    } else {
        m_client->connectToChannel(m_host.data());
    }
    QVERIFY(ready.wait(5000));
    QTarvelReplica *sensor = m_client->object(QStringLiteral("sensor"));
    QVERIFY(sensor);
    // invoke() leaves the pending call to its caller, so the scoped pointer deletes it at the end.
    QScopedPointer<QTarvelPendingCall> sum(sensor->invoke("add", {40, 2}));
    QVERIFY(sum->waitForFinished(5000));
    QCOMPARE(sum->result().toInt(), 42);
    // The replica's signals exist only at run time, so they are connected by their text form, and
    // their parameters are QVariant whatever the host's types are.
    QSignalSpy limitChanged(sensor, SIGNAL(limitChanged(QVariant)));
    // Changed on the host itself, so the new value has to make its own way to the replica.
    m_sensor->setLimit(3);
    QVERIFY(limitChanged.wait(5000));
    QCOMPARE(sensor->property("limit").toInt(), 3);
    // The servers are locals and go before cleanup() runs, so the client leaves while its server
    // is still there.
    m_client->close();
}

void tst_QTarvelClient::replicasOfRegisteredObjects()
{
    QTarvelReplica *sensor = connectClient();
    QVERIFY(sensor);
    QCOMPARE(m_client->state(), QTarvelClient::Ready);
    QCOMPARE(m_client->objectIds(), QStringList {QStringLiteral("sensor")});
    QCOMPARE(m_client->extensions().value("errors").toInt(), 1);
    QCOMPARE(sensor->className(), QStringLiteral("Sensor"));
    QCOMPARE(sensor->property("temperature").toDouble(), 21.5);
    QCOMPARE(sensor->property("label").toString(), QStringLiteral("greenhouse"));

    // This meta-object was built from the host's description; the checks read it the way QML or a
    // generic tool would.
    const QMetaObject *meta = sensor->metaObject();
    const QMetaProperty temperature = meta->property(meta->indexOfProperty("temperature"));
    QVERIFY(temperature.isWritable());
    QVERIFY(temperature.hasNotifySignal());
    QCOMPARE(temperature.notifySignal().methodSignature(), QByteArray("temperatureChanged()"));
    const QMetaProperty label = meta->property(meta->indexOfProperty("label"));
    // Sensor declares label without a WRITE function, and that has to carry over.
    QVERIFY(!label.isWritable());
    QVERIFY(meta->indexOfSignal("thresholdCrossed(QVariant,QVariant)") >= 0);
    // The two host overloads both become add(QVariant,QVariant) here, so they share this one entry
    // and the host makes the choice.
    QVERIFY(meta->indexOfMethod("add(QVariant,QVariant)") >= 0);
    const QMetaEnum unit = meta->enumerator(meta->indexOfEnumerator("Unit"));
    QVERIFY(unit.isValid());
    QCOMPARE(unit.keyToValue("Fahrenheit"), 1);

    // QObject's own members stay the replica's.
    QVERIFY(sensor->objectName().isEmpty());
    // The same index as in QObject means that the host's objectName did not add a second property
    // that hides the replica's own.
    QCOMPARE(meta->indexOfProperty("objectName"),
        QObject::staticMetaObject.indexOfProperty("objectName"));
    // The cast walks up the chain of meta-objects, so the one built at run time still has to lead
    // to QTarvelReplica's.
    QVERIFY(qobject_cast<QTarvelReplica *>(sensor));
}

void tst_QTarvelClient::propertyUpdateBatch()
{
    QTarvelReplica *sensor = connectClient();
    QVERIFY(sensor);
    QSignalSpy temperatureChanged(sensor, SIGNAL(temperatureChanged()));
    QSignalSpy limitChanged(sensor, SIGNAL(limitChanged(QVariant)));
    // Both changes happen before the event loop runs again, so they can travel together; each must
    // still give one signal of its own.
    m_sensor->setTemperature(30.25);
    m_sensor->setLimit(12);
    // Waits for the second change and then expects the first to be there as well.
    QVERIFY(limitChanged.wait(5000));
    QCOMPARE(temperatureChanged.count(), 1);
    QCOMPARE(sensor->property("temperature").toDouble(), 30.25);
    QCOMPARE(sensor->property("limit").toInt(), 12);
    QCOMPARE(limitChanged.first().first().toInt(), 12);

    // The next batch arrives too: the client said it was idle again.
    m_sensor->setTemperature(-4);
    // Counts on from the first change, 1 + 1 = 2.
    QTRY_COMPARE(temperatureChanged.count(), 2);
    QCOMPARE(sensor->property("temperature").toDouble(), -4.0);
}

void tst_QTarvelClient::propertyWrite()
{
    QTarvelReplica *sensor = connectClient();
    QVERIFY(sensor);
    QSignalSpy refused(sensor, &QTarvelReplica::propertyWriteRefused);
    // Written by name on the replica. It returns before the host has heard of the value, which is
    // why the host's side is polled below.
    QVERIFY(sensor->setProperty("limit", 42));
    QCOMPARE(sensor->property("limit").toInt(), 42); // shown at once
    QTRY_COMPARE(m_sensor->limit(), 42);
    // A read-only property is refused by the replica itself.
    QVERIFY(!sensor->setProperty("label", QStringLiteral("other")));
    QCOMPARE(sensor->property("label").toString(), QStringLiteral("greenhouse"));
    // That no refusal comes can be seen only after giving one the time to arrive.
    QTest::qWait(100);
    QCOMPARE(refused.count(), 0);
}

void tst_QTarvelClient::propertyWriteRefused_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("code");
    // What both sides have to show after the refusal; 10 is the limit a new Sensor starts with.
    QTest::addColumn<QVariant>("hostValue");

    QTest::newRow("not an int") << "limit" << QVariant(QStringLiteral("hot"))
                                << "valueNotConvertible" << QVariant(10);
    // 4294967296 is 2 to the power of 32 and the largest int is 2147483647, so the number must be
    // refused and not cut down to fit.
    QTest::newRow("past the int range")
        << "limit" << QVariant(4294967296.0) << "valueNotConvertible" << QVariant(10);
    // setProperty() on the replica would stop this write locally. The test uses setHostProperty(),
    // which sends it, so the refusal is the host's.
    QTest::newRow("read-only") << "label" << QVariant(QStringLiteral("x")) << "readOnlyProperty"
                               << QVariant(QStringLiteral("greenhouse"));
}

void tst_QTarvelClient::propertyWriteRefused()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QString, code);
    QFETCH(QVariant, hostValue);

    QTarvelReplica *sensor = connectClient();
    QVERIFY(sensor);
    QSignalSpy refused(sensor, &QTarvelReplica::propertyWriteRefused);
    QScopedPointer<QTarvelPendingCall> write(sensor->setHostProperty(property, value));
    // The replica shows the written value before the host has judged it, even one the host is
    // about to refuse.
    QCOMPARE(sensor->hostProperty(property), value);
    QVERIFY(refused.wait(5000));
    QCOMPARE(refused.first().at(0).toString(), property);
    QCOMPARE(refused.first().at(1).toString(), code);
    // The refusal has to take that early value back: "hot" gives way to 10 again.
    QCOMPARE(sensor->property(property.toUtf8()), hostValue);
    // The signal and the pending call report the same refusal, and the call is already settled
    // when the signal has arrived.
    QVERIFY(write->isFinished());
    QCOMPARE(write->errorCode(), code);
    QCOMPARE(m_sensor->property(property.toUtf8()), hostValue);
}

void tst_QTarvelClient::call_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QVariant>("result");
    // Empty for a call that succeeds; the test derives from it whether to expect a result or an
    // error.
    QTest::addColumn<QString>("code");

    QTest::newRow("int overload") << "add" << QVariantList {2, 3} << QVariant(5) << QString();
    QTest::newRow("string overload")
        << "add" << QVariantList {"a", "b"} << QVariant("ab") << QString();
    // Both overloads take two arguments, so one argument fits neither.
    QTest::newRow("no overload") << "add" << QVariantList {1} << QVariant() << "noMatchingOverload";
    QTest::newRow("unknown method")
        << "subtract" << QVariantList {1, 2} << QVariant() << "unknownMethod";
    QTest::newRow("not convertible")
        << "cross" << QVariantList {"warm", true} << QVariant() << "argumentNotConvertible";
    // deleteLater is a public slot of QObject, so it exists on the host; the refusal has to come
    // from an access rule and not from a missing name.
    QTest::newRow("deleteLater of a registered object")
        << "deleteLater" << QVariantList {} << QVariant() << "accessDenied";
}

void tst_QTarvelClient::call()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QVariant, result);
    QFETCH(QString, code);

    QTarvelReplica *sensor = connectClient();
    QVERIFY(sensor);
    QScopedPointer<QTarvelPendingCall> call(sensor->invoke(method, arguments));
    // A call does not finish inside invoke(), even if it is bound to fail, so a caller can still
    // connect to finished without missing it.
    QVERIFY(!call->isFinished());
    QSignalSpy finished(call.data(), &QTarvelPendingCall::finished);
    QVERIFY(finished.wait(5000));
    // One outcome, reported once, for results and errors alike.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(call->errorCode(), code);
    QCOMPARE(call->isError(), !code.isEmpty());
    if (code.isEmpty())
        QCOMPARE(call->result(), result);
    else
        QVERIFY(!call->errorMessage().isEmpty());
}

void tst_QTarvelClient::callThroughMetaObject()
{
    QTarvelReplica *sensor = connectClient();
    QVERIFY(sensor);
    QTarvelPendingCall *pending = nullptr;
    // The generated method takes QVariant arguments and returns the pending call, and
    // invokeMethod() has to be given just these types to find it.
    QVERIFY(QMetaObject::invokeMethod(sensor, "add", Q_RETURN_ARG(QTarvelPendingCall *, pending),
        Q_ARG(QVariant, 20), Q_ARG(QVariant, 22)));
    QVERIFY(pending);
    // The returned call belongs to the caller here too, as with invoke().
    QScopedPointer<QTarvelPendingCall> owner(pending);
    QVERIFY(pending->waitForFinished(5000));
    QCOMPARE(pending->result().toInt(), 42);
}

void tst_QTarvelClient::signalWithArguments()
{
    QTarvelReplica *sensor = connectClient();
    QVERIFY(sensor);
    QSignalSpy crossed(sensor, SIGNAL(thresholdCrossed(QVariant, QVariant)));
    // A spy on a signal the replica lacks is invalid and would merely time out below; this tells
    // the two failures apart.
    QVERIFY(crossed.isValid());
    // Comes after the spy, because connecting is what subscribes the signal: the subscription has
    // to reach the host before the call that emits.
    QScopedPointer<QTarvelPendingCall> call(sensor->invoke("cross", {30.5, true}));
    QVERIFY(crossed.wait(5000));
    QCOMPARE(crossed.first().at(0).value<QVariant>().toDouble(), 30.5);
    QCOMPARE(crossed.first().at(1).value<QVariant>().toBool(), true);
}

void tst_QTarvelClient::subscriptionFollowsConnections()
{
    ScriptedHost host;
    QTarvelReplica *sensor = scriptedSensor(&host);
    QVERIFY(sensor);
    // Collects the subscriptions (7) and unsubscriptions (8) in the order sent. One that concerns
    // something other than signal 5 of the sensor adds a -1, so the list then matches none of the
    // expected ones.
    const auto subscriptions = [&host] {
        QList<int> types;
        for (const QJsonObject &message : qAsConst(host.sent)) {
            const int type = message.value("type").toInt();
            if (type == 7 || type == 8) {
                types.append(type);
                if (message.value("object").toString() != QLatin1String("sensor")
                    || message.value("signal").toInt() != 5)
                    types.append(-1);
            }
        }
        return types;
    };
    QScopedPointer<QSignalSpy> first(new QSignalSpy(sensor, SIGNAL(ping(QVariant))));
    // A second connection to the same signal must not subscribe it again.
    QScopedPointer<QSignalSpy> second(new QSignalSpy(sensor, SIGNAL(ping(QVariant))));
    // Property changes arrive in updates together with their signals, so connecting to a change
    // signal sends no subscription.
    QSignalSpy notify(sensor, SIGNAL(valueChanged()));
    QCOMPARE(subscriptions(), QList<int> {7});
    first.reset();
    // Gives a mistaken unsubscription the time to go out while one of the two connections is still
    // there.
    QTest::qWait(10);
    QCOMPARE(subscriptions(), QList<int> {7});
    second.reset();
    // With the last connection gone, the unsubscription may follow from the event loop, so it is
    // polled for.
    QTRY_COMPARE(subscriptions(), (QList<int> {7, 8}));
}

void tst_QTarvelClient::returnedObjectAndItsRelease()
{
    QTarvelReplica *sensor = connectClient();
    QVERIFY(sensor);
    // Created after the connection is ready, so it counts the arrival of the task and not that of
    // the sensor.
    QSignalSpy objectsChanged(m_client.data(), &QTarvelClient::objectsChanged);
    QScopedPointer<QTarvelPendingCall> call(sensor->invoke("createTask", {"water"}));
    QVERIFY(call->waitForFinished(5000));
    // The result holds a plain QObject pointer to a replica the client made for the task. The
    // guarded pointer lets the test watch that replica go.
    QPointer<QTarvelReplica> task
        = qobject_cast<QTarvelReplica *>(call->result().value<QObject *>());
    QVERIFY(task);
    QCOMPARE(task->property("name").toString(), QStringLiteral("water"));
    QCOMPARE(m_client->object(task->objectId()), task.data());
    QCOMPARE(objectsChanged.count(), 1);

    // Passed back, it names the host's object.
    QScopedPointer<QTarvelPendingCall> name(
        sensor->invoke("nameOf", {QVariant::fromValue<QObject *>(task)}));
    QVERIFY(name->waitForFinished(5000));
    QCOMPARE(name->result().toString(), QStringLiteral("water"));

    // Released once the host forgets it.
    QSignalSpy gone(task.data(), &QTarvelReplica::hostObjectDestroyed);
    // Deletes the task on the host. The test does not wait for this call but for the news that the
    // object is gone.
    QScopedPointer<QTarvelPendingCall> drop(sensor->invoke("dropTask"));
    QVERIFY(gone.wait(5000));
    // The replica may or may not be deleted by now, so the guarded pointer is checked first; with
    // an empty id the lookup has to give null as well.
    QVERIFY(!m_client->object(task ? task->objectId() : QString()));
    QCOMPARE(m_client->objects().size(), 1);
    // Forgotten by the client at once, but deleted a little later, so that those who handle the
    // signal can still use it.
    QTRY_VERIFY(!task);
}

void tst_QTarvelClient::hostObjectGone_data()
{
    QTest::addColumn<bool>("deregister");
    QTest::newRow("destroyed") << false;
    QTest::newRow("deregistered") << true;
}

void tst_QTarvelClient::hostObjectGone()
{
    QFETCH(bool, deregister);
    QPointer<QTarvelReplica> sensor = connectClient();
    QVERIFY(sensor);
    // Connected before the lambda that deletes the replica: slots run in the order of their
    // connection, and after the deletion the remaining ones would not be called.
    QSignalSpy gone(sensor.data(), &QTarvelReplica::hostObjectDestroyed);
    // Deleted at once by whoever holds it: the client must not touch it afterwards.
    connect(sensor.data(), &QTarvelReplica::hostObjectDestroyed, this,
        [&sensor] { delete sensor.data(); });
    // Deregistering leaves the Sensor alive and resetting destroys it. The client has to react in
    // the same way to both.
    if (deregister)
        m_host->deregisterObject(m_sensor.data());
    else
        m_sensor.reset();
    QTRY_VERIFY(!sensor);
    QCOMPARE(gone.count(), 1);
    QVERIFY(!m_client->object(QStringLiteral("sensor")));
    QVERIFY(m_client->objects().isEmpty());
}

void tst_QTarvelClient::closeSettlesPendingCalls()
{
    QTarvelReplica *sensor = connectClient();
    QVERIFY(sensor);
    // No event loop runs between this call and close(), so its answer cannot have arrived.
    QScopedPointer<QTarvelPendingCall> call(sensor->invoke("add", {1, 2}));
    QSignalSpy state(m_client.data(), &QTarvelClient::stateChanged);
    m_client->close();
    // Settled within close() itself, so nobody is left waiting for an answer that cannot come.
    QVERIFY(call->isFinished());
    QCOMPARE(call->errorCode(), QStringLiteral("closed"));
    QCOMPARE(m_client->state(), QTarvelClient::Closed);
    // Straight from Ready to Closed, without a state in between.
    QCOMPARE(state.count(), 1);
    // Later calls fail at once, and the replica keeps its last values.
    QScopedPointer<QTarvelPendingCall> later(sensor->invoke("add", {1, 2}));
    // Returns true although the call failed: finished means settled, with a result or an error.
    QVERIFY(later->waitForFinished(1000));
    QCOMPARE(later->errorCode(), QStringLiteral("closed"));
    QCOMPARE(sensor->property("temperature").toDouble(), 21.5);
}

void tst_QTarvelClient::channelGone()
{
    QTarvelReplica *sensor = connectClient();
    QVERIFY(sensor);
    QScopedPointer<QTarvelPendingCall> call(sensor->invoke("add", {1, 2}));
    m_host.reset();
    // Checked with no event loop in between, so the death of the channel has to reach the client
    // directly.
    QVERIFY(call->isFinished());
    QCOMPARE(call->errorCode(), QStringLiteral("closed"));
    QCOMPARE(m_client->state(), QTarvelClient::Closed);
}

void tst_QTarvelClient::newConnectionKeepsReplicas()
{
    QPointer<QTarvelReplica> sensor = connectClient();
    QVERIFY(sensor);
    // The task is known to this connection alone, unlike the sensor, which is registered under a
    // fixed id.
    QScopedPointer<QTarvelPendingCall> made(sensor->invoke("createTask", {"water"}));
    QVERIFY(made->waitForFinished(5000));
    QPointer<QTarvelReplica> task
        = qobject_cast<QTarvelReplica *>(made->result().value<QObject *>());
    QVERIFY(task);
    // These spies stay on the replica across the two connections; they keep working only if the
    // client keeps the same object.
    QSignalSpy crossed(sensor.data(), SIGNAL(thresholdCrossed(QVariant, QVariant)));
    QSignalSpy sensorGone(sensor.data(), &QTarvelReplica::hostObjectDestroyed);
    QSignalSpy taskGone(task.data(), &QTarvelReplica::hostObjectDestroyed);
    QSignalSpy temperatureChanged(sensor.data(), SIGNAL(temperatureChanged()));

    m_client->close();
    // No client is there to be told, so the change from 21.5 to 40 has to come with the next
    // connection's description.
    m_sensor->setTemperature(40); // while the client is away
    QSignalSpy ready(m_client.data(), &QTarvelClient::ready);
    m_client->connectToChannel(m_host.data());
    QVERIFY(ready.wait(5000));

    // The registered object keeps its replica, refreshed; the task was the old connection's.
    QCOMPARE(m_client->object(QStringLiteral("sensor")), sensor.data());
    QCOMPARE(sensorGone.count(), 0);
    QCOMPARE(sensor->property("temperature").toDouble(), 40.0);
    // The refreshed value is announced once, as an ordinary change, so that bindings follow it.
    QCOMPARE(temperatureChanged.count(), 1);
    QCOMPARE(taskGone.count(), 1);
    QCOMPARE(m_client->objects().size(), 1);
    QTRY_VERIFY(!task);

    // Its signal is subscribed again, and calls go through.
    QScopedPointer<QTarvelPendingCall> call(sensor->invoke("cross", {35, true}));
    QVERIFY(call->waitForFinished(5000));
    // The answer to the call and the signal are separate messages, so the signal is polled for. A
    // count of 1 also shows that it was not subscribed twice.
    QTRY_COMPARE(crossed.count(), 1);
}

void tst_QTarvelClient::newConnectionNewShape()
{
    ScriptedHost host;
    QPointer<QTarvelReplica> sensor = scriptedSensor(&host);
    QVERIFY(sensor);
    QSignalSpy gone(sensor.data(), &QTarvelReplica::hostObjectDestroyed);
    m_client->close();
    // The same transport object is opened again, so its list still holds the requests of the first
    // connection.
    m_client->connectToTransport(&host);
    QJsonObject described = sensorDescription();
    QJsonArray properties = described.value("properties").toArray();
    // Adds property 2, "extra", with no change signal and the value 1. That changes the shape,
    // which the existing replica's meta-object cannot show.
    properties.append(QJsonArray {2, "extra", QJsonArray(), 1});
    described.insert("properties", properties);
    // Answers the last message, the new connection's first request; the first entry in the list is
    // the old one, answered long ago.
    host.say(QJsonObject {{"type", 10}, {"id", host.sent.last().value("id")},
        {"data", QJsonObject {{"sensor", described}}}});
    QCOMPARE(m_client->state(), QTarvelClient::Ready);
    QCOMPARE(gone.count(), 1);
    QTarvelReplica *replaced = m_client->object(QStringLiteral("sensor"));
    QVERIFY(replaced);
    // The old replica is deleted from the event loop, which has not run since, so the two
    // addresses belong to two live objects.
    QVERIFY(replaced != sensor.data());
    QCOMPARE(replaced->property("extra").toInt(), 1);
    QTRY_VERIFY(!sensor);
}

void tst_QTarvelClient::qmlBindings()
{
    QTarvelWebSocketServer server(m_host.data());
    QVERIFY(server.listen());
    QQmlEngine engine;
    // Set before the component is created, because the client's url is evaluated against this
    // context during creation.
    engine.rootContext()->setContextProperty(QStringLiteral("serverUrl"), server.serverUrl());
    QQmlComponent component(&engine);
    // Until the client is ready, sensor is null and temperature reads -1. cross("warm", true)
    // cannot be converted by the host, so its promise has to end in catch() with the error's code.
    component.setData(R"(
        import QtQml 2.15
        import QtTarvel.Client 1.0
        QtObject {
            id: root
            property TarvelClient client: TarvelClient { url: serverUrl }
            readonly property var sensor: client.objects.sensor || null
            readonly property real temperature: sensor ? sensor.temperature : -1
            property int crossings: 0
            property real lastCrossing: 0
            property var sum: null
            property Connections watch: Connections {
                target: root.sensor
                function onThresholdCrossed(temperature, rising) {
                    root.crossings++;
                    root.lastCrossing = temperature;
                }
            }
            function add(a, b) {
                var pending = sensor.add(a, b);
                pending.finished.connect(function () { root.sum = pending.result; });
            }
            function write(value) { sensor.limit = value; }
            property var promised: null
            property string refusal: ""
            function addAsPromise(a, b) {
                Promise.resolve(sensor.add(a, b)).then(function (value) { root.promised = value; });
                Promise.resolve(sensor.cross("warm", true)).catch(function (error) { root.refusal = error.code; });
            }
        }
    )",
        QUrl(QStringLiteral("qrc:/qmlBindings.qml")));
    // Declared last and so destroyed first: the QML client goes before its engine and before the
    // server it talks to.
    QScopedPointer<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    // Turns from -1 to the sensor's 21.5 once the connection is up, without a line of code on the
    // QML side.
    QTRY_COMPARE(root->property("temperature").toDouble(), 21.5);

    m_sensor->setTemperature(26.5);
    QTRY_COMPARE(root->property("temperature").toDouble(), 26.5);

    // Functions written in QML take QVariant arguments, hence the type in the call.
    QMetaObject::invokeMethod(root.data(), "add", Q_ARG(QVariant, 2), Q_ARG(QVariant, 3));
    QTRY_COMPARE(root->property("sum").toInt(), 5);

    // A pending call is a thenable: a promise adopts its outcome.
    QMetaObject::invokeMethod(root.data(), "addAsPromise", Q_ARG(QVariant, 4), Q_ARG(QVariant, 5));
    // The promise resolves to the result itself, 4 + 5 = 9, and not to the pending call.
    QTRY_COMPARE(root->property("promised").toInt(), 9);
    QTRY_COMPARE(root->property("refusal").toString(), QStringLiteral("argumentNotConvertible"));

    // A plain assignment in QML, which has to end in setLimit() on the host's Sensor.
    QMetaObject::invokeMethod(root.data(), "write", Q_ARG(QVariant, 17));
    QTRY_COMPARE(m_sensor->limit(), 17);

    // The Connections subscribed the signal before the calls above, which the host has
    // answered: an emission now reaches it.
    m_sensor->cross(30, true);
    QTRY_COMPARE(root->property("crossings").toInt(), 1);
    QCOMPARE(root->property("lastCrossing").toDouble(), 30.0);
}

// Leaves the client ready with one replica and needs no event loop: request and answer pass within
// the calls. The filter set here lasts until cleanup().
QTarvelReplica *tst_QTarvelClient::scriptedSensor(ScriptedHost *host)
{
    // What the fake host says is wrong on purpose: the client's warnings about it are due.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.tarvel.client.warning=false"));
    m_client->connectToTransport(host);
    // On opening, the client is expected to send exactly one request, the one that asks for the
    // objects.
    if (host->sent.size() != 1)
        return nullptr;
    // The answer has to repeat this id; with a different one it would count as an answer nobody
    // asked for.
    const QJsonValue id = host->sent.first().value("id");
    host->say(QJsonObject {{"type", 10}, {"id", id},
        {"data", QJsonObject {{"sensor", sensorDescription()}}},
        {"extensions", QJsonObject {{"errors", 1}}}});
    return m_client->object(QStringLiteral("sensor"));
}

void tst_QTarvelClient::badMessages_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("not JSON") << QByteArray("{\"type\": 2, ");
    QTest::newRow("an array") << QByteArray("[1, 2]");
    QTest::newRow("repeated key") << QByteArray(R"({"type": 1, "type": 2})");
    // Brackets in balance, so the text is well formed and it is the depth of 200 that the client
    // has to cope with.
    QTest::newRow("deep") << QByteArray(200, '[') + QByteArray(200, ']');
    QTest::newRow("no type") << QByteArray(R"({"id": 1})");
    QTest::newRow("type as text") << QByteArray(R"({"type": "10", "id": 1})");
    QTest::newRow("unknown type") << QByteArray(R"({"type": 77})");
    // Message type 6 is a call, which clients send to a host and not the other way round.
    QTest::newRow("client type") << QByteArray(
        R"({"type": 6, "object": "sensor", "method": 6, "args": []})");
    QTest::newRow("answer never asked for") << QByteArray(R"({"type": 10, "id": 99, "data": 1})");
    QTest::newRow("answer with text id") << QByteArray(R"({"type": 10, "id": "1", "data": 1})");
    QTest::newRow("signal of unknown object")
        << QByteArray(R"({"type": 1, "object": "nope", "signal": 5})");
    QTest::newRow("signal without index")
        << QByteArray(R"({"type": 1, "object": "sensor", "signal": "ping"})");
    QTest::newRow("unknown signal")
        << QByteArray(R"({"type": 1, "object": "sensor", "signal": 99, "args": [1]})");
    QTest::newRow("signal args not a list")
        << QByteArray(R"({"type": 1, "object": "sensor", "signal": 5, "args": 3})");
    QTest::newRow("update not a list") << QByteArray(R"({"type": 2, "data": 5})");
    QTest::newRow("update entry not an object") << QByteArray(R"({"type": 2, "data": [3, null]})");
    // One key is no number and the other names a property the sensor does not have; the entry
    // itself is for a known object.
    QTest::newRow("update of unknown property") << QByteArray(
        R"({"type": 2, "data": [{"object": "sensor", "properties": {"x": 1, "99": 2}}]})");
    QTest::newRow("update of unknown object")
        << QByteArray(R"({"type": 2, "data": [{"object": 4}]})");
    QTest::newRow("reference without id") << QByteArray(
        R"({"type": 2, "data": [{"object": "sensor", "properties": {"1": {"__QObject*__": true}}}]})");
    // A reference with an id the client does not know and without a description to build a replica
    // from.
    QTest::newRow("reference to unknown object") << QByteArray(
        R"({"type": 2, "data": [{"object": "sensor", "properties": {"1": {"__QObject*__": true, "id": "ghost"}}}]})");
    // The signal is a real one, so it may well be emitted; what is broken is the description of
    // the object in its argument.
    QTest::newRow("reference with bad description") << QByteArray(
        R"({"type": 1, "object": "sensor", "signal": 5, "args": [{"__QObject*__": true, "id": "w", "data": {"methods": 7, "properties": [[1], "x", [null, "y", 3, 4]]}}]})");
}

void tst_QTarvelClient::badMessages()
{
    QFETCH(QByteArray, text);
    ScriptedHost host;
    QPointer<QTarvelReplica> sensor = scriptedSensor(&host);
    QVERIFY(sensor);
    QSignalSpy ping(sensor.data(), SIGNAL(ping(QVariant)));
    host.say(text);
    QCOMPARE(m_client->state(), QTarvelClient::Ready);
    QVERIFY(sensor);
    // Some rows carry a signal that is in itself valid, so the number of emissions so far is noted
    // and not assumed to be 0.
    const int pings = ping.count();

    // The client goes on as before.
    host.say(QJsonObject {{"type", 2},
        {"data",
            QJsonArray {QJsonObject {{"object", "sensor"}, {"properties", QJsonObject {{"1", 8}}},
                {"signals", QJsonObject {{"4", QJsonArray {8}}}}}}}});
    // The description started with 7, so 8 shows that this update was applied.
    QCOMPARE(sensor->property("value").toInt(), 8);
    host.say(
        QJsonObject {{"type", 1}, {"object", "sensor"}, {"signal", 5}, {"args", QJsonArray {3}}});
    // One more than before: the subscription is intact and the earlier message was not delivered
    // again.
    QCOMPARE(ping.count(), pings + 1);
    QCOMPARE(ping.last().first().value<QVariant>().toInt(), 3);
}

void tst_QTarvelClient::hostileDescriptions_data()
{
    QTest::addColumn<QJsonObject>("description");
    QTest::addColumn<QStringList>("properties"); // the ones the meta-object shows
    QTest::addColumn<QStringList>("methods");

    // An empty array in the third place of a property means that it has no change signal.
    const QJsonArray none;
    QTest::newRow("empty") << QJsonObject() << QStringList() << QStringList();
    // QObject already has objectName and deleteLater, so the expected lists leave them out. speed
    // is new, and objectId and setProperty are shown as methods.
    QTest::newRow("members of QObject and the replica") << QJsonObject {
        {"signals",
            QJsonArray {QJsonArray {"destroyed", 0}, QJsonArray {"hostObjectDestroyed()", 3}}},
        {"methods",
            QJsonArray {QJsonArray {"deleteLater", 4}, QJsonArray {"deleteLater()", 4},
                QJsonArray {"objectId()", 5}, QJsonArray {"setProperty(QString)", 6}}},
        {"properties",
            QJsonArray {QJsonArray {0, "objectName", QJsonArray {"objectNameChanged", 2}, "x"},
                QJsonArray {1, "speed", none,
                    3}}}} << QStringList {"speed"} << QStringList {"objectId", "setProperty"};
    // A space, an empty name or a leading digit cannot be part of a valid identifier; the entries
    // beside them still have to come through.
    QTest::newRow("names that are no identifiers")
        << QJsonObject {{"methods",
                            QJsonArray {QJsonArray {"do it()", 4}, QJsonArray {"", 5},
                                QJsonArray {"go()", 6}}},
               {"properties",
                   QJsonArray {QJsonArray {1, "two words", none, 1}, QJsonArray {2, "1st", none, 1},
                       QJsonArray {3, "ok", none, 1}}}}
        << QStringList {"ok"} << QStringList {"go"};
    // Parameters all become QVariant, so go(int) and go(QString) collapse into one go(QVariant),
    // and go(int,int) stays separate: two entries named go. The method speed() gives way to the
    // property, the second entry for index 1 is dropped, and speed appears once.
    QTest::newRow("repeated and contradictory")
        << QJsonObject {{"methods",
                            QJsonArray {QJsonArray {"speed()", 4}, QJsonArray {"go(int)", 5},
                                QJsonArray {"go(QString)", 6}, QJsonArray {"go(int,int)", 7}}},
               {"properties",
                   QJsonArray {QJsonArray {1, "speed", none, 1}, QJsonArray {1, "other", none, 2},
                       QJsonArray {2, "speed", none, 3}}}}
        << QStringList {"speed"} << QStringList {"go", "go"};
    // -1 and 1.5 are no indexes, and d has a number where its change signal belongs, so they drop
    // out. c stays although the index of its signal is text.
    QTest::newRow("wrong kinds") << QJsonObject {{"signals", "many"},
        {"methods", QJsonArray {3, QJsonArray {"go()"}, QJsonArray {7, 8}}},
        {"properties",
            QJsonArray {QJsonArray {-1, "a", none, 1}, QJsonArray {1.5, "b", none, 1},
                QJsonArray {2, "c", QJsonArray {"cChanged", "nine"}, 1},
                QJsonArray {3, "d", 4, 1}}},
        {"enums",
            QJsonObject {
                {"Mode", QJsonObject {{"Fast", 0}, {"slow down", 1}, {"Safe", "x"}}}, {"bad", 3}}}}
                                 << QStringList {"c"} << QStringList();
    // 10001 methods are more than the client takes; this row expects no replica at all, where the
    // others expect a reduced one.
    QJsonArray many;
    for (int i = 0; i < 10001; ++i)
        many.append(QJsonArray {QStringLiteral("m%1()").arg(i), i});
    QTest::newRow("too many members")
        << QJsonObject {{"methods", many}} << QStringList() << QStringList();
}

void tst_QTarvelClient::hostileDescriptions()
{
    QFETCH(QJsonObject, description);
    QFETCH(QStringList, properties);
    QFETCH(QStringList, methods);

    ScriptedHost host;
    QLoggingCategory::setFilterRules(QStringLiteral("qt.tarvel.client.warning=false"));
    m_client->connectToTransport(&host);
    // The odd description and a good one share an answer, so the checks show that the first does
    // not spoil the second.
    host.say(QJsonObject {{"type", 10}, {"id", host.sent.first().value("id")},
        {"data", QJsonObject {{"odd", description}, {"sensor", sensorDescription()}}}});
    QCOMPARE(m_client->state(), QTarvelClient::Ready);
    QVERIFY(m_client->object("sensor"));
    QTarvelReplica *odd = m_client->object("odd");
    if (QByteArray(QTest::currentDataTag()) == "too many members") {
        QVERIFY(!odd);
        // Giving up on an object leaves an error to read, while the connection stays ready.
        QVERIFY(!m_client->errorString().isEmpty());
        return;
    }
    QVERIFY(odd);
    const QMetaObject *meta = odd->metaObject();
    QStringList shownProperties;
    // Starts at the offset, so the list holds what came from the description and not the members
    // inherited from the replica class.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        shownProperties.append(QString::fromUtf8(meta->property(i).name()));
    QStringList shownMethods;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        // Signals are numbered among the methods as well, those for property changes included, and
        // are skipped here.
        if (meta->method(i).methodType() == QMetaMethod::Method)
            shownMethods.append(QString::fromUtf8(meta->method(i).name()));
    }
    // Lists are compared in order, so the members have to appear in the order of the description.
    QCOMPARE(shownProperties, properties);
    QCOMPARE(shownMethods, methods);
    // What the meta-object leaves out is still reachable by name.
    if (QByteArray(QTest::currentDataTag()) == "members of QObject and the replica") {
        // The host's objectName "x" can be read by this way, while the replica's own objectName
        // stays empty.
        QCOMPARE(odd->hostProperty("objectName").toString(), QStringLiteral("x"));
        QVERIFY(odd->objectName().isEmpty());
    }
}

void tst_QTarvelClient::replicaLimit()
{
    ScriptedHost host;
    QTarvelReplica *sensor = scriptedSensor(&host);
    QVERIFY(sensor);
    // The sensor's replica counts towards the limit, so there is room for one more: {a} fits and
    // {b} does not.
    m_client->setMaxReplicas(2);
    QSignalSpy errors(m_client.data(), &QTarvelClient::errorOccurred);
    QSignalSpy ping(sensor, SIGNAL(ping(QVariant)));
    // A reference that brings its own description, which is what lets the client make a replica
    // for an object it has not met before.
    const auto wrapped = [](const QString &id) {
        return QJsonObject {{"__QObject*__", true}, {"id", id}, {"data", sensorDescription()}};
    };
    host.say(QJsonObject {
        {"type", 1}, {"object", "sensor"}, {"signal", 5}, {"args", QJsonArray {wrapped("{a}")}}});
    host.say(QJsonObject {
        {"type", 1}, {"object", "sensor"}, {"signal", 5}, {"args", QJsonArray {wrapped("{b}")}}});
    // Going past the limit does not swallow the signal: it is emitted both times, the second time
    // with null in place of the object.
    QCOMPARE(ping.count(), 2);
    auto *first
        = qobject_cast<QTarvelReplica *>(ping.at(0).first().value<QVariant>().value<QObject *>());
    QVERIFY(first);
    QCOMPARE(first->metaObject(), sensor->metaObject()); // one meta-object for one shape
    QVERIFY(!ping.at(1).first().value<QVariant>().value<QObject *>());
    // The sensor and {a}; nothing is kept for {b}.
    QCOMPARE(m_client->objects().size(), 2);
    // The one error belongs to {b}.
    QCOMPARE(errors.count(), 1);
}

void tst_QTarvelClient::hostThatStopsAnswering()
{
    ScriptedHost host;
    QTarvelReplica *sensor = scriptedSensor(&host);
    QVERIFY(sensor);
    // Far shorter than the 5000 ms the test is ready to wait, so the call ends by its own timeout
    // and not by that of waitForFinished().
    m_client->setCallTimeout(50);
    QSignalSpy errors(m_client.data(), &QTarvelClient::errorOccurred);
    QScopedPointer<QTarvelPendingCall> call(sensor->invoke("reset"));
    // Noted now, because the next request will take over the last place in the list.
    const QJsonValue id = host.sent.last().value("id");
    QVERIFY(call->waitForFinished(5000));
    QCOMPARE(call->errorCode(), QStringLiteral("timeout"));
    // A late answer is dropped without a word; the client goes on.
    host.say(QJsonObject {{"type", 10}, {"id", id}, {"data", 1}});
    QCOMPARE(errors.count(), 0);
    QCOMPARE(m_client->state(), QTarvelClient::Ready);
    // Shows that the timeout ended a single call and not the connection. The answer follows
    // without an event loop in between, so the 50 ms cannot run out here.
    QScopedPointer<QTarvelPendingCall> next(sensor->invoke("reset"));
    host.say(QJsonObject {{"type", 10}, {"id", host.sent.last().value("id")}, {"data", 2}});
    QVERIFY(next->isFinished());
    // The late answer carried 1 and this one 2, so the value shows that each answer is matched by
    // its id.
    QCOMPARE(next->result().toInt(), 2);
}

QTEST_MAIN(tst_QTarvelClient)
#include "tst_qtarvelclient.moc"
