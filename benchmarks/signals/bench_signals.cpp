// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The cost of a relayed emission, against a slot that builds its message by hand and
// against the number of watched objects, and the cost of a property update batch against
// building the same message by hand.

#include "benchutil.h"
#include "texttransport.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaProperty>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

using TestHost::TextTransport;

class Watched : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QString label READ label NOTIFY labelChanged)
public:
    int value() const { return m_value; }
    void setValue(int value)
    {
        m_value = value;
        Q_EMIT valueChanged();
    }
    QString label() const { return QStringLiteral("label"); }

Q_SIGNALS:
    void valueChanged();
    void labelChanged();
    void pinged(int count);

private:
    int m_value = 0;
};

// A channel with one transport whose client has initialised: every registered object
// is watched, its notify signals and its destruction connected to the relay. The first
// object is watched, and subscribed to, before all others, so that its connections to the
// relay are the oldest: a sender lookup that walks the relay's incoming connections
// would meet all the others first.
struct WatchedChannel
{
    explicit WatchedChannel(int objectCount)
    {
        objects.reserve(objectCount);
        for (int i = 0; i < objectCount; ++i)
            objects.push_back(std::make_unique<Watched>());
        channel.registerObject(QStringLiteral("0"), first());
        channel.connectTo(&transport);
        deliver(
            {{QStringLiteral("type"), QMetaObjectPublisher::TypeInit}, {QStringLiteral("id"), 0}});
        deliver({{QStringLiteral("type"), QMetaObjectPublisher::TypeConnectToSignal},
            {QStringLiteral("object"), QStringLiteral("0")},
            {QStringLiteral("signal"), Watched::staticMetaObject.indexOfSignal("pinged(int)")}});

        // Registered after the init, so watched at once; the transport stays connected, as a
        // disconnection would end its subscription: the warning of each late registration is
        // silenced.
        const QtMessageHandler previous
            = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        for (int i = 1; i < objectCount; ++i)
            channel.registerObject(QString::number(i), objects[i].get());
        qInstallMessageHandler(previous);
    }
    Watched *first() { return objects.front().get(); }
    QMetaObjectPublisher *publisher() { return QTarvelPrivate::get(&channel)->publisher; }
    void deliver(const QJsonObject &message)
    {
        Q_EMIT transport.messageReceived(message, &transport);
    }

    std::vector<std::unique_ptr<Watched>> objects;
    QTarvel channel;
    TextTransport transport;
};

// An emission of a signal that a client subscribed to, sent as a signal message.
std::function<void()> subscribedEmission(WatchedChannel &watched)
{
    Watched *emitter = watched.first();
    return [emitter] { Q_EMIT emitter->pinged(1); };
}

// An emission of a notify signal, recorded for the next batch.
std::function<void()> notifyEmission(WatchedChannel &watched)
{
    Watched *emitter = watched.first();
    return [emitter] { emitter->setValue(emitter->value() + 1); };
}

void batch(int objectCount)
{
    WatchedChannel watched(objectCount);
    QMetaObjectPublisher *publisher = watched.publisher();
    for (const auto &object : watched.objects)
        object->setValue(1);
    // Each batch takes the changes it sends: every object notifies again before the next,
    // outside the measured part.
    const auto record = [&watched] {
        for (const auto &object : watched.objects)
            Q_EMIT object->valueChanged();
    };
    int recorded = 0;
    for (const auto &object : publisher->census().objects)
        recorded += object.pendingSignals.isEmpty() ? 0 : 1;
    if (recorded != objectCount)
        qFatal("expected %d recorded objects, got %d", objectCount, recorded);

    const auto sendBatch = [publisher, &watched] {
        publisher->setClientIsIdle(&watched.transport, true);
        publisher->sendPendingPropertyUpdates();
    };
    const auto batchCost = [&](int batches) {
        BenchUtil::Sections sections;
        for (int i = 0; i < batches; ++i) {
            record();
            sections.start();
            sendBatch();
            sections.stop();
        }
        return sections.perSection();
    };

    // The floor: read the same properties and build the same message by hand, with every
    // key string made once beforehand.
    const QMetaObject &metaObject = Watched::staticMetaObject;
    const QMetaProperty valueProperty = metaObject.property(metaObject.indexOfProperty("value"));
    const QString signalKey = QString::number(valueProperty.notifySignalIndex());
    const QString propertyKey = QString::number(valueProperty.propertyIndex());
    std::vector<QString> ids;
    for (int i = 0; i < objectCount; ++i)
        ids.push_back(QString::number(i));
    const QString typeKey = QStringLiteral("type");
    const QString dataKey = QStringLiteral("data");
    const QString objectKey = QStringLiteral("object");
    const QString signalsKey = QStringLiteral("signals");
    const QString propertiesKey = QStringLiteral("properties");
    QByteArray floorText;
    const auto buildByHand = [&] {
        QJsonArray entries;
        for (int i = 0; i < objectCount; ++i) {
            const QVariant value = valueProperty.read(watched.objects[i].get());
            QJsonObject entry;
            entry[objectKey] = ids[i];
            entry[signalsKey] = QJsonObject {{signalKey, QJsonArray()}};
            entry[propertiesKey] = QJsonObject {{propertyKey, QJsonValue::fromVariant(value)}};
            entries.append(entry);
        }
        QJsonObject message;
        message[typeKey] = QMetaObjectPublisher::TypePropertyUpdate;
        message[dataKey] = entries;
        floorText = QJsonDocument(message).toJson(QJsonDocument::Compact);
    };
    sendBatch();
    buildByHand();
    // The same entries; the library lists them in the order of its tables.
    if (watched.transport.lastText.size() != floorText.size())
        qFatal("the batch differs from the one built by hand");
    // As BenchUtil::inTurns() measures a heavy call: warmed up, then in turns with the floor.
    for (int i = 0; i < 2; ++i) {
        record();
        sendBatch();
    }
    double measured = std::numeric_limits<double>::max();
    double floor = std::numeric_limits<double>::max();
    for (int turn = 0; turn < (BenchUtil::countingInstructions() ? 1 : 3); ++turn) {
        measured = std::min(measured, batchCost(BenchUtil::countingInstructions() ? 3 : 20));
        floor = std::min(floor, BenchUtil::cost(buildByHand, 3, true));
    }
    if (watched.transport.lastText.size() != floorText.size())
        qFatal("the last batch differs from the one built by hand");

    BenchUtil::reportCost(
        "batch of 1000 objects, one changed property each, per object", measured / objectCount);
    BenchUtil::reportCost("floor: reading them, building the message by hand, toJson, per object",
        floor / objectCount);
    BenchUtil::reportRatio("batch / floor", measured, floor);
}

// The floor of a relay: a slot written for this one signal that builds the same
// message, with its keys made once beforehand, and serialises it.
class HandWrittenRelay : public QObject
{
    Q_OBJECT
public:
    explicit HandWrittenRelay(Watched *emitter)
        : signalIndex(Watched::staticMetaObject.indexOfSignal("pinged(int)"))
    {
        connect(emitter, &Watched::pinged, this, &HandWrittenRelay::relay);
    }
    void relay(int count)
    {
        QJsonObject message;
        message[typeKey] = QMetaObjectPublisher::TypeSignal;
        message[objectKey] = id;
        message[signalKey] = signalIndex;
        message[argsKey] = QJsonArray {count};
        text = QJsonDocument(message).toJson(QJsonDocument::Compact);
    }

    const QString typeKey = QStringLiteral("type");
    const QString objectKey = QStringLiteral("object");
    const QString signalKey = QStringLiteral("signal");
    const QString argsKey = QStringLiteral("args");
    const QString id = QStringLiteral("0");
    const int signalIndex;
    QByteArray text;
};

void relayed()
{
    WatchedChannel few(10);
    WatchedChannel many(10000);
    Watched floorEmitter;
    HandWrittenRelay floorRelay(&floorEmitter);

    subscribedEmission(few)();
    Q_EMIT floorEmitter.pinged(1);
    if (few.transport.lastText != floorRelay.text)
        qFatal("the signal message differs from the one built by hand");

    const auto [fewCost, floorCost] = BenchUtil::inTurns(
        subscribedEmission(few), [&floorEmitter] { Q_EMIT floorEmitter.pinged(1); });
    const auto [fewAgain, manyCost]
        = BenchUtil::inTurns(subscribedEmission(few), subscribedEmission(many));
    BenchUtil::reportCost("relayed emission as a signal message, 10 watched objects", fewCost);
    BenchUtil::reportCost("floor: a slot that builds the message by hand, toJson", floorCost);
    BenchUtil::reportRatio("relayed emission / floor", fewCost, floorCost);
    BenchUtil::reportCost("relayed emission as a signal message, 10000 watched objects", manyCost);
    BenchUtil::reportRatio(
        "relayed emission, 10000 / 10 watched objects (bound 1.2)", manyCost, fewAgain);
}

void notify()
{
    WatchedChannel few(10);
    WatchedChannel many(10000);
    const auto [fewCost, manyCost] = BenchUtil::inTurns(notifyEmission(few), notifyEmission(many));
    BenchUtil::reportCost("recorded notify emission, 10 watched objects", fewCost);
    BenchUtil::reportCost("recorded notify emission, 10000 watched objects", manyCost);
    BenchUtil::reportRatio(
        "recorded notify emission, 10000 / 10 watched objects (bound 1.2)", manyCost, fewCost);
}

} // namespace

// With an argument, runs only the named part: relayed, notify or batch.
int main(int argc, char **argv)
{
    BenchUtil::setup(argc, argv);
    QCoreApplication app(argc, argv);
    const QByteArray only = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const auto runs = [&only](const char *part) { return only.isEmpty() || only == part; };
    if (runs("relayed"))
        relayed();
    if (runs("notify"))
        notify();
    if (runs("batch"))
        batch(1000);
    return 0;
}

#include "bench_signals.moc"
