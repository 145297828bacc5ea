// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAbstractTransport>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtQml/QJSEngine>
#include <QtTest/QtTest>

// Carries the channel's messages between a script client in a QJSEngine and the channel of
// this process: the script calls send(), the channel's messages reach its onmessage.
class ScriptTransport : public QTarvelAbstractTransport
{
    Q_OBJECT
    Q_PROPERTY(QJSValue onmessage READ onmessage WRITE setOnmessage)
public:
    // The engine is borrowed and must outlive the transport, as sendMessage() creates its event
    // objects in it. The test below declares the engine first, so it is destroyed last.
    explicit ScriptTransport(QJSEngine *engine)
        : m_engine(engine)
    {
    }

    // The handler is a plain property, so a script can assign a function to it as it would on a
    // WebSocket. Until that happens it is undefined.
    QJSValue onmessage() const { return m_onmessage; }
    void setOnmessage(const QJSValue &handler) { m_onmessage = handler; }

    // Invokable, so that the script can call it. Text that is no JSON object becomes an empty
    // message. With the channel in the same thread, its slot runs inside this call, and an answer
    // can reach onmessage before send() returns.
    Q_INVOKABLE void send(const QString &text)
    {
        Q_EMIT messageReceived(QJsonDocument::fromJson(text.toUtf8()).object(), this);
    }
    void sendMessage(const QJsonObject &message) override
    {
        // Wraps the message in an object with the text under "data", the shape in which a
        // WebSocket hands over its messages. Calling a handler that is not a function does
        // nothing, so a message sent before onmessage is set is dropped.
        QJSValue event = m_engine->newObject();
        event.setProperty(QStringLiteral("data"),
            QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        m_onmessage.call({event});
    }

private:
    QJSEngine *m_engine;
    QJSValue m_onmessage;
};

// Published object whose calls leave a trace: add() returns the new sum and not the summand, so
// the results 2 and 5 for add(2) and add(3) also prove the order of the calls.
class Adder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int total READ total NOTIFY totalChanged)
public:
    int total() const { return m_total; }
    Q_INVOKABLE int add(int value)
    {
        m_total += value;
        Q_EMIT totalChanged();
        return m_total;
    }
Q_SIGNALS:
    void totalChanged();

private:
    int m_total = 0;
};

// The client script as Qt's own script engine runs it: a plain QJSEngine, with no timers and
// no module object, which takes the script's syntax and runs a channel over a script-side
// transport.
class tst_ScriptEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void channelRuns_data();
    void channelRuns();
    void clientTalksToTheChannelOfThisProcess();

private:
    // The script's text, read once from the resource and evaluated afresh in the engine of each
    // test.
    QString m_script;
};

void tst_ScriptEngine::initTestCase()
{
    // Makes sure the library, and with it the resource, is loaded.
    QTarvel channel;
    Q_UNUSED(channel);
    QFile file(QStringLiteral(":/qttarvel/qtarvel.js"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_script = QString::fromUtf8(file.readAll());
}

void tst_ScriptEngine::channelRuns_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("expected");

    // Each scenario runs after a channel has opened on `transport` with the options in
    // `options` and returns a text that sums up what it saw.
    const QString answerInit = QStringLiteral(
        "transport.answer(0, {calc: {methods: [['add', 5]], properties: [[1, 'count', [1, 2], 3]],"
        " signals: [['destroyed', 0]]}}, {errors: 1});");

    // The client numbers its requests from 0. Its init request takes id 0 and lists the wanted
    // extension, the message of type 4 follows the answer, and the call gets id 1. That is why the
    // scenario answers id 1, with the sum 3.
    QTest::newRow("a call is answered through its callback")
        << answerInit
            + QStringLiteral("var seen = [];"
                             "channel.objects.calc.add(1, 2, function (sum) { seen.push(sum); });"
                             "transport.answer(1, 3);"
                             "channel.state + ' ' + seen.join() + ' ' + transport.sent.join('|')")
        << QStringLiteral(
               "open 3 {\"type\":3,\"extensions\":{\"errors\":1},\"id\":0}|{\"type\":4}"
               "|{\"type\":6,\"object\":\"calc\",\"method\":\"add\",\"args\":[1,2],\"id\":1}");
    // Error details reach the callback because the init answer granted the errors extension. The
    // scenario uses deliver() directly, since answer() has no place for an error member.
    QTest::newRow("a refusal reaches the error callback with its code") << answerInit
            + QStringLiteral(
                "var failed = [];"
                "channel.objects.calc.add(1, function () {}, function (e) {"
                "    failed.push(e instanceof QTarvel.Error, e.code, e.details.candidates.join()); "
                "});"
                "transport.deliver({type: 10, id: 1, data: null, error: {code: "
                "'noMatchingOverload',"
                "    message: 'none', candidates: ['add(int,int)']}});"
                "failed.join(' ')") << QStringLiteral("true noMatchingOverload add(int,int)");
    // One call is waiting when the channel closes and another is made afterwards. Both end in the
    // error callback, so the code "closed" appears twice.
    QTest::newRow("close() settles pending and later calls with closed") << answerInit
            + QStringLiteral(
                "var codes = [];"
                "var record = function (e) { codes.push(e.code); };"
                "channel.objects.calc.add(1, 2, function () {}, record);"
                "channel.close();"
                "channel.objects.calc.add(3, 4, function () {}, record);"
                "channel.state + ' ' + codes.join()") << QStringLiteral("closed closed,closed");
    // The one row without the init answer: the constructor throws before any exchange of messages
    // is needed. A plain QJSEngine has no setTimeout, so the timeout could not be kept.
    QTest::newRow("asking for a timeout without timers throws a TypeError") << QStringLiteral(
        "var thrown;"
        "try { new QTarvel(transport, undefined, {timeout: 100}); } catch (e) { thrown = e; }"
        "thrown instanceof TypeError") << QStringLiteral("true");
}

void tst_ScriptEngine::channelRuns()
{
    QFETCH(QString, scenario);
    QFETCH(QString, expected);

    // A new engine per row keeps globals and classes of one scenario from reaching the next. The
    // extension adds the console object, which the engine does not have by itself.
    QJSEngine engine;
    engine.installExtensions(QJSEngine::ConsoleExtension);
    const QJSValue loaded = engine.evaluate(m_script, QStringLiteral("qtarvel.js"));
    QVERIFY2(!loaded.isError(), qPrintable(loaded.toString()));

    // The scenario goes into the script as a string literal. Writing it as a one-element JSON
    // array and cutting off the brackets at both ends escapes its quotes. eval() runs inside the
    // function, so the scenario sees transport and channel, and its last expression becomes the
    // result.
    const QJSValue result = engine.evaluate(QStringLiteral(
        "(function () {"
        "    var transport = {"
        "        sent: [],"
        "        send: function (text) { this.sent.push(text); },"
        "        deliver: function (message) { this.onmessage({data: JSON.stringify(message)}); },"
        "        answer: function (id, data, extensions) {"
        "            this.deliver({type: 10, id: id, data: data, extensions: extensions}); }"
        "    };"
        "    var channel = new QTarvel(transport, undefined, {errors: true});"
        "    return eval(%1);"
        "}())")
                                                .arg(QString::fromUtf8(
                                                    QJsonDocument::fromVariant(
                                                        QVariantList {scenario})
                                                        .toJson(QJsonDocument::Compact))
                                                         .mid(1)
                                                         .chopped(1)));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    QCOMPARE(result.toString(), expected);
}

// The whole road in one process: the resource's script in Qt's engine, a C++ channel and
// a published object, with no socket between them.
void tst_ScriptEngine::clientTalksToTheChannelOfThisProcess()
{
    QJSEngine engine;
    engine.installExtensions(QJSEngine::ConsoleExtension);
    const QJSValue loaded = engine.evaluate(m_script, QStringLiteral("qtarvel.js"));
    QVERIFY2(!loaded.isError(), qPrintable(loaded.toString()));

    Adder adder;
    QTarvel channel;
    channel.registerObject(QStringLiteral("adder"), &adder);
    ScriptTransport transport(&engine);
    channel.connectTo(&transport);
    // The global object keeps the wrapper reachable, so the garbage collector leaves it alone
    // while the test runs. newQObject() puts an object under the ownership of the script engine.
    engine.globalObject().setProperty(QStringLiteral("transport"), engine.newQObject(&transport));

    // Creating the client starts the exchange. Once open, it reads total as 0, add(2) gives 2
    // through a callback and add(3) gives 5 through a promise, which makes "0,2,5".
    const QJSValue seen = engine.evaluate(
        QStringLiteral("var seen = [];"
                       "new QTarvel(transport, function (channel) {"
                       "    var adder = channel.objects.adder;"
                       "    seen.push(adder.total);"
                       "    adder.add(2, function (total) { seen.push(total); });"
                       "    adder.add(3).then(function (total) { seen.push(total); });"
                       "});"
                       "seen"));
    QVERIFY2(!seen.isError(), qPrintable(seen.toString()));
    // The promise settles in a later job of the engine, the callback at once.
    QTRY_COMPARE(
        engine.evaluate(QStringLiteral("seen.join()")).toString(), QStringLiteral("0,2,5"));
    QCOMPARE(adder.total(), 5);
}

QTEST_GUILESS_MAIN(tst_ScriptEngine)
#include "tst_scriptengine.moc"
