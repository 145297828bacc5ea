// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "fixtures.h"
#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QScopeGuard>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryFile>
#include <QtTest/QTest>

#ifdef TARVEL_LOGGING_OVER_WEBSOCKETS
#    include <QtTarvelWebSockets/QTarvelWebSocketTransport>
#    include <QtTest/QSignalSpy>
#    include <QtWebSockets/QWebSocket>
#    include <QtWebSockets/QWebSocketServer>
#endif

#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

// Checks what the channel writes to the log and to standard output: which category a warning falls
// in, how text from a client is shortened and escaped, and how often a repeated line gets through.
// Every test starts with a fresh channel, a recording transport and a Counter, sends messages, and
// compares what a WarningCatcher, a message handler or a redirected stdout picked up. Filter
// rules, the message handler and stdout are process-wide, so a test that changes them must put
// them back. The small QObject here has a property that is neither constant nor notifying, which
// provokes the per-class warning.
class Unnotified : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int loose READ loose)
public:
    int loose() const { return 1; }
};

class tst_Logging : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void categoriesFollowTheRules_data();
    void categoriesFollowTheRules();
    void quotedMessagesStayOnOneLineWithinTheCap();
    void debugTextIsEscapedAndCapped_data();
    void debugTextIsEscapedAndCapped();
    void aBroadcastToNobodyIsWarnedOnceUntilAClientComes();
    void aPropertyWithoutNotifyIsWarnedOncePerClass();
    void aFloodOfOneWarningIsCut();
    void debugLinesAreLimitedPerClient();
    void aClientsFloodOfBadFramesLeavesAnothersHeard();
    void messagesAreTracedWhenAsked_data();
    void messagesAreTracedWhenAsked();

private:
    QTarvel *channel = nullptr;
    RecordingTransport *transport = nullptr;
    Counter *counter = nullptr;
};

namespace {
// Set only while messagesAreTracedWhenAsked() runs. A message handler is a plain function pointer
// and cannot capture, so the list has to be reached through a global.
QStringList *tracedLines = nullptr;
void traceCatcher(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Everything but the debug lines of the one category is swallowed while this handler is
    // installed, so unrelated output cannot upset the comparison.
    if (type == QtDebugMsg && tracedLines && qstrcmp(context.category, "qt.tarvel.messages") == 0)
        tracedLines->append(text);
}
} // namespace

// Qt Test calls this before each test function and each data row, so no row sees a channel that
// another one used.
void tst_Logging::init()
{
    channel = new QTarvel;
    transport = new RecordingTransport;
    counter = new Counter;
    // Registered before the transport initialises: an object registered later brings a warning of
    // its own, which would add to the counts the tests compare.
    channel->registerObject(QStringLiteral("counter"), counter);
    channel->connectTo(transport);
    transport->init();
}

// Runs after a failed test too, so filter rules set by one row cannot leak into the next. The
// channel is deleted first, while the transport and the object it was given still exist.
void tst_Logging::cleanup()
{
    QLoggingCategory::setFilterRules(QString());
    delete channel;
    delete transport;
    delete counter;
}

void tst_Logging::categoriesFollowTheRules_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("warnings");

    const QByteArray unknownObject = R"({"type": 7, "object": "nothing", "signal": 1})";
    const QByteArray badCall
        = R"({"type": 6, "object": "counter", "method": "nope", "args": [], "id": 1})";
    // The two messages fail in different places: the unknown object is reported under the dispatch
    // category, the unknown method under invocation. Silencing one category must therefore leave
    // the other's warning alone.
    QTest::newRow("by default the warning is written") << QString() << unknownObject << 1;
    QTest::newRow("its own category silenced")
        << QStringLiteral("qt.tarvel.dispatch.warning=false") << unknownObject << 0;
    QTest::newRow("another category silenced")
        << QStringLiteral("qt.tarvel.invocation.warning=false") << unknownObject << 1;
    QTest::newRow("every category of the module silenced")
        << QStringLiteral("qt.tarvel.*.warning=false") << badCall << 0;
    QTest::newRow("a call's warning belongs to invocation")
        << QStringLiteral("qt.tarvel.invocation.warning=false") << badCall << 0;
}

void tst_Logging::categoriesFollowTheRules()
{
    QFETCH(QString, rules);
    QFETCH(QByteArray, message);
    QFETCH(int, warnings);

    // The rules have to be in force before the message is delivered, since the category is
    // consulted when the warning is about to be written.
    QLoggingCategory::setFilterRules(rules);
    WarningCatcher catcher;
    transport->deliver(message.constData());
    QCOMPARE(catcher.take().size(), warnings);
}

void tst_Logging::quotedMessagesStayOnOneLineWithinTheCap()
{
    // Nested arrays grow many times over when printed with indentation.
    QJsonArray nested;
    // Each round wraps the array once more and adds a string of 100 characters, 105 bytes in
    // compact form, so the whole comes to about 10,500 bytes, far above the cap.
    for (int i = 0; i < 100; ++i)
        nested = QJsonArray {nested, QString(100, QLatin1Char('x'))};
    const QJsonObject message {{QStringLiteral("id"), 1}, {QStringLiteral("data"), nested},
        {QStringLiteral("text"), QStringLiteral("line one\nline two")}};

    WarningCatcher catcher;
    transport->deliver(message);
    const QStringList warnings = catcher.take();
    QCOMPARE(warnings.size(), 1);
    const QString warning = warnings.first();
    QVERIFY2(!warning.contains(QLatin1Char('\n')), qPrintable(warning));
    // The message has no type, which is what draws the warning. QJsonObject keeps its keys sorted,
    // so the quoted text begins with "data" although "id" was listed first.
    QVERIFY(warning.startsWith(
        QLatin1String(R"(JSON message object is missing the type property: {"data":[[[)")));
    // Measured in UTF-8 bytes and over the whole line, so the limit covers the fixed words and the
    // closing note on the full size as well as the quoted part.
    QVERIFY2(warning.toUtf8().size() <= 600, qPrintable(warning));
    QVERIFY(warning.endsWith(QLatin1String(" in all)")));
}

void tst_Logging::debugTextIsEscapedAndCapped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("plain text is printed as it is")
        << QStringLiteral("tab-free text, \"quoted\" \\ w\u00f6rld")
        << QByteArray("DEBUG: tab-free text, \"quoted\" \\ w\xc3\xb6rld\n");
    QTest::newRow("line breaks cannot start a line of their own")
        << QStringLiteral("one\r\ntwo\tthree") << QByteArray("DEBUG: one\\r\\ntwo\\tthree\n");
    QTest::newRow("terminal escapes are shown, not obeyed")
        << QStringLiteral("\x1b[31mred\x7f") << QByteArray("DEBUG: \\u001b[31mred\\u007f\n");
    QTest::newRow("a C1 control introducer too")
        << QStringLiteral("a\u009bb") << QByteArray("DEBUG: a\\u009bb\n");
    // The first 1024 characters are kept and the note gives the full length, so 5000 characters
    // end in "... (5000 in all)".
    QTest::newRow("a long text is cut") << QString(5000,
        QLatin1Char('y')) << QByteArray("DEBUG: " + QByteArray(1024, 'y') + "... (5000 in all)\n");
}

void tst_Logging::debugTextIsEscapedAndCapped()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, output);

    QTemporaryFile capture;
    QVERIFY(capture.open());
    // Flushed before the switch so that text already buffered goes to the real stdout and not into
    // the capture file.
    std::fflush(stdout);
    const int savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    // Nothing between the two dup2 calls may return early, as a failing QVERIFY would, or stdout
    // would stay redirected for the rest of the run.
    transport->deliver(QJsonObject {{QStringLiteral("type"), 5}, {QStringLiteral("data"), text}});
    // Flushed again before stdout is restored; otherwise the line could still sit in the buffer
    // and miss the file.
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);

    // The duplicated descriptor shares its file offset with the capture file, so after the write
    // the position is at the end and must be moved back before reading.
    capture.seek(0);
    QCOMPARE(capture.readAll(), output);
}

void tst_Logging::aBroadcastToNobodyIsWarnedOnceUntilAClientComes()
{
    const QJsonObject message {{QStringLiteral("type"), 1}};
    const QString text = QStringLiteral(
        R"(QTarvel is not connected to any transports, cannot send message: {"type":1})");
    channel->disconnectFrom(transport);

    WarningCatcher catcher;
    for (int i = 0; i < 3; ++i)
        QTarvelPrivate::get(channel)->publisher->broadcastMessage(message);
    QCOMPARE(catcher.take(), QStringList {text});

    // A client that comes and goes arms the warning again, so the next broadcast to nobody is
    // reported once more.
    channel->connectTo(transport);
    channel->disconnectFrom(transport);
    QTarvelPrivate::get(channel)->publisher->broadcastMessage(message);
    QCOMPARE(catcher.take(), QStringList {text});
}

void tst_Logging::aPropertyWithoutNotifyIsWarnedOncePerClass()
{
    Unnotified first, second;
    WarningCatcher catcher;
    // Registered after the first init, each is described at once.
    channel->registerObject(QStringLiteral("first"), &first);
    channel->registerObject(QStringLiteral("second"), &second);
    // Initialising the first client again and then a second one describes the objects anew, yet
    // neither may add a line to the three expected below.
    transport->init();
    RecordingTransport other;
    channel->connectTo(&other);
    other.init();
    const QString registered = QStringLiteral(
        "Registered new object after initialization, existing clients won't be notified!");
    // The order follows the calls: the first registration warns and then describes the class,
    // which reports the property; the second registration warns, but the class has already been
    // reported.
    QCOMPARE(catcher.take(),
        (QStringList {registered,
            QStringLiteral("Property 'loose'' of object 'Unnotified' has no notify "
                           "signal and is not constant, value updates in HTML will "
                           "be broken!"),
            registered}));
}

void tst_Logging::aFloodOfOneWarningIsCut()
{
    WarningCatcher catcher;
    for (int i = 0; i < 1000; ++i)
        transport->deliver(R"({"type": 7, "object": "counter", "signal": 9999})");
    const QStringList warnings = catcher.take();
    // Of 1000 identical warnings 50 are written, followed by a single notice that the rest are
    // suppressed, which makes 51.
    QCOMPARE(warnings.size(), 51);
    QCOMPARE(
        warnings.count(QStringLiteral("Cannot find signal with index 9999 of object Counter")), 50);
    QCOMPARE(warnings.last(),
        QStringLiteral("Further warnings like the last one are suppressed for a while"));

    // Another client has a budget of its own: the flood does not hide its refusal.
    RecordingTransport other;
    channel->connectTo(&other);
    other.deliver(R"({"type": 7, "object": "counter", "signal": 9999})");
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("Cannot find signal with index 9999 of object Counter")});

    // Other warnings have budgets of their own.
    transport->deliver(R"({"id": 1})");
    QCOMPARE(catcher.take(),
        QStringList {
            QStringLiteral(R"(JSON message object is missing the type property: {"id":1})")});

    // What a client used of the budget goes with it: a client connected again at the same
    // address is heard again.
    channel->disconnectFrom(transport);
    channel->connectTo(transport);
    transport->deliver(R"({"type": 7, "object": "counter", "signal": 9999})");
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("Cannot find signal with index 9999 of object Counter")});
}

// What a client's debug messages write, from the first line on.
static QByteArray debugOutputOf(const std::function<void()> &send)
{
    QTemporaryFile capture;
    // An empty result makes the caller's comparison fail, which is how a capture file that cannot
    // be opened shows up.
    if (!capture.open())
        return QByteArray();
    std::fflush(stdout);
    const int savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    send();
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    capture.seek(0);
    return capture.readAll();
}

void tst_Logging::debugLinesAreLimitedPerClient()
{
    // As documented: 50 lines of each client in ten seconds.
    const int budget = 50;
    RecordingTransport other;
    channel->connectTo(&other);
    const auto debug = [](RecordingTransport *from, const QString &text) {
        from->deliver(QJsonObject {{QStringLiteral("type"), 5}, {QStringLiteral("data"), text}});
    };
    const QByteArray output = debugOutputOf([&] {
        for (int i = 0; i < 5000; ++i)
            debug(transport, QStringLiteral("flood"));
        debug(&other, QStringLiteral("other"));
    });
    // The flood is cut at the client's budget; another client is still heard.
    QCOMPARE(output, QByteArray("DEBUG: flood\n").repeated(budget) + "DEBUG: other\n");
}

void tst_Logging::aClientsFloodOfBadFramesLeavesAnothersHeard()
{
#ifndef TARVEL_LOGGING_OVER_WEBSOCKETS
    QSKIP("built without the WebSocket transport");
#else
    QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    // Port 0 lets the system pick a free port; the clients learn it from serverUrl().
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QWebSocket flooder, other;
    // Declared after the server and before the transports, so that destruction runs backwards:
    // transports first, then the accepted sockets they use, then the server.
    std::vector<std::unique_ptr<QWebSocket>> accepted;
    std::vector<std::unique_ptr<QTarvelWebSocketTransport>> transports;
    // Clients connect one at a time, so the pending connection taken in each round is known to
    // belong to the client just opened.
    for (QWebSocket *client : {&flooder, &other}) {
        QSignalSpy connected(client, &QWebSocket::connected);
        client->open(server.serverUrl());
        QTRY_VERIFY(server.hasPendingConnections());
        accepted.emplace_back(server.nextPendingConnection());
        transports.push_back(std::make_unique<QTarvelWebSocketTransport>(accepted.back().get()));
        channel->connectTo(transports.back().get());
        QTRY_COMPARE(connected.count(), 1);
    }
    const auto dropped = [](const QStringList &warnings) {
        // Counts only the dropped-frame lines, leaving out the suppression notice that ends up in
        // the same list.
        return warnings.filter(QStringLiteral("QTarvelWebSocketTransport: dropped a frame")).size();
    };

    WarningCatcher catcher;
    QSignalSpy answered(&flooder, &QWebSocket::textMessageReceived);
    // Twice the budget, so half of the frames must go unreported.
    for (int i = 0; i < 2 * QTarvelLogLimiter::budget; ++i)
        flooder.sendTextMessage(QStringLiteral("not json"));
    // Answered once the frames before it have been read.
    flooder.sendTextMessage(QStringLiteral(R"({"type": 3, "id": 1})"));
    QTRY_COMPARE(answered.count(), 1);
    QCOMPARE(dropped(catcher.warnings()), QTarvelLogLimiter::budget);
    QVERIFY(catcher.warnings().contains(
        QStringLiteral("Further warnings like the last one are suppressed for a while")));

    other.sendTextMessage(QStringLiteral("not json"));
    // warnings() keeps what was caught earlier, unlike take(), so the flooder's lines are still
    // there and the other client's one refusal brings the count to budget + 1.
    QTRY_COMPARE(dropped(catcher.warnings()), QTarvelLogLimiter::budget + 1);
    // The channel lives until cleanup(), longer than these local transports, so they are
    // disconnected before they go out of scope.
    for (const auto &transport : transports)
        channel->disconnectFrom(transport.get());
#endif
}

QTEST_MAIN(tst_Logging)

void tst_Logging::messagesAreTracedWhenAsked_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("lines");

    const QString on = QStringLiteral("qt.tarvel.messages.debug=true");
    const QByteArray call = R"({"type":6,"object":"counter","method":"reset","args":[],"id":1})";
    // The trace shows the message in compact form with sorted keys, not as it was sent, so the
    // expected text takes the same round trip through QJsonDocument.
    const QByteArray compactCall = QJsonDocument::fromJson(call).toJson(QJsonDocument::Compact);
    QTest::newRow("off by default") << QString() << call << QStringList();
    QTest::newRow("other categories' debug lines leave it off")
        << QStringLiteral("qt.tarvel.dispatch.debug=true") << call << QStringList();
    QTest::newRow("a call and its answer, naming the client")
        << on << call
        << QStringList {QStringLiteral("in client one: invokeMethod (type 6), %1 bytes: %2")
                            .arg(compactCall.size())
                            .arg(QString::fromUtf8(compactCall)),
               QStringLiteral(
                   R"(out client one: response (type 10), 30 bytes: {"data":null,"id":1,"type":10})")};
    // A C1 control, which Qt's writer leaves as it is, could drive a terminal.
    const QByteArray longDebug = R"({"type":5,"data":"\u009b2J)" + QByteArray(2000, 'x') + R"("})";
    // The JSON escape is parsed into one character that takes two bytes in UTF-8, so the size
    // comes from the compact form and not from the six characters typed above.
    const int longSize
        = int(QJsonDocument::fromJson(longDebug).toJson(QJsonDocument::Compact).size());
    QTest::newRow("a long text is cut, control characters escaped")
        << on << longDebug
        << QStringList {QStringLiteral("in client one: debug (type 5), %1 bytes: ").arg(longSize)
               + QStringLiteral(R"({"data":"\u009b2J)") + QString(499, QLatin1Char('x'))
               + QStringLiteral("... (%1 in all)").arg(longSize)};
}

void tst_Logging::messagesAreTracedWhenAsked()
{
    QFETCH(QString, rules);
    QFETCH(QByteArray, message);
    QFETCH(QStringList, lines);

    // The trace names the client by the transport's object name, hence "client one" in the
    // expected lines.
    transport->setObjectName(QStringLiteral("client one"));
    QLoggingCategory::setFilterRules(rules);
    QStringList traced;
    tracedLines = &traced;
    const QtMessageHandler previous = qInstallMessageHandler(traceCatcher);
    // A failing QCOMPARE returns at once, so a guard puts the handler back. Declared after the
    // list, it runs before the list is destroyed and leaves no dangling pointer behind.
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        tracedLines = nullptr;
    });
    transport->deliver(message.constData());
    QCOMPARE(traced, lines);
}

#include "tst_logging.moc"
