// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "enginecensus.h"
#include "hostwarnings.h"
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
#include <QtQml/QQmlListReference>
#include <QtTest/QtTest>

#include <memory>

namespace {

// Checks a QML-facing channel from both sides: QML text and script change its lists and ids, and
// C++ then inspects the registry and the messages a transport received. A typical test loads a
// document body after this header, acts through evaluate() or setId(), and compares m_transport's
// recorded messages with the channel's registered objects and census. A few tests use bare C++
// objects without an engine. The header leaves the brace of Scene open and the bodies don't close
// it, so they hold just its children. Tests share no engine state, because init() and cleanup()
// rebuild it around each run.
const QByteArray s_header = "import QtQml 2.15\n"
                            "import QtTarvel 1.0\n"
                            "import TarvelTest 1.0\n"
                            "Scene {\n";

// Gives the expected form of a signal message without its arguments, so it has to be compared with
// a message that went through withoutArgs().
QJsonObject signalMessage(const QString &objectId, int signalIndex)
{
    return QJsonObject {{QStringLiteral("type"), 1}, {QStringLiteral("object"), objectId},
        {QStringLiteral("signal"), signalIndex}};
}

// Starts at methodOffset(), which leaves out inherited methods. The signatures come in meta-object
// index order, so a comparison with a fixed list also checks the order of declaration.
QStringList ownMethods(const QMetaObject *metaObject)
{
    QStringList signatures;
    for (int i = metaObject->methodOffset(); i < metaObject->methodCount(); ++i)
        signatures.append(QString::fromLatin1(metaObject->method(i).methodSignature()));
    return signatures;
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
    // The returned property is a small handle that works directly on m_objects, so it must not
    // outlive this Scene. As the default property, it receives the children that a document writes
    // without naming a property.
    QQmlListProperty<QObject> objects() { return QQmlListProperty<QObject>(this, &m_objects); }

private:
    // Holds plain pointers: destroying the list deletes none of the objects in it.
    QList<QObject *> m_objects;
};

// Qt Test runs the private slots as test functions in the order of their declaration, and a slot
// ending in _data supplies the rows for its namesake. QmlDocument is a protected base, so its
// helpers are usable in the tests without becoming part of the public interface.
class tst_QQmlTarvel : public QObject, protected QmlDocument
{
    Q_OBJECT
public:
    tst_QQmlTarvel()
        : QmlDocument(s_header)
    {
    }

private Q_SLOTS:
    // initTestCase() runs once before the first test. init() and cleanup() run around each test
    // function and, for data-driven ones, around each row, so no row sees objects left by another.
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
    void metaObjectsHaveTheirDeclaredMembers();
    void attachedIdSignalsOnlyRealChanges();
    void slowListOperationsRepublishTheRest_data();
    void slowListOperationsRepublishTheRest();
    void nullEntriesOnlyWarn_data();
    void nullEntriesOnlyWarn();
    void mapRegistrationIgnoresTheAttachedId();
    void renamedObjectAnnouncedOnlyUnderItsOldId();
    void destroyedTransportLeavesTransports();

private:
    // Works on a copy, so the recorded message keeps its arguments.
    QJsonObject withoutArgs(QJsonObject message) const;
    // The object ids named by the signal messages recorded so far; forgets them.
    QStringList takeAnnouncedIds();

    // An object made in C++ and exposed to QML as nativeObject. It has no QML id, which the tests
    // for missing names rely on. It has no parent, so this pointer is its owner.
    QScopedPointer<QObject> m_nativeObject;
};

void tst_QQmlTarvel::initTestCase()
{
    // Type registration is global to the process, so once is enough. It must happen before the
    // first load(), because the header imports TarvelTest 1.0 and opens a Scene.
    qmlRegisterType<Scene>("TarvelTest", 1, 0, "Scene");
    qmlRegisterType<RecordingTransport>("TarvelTest", 1, 0, "RecordingTransport");
}

void tst_QQmlTarvel::init()
{
    // The engine has to exist before the context property can be set on its root context below.
    setUpEngine();
    m_nativeObject.reset(new QObject);
    m_nativeObject->setObjectName(QStringLiteral("native"));
    m_engine->rootContext()->setContextProperty(
        QStringLiteral("nativeObject"), m_nativeObject.data());
}

void tst_QQmlTarvel::cleanup()
{
    // The engine goes first, while the object it exposes under nativeObject still exists.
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
    // The channel lists counter ahead of its declaration, which works because ids are visible
    // throughout a QML document. The name someTransport refers to the same object as m_transport.
    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [counter]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject { id: counter; Tarvel.id: \"counter\"; property int value: 0 }\n"));
    QObject *counter = byId(QStringLiteral("counter"));

    // The answer has one key per published object, so its keys show what a client learns when it
    // initialises.
    const QJsonObject answer = m_transport->init();
    QCOMPARE(answer.keys(), QStringList {QStringLiteral("counter")});

    // The description is the one a native registration gives.
    QTarvel nativeChannel;
    // Declared after the native channel and therefore destroyed before it.
    RecordingTransport nativeTransport;
    nativeChannel.registerObject(QStringLiteral("counter"), counter);
    nativeChannel.connectTo(&nativeTransport);
    QCOMPARE(answer, nativeTransport.init());
    // Without this, the comparison above would also pass if both registrations gave an empty
    // description.
    QVERIFY(!answer.value(QStringLiteral("counter")).toObject().isEmpty());
}

void tst_QQmlTarvel::pendingIdPublishesWhenSet()
{
    // Installed before the load, so a warning about the empty id would turn up in the list taken
    // further down, which expects the late registration alone.
    WarningCatcher warnings;
    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [counter, pending]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject { id: counter; Tarvel.id: \"counter\" }\n"
                 "    QtObject { id: pending; Tarvel.id: \"\" }\n"));
    QObject *pending = byId(QStringLiteral("pending"));

    // Listing and publishing are separate: the empty id keeps the object in the list, giving
    // length 2, while the registry and the answer to clients leave it out.
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects.length")).toInt(), 2);
    // The answer to this init is the one message that the size check further down counts.
    QCOMPARE(m_transport->init().keys(), QStringList {QStringLiteral("counter")});
    QCOMPARE(traces(censusOf(channel()), pending), QStringList());

    // Going from the empty id to a real one is what publishes the object. The warning follows
    // because a client has already initialised.
    attached(pending)->setId(QStringLiteral("late"));
    QCOMPARE(warnings.take(), QStringList {HostWarnings::lateRegistration()});
    // The qualified call is needed because QQmlTarvel has its own registeredObjects(), which
    // returns the QML list property and hides the hash of the base class.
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
    // Differs from an object that starts with an empty id, which is not published: once an object
    // has been published, changing its id to the empty one registers it under that empty id.
    QTest::newRow("the empty id still registers the object") << QString();
}

void tst_QQmlTarvel::changingIdRepublishes()
{
    QFETCH(QString, newId);

    // The rename function assigns Tarvel.id inside the document, so the change comes from script
    // and not from a C++ call to setId().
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
    // Initialising first makes the later registration a late one, which the expected warning
    // depends on. Clearing the messages then leaves just those caused by the rename.
    m_transport->init();
    m_transport->messages.clear();

    {
        WarningCatcher warnings;
        // A QML function with untyped parameters takes QVariant arguments. With another argument
        // type the method would not be found and the call would return false.
        QVERIFY(QMetaObject::invokeMethod(counter, "rename", Q_ARG(QVariant, newId)));
        // The order matters: for an empty id, the warning about the id comes before the one about
        // late registration, hence the prepend.
        QStringList expected {HostWarnings::lateRegistration()};
        if (newId.isEmpty())
            expected.prepend(QStringLiteral("Registering an object under an empty id"));
        QCOMPARE(warnings.take(), expected);
    }

    // Clients drop the proxy of the old registration: the destroyed signal message.
    QCOMPARE(m_transport->messages.size(), 1);
    // The message names the id the object had before the change. A message naming newId would mean
    // that the new registration had been ended.
    QCOMPARE(withoutArgs(m_transport->messages.first()),
        signalMessage(QStringLiteral("counter"), QMetaObjectPublisher::destroyedSignalIndex()));

    // Comparing the whole hash also proves that the old id is gone, not just that the new one is
    // present.
    const QHash<QString, QObject *> expected {{newId, counter}};
    QCOMPARE(channel()->QTarvel::registeredObjects(), expected);
    // Checks the opposite direction, from object to ids, which must have dropped the old id as
    // well.
    QCOMPARE(censusOf(channel()).objects.value(counter).ids, QStringList {newId});
    QCOMPARE(m_transport->init().keys(), QStringList {newId});
}

void tst_QQmlTarvel::repeatedAppendsRepublishOnce_data()
{
    QTest::addColumn<QString>("listing");

    QTest::newRow("an object listed twice") << QStringLiteral("[counter, counter]");
    // The comma expression runs its left side first. The inner assignment empties the list, the
    // expression then yields [counter], and the outer assignment lists the object again.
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
    // The document has already appended counter once. The first row appends it two more times and
    // the second row once more, so a listener added by each append would react more than once to a
    // single id change.
    evaluate(QStringLiteral("channel.registeredObjects = ") + listing);
    // Drops the messages that the reassignment itself caused, since clearing the list deregisters
    // counter. No client initialises in this test, yet the destroyed message is still expected on
    // the transport.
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

    // Assigning an empty array clears the list property, which has to deregister the published
    // objects as well as forget the entries.
    evaluate(QStringLiteral("channel.registeredObjects = []"));

    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects.length")).toInt(), 0);
    QVERIFY(channel()->QTarvel::registeredObjects().isEmpty());
    // The object that was never published is not announced, and not wrapped either.
    QVector<QJsonObject> sent;
    for (const QJsonObject &message : qAsConst(m_transport->messages))
        sent.append(withoutArgs(message));
    const int destroyed = QMetaObjectPublisher::destroyedSignalIndex();
    // Three objects were listed but two were published, so two messages are expected. They are
    // looked up with contains(), which leaves their order open.
    QCOMPARE(sent.size(), 2);
    QVERIFY(sent.contains(signalMessage(QStringLiteral("counter"), destroyed)));
    QVERIFY(sent.contains(signalMessage(QStringLiteral("other"), destroyed)));
    QCOMPARE(traces(censusOf(channel()), pending), QStringList());
    QVERIFY(censusOf(channel()).wrapped.isEmpty());

    // The objects still follow their ids.
    WarningCatcher warnings;
    // After the clear the list is empty, but a new id still registers the object. This holds for
    // counter, which had been published before, and for pending, which had not.
    attached(counter)->setId(QStringLiteral("again"));
    attached(pending)->setId(QStringLiteral("pending"));
    const QHash<QString, QObject *> expected {
        {QStringLiteral("again"), counter}, {QStringLiteral("pending"), pending}};
    QCOMPARE(channel()->QTarvel::registeredObjects(), expected);
    // The id of other is not changed after the clear, so nothing brings it back.
    QCOMPARE(traces(censusOf(channel()), other), QStringList());
    // One late registration for each of the two id changes, as a client initialised before the
    // clear.
    QCOMPARE(warnings.take().size(), 2);
}

void tst_QQmlTarvel::objectWithoutAttachedIdWarns_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("contextName");

    QTest::newRow("a QML object is named by its id")
        << QStringLiteral("plain") << QStringLiteral("plain");
    // The object is known through a context property and not through an id, so the warning shows
    // an empty name.
    QTest::newRow("a native object has no name in QML")
        << QStringLiteral("nativeObject") << QString();
}

void tst_QQmlTarvel::objectWithoutAttachedIdWarns()
{
    QFETCH(QString, object);
    QFETCH(QString, contextName);

    QVERIFY(load("    Tarvel { id: channel }\n"
                 "    QtObject { id: plain; property int value: 1 }\n"));
    // Uses evaluate() because it resolves both kinds of name, ids in the document and context
    // properties.
    QObject *target = evaluate(object).value<QObject *>();
    QVERIFY(target);

    WarningCatcher warnings;
    evaluate(QStringLiteral("channel.registeredObjects = [%1]").arg(object));

    // The warning identifies the object twice, by its QML name and by its debug output. For the
    // first row it names plain, for the second the name part is empty.
    const QString expected = QStringLiteral("Cannot register object ") + debugText(contextName)
        + QStringLiteral(" ( ") + debugText(target)
        + QStringLiteral(" ) without attached Tarvel.id property. Did you forget to set it?");
    QCOMPARE(warnings.take(), QStringList {expected});
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects.length")).toInt(), 0);
    // A rejected object must leave no trace in the channel's records, apart from being absent from
    // the list.
    const Census census = censusOf(channel());
    QVERIFY2(census.objects.isEmpty() && census.registered.isEmpty(), qPrintable(describe(census)));
}

void tst_QQmlTarvel::transportsShowsEveryConnectedTransport()
{
    // Four routes lead to a connection here: listing in the document, connectTo() from C++, push()
    // on the list and connectTo() from script. All of them must end up in the same list.
    QVERIFY(load("    Tarvel { id: channel; transports: [someTransport] }\n"
                 "    RecordingTransport { id: inQml }\n"
                 "    RecordingTransport { id: fromScript }\n"));
    auto *inQml = qobject_cast<RecordingTransport *>(byId(QStringLiteral("inQml")));
    auto *fromScript = qobject_cast<RecordingTransport *>(byId(QStringLiteral("fromScript")));
    RecordingTransport native;
    channel()->QTarvel::connectTo(&native);
    evaluate(QStringLiteral("channel.transports.push(inQml)"));
    evaluate(QStringLiteral("channel.connectTo(fromScript)"));

    // The expected order is the order of connecting, so native is at index 1 although it was not
    // connected through QML.
    const QVector<QTarvelAbstractTransport *> expected {
        m_transport.data(), &native, inQml, fromScript};
    QCOMPARE(QTarvelPrivate::get(channel())->transports, expected);
    QCOMPARE(evaluate(QStringLiteral("channel.transports.length")).toInt(), 4);
    QCOMPARE(evaluate(QStringLiteral("channel.transports[1]")).value<QObject *>(), &native);

    // The script call removes one of the four transports; three remain.
    evaluate(QStringLiteral("channel.disconnectFrom(fromScript)"));
    QCOMPARE(QTarvelPrivate::get(channel())->transports.size(), 3);

    // Clearing also disconnects native, which was connected from C++: the list shows all
    // connections and not just those made through it.
    evaluate(QStringLiteral("channel.transports = []"));
    QVERIFY(QTarvelPrivate::get(channel())->transports.isEmpty());
    // Disconnected for real: the channel no longer listens to them.
    WarningCatcher warnings;
    // A channel that was still connected would react to this delivery. The test expects neither a
    // reply nor a warning.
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
    // The first three rows reach the channel by different routes but must give the same connect
    // warning; disconnecting has its own wording.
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

    // The two spaces before the hyphen are part of the expected text, because the comparison is
    // exact.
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
    // Neither counter nor other has an attached id, since the keys of the map supply the ids here.
    evaluate(QStringLiteral("channel.registerObjects({counter: counter, broken: 42, "
                            "nothing: null, other: other, native: nativeObject})"));

    // The warnings follow the key order of the sorted variant map, in which broken comes before
    // nothing. The key other sorts after both and is still registered, so an invalid value is
    // skipped and doesn't end the loop.
    QCOMPARE(warnings.take(),
        (QStringList {QStringLiteral("Invalid QObject given to register under name broken"),
            QStringLiteral("Invalid QObject given to register under name nothing")}));
    const QHash<QString, QObject *> expected {{QStringLiteral("counter"), counter},
        {QStringLiteral("other"), other}, {QStringLiteral("native"), m_nativeObject.data()}};
    QCOMPARE(channel()->QTarvel::registeredObjects(), expected);
    // The JSON object returns its keys sorted, so native stands between the other two whatever
    // order they were registered in.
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
    // Methods of the same name in a derived class hide those of its base. Passing a typed hash
    // makes sure that the overload for C++ callers can still be reached.
    channel.registerObjects(QHash<QString, QObject *> {{QStringLiteral("object"), &object}});
    // The cast states which overload is meant, as the channel also has a connectTo() taking a
    // QObject pointer.
    channel.connectTo(static_cast<QTarvelAbstractTransport *>(&transport));
    QCOMPARE(transport.init().keys(), QStringList {QStringLiteral("object")});

    channel.disconnectFrom(static_cast<QTarvelAbstractTransport *>(&transport));
    transport.messages.clear();
    // After disconnecting, a delivered message must bring no reply. The recorded messages were
    // cleared first, so that the earlier init answer doesn't count.
    transport.deliver(R"({"type": 3, "id": 2})");
    QVERIFY(transport.messages.isEmpty());
}

void tst_QQmlTarvel::indexOutOfRangeGivesNull_data()
{
    QTest::addColumn<bool>("transports");
    QTest::addColumn<int>("index");

    // The loaded document puts one element in each list, so 0 is the sole valid index and 1 is the
    // first one past the end.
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
    // The list functions are called directly with the property as their argument. This tests the
    // channel's own range check, without script handling the index first.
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
    // Created in C++ under the document's root, so the root would delete it if the test stopped
    // early.
    auto *made = new QObject(m_root.data());
    // The attached object is created on first request. Its id is set before the push, because an
    // object without one is refused.
    qmlAttachedPropertiesObject<QQmlTarvel>(made)->setProperty("id", QStringLiteral("made"));
    m_engine->rootContext()->setContextProperty(QStringLiteral("made"), made);
    evaluate(QStringLiteral("channel.registeredObjects.push(made)"));
    // Listed again after the clear that the assignment makes, so both are watched twice.
    evaluate(QStringLiteral("channel.registeredObjects = [counter, made, counter, pending, made]"));
    // Duplicates count as separate entries: counter and made appear twice and pending once, which
    // makes 5.
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects.length")).toInt(), 5);

    // Deleting an object must remove all its entries at once: 5 minus two for made and two for
    // counter leaves pending alone.
    delete made;
    delete byId(QStringLiteral("counter"));

    QQmlListProperty<QObject> list = channel()->registeredObjects();
    QCOMPARE(list.count(&list), 1);
    QCOMPARE(list.at(&list, 0), pending);
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects[0]")).value<QObject *>(), pending);
    // Clearing visits the remaining entries, so a pointer left over from a deleted object would be
    // touched here.
    evaluate(QStringLiteral("channel.registeredObjects = []"));
    // The handle was fetched before the clear and still reports the new count, because it reads
    // the channel's current list and holds no copy.
    QCOMPARE(list.count(&list), 0);
}

QStringList tst_QQmlTarvel::takeAnnouncedIds()
{
    QStringList ids;
    // Taking the messages empties the record, so a second call reports just what came later.
    // Messages of other types are dropped along with it.
    for (const QJsonObject &message : m_transport->takeMessages()) {
        if (message.value(QStringLiteral("type")).toInt() == 1)
            ids.append(message.value(QStringLiteral("object")).toString());
    }
    return ids;
}

void tst_QQmlTarvel::metaObjectsHaveTheirDeclaredMembers()
{
    const QMetaObject &channelMeta = QQmlTarvel::staticMetaObject;
    QCOMPARE(channelMeta.superClass(), &QTarvel::staticMetaObject);
    // Compares the complete list in order, so an added, removed or moved method fails the test.
    QCOMPARE(ownMethods(&channelMeta),
        (QStringList {QStringLiteral("_q_objectIdChanged(QString)"),
            QStringLiteral("registerObjects(QVariantMap)"), QStringLiteral("connectTo(QObject*)"),
            QStringLiteral("disconnectFrom(QObject*)")}));
    // The first own method is the slot that handles id changes. The ones after it must be public
    // invokable methods, which is what makes them callable from script.
    const int first = channelMeta.methodOffset();
    QCOMPARE(channelMeta.method(first).methodType(), QMetaMethod::Slot);
    for (int i = first + 1; i < channelMeta.methodCount(); ++i) {
        QCOMPARE(channelMeta.method(i).methodType(), QMetaMethod::Method);
        QCOMPARE(channelMeta.method(i).access(), QMetaMethod::Public);
    }

    // The list property type is known to the meta-type system once asked for.
    const char *const names[] = {"transports", "registeredObjects"};
    QCOMPARE(channelMeta.propertyCount() - channelMeta.propertyOffset(), 2);
    for (int i = 0; i < 2; ++i) {
        const QMetaProperty property = channelMeta.property(channelMeta.propertyOffset() + i);
        QCOMPARE(property.name(), names[i]);
        QVERIFY(property.isReadable());
        // The properties have no setter. Assigning an array in QML works all the same, since the
        // engine uses the clear and append functions of the list.
        QVERIFY(!property.isWritable());
        QVERIFY(!property.hasNotifySignal());
        QCOMPARE(property.userType(), qMetaTypeId<QQmlListProperty<QObject>>());
        QVERIFY(property.userType() != QMetaType::UnknownType);
    }

    const QMetaObject &attachedMeta = QQmlTarvelAttached::staticMetaObject;
    QCOMPARE(attachedMeta.superClass(), &QObject::staticMetaObject);
    QCOMPARE(ownMethods(&attachedMeta), QStringList {QStringLiteral("idChanged(QString)")});
    QCOMPARE(attachedMeta.method(attachedMeta.methodOffset()).methodType(), QMetaMethod::Signal);
    QCOMPARE(attachedMeta.propertyCount() - attachedMeta.propertyOffset(), 1);
    const QMetaProperty id = attachedMeta.property(attachedMeta.propertyOffset());
    QCOMPARE(id.name(), "id");
    QCOMPARE(id.userType(), int(QMetaType::QString));
    QVERIFY(id.isReadable());
    QVERIFY(id.isWritable());
    // A final property can't be overridden by a QML type that declares one of the same name.
    QVERIFY(id.isFinal());
    QCOMPARE(id.notifySignal().methodSignature(), QByteArray("idChanged(QString)"));

    // The factory that QML finds makes an attached object owned by the object.
    QObject carrier;
    // Declared after carrier, so if a check below returns early, the attached object is deleted
    // first and leaves its parent's children before carrier is destroyed.
    std::unique_ptr<QQmlTarvelAttached> made(QQmlTarvel::qmlAttachedProperties(&carrier));
    QCOMPARE(made->parent(), &carrier);
    QVERIFY(made->id().isEmpty());
    // Gives up ownership once the checks have passed; carrier then deletes the attached object as
    // its child.
    made.release();
}

void tst_QQmlTarvel::attachedIdSignalsOnlyRealChanges()
{
    QObject carrier;
    // Must be declared after carrier. It is destroyed first and so removes itself from its parent,
    // which would otherwise try to delete an object on the stack.
    QQmlTarvelAttached attachedId(&carrier);
    QSignalSpy spy(&attachedId, &QQmlTarvelAttached::idChanged);

    // The id starts out empty, and a null string equals an empty one, so neither call is a change.
    attachedId.setId(QString());
    attachedId.setId(QStringLiteral(""));
    QCOMPARE(spy.count(), 0);
    // Of these three calls the second repeats the value, leaving two signals: one carrying a and
    // one carrying the empty id.
    attachedId.setId(QStringLiteral("a"));
    attachedId.setId(QStringLiteral("a"));
    attachedId.setId(QString());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("a"));
    QCOMPARE(spy.at(1).at(0).toString(), QString());
    QVERIFY(attachedId.id().isEmpty());
}

void tst_QQmlTarvel::slowListOperationsRepublishTheRest_data()
{
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QStringList>("published");
    QTest::addColumn<QStringList>("announced");

    // Both go through clear and append: every listed object is deregistered, the
    // remaining ones are registered again.
    QTest::newRow("removing the last element")
        << false << QStringList {QStringLiteral("first")}
        << QStringList {QStringLiteral("first"), QStringLiteral("second")};
    // The id third is not announced: it was not registered when the list was cleared, and it is
    // published just by the append that follows.
    QTest::newRow("replacing an element")
        << true << QStringList {QStringLiteral("first"), QStringLiteral("third")}
        << QStringList {QStringLiteral("first"), QStringLiteral("second")};
}

void tst_QQmlTarvel::slowListOperationsRepublishTheRest()
{
    QFETCH(bool, replace);
    QFETCH(QStringList, published);
    QFETCH(QStringList, announced);

    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [first, second]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject { id: first; Tarvel.id: \"first\" }\n"
                 "    QtObject { id: second; Tarvel.id: \"second\" }\n"
                 "    QtObject { id: third; Tarvel.id: \"third\" }\n"));
    QObject *second = byId(QStringLiteral("second"));
    QObject *third = byId(QStringLiteral("third"));
    m_transport->init();
    m_transport->messages.clear();

    // Reaches the list by property name, as generic C++ code would, and offers replace and
    // removeLast on top of the list property.
    QQmlListReference list(channel(), "registeredObjects");
    QVERIFY(list.canReplace());
    QVERIFY(list.canRemoveLast());
    WarningCatcher warnings;
    // Starting from first and second, replacing index 1 gives first and third, while removing the
    // last element leaves first.
    QVERIFY(replace ? list.replace(1, third) : list.removeLast());

    // Checks the order too: the objects are announced in the order in which they were listed.
    QCOMPARE(takeAnnouncedIds(), announced);
    QStringList ids = channel()->QTarvel::registeredObjects().keys();
    // The keys come from a hash in no particular order, so they are sorted before the comparison.
    ids.sort();
    QCOMPARE(ids, published);
    QCOMPARE(list.count(), published.size());
    QCOMPARE(list.at(list.count() - 1), replace ? third : byId(QStringLiteral("first")));
    // One per object registered again, since a client has initialised.
    QStringList lateRegistrations;
    for (int i = 0; i < published.size(); ++i)
        lateRegistrations.append(HostWarnings::lateRegistration());
    QCOMPARE(warnings.take(), lateRegistrations);

    // The object that left still follows its id, as after a clear.
    attached(second)->setId(QStringLiteral("back"));
    // The object is no longer in the list at this point, yet its new id registers it.
    QCOMPARE(channel()->QTarvel::registeredObjects().value(QStringLiteral("back")), second);
}

void tst_QQmlTarvel::nullEntriesOnlyWarn_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("warning");

    // The cast picks the debug output for an object pointer, so the text matches what the channel
    // prints for a null object.
    const QString nullText = debugText(static_cast<QObject *>(nullptr));
    QTest::newRow("a null object listed in registeredObjects")
        << QStringLiteral("channel.registeredObjects = [counter, null]")
        << QStringLiteral("Cannot register object \"\" ( ") + nullText
            + QStringLiteral(" ) without attached Tarvel.id property. Did you forget to set it?");
    QTest::newRow("a null transport listed in transports")
        << QStringLiteral("channel.transports = [someTransport, null]")
        << QStringLiteral("Cannot connect to transport ") + nullText
            + QStringLiteral("  - it is not a QTarvelAbstractTransport.");
    QTest::newRow("connecting to null") << QStringLiteral("channel.connectTo(null)")
                                        << QStringLiteral("Cannot connect to transport ") + nullText
            + QStringLiteral("  - it is not a QTarvelAbstractTransport.");
    QTest::newRow("disconnecting from null") << QStringLiteral("channel.disconnectFrom(null)")
                                             << QStringLiteral("Cannot disconnect from transport ")
            + nullText + QStringLiteral("  - it is not a QTarvelAbstractTransport.");
}

void tst_QQmlTarvel::nullEntriesOnlyWarn()
{
    QFETCH(QString, expression);
    QFETCH(QString, warning);

    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [counter]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject { id: counter; Tarvel.id: \"counter\" }\n"));
    QObject *counter = byId(QStringLiteral("counter"));

    WarningCatcher warnings;
    // The two list rows first clear the list and then append a valid entry before the null one.
    // The valid entry must be back afterwards, which the checks below confirm for objects and
    // transports alike.
    evaluate(expression);
    // Exactly one warning is expected: no client has initialised, so registering counter again
    // counts as no late registration.
    QCOMPARE(warnings.take(), QStringList {warning});
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects.length")).toInt(), 1);
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects[0]")).value<QObject *>(), counter);
    QCOMPARE(QTarvelPrivate::get(channel())->transports,
        QVector<QTarvelAbstractTransport *> {m_transport.data()});
}

void tst_QQmlTarvel::mapRegistrationIgnoresTheAttachedId()
{
    QVERIFY(load("    Tarvel { id: channel; transports: [someTransport] }\n"
                 "    QtObject { id: counter; Tarvel.id: \"attached\" }\n"));
    QObject *counter = byId(QStringLiteral("counter"));

    // Registers under the key of the map, although the object also has an attached id.
    evaluate(QStringLiteral("channel.registerObjects({fromMap: counter})"));
    attached(counter)->setId(QStringLiteral("changed"));

    const QHash<QString, QObject *> expected {{QStringLiteral("fromMap"), counter}};
    QCOMPARE(channel()->QTarvel::registeredObjects(), expected);
    // The object is in the registry but not in the QML list, which shows just the objects that
    // were appended to it.
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects.length")).toInt(), 0);
    // A new registration would have sent a destroyed message for the old one, so the silence shows
    // that the id change was ignored.
    QVERIFY(m_transport->messages.isEmpty());
}

void tst_QQmlTarvel::renamedObjectAnnouncedOnlyUnderItsOldId()
{
    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [counter]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject { id: counter; Tarvel.id: \"old\"; property int value: 1 }\n"));
    QObject *counter = byId(QStringLiteral("counter"));
    RecordingTransport second;
    channel()->QTarvel::connectTo(&second);
    // Both transports initialise, so there are two clients that know the object under its old id.
    m_transport->init();
    second.init();
    m_transport->messages.clear();
    second.messages.clear();

    WarningCatcher warnings;
    attached(counter)->setId(QStringLiteral("new"));

    // Every transport hears of the old id's end; the new id reaches clients only
    // through their next init, and the object's updates keep flowing under it.
    QCOMPARE(takeAnnouncedIds(), QStringList {QStringLiteral("old")});
    QCOMPARE(second.takeMessages().size(), 1);
    QCOMPARE(second.init(1).keys(), QStringList {QStringLiteral("new")});
    QCOMPARE(censusOf(channel()).objects.value(counter).ids, QStringList {QStringLiteral("new")});
    // The old id must also be gone from the channel's records, or it would still seem to be in
    // use.
    QVERIFY(!censusOf(channel()).registered.contains(QStringLiteral("old")));
    // One warning per registration and not per transport, although two are connected.
    QCOMPARE(warnings.take(), QStringList {HostWarnings::lateRegistration()});
}

void tst_QQmlTarvel::destroyedTransportLeavesTransports()
{
    QVERIFY(load("    Tarvel { id: channel; transports: [someTransport] }\n"));
    auto *doomed = new RecordingTransport;
    channel()->QTarvel::connectTo(doomed);
    QCOMPARE(evaluate(QStringLiteral("channel.transports.length")).toInt(), 2);

    // Deleted without disconnectFrom(), so the channel itself has to notice the destruction and
    // drop its pointer.
    delete doomed;

    QCOMPARE(evaluate(QStringLiteral("channel.transports.length")).toInt(), 1);
    QCOMPARE(
        evaluate(QStringLiteral("channel.transports[0]")).value<QObject *>(), m_transport.data());
}

// Supplies main() with a QCoreApplication, so the tests need no display. The moc output is
// included below because classes with Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(tst_QQmlTarvel)

#include "tst_qqmltarvel.moc"
