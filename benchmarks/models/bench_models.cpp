// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Models read by windows: a first window that costs the same in a model of a million rows
// as in one of a hundred, one changed row against a hand-written floor, a burst of
// inserts, and the host's memory per client that holds a window.

#include "benchutil.h"
#include "texttransport.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QAbstractListModel>
#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using TestHost::TextTransport;

// Rows made when read: a name and a number.
class Rows : public QAbstractListModel
{
    Q_OBJECT
public:
    // Only the display text moves with m_generation. This role gives the plain row index, so
    // touch() leaves it unchanged and announces the display role alone.
    enum Roles { NumberRole = Qt::UserRole + 1 };

    explicit Rows(int rows)
        : m_rows(rows)
    {
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A list has no children, so a valid parent must report 0 rows; otherwise the model would
        // look like an endless tree.
        return parent.isValid() ? 0 : m_rows;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Nothing is stored per row, so a model of 1000000 rows takes no more memory than one of
        // 100. After one touch(), row 10 reads "row 11".
        if (role == Qt::DisplayRole)
            return QStringLiteral("row %1").arg(index.row() + m_generation);
        if (role == NumberRole)
            return index.row();
        return QVariant();
    }
    QHash<int, QByteArray> roleNames() const override
    {
        return {{Qt::DisplayRole, "display"}, {NumberRole, "number"}};
    }
    // Changes the text first and signals second, so a listener that reads the row during the
    // signal already gets the new text. Each call gives a text different from the one before, so
    // repeated calls in a measured loop are real changes.
    void touch(int row)
    {
        ++m_generation;
        const QModelIndex changed = index(row);
        Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole});
    }
    // count must be at least 1, as the last inserted row is count - 1. m_rows may change only
    // between the begin and end calls, which is how Qt's views and relays keep their row numbers
    // in step.
    void insertAtTop(int count)
    {
        beginInsertRows(QModelIndex(), 0, count - 1);
        m_rows += count;
        endInsertRows();
    }

private:
    int m_rows;
    int m_generation = 0;
};

// One channel with one model and clients that asked for models.
struct Host
{
    // The model is registered before the first client connects. Each client then asks for the
    // models extension, goes idle and opens "rows", in that order, so every Host starts with its
    // clients ready to fetch a window.
    explicit Host(int rows, int clients = 1)
        : model(rows)
    {
        channel.registerObject(QStringLiteral("rows"), &model);
        for (int i = 0; i < clients; ++i) {
            transports.push_back(std::make_unique<TextTransport>());
            channel.connectTo(transports.back().get());
            transports.back()->receive(R"({"type": 3, "id": 0, "extensions": {"models": 1}})");
            transports.back()->receive(R"({"type": 4})");
            transports.back()->receive(R"({"type": 20, "id": 1, "object": "rows"})");
        }
    }
    // Lets a benchmark send collected changes at a moment it chooses, since main() never starts an
    // event loop.
    QTarvelModelRelay *relay() { return QTarvelPrivate::get(&channel)->publisher->models(); }
    void acknowledge()
    {
        for (const auto &transport : transports)
            transport->receive(R"({"type": 4})");
    }

    // Members are destroyed in reverse order: the transports first, then the channel, and last the
    // model that the channel knows by pointer.
    Rows model;
    QTarvel channel;
    // The channel holds plain pointers to the transports, so each lives in its own allocation and
    // stays put while the vector grows.
    std::vector<std::unique_ptr<TextTransport>> transports;
};

// Covers rows 0 to 99, so the row 10 that oneChangedRow() touches lies inside the window.
const QByteArray fetchOf100
    = R"({"type": 21, "id": 2, "object": "rows", "window": "w", "first": 0, "count": 100})";

void firstWindow()
{
    Host small(100);
    Host huge(1000000);
    // The returned closure refers to the host rather than copying it, so both hosts must outlive
    // the measurement.
    const auto fetch
        = [](Host &host) { return [&host] { host.transports.front()->receive(fetchOf100); }; };
    fetch(small)();
    fetch(huge)();
    // The results come back in argument order, huge before small. The bound in the ratio's name is
    // only printed; going over it does not fail the run.
    const auto [hugeCost, smallCost] = BenchUtil::inTurns(fetch(huge), fetch(small));
    BenchUtil::reportCost("first window of 100 rows, model of 100 rows", smallCost);
    BenchUtil::reportCost("first window of 100 rows, model of 1000000 rows", hugeCost);
    BenchUtil::reportRatio("first window of 100 rows, 1000000 / 100 rows in the model (bound 1.5)",
        hugeCost, smallCost);
}

void oneChangedRow()
{
    Host host(1000);
    host.transports.front()->receive(fetchOf100);
    // The idle message belongs to each round: until the client acknowledges, a further
    // sendPendingChanges() sends it nothing.
    const auto library = [&host] {
        host.model.touch(10);
        host.relay()->sendPendingChanges();
        host.acknowledge();
    };
    // The floor reads the row's changed role and writes the message with Qt's JSON classes.
    QByteArray floorText;
    const auto floorMessage = [&host, &floorText] {
        const QModelIndex index = host.model.index(10);
        const QJsonObject values {{QStringLiteral("display"), index.data().toString()}};
        const QJsonObject window {{QStringLiteral("window"), QStringLiteral("w")},
            {QStringLiteral("rows"), host.model.rowCount()},
            {QStringLiteral("cells"), QJsonArray {QJsonArray {10, 0, values}}}};
        const QJsonObject message {{QStringLiteral("type"), 24},
            {QStringLiteral("object"), QStringLiteral("rows")},
            {QStringLiteral("windows"), QJsonArray {window}},
            {QStringLiteral("changes"),
                QJsonArray {QJsonObject {{QStringLiteral("op"), QStringLiteral("dataChanged")},
                    {QStringLiteral("parent"), QJsonArray()}, {QStringLiteral("first"), 10},
                    {QStringLiteral("last"), 10}}}}};
        floorText = QJsonDocument(message).toJson(QJsonDocument::Compact);
    };
    // Touches the model as the library case does, so both sides pay for the new text and the
    // signal.
    const auto floor = [&host, &floorMessage] {
        host.model.touch(10);
        floorMessage();
    };
    // Both texts must describe the same generation. library() raises it to 1 and sends "row 11";
    // floorMessage() then reads the same "row 11". Calling floor() here would touch again and give
    // "row 12", and the check would fail.
    library();
    floorMessage();
    // Compares parsed documents, so the order of keys in the text does not matter.
    if (QJsonDocument::fromJson(host.transports.front()->lastText)
        != QJsonDocument::fromJson(floorText))
        qFatal("the changed row's message %s differs from the floor's %s",
            host.transports.front()->lastText.constData(), floorText.constData());
    const auto [libraryCost, floorCost] = BenchUtil::inTurns(library, floor);
    BenchUtil::reportCost(
        "one changed row in a window of 100, library (with the client's idle)", libraryCost);
    BenchUtil::reportCost(
        "one changed row in a window of 100, floor with Qt's JSON classes", floorCost);
    BenchUtil::reportRatio(
        "one changed row in a window of 100, library / floor", libraryCost, floorCost);
}

void burst()
{
    Host host(1000);
    host.transports.front()->receive(fetchOf100);
    int messages = 0;
    const QByteArray before = host.transports.front()->lastText;
    // The model grows from 1000 to 11000 rows with no send requested in between.
    for (int i = 0; i < 10000; ++i)
        host.model.insertAtTop(1);
    host.relay()->sendPendingChanges();
    // Counts by comparing texts, so the figure is 0 or 1, taken before the second send.
    messages += host.transports.front()->lastText != before ? 1 : 0;
    host.relay()->sendPendingChanges(); // nothing more: the client has not acknowledged
    const QJsonObject message = QJsonDocument::fromJson(host.transports.front()->lastText).object();
    const QJsonObject window = message.value(QStringLiteral("windows")).toArray().at(0).toObject();
    std::printf("10000 rows inserted one by one at the top of a window of 100 rows: "
                "%d message, window at row %d of %d rows\n",
        messages, window.value(QStringLiteral("first")).toInt(),
        window.value(QStringLiteral("rows")).toInt());
    std::fflush(stdout);
}

// Takes all three heap readings before the first report, so printing adds nothing to them.
// Dividing by the 100 clients also spreads the single channel and model over the second figure.
void memoryPerClient()
{
    const size_t before = BenchUtil::heapInUse();
    {
        Host host(1000000, 100);
        const size_t opened = BenchUtil::heapInUse();
        for (const auto &transport : host.transports)
            transport->receive(fetchOf100);
        const size_t withWindows = BenchUtil::heapInUse();
        BenchUtil::report("host heap per client for its window of 100 rows of 1000000",
            double(withWindows - opened) / 100, "bytes");
        BenchUtil::report("host heap per client that opened the model, without a window",
            double(opened - before) / 100, "bytes (channel and transport included)");
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must run before QCoreApplication, as it may start the counting run and takes its option out
    // of argv.
    BenchUtil::setup(argc, argv);
    QCoreApplication app(argc, argv);
    firstWindow();
    oneChangedRow();
    // The counting run skips these two, whose figures are not instruction counts; the program that
    // started it still runs them, so they print once.
    if (!BenchUtil::countingInstructions()) {
        burst();
        memoryPerClient();
    }
    return 0;
}

#include "bench_models.moc"
