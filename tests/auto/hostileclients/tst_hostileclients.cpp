// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Attacks on a host with default settings, each of which must fail cleanly: the
// attacker is refused or disconnected with a logged reason, and other clients are
// served as before.

#include "fixtures.h"
#include "samejson.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelLocalSocket/QTarvelLocalServer>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>
#include <QtTarvelWebSockets/QTarvelWebSocketTransport>

#include <QtCore/QCborValue>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtCore/QUrlQuery>
#include <QtCore/QUuid>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalSocket>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWebSockets/QWebSocket>

#if defined(__SANITIZE_ADDRESS__)
#    define TARVEL_TEST_ASAN
#elif defined(__has_feature)
#    if __has_feature(address_sanitizer)
#        define TARVEL_TEST_ASAN
#    endif
#endif
#ifdef TARVEL_TEST_ASAN
// From the sanitizer's runtime; GCC installs no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#    include <malloc.h>
#endif

namespace {

QByteArray nested(int depth)
{
    return QByteArray(R"({"type":4,"a":)") + QByteArray(depth - 1, '[') + "0"
        + QByteArray(depth - 1, ']') + "}";
}

QByteArray handshake(const QByteArray &target, const QByteArray &extraHeaders)
{
    return "GET " + target
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        + extraHeaders + "\r\n";
}

// A client frame as RFC 6455 wants it: masked, here with a zero mask.
QByteArray maskedFrame(char opcode, const QByteArray &payload)
{
    QByteArray frame(1, char(0x80 | opcode));
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xff));
    }
    frame.append(QByteArray(4, '\0'));
    return frame + payload;
}

QByteArray maskedTextFrame(const QByteArray &payload)
{
    return maskedFrame(0x1, payload);
}

// Sends a raw request to the server and returns the status line of the answer.
QByteArray statusOf(quint16 port, const QByteArray &request, QTcpSocket *socket)
{
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return "not connected";
    socket->write(request);
    QByteArray answer;
    QDeadlineTimer deadline(10000);
    while (!answer.contains("\r\n") && !deadline.hasExpired()) {
        QTest::qWait(1);
        answer += socket->readAll();
    }
    return answer.left(answer.indexOf("\r\n"));
}

QByteArray statusOf(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    return statusOf(port, request, &socket);
}

struct Host
{
    Counter counter;
    QTarvel channel;
    QTarvelWebSocketServer server {&channel};

    Host()
    {
        channel.registerObject(QStringLiteral("counter"), &counter);
        server.listen();
    }
};

// Bytes that the process holds on its heap now, whatever the allocator keeps for later.
qint64 heapInUse()
{
#ifdef TARVEL_TEST_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    return qint64(mallinfo2().uordblks);
#endif
}

enum class Medium { BinaryFrame, TextFrame, LocalSocket };

// A client of one host that sends raw message text over one of its media, and waits for
// the answer to a request.
class RawSender
{
public:
    RawSender(QTarvel *channel, Medium medium)
        : m_medium(medium)
    {
        if (medium == Medium::LocalSocket) {
            m_localServer.reset(new QTarvelLocalServer(channel));
            m_localServer->listen(
                QStringLiteral("tst_hostileclients-") + QUuid::createUuid().toString(QUuid::Id128));
            m_local.connectToServer(m_localServer->fullServerName());
            m_local.waitForConnected(5000);
            QObject::connect(&m_local, &QLocalSocket::readyRead, [this] {
                m_buffer += m_local.readAll();
                while (m_buffer.size() >= 4) {
                    const int length = int(qFromBigEndian<quint32>(m_buffer.constData()));
                    if (m_buffer.size() - 4 < length)
                        break;
                    m_answers.append(m_buffer.mid(4, length));
                    m_buffer.remove(0, 4 + length);
                }
            });
        } else {
            m_webServer.reset(new QTarvelWebSocketServer(channel));
            m_webServer->listen();
            m_web.open(m_webServer->serverUrl());
            QSignalSpy connected(&m_web, &QWebSocket::connected);
            connected.wait(5000);
            QObject::connect(&m_web, &QWebSocket::textMessageReceived,
                [this](const QString &answer) { m_answers.append(answer.toUtf8()); });
        }
    }

    bool isConnected() const
    {
        return m_medium == Medium::LocalSocket ? m_local.state() == QLocalSocket::ConnectedState
                                               : m_web.state() == QAbstractSocket::ConnectedState;
    }

    void send(const QByteArray &text)
    {
        switch (m_medium) {
        case Medium::BinaryFrame:
            m_web.sendBinaryMessage(text);
            break;
        case Medium::TextFrame:
            m_web.sendTextMessage(QString::fromUtf8(text.constData(), text.size()));
            break;
        case Medium::LocalSocket: {
            char header[4];
            qToBigEndian<quint32>(quint32(text.size()), header);
            m_local.write(QByteArray(header, 4) + text);
            m_local.flush();
            break;
        }
        }
    }

    // The answer to the request of that id, or an undefined value when none came.
    QJsonValue answerTo(int id)
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            for (const QByteArray &text : qExchange(m_answers, {})) {
                const QJsonObject answer = QJsonDocument::fromJson(text).object();
                if (answer.value(QStringLiteral("id")) == id)
                    return answer.value(QStringLiteral("data"));
            }
            // Returns as soon as the medium has something to read.
            if (m_medium == Medium::LocalSocket)
                QSignalSpy(&m_local, &QLocalSocket::readyRead).wait(100);
            else
                QSignalSpy(&m_web, &QWebSocket::textMessageReceived).wait(100);
        }
        return QJsonValue(QJsonValue::Undefined);
    }

private:
    const Medium m_medium;
    QScopedPointer<QTarvelWebSocketServer> m_webServer;
    QScopedPointer<QTarvelLocalServer> m_localServer;
    QWebSocket m_web;
    QLocalSocket m_local;
    QByteArray m_buffer;
    QByteArrayList m_answers;
};

// Sends an init request and waits for its answer; false when none comes.
bool initialises(QWebSocket *client)
{
    QSignalSpy answered(client, &QWebSocket::textMessageReceived);
    client->sendTextMessage(QStringLiteral(R"({"type":3,"id":"check"})"));
    return answered.wait(5000)
        && answered.last().at(0).toString().contains(QLatin1String(R"("id":"check")"));
}

// An object down to whether each number is held as an integer or as a double.
QString exactly(const QJsonObject &object)
{
    return QCborValue::fromJsonValue(object).toDiagnosticNotation();
}

QString invalidJson(QJsonParseError::ParseError code, int offset)
{
    QJsonParseError error;
    error.error = code;
    return QStringLiteral("is not valid JSON (%1 at offset %2)")
        .arg(error.errorString())
        .arg(offset);
}

bool open(QWebSocket *client, const QUrl &url)
{
    client->open(url);
    QSignalSpy connected(client, &QWebSocket::connected);
    return client->state() == QAbstractSocket::ConnectedState || connected.wait(5000);
}

} // namespace

class tst_HostileClients : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseMessage_data();
    void parseMessage();
    void readsValuesAsQtDoes_data();
    void readsValuesAsQtDoes();
    void refusesWhatQtTolerates_data();
    void refusesWhatQtTolerates();
    void keysAreComparedAsTheyAreBuilt_data();
    void keysAreComparedAsTheyAreBuilt();
    void repeatedKeysDoNotGrowTheHost_data();
    void repeatedKeysDoNotGrowTheHost();
    void hostileFramesAreDropped_data();
    void hostileFramesAreDropped();
    void oversizedMessageClosesTheConnection();
    void clientThatNeverReadsIsDisconnected_data();
    void clientThatNeverReadsIsDisconnected();
    void silentClientDoesNotHoldOthersUp();
    void handshakes_data();
    void handshakes();
    void authenticationHook_data();
    void authenticationHook();
    void clientsBeyondTheLimitAreRefused();
};

void tst_HostileClients::parseMessage_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("maxNestingDepth");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QJsonObject>("expected"); // empty: what Qt's parser reads

    const auto qtError = [](const QByteArray &text) {
        QJsonParseError error;
        QJsonDocument::fromJson(text, &error);
        return QStringLiteral("is not valid JSON (%1 at offset %2)")
            .arg(error.errorString())
            .arg(error.offset);
    };
    const auto row = [](const char *name, const QByteArray &text, const QString &refusal,
                         const QJsonObject &expected = QJsonObject(), int maxNestingDepth = 64) {
        QTest::newRow(name) << text << maxNestingDepth << refusal << expected;
    };
    const QString repeats = QStringLiteral("repeats a key within one object");
    const QString tooDeep = QStringLiteral("nests deeper than 64 levels");
    const QString accepted;

    row("an object with nested values is accepted",
        R"( {"type":6,"args":[{"a":[1,"\"]"]},null,true,-1.5e3],"a\u00e9":"}"} )", accepted);
    row("a key repeated with arrays is refused (Qt's parser would leak it)",
        R"({"type":4,"a":[0],"a":[0]})", repeats);
    row("a key repeated with objects deep inside is refused", R"({"args":[{"x":{},"y":1,"x":{}}]})",
        repeats);
    row("a key repeated among many is refused",
        R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,)"
        R"("k9":9,"k10":0,"k11":1,"k12":2,"k13":3,"k14":4,"k15":5,"k16":6,"k3":[]})",
        repeats);
    row("a key repeated after a byte order mark is refused", "\xef\xbb\xbf{\"a\":[0],\"a\":[0]}",
        repeats);
    row("a message after a byte order mark is accepted", "\xef\xbb\xbf{\"type\":4}", accepted);
    row("the same key in sibling and nested objects is accepted",
        R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})", accepted);
    row("keys that differ only by escapes of other characters are accepted",
        R"({"a\n":1,"a\t":2,"a\\n":3})", accepted);

    // Keys are the same when the strings they unescape to are.
    row("a key repeated through an escape is refused", R"({"ab":[1],"\u0061b":[2]})", repeats);
    row("a key repeated through an escaped solidus is refused", R"({"a/b":[1],"a\/b":[2]})",
        repeats);
    row("a key repeated through an escaped surrogate pair is refused",
        "{\"\xf0\x9f\x98\x80\":[1],\"\\ud83d\\ude00\":[2]}", repeats);
    row("a key repeated through an escape of a Latin-1 letter is refused",
        "{\"\xc3\xa9t\xc3\xa9\":[1],\"\\u00e9t\\u00e9\":[2]}", repeats);
    row("a key repeated with a byte order mark after an escape is refused",
        "{\"\\n\xef\xbb\xbf"
        "a\":[1],\"\\n\\ufeffa\":[2]}",
        repeats);
    row("a key with a byte order mark after an escape differs from the key without it",
        "{\"\\n\xef\xbb\xbf"
        "a\":[1],\"\\na\":[2]}",
        accepted);
    row("a key repeated among many, one of them escaped, is refused",
        R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,)"
        R"("k9":9,"k10":0,"k11":1,"k12":2,"k13":3,"k14":4,"k15":5,"k16":6,"\u006b3":[]})",
        repeats);
    row("keys of two different lone surrogates are accepted", R"({"\ud800":[1],"\ud801":[2]})",
        accepted);
    row("keys that differ after an escaped U+0000 are accepted",
        R"({"a\u0000b":[1],"a\u0000c":[2]})", accepted);
    // Qt's parser drops a byte order mark that opens a string without escapes, and keeps it
    // in one with escapes.
    row("a key opening with a byte order mark repeats the key without it",
        "{\"\xef\xbb\xbf"
        "a\":[1],\"a\":[2]}",
        repeats);
    row("a key opening with a byte order mark and holding an escape differs from it without",
        "{\"\xef\xbb\xbf\\na\":[1],\"\\na\":[2]}", accepted,
        QJsonObject {{QStringLiteral("\ufeff\na"), QJsonArray {1}},
            {QStringLiteral("\na"), QJsonArray {2}}});
    row("a key holding U+0000 raw is refused (Qt 5's parser ends the key there)",
        QByteArray("{\"a\0b\":[1],\"a\0c\":[2]}", 21),
        invalidJson(QJsonParseError::IllegalValue, 4));
    row("a key repeated with arrays through an unknown escape is refused",
        R"({"aq":[1],"a\q":[2]})", invalidJson(QJsonParseError::IllegalEscapeSequence, 13));
    row("a key escaping a byte above 0x7f is refused (Qt 5's parser reads it signed)",
        "{\"\\\xc3\xa9\":[1],\"\\u00c3\\u00a9\":[2]}",
        invalidJson(QJsonParseError::IllegalEscapeSequence, 3));

    row("64 levels are accepted", nested(64), accepted);
    row("65 levels are refused", nested(65), tooDeep);
    row("100000 levels are refused without recursing that deep", QByteArray(100000, '['), tooDeep);
    row("1024 levels are accepted under a limit above", nested(1024), accepted, QJsonObject(),
        5000);
    row("1025 levels are refused under a limit above, as Qt's parser refuses them", nested(1025),
        invalidJson(QJsonParseError::DeepNesting, 1038), QJsonObject(), 5000);
    row("an array is refused", "[1]", QStringLiteral("is not a JSON object"));
    for (const QByteArray &text : {QByteArray(R"({"type":3)"), QByteArray(), QByteArray("hello"),
             QByteArray(R"({"type":3}{"type":4})"), QByteArray(R"({"a":[1,]})"),
             QByteArray(R"({"a":1,})"), QByteArray(R"({"a":[1 2]})"), QByteArray(R"({"a":01})"),
             QByteArray(R"({"a":1e400})"), QByteArray(R"({"a":-1e400})"),
             QByteArray(R"({"a":1e-400})"), QByteArray(R"({"a" 1})"), QByteArray(R"({a:1})"),
             QByteArray(R"({"a":tru})"), QByteArray(R"({"a":"\u12"})"), QByteArray("\"text\""),
             QByteArray("{\"a\":\"\xc0\x80\"}")}) {
        QTest::addRow("'%s' is refused with the parser's reason", text.constData())
            << text << 64 << qtError(text) << QJsonObject();
    }
    // Text that Qt's parser refuses too, in other words or at another offset.
    const struct
    {
        const char *name;
        QByteArray text;
        QJsonParseError::ParseError error;
        int offset;
    } invalid[] = {
        {"an overlong encoding", "{\"a\":\"\xc1\xbf\"}", QJsonParseError::IllegalUTF8String, 6},
        {"an overlong three-byte encoding", "{\"a\":\"x\xe0\x9f\xbf\"}",
            QJsonParseError::IllegalUTF8String, 7},
        {"an encoded surrogate", "{\"a\":\"\xed\xa0\x80\"}", QJsonParseError::IllegalUTF8String, 6},
        {"a code point beyond U+10FFFF", "{\"a\":\"\xf4\x90\x80\x80\"}",
            QJsonParseError::IllegalUTF8String, 6},
        {"a truncated sequence", "{\"a\":\"\xe2\x82\"}", QJsonParseError::IllegalUTF8String, 6},
        {"a lone continuation byte", "{\"a\":\"\x80\"}", QJsonParseError::IllegalUTF8String, 6},
        {"a byte that UTF-8 never uses", "{\"a\":\"\xff\"}", QJsonParseError::IllegalUTF8String, 6},
        {"a string cut off", R"({"a":"x)", QJsonParseError::UnterminatedString, 7},
        {"an object cut after a literal", R"({"a":true)", QJsonParseError::UnterminatedObject, 9},
        {"a number without digits", R"({"a":-})", QJsonParseError::IllegalNumber, 6},
        {"an exponent without digits", R"({"a":1e+})", QJsonParseError::IllegalNumber, 8},
    };
    for (const auto &text : invalid) {
        QTest::addRow("%s is refused", text.name)
            << text.text << 64 << invalidJson(text.error, text.offset) << QJsonObject();
    }
}

void tst_HostileClients::parseMessage()
{
    QFETCH(QByteArray, text);
    QFETCH(int, maxNestingDepth);
    QFETCH(QString, refusal);
    QFETCH(QJsonObject, expected);

    QJsonObject message {{QStringLiteral("untouched"), true}};
    QString reason;
    const bool accepted
        = QTarvelAbstractTransport::parseMessage(text, &message, &reason, maxNestingDepth);
    QCOMPARE(reason, refusal);
    QCOMPARE(accepted, refusal.isEmpty());
    if (!accepted)
        QCOMPARE(message, (QJsonObject {{QStringLiteral("untouched"), true}}));
    else if (expected.isEmpty())
        QVERIFY2(sameJson(message, QJsonDocument::fromJson(text).object()),
            qPrintable(exactly(message)));
    else
        QCOMPARE(message, expected);
}

// What the library reads must be what Qt's parser would have handed on, down to whether a
// number is an integer or a double, or the host's code would see other values than before.
void tst_HostileClients::readsValuesAsQtDoes_data()
{
    QTest::addColumn<QByteArray>("text");

    const QByteArray numbers[] = {"0", "-0", "1", "-1", "7", "1.0", "-0.0", "0.5", "-1.5e3", "1e2",
        "1E+2", "1e-2", "0.1e-5", "1E-7", "2.5e+1", "123456789012345678", "9007199254740993",
        "-9007199254740993", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "-9223372036854775809", "12345678901234567890", "100000000000000000000", "1e18", "9.2e18",
        "9.3e18", "-9.2e18", "9223372036854775807.0", "12345678901234567.0",
        "1000000000000000000000e-3", "1.7976931348623157e308", "5e-324", "1e-320",
        "2.2250738585072011e-308",
        "0.30000000000000000000000000000000000000000000000000000000000000001",
        "0.1234567890123456789012345678901234567890", "3.141592653589793238462643383279",
        "1e0000000000000000000001", "0e999999999", "-0e-5"};
    for (const QByteArray &number : numbers)
        QTest::addRow("the number %s", number.constData()) << R"({"n":)" + number + "}";

    QTest::newRow("every escape") << QByteArray(
        R"({"s":"\" \\ \/ \b \f \n \r \t \u0041\u00e9\u20AC\ud83d\ude00 \u0000"})");
    QTest::newRow("lone surrogates, escaped")
        << QByteArray(R"({"s":["\ud800","\udc00\ud800","x\uDBFFy",{"\udfff":1}]})");
    QTest::newRow("UTF-8 of one to four bytes") << QByteArray(
        "{\"s\":\"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf\x7f\","
        "\"\xe4\xb8\x96\xe7\x95\x8c\":\"\xc2\x80\"}");
    QTest::newRow("keys beyond U+FFFF beside keys from U+E000 on") << QByteArray(
        "{\"\\uffff\":1,\"\\ud83d\\ude00\":2,\"\\ue000\":3,\"\xf0\x9f\x98\x81\":4,\"a\":5}");
    QTest::newRow("a byte order mark inside a string, not at its start")
        << QByteArray("{\"s\":\"a\xef\xbb\xbf\"}");
    QTest::newRow("a byte order mark opening strings with and without escapes")
        << QByteArray("{\"s\":\"\xef\xbb\xbf"
                      "a\",\"t\":\"\xef\xbb\xbf"
                      "a\\n\",\"\xef\xbb\xbf\xc3\xa9\":[\"\xef\xbb\xbf\xef\xbb\xbf\"]}");
    QTest::newRow("nested values of every kind") << QByteArray(
        R"({"a":{"b":[[],{},[{"c":null}],true,false,-1,"x"]},"t":true,"f":false,"n":null,"e":{}})");
    QTest::newRow("white space of every kind")
        << QByteArray(" \t\r\n{ \t\r\n\"a\" \t\r\n: \t\r\n[ 1 , 2 ] \t\r\n, \"b\":{ } } \n");
    QByteArray manyKeys = "{";
    for (int i = 40; i > 0; --i)
        manyKeys += "\"" + (i % 3 ? QByteArray::number(i) : "\\u00e9" + QByteArray::number(i))
            + "\":" + QByteArray::number(i) + ",";
    manyKeys += "\"\xf0\x9f\x98\x80\":[],\"\\ud800\":{},\"\":0}";
    QTest::newRow("many keys out of order, some escaped") << manyKeys;
    QTest::newRow("arrays in objects, 63 levels") << R"({"a":)"
            + QByteArray(R"([{"b":)").repeated(31) + "0" + QByteArray("}]").repeated(31) + "}";
}

void tst_HostileClients::readsValuesAsQtDoes()
{
    QFETCH(QByteArray, text);

    QJsonParseError error;
    const QJsonObject qts = QJsonDocument::fromJson(text, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QJsonObject ours;
    QString reason;
    QVERIFY2(QTarvelAbstractTransport::parseMessage(text, &ours, &reason), qPrintable(reason));
    QVERIFY2(
        sameJson(ours, qts), qPrintable(exactly(ours) + QLatin1String(" against ") + exactly(qts)));
    // Every key can be looked up, whatever order Qt's parser would have kept them in.
    for (auto it = ours.begin(); it != ours.end(); ++it)
        QVERIFY2(sameJson(ours.value(it.key()), it.value()), qPrintable(it.key()));
}

// Qt's parser takes these; the library holds peers to RFC 8259. (No key here repeats with an
// array or object: Qt 5's parser would leak it.)
void tst_HostileClients::refusesWhatQtTolerates_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("an unknown escape")
        << QByteArray(R"({"a":"\q"})") << invalidJson(QJsonParseError::IllegalEscapeSequence, 7);
    QTest::newRow("a key with unknown escapes") << QByteArray(
        R"({"a\q":1,"a\z":2})") << invalidJson(QJsonParseError::IllegalEscapeSequence, 4);
    QTest::newRow("a key repeated through an unknown escape") << QByteArray(
        R"({"aq":1,"a\q":2})") << invalidJson(QJsonParseError::IllegalEscapeSequence, 11);
    QTest::newRow("an escaped control character") << QByteArray(
        "{\"typ\\\x01\":1}") << invalidJson(QJsonParseError::IllegalEscapeSequence, 6);
    QTest::newRow("a tab raw in a string")
        << QByteArray("{\"a\":\"x\ty\"}") << invalidJson(QJsonParseError::IllegalValue, 8);
    QTest::newRow("U+0000 raw in a string")
        << QByteArray("{\"a\":\"\0\"}", 9) << invalidJson(QJsonParseError::IllegalValue, 7);
    QTest::newRow("a fraction without digits")
        << QByteArray(R"({"a":1.})") << invalidJson(QJsonParseError::IllegalNumber, 7);
    QTest::newRow("a fraction without an integer part")
        << QByteArray(R"({"a":.5})") << invalidJson(QJsonParseError::IllegalValue, 6);
}

void tst_HostileClients::refusesWhatQtTolerates()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, refusal);

    QJsonParseError error;
    QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QJsonObject message;
    QString reason;
    QCOMPARE(QTarvelAbstractTransport::parseMessage(text, &message, &reason), refusal.isEmpty());
    QCOMPARE(reason, refusal);
}

// Keys that a check apart from the parser took for different where Qt's parser read one
// key (which Qt 5 leaks), or for one key where Qt's parser read two, sent in a call as a
// client sends it, over every medium that carries them.
void tst_HostileClients::keysAreComparedAsTheyAreBuilt_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("refusal"); // empty: the call runs

    const QString repeats = QStringLiteral("repeats a key within one object");
    const struct
    {
        const char *name;
        QByteArray members;
        QString refusal;
        bool validUtf8;
    } cases[] = {
        {"keys differing after a raw U+0000 (one key to Qt 5)",
            QByteArray("\"a\0b\":[1],\"a\0c\":[2]", 19),
            invalidJson(QJsonParseError::IllegalValue, 67), true},
        {"a backslash before a byte above 0x7f (the surrogates that Qt 5 made of it)",
            "\"\\\x80\":[1],\"\\ud7bf\\udf80\":[2]",
            invalidJson(QJsonParseError::IllegalEscapeSequence, 66), false},
        {"a byte order mark after an escape, raw and escaped",
            "\"\\n\xef\xbb\xbf"
            "a\":[1],\"\\n\\ufeffa\":[2]",
            repeats, true},
        {"a byte order mark opening a key, and the key without it",
            "\"\xef\xbb\xbf"
            "a\":[1],\"a\":[2]",
            repeats, true},
        {"a key with a byte order mark after an escape, and without it",
            "\"\\n\xef\xbb\xbf"
            "a\":[1],\"\\na\":[2]",
            QString(), true},
        {"a key opening with a byte order mark and holding an escape, and without the mark",
            "\"\xef\xbb\xbf\\na\":[1],\"\\na\":[2]", QString(), true},
        {"two different lone surrogates", R"("\ud800":[1],"\ud801":[2])", QString(), true},
        {"a key repeated through an escape", R"("ab":[1],"\u0061b":[2])", repeats, true},
    };
    const struct
    {
        const char *name;
        Medium medium;
    } media[] = {{"binary frame", Medium::BinaryFrame}, {"text frame", Medium::TextFrame},
        {"local socket", Medium::LocalSocket}};
    for (const auto &medium : media) {
        for (const auto &row : cases) {
            if (medium.medium == Medium::TextFrame && !row.validUtf8)
                continue;
            QTest::addRow("%s, %s", row.name, medium.name)
                << int(medium.medium) << row.members << row.refusal;
        }
    }
}

void tst_HostileClients::keysAreComparedAsTheyAreBuilt()
{
    QFETCH(int, medium);
    QFETCH(QByteArray, members);
    QFETCH(QString, refusal);

    Host host;
    host.counter.setCount(2);
    RawSender client(&host.channel, Medium(medium));
    QVERIFY(client.isConnected());

    WarningCatcher catcher;
    client.send(
        R"({"type":6,"object":"counter","method":"scale","args":[3],"id":1,)" + members + "}");
    const QJsonValue answer = client.answerTo(1);
    // A refused call is still answered, with null.
    QCOMPARE(answer, refusal.isEmpty() ? QJsonValue(6) : QJsonValue(QJsonValue::Null));
    const QStringList warnings = catcher.take();
    if (refusal.isEmpty()) {
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().endsWith(refusal), qPrintable(warnings.first()));
    }
}

// Qt 5's parser kept the earlier value of a repeated key for good, which a client could
// make much larger than its frame: 20 KB of zeros in an array cost it 160 KB.
void tst_HostileClients::repeatedKeysDoNotGrowTheHost_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<QByteArray>("members");

    const QByteArray zeros = "[" + QByteArray("0,").repeated(10000) + "0]";
    const QByteArray rawZero("\"a\0b\":", 6);
    const QByteArray rawZeroAgain("\"a\0c\":", 6);
    QTest::newRow("keys differing after a raw U+0000, binary frames")
        << int(Medium::BinaryFrame) << rawZero + zeros + "," + rawZeroAgain + zeros;
    QTest::newRow("a backslash before a byte above 0x7f, local socket")
        << int(Medium::LocalSocket) << "\"\\\x80\":" + zeros + ",\"\\ud7bf\\udf80\":" + zeros;
    QTest::newRow("a byte order mark after an escape, text frames") << int(Medium::TextFrame)
                                                                    << "\"\\n\xef\xbb\xbf"
                                                                       "a\":"
            + zeros + ",\"\\n\\ufeffa\":" + zeros;
}

void tst_HostileClients::repeatedKeysDoNotGrowTheHost()
{
    QFETCH(int, medium);
    QFETCH(QByteArray, members);

    Host host;
    RawSender client(&host.channel, Medium(medium));
    QVERIFY(client.isConnected());
    // The refusals are not what this is about, and would use up the log's budget.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.tarvel.*.warning=false"));
    const auto restoreRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    // Answers come in the order of the calls: once the last is answered, all were read.
    const auto sendFrames = [&](int first, int count) {
        for (int id = first; id < first + count; ++id) {
            client.send(R"({"type":6,"object":"counter","method":"scale","args":[1],"id":)"
                + QByteArray::number(id) + "," + members + "}");
        }
        return !client.answerTo(first + count - 1).isUndefined();
    };
    QVERIFY(sendFrames(0, 10)); // what the first frames allocate for good, the host keeps
    const qint64 before = heapInUse();
    const int frames = 100;
    QVERIFY(sendFrames(10, frames));
    const qint64 grown = heapInUse() - before;
    // A leak of the earlier value would be 16 MB; answers and warnings take a few kB.
    QVERIFY2(grown < 1024 * 1024, qPrintable(QStringLiteral("%1 bytes").arg(grown)));
    QVERIFY(client.isConnected());
}

void tst_HostileClients::hostileFramesAreDropped_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("warning");

    QTest::newRow("repeated keys holding arrays")
        << QByteArray(R"({"type":3,"id":1,"a":[0],"a":[0]})")
        << QStringLiteral("QTarvelWebSocketTransport: dropped a frame that repeats a key within "
                          "one object");
    QTest::newRow("nesting of 1000 levels")
        << nested(1000)
        << QStringLiteral("QTarvelWebSocketTransport: dropped a frame that nests deeper than 64 "
                          "levels");
}

void tst_HostileClients::hostileFramesAreDropped()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, warning);

    Host host;
    QWebSocket attacker;
    QVERIFY(open(&attacker, host.server.serverUrl()));
    QSignalSpy answers(&attacker, &QWebSocket::textMessageReceived);

    // Few enough that no warning is left out for repeating (the rows share one budget).
    const int frames = 20;
    WarningCatcher catcher;
    for (int i = 0; i < frames; ++i)
        attacker.sendTextMessage(QString::fromUtf8(frame));
    // The connection keeps working, and nothing of the frames reached the channel.
    QVERIFY(initialises(&attacker));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(catcher.take(), QVector<QString>(frames, warning).toList());
}

void tst_HostileClients::oversizedMessageClosesTheConnection()
{
    Host host;
    QWebSocket attacker;
    QWebSocket bystander;
    QVERIFY(open(&attacker, host.server.serverUrl()));
    QVERIFY(open(&bystander, host.server.serverUrl()));
    QSignalSpy closed(&attacker, &QWebSocket::disconnected);

    WarningCatcher catcher;
    const QString frame = QStringLiteral(R"({"type":5,"data":"%1"})")
                              .arg(QString(QTarvelWebSocketTransport::DefaultMaxIncomingMessageSize,
                                  QLatin1Char('x')));
    attacker.sendTextMessage(frame);
    QVERIFY(closed.wait(10000));
    QCOMPARE(attacker.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    QTRY_COMPARE(host.server.transports().size(), 1);
    QVERIFY(catcher.take().contains(
        QStringLiteral("QTarvelWebSocketTransport: closed the connection of a client that sent "
                       "a message larger than 8388608 bytes")));
    QVERIFY(initialises(&bystander));
}

void tst_HostileClients::clientThatNeverReadsIsDisconnected_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("framesPerWrite");

    // Every init answer carries the counter's long label: a few hundred pass the limit.
    QTest::newRow("a client that asks for answers it never reads")
        << maskedTextFrame(R"({"type":3,"id":1})") << 10;
    // The socket answers each ping with a pong of the same payload, which piles up as well.
    QTest::newRow("a client that pings and never reads the pongs")
        << maskedFrame(0x9, QByteArray(125, 'p')) << 100;
}

void tst_HostileClients::clientThatNeverReadsIsDisconnected()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, framesPerWrite);

    Host host;
    host.counter.setLabel(QString(64 * 1024, QLatin1Char('x')));
    QWebSocket bystander;
    QVERIFY(open(&bystander, host.server.serverUrl()));

    QTcpSocket attacker;
    // Reads no more than this from the kernel, so the host's answers pile up.
    attacker.setReadBufferSize(1024);
    QCOMPARE(statusOf(host.server.serverPort(), handshake("/", QByteArray()), &attacker),
        QByteArray("HTTP/1.1 101 Switching Protocols"));
    QTRY_COMPARE(host.server.transports().size(), 2);
    QPointer<QTarvelWebSocketTransport> transport = host.server.transports().last();

    WarningCatcher catcher;
    const QByteArray frames = frame.repeated(framesPerWrite);
    for (int i = 0; i < 2000 && transport; ++i) {
        attacker.write(frames);
        attacker.waitForBytesWritten(1000);
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY_WITH_TIMEOUT(transport.isNull(), 20000);
    QVERIFY(catcher.take().contains(
        QStringLiteral("QTarvelWebSocketTransport: closing the connection of a client that does "
                       "not read what it is sent (limit: 16777216 bytes)")));
    QCOMPARE(host.server.transports().size(), 1);
    QVERIFY(initialises(&bystander));
}

void tst_HostileClients::silentClientDoesNotHoldOthersUp()
{
    Host host;
    QWebSocket silent;
    QWebSocket active;
    QWebSocket uninitialised;
    for (QWebSocket *client : {&silent, &active, &uninitialised})
        QVERIFY(open(client, host.server.serverUrl()));
    QVERIFY(initialises(&silent));
    QVERIFY(initialises(&active));
    QSignalSpy toSilent(&silent, &QWebSocket::textMessageReceived);
    QSignalSpy toActive(&active, &QWebSocket::textMessageReceived);
    QSignalSpy toUninitialised(&uninitialised, &QWebSocket::textMessageReceived);
    silent.sendTextMessage(QStringLiteral(R"({"type":4})"));
    active.sendTextMessage(QStringLiteral(R"({"type":4})"));
    QVERIFY(initialises(&active)); // both idle messages have arrived

    // The active client acknowledges every batch, the silent one none after its first.
    toActive.clear();
    for (int value = 1; value <= 5; ++value) {
        host.counter.setCount(value);
        QTRY_COMPARE(toActive.size(), value);
        active.sendTextMessage(QStringLiteral(R"({"type":4})"));
    }
    QVERIFY(initialises(&active));
    QCOMPARE(toSilent.size(), 1);
    QVERIFY(toUninitialised.isEmpty());
}

void tst_HostileClients::handshakes_data()
{
    QTest::addColumn<QStringList>("allowedOrigins");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");

    const QByteArray accepted = "HTTP/1.1 101 Switching Protocols";
    const QByteArray forbidden = "HTTP/1.1 403 Forbidden";
    const auto withOrigin = [](const char *origin) {
        return handshake("/", QByteArray("Origin: ") + origin + "\r\n");
    };

    QTest::newRow("a client without origin, such as a program, is accepted")
        << QStringList() << handshake("/", QByteArray()) << accepted;
    QTest::newRow("a page of the server's own address on another port is accepted")
        << QStringList() << withOrigin("http://127.0.0.1:8080") << accepted;
    QTest::newRow("a page of localhost is accepted on a loopback server")
        << QStringList() << withOrigin("http://localhost") << accepted;
    QTest::newRow("a page of another site is refused")
        << QStringList() << withOrigin("http://attacker.example") << forbidden;
    QTest::newRow("a site whose name resolves to us is still refused")
        << QStringList() << withOrigin("http://127.0.0.1.attacker.example") << forbidden;
    QTest::newRow("a page opened from a file is refused")
        << QStringList() << withOrigin("null") << forbidden;
    QTest::newRow("an allowed origin is accepted")
        << QStringList {QStringLiteral("https://app.example")} << withOrigin("https://app.example")
        << accepted;
    QTest::newRow("another origin is refused beside an allowed one")
        << QStringList {QStringLiteral("https://app.example")}
        << withOrigin("https://app.example.attacker.example") << forbidden;
    QTest::newRow("the wildcard allows every origin")
        << QStringList {QStringLiteral("*")} << withOrigin("http://attacker.example") << accepted;
    QTest::newRow("a request that is no HTTP is refused")
        << QStringList() << QByteArray("HELLO THERE\r\nHost: x\r\n\r\n")
        << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("a request head of 17 KiB is refused")
        << QStringList() << handshake("/", "X-Filler: " + QByteArray(17 * 1024, 'x'))
        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
}

void tst_HostileClients::handshakes()
{
    QFETCH(QStringList, allowedOrigins);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);

    Host host;
    host.server.setAllowedOrigins(allowedOrigins);
    QSignalSpy connected(&host.server, &QTarvelWebSocketServer::clientConnected);
    WarningCatcher catcher;
    QCOMPARE(statusOf(host.server.serverPort(), request), status);
    const bool accepted = status.contains(" 101 ");
    QTRY_COMPARE(connected.size(), accepted ? 1 : 0);
    QCOMPARE(catcher.take().size(), accepted ? 0 : 1);
}

void tst_HostileClients::authenticationHook_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QVariant>("identity");

    QTest::newRow("a known bearer token is accepted with its user attached")
        << handshake("/", "Authorization: Bearer s3cret\r\n") << QVariant(QStringLiteral("ada"));
    QTest::newRow("a known token in the query is accepted")
        << handshake("/tarvel?token=s3cret", QByteArray()) << QVariant(QStringLiteral("ada"));
    QTest::newRow("an unknown token is refused")
        << handshake("/", "Authorization: Bearer guess\r\n") << QVariant();
    QTest::newRow("a client without a token is refused")
        << handshake("/", QByteArray()) << QVariant();
}

void tst_HostileClients::authenticationHook()
{
    QFETCH(QByteArray, request);
    QFETCH(QVariant, identity);

    Host host;
    connect(&host.server, &QTarvelWebSocketServer::authenticationRequired, this,
        [](QTarvelWebSocketAuthenticator *authenticator) {
            const bool known = authenticator->header("authorization") == "Bearer s3cret"
                || QUrlQuery(authenticator->requestUrl()).queryItemValue(QStringLiteral("token"))
                    == QLatin1String("s3cret");
            authenticator->setAllowed(known);
            if (known)
                authenticator->setIdentity(QStringLiteral("ada"));
        });
    QSignalSpy connected(&host.server, &QTarvelWebSocketServer::clientConnected);
    WarningCatcher catcher;
    const QByteArray status = statusOf(host.server.serverPort(), request);
    if (identity.isValid()) {
        QCOMPARE(status, QByteArray("HTTP/1.1 101 Switching Protocols"));
        QTRY_COMPARE(connected.size(), 1);
        QCOMPARE(
            connected.first().first().value<QTarvelWebSocketTransport *>()->identity(), identity);
        QCOMPARE(catcher.take(), QStringList());
    } else {
        QCOMPARE(status, QByteArray("HTTP/1.1 403 Forbidden"));
        QCOMPARE(catcher.take(),
            QStringList {QStringLiteral("QTarvelWebSocketServer: refused a client from 127.0.0.1: "
                                        "the host refused it")});
        QCOMPARE(connected.size(), 0);
    }
}

void tst_HostileClients::clientsBeyondTheLimitAreRefused()
{
    Host host;
    QCOMPARE(host.server.maxClients(), int(QTarvelWebSocketServer::DefaultMaxClients));
    host.server.setMaxClients(2);
    QWebSocket first;
    QWebSocket second;
    QVERIFY(open(&first, host.server.serverUrl()));
    QVERIFY(open(&second, host.server.serverUrl()));

    WarningCatcher catcher;
    QCOMPARE(statusOf(host.server.serverPort(), handshake("/", QByteArray())),
        QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelWebSocketServer: refused a client from 127.0.0.1: the "
                                    "server already serves 2 clients")});
    QVERIFY(initialises(&first));

    // A client that leaves frees its place.
    QSignalSpy disconnected(&host.server, &QTarvelWebSocketServer::clientDisconnected);
    second.close();
    QVERIFY(disconnected.wait());
    QWebSocket third;
    QVERIFY(open(&third, host.server.serverUrl()));
    QVERIFY(initialises(&third));
}

QTEST_GUILESS_MAIN(tst_HostileClients)

#include "tst_hostileclients.moc"
