// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The cost of a relayed emission, against a plain signal-slot call and against the
// number of watched objects, and the cost of a property update batch against building
// the same message by hand.

#include "benchutil.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAbstractTransport>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaProperty>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

class DiscardingTransport : public QTarvelAbstractTransport
{
    Q_OBJECT
public:
    void sendMessage(const QJsonObject &message) override { sent += message.size(); }
    qint64 sent = 0;
};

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

class Sink : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void onPinged(int count) { received += count; }

public:
    qint64 received = 0;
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
        deliver({{QStringLiteral("type"), TypeInit}, {QStringLiteral("id"), 0}});
        deliver({{QStringLiteral("type"), TypeConnectToSignal},
                 {QStringLiteral("object"), QStringLiteral("0")},
                 {QStringLiteral("signal"), Watched::staticMetaObject.indexOfSignal("pinged(int)")}});

        // Registered without a transport: watched at once, without the late-registration warning.
        channel.disconnectFrom(&transport);
        for (int i = 1; i < objectCount; ++i)
            channel.registerObject(QString::number(i), objects[i].get());
        channel.connectTo(&transport);
    }
    Watched *first() { return objects.front().get(); }
    QMetaObjectPublisher *publisher() { return QTarvelPrivate::get(&channel)->publisher; }
    void deliver(const QJsonObject &message) { Q_EMIT transport.messageReceived(message, &transport); }

    std::vector<std::unique_ptr<Watched>> objects;
    QTarvel channel;
    DiscardingTransport transport;
};

// The machine's load drifts: measure two cases in turns and keep the best of each, so
// that their ratio compares like with like.
template<typename A, typename B>
std::pair<double, double> inTurns(A &&a, B &&b, int turns = 5)
{
    double bestA = std::numeric_limits<double>::max();
    double bestB = std::numeric_limits<double>::max();
    for (int i = 0; i < turns; ++i) {
        bestA = std::min(bestA, BenchUtil::nanosecondsPerCall(a, 3));
        bestB = std::min(bestB, BenchUtil::nanosecondsPerCall(b, 3));
    }
    return {bestA, bestB};
}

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
    const QHash<const QObject *, QHash<int, QVariantList>> recorded = publisher->pendingUpdates;
    if (recorded.size() != objectCount)
        qFatal("expected %d recorded objects, got %d", objectCount, int(recorded.size()));

    const auto sendBatch = [publisher, &recorded, &watched] {
        publisher->pendingUpdates = recorded;
        publisher->setClientIsIdle(&watched.transport, true);
        publisher->sendPendingPropertyUpdates();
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
    const auto buildByHand = [&] {
        QJsonArray entries;
        for (int i = 0; i < objectCount; ++i) {
            const QVariant value = valueProperty.read(watched.objects[i].get());
            QJsonObject entry;
            entry[objectKey] = ids[i];
            entry[signalsKey] = QJsonObject{{signalKey, QJsonArray()}};
            entry[propertiesKey] = QJsonObject{{propertyKey, QJsonValue::fromVariant(value)}};
            entries.append(entry);
        }
        QJsonObject message;
        message[typeKey] = TypePropertyUpdate;
        message[dataKey] = entries;
        watched.transport.sendMessage(message);
    };
    const auto [measured, floor] = inTurns(sendBatch, buildByHand, 3);

    BenchUtil::report("batch of 1000 objects, one changed property each", measured / 1000.0, "us");
    BenchUtil::report("floor: reading them and building the message by hand", floor / 1000.0, "us");
    BenchUtil::reportRatio("batch / floor", measured, floor);
}

} // namespace

// With an argument, runs only the named part: plain, relayed, notify or batch.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray only = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const auto runs = [&only](const char *part) { return only.isEmpty() || only == part; };

    double plain = 0;
    if (runs("plain") || runs("relayed")) {
        Watched plainEmitter;
        Sink sink;
        QObject::connect(&plainEmitter, &Watched::pinged, &sink, &Sink::onPinged);
        plain = BenchUtil::nanosecondsPerCall([&plainEmitter] { Q_EMIT plainEmitter.pinged(1); });
        BenchUtil::report("plain signal-slot call to an empty slot", plain, "ns");
    }

    if (runs("relayed") || runs("notify")) {
        WatchedChannel few(10);
        WatchedChannel many(10000);
        if (runs("relayed")) {
            const auto [fewNs, manyNs] = inTurns(subscribedEmission(few), subscribedEmission(many));
            BenchUtil::report("relayed emission as a signal message, 10 watched objects", fewNs, "ns");
            BenchUtil::report("relayed emission as a signal message, 10000 watched objects", manyNs, "ns");
            BenchUtil::reportRatio("relayed emission / plain call", fewNs, plain);
            BenchUtil::reportRatio("relayed emission, 10000 / 10 watched objects (bound 1.2)", manyNs, fewNs);
        }
        if (runs("notify")) {
            const auto [fewNs, manyNs] = inTurns(notifyEmission(few), notifyEmission(many));
            BenchUtil::report("recorded notify emission, 10 watched objects", fewNs, "ns");
            BenchUtil::report("recorded notify emission, 10000 watched objects", manyNs, "ns");
            BenchUtil::reportRatio("recorded notify emission, 10000 / 10 watched objects (bound 1.2)",
                                   manyNs, fewNs);
        }
    }

    if (runs("batch"))
        batch(1000);
    return 0;
}

#include "bench_signals.moc"
