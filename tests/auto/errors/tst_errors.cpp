// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "fixtures.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>

#include <QtCore/QJsonDocument>
#include <QtTest/QTest>

namespace {

QJsonValue jsonValue(const QByteArray &json)
{
    return QJsonDocument::fromJson("[" + json + "]").array().at(0);
}

const QJsonObject errorsInit{{QStringLiteral("type"), 3},
                             {QStringLiteral("id"), QStringLiteral("init")},
                             {QStringLiteral("extensions"), QJsonObject{{QStringLiteral("errors"), 1}}}};

// A call to an object that does not exist, which only the errors extension answers.
const char *const unknownObjectCall = R"({"type": 6, "object": "nothing", "method": "reset", "args": [], "id": 7})";

} // namespace

class tst_Errors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    // negotiation
    void initAnswersTheExtensionsItEnabled_data();
    void initAnswersTheExtensionsItEnabled();
    void extensionsBelongToOneTransportAndGoWithIt();

private:
    QTarvel *channel = nullptr;
    RecordingTransport *transport = nullptr;
    Counter *counter = nullptr;
};

void tst_Errors::init()
{
    channel = new QTarvel;
    transport = new RecordingTransport;
    counter = new Counter;
    channel->registerObject(QStringLiteral("counter"), counter);
    channel->connectTo(transport);
}

void tst_Errors::cleanup()
{
    delete channel;
    delete transport;
    delete counter;
}

void tst_Errors::initAnswersTheExtensionsItEnabled_data()
{
    QTest::addColumn<QByteArray>("requested"); // the init's "extensions", empty for none
    QTest::addColumn<QByteArray>("answered"); // the answer's "extensions", empty for none

    QTest::newRow("a client that asks for nothing sees no extensions key") << QByteArray() << QByteArray();
    QTest::newRow("errors version 1 is enabled") << QByteArray(R"({"errors": 1})") << QByteArray(R"({"errors": 1})");
    QTest::newRow("a later version is answered with the one the host speaks")
            << QByteArray(R"({"errors": 7})") << QByteArray(R"({"errors": 1})");
    QTest::newRow("names the host does not know are left out")
            << QByteArray(R"({"future": 2, "errors": 1})") << QByteArray(R"({"errors": 1})");
    QTest::newRow("an empty object is answered with an empty object") << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("version 0 enables nothing") << QByteArray(R"({"errors": 0})") << QByteArray("{}");
    QTest::newRow("a fractional version enables nothing") << QByteArray(R"({"errors": 1.5})") << QByteArray("{}");
    QTest::newRow("a version beyond any integer is answered with the one the host speaks")
            << QByteArray(R"({"errors": 6.6e85})") << QByteArray(R"({"errors": 1})");
    QTest::newRow("a version given as text enables nothing") << QByteArray(R"({"errors": "1"})") << QByteArray("{}");
    QTest::newRow("extensions that are not an object are not answered")
            << QByteArray(R"(["errors"])") << QByteArray();
}

void tst_Errors::initAnswersTheExtensionsItEnabled()
{
    QFETCH(QByteArray, requested);
    QFETCH(QByteArray, answered);

    QJsonObject request{{QStringLiteral("type"), 3}, {QStringLiteral("id"), 1}};
    if (!requested.isEmpty())
        request.insert(QStringLiteral("extensions"), jsonValue(requested));
    transport->deliver(request);

    QCOMPARE(transport->messages.size(), 1);
    const QJsonObject response = transport->takeMessages().first();
    QVERIFY(response.value(QStringLiteral("data")).toObject().contains(QStringLiteral("counter")));
    QCOMPARE(response.contains(QStringLiteral("extensions")), !answered.isEmpty());
    QCOMPARE(response.size(), answered.isEmpty() ? 3 : 4);
    if (!answered.isEmpty())
        QCOMPARE(response.value(QStringLiteral("extensions")), jsonValue(answered));

    // What the client then sees: errors are answered only when the extension is on.
    const bool errorsEnabled = jsonValue(answered).toObject().contains(QStringLiteral("errors"));
    QTest::ignoreMessage(QtWarningMsg, "Unknown object encountered \"nothing\"");
    transport->deliver(unknownObjectCall);
    QCOMPARE(transport->messages.size(), errorsEnabled ? 1 : 0);
}

void tst_Errors::extensionsBelongToOneTransportAndGoWithIt()
{
    RecordingTransport other;
    channel->connectTo(&other);
    transport->deliver(errorsInit);
    other.init();
    transport->messages.clear();
    other.messages.clear();

    WarningCatcher catcher;
    other.deliver(unknownObjectCall);
    QVERIFY(other.messages.isEmpty());
    transport->deliver(unknownObjectCall);
    QCOMPARE(transport->takeMessages().size(), 1);

    // A transport that comes back starts without extensions.
    channel->disconnectFrom(transport);
    channel->connectTo(transport);
    transport->init();
    transport->messages.clear();
    transport->deliver(unknownObjectCall);
    QVERIFY(transport->messages.isEmpty());

    // A later init without extensions turns them off again.
    transport->deliver(errorsInit);
    transport->init();
    transport->messages.clear();
    transport->deliver(unknownObjectCall);
    QVERIFY(transport->messages.isEmpty());
}

QTEST_MAIN(tst_Errors)

#include "tst_errors.moc"
