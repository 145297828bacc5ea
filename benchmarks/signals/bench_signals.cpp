// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The cost of a relayed emission and of a property update batch, each against floors
// that produce the same message: written straight to text by code for this one signal or
// property (text floor), by code that knows the signal or property only by its index and
// reads it through QVariant (generic floor), or built as a QJsonObject and written with
// toJson (DOM floor). And the cost of a relayed or recorded emission against the number
// of watched objects.

#include "benchutil.h"
#include "jsontext.h"
#include "texttransport.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaProperty>
#include <QtCore/QRegularExpression>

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

    // The floors read the same properties and write the same message, with every key
    // made once beforehand, and list the objects in the order of the library's tables,
    // taken from its first batch.
    sendBatch();
    std::vector<Watched *> objects;
    std::vector<QString> ids;
    const QRegularExpression objectIds(QStringLiteral(R"re("object":"(\d+)")re"));
    for (auto match = objectIds.globalMatch(QString::fromUtf8(watched.transport.lastText));
         match.hasNext();) {
        const QString id = match.next().captured(1);
        ids.push_back(id);
        objects.push_back(watched.objects[size_t(id.toInt())].get());
    }
    if (int(objects.size()) != objectCount)
        qFatal("expected %d objects in the batch, got %d", objectCount, int(objects.size()));

    const QMetaObject &metaObject = Watched::staticMetaObject;
    const QMetaProperty valueProperty = metaObject.property(metaObject.indexOfProperty("value"));
    const QString signalKey = QString::number(valueProperty.notifySignalIndex());
    const QString propertyKey = QString::number(valueProperty.propertyIndex());
    const QString typeKey = QStringLiteral("type");
    const QString dataKey = QStringLiteral("data");
    const QString objectKey = QStringLiteral("object");
    const QString signalsKey = QStringLiteral("signals");
    const QString propertiesKey = QStringLiteral("properties");
    QByteArray floorText;

    // Knows the one property that changed and reads it through its getter.
    const QByteArray propertiesText = ",\"properties\":{\"" + propertyKey.toUtf8() + "\":";
    const QByteArray signalsText = "},\"signals\":{\"" + signalKey.toUtf8() + "\":[]}}";
    const auto textFloor = [&] {
        QByteArray text;
        text.reserve(objectCount * 64 + 32);
        text += "{\"data\":[";
        for (int i = 0; i < objectCount; ++i) {
            if (i > 0)
                text += ',';
            text += "{\"object\":";
            JsonText::appendString(text, ids[i]);
            text += propertiesText;
            JsonText::appendInteger(text, objects[i]->value());
            text += signalsText;
        }
        text += "],\"type\":";
        JsonText::appendInteger(text, QMetaObjectPublisher::TypePropertyUpdate);
        text += '}';
        floorText = text;
    };

    // Knows, per class, the properties that each notify signal announces, in a table
    // worked out once, and reads them with QMetaProperty::read.
    struct NotifiedProperty
    {
        QMetaProperty property;
        QByteArray key;
    };
    QHash<const QMetaObject *, QHash<int, QVector<NotifiedProperty>>> notifyTables;
    const auto notifyTable = [&notifyTables](const QMetaObject *metaObject) {
        auto table = notifyTables.find(metaObject);
        if (table == notifyTables.end()) {
            QHash<int, QVector<NotifiedProperty>> properties;
            for (int i = 0; i < metaObject->propertyCount(); ++i) {
                const QMetaProperty property = metaObject->property(i);
                if (property.hasNotifySignal())
                    properties[property.notifySignalIndex()].append(
                        {property, '"' + QByteArray::number(i) + "\":"});
            }
            table = notifyTables.insert(metaObject, properties);
        }
        return table;
    };
    const int notifySignal = valueProperty.notifySignalIndex();
    const auto genericFloor = [&] {
        QByteArray text;
        text.reserve(objectCount * 64 + 32);
        text += "{\"data\":[";
        for (int i = 0; i < objectCount; ++i) {
            QObject *const object = objects[i];
            if (i > 0)
                text += ',';
            text += "{\"object\":";
            JsonText::appendString(text, ids[i]);
            text += ",\"properties\":{";
            bool first = true;
            for (const NotifiedProperty &notified :
                notifyTable(object->metaObject())->value(notifySignal)) {
                if (!first)
                    text += ',';
                first = false;
                text += notified.key;
                JsonText::appendVariant(text, notified.property.read(object));
            }
            text += "},\"signals\":{\"";
            JsonText::appendInteger(text, notifySignal);
            text += "\":[]}}";
        }
        text += "],\"type\":";
        JsonText::appendInteger(text, QMetaObjectPublisher::TypePropertyUpdate);
        text += '}';
        floorText = text;
    };

    const auto domFloor = [&] {
        QJsonArray entries;
        for (int i = 0; i < objectCount; ++i) {
            const QVariant value = valueProperty.read(objects[i]);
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

    const auto checkFloors = [&](const char *when) {
        const std::pair<const char *, std::function<void()>> floors[]
            = {{"text", textFloor}, {"generic", genericFloor}, {"DOM", domFloor}};
        for (const auto &[name, floor] : floors) {
            floor();
            if (floorText != watched.transport.lastText)
                qFatal("%s batch differs from the %s floor's:\n%s\n%s", when, name,
                    watched.transport.lastText.left(300).constData(),
                    floorText.left(300).constData());
        }
    };
    checkFloors("the first");
    // As BenchUtil::inTurns() measures a heavy call: warmed up, then in turns with the floors.
    for (int i = 0; i < 2; ++i) {
        record();
        sendBatch();
    }
    double measured = std::numeric_limits<double>::max();
    double textCost = measured;
    double genericCost = measured;
    double domCost = measured;
    for (int turn = 0; turn < (BenchUtil::countingInstructions() ? 1 : 3); ++turn) {
        measured = std::min(measured, batchCost(BenchUtil::countingInstructions() ? 3 : 20));
        textCost = std::min(textCost, BenchUtil::cost(textFloor, 3, true));
        genericCost = std::min(genericCost, BenchUtil::cost(genericFloor, 3, true));
        domCost = std::min(domCost, BenchUtil::cost(domFloor, 3, true));
    }
    checkFloors("the last");

    BenchUtil::reportPath("batch of 1000 objects, one changed property each, per object",
        BenchUtil::perUnit({measured, textCost, genericCost, domCost}, objectCount));
}

// The text floor of a relay: a slot written for this one signal that writes the same
// message straight to text.
class WrittenRelay : public QObject
{
    Q_OBJECT
public:
    explicit WrittenRelay(Watched *emitter)
    {
        const int signalIndex = Watched::staticMetaObject.indexOfSignal("pinged(int)");
        tail = "],\"object\":\"0\",\"signal\":" + QByteArray::number(signalIndex)
            + ",\"type\":" + QByteArray::number(QMetaObjectPublisher::TypeSignal) + '}';
        connect(emitter, &Watched::pinged, this, &WrittenRelay::relay);
    }
    void relay(int count)
    {
        QByteArray message;
        message.reserve(64);
        message += "{\"args\":[";
        JsonText::appendInteger(message, count);
        message += tail;
        text = message;
    }

    QByteArray tail;
    QByteArray text;
};

// The generic floor of a relay: connected by index to any signal of any object, it finds
// the emission's object id and argument types by its connection, reads the arguments as
// QVariants and writes the message straight to text.
class GenericRelay : public QObject
{
public:
    void watch(QObject *object, const QString &id, int signalIndex)
    {
        const QMetaMethod signal = object->metaObject()->method(signalIndex);
        Relayed relayed;
        relayed.objectText = '"' + id.toUtf8() + '"';
        relayed.signalIndex = signalIndex;
        for (int i = 0; i < signal.parameterCount(); ++i)
            relayed.types.append(signal.parameterType(i));
        const int slot = QObject::staticMetaObject.methodCount() + int(relays.size());
        relays.append(relayed);
        QMetaObject::connect(object, signalIndex, this, slot, Qt::DirectConnection, nullptr);
    }

    int qt_metacall(QMetaObject::Call call, int id, void **arguments) override
    {
        id = QObject::qt_metacall(call, id, arguments);
        if (id < 0 || call != QMetaObject::InvokeMetaMethod)
            return id;
        if (id < relays.size())
            relay(relays.at(id), arguments);
        return -1;
    }

    QByteArray text;

private:
    struct Relayed
    {
        QByteArray objectText;
        int signalIndex = -1;
        QVector<int> types;
    };

    void relay(const Relayed &relayed, void **arguments)
    {
        QByteArray message;
        message.reserve(64);
        message += "{\"args\":[";
        for (int i = 0; i < relayed.types.size(); ++i) {
            if (i > 0)
                message += ',';
            JsonText::appendVariant(
                message, JsonText::variantOfType(relayed.types.at(i), arguments[i + 1]));
        }
        message += "],\"object\":";
        message += relayed.objectText;
        message += ",\"signal\":";
        JsonText::appendInteger(message, relayed.signalIndex);
        message += ",\"type\":";
        JsonText::appendInteger(message, QMetaObjectPublisher::TypeSignal);
        message += '}';
        text = message;
    }

    QVector<Relayed> relays;
};

// The DOM floor of a relay: a slot written for this one signal that builds the same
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
    Watched textEmitter;
    WrittenRelay textRelay(&textEmitter);
    Watched genericEmitter;
    GenericRelay genericRelay;
    genericRelay.watch(&genericEmitter, QStringLiteral("0"),
        Watched::staticMetaObject.indexOfSignal("pinged(int)"));
    Watched domEmitter;
    HandWrittenRelay domRelay(&domEmitter);

    subscribedEmission(few)();
    const std::pair<Watched *, const QByteArray *> floors[] = {{&textEmitter, &textRelay.text},
        {&genericEmitter, &genericRelay.text}, {&domEmitter, &domRelay.text}};
    for (const auto &[emitter, text] : floors) {
        Q_EMIT emitter->pinged(1);
        if (few.transport.lastText != *text)
            qFatal("the signal message %s differs from a floor's %s",
                few.transport.lastText.constData(), text->constData());
    }

    const std::vector<double> costs = BenchUtil::inTurns(
        {subscribedEmission(few), [&textEmitter] { Q_EMIT textEmitter.pinged(1); },
            [&genericEmitter] { Q_EMIT genericEmitter.pinged(1); },
            [&domEmitter] { Q_EMIT domEmitter.pinged(1); }});
    const auto [fewAgain, manyCost]
        = BenchUtil::inTurns(subscribedEmission(few), subscribedEmission(many));
    BenchUtil::reportPath("relayed emission as a signal message, 10 watched objects",
        {costs[0], costs[1], costs[2], costs[3]});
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
