// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Host message handling under libFuzzer: a channel with live, wrapped and dying objects
// and coming and going transports receives the input's lines as client messages. After
// every input the publisher's tables must agree with the objects and transports that
// exist; the sanitizers catch the rest.
//
// Input: one operation per line. "0 <json>" to "2 <json>" deliver the JSON text from
// that client ("$0".."$9" in it name wrapped objects handed out so far); "+" connects a
// new client, "-N" destroys client N, "dN" disconnects it; "b" toggles blockUpdates,
// "t" runs a batch tick, "x" runs deferred deletions, "c" changes properties and makes
// an object, "k" destroys the latest made object, "r" deregisters the counter.

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAbstractTransport>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Builds a fresh channel for each input with a factory, a counter and three transports, then plays
// the input's lines against it in order. Messages recorded for a client are searched for object
// ids, which later lines can use through placeholders, so one input can obtain an object, call it
// and destroy it. Pending deletions run before the publisher's tables are compared, and the
// channel is deleted while the registered objects and transports still exist. A mismatch ends in
// abort(), by way of qFatal() and the installed message handler.
class Counter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY updated)
public:
    explicit Counter(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    int count() const { return m_count; }
    void setCount(int count)
    {
        if (m_count != count) {
            m_count = count;
            Q_EMIT countChanged();
        }
    }
    QString label() const { return m_label; }
    void setLabel(const QString &label)
    {
        if (m_label != label) {
            m_label = label;
            Q_EMIT updated();
        }
    }
    Q_INVOKABLE int scale(int factor) { return m_count * factor; }
    Q_INVOKABLE double scale(double factor) { return m_count * factor; }

Q_SIGNALS:
    void countChanged();
    void updated();
    void finished(bool ok);

public Q_SLOTS:
    void reset() { setCount(0); }

private:
    int m_count = 3;
    QString m_label = QStringLiteral("abc");
};

class Factory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *latest READ latest NOTIFY latestChanged)
public:
    QObject *latest() const { return m_latest; }
    Q_INVOKABLE QObject *make()
    {
        // The factory is the parent, so counters that no operation destroys go away with it at the
        // end of the input.
        auto *counter = new Counter(this);
        // Set before the signals, so a slot that reads the property already finds the new object.
        m_latest = counter;
        Q_EMIT latestChanged();
        Q_EMIT made(counter);
        return counter;
    }
    Q_INVOKABLE QVariantList makeMany(int count)
    {
        QVariantList list;
        // The clamp bounds what one request can create: a count of 9 makes 4 objects, a count of
        // -1 returns an empty list.
        for (int i = 0; i < qBound(0, count, 4); ++i)
            list.append(QVariant::fromValue<QObject *>(make()));
        return list;
    }
    // Deletes at once, not through deleteLater(). The QPointer then reads as null, so a second
    // call deletes nothing.
    Q_INVOKABLE void destroyLatest() { delete m_latest.data(); }
    // The sign of the result tells whether an object arrived: with value 5, a null object gives
    // -5.
    Q_INVOKABLE int take(QObject *object, int value) { return object ? value : -value; }
    Q_INVOKABLE QString take(const QString &text) { return text; }
    Q_INVOKABLE QJsonValue echo(const QJsonValue &value) { return value; }
    Q_INVOKABLE QVariant variant(const QVariant &value) { return value; }
    // Host code that runs inside a request and tears down what the request uses.
    Q_INVOKABLE void dropClients() { Q_EMIT dropRequested(); }

Q_SIGNALS:
    void latestChanged();
    void made(QObject *object);
    void dropRequested();

private:
    QPointer<QObject> m_latest;
};

class Transport : public QTarvelAbstractTransport
{
    Q_OBJECT
public:
    void sendMessage(const QJsonObject &message) override { sent.append(message); }
    QVector<QJsonObject> sent;
};

// Appends the id of each object marked as wrapped, at any depth. The search goes on inside a
// marked object too, so objects nested in its members are found, and an id that occurs twice is
// appended twice.
void collectIds(const QJsonValue &value, QStringList *ids)
{
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectIds(element, ids);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.value(QLatin1String("__QObject*__")).toBool())
            ids->append(object.value(QLatin1String("id")).toString());
        for (const QJsonValue &member : object)
            collectIds(member, ids);
    }
}

void require(bool condition, const char *what)
{
    if (!condition)
        qFatal("inconsistent tables: %s", what);
}

// Only reads the tables, and needs the channel and its transports alive. Each table is checked
// against the list of connected transports or against idsByObject, the common record of which
// objects are known.
void checkTables(QTarvel *channel)
{
    const QMetaObjectPublisher *publisher = QTarvelPrivate::get(channel)->publisher;
    const QVector<QTarvelAbstractTransport *> &connected = QTarvelPrivate::get(channel)->transports;
    for (auto it = publisher->wrappedById.constBegin(); it != publisher->wrappedById.constEnd();
         ++it) {
        // The two maps must mirror each other: the object stored under an id has to lead back to
        // that same id.
        require(publisher->idsByObject.value(it->object) == it.key(), "wrapped id");
        for (QTarvelAbstractTransport *transport : it->transports)
            require(connected.contains(transport), "a wrapped object lists a removed transport");
    }
    for (auto it = publisher->objectsById.constBegin(); it != publisher->objectsById.constEnd();
         ++it)
        require(publisher->idsByObject.contains(it.value()), "registered object without id");
    for (auto it = publisher->pendingUpdates.constBegin();
         it != publisher->pendingUpdates.constEnd(); ++it)
        require(publisher->idsByObject.contains(it.key()), "pending updates of a forgotten object");
    for (auto it = publisher->notifyPropertyMap.constBegin();
         it != publisher->notifyPropertyMap.constEnd(); ++it)
        require(publisher->idsByObject.contains(it.key()), "watches of a forgotten object");
    // Recounts the idle clients from the single entries, since the publisher keeps a separate
    // running count that could drift from them.
    int idle = 0;
    for (auto it = publisher->pacingByTransport.constBegin();
         it != publisher->pacingByTransport.constEnd(); ++it) {
        require(connected.contains(it.key()), "pacing of a removed transport");
        idle += it->idle ? 1 : 0;
        for (auto object = it->backlog.constBegin(); object != it->backlog.constEnd(); ++object)
            require(publisher->idsByObject.contains(object.key()), "backlog of a forgotten object");
    }
    require(idle == publisher->idleClients, "count of idle clients");
    // This holds in one direction only: idle clients without a running timer are accepted.
    require(!publisher->updateTimer.isActive() || publisher->idleClients > 0,
        "update timer running without an idle client");
    for (auto it = publisher->wrappedIdsByTransport.constBegin();
         it != publisher->wrappedIdsByTransport.constEnd(); ++it) {
        require(connected.contains(it.key()), "wrapped ids of a removed transport");
    }
}

// Drops everything but fatal messages, as hostile input would otherwise flood the log with
// warnings. The abort() makes a failed require() count as a crash for the fuzzer.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(text));
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Static because the application object must outlive this call and serve every input that
    // follows.
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto *channel = new QTarvel;
    Factory factory;
    Counter counter;
    channel->registerObject(QStringLiteral("factory"), &factory);
    channel->registerObject(QStringLiteral("counter"), &counter);
    std::vector<std::unique_ptr<Transport>> transports;
    for (int i = 0; i < 3; ++i) {
        transports.push_back(std::make_unique<Transport>());
        channel->connectTo(transports.back().get());
    }
    // Destroys the first transport, possibly the one whose message is being handled, and moves the
    // others down by one index. With the channel as context, the connection ends when the channel
    // is deleted, before the captured vector goes out of scope.
    QObject::connect(&factory, &Factory::dropRequested, channel, [&] {
        if (!transports.empty())
            transports.erase(transports.begin());
    });
    QStringList knownIds;
    // Takes a single digit: "$12" is placeholder 1 followed by the character 2.
    static const QRegularExpression placeholder(QStringLiteral("\\$([0-9])"));

    // Wraps the input without copying it, which is enough because the buffer stays valid until
    // this function returns.
    const QList<QByteArray> lines
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)).split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const char op = line.at(0);
        // A missing digit means client 0, so "-" alone acts on the first one. Characters below '0'
        // give a negative index, which the next statement turns into a null target.
        const int index = line.size() > 1 ? (line.at(1) - '0') : 0;
        Transport *target = (index >= 0 && size_t(index) < transports.size())
            ? transports[size_t(index)].get()
            : nullptr;
        if (op >= '0' && op <= '9') {
            if (size_t(op - '0') >= transports.size())
                continue;
            Transport *from = transports[size_t(op - '0')].get();
            QString text = QString::fromUtf8(line.mid(1));
            // Without any known id the placeholders stay in the text as they are, which also keeps
            // the modulo below from dividing by zero.
            if (!knownIds.isEmpty() && text.contains(QLatin1Char('$'))) {
                QString replaced;
                int last = 0;
                auto it = placeholder.globalMatch(text);
                while (it.hasNext()) {
                    const auto match = it.next();
                    replaced += text.midRef(last, match.capturedStart() - last);
                    // Wraps around the ids at hand: with 3 known ids, "$7" picks index 7 % 3 = 1.
                    replaced += knownIds.at(match.captured(1).toInt() % knownIds.size());
                    last = match.capturedEnd();
                }
                replaced += text.midRef(last);
                text = replaced;
            }
            QJsonObject message;
            if (!QTarvelAbstractTransport::parseMessage(text.toUtf8(), &message))
                continue;
            // Handling the message can destroy the sender, for example through dropClients(), so
            // its recorded messages are touched only if it is still there.
            const QPointer<Transport> guard(from);
            Q_EMIT from->messageReceived(message, from);
            if (guard) {
                // Reads only the sender's messages. What other clients received stays recorded
                // until they send something themselves or an operation line clears it.
                for (const QJsonObject &sent : qAsConst(guard->sent))
                    collectIds(sent, &knownIds);
                guard->sent.clear();
            }
            // Forgets the 20 oldest ids, so 41 shrink to 21 and placeholders keep reaching recent
            // objects.
            if (knownIds.size() > 40)
                knownIds.erase(knownIds.begin(), knownIds.begin() + 20);
            continue;
        }
        switch (op) {
        case '+':
            if (transports.size() < 6) {
                transports.push_back(std::make_unique<Transport>());
                channel->connectTo(transports.back().get());
            }
            break;
        case '-':
            // Destroys the transport without disconnecting it first, so the channel has to notice
            // by itself. Later clients move down one index.
            if (target)
                transports.erase(transports.begin() + index);
            break;
        case 'd':
            // The transport stays in the vector, so later lines can still send messages from a
            // disconnected client.
            if (target)
                channel->disconnectFrom(target);
            break;
        case 'b':
            channel->setBlockUpdates(!channel->blockUpdates());
            break;
        case 't':
            // Called directly because this loop never runs the event loop that would fire the
            // update timer.
            QTarvelPrivate::get(channel)->publisher->sendPendingPropertyUpdates();
            break;
        case 'x':
            // Delivers deferred deletions alone; other posted events stay queued.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            break;
        case 'c':
            counter.setCount(counter.count() + 1);
            factory.make();
            break;
        case 'k':
            factory.destroyLatest();
            break;
        case 'r':
            // The counter itself lives on, so "c" can still change it and a repeated "r" hits an
            // object that is no longer registered.
            channel->deregisterObject(&counter);
            break;
        default:
            break;
        }
        for (const auto &transport : transports)
            transport->sent.clear();
    }

    // Objects still waiting for deletion must be gone first, so that the tables are compared with
    // a settled state.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    checkTables(channel);
    // Comes before the locals are destroyed: the channel still refers to the factory, the counter
    // and the transports.
    delete channel;
    return 0;
}

#include "fuzz_host.moc"
