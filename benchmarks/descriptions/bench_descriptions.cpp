// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Descriptions, in-process from the request's JSON text to the response's JSON text:
// init of 100 and of 1,000 registered objects, and returning a new object from a method
// call (generated id, tables, watches, description), each against a host written by hand
// for this one class, which knows the class's tables in advance, reads its properties
// through its getters, builds the same message and serialises it. Then the heap that
// each wrapped object costs, for 10,000 of them.

#include "benchutil.h"
#include "texttransport.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUuid>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

using TestHost::TextTransport;

// A typical small host object: a few notified properties, a method, an enumeration.
class Item : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
public:
    enum Kind { Plain, Fancy };
    Q_ENUM(Kind)

    explicit Item(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    int value() const { return m_value; }
    void setValue(int value)
    {
        m_value = value;
        Q_EMIT valueChanged();
    }
    QString label() const { return m_label; }
    void setLabel(const QString &label)
    {
        m_label = label;
        Q_EMIT labelChanged();
    }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled)
    {
        m_enabled = enabled;
        Q_EMIT enabledChanged();
    }

    Q_INVOKABLE void poke() { setValue(m_value + 1); }

Q_SIGNALS:
    void valueChanged();
    void labelChanged();
    void enabledChanged();

private:
    int m_value = 42;
    QString m_label = QStringLiteral("item");
    bool m_enabled = true;
};

class Factory : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE Item *create()
    {
        created.push_back(new Item(this));
        return created.back();
    }
    Q_INVOKABLE Item *known() { return &m_known; }
    Q_INVOKABLE int plain() { return 1; }

    void deleteCreated()
    {
        qDeleteAll(created);
        created.clear();
    }

    std::vector<Item *> created;

private:
    Item m_known;
};

void fail(const char *what, const QByteArray &actual, const QByteArray &expected)
{
    std::fprintf(
        stderr, "%s:\n%s\nexpected:\n%s\n", what, actual.constData(), expected.constData());
    std::exit(1);
}

// What a host written by hand for Item would do. Its tables of members are what such a
// host would write down as literals; they are taken once from a description.
struct HandWrittenHost
{
    explicit HandWrittenHost(const QJsonObject &description)
        : signalEntries(description.value(signalsKey).toArray())
        , methodEntries(description.value(methodsKey).toArray())
        , enumEntries(description.value(enumsKey).toObject())
    {
        for (const QJsonValue &property : description.value(propertiesKey).toArray()) {
            names.append(property.toArray().at(1).toString());
            notifies.append(property.toArray().at(2).toArray());
        }
    }

    QJsonObject describe(const Item &item) const
    {
        const QJsonArray properties {QJsonArray {0, names[0], notifies[0], item.objectName()},
            QJsonArray {1, names[1], notifies[1], item.value()},
            QJsonArray {2, names[2], notifies[2], item.label()},
            QJsonArray {3, names[3], notifies[3], item.isEnabled()}};
        QJsonObject description;
        description[enumsKey] = enumEntries;
        description[methodsKey] = methodEntries;
        description[propertiesKey] = properties;
        description[signalsKey] = signalEntries;
        return description;
    }

    QByteArray respond(const QJsonObject &request, const QJsonValue &data) const
    {
        QJsonObject response;
        response[typeKey] = 10;
        response[idKey] = request.value(idKey);
        response[dataKey] = data;
        return QJsonDocument(response).toJson(QJsonDocument::Compact);
    }

    QByteArray init(const QByteArray &requestText, const QHash<QString, Item *> &items) const
    {
        const QJsonObject request = QJsonDocument::fromJson(requestText).object();
        QJsonObject data;
        for (auto it = items.constBegin(); it != items.constEnd(); ++it)
            data[it.key()] = describe(*it.value());
        return respond(request, data);
    }

    // Publishes a new item under a generated id and watches its changes and its death.
    QByteArray create(const QByteArray &requestText, Factory &factory)
    {
        const QJsonObject request = QJsonDocument::fromJson(requestText).object();
        Item *item = factory.create();
        const QString id = QUuid::createUuid().toString();
        published.insert(id, item);
        QObject::connect(item, &QObject::objectNameChanged, &watcher, [this] { ++changes; });
        QObject::connect(item, &Item::valueChanged, &watcher, [this] { ++changes; });
        QObject::connect(item, &Item::labelChanged, &watcher, [this] { ++changes; });
        QObject::connect(item, &Item::enabledChanged, &watcher, [this] { ++changes; });
        QObject::connect(item, &QObject::destroyed, &watcher, [this, id] { published.remove(id); });
        QJsonObject reference;
        reference[markerKey] = true;
        reference[dataKey] = describe(*item);
        reference[idKey] = id;
        return respond(request, reference);
    }

    const QString typeKey = QStringLiteral("type");
    const QString idKey = QStringLiteral("id");
    const QString dataKey = QStringLiteral("data");
    const QString markerKey = QStringLiteral("__QObject*__");
    const QString signalsKey = QStringLiteral("signals");
    const QString methodsKey = QStringLiteral("methods");
    const QString propertiesKey = QStringLiteral("properties");
    const QString enumsKey = QStringLiteral("enums");
    QJsonArray signalEntries;
    QJsonArray methodEntries;
    QJsonObject enumEntries;
    QVector<QString> names;
    QVector<QJsonArray> notifies;
    QHash<QString, Item *> published;
    QObject watcher;
    int changes = 0;
};

const QByteArray initRequest = R"({"type": 3, "id": 0})";

QByteArray callRequest(const char *method)
{
    return QByteArray(R"({"type": 6, "object": "factory", "method": ")") + method
        + R"(", "args": [], "id": 1})";
}

QJsonObject descriptionOfAnItem()
{
    Item item;
    TextTransport transport;
    QTarvel channel;
    channel.registerObject(QStringLiteral("item"), &item);
    channel.connectTo(&transport);
    transport.receive(initRequest);
    return QJsonDocument::fromJson(transport.lastText)
        .object()
        .value(QStringLiteral("data"))
        .toObject()
        .value(QStringLiteral("item"))
        .toObject();
}

void init(int objectCount, const HandWrittenHost &floorHost)
{
    std::vector<std::unique_ptr<Item>> items;
    QHash<QString, Item *> itemsById;
    TextTransport transport;
    QTarvel channel;
    for (int i = 0; i < objectCount; ++i) {
        items.push_back(std::make_unique<Item>());
        itemsById.insert(QStringLiteral("item") + QString::number(i), items.back().get());
    }
    channel.registerObjects(
        QHash<QString, QObject *>(itemsById.constBegin(), itemsById.constEnd()));
    channel.connectTo(&transport);
    transport.receive(initRequest);

    QByteArray floorText;
    const auto floor = [&] { floorText = floorHost.init(initRequest, itemsById); };
    floor();
    if (transport.lastText != floorText)
        fail("the init response differs from the one built by hand", transport.lastText, floorText);

    const auto [measured, floorCost]
        = BenchUtil::inTurns([&] { transport.receive(initRequest); }, floor, 3, true);
    const QByteArray name = "init of " + QByteArray::number(objectCount) + " objects";
    BenchUtil::reportCost(QByteArray(name + ", per object").constData(), measured / objectCount);
    BenchUtil::reportCost(
        QByteArray(name + ", floor: described by hand, toJson, per object").constData(),
        floorCost / objectCount);
    BenchUtil::reportRatio(QByteArray(name + " / floor").constData(), measured, floorCost);
}

// The cost of one call of `create`, which makes a new item of `factory`. Items die in
// groups outside the measured sections, as in a host whose clients use objects for a
// while: the host holds a steady population of them, never more than a client may hold.
template<typename Create>
double creationCost(Create &&create, Factory &factory)
{
    constexpr int population = 1000;
    const int calls = BenchUtil::countingInstructions() ? 20 : 3 * population;
    // After each group dies the C library is made to merge the freed blocks at once: it
    // would otherwise do so in whichever call frees a large block next, measured or not.
    factory.deleteCreated();
    malloc_trim(0);
    // Warm tables and allocator pools, as the other measurements do.
    create();
    create();
    BenchUtil::Sections sections;
    for (int i = 0; i < calls; ++i) {
        if (factory.created.size() >= population) {
            factory.deleteCreated();
            malloc_trim(0);
        }
        sections.start();
        create();
        sections.stop();
    }
    return sections.perSection();
}

void newObject(HandWrittenHost &floorHost)
{
    Factory factory;
    Factory floorFactory;
    TextTransport transport;
    QTarvel channel;
    channel.registerObject(QStringLiteral("factory"), &factory);
    channel.connectTo(&transport);
    transport.receive(initRequest);

    const QByteArray create = callRequest("create");
    QByteArray floorText;
    const auto floor = [&] { floorText = floorHost.create(create, floorFactory); };
    transport.receive(create);
    floor();
    // The generated ids differ, their length does not.
    if (transport.lastText.size() != floorText.size())
        fail("the new object's reference differs from the one built by hand", transport.lastText,
            floorText);

    const auto library = [&] { transport.receive(create); };
    double measured = std::numeric_limits<double>::max();
    double floorCost = std::numeric_limits<double>::max();
    for (int turn = 0; turn < (BenchUtil::countingInstructions() ? 1 : 5); ++turn) {
        measured = std::min(measured, creationCost(library, factory));
        floorCost = std::min(floorCost, creationCost(floor, floorFactory));
    }
    if (transport.lastText.size() != floorText.size())
        fail("the last new object's reference differs from the one built by hand",
            transport.lastText, floorText);
    BenchUtil::reportCost("return a new object (wrap, watch, describe)", measured);
    BenchUtil::reportCost("floor: publish and describe it by hand, toJson", floorCost);
    BenchUtil::reportRatio("new object / floor", measured, floorCost);

    const QByteArray known = callRequest("known");
    transport.receive(known);
    BenchUtil::reportCost("return a known wrapped object (describe again)",
        BenchUtil::cost([&] { transport.receive(known); }));
    BenchUtil::report(
        "response size with the description of a small object", transport.lastText.size(), "bytes");
}

void measureMemory()
{
    constexpr int count = 10000;
    TextTransport transport;
    QTarvel channel;
    channel.connectTo(&transport);
    QMetaObjectPublisher *publisher = QTarvelPrivate::get(&channel)->publisher;

    std::vector<Item *> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i)
        items.push_back(new Item);

    const size_t before = BenchUtil::heapInUse();
    for (Item *item : items)
        publisher->wrapResult(QVariant::fromValue(item), &transport, QString());
    const size_t wrapped = BenchUtil::heapInUse();
    int relays = 0;
    {
        // Taken after the figure: the census is a copy of the engine's tables.
        const QMetaObjectPublisher::Census census = publisher->census();
        if (census.wrapped.size() != count) {
            std::fprintf(stderr, "expected %d wrapped objects\n", count);
            std::exit(1);
        }
        relays = census.objects.value(items.front()).relayUses.size();
    }

    // Its last client going forgets every wrapped object: ids, entries, relay records and
    // notify tables. What Qt keeps on an object for its connections stays until it dies.
    channel.disconnectFrom(&transport);
    const size_t forgotten = BenchUtil::heapInUse();
    if (!publisher->census().objects.isEmpty()) {
        std::fprintf(stderr, "wrapped objects left after their transport went\n");
        std::exit(1);
    }

    const auto perObject = [](size_t bytes) { return double(bytes) / count; };
    const double total = perObject(wrapped - before);
    const double released = perObject(wrapped - forgotten);
    BenchUtil::report("heap per wrapped object, 10,000 objects: total", total, "bytes");
    const QByteArray releasedLabel = "  of which ids, entries, transport tables and watches ("
        + QByteArray::number(relays) + " relays and notify maps), freed when forgotten";
    BenchUtil::report(releasedLabel.constData(), released, "bytes");
    BenchUtil::report(
        "  of which kept by Qt on the object until it is destroyed", total - released, "bytes");
    qDeleteAll(items);
}

} // namespace

int main(int argc, char **argv)
{
    BenchUtil::setup(argc, argv);
    QCoreApplication app(argc, argv);
    qRegisterMetaType<Item *>();
    HandWrittenHost floorHost(descriptionOfAnItem());
    init(100, floorHost);
    init(1000, floorHost);
    newObject(floorHost);
    // Heap figures do not depend on the unit.
    if (!BenchUtil::countingInstructions())
        measureMemory();
    return 0;
}

#include "bench_descriptions.moc"
