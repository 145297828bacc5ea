// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Returning objects from a method call, in-process from the request to the response's
// JSON text: a new object (generated id, tables, watches, description), an object that
// is already wrapped (its description built again), against a call that returns an int.
// Then the heap that each wrapped object costs, for 10,000 of them.

#include "benchutil.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAbstractTransport>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Feeds requests straight into a channel by emitting the transport's messageReceived, and collects
// each reply as compact JSON text, so that no socket or second process takes part. timeCalls()
// drives three methods of Factory this way and compares their times. measureMemory() goes below
// the channel: it has the publisher wrap many Items, then takes the records apart step by step and
// reads the heap after each step. Both check their results first and end the process with status 1
// when these are not as expected.
class TextTransport : public QTarvelAbstractTransport
{
    Q_OBJECT
public:
    void sendMessage(const QJsonObject &message) override
    {
        // Turning the reply into text is part of each timed call, the int call included.
        lastText = QJsonDocument(message).toJson(QJsonDocument::Compact);
    }
    QByteArray lastText;
};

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

    explicit Item(QObject *parent = nullptr) : QObject(parent) {}

    int value() const { return m_value; }
    void setValue(int value) { m_value = value; Q_EMIT valueChanged(); }
    QString label() const { return m_label; }
    void setLabel(const QString &label) { m_label = label; Q_EMIT labelChanged(); }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; Q_EMIT enabledChanged(); }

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

// create() makes a new child Item on each call, while known() returns the same member each time,
// so that only its first return can meet an unwrapped object.
class Factory : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE Item *create() { return new Item(this); }
    Q_INVOKABLE Item *known() { return &m_known; }
    Q_INVOKABLE int plain() { return 1; }

private:
    Item m_known;
};

// Large blocks that malloc maps on their own are counted in hblkhd and not in uordblks, so a big
// table would be missed without the sum.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The object name must equal the one that timeCalls() registers. The id is the same in every
// request, as the calls run one after another and only the last reply is kept.
QJsonObject request(const char *method)
{
    return QJsonObject{{QStringLiteral("type"), 6}, {QStringLiteral("object"), QStringLiteral("factory")},
                       {QStringLiteral("method"), QLatin1String(method)},
                       {QStringLiteral("args"), QJsonArray()}, {QStringLiteral("id"), 1}};
}

void expectReference(const QByteArray &text)
{
    // The patterns have no space after the colon, so they match only the compact form that
    // TextTransport writes.
    if (!text.contains("\"__QObject*__\":true") || !text.contains("\"data\":{")) {
        std::fprintf(stderr, "unexpected response %s\n", text.constData());
        std::exit(1);
    }
}

void timeCalls()
{
    // Destroyed in reverse order: the channel goes first, while the transport and the factory
    // still exist. The Items made during the timed runs are children of the factory and pile up
    // until it goes.
    Factory factory;
    TextTransport transport;
    QTarvel channel;
    channel.registerObject(QStringLiteral("factory"), &factory);
    channel.connectTo(&transport);
    Q_EMIT transport.messageReceived(QJsonObject{{QStringLiteral("type"), 3}, {QStringLiteral("id"), 0}},
                                     &transport);

    const QJsonObject create = request("create");
    const QJsonObject known = request("known");
    const QJsonObject plain = request("plain");
    const auto call = [&transport](const QJsonObject &message) {
        Q_EMIT transport.messageReceived(message, &transport);
    };

    // One untimed call of each kind checks the reply, and the call of known() also leaves its
    // object wrapped before the timing starts.
    call(create);
    expectReference(transport.lastText);
    call(known);
    expectReference(transport.lastText);
    // Taken here, while lastText still holds the reply to known(); the timed calls below overwrite
    // it.
    const int responseBytes = transport.lastText.size();

    const double newObject = BenchUtil::nanosecondsPerCall([&] { call(create); });
    const double knownObject = BenchUtil::nanosecondsPerCall([&] { call(known); });
    const double plainCall = BenchUtil::nanosecondsPerCall([&] { call(plain); });

    BenchUtil::report("return a new object (wrap + describe), per call", newObject, "ns");
    BenchUtil::report("return a known wrapped object (describe again), per call", knownObject, "ns");
    BenchUtil::report("floor: return an int, per call", plainCall, "ns");
    BenchUtil::reportRatio("new object / floor", newObject, plainCall);
    BenchUtil::reportRatio("known object / floor", knownObject, plainCall);
    BenchUtil::report("response size with the description of a small object", responseBytes, "bytes");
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

    // The Items and the vector exist by now, so their own memory is in the starting figure and
    // drops out of the differences.
    const size_t before = heapInUse();
    for (Item *item : items)
        publisher->wrapResult(QVariant::fromValue(item), &transport, QString());
    const size_t wrapped = heapInUse();
    if (publisher->wrappedById.size() != count) {
        std::fprintf(stderr, "expected %d wrapped objects\n", count);
        std::exit(1);
    }

    // Read before the loop below, which removes the records that are counted here.
    const int relays = publisher->signalRelay.connectionsByObject.value(items.front()).size();
    // The watches (relay records, Qt's connections, notify maps) apart from the tables.
    for (Item *item : items) {
        publisher->signalRelay.forgetObject(item);
        publisher->notifyPropertyMap.remove(item);
    }
    const size_t unwatched = heapInUse();

    // The Items are still alive, so what this frees are the records kept for the transport. The
    // tables must be empty afterwards, or the last snapshot would count leftovers.
    channel.disconnectFrom(&transport);
    if (!publisher->wrappedById.isEmpty() || !publisher->idsByObject.isEmpty()) {
        std::fprintf(stderr, "wrapped objects left after their transport went\n");
        std::exit(1);
    }
    const size_t forgotten = heapInUse();

    const auto perObject = [](size_t bytes) { return double(bytes) / count; };
    // With snapshots of 10, 40, 25 and 15 million bytes in the order taken, the total is 30
    // million / 10,000 = 3000 bytes per object, the watches 1500 and the tables 1000. The 500 left
    // over are forgotten - before, the part that stays while the Items live.
    const double total = perObject(wrapped - before);
    const double watches = perObject(wrapped - unwatched);
    const double tables = perObject(unwatched - forgotten);
    BenchUtil::report("heap per wrapped object, 10,000 objects: total", total, "bytes");
    BenchUtil::report("  of which id, entry and transport tables", tables, "bytes");
    const QByteArray watchesLabel = "  of which signal watches (" + QByteArray::number(relays)
            + " relays and notify maps)";
    BenchUtil::report(watchesLabel.constData(), watches, "bytes");
    BenchUtil::report("  of which kept by Qt on the object until it is destroyed",
                      total - watches - tables, "bytes");
    // These Items have no parent, and the memory still attached to them had to be measured before
    // they go.
    qDeleteAll(items);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Registered before the first call, so that the type can be found by its name when a method
    // returns an Item pointer.
    qRegisterMetaType<Item *>();
    timeCalls();
    measureMemory();
    return 0;
}

#include "bench_wrapping.moc"
