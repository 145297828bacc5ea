// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// 10,000 calls pending at once from 100 clients of in-process text transports, each
// answered later: the host's heap per pending call, against the request messages alone
// (a floor: what any host that keeps the call must hold); the cost of a plain call while
// they are pending, against the same call on a channel with none; and the cost of ending
// one, from resolve() to its answer's text. The answers must come in the order of
// resolution, and the channel must keep nothing of them afterwards.

#include "benchutil.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAbstractTextTransport>
#include <QtTarvel/QTarvelReply>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int clientCount = 100;
constexpr int pendingCount = 10000;

class Desk : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void later(int value)
    {
        Q_UNUSED(value)
        replies.push_back(QTarvel::delayReply());
    }
    Q_INVOKABLE int add(int a, int b) { return a + b; }

    std::vector<QTarvelReply> replies;
};

class Client : public QTarvelAbstractTextTransport
{
    Q_OBJECT
public:
    void sendTextMessage(const QByteArray &message) override
    {
        lastText = message;
        if (recordIds)
            ids.push_back(
                QJsonDocument::fromJson(message).object().value(QLatin1String("id")).toInt());
    }
    void receive(const QByteArray &text)
    {
        Q_EMIT messageReceived(QJsonDocument::fromJson(text).object(), this);
    }

    QByteArray lastText;
    bool recordIds = false;
    std::vector<int> ids;
};

struct Host
{
    Host()
    {
        channel.registerObject(QStringLiteral("desk"), &desk);
        for (int i = 0; i < clientCount; ++i) {
            clients.push_back(std::make_unique<Client>());
            channel.connectTo(clients.back().get());
            clients.back()->receive(R"({"type":3,"id":0})");
        }
    }

    int delayedCalls() const
    {
        int count = 0;
        const auto census = QTarvelPrivate::get(&channel)->publisher->census();
        for (const auto &client : census.clients)
            count += client.delayedCalls + client.pendingRequests;
        return count;
    }

    QTarvel channel;
    Desk desk;
    std::vector<std::unique_ptr<Client>> clients;
};

QByteArray laterCall(int id)
{
    return R"({"type":6,"object":"desk","method":"later","args":[)" + QByteArray::number(id)
        + R"(],"id":)" + QByteArray::number(id) + '}';
}

void fail(const QByteArray &what)
{
    std::fprintf(stderr, "%s\n", what.constData());
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    BenchUtil::setup(argc, argv);
    QCoreApplication app(argc, argv);

    Host busy;
    Host idle;
    const QByteArray plainCall = R"({"type":6,"object":"desk","method":"add","args":[1,2],"id":1})";

    // The request messages alone, as the engine receives them.
    size_t before = BenchUtil::heapInUse();
    double perRequest = 0;
    {
        std::vector<QJsonObject> requests;
        requests.reserve(pendingCount);
        for (int i = 0; i < pendingCount; ++i)
            requests.push_back(QJsonDocument::fromJson(laterCall(i)).object());
        perRequest = double(BenchUtil::heapInUse() - before) / pendingCount;
        BenchUtil::report("request message kept, per call (floor)", perRequest, "bytes");
    }

    busy.desk.replies.reserve(pendingCount);
    before = BenchUtil::heapInUse();
    for (int i = 0; i < pendingCount; ++i)
        busy.clients[size_t(i % clientCount)]->receive(laterCall(i));
    QCoreApplication::sendPostedEvents();
    const double perPending = double(BenchUtil::heapInUse() - before) / pendingCount;
    if (busy.desk.replies.size() != size_t(pendingCount) || busy.delayedCalls() != 2 * pendingCount)
        fail("the calls are not all pending");
    BenchUtil::report("host heap per pending call, request included", perPending, "bytes");
    BenchUtil::report(
        "host heap per pending call, beyond the request", perPending - perRequest, "bytes");

    Client *const caller = busy.clients.front().get();
    Client *const idleCaller = idle.clients.front().get();
    const auto [withPending, withNone] = BenchUtil::inTurns(
        [&] { caller->receive(plainCall); }, [&] { idleCaller->receive(plainCall); });
    if (QJsonDocument::fromJson(caller->lastText).object()
        != QJsonObject {
            {QStringLiteral("type"), 10}, {QStringLiteral("id"), 1}, {QStringLiteral("data"), 3}})
        fail("the plain call was not answered: " + caller->lastText);
    BenchUtil::reportCost("plain call while 10000 calls are pending", withPending);
    BenchUtil::reportCost("plain call with none pending", withNone);
    BenchUtil::reportRatio("plain call, 10000 pending against none", withPending, withNone);

    // Ended in an order of their own: each client hears its answers in that order.
    std::vector<int> order(pendingCount);
    for (int i = 0; i < pendingCount; ++i)
        order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(27));
    for (const auto &client : busy.clients)
        client->recordIds = true;
    BenchUtil::Sections ending;
    ending.start();
    for (const int id : order)
        busy.desk.replies[size_t(id)].resolve(id);
    QCoreApplication::sendPostedEvents();
    ending.stop();
    BenchUtil::reportCost(
        "ending a pending call, resolve() to its answer", ending.perSection() / pendingCount);

    std::vector<std::vector<int>> expected(clientCount);
    for (const int id : order)
        expected[size_t(id % clientCount)].push_back(id);
    for (int i = 0; i < clientCount; ++i) {
        if (busy.clients[size_t(i)]->ids != expected[size_t(i)])
            fail("answers came out of the order of resolution");
    }
    busy.desk.replies.clear();
    QCoreApplication::sendPostedEvents();
    if (busy.delayedCalls() != 0)
        fail("the channel still keeps ended calls");
    return 0;
}

#include "bench_pendingcalls.moc"
