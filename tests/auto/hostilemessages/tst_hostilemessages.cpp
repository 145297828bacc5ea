// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Random, mostly malformed client messages against a channel with live, wrapped and
// dying objects and coming and going transports. The answers are tested elsewhere; here
// the engine's census must find its records consistent, and nothing may crash, leak or touch freed
// memory, which the sanitizer build checks.

#include "enginecensus.h"
#include "fixtures.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QRandomGenerator>
#include <QtTest/QTest>

// Feeds 5000 random messages per seed into a QTarvel channel that has a Factory and a Counter
// registered and three RecordingTransports connected. randomMessages() delivers what
// randomMessage() builds and gathers ids of wrapped objects from the answers in knownIds.
// randomObjectName() draws on those ids, so later messages address objects that were really handed
// out and may have died since. Between deliveries the test also swaps transports, toggles blocked
// updates and runs deferred deletions. The choices come from one generator seeded per row, so an
// added or reordered draw changes every message after it.
class Factory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *latest READ latest NOTIFY latestChanged)
public:
    QObject *latest() const { return m_latest; }

    Q_INVOKABLE QObject *make()
    {
        auto *counter = new Counter(this);
        // Set before the signals go out, so that whoever reads latest on latestChanged gets the
        // new counter.
        m_latest = counter;
        Q_EMIT latestChanged();
        Q_EMIT made(counter);
        return counter;
    }
    Q_INVOKABLE QVariantList makeMany(int count)
    {
        QVariantList list;
        // The count comes from a client, so it is clamped: 1999 makes 4 counters and -5 makes
        // none.
        for (int i = 0; i < qBound(0, count, 4); ++i)
            list.append(QVariant::fromValue<QObject *>(make()));
        return list;
    }
    // Deletes at once, in the middle of the client's call. A second call finds the QPointer null
    // and does nothing.
    Q_INVOKABLE void destroyLatest() { delete m_latest.data(); }
    Q_INVOKABLE int take(QObject *object, int value) { return object ? value : -value; }
    Q_INVOKABLE QString take(const QString &text) { return text; }
    Q_INVOKABLE QJsonValue echo(const QJsonValue &value) { return value; }
    Q_INVOKABLE QVariant variant(const QVariant &value) { return value; }

Q_SIGNALS:
    void latestChanged();
    void made(QObject *object);

private:
    // Goes null by itself when a client or the channel deletes the counter, so latest() never
    // returns a dangling pointer.
    QPointer<QObject> m_latest;
};

class tst_HostileMessages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void randomMessages_data();
    void randomMessages();

private:
    static void checkTables(QTarvel *channel);
    QJsonValue randomValue(int depth = 0);
    QJsonValue randomObjectName();
    QJsonObject randomMessage();

    QRandomGenerator random;
    // May hold duplicates and ids of objects that are already gone; both are wanted as input.
    QStringList knownIds;
};

// Names are drawn without regard to the addressed object, so many calls miss. The empty name and
// the signature "make(int)" are no plain method names at all.
static const char *const methodNames[]
    = {"make", "makeMany", "destroyLatest", "take", "echo", "variant", "scale", "reset", "setCount",
        "deleteLater", "destroyed", "run", "other", "", "make(int)"};

QJsonValue tst_HostileMessages::randomValue(int depth)
{
    // From depth 3 on only the scalar cases 0 to 5 are drawn, which ends the recursion, also the
    // one through randomObjectName().
    switch (random.bounded(depth > 2 ? 6 : 9)) {
    case 0:
        return QJsonValue();
    case 1:
        return random.bounded(2) == 1;
    case 2:
        return double(random.bounded(-5, 2000));
    case 3:
        return random.generateDouble() * 1e300;
    case 4:
        return QStringLiteral("text");
    case 5:
        // Inserting an undefined value into a QJsonObject leaves the key out, so this also yields
        // messages with missing members.
        return QJsonValue(QJsonValue::Undefined);
    case 6:
        return QJsonObject {{QStringLiteral("id"), randomObjectName()}};
    case 7: {
        QJsonArray array;
        for (int i = random.bounded(4); i > 0; --i)
            array.append(randomValue(depth + 1));
        return array;
    }
    default: {
        QJsonObject object;
        for (int i = random.bounded(3); i > 0; --i)
            object.insert(QString::number(i), randomValue(depth + 1));
        return object;
    }
    }
}

QJsonValue tst_HostileMessages::randomObjectName()
{
    const int pick = random.bounded(10);
    // While no id is known yet, these picks fall through to the two registered names, so 8 picks
    // in 10 name a registered object.
    if (pick < 6 && !knownIds.isEmpty())
        return knownIds.at(random.bounded(knownIds.size()));
    if (pick < 8)
        return random.bounded(2) ? QStringLiteral("factory") : QStringLiteral("counter");
    return randomValue(3);
}

QJsonObject tst_HostileMessages::randomMessage()
{
    QJsonObject message;
    if (random.bounded(20) != 0)
        message.insert(QStringLiteral("type"),
            random.bounded(30) == 0 ? randomValue(3) : QJsonValue(random.bounded(-1, 12)));
    if (random.bounded(5) != 0)
        message.insert(QStringLiteral("object"), randomObjectName());
    if (random.bounded(4) != 0)
        message.insert(QStringLiteral("id"),
            random.bounded(10) == 0 ? randomValue(3) : QJsonValue(random.bounded(100)));
    if (random.bounded(3) == 0)
        message.insert(QStringLiteral("method"), random.bounded(-2, 40));
    else
        message.insert(QStringLiteral("method"),
            QString::fromLatin1(methodNames[random.bounded(int(std::size(methodNames)))]));
    QJsonArray args;
    // Mostly 0 to 2 arguments, but one message in twenty draws from 0 to 11 and can so exceed the
    // ten that QMetaMethod::invoke takes.
    for (int i = random.bounded(random.bounded(20) == 0 ? 12 : 3); i > 0; --i)
        args.append(randomValue());
    message.insert(
        QStringLiteral("args"), random.bounded(10) == 0 ? randomValue(3) : QJsonValue(args));
    message.insert(QStringLiteral("signal"),
        random.bounded(15) == 0 ? randomValue(3) : QJsonValue(random.bounded(-2, 30)));
    message.insert(QStringLiteral("property"),
        random.bounded(15) == 0 ? randomValue(3) : QJsonValue(random.bounded(-2, 6)));
    message.insert(QStringLiteral("value"), randomValue());
    if (random.bounded(10) == 0)
        message.insert(QStringLiteral("data"), randomValue());
    return message;
}

// Collects the ids of wrapped objects that the host hands out, so later messages use them.
static void collectIds(const QJsonValue &value, QStringList &ids)
{
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectIds(element, ids);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.value(QStringLiteral("__QObject*__")).toBool())
            ids.append(object.value(QStringLiteral("id")).toString());
        // Goes on into the members of a wrapped object too, as its description can contain further
        // wrapped objects.
        for (const QJsonValue &member : object)
            collectIds(member, ids);
    }
}

void tst_HostileMessages::checkTables(QTarvel *channel)
{
    const Census census = censusOf(channel);
    // A failure returns from this function only, so the caller must ask QTest::currentTestFailed()
    // to stop.
    QVERIFY2(census.inconsistencies.isEmpty(), qPrintable(describe(census)));
}

void tst_HostileMessages::randomMessages_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
        QTest::addRow("seed %u", seed) << seed;
}

void tst_HostileMessages::randomMessages()
{
    QFETCH(quint32, seed);
    random.seed(seed);
    knownIds.clear();

    WarningCatcher warnings; // the warnings themselves are tested elsewhere
    auto *channel = new QTarvel;
    Factory factory;
    Counter counter;
    channel->registerObject(QStringLiteral("factory"), &factory);
    channel->registerObject(QStringLiteral("counter"), &counter);

    QVector<RecordingTransport *> transports;
    for (int i = 0; i < 3; ++i) {
        transports.append(new RecordingTransport);
        channel->connectTo(transports.last());
    }

    for (int round = 0; round < 5000; ++round) {
        RecordingTransport *transport = transports.at(random.bounded(transports.size()));
        transport->deliver(randomMessage());
        // Messages that the other transports received stay with them until a later round picks
        // them.
        for (const QJsonObject &sent : qAsConst(transport->messages))
            collectIds(sent, knownIds);
        transport->messages.clear();
        // Forgets the oldest ids: 201 shrink to 101, so recent objects are still hit often.
        if (knownIds.size() > 200)
            knownIds.erase(knownIds.begin(), knownIds.begin() + 100);

        // Each of the five actions comes about once in 40 rounds; the other 35 values do nothing.
        switch (random.bounded(40)) {
        case 0: // a client goes away and another comes
            // The transport dies while the channel may still have it connected. Its replacement
            // keeps the list at three.
            delete transports.takeAt(random.bounded(transports.size()));
            transports.append(new RecordingTransport);
            channel->connectTo(transports.last());
            break;
        case 1:
            channel->setBlockUpdates(!channel->blockUpdates());
            break;
        case 2:
            // No event loop runs here, so what deleteLater() posted must be sent by its event
            // type.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            break;
        case 3:
            counter.setCount(random.bounded(100));
            factory.make();
            break;
        case 4:
            // The transport stays in the list, so later rounds also deliver messages from a
            // disconnected one.
            channel->disconnectFrom(transports.at(random.bounded(transports.size())));
            break;
        default:
            break;
        }
        if (round % 200 == 0)
            QCoreApplication::processEvents();
        if (round % 50 == 0) {
            checkTables(channel);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("tables inconsistent after round %1").arg(round)));
        }
    }

    // Pending deletions run first, so the last check sees the records after the objects have gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    checkTables(channel);
    // The channel goes first, with transports still connected and both registered objects alive;
    // the transports are then deleted without a channel.
    delete channel;
    qDeleteAll(transports);
}

QTEST_GUILESS_MAIN(tst_HostileMessages)

#include "tst_hostilemessages.moc"
