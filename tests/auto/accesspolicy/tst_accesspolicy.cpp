// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// What a client may see, call and write, as the host's access policy, the isolation of
// wrapped objects and the limit of wrapped objects per client decide it.

#include "enginecensus.h"
#include "fixtures.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAccessPolicy>

#include <QtCore/QJsonDocument>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaProperty>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>
#include <QtTest/QtTest>

namespace {

// A published object that hands out further objects in the ways the tests need: as a result, in a
// signal, or through its held property. What it creates becomes its child, so the tests can find
// it with findChild() and need not delete it.
class Factory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *held READ held WRITE setHeld NOTIFY heldChanged)
public:
    Q_INVOKABLE QObject *make() { return new Counter(this); }
    // Makes the conversion of an argument visible to the caller: a reference that resolved gives
    // 1, and one that arrived as a null pointer gives -1.
    Q_INVOKABLE int take(QObject *object) { return object ? 1 : -1; }
    Q_INVOKABLE QObject *makeFactory()
    {
        // Factory declares no constructor that takes a parent, so the parent is set in a separate
        // step.
        auto *made = new Factory;
        made->setParent(this);
        return made;
    }
    Q_INVOKABLE void announceMany(int count)
    {
        QVariantList made;
        // The explicit template argument stores each element as QObject * and not as Counter *,
        // which would be a different metatype in the variant.
        for (int i = 0; i < count; ++i)
            made.append(QVariant::fromValue<QObject *>(new Counter(this)));
        Q_EMIT madeMany(made);
    }
    // Announces a new factory that holds a new counter.
    Q_INVOKABLE void announceNested()
    {
        auto *made = new Factory;
        made->setParent(this);
        // The counter is in place before the signal is emitted, so whoever describes the new
        // factory on receiving it finds held already filled. It is a child of the new factory, not
        // of this one.
        made->setHeld(new Counter(made));
        Q_EMIT madeNested(made);
    }
    QObject *held() const { return m_held; }
    void setHeld(QObject *object)
    {
        // The pointer neither owns nor tracks the object, so it stays as set until the next call.
        // The signal follows even when the value is the same as before.
        m_held = object;
        Q_EMIT heldChanged();
    }

Q_SIGNALS:
    void heldChanged();
    void madeMany(const QVariantList &objects);
    void madeNested(QObject *object);

private:
    QObject *m_held = nullptr;
};

// Guests see no "secret", may not reset, may not write labels and may not hear "finished".
class GuestPolicy : public QTarvelAccessPolicy
{
public:
    // The decision rests on the id alone, and the object is ignored. Transports outside the guests
    // set pass on the first operand; a guest is refused only for "secret".
    bool canSeeObject(
        QTarvelAbstractTransport *transport, const QString &id, const QObject *) const override
    {
        return !guests.contains(transport) || id != QLatin1String("secret");
    }
    bool canInvokeMethod(QTarvelAbstractTransport *transport, const QObject *,
        const QMetaMethod &method) const override
    {
        // QMetaMethod::name() has no parameter list, so this refuses every overload of reset,
        // although the warning prints the method as "reset()".
        return !guests.contains(transport) || method.name() != "reset";
    }
    bool canWriteProperty(QTarvelAbstractTransport *transport, const QObject *,
        const QMetaProperty &property) const override
    {
        // QMetaProperty::name() returns a const char *, so a plain != would compare addresses
        // instead of text.
        return !guests.contains(transport) || qstrcmp(property.name(), "label") != 0;
    }
    bool canConnectToSignal(QTarvelAbstractTransport *transport, const QObject *,
        const QMetaMethod &signal) const override
    {
        return !guests.contains(transport) || signal.name() != "finished";
    }
    // The pointers serve only as identities and are never dereferenced here. A transport that is
    // not in the set is unrestricted.
    QSet<QTarvelAbstractTransport *> guests;
};

// Guests see neither the object "vault" nor any counter.
class VaultPolicy : public QTarvelAccessPolicy
{
public:
    // Unlike GuestPolicy, this also decides by class, so a counter is hidden whatever id it is
    // published under. For a guest, "open" with a Factory passes both tests, while a Counter under
    // a generated id fails the second.
    bool canSeeObject(QTarvelAbstractTransport *transport, const QString &id,
        const QObject *object) const override
    {
        return !guests.contains(transport)
            || (id != QLatin1String("vault") && !qobject_cast<const Counter *>(object));
    }
    QSet<QTarvelAbstractTransport *> guests;
};

// Text that does not parse yields an empty object and no failure here, so a mistake in a request
// only shows later as an unexpected result.
QJsonObject message(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Requests and updates name a property by its index. Looking it up keeps the tests right when
// Counter gains or loses properties.
int propertyIndex(const char *name)
{
    return Counter::staticMetaObject.indexOfProperty(name);
}

// Builds the write that puts a referenced object into the factory's held property. It carries no
// id, so tests judge it by factory.held() and by the warnings, not by an answer.
QJsonObject holdRequest(const QJsonObject &reference)
{
    return {{QStringLiteral("type"), 9}, {QStringLiteral("object"), QStringLiteral("factory")},
        {QStringLiteral("property"), Factory::staticMetaObject.indexOfProperty("held")},
        {QStringLiteral("value"), reference}};
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and does so for each data
// row. The channel and both transports are therefore new each time, while the counters, the
// factory and the policy are members that live through the whole run, so changes to them carry
// over unless they are put back.
class tst_AccessPolicy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void initListsWhatTheClientMaySee();
    void refusals_data();
    void refusals();
    void refusedSignalConnections_data();
    void refusedSignalConnections();
    void hiddenObjectsSendNothing();
    void hiddenObjectsAreNoValues();
    void isolatedWrappedObjects_data();
    void isolatedWrappedObjects();
    void isolationWithUpdatesOfRegisteredObjects();
    void objectsReachOnlyClientsThatMaySeeThem_data();
    void objectsReachOnlyClientsThatMaySeeThem();
    void wrappedObjectLimit_data();
    void wrappedObjectLimit();
    void objectsReceivedInSignalsAreNotCountedAgainstTheLimit();
    void objectsInASignalOfAWrappedObject_data();
    void objectsInASignalOfAWrappedObject();

private:
    // This is a plain private method and not a slot, so Qt Test does not run it as a test.
    void initialise(RecordingTransport *transport, bool errors);

    QTarvel *channel = nullptr;
    GuestPolicy policy;
    Counter visible;
    Counter secret;
    Factory factory;
    RecordingTransport *admin = nullptr;
    RecordingTransport *guest = nullptr;
};

void tst_AccessPolicy::init()
{
    channel = new QTarvel;
    channel->registerObject(QStringLiteral("visible"), &visible);
    channel->registerObject(QStringLiteral("secret"), &secret);
    channel->registerObject(QStringLiteral("factory"), &factory);
    admin = new RecordingTransport;
    guest = new RecordingTransport;
    channel->connectTo(admin);
    channel->connectTo(guest);
    // Assigning the whole set also drops the guest of the previous test. That transport has been
    // deleted, and a new admin allocated at the same address would otherwise count as a guest.
    policy.guests = {guest};
    channel->setAccessPolicy(&policy);
}

void tst_AccessPolicy::cleanup()
{
    // The channel goes first, while its transports still exist. The counters are reset after that,
    // so this channel no longer has to handle those changes.
    delete channel;
    delete admin;
    delete guest;
    // These are the values that refusals() relies on when it expects a count of 3 in secret and
    // the label "abc" in visible. The held object of the factory is not reset here; tests that
    // depend on it set it themselves.
    visible.setCount(3);
    visible.setLabel(QStringLiteral("abc"));
    secret.setCount(3);
}

// Sends an init request on behalf of the client. With errors set, the request also asks for the
// errors extension, and the tests then expect refusals to carry a code and a message.
void tst_AccessPolicy::initialise(RecordingTransport *transport, bool errors)
{
    QJsonObject request {{QStringLiteral("type"), 3}, {QStringLiteral("id"), 0}};
    if (errors)
        request.insert(QStringLiteral("extensions"), QJsonObject {{QStringLiteral("errors"), 1}});
    transport->deliver(request);
    // The answer to init is dropped, so later comparisons with the whole list cover only what the
    // test itself caused.
    transport->messages.clear();
}

void tst_AccessPolicy::initListsWhatTheClientMaySee()
{
    // QJsonObject::keys() is sorted, so the expected names are in alphabetical order and not in
    // the order of registration.
    QCOMPARE(
        guest->init().keys(), (QStringList {QStringLiteral("factory"), QStringLiteral("visible")}));
    QCOMPARE(admin->init().keys(),
        (QStringList {
            QStringLiteral("factory"), QStringLiteral("secret"), QStringLiteral("visible")}));
    // Without a policy every client sees everything again.
    channel->setAccessPolicy(nullptr);
    // The same guest that was listed two objects above now gets three, so the policy in force at
    // the time of the request decides, not the one at the time of connecting.
    QCOMPARE(guest->init().keys().size(), 3);
}

// An empty answer column means that the client must receive nothing at all. A %1 in a warning
// stands for the address of visible, which refusals() fills in.
void tst_AccessPolicy::refusals_data()
{
    QTest::addColumn<bool>("errors");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("warning");

    const QString unknownSecret = QStringLiteral("Unknown object encountered \"secret\"");
    const QString refusedReset
        = QStringLiteral("Refusing to invoke method \"reset()\" on object "
                         "Counter(0x%1) that the access policy does not allow");
    const QString refusedLabel
        = QStringLiteral("Refusing to write property label of object "
                         "Counter(0x%1) that the access policy does not allow");
    const QByteArray callSecret
        = R"({"type":6,"object":"secret","method":"reset","args":[],"id":7})";
    const QByteArray reset = R"({"type":6,"object":"visible","method":"reset","args":[],"id":7})";
    // The write carries an id as well, which the reply with a reason repeats.
    const QByteArray writeLabel = R"({"type":9,"object":"visible","property":)"
        + QByteArray::number(propertyIndex("label")) + R"(,"value":"changed","id":7})";

    // Without the errors extension, a call on a hidden object gets no reply although it has an id,
    // whereas a refused call on a visible object is answered with null.
    QTest::newRow("a hidden object is unknown to the client")
        << false << callSecret << QByteArray() << unknownSecret;
    // The code is unknownObject and not accessDenied, so the reply does not tell the client that
    // the object exists.
    QTest::newRow("a hidden object is unknown to the client, with reasons")
        << true << callSecret
        << QByteArray(R"({"type":10,"id":7,"data":null,"error":{"code":"unknownObject",)"
                      R"("message":"No object is published as \"secret\""}})")
        << unknownSecret;
    QTest::newRow("a refused call is answered with null")
        << false << reset << QByteArray(R"({"type":10,"id":7,"data":null})") << refusedReset;
    QTest::newRow("a refused call is answered with its reason")
        << true << reset
        << QByteArray(R"({"type":10,"id":7,"data":null,"error":{"code":"accessDenied",)"
                      R"("message":"The host does not allow this client that request"}})")
        << refusedReset;
    // Unlike a refused call, a refused write gets no null answer, even though the request has an
    // id.
    QTest::newRow("a refused write is dropped")
        << false << writeLabel << QByteArray() << refusedLabel;
    QTest::newRow("a refused write is answered with its reason")
        << true << writeLabel
        << QByteArray(R"({"type":10,"id":7,"data":null,"error":{"code":"accessDenied",)"
                      R"("message":"The host does not allow this client that request"}})")
        << refusedLabel;
}

void tst_AccessPolicy::refusals()
{
    QFETCH(bool, errors);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QString, warning);

    // A call to reset leaves a count of 0, so starting from 5 shows whether a refused one was
    // carried out after all.
    visible.setCount(5);
    initialise(guest, errors);
    WarningCatcher catcher;
    guest->deliver(message(request));
    // The rows about the hidden object have no placeholder, and QString::arg() would print a
    // warning of its own for them, which the catcher would then pick up. The address is written in
    // base 16 without padding, so 4096 becomes 0x1000.
    if (warning.contains(QLatin1String("%1")))
        warning = warning.arg(quintptr(&visible), 0, 16);
    QCOMPARE(catcher.take(), QStringList {warning});
    // Comparing the whole list also catches an extra message, not just a wrong one.
    QCOMPARE(guest->messages,
        answer.isEmpty() ? QVector<QJsonObject>() : QVector<QJsonObject> {message(answer)});
    QCOMPARE(visible.count(), 5);
    QCOMPARE(secret.count(), 3);
    QCOMPARE(visible.label(), QStringLiteral("abc"));

    // The same request from a client that may do everything goes through.
    initialise(admin, errors);
    admin->deliver(message(request));
    QCOMPARE(catcher.take(), QStringList());
    // Each row changes just one of these three. The checks above found them at 5, "abc" and 3, so
    // one of them holding now proves that the admin's request took effect.
    QVERIFY(
        visible.count() == 0 || visible.label() == QLatin1String("changed") || secret.count() == 0);
}

void tst_AccessPolicy::refusedSignalConnections_data()
{
    QTest::addColumn<bool>("errors");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("refused silently") << false << QByteArray();
    QTest::newRow("refused with its reason")
        << true
        << QByteArray(R"({"type":10,"id":7,"data":null,"error":{"code":"accessDenied",)"
                      R"("message":"The host does not allow this client that request"}})");
}

// A client may not hear a signal that the policy keeps from it, even when another client
// connected to it; that client hears it.
void tst_AccessPolicy::refusedSignalConnections()
{
    QFETCH(bool, errors);
    QFETCH(QByteArray, answer);

    // indexOfSignal() wants the full normalized signature and returns -1 when nothing matches.
    const int finished = Counter::staticMetaObject.indexOfSignal("finished(bool)");
    const auto connectTo = [](int signal) {
        return QJsonObject {{QStringLiteral("type"), 7},
            {QStringLiteral("object"), QStringLiteral("visible")},
            {QStringLiteral("signal"), signal}, {QStringLiteral("id"), 7}};
    };
    initialise(guest, errors);
    initialise(admin, errors);
    WarningCatcher catcher;
    // The guest asks first, while no client is connected to the signal; the admin's later request
    // must succeed regardless of that refusal.
    guest->deliver(connectTo(finished));
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("Refusing to connect to signal \"finished\" of object "
                                    "Counter(0x%1) that the access policy does not allow")
                         .arg(quintptr(&visible), 0, 16)});
    QCOMPARE(guest->messages,
        answer.isEmpty() ? QVector<QJsonObject>() : QVector<QJsonObject> {message(answer)});
    admin->deliver(connectTo(finished));
    QCOMPARE(catcher.take(), QStringList());
    guest->messages.clear();
    admin->messages.clear();

    Q_EMIT visible.finished(true);
    // Collects the index from every signal message of a client, so a duplicate or a foreign signal
    // would show up in the comparison as well.
    const auto signalsOf = [](RecordingTransport *transport) {
        QList<int> indices;
        for (const QJsonObject &message :
            transport->messagesOfType(QMetaObjectPublisher::TypeSignal))
            indices.append(message.value(QStringLiteral("signal")).toInt());
        return indices;
    };
    // By now the channel forwards the signal for the admin, so an empty list shows that the
    // delivery is decided per client.
    QCOMPARE(signalsOf(guest), QList<int>());
    QCOMPARE(signalsOf(admin), QList<int> {finished});
}

// Both clients try to connect to the hidden object and both send a type 4 message, as the tests do
// before they expect property updates. Any difference afterwards comes from the policy alone.
void tst_AccessPolicy::hiddenObjectsSendNothing()
{
    const QByteArray connect = R"({"type":7,"object":"secret","signal":)"
        + QByteArray::number(Counter::staticMetaObject.indexOfSignal("finished(bool)")) + "}";
    for (RecordingTransport *transport : {admin, guest}) {
        initialise(transport, false);
        transport->deliver(message(connect));
        transport->deliver(R"({"type":4})");
    }
    WarningCatcher catcher;
    Q_EMIT secret.finished(true);
    secret.setCount(9);
    visible.setCount(8);
    // The batch must already be scheduled by the changes. sendBatch() then sends it at once,
    // without waiting for the timer.
    QVERIFY(censusOf(channel).updateTimerActive);
    sendBatch(channel);
    QCOMPARE(guest->messagesOfType(2).size(), 1);
    QCOMPARE(admin->messagesOfType(2).size(), 1);
    QCOMPARE(guest->messagesOfType(1).size(), 0);
    QCOMPARE(admin->messagesOfType(1).size(), 1);
    const QJsonArray guestEntries
        = guest->messagesOfType(2).first()[QStringLiteral("data")].toArray();
    // Two objects changed, secret to 9 and visible to 8. The admin's single update has an entry
    // for each, while the guest's has just the one for visible.
    QCOMPARE(guestEntries.size(), 1);
    QCOMPARE(guestEntries.first()[QStringLiteral("object")].toString(), QStringLiteral("visible"));
    QCOMPARE(admin->messagesOfType(2).first()[QStringLiteral("data")].toArray().size(), 2);
}

void tst_AccessPolicy::isolatedWrappedObjects_data()
{
    QTest::addColumn<bool>("isolate");
    QTest::newRow("by default any client reaches a wrapped object by its id") << false;
    QTest::newRow("isolated, only the client it was sent to reaches it") << true;
}

void tst_AccessPolicy::isolatedWrappedObjects()
{
    QFETCH(bool, isolate);
    // With the policy removed, isolation is the only thing left that can keep the guest from an
    // object.
    channel->setAccessPolicy(nullptr);
    channel->setIsolateWrappedObjects(isolate);
    QCOMPARE(channel->isolateWrappedObjects(), isolate);

    // The admin receives the new counter as a result, so under isolation it is the only client
    // that knows this id.
    const QString id
        = admin->invoke(QStringLiteral("factory"), QStringLiteral("make"))[QStringLiteral("id")]
              .toString();
    QVERIFY(!id.isEmpty());
    const QJsonObject reference {{QStringLiteral("id"), id}};

    WarningCatcher catcher;
    // Starting from null, held is set after the guest's write only if the reference was resolved.
    // The factory is shared between tests and may still hold an object from an earlier one.
    factory.setHeld(nullptr);
    const QJsonValue count = guest->invoke(id, QStringLiteral("scale"), {2});
    const QJsonValue taken
        = guest->invoke(QStringLiteral("factory"), QStringLiteral("take"), {reference});
    guest->deliver(holdRequest(reference));
    // With isolation, the reference resolves to nothing and held stays null; without it, the write
    // stores the counter.
    QCOMPARE(factory.held() != nullptr, !isolate);
    if (isolate) {
        // The two refusals look different to the guest: a call on the unknown id gets no answer,
        // while a call on the factory runs with a null argument and returns -1.
        QVERIFY(count.isUndefined());
        QCOMPARE(taken, QJsonValue(-1));
        // Refused as an unknown target, and as an argument that names no object.
        const QStringList warnings = catcher.take();
        // The call to scale was the guest's first request, so its warning comes first. The later
        // warnings come from the argument and the write.
        QCOMPARE(warnings.first(), QStringLiteral("Unknown object encountered \"%1\"").arg(id));
        QVERIFY(warnings.contains(QStringLiteral("No wrapped object \"%1\"").arg(id)));
    } else {
        QCOMPARE(count, QJsonValue(6));
        QCOMPARE(taken, QJsonValue(1));
        QCOMPARE(catcher.take(), QStringList());
    }
    // The client that it was sent to always reaches it.
    QCOMPARE(admin->invoke(id, QStringLiteral("scale"), {2}), QJsonValue(6));
    QCOMPARE(admin->invoke(QStringLiteral("factory"), QStringLiteral("take"), {reference}),
        QJsonValue(1));
}

// Isolated, the registered objects' changes still reach every client, and a wrapped object
// that a registered object's property comes to hold is known from then on to every client
// that got the change.
void tst_AccessPolicy::isolationWithUpdatesOfRegisteredObjects()
{
    channel->setAccessPolicy(nullptr);
    channel->setIsolateWrappedObjects(true);
    initialise(admin, false);
    initialise(guest, false);
    // So far only the admin has been sent this counter; the guest has to learn of it through the
    // update below.
    const QString id
        = admin->invoke(QStringLiteral("factory"), QStringLiteral("make"))[QStringLiteral("id")]
              .toString();
    QVERIFY(!id.isEmpty());
    for (RecordingTransport *client : {admin, guest}) {
        client->deliver(R"({"type": 4})");
        client->messages.clear();
    }

    visible.setCount(8);
    // The census maps the id back to the C++ object, which lets the test change it directly
    // instead of through a client.
    auto *made = qobject_cast<Counter *>(censusOf(channel).wrapped.value(id));
    QVERIFY(made);
    factory.setHeld(made);
    // A failing QCOMPARE returns from the function at once, and cleanup() does not touch held, so
    // the guard keeps the counter from staying in the shared factory.
    const auto letGo = qScopeGuard([this] { factory.setHeld(nullptr); });
    sendBatch(channel);

    const QString held = QString::number(Factory::staticMetaObject.indexOfProperty("held"));
    for (RecordingTransport *client : {admin, guest}) {
        const QVector<QJsonObject> updates = client->messagesOfType(2);
        QCOMPARE(updates.size(), 1);
        // Keyed by object id, the entries can be checked whatever their order. Within an entry,
        // the properties are keyed by their index written as a string.
        QHash<QString, QJsonObject> entries;
        for (const QJsonValue &entry : updates.first().value(QStringLiteral("data")).toArray()) {
            entries.insert(entry.toObject().value(QStringLiteral("object")).toString(),
                entry.toObject().value(QStringLiteral("properties")).toObject());
        }
        QCOMPARE(
            entries.value(QStringLiteral("visible")).value(QString::number(propertyIndex("count"))),
            QJsonValue(8));
        // The new value of held arrives as an object with an id. It must be the id that the admin
        // got from make, not a second one for the same counter.
        QCOMPARE(entries.value(QStringLiteral("factory"))
                     .value(held)
                     .toObject()
                     .value(QStringLiteral("id"))
                     .toString(),
            id);
    }
    // The guest got the object through the registered one, so it reaches it now.
    QCOMPARE(guest->invoke(id, QStringLiteral("scale"), {2}), QJsonValue(6));
    // And the wrapped object's own changes go to both.
    for (RecordingTransport *client : {admin, guest}) {
        client->deliver(R"({"type": 4})");
        client->messages.clear();
    }
    made->setCount(5);
    sendBatch(channel);
    for (RecordingTransport *client : {admin, guest}) {
        const QVector<QJsonObject> updates = client->messagesOfType(2);
        // The counter is the only object changed since the last batch, so the first entry has to
        // name it, for the guest as well as for the admin.
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.first()
                     .value(QStringLiteral("data"))
                     .toArray()
                     .at(0)
                     .toObject()
                     .value(QStringLiteral("object"))
                     .toString(),
            id);
    }
}

void tst_AccessPolicy::objectsReachOnlyClientsThatMaySeeThem_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("held by a hidden object when the first init describes it")
        << QStringLiteral("first init");
    QTest::newRow("carried by a signal of a hidden object") << QStringLiteral("signal");
    QTest::newRow("of a hidden class, returned by a visible object") << QStringLiteral("result");
}

// An object reaches a client only through a path that lets the client see it: the guest
// never learns of it, never gets its changes, and is never listed as knowing it.
void tst_AccessPolicy::objectsReachOnlyClientsThatMaySeeThem()
{
    QFETCH(QString, path);
    // A separate channel lets the vault hold a counter before any client has sent init, which the
    // shared fixture does not allow since its factory is registered empty.
    QTarvel vaulted;
    RecordingTransport visitor;
    VaultPolicy vaultPolicy;
    vaultPolicy.guests = {&visitor};
    vaulted.setAccessPolicy(&vaultPolicy);
    Factory vault;
    Factory open;
    auto *held = new Counter(&vault);
    vault.setHeld(held);
    vaulted.registerObject(QStringLiteral("vault"), &vault);
    vaulted.registerObject(QStringLiteral("open"), &open);
    RecordingTransport trusted;
    vaulted.connectTo(&visitor);
    vaulted.connectTo(&trusted);
    // The visitor sends init before the trusted client does, so the first description of the
    // objects is made for a client that may not see the vault.
    QCOMPARE(visitor.init().keys(), QStringList {QStringLiteral("open")});
    trusted.init();

    // The object that the visitor must not learn of. Each path sets it differently, and the checks
    // further down are the same for all.
    QObject *reached = nullptr;
    if (path == QLatin1String("first init")) {
        reached = held;
    } else if (path == QLatin1String("signal")) {
        // The trusted client has to be connected to the signal, or the channel would have no
        // reason to send the new factory to anyone.
        trusted.deliver(QJsonObject {{QStringLiteral("type"), 7},
            {QStringLiteral("object"), QStringLiteral("vault")},
            {QStringLiteral("signal"),
                Factory::staticMetaObject.indexOfSignal("madeNested(QObject*)")}});
        vault.announceNested();
        // value(0) gives a null pointer when there is no such child, so the check of reached fails
        // in an orderly way where first() would not.
        reached = vault.findChildren<Factory *>().value(0);
    } else {
        // The visitor may call make, but the result is a counter, a class hidden from it, so it
        // gets null. The counter exists all the same and is found as a child of open.
        QCOMPARE(visitor.invoke(QStringLiteral("open"), QStringLiteral("make")), QJsonValue());
        reached = open.findChild<Counter *>();
    }
    QVERIFY(reached);

    // Looks at the channel's own records and not at the traffic, so an object that was wrongly
    // noted as known to the visitor is found even if nothing was sent.
    const Census census = censusOf(&vaulted);
    for (auto it = census.objects.constBegin(); it != census.objects.constEnd(); ++it)
        QVERIFY2(!it->knownTo.contains(&visitor), qPrintable(it->ids.join(QLatin1Char(' '))));
    QVERIFY(census.inconsistencies.isEmpty());
    for (const QJsonObject &sent : qAsConst(visitor.messages)) {
        const QByteArray text = QJsonDocument(sent).toJson(QJsonDocument::Compact);
        // The marker appears in the description of a wrapped object. Finding it fails the test
        // unless the message has type 10, the type that answers have.
        QVERIFY2(!text.contains("__QObject*__") || sent.value(QStringLiteral("type")).toInt() == 10,
            text.constData());
    }
    // Its changes do not reach the guest either.
    visitor.deliver(R"({"type": 4})");
    // The type 4 message precedes this batch as it does the ones that clients receive, so the
    // silence checked below is not due to a missing one.
    visitor.messages.clear();
    // Either branch makes a real change: a counter goes up by one, and the nested factory lets go
    // of the counter it held.
    if (auto *counter = qobject_cast<Counter *>(reached))
        counter->setCount(counter->count() + 1);
    else
        qobject_cast<Factory *>(reached)->setHeld(nullptr);
    sendBatch(&vaulted);
    QCOMPARE(visitor.messages, QVector<QJsonObject>());
}

// An object that the policy hides converts as an unknown id, in a call and in a write.
void tst_AccessPolicy::hiddenObjectsAreNoValues()
{
    // The reference names a registered object by its published id. The admin's requests below show
    // that such an id is accepted as a value, so only the policy makes the guest's attempt fail.
    const QJsonObject reference {{QStringLiteral("id"), QStringLiteral("secret")}};
    factory.setHeld(nullptr);
    WarningCatcher catcher;
    QCOMPARE(guest->invoke(QStringLiteral("factory"), QStringLiteral("take"), {reference}),
        QJsonValue(-1));
    guest->deliver(holdRequest(reference));
    QCOMPARE(factory.held(), nullptr);
    QVERIFY(catcher.take().contains(QStringLiteral("No wrapped object \"secret\"")));

    QCOMPARE(admin->invoke(QStringLiteral("factory"), QStringLiteral("take"), {reference}),
        QJsonValue(1));
    admin->deliver(holdRequest(reference));
    QCOMPARE(factory.held(), &secret);
    // cleanup() leaves held alone, so the registered counter is taken out of the shared factory
    // here.
    factory.setHeld(nullptr);
}

void tst_AccessPolicy::wrappedObjectLimit_data()
{
    QTest::addColumn<bool>("errors");
    QTest::newRow("past the limit a result is null") << false;
    QTest::newRow("past the limit a result is refused with its reason") << true;
}

void tst_AccessPolicy::wrappedObjectLimit()
{
    QFETCH(bool, errors);
    // The cast gives both sides the type int, since QCOMPARE wants operands of the same type and
    // the default is an enumerator.
    QCOMPARE(
        channel->maxWrappedObjectsPerClient(), int(QTarvel::DefaultMaxWrappedObjectsPerClient));
    channel->setMaxWrappedObjectsPerClient(2);
    initialise(guest, errors);
    initialise(admin, false);

    const QByteArray make = R"({"type":6,"object":"factory","method":"make","args":[],"id":5})";
    for (int i = 0; i < 2; ++i) {
        guest->deliver(message(make));
        // takeLast() removes the answer as it is checked, so the list is empty again before the
        // refused request and can be compared as a whole afterwards.
        QVERIFY(guest->messages.takeLast()[QStringLiteral("data")].isObject());
    }
    WarningCatcher catcher;
    guest->deliver(message(make));
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvel: refused to publish another object to a client "
                                    "that already holds 2")});
    // The call is answered in both modes, with null data and the same id; the errors extension
    // only adds the reason.
    const QJsonObject refused = errors
        ? message(R"({"type":10,"id":5,"data":null,"error":{"code":"limitExceeded",)"
                  R"("message":"The client holds as many objects as it may"}})")
        : message(R"({"type":10,"id":5,"data":null})");
    QCOMPARE(guest->messages, QVector<QJsonObject> {refused});
    // Another client has its own count.
    admin->deliver(message(make));
    QVERIFY(admin->messages.takeLast()[QStringLiteral("data")].isObject());
}

void tst_AccessPolicy::objectsReceivedInSignalsAreNotCountedAgainstTheLimit()
{
    channel->setAccessPolicy(nullptr);
    channel->setMaxWrappedObjectsPerClient(2);
    initialise(admin, false);
    admin->deliver(QJsonObject {{QStringLiteral("type"), 7},
        {QStringLiteral("object"), QStringLiteral("factory")},
        {QStringLiteral("signal"),
            Factory::staticMetaObject.indexOfSignal("madeMany(QVariantList)")}});
    // Three objects are sent at once although the limit is 2. The signal has one argument, the
    // list, so the size is that of the first element of args and not of args itself.
    factory.announceMany(3);
    const QVector<QJsonObject> announced = admin->messagesOfType(1);
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.first()[QStringLiteral("args")].toArray().first().toArray().size(), 3);
    // Its own requests may still publish as many as the limit allows.
    for (int i = 0; i < 2; ++i)
        QVERIFY(admin->invoke(QStringLiteral("factory"), QStringLiteral("make")).isObject());
    WarningCatcher catcher;
    // The admin has now received five objects, three by signal and two as results. Only the two
    // count, so this third request is the first to be refused.
    QCOMPARE(admin->invoke(QStringLiteral("factory"), QStringLiteral("make")), QJsonValue());
    QCOMPARE(catcher.take().size(), 1);
    QVERIFY(censusOf(channel).inconsistencies.isEmpty());
}

// Under isolation, objects that a wrapped object's signal carries go to that object's
// clients, and only they may reach them and hold them against their limit.
void tst_AccessPolicy::objectsInASignalOfAWrappedObject_data()
{
    // The signal column holds the full signature needed for the index lookup; the announce column
    // names the method that emits it.
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QByteArray>("announce");

    QTest::newRow("objects in a list")
        << QByteArray("madeMany(QVariantList)") << QByteArray("announceMany");
    QTest::newRow("an object held by a carried object")
        << QByteArray("madeNested(QObject*)") << QByteArray("announceNested");
}

void tst_AccessPolicy::objectsInASignalOfAWrappedObject()
{
    QFETCH(QByteArray, signal);
    QFETCH(QByteArray, announce);

    channel->setAccessPolicy(nullptr);
    channel->setIsolateWrappedObjects(true);
    channel->setMaxWrappedObjectsPerClient(3);
    initialise(admin, false);
    initialise(guest, false);
    // The admin alone receives this inner factory, so its id is the one under which the signal is
    // connected and the announcing method called.
    const QString id = admin
                           ->invoke(QStringLiteral("factory"),
                               QStringLiteral("makeFactory"))[QStringLiteral("id")]
                           .toString();
    QVERIFY(!id.isEmpty());
    admin->deliver(QJsonObject {{QStringLiteral("type"), 7}, {QStringLiteral("object"), id},
        {QStringLiteral("signal"), Factory::staticMetaObject.indexOfSignal(signal.constData())}});
    // announceMany takes the number of objects to make, here 2, while announceNested takes no
    // arguments.
    admin->invoke(id, QString::fromLatin1(announce),
        announce == "announceMany" ? QJsonArray {2} : QJsonArray());
    const QVector<QJsonObject> announced = admin->messagesOfType(1);
    QCOMPARE(announced.size(), 1);
    QVERIFY(guest->messagesOfType(1).isEmpty());
    // The ids of the objects that only the admin was sent.
    const QJsonValue carried = announced.first()[QStringLiteral("args")].toArray().first();
    // For a list, the id is in its first element. For a nested factory, it is in the description:
    // the entry for held is picked by its index, which is 1 because QObject's objectName comes
    // before it, and element 3 of that entry is the value, itself an object with an id.
    const QString carriedId = carried.isArray()
        ? carried.toArray().first()[QStringLiteral("id")].toString()
        : carried[QStringLiteral("data")][QStringLiteral("properties")]
              .toArray()
              .at(Factory::staticMetaObject.indexOfProperty("held"))
              .toArray()
              .at(3)[QStringLiteral("id")]
              .toString();
    QVERIFY(!carriedId.isEmpty());

    WarningCatcher catcher;
    // The guest knows the exact id and still gets no answer, so under isolation knowing the id is
    // not enough.
    QVERIFY(guest->invoke(carriedId, QStringLiteral("count")).isUndefined());
    // The guest holds none of them: its limit still lets it receive objects.
    for (int i = 0; i < channel->maxWrappedObjectsPerClient(); ++i)
        QVERIFY(guest->invoke(QStringLiteral("factory"), QStringLiteral("make")).isObject());
}

// Runs the tests with a QCoreApplication, so no display is needed. The include that follows is
// required because classes with Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(tst_AccessPolicy)

#include "tst_accesspolicy.moc"
