// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qmldocument.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QQmlTarvel>
#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qqmltarvel_p.h>
#include <qqmltarvelattached_p.h>

#include <QtCore/QScopedPointer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExpression>
#include <QtTest/QtTest>

namespace {

const QByteArray s_header = "import QtQml 2.15\n"
                            "import QtTarvel 1.0\n"
                            "import TarvelTest 1.0\n"
                            "Scene {\n";

QJsonObject signalMessage(const QString &objectId, int signalIndex)
{
    return QJsonObject {{QStringLiteral("type"), 1}, {QStringLiteral("object"), objectId},
        {QStringLiteral("signal"), signalIndex}};
}

} // namespace

// A root that takes any objects as children, so that the documents read as the
// snippets an application would write.
class Scene : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<QObject> objects READ objects)
    Q_CLASSINFO("DefaultProperty", "objects")
public:
    QQmlListProperty<QObject> objects() { return QQmlListProperty<QObject>(this, &m_objects); }

private:
    QList<QObject *> m_objects;
};

class tst_QQmlTarvel : public QObject, protected QmlDocument
{
    Q_OBJECT
public:
    tst_QQmlTarvel() : QmlDocument(s_header) {}

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void listedObjectsArePublished();
    void pendingIdPublishesWhenSet();
    void changingIdRepublishes_data();
    void changingIdRepublishes();
    void repeatedAppendsRepublishOnce_data();
    void repeatedAppendsRepublishOnce();
    void clearDeregistersPublishedObjects();
    void objectWithoutAttachedIdWarns_data();
    void objectWithoutAttachedIdWarns();
    void transportsShowsEveryConnectedTransport();
    void nonTransportWarns_data();
    void nonTransportWarns();
    void registerObjectsSkipsInvalidValues();
    void channelOverloadsStayCallableFromCpp();
    void indexOutOfRangeGivesNull_data();
    void indexOutOfRangeGivesNull();
    void destroyedObjectLeavesTheList();

private:
    QJsonObject withoutArgs(QJsonObject message) const;

    QScopedPointer<QObject> m_nativeObject;
};

void tst_QQmlTarvel::initTestCase()
{
    qmlRegisterType<Scene>("TarvelTest", 1, 0, "Scene");
    qmlRegisterType<RecordingTransport>("TarvelTest", 1, 0, "RecordingTransport");
}

void tst_QQmlTarvel::init()
{
    setUpEngine();
    m_nativeObject.reset(new QObject);
    m_nativeObject->setObjectName(QStringLiteral("native"));
    m_engine->rootContext()->setContextProperty(
        QStringLiteral("nativeObject"), m_nativeObject.data());
}

void tst_QQmlTarvel::cleanup()
{
    tearDownEngine();
    m_nativeObject.reset();
}

// The arguments of a signal message are the wrapped object, whose form is the
// business of the wrapping code; the tests look at whom the message names.
QJsonObject tst_QQmlTarvel::withoutArgs(QJsonObject message) const
{
    message.remove(QStringLiteral("args"));
    return message;
}

void tst_QQmlTarvel::listedObjectsArePublished()
{
    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [counter]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject { id: counter; Tarvel.id: \"counter\"; property int value: 0 }\n"));
    QObject *counter = byId(QStringLiteral("counter"));

    const QJsonObject answer = m_transport->init();
    QCOMPARE(answer.keys(), QStringList {QStringLiteral("counter")});

    // The description is the one a native registration gives.
    QTarvel nativeChannel;
    RecordingTransport nativeTransport;
    nativeChannel.registerObject(QStringLiteral("counter"), counter);
    nativeChannel.connectTo(&nativeTransport);
    QCOMPARE(answer, nativeTransport.init());
    QVERIFY(!answer.value(QStringLiteral("counter")).toObject().isEmpty());
}

void tst_QQmlTarvel::pendingIdPublishesWhenSet()
{
    WarningCatcher warnings;
    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [counter, pending]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject { id: counter; Tarvel.id: \"counter\" }\n"
                 "    QtObject { id: pending; Tarvel.id: \"\" }\n"));
    QObject *pending = byId(QStringLiteral("pending"));

    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects.length")).toInt(), 2);
    QCOMPARE(m_transport->init().keys(), QStringList {QStringLiteral("counter")});
    QVERIFY(!publisher()->idsByObject.contains(pending));

    attached(pending)->setId(QStringLiteral("late"));
    QCOMPARE(warnings.take(),
        QStringList {QStringLiteral(
            "Registered new object after initialization, existing clients won't be notified!")});
    QCOMPARE(channel()->QTarvel::registeredObjects().value(QStringLiteral("late")), pending);
    // Only clients that initialise from now on learn of it; nothing was sent.
    QCOMPARE(m_transport->messages.size(), 1);
    QCOMPARE(m_transport->init().keys(),
        (QStringList {QStringLiteral("counter"), QStringLiteral("late")}));
}

void tst_QQmlTarvel::changingIdRepublishes_data()
{
    QTest::addColumn<QString>("newId");

    QTest::newRow("a new id replaces the old one") << QStringLiteral("renamed");
    QTest::newRow("the empty id still registers the object") << QString();
}

void tst_QQmlTarvel::changingIdRepublishes()
{
    QFETCH(QString, newId);

    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [counter]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject {\n"
                 "        id: counter\n"
                 "        Tarvel.id: \"counter\"\n"
                 "        function rename(name) { Tarvel.id = name }\n"
                 "    }\n"));
    QObject *counter = byId(QStringLiteral("counter"));
    m_transport->init();
    m_transport->messages.clear();

    {
        WarningCatcher warnings;
        QVERIFY(QMetaObject::invokeMethod(counter, "rename", Q_ARG(QVariant, newId)));
        QCOMPARE(warnings.take(),
            QStringList {QStringLiteral("Registered new object after initialization, "
                                        "existing clients won't be notified!")});
    }

    // Clients drop the proxy of the old registration: the destroyed signal message.
    QCOMPARE(m_transport->messages.size(), 1);
    QCOMPARE(withoutArgs(m_transport->messages.first()),
        signalMessage(QStringLiteral("counter"), QMetaObjectPublisher::destroyedSignalIndex()));

    const QHash<QString, QObject *> expected {{newId, counter}};
    QCOMPARE(channel()->QTarvel::registeredObjects(), expected);
    QCOMPARE(publisher()->idsByObject.value(counter), newId);
    QCOMPARE(m_transport->init().keys(), QStringList {newId});
}

void tst_QQmlTarvel::repeatedAppendsRepublishOnce_data()
{
    QTest::addColumn<QString>("listing");

    QTest::newRow("an object listed twice") << QStringLiteral("[counter, counter]");
    QTest::newRow("an object listed again after a clear")
        << QStringLiteral("(channel.registeredObjects = [], [counter])");
}

void tst_QQmlTarvel::repeatedAppendsRepublishOnce()
{
    QFETCH(QString, listing);

    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [counter]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject { id: counter; Tarvel.id: \"counter\" }\n"));
    QObject *counter = byId(QStringLiteral("counter"));
    evaluate(QStringLiteral("channel.registeredObjects = ") + listing);
    m_transport->messages.clear();

    attached(counter)->setId(QStringLiteral("renamed"));

    // One id change, one re-registration: a second run would deregister the new id.
    QCOMPARE(m_transport->messages.size(), 1);
    QCOMPARE(withoutArgs(m_transport->messages.first()),
        signalMessage(QStringLiteral("counter"), QMetaObjectPublisher::destroyedSignalIndex()));
    const QHash<QString, QObject *> expected {{QStringLiteral("renamed"), counter}};
    QCOMPARE(channel()->QTarvel::registeredObjects(), expected);
}

void tst_QQmlTarvel::clearDeregistersPublishedObjects()
{
    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [counter, pending, other]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject { id: counter; Tarvel.id: \"counter\" }\n"
                 "    QtObject { id: pending; Tarvel.id: \"\" }\n"
                 "    QtObject { id: other; Tarvel.id: \"other\" }\n"));
    QObject *counter = byId(QStringLiteral("counter"));
    QObject *pending = byId(QStringLiteral("pending"));
    QObject *other = byId(QStringLiteral("other"));
    m_transport->init();
    m_transport->messages.clear();

    evaluate(QStringLiteral("channel.registeredObjects = []"));

    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects.length")).toInt(), 0);
    QVERIFY(channel()->QTarvel::registeredObjects().isEmpty());
    // The object that was never published is not announced, and not wrapped either.
    QVector<QJsonObject> sent;
    for (const QJsonObject &message : qAsConst(m_transport->messages))
        sent.append(withoutArgs(message));
    const int destroyed = QMetaObjectPublisher::destroyedSignalIndex();
    QCOMPARE(sent.size(), 2);
    QVERIFY(sent.contains(signalMessage(QStringLiteral("counter"), destroyed)));
    QVERIFY(sent.contains(signalMessage(QStringLiteral("other"), destroyed)));
    QVERIFY(!publisher()->idsByObject.contains(pending));
    QVERIFY(publisher()->wrappedById.isEmpty());

    // The objects still follow their ids.
    WarningCatcher warnings;
    attached(counter)->setId(QStringLiteral("again"));
    attached(pending)->setId(QStringLiteral("pending"));
    const QHash<QString, QObject *> expected {
        {QStringLiteral("again"), counter}, {QStringLiteral("pending"), pending}};
    QCOMPARE(channel()->QTarvel::registeredObjects(), expected);
    QVERIFY(!publisher()->idsByObject.contains(other));
    QCOMPARE(warnings.take().size(), 2);
}

void tst_QQmlTarvel::objectWithoutAttachedIdWarns_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("contextName");

    QTest::newRow("a QML object is named by its id")
        << QStringLiteral("plain") << QStringLiteral("plain");
    QTest::newRow("a native object has no name in QML")
        << QStringLiteral("nativeObject") << QString();
}

void tst_QQmlTarvel::objectWithoutAttachedIdWarns()
{
    QFETCH(QString, object);
    QFETCH(QString, contextName);

    QVERIFY(load("    Tarvel { id: channel }\n"
                 "    QtObject { id: plain; property int value: 1 }\n"));
    QObject *target = evaluate(object).value<QObject *>();
    QVERIFY(target);

    WarningCatcher warnings;
    evaluate(QStringLiteral("channel.registeredObjects = [%1]").arg(object));

    const QString expected = QStringLiteral("Cannot register object ") + debugText(contextName)
        + QStringLiteral(" ( ") + debugText(target)
        + QStringLiteral(" ) without attached Tarvel.id property. Did you forget to set it?");
    QCOMPARE(warnings.take(), QStringList {expected});
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects.length")).toInt(), 0);
    QVERIFY(publisher()->idsByObject.isEmpty());
}

void tst_QQmlTarvel::transportsShowsEveryConnectedTransport()
{
    QVERIFY(load("    Tarvel { id: channel; transports: [someTransport] }\n"
                 "    RecordingTransport { id: inQml }\n"
                 "    RecordingTransport { id: fromScript }\n"));
    auto *inQml = qobject_cast<RecordingTransport *>(byId(QStringLiteral("inQml")));
    auto *fromScript = qobject_cast<RecordingTransport *>(byId(QStringLiteral("fromScript")));
    RecordingTransport native;
    channel()->QTarvel::connectTo(&native);
    evaluate(QStringLiteral("channel.transports.push(inQml)"));
    evaluate(QStringLiteral("channel.connectTo(fromScript)"));

    const QVector<QTarvelAbstractTransport *> expected {
        m_transport.data(), &native, inQml, fromScript};
    QCOMPARE(QTarvelPrivate::get(channel())->transports, expected);
    QCOMPARE(evaluate(QStringLiteral("channel.transports.length")).toInt(), 4);
    QCOMPARE(evaluate(QStringLiteral("channel.transports[1]")).value<QObject *>(), &native);

    evaluate(QStringLiteral("channel.disconnectFrom(fromScript)"));
    QCOMPARE(QTarvelPrivate::get(channel())->transports.size(), 3);

    evaluate(QStringLiteral("channel.transports = []"));
    QVERIFY(QTarvelPrivate::get(channel())->transports.isEmpty());
    // Disconnected for real: the channel no longer listens to them.
    WarningCatcher warnings;
    native.deliver("{\"type\": 3, \"id\": 1}");
    QVERIFY(native.messages.isEmpty());
    QCOMPARE(warnings.take(), QStringList {});
}

void tst_QQmlTarvel::nonTransportWarns_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("before");

    const QString connectWarning = QStringLiteral("Cannot connect to transport");
    const QString disconnectWarning = QStringLiteral("Cannot disconnect from transport");
    QTest::newRow("appending to transports")
        << QStringLiteral("channel.transports.push(plain)") << connectWarning;
    QTest::newRow("listing in transports")
        << QStringLiteral("channel.transports = [plain]") << connectWarning;
    QTest::newRow("connecting from script")
        << QStringLiteral("channel.connectTo(plain)") << connectWarning;
    QTest::newRow("disconnecting from script")
        << QStringLiteral("channel.disconnectFrom(plain)") << disconnectWarning;
}

void tst_QQmlTarvel::nonTransportWarns()
{
    QFETCH(QString, expression);
    QFETCH(QString, before);

    QVERIFY(load("    Tarvel { id: channel }\n"
                 "    QtObject { id: plain }\n"));
    QObject *plain = byId(QStringLiteral("plain"));

    WarningCatcher warnings;
    evaluate(expression);

    const QString expected = before + QLatin1Char(' ') + debugText(plain)
        + QStringLiteral("  - it is not a QTarvelAbstractTransport.");
    QCOMPARE(warnings.take(), QStringList {expected});
    QVERIFY(QTarvelPrivate::get(channel())->transports.isEmpty());
}

void tst_QQmlTarvel::registerObjectsSkipsInvalidValues()
{
    QVERIFY(load("    Tarvel { id: channel; transports: [someTransport] }\n"
                 "    QtObject { id: counter }\n"
                 "    QtObject { id: other }\n"));
    QObject *counter = byId(QStringLiteral("counter"));
    QObject *other = byId(QStringLiteral("other"));

    WarningCatcher warnings;
    evaluate(QStringLiteral("channel.registerObjects({counter: counter, broken: 42, "
                            "nothing: null, other: other, native: nativeObject})"));

    QCOMPARE(warnings.take(),
        (QStringList {QStringLiteral("Invalid QObject given to register under name broken"),
            QStringLiteral("Invalid QObject given to register under name nothing")}));
    const QHash<QString, QObject *> expected {{QStringLiteral("counter"), counter},
        {QStringLiteral("other"), other}, {QStringLiteral("native"), m_nativeObject.data()}};
    QCOMPARE(channel()->QTarvel::registeredObjects(), expected);
    QCOMPARE(m_transport->init().keys(),
        (QStringList {
            QStringLiteral("counter"), QStringLiteral("native"), QStringLiteral("other")}));
}

// The QML channel adds overloads for script callers; C++ callers keep those of QTarvel.
void tst_QQmlTarvel::channelOverloadsStayCallableFromCpp()
{
    QQmlTarvel channel;
    QObject object;
    RecordingTransport transport;
    channel.registerObjects(QHash<QString, QObject *> {{QStringLiteral("object"), &object}});
    channel.connectTo(static_cast<QTarvelAbstractTransport *>(&transport));
    QCOMPARE(transport.init().keys(), QStringList {QStringLiteral("object")});

    channel.disconnectFrom(static_cast<QTarvelAbstractTransport *>(&transport));
    transport.messages.clear();
    transport.deliver(R"({"type": 3, "id": 2})");
    QVERIFY(transport.messages.isEmpty());
}

void tst_QQmlTarvel::indexOutOfRangeGivesNull_data()
{
    QTest::addColumn<bool>("transports");
    QTest::addColumn<int>("index");

    QTest::newRow("registeredObjects, one past the end") << false << 1;
    QTest::newRow("registeredObjects, negative") << false << -1;
    QTest::newRow("transports, one past the end") << true << 1;
    QTest::newRow("transports, negative") << true << -1;
}

void tst_QQmlTarvel::indexOutOfRangeGivesNull()
{
    QFETCH(bool, transports);
    QFETCH(int, index);

    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [counter]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject { id: counter; Tarvel.id: \"counter\" }\n"));
    QQmlListProperty<QObject> list
        = transports ? channel()->transports() : channel()->registeredObjects();
    QCOMPARE(list.count(&list), 1);
    QVERIFY(list.at(&list, 0));
    QCOMPARE(list.at(&list, index), nullptr);
}

void tst_QQmlTarvel::destroyedObjectLeavesTheList()
{
    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [counter, pending]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject { id: counter; Tarvel.id: \"counter\" }\n"
                 "    QtObject { id: pending; Tarvel.id: \"\" }\n"));
    QObject *pending = byId(QStringLiteral("pending"));
    auto *made = new QObject(m_root.data());
    qmlAttachedPropertiesObject<QQmlTarvel>(made)->setProperty("id", QStringLiteral("made"));
    m_engine->rootContext()->setContextProperty(QStringLiteral("made"), made);
    evaluate(QStringLiteral("channel.registeredObjects.push(made)"));
    // Listed again after the clear that the assignment makes, so both are watched twice.
    evaluate(QStringLiteral("channel.registeredObjects = [counter, made, counter, pending, made]"));
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects.length")).toInt(), 5);

    delete made;
    delete byId(QStringLiteral("counter"));

    QQmlListProperty<QObject> list = channel()->registeredObjects();
    QCOMPARE(list.count(&list), 1);
    QCOMPARE(list.at(&list, 0), pending);
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects[0]")).value<QObject *>(), pending);
    evaluate(QStringLiteral("channel.registeredObjects = []"));
    QCOMPARE(list.count(&list), 0);
}

QTEST_GUILESS_MAIN(tst_QQmlTarvel)

#include "tst_qqmltarvel.moc"
