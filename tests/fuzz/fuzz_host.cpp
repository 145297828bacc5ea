// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Host message handling under libFuzzer: a channel with live, wrapped and dying objects
// and coming and going transports receives the input's lines as client messages. After
// every input the engine's census must find its records consistent with each other and
// with the transports that exist; the sanitizers catch the rest.
//
// Input: one operation per line. "0 <json>" to "2 <json>" deliver the JSON text from
// that client ("$0".."$9" in it name wrapped objects handed out so far); "+" connects a
// new client, "-N" destroys client N, "dN" disconnects it; "b" toggles blockUpdates,
// "t" runs a batch tick, "x" runs deferred deletions, "c" changes properties and makes
// an object, "k" destroys the latest made object, "r" deregisters the counter, "a" ends
// the oldest delayed call, "e" runs posted events (the ends of delayed calls among them).
// Models: "list" is a list model and "sorted" a sorting proxy over it; "mN" inserts,
// edits and removes rows of the list around row N, "s" sorts it, "z" resets it, "K"
// destroys it. Once every client has gone, no client may hold any model.

#include "enginecensus.h"
#include "fixtures.h"
#include "fuzzclients.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelReply>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QStringListModel>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

class Factory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *latest READ latest NOTIFY latestChanged)
public:
    QObject *latest() const { return m_latest; }
    Q_INVOKABLE QObject *make()
    {
        auto *counter = new Counter(this);
        m_latest = counter;
        Q_EMIT latestChanged();
        Q_EMIT made(counter);
        return counter;
    }
    Q_INVOKABLE QVariantList makeMany(int count)
    {
        QVariantList list;
        for (int i = 0; i < qBound(0, count, 4); ++i)
            list.append(QVariant::fromValue<QObject *>(make()));
        return list;
    }
    Q_INVOKABLE void destroyLatest() { delete m_latest.data(); }
    Q_INVOKABLE int take(QObject *object, int value) { return object ? value : -value; }
    Q_INVOKABLE QString take(const QString &text) { return text; }
    Q_INVOKABLE QJsonValue echo(const QJsonValue &value) { return value; }
    Q_INVOKABLE QVariant variant(const QVariant &value) { return value; }
    // Host code that runs inside a request and tears down what the request uses.
    Q_INVOKABLE void dropClients() { Q_EMIT dropRequested(); }
    // Calls that answer later, kept until "a" ends the oldest or the input ends.
    Q_INVOKABLE void later()
    {
        if (replies.size() < 50)
            replies.append(QTarvel::delayReply());
    }
    Q_INVOKABLE void report(int value)
    {
        for (QTarvelReply &reply : replies)
            reply.progress(value);
    }

    QList<QTarvelReply> replies;

Q_SIGNALS:
    void latestChanged();
    void made(QObject *object);
    void dropRequested();

private:
    QPointer<QObject> m_latest;
};

QStringList numbered(int count)
{
    QStringList rows;
    for (int row = 0; row < count; ++row)
        rows << QString::number(row);
    return rows;
}

void changeRows(QStringListModel *list, int around)
{
    const int row = qBound(0, around, list->rowCount());
    list->insertRows(row, 2);
    list->setData(list->index(row), QStringLiteral("new"));
    list->removeRows(qMax(0, list->rowCount() - 1 - around), 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    silenceMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto *channel = new QTarvel;
    Factory factory;
    Counter counter;
    channel->registerObject(QStringLiteral("factory"), &factory);
    channel->registerObject(QStringLiteral("counter"), &counter);
    QPointer<QStringListModel> list = new QStringListModel(numbered(12));
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(list);
    sorted.setDynamicSortFilter(true);
    sorted.sort(0, Qt::DescendingOrder);
    channel->registerObject(QStringLiteral("list"), list);
    channel->registerObject(QStringLiteral("sorted"), &sorted);
    Transports transports;
    for (int i = 0; i < 3; ++i) {
        transports.push_back(std::make_unique<RecordingTransport>());
        channel->connectTo(transports.back().get());
    }
    QObject::connect(&factory, &Factory::dropRequested, channel, [&] {
        if (!transports.empty())
            transports.erase(transports.begin());
    });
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
            if (transports.size() < 6) {
                transports.push_back(std::make_unique<RecordingTransport>());
                channel->connectTo(transports.back().get());
            }
            break;
        case '-':
            if (target)
                transports.erase(transports.begin() + index);
            break;
        case 'd':
            if (target)
                channel->disconnectFrom(target);
            break;
        case 'b':
            channel->setBlockUpdates(!channel->blockUpdates());
            break;
        case 't':
            sendBatch(channel);
            if (QTarvelModelRelay *models = publisherOf(channel)->models())
                models->sendPendingChanges();
            break;
        case 'm':
            if (list)
                changeRows(list, index);
            break;
        case 's':
            if (list)
                list->sort(0, list->rowCount() % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
            break;
        case 'z':
            if (list)
                list->setStringList(numbered(list->rowCount() % 7 + 3));
            break;
        case 'K':
            delete list.data();
            break;
        case 'x':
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
            channel->deregisterObject(&counter);
            break;
        case 'a':
            if (!factory.replies.isEmpty())
                factory.replies.takeFirst().resolve(index);
            break;
        case 'e':
            QCoreApplication::sendPostedEvents();
            break;
        default:
            if (op >= '0' && op <= '9' && size_t(op - '0') < transports.size())
                deliverText(transports[size_t(op - '0')].get(), line.mid(1), ids);
            break;
        }
        ids.collectFrom(transports);
    }

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    checkRecords(channel);
    transports.clear();
    if (const QTarvelModelRelay *models = publisherOf(channel)->models()) {
        if (models->openModels() != 0 || models->openWindows() != 0)
            qFatal("clients that left still hold %d models and %d windows", models->openModels(),
                models->openWindows());
    }
    delete channel;
    delete list.data();
    return 0;
}

#include "fuzz_host.moc"
