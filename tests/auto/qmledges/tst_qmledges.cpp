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
#include <QtQml/QQmlListReference>
#include <QtTest/QtTest>

#include <memory>

namespace {

// The text ends inside an open Holder, so the fragments the tests pass to load() hold only child
// objects. The TarvelEdges import resolves only once initTestCase() has registered that module.
const QByteArray s_header = "import QtQml 2.15\n"
                            "import QtTarvel 1.0\n"
                            "import TarvelEdges 1.0\n"
                            "Holder {\n";

// Tests compare whole warning lists against this text, so it has to match the emitted message
// character for character.
const QString s_lateRegistration
    = QStringLiteral("Registered new object after initialization, existing clients won't be notified!");

// Starting at methodOffset() leaves out everything inherited. moc numbers signals before slots and
// slots before invokables, so the result has a fixed order that callers can compare as a list.
QStringList ownMethods(const QMetaObject *metaObject)
{
    QStringList signatures;
    for (int i = metaObject->methodOffset(); i < metaObject->methodCount(); ++i)
        signatures.append(QString::fromLatin1(metaObject->method(i).methodSignature()));
    return signatures;
}

} // namespace

// A root that takes any objects as children.
class Holder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<QObject> objects READ objects)
    Q_CLASSINFO("DefaultProperty", "objects")
public:
    // The property works directly on m_objects, which stores plain pointers and deletes nothing.
    QQmlListProperty<QObject> objects() { return QQmlListProperty<QObject>(this, &m_objects); }

private:
    QList<QObject *> m_objects;
};

// QtTest runs the private slots: initTestCase() once, then init() and cleanup() around each test
// function, or around each row where a matching _data function exists. takeAnnouncedIds() sits in
// a plain private section, so it is not taken for a test. QObject has to stay the first base for
// moc.
class tst_QmlEdges : public QObject, protected QmlDocument
{
    Q_OBJECT
public:
    tst_QmlEdges() : QmlDocument(s_header) {}

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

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
    // The object ids named by the signal messages recorded so far; forgets them.
    QStringList takeAnnouncedIds();
};

void tst_QmlEdges::initTestCase()
{
    // QML type registration is process-wide, so doing it once here serves the engine of every
    // later test.
    qmlRegisterType<Holder>("TarvelEdges", 1, 0, "Holder");
    qmlRegisterType<RecordingTransport>("TarvelEdges", 1, 0, "RecordingTransport");
}

void tst_QmlEdges::init()
{
    setUpEngine();
}

void tst_QmlEdges::cleanup()
{
    tearDownEngine();
}

QStringList tst_QmlEdges::takeAnnouncedIds()
{
    // Ids keep the order of the messages, and repeats stay in the list. Messages of another type
    // are dropped along with the rest, so a test that needs them must read them before calling
    // this. A message without a type reads as 0 and is skipped.
    QStringList ids;
    for (const QJsonObject &message : m_transport->takeMessages()) {
        if (message.value(QStringLiteral("type")).toInt() == 1)
            ids.append(message.value(QStringLiteral("object")).toString());
    }
    return ids;
}

void tst_QmlEdges::metaObjectsHaveTheirDeclaredMembers()
{
    const QMetaObject &channelMeta = QQmlTarvel::staticMetaObject;
    QCOMPARE(channelMeta.superClass(), &QTarvel::staticMetaObject);
    // Comparing the full list pins names, argument types and order at once: an added, removed or
    // reordered method fails here.
    QCOMPARE(ownMethods(&channelMeta),
        (QStringList {QStringLiteral("_q_objectIdChanged(QString)"),
            QStringLiteral("registerObjects(QVariantMap)"), QStringLiteral("connectTo(QObject*)"),
            QStringLiteral("disconnectFrom(QObject*)")}));
    // The first own method is the slot _q_objectIdChanged; the loop then covers the three others,
    // which must be public invokables for QML to call them.
    const int first = channelMeta.methodOffset();
    QCOMPARE(channelMeta.method(first).methodType(), QMetaMethod::Slot);
    for (int i = first + 1; i < channelMeta.methodCount(); ++i) {
        QCOMPARE(channelMeta.method(i).methodType(), QMetaMethod::Method);
        QCOMPARE(channelMeta.method(i).access(), QMetaMethod::Public);
    }

    // The list property type is known to the meta-type system once asked for.
    const char *const names[] = {"transports", "registeredObjects"};
    // The count has to be checked before the loop, because names has exactly two entries and is
    // indexed by the property's offset.
    QCOMPARE(channelMeta.propertyCount() - channelMeta.propertyOffset(), 2);
    for (int i = 0; i < 2; ++i) {
        const QMetaProperty property = channelMeta.property(channelMeta.propertyOffset() + i);
        QCOMPARE(property.name(), names[i]);
        QVERIFY(property.isReadable());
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
    QVERIFY(id.isFinal());
    QCOMPARE(id.notifySignal().methodSignature(), QByteArray("idChanged(QString)"));

    // The factory that QML finds makes an attached object owned by the object.
    QObject carrier;
    // If a check below fails and returns early, made deletes the attached object and thereby
    // removes it from carrier. On success, release() leaves the deletion to carrier, its parent.
    std::unique_ptr<QQmlTarvelAttached> made(QQmlTarvel::qmlAttachedProperties(&carrier));
    QCOMPARE(made->parent(), &carrier);
    QVERIFY(made->id().isEmpty());
    made.release();
}

void tst_QmlEdges::attachedIdSignalsOnlyRealChanges()
{
    QObject carrier;
    // Declared after carrier, so it is destroyed first and detaches itself; in the opposite order
    // carrier would delete a child that lives on the stack.
    QQmlTarvelAttached attachedId(&carrier);
    QSignalSpy spy(&attachedId, &QQmlTarvelAttached::idChanged);

    // A null and an empty QString compare equal, so neither call changes the initially empty id.
    // Of the three calls after the count check, the first and last are changes and the repeated
    // "a" is not, which gives two signals.
    attachedId.setId(QString());
    attachedId.setId(QStringLiteral(""));
    QCOMPARE(spy.count(), 0);
    attachedId.setId(QStringLiteral("a"));
    attachedId.setId(QStringLiteral("a"));
    attachedId.setId(QString());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("a"));
    QCOMPARE(spy.at(1).at(0).toString(), QString());
    QVERIFY(attachedId.id().isEmpty());
}

void tst_QmlEdges::slowListOperationsRepublishTheRest_data()
{
    // The published ids must be listed in sorted order, since the test sorts the actual ones. The
    // announced ids follow list order.
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QStringList>("published");
    QTest::addColumn<QStringList>("announced");

    // Both go through clear and append: every listed object is deregistered, the
    // remaining ones are registered again.
    QTest::newRow("removing the last element")
        << false << QStringList {QStringLiteral("first")}
        << QStringList {QStringLiteral("first"), QStringLiteral("second")};
    // "third" is missing from the announced ids because it was not registered before the
    // replacement; only the two objects listed at that time are deregistered.
    QTest::newRow("replacing an element")
        << true << QStringList {QStringLiteral("first"), QStringLiteral("third")}
        << QStringList {QStringLiteral("first"), QStringLiteral("second")};
}

void tst_QmlEdges::slowListOperationsRepublishTheRest()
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
    // A client has to be initialised for the registrations below to warn as late ones. Clearing
    // afterwards leaves only messages caused by the list operation.
    m_transport->init();
    m_transport->messages.clear();

    // QQmlListReference offers replace and removeLast here because the QML library can build both
    // from the count, at, clear and append functions of a list property.
    QQmlListReference list(channel(), "registeredObjects");
    QVERIFY(list.canReplace());
    QVERIFY(list.canRemoveLast());
    WarningCatcher warnings;
    QVERIFY(replace ? list.replace(1, third) : list.removeLast());

    QCOMPARE(takeAnnouncedIds(), announced);
    // The QTarvel:: qualifier selects the base class's hash of ids to objects instead of the QML
    // list of the same name. A hash has no stable order, hence the sort.
    QStringList ids = channel()->QTarvel::registeredObjects().keys();
    ids.sort();
    QCOMPARE(ids, published);
    QCOMPARE(list.count(), published.size());
    QCOMPARE(list.at(list.count() - 1), replace ? third : byId(QStringLiteral("first")));
    // One per object registered again, since a client has initialised.
    QStringList lateRegistrations;
    // Removing the last element registers one object again and so expects one warning; replacing
    // registers two and expects two.
    for (int i = 0; i < published.size(); ++i)
        lateRegistrations.append(s_lateRegistration);
    QCOMPARE(warnings.take(), lateRegistrations);

    // The object that left still follows its id, as after a clear.
    attached(second)->setId(QStringLiteral("back"));
    // value() yields null for an unknown id, so this also fails if second was not registered under
    // its new id.
    QCOMPARE(channel()->QTarvel::registeredObjects().value(QStringLiteral("back")), second);
}

void tst_QmlEdges::nullEntriesOnlyWarn_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("warning");

    // The null pointer's text is produced at run time instead of being spelled out. The cast makes
    // it print as a QObject pointer, not as a bare nullptr.
    const QString nullText = debugText(static_cast<QObject *>(nullptr));
    QTest::newRow("a null object listed in registeredObjects")
        << QStringLiteral("channel.registeredObjects = [counter, null]")
        << QStringLiteral("Cannot register object \"\" ( ") + nullText
            + QStringLiteral(" ) without attached Tarvel.id property. Did you forget to set it?");
    // Spacing in the expected texts is exact, including the two spaces after the pointer, because
    // the test compares complete strings.
    QTest::newRow("a null transport listed in transports")
        << QStringLiteral("channel.transports = [someTransport, null]")
        << QStringLiteral("Cannot connect to transport ") + nullText
            + QStringLiteral("  - it is not a QTarvelAbstractTransport.");
    QTest::newRow("connecting to null")
        << QStringLiteral("channel.connectTo(null)")
        << QStringLiteral("Cannot connect to transport ") + nullText
            + QStringLiteral("  - it is not a QTarvelAbstractTransport.");
    QTest::newRow("disconnecting from null")
        << QStringLiteral("channel.disconnectFrom(null)")
        << QStringLiteral("Cannot disconnect from transport ") + nullText
            + QStringLiteral("  - it is not a QTarvelAbstractTransport.");
}

void tst_QmlEdges::nullEntriesOnlyWarn()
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
    // No init() call comes first, so registering counter again in the first row adds no
    // late-registration warning and one warning is expected in each row.
    evaluate(expression);
    QCOMPARE(warnings.take(), QStringList {warning});
    // The checks from here on suit all four rows, because each expression should end in the state
    // the document started with: one object and one transport.
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects.length")).toInt(), 1);
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects[0]")).value<QObject *>(), counter);
    // Reading the private vector shows that it holds the one real transport, with neither a null
    // entry nor a duplicate.
    QCOMPARE(QTarvelPrivate::get(channel())->transports,
        QVector<QTarvelAbstractTransport *> {m_transport.data()});
}

void tst_QmlEdges::mapRegistrationIgnoresTheAttachedId()
{
    QVERIFY(load("    Tarvel { id: channel; transports: [someTransport] }\n"
                 "    QtObject { id: counter; Tarvel.id: \"attached\" }\n"));
    QObject *counter = byId(QStringLiteral("counter"));

    // The map's key becomes the object's id, so counter is registered as "fromMap" although its
    // attached id is "attached".
    evaluate(QStringLiteral("channel.registerObjects({fromMap: counter})"));
    attached(counter)->setId(QStringLiteral("changed"));

    const QHash<QString, QObject *> expected {{QStringLiteral("fromMap"), counter}};
    QCOMPARE(channel()->QTarvel::registeredObjects(), expected);
    // Objects registered through a map are found in the base class's hash but do not appear in the
    // QML list.
    QCOMPARE(evaluate(QStringLiteral("channel.registeredObjects.length")).toInt(), 0);
    QVERIFY(m_transport->messages.isEmpty());
}

void tst_QmlEdges::renamedObjectAnnouncedOnlyUnderItsOldId()
{
    QVERIFY(load("    Tarvel {\n"
                 "        id: channel\n"
                 "        registeredObjects: [counter]\n"
                 "        transports: [someTransport]\n"
                 "    }\n"
                 "    QtObject { id: counter; Tarvel.id: \"old\"; property int value: 1 }\n"));
    QObject *counter = byId(QStringLiteral("counter"));
    // Lives on the stack and is gone before cleanup() runs, so the channel has to drop it on
    // destruction, as destroyedTransportLeavesTransports() checks.
    RecordingTransport second;
    channel()->QTarvel::connectTo(&second);
    // Both transports are initialised and then emptied, so each later message on either one stems
    // from the rename.
    m_transport->init();
    second.init();
    m_transport->messages.clear();
    second.messages.clear();

    WarningCatcher warnings;
    attached(counter)->setId(QStringLiteral("new"));

    // Every transport hears of the old id's end; the new id reaches clients only
    // through their next init, and the object's updates keep flowing under it.
    QCOMPARE(takeAnnouncedIds(), QStringList {QStringLiteral("old")});
    // The second transport gets a single message as well, and a fresh init on it lists the object
    // under "new" alone.
    QCOMPARE(second.takeMessages().size(), 1);
    QCOMPARE(second.init(1).keys(), QStringList {QStringLiteral("new")});
    // The publisher keeps a map in each direction; the rename has to update both, or the old id
    // would still lead to the object.
    QCOMPARE(publisher()->idsByObject.value(counter), QStringLiteral("new"));
    QVERIFY(!publisher()->objectsById.contains(QStringLiteral("old")));
    // One rename gives one warning, however many transports are connected.
    QCOMPARE(warnings.take(), QStringList {s_lateRegistration});
}

void tst_QmlEdges::destroyedTransportLeavesTransports()
{
    QVERIFY(load("    Tarvel { id: channel; transports: [someTransport] }\n"));
    auto *doomed = new RecordingTransport;
    channel()->QTarvel::connectTo(doomed);
    QCOMPARE(evaluate(QStringLiteral("channel.transports.length")).toInt(), 2);

    // Deleted without a disconnectFrom() call, so the channel itself must notice the destruction.
    // The length then falls from 2 to 1 and index 0 is the surviving transport.
    delete doomed;

    QCOMPARE(evaluate(QStringLiteral("channel.transports.length")).toInt(), 1);
    QCOMPARE(evaluate(QStringLiteral("channel.transports[0]")).value<QObject *>(),
        m_transport.data());
}

// The guiless main creates a QCoreApplication, so the test needs no display. The .moc include
// below supplies the meta-objects of the Q_OBJECT classes defined in this source.
QTEST_GUILESS_MAIN(tst_QmlEdges)

#include "tst_qmledges.moc"
