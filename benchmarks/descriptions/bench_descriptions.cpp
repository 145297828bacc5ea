// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Descriptions, in-process from the request's JSON text to the response's JSON text:
// init of 100 and of 1,000 registered objects, and returning a new object from a method
// call (generated id, tables, watches, description), each against three floors: a host
// written by hand for this one class, which knows the class's tables in advance, reads
// its properties through its getters and writes the message straight to text (text
// floor) or builds it as a QJsonObject and serialises it (DOM floor); and a host that
// knows no class in advance (generic floor): it works out each class's tables once from
// its meta-object, finds the factory and its method by name, reads properties with
// QMetaProperty::read and writes text. Then the heap that each wrapped object costs, for
// 10,000 of them.

#include "benchutil.h"
#include "genericfloor.h"
#include "jsontext.h"
#include "texttransport.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QMetaEnum>
#include <QtCore/QMetaProperty>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUuid>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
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

QByteArray compactText(const QJsonValue &value)
{
    const QByteArray text = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// What a host written by hand for Item would do, writing text. Its tables of members are
// what such a host would write down as literals: they are taken once from a description,
// in the pieces of text that stand between the property values.
struct WrittenHost
{
    explicit WrittenHost(const QJsonObject &description)
    {
        const QJsonArray properties = description.value(QStringLiteral("properties")).toArray();
        if (size_t(properties.size()) != std::size(valuePrefixes))
            qFatal("Item's description has %d properties", int(properties.size()));
        QByteArray before = '{' + compactText(QStringLiteral("enums")) + ':'
            + compactText(description.value(QStringLiteral("enums"))) + ','
            + compactText(QStringLiteral("methods")) + ':'
            + compactText(description.value(QStringLiteral("methods"))) + ','
            + compactText(QStringLiteral("properties")) + ":[";
        for (int i = 0; i < properties.size(); ++i) {
            QJsonArray entry = properties.at(i).toArray();
            entry.removeLast();
            const QByteArray entryText = compactText(entry);
            // The entry without its closing bracket, the value to come.
            valuePrefixes[i]
                = before + (i > 0 ? "," : "") + entryText.left(entryText.size() - 1) + ',';
            before.clear();
        }
        suffix = "]]," + compactText(QStringLiteral("signals")) + ':'
            + compactText(description.value(QStringLiteral("signals"))) + '}';
    }

    void describe(QByteArray &text, const Item &item) const
    {
        text += valuePrefixes[0];
        JsonText::appendString(text, item.objectName());
        text += ']';
        text += valuePrefixes[1];
        JsonText::appendInteger(text, item.value());
        text += ']';
        text += valuePrefixes[2];
        JsonText::appendString(text, item.label());
        text += ']';
        text += valuePrefixes[3];
        JsonText::appendBool(text, item.isEnabled());
        text += suffix;
    }

    static void endResponse(QByteArray &text, const QJsonObject &request)
    {
        text += ",\"id\":";
        JsonText::appendNumber(text, request.value(QLatin1String("id")).toDouble());
        text += ",\"type\":10}";
    }

    // The items sorted by id, as a host that answers in the order of the ids keeps them.
    QByteArray init(
        const QByteArray &requestText, const std::vector<std::pair<QString, Item *>> &items) const
    {
        const QJsonObject request = QJsonDocument::fromJson(requestText).object();
        QByteArray text;
        text.reserve(int(items.size()) * 400 + 64);
        text += "{\"data\":{";
        bool first = true;
        for (const auto &[id, item] : items) {
            if (!first)
                text += ',';
            first = false;
            JsonText::appendString(text, id);
            text += ':';
            describe(text, *item);
        }
        text += '}';
        endResponse(text, request);
        return text;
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
        QByteArray text;
        text.reserve(512);
        text += "{\"data\":{\"__QObject*__\":true,\"data\":";
        describe(text, *item);
        text += ",\"id\":";
        JsonText::appendString(text, id);
        text += '}';
        endResponse(text, request);
        return text;
    }

    QByteArray valuePrefixes[4];
    QByteArray suffix;
    QHash<QString, Item *> published;
    QObject watcher;
    int changes = 0;
};

// A host that knows no class in advance. What a class declares it works out once per
// meta-object, by the rules of the protocol's descriptions, as the pieces of text that
// stand between property values; each description reads the values with
// QMetaProperty::read and writes them by their type.
class GenericHost : public QObject
{
public:
    struct ClassText
    {
        QVector<QMetaProperty> properties;
        QVector<QByteArray> valuePrefixes;
        QVector<int> notifySignals;
        QByteArray suffix;
    };

    void registerObject(const QString &id, QObject *object)
    {
        objects.insert(id, object);
        caller.registerObject(id, object);
    }

    QByteArray init(const QByteArray &requestText)
    {
        const QJsonObject request = QJsonDocument::fromJson(requestText).object();
        QByteArray text;
        text.reserve(objects.size() * 400 + 64);
        text += "{\"data\":{";
        bool first = true;
        for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
            if (!first)
                text += ',';
            first = false;
            JsonText::appendString(text, it.key());
            text += ':';
            describe(text, it.value());
        }
        text += "},\"id\":";
        JsonText::appendValue(text, request.value(QLatin1String("id")));
        text += ",\"type\":10}";
        return text;
    }

    // A call whose result, an object, is published under a generated id, watched and
    // described.
    QByteArray call(const QByteArray &requestText)
    {
        return caller.respond(requestText, [this](QByteArray &text, const QVariant &result) {
            QObject *const object = JsonText::objectOf(result);
            if (!object) {
                JsonText::appendVariant(text, result);
                return;
            }
            const QString id = QUuid::createUuid().toString();
            published.insert(id, object);
            watch(object, id);
            text += "{\"__QObject*__\":true,\"data\":";
            describe(text, object);
            text += ",\"id\":";
            JsonText::appendString(text, id);
            text += '}';
        });
    }

    int qt_metacall(QMetaObject::Call call, int id, void **arguments) override
    {
        id = QObject::qt_metacall(call, id, arguments);
        if (id < 0 || call != QMetaObject::InvokeMetaMethod)
            return id;
        if (id == 0)
            ++changes;
        return -1;
    }

    int changes = 0;

private:
    const ClassText &classText(const QMetaObject *metaObject)
    {
        auto it = classTexts.constFind(metaObject);
        if (it == classTexts.constEnd())
            it = classTexts.insert(metaObject, workOutClassText(metaObject));
        return *it;
    }

    void describe(QByteArray &text, QObject *object)
    {
        const ClassText &known = classText(object->metaObject());
        for (int i = 0; i < known.properties.size(); ++i) {
            text += known.valuePrefixes.at(i);
            JsonText::appendVariant(text, known.properties.at(i).read(object));
            text += ']';
        }
        text += known.suffix;
    }

    void watch(QObject *object, const QString &id)
    {
        const int changeSlot = QObject::staticMetaObject.methodCount();
        for (const int signal : classText(object->metaObject()).notifySignals)
            QMetaObject::connect(object, signal, this, changeSlot, Qt::DirectConnection, nullptr);
        QObject::connect(object, &QObject::destroyed, this, [this, id] { published.remove(id); });
    }

    static ClassText workOutClassText(const QMetaObject *metaObject)
    {
        ClassText known;
        QJsonArray signalEntries;
        QJsonArray methodEntries;
        QJsonObject enumEntries;
        QSet<QString> taken;
        QSet<int> notifySignals;
        QVector<QJsonArray> propertyEntries;
        for (int i = 0; i < metaObject->propertyCount(); ++i) {
            const QMetaProperty property = metaObject->property(i);
            const QString name = QString::fromLatin1(property.name());
            taken.insert(name);
            QJsonValue notify;
            if (property.hasNotifySignal()) {
                const QString signalName = QString::fromLatin1(property.notifySignal().name());
                notify = QJsonArray {signalName == name + QLatin1String("Changed")
                        ? QJsonValue(1)
                        : QJsonValue(signalName),
                    property.notifySignalIndex()};
                notifySignals.insert(property.notifySignalIndex());
                known.notifySignals.append(property.notifySignalIndex());
            }
            known.properties.append(property);
            propertyEntries.append(QJsonArray {i, name, notify});
        }
        for (int i = 0; i < metaObject->methodCount(); ++i) {
            if (notifySignals.contains(i))
                continue;
            const QMetaMethod method = metaObject->method(i);
            for (const QString &name : {QString::fromLatin1(method.name()),
                     QString::fromLatin1(method.methodSignature())}) {
                if (taken.contains(name))
                    continue;
                taken.insert(name);
                if (method.methodType() == QMetaMethod::Signal)
                    signalEntries.append(QJsonArray {name, i});
                else if (method.access() == QMetaMethod::Public)
                    methodEntries.append(QJsonArray {name, i});
            }
        }
        for (int e = 0; e < metaObject->enumeratorCount(); ++e) {
            const QMetaEnum enumerator = metaObject->enumerator(e);
            QJsonObject values;
            for (int k = 0; k < enumerator.keyCount(); ++k)
                values[QString::fromLatin1(enumerator.key(k))] = enumerator.value(k);
            enumEntries[QString::fromLatin1(enumerator.name())] = values;
        }

        QByteArray before = "{";
        if (!enumEntries.isEmpty())
            before += "\"enums\":" + compactText(enumEntries) + ',';
        before += "\"methods\":" + compactText(methodEntries) + ",\"properties\":[";
        for (int i = 0; i < propertyEntries.size(); ++i) {
            const QByteArray entryText = compactText(propertyEntries.at(i));
            known.valuePrefixes.append(
                before + (i > 0 ? "," : "") + entryText.left(entryText.size() - 1) + ',');
            before.clear();
        }
        known.suffix = before + "],\"signals\":" + compactText(signalEntries) + '}';
        return known;
    }

    QMap<QString, QObject *> objects;
    GenericFloor::Caller caller;
    QHash<const QMetaObject *, ClassText> classTexts;
    QHash<QString, QObject *> published;
};

// What a host written by hand for Item would do with Qt's JSON classes. Its tables of
// members are what such a host would write down as literals; they are taken once from a
// description.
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

void check(const char *what, const QByteArray &actual, const QByteArray &expected)
{
    if (actual != expected)
        fail(what, actual, expected);
}

// Generated ids differ from run to run: compared as one.
QByteArray withoutGeneratedIds(QByteArray text)
{
    static const QRegularExpression uuid(QStringLiteral(R"re(\{[0-9a-f-]{36}\})re"));
    return QString::fromUtf8(text).replace(uuid, QStringLiteral("{id}")).toUtf8();
}

void init(int objectCount, const WrittenHost &textHost, const HandWrittenHost &domHost)
{
    std::vector<std::unique_ptr<Item>> items;
    QHash<QString, Item *> itemsById;
    TextTransport transport;
    QTarvel channel;
    GenericHost genericHost;
    for (int i = 0; i < objectCount; ++i) {
        items.push_back(std::make_unique<Item>());
        const QString id = QStringLiteral("item") + QString::number(i);
        itemsById.insert(id, items.back().get());
        genericHost.registerObject(id, items.back().get());
    }
    std::vector<std::pair<QString, Item *>> itemsInOrder(
        itemsById.keyValueBegin(), itemsById.keyValueEnd());
    std::sort(itemsInOrder.begin(), itemsInOrder.end());
    channel.registerObjects(
        QHash<QString, QObject *>(itemsById.constBegin(), itemsById.constEnd()));
    channel.connectTo(&transport);
    transport.receive(initRequest);

    QByteArray floorText;
    const auto textFloor = [&] { floorText = textHost.init(initRequest, itemsInOrder); };
    const auto genericFloor = [&] { floorText = genericHost.init(initRequest); };
    const auto domFloor = [&] { floorText = domHost.init(initRequest, itemsById); };
    textFloor();
    check("the init response differs from the text floor's", transport.lastText, floorText);
    genericFloor();
    check("the init response differs from the generic floor's", transport.lastText, floorText);
    domFloor();
    check("the init response differs from the DOM floor's", transport.lastText, floorText);

    const std::vector<double> costs = BenchUtil::inTurns(
        {[&] { transport.receive(initRequest); }, textFloor, genericFloor, domFloor}, 3, true);
    BenchUtil::reportPath("init of " + QByteArray::number(objectCount) + " objects, per object",
        BenchUtil::perUnit({costs[0], costs[1], costs[2], costs[3]}, objectCount));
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

void newObject(WrittenHost &textHost, HandWrittenHost &domHost)
{
    Factory factory;
    Factory textFactory;
    Factory genericFactory;
    Factory domFactory;
    TextTransport transport;
    QTarvel channel;
    channel.registerObject(QStringLiteral("factory"), &factory);
    channel.connectTo(&transport);
    transport.receive(initRequest);
    GenericHost genericHost;
    genericHost.registerObject(QStringLiteral("factory"), &genericFactory);

    const QByteArray create = callRequest("create");
    QByteArray floorText;
    const auto textFloor = [&] { floorText = textHost.create(create, textFactory); };
    const auto genericFloor = [&] { floorText = genericHost.call(create); };
    const auto domFloor = [&] { floorText = domHost.create(create, domFactory); };
    const auto checkFloors = [&](const char *when) {
        const std::pair<const char *, std::function<void()>> floors[]
            = {{"text", textFloor}, {"generic", genericFloor}, {"DOM", domFloor}};
        for (const auto &[name, floor] : floors) {
            floor();
            const QByteArray what = QByteArray(when) + " new object's reference differs from the "
                + name + " floor's";
            check(what.constData(), withoutGeneratedIds(transport.lastText),
                withoutGeneratedIds(floorText));
        }
    };
    transport.receive(create);
    checkFloors("the first");

    const auto library = [&] { transport.receive(create); };
    double measured = std::numeric_limits<double>::max();
    double textCost = measured;
    double genericCost = measured;
    double domCost = measured;
    for (int turn = 0; turn < (BenchUtil::countingInstructions() ? 1 : 5); ++turn) {
        measured = std::min(measured, creationCost(library, factory));
        textCost = std::min(textCost, creationCost(textFloor, textFactory));
        genericCost = std::min(genericCost, creationCost(genericFloor, genericFactory));
        domCost = std::min(domCost, creationCost(domFloor, domFactory));
    }
    checkFloors("the last");
    BenchUtil::reportPath("return a new object (id, watches, description)",
        {measured, textCost, genericCost, domCost});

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
    const QJsonObject description = descriptionOfAnItem();
    WrittenHost textHost(description);
    HandWrittenHost domHost(description);
    init(100, textHost, domHost);
    init(1000, textHost, domHost);
    newObject(textHost, domHost);
    // Heap figures do not depend on the unit.
    if (!BenchUtil::countingInstructions())
        measureMemory();
    return 0;
}

#include "bench_descriptions.moc"
