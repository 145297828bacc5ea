// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The "types" extension under libFuzzer: clients that enable it and clients that do not
// share a channel whose classes have enumerations, flags and pointers to classes of their
// own, and guests (every second client) may not write the station's level. After every
// line each description a client received must match what the client enabled: with
// "types", an entry for every member that a description in an answer to it lists (and
// `writable` false where the client may not write), and class descriptions without
// values; without it, neither; in signals and property updates, never.
// After every input the engine's census must be consistent; the sanitizers catch the rest.
//
// Input: one operation per line. "0 <json>" to "3 <json>" deliver the JSON text from
// that client ("$0".."$9" in it name wrapped objects handed out so far); "+" connects a
// new client, "-N" destroys client N, "dN" disconnects it; "t" runs a batch tick, "x"
// runs deferred deletions, "c" changes properties and makes a part, "k" destroys the
// latest part, "r" deregisters the counter.

#include "enginecensus.h"
#include "fixtures.h"
#include "fuzzclients.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAccessPolicy>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaProperty>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <cstdint>
#include <memory>

namespace {

class Part : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(Part *next READ next NOTIFY nextChanged)
public:
    explicit Part(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    QString label() const { return QStringLiteral("part"); }
    Part *next() const { return m_next; }
    Q_INVOKABLE Part *grow()
    {
        m_next = new Part(this);
        Q_EMIT nextChanged();
        return m_next;
    }

Q_SIGNALS:
    void nextChanged();

private:
    QPointer<Part> m_next;
};

// A member of each kind the type information tells apart.
class Station : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int level READ level WRITE setLevel NOTIFY levelChanged)
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(Options options READ options WRITE setOptions NOTIFY optionsChanged)
    Q_PROPERTY(Part *latest READ latest NOTIFY latestChanged)
    Q_PROPERTY(QString serial READ serial CONSTANT)
public:
    // Of a fixed type: a client may write any number, which a host's setter then holds.
    enum Mode : int { Idle = 0, Busy = 2 };
    Q_ENUM(Mode)
    enum Option { Loud = 0x1, Bright = 0x2 };
    Q_DECLARE_FLAGS(Options, Option)
    Q_FLAG(Options)

    int level() const { return m_level; }
    void setLevel(int level)
    {
        if (m_level == level)
            return;
        m_level = level;
        Q_EMIT levelChanged(level);
    }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode)
    {
        if (m_mode == mode)
            return;
        m_mode = mode;
        Q_EMIT modeChanged();
    }
    Options options() const { return m_options; }
    void setOptions(Options options)
    {
        if (m_options == options)
            return;
        m_options = options;
        Q_EMIT optionsChanged();
    }
    Part *latest() const { return m_latest; }
    QString serial() const { return QStringLiteral("S-1"); }

    Q_INVOKABLE Part *makePart()
    {
        m_latest = new Part(this);
        Q_EMIT latestChanged();
        Q_EMIT made(m_latest, m_mode);
        return m_latest;
    }
    Q_INVOKABLE void destroyLatest() { delete m_latest.data(); }
    Q_INVOKABLE QString describe(Station::Mode mode, Station::Options options)
    {
        return QString::number(mode) + QString::number(int(options));
    }
    // An enumeration of another class, which the meta-type system knows.
    Q_INVOKABLE int counterMode(Counter::Mode mode) { return int(mode); }
    Q_INVOKABLE QObject *anyObject() { return m_latest; }
    Q_INVOKABLE int take(Part *part) { return part ? 1 : 0; }

Q_SIGNALS:
    void levelChanged(int level);
    void modeChanged();
    void optionsChanged();
    void latestChanged();
    void made(Part *part, Station::Mode mode);

private:
    QPointer<Part> m_latest;
    int m_level = 0;
    Mode m_mode = Idle;
    Options m_options;
};

class Policy : public QTarvelAccessPolicy
{
public:
    bool canWriteProperty(QTarvelAbstractTransport *transport, const QObject *,
        const QMetaProperty &property) const override
    {
        return !guests.contains(transport) || qstrcmp(property.name(), "level") != 0;
    }
    QSet<const QTarvelAbstractTransport *> guests;
};

[[noreturn]] void fail(const char *what, const QJsonObject &description)
{
    qFatal("%s: %s", what, QJsonDocument(description).toJson(QJsonDocument::Compact).constData());
}

bool isDescription(const QJsonObject &object)
{
    return object.value(QLatin1String("methods")).isArray()
        && object.value(QLatin1String("signals")).isArray()
        && object.value(QLatin1String("properties")).isArray();
}

bool hasEntry(const QJsonObject &types, const char *kind, const QJsonValue &index)
{
    return types.value(QLatin1String(kind))
        .toObject()
        .value(QString::number(index.toInt()))
        .isObject();
}

// A description as the client's extensions promise it; a class description has no values.
void checkDescription(const QJsonObject &description, bool typed, bool guest, bool isClass)
{
    if (!isDescription(description))
        fail("not a description", description);
    if (!typed) {
        if (description.contains(QLatin1String("types")))
            fail("type information for a client that did not ask for it", description);
        return;
    }
    const QJsonObject types = description.value(QLatin1String("types")).toObject();
    if (types.value(QLatin1String("class")).toString().isEmpty())
        fail("type information without its class", description);
    for (const QJsonValue &entry : description.value(QLatin1String("properties")).toArray()) {
        const QJsonArray fields = entry.toArray();
        if (fields.size() != (isClass ? 3 : 4))
            fail("property entry of the wrong length", description);
        const QJsonObject type = types.value(QLatin1String("properties"))
                                     .toObject()
                                     .value(QString::number(fields.at(0).toInt()))
                                     .toObject();
        if (!type.value(QLatin1String("type")).isString()
            || !type.value(QLatin1String("writable")).isBool()
            || !type.value(QLatin1String("constant")).isBool())
            fail("property without its type entry", description);
        if (guest && fields.at(1) == QLatin1String("level")
            && type.value(QLatin1String("writable")).toBool())
            fail("a property the client may not write is said to be writable", description);
        if (fields.at(2).toInt(-1) >= 0 && !hasEntry(types, "signals", fields.at(2)))
            fail("notify signal without its type entry", description);
    }
    for (const QJsonValue &entry : description.value(QLatin1String("methods")).toArray()) {
        if (!hasEntry(types, "methods", entry.toArray().at(1)))
            fail("method without its type entry", description);
    }
    for (const QJsonValue &entry : description.value(QLatin1String("signals")).toArray()) {
        if (!hasEntry(types, "signals", entry.toArray().at(1)))
            fail("signal without its type entry", description);
    }
}

// Descriptions in the answers to a client's own requests are written for it; those in
// signals and property updates are written once for every client and carry no types.
void checkReferences(const QJsonValue &value, bool typed, bool guest, bool ownAnswer)
{
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            checkReferences(element, typed, guest, ownAnswer);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.value(QLatin1String("__QObject*__")).toBool()
            && object.contains(QLatin1String("data"))) {
            const QJsonObject description = object.value(QLatin1String("data")).toObject();
            if (ownAnswer)
                checkDescription(description, typed, guest, false);
            else if (description.contains(QLatin1String("types")))
                fail("type information in a message for every client", description);
        }
        for (const QJsonValue &member : object)
            checkReferences(member, typed, guest, ownAnswer);
    }
}

// What each client received since the last line, against what it enabled. Answers whose
// data is an object without a reference's marker answer init: this channel's methods
// return no maps.
void checkReceived(const QTarvel *channel, const Transports &transports, const Policy &policy)
{
    const Census census = censusOf(channel);
    for (const auto &transport : transports) {
        const bool typed
            = census.clients.value(transport.get()).extensions.value(QStringLiteral("types")) > 0;
        const bool guest = policy.guests.contains(transport.get());
        for (const QJsonObject &message : qAsConst(transport->messages)) {
            if (message.contains(QLatin1String("classes"))) {
                if (!typed)
                    fail("classes for a client that did not ask for types", message);
                const QJsonObject classes = message.value(QLatin1String("classes")).toObject();
                if (classes.contains(QLatin1String("QObject")))
                    fail("QObject among the classes", message);
                for (const QJsonValue &description : classes)
                    checkDescription(description.toObject(), typed, guest, true);
            }
            const QJsonObject answer = message.value(QLatin1String("data")).toObject();
            if (message.value(QLatin1String("type")).toInt() == 10
                && !answer.contains(QLatin1String("__QObject*__"))) {
                for (const QJsonValue &description : answer)
                    checkDescription(description.toObject(), typed, guest, false);
            }
            checkReferences(
                message, typed, guest, message.value(QLatin1String("type")).toInt() == 10);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    silenceMessages();
    qRegisterMetaType<Part *>();
    qRegisterMetaType<Counter::Mode>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Policy policy;
    auto *channel = new QTarvel;
    channel->setAccessPolicy(&policy);
    Station station;
    Counter counter;
    channel->registerObject(QStringLiteral("station"), &station);
    channel->registerObject(QStringLiteral("counter"), &counter);
    Transports transports;
    int connected = 0;
    const auto connectClient = [&] {
        transports.push_back(std::make_unique<RecordingTransport>());
        if (connected++ % 2 == 1)
            policy.guests.insert(transports.back().get());
        channel->connectTo(transports.back().get());
    };
    const auto dropClient = [&](size_t index) {
        policy.guests.remove(transports[index].get());
        transports.erase(transports.begin() + index);
    };
    for (int i = 0; i < 3; ++i)
        connectClient();
    HandedOutIds ids;

    const QList<QByteArray> lines
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)).split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const char op = line.at(0);
        const int index = line.size() > 1 ? (line.at(1) - '0') : 0;
        RecordingTransport *target = (index >= 0 && size_t(index) < transports.size())
            ? transports[size_t(index)].get()
            : nullptr;
        switch (op) {
        case '+':
            if (transports.size() < 4)
                connectClient();
            break;
        case '-':
            if (target)
                dropClient(size_t(index));
            break;
        case 'd':
            if (target)
                channel->disconnectFrom(target);
            break;
        case 't':
            sendBatch(channel);
            break;
        case 'x':
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            break;
        case 'c':
            station.setLevel(station.level() + 1);
            station.setMode(station.mode() == Station::Idle ? Station::Busy : Station::Idle);
            station.makePart();
            break;
        case 'k':
            station.destroyLatest();
            break;
        case 'r':
            channel->deregisterObject(&counter);
            break;
        default:
            if (op >= '0' && op <= '9' && size_t(op - '0') < transports.size())
                deliverText(transports[size_t(op - '0')].get(), line.mid(1), ids);
            break;
        }
        checkReceived(channel, transports, policy);
        ids.collectFrom(transports);
    }

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    checkRecords(channel);
    delete channel;
    return 0;
}

#include "fuzz_types.moc"
