// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// A text transport receives every message as the compact JSON text of the message that
// an object transport receives, and a message for several text transports is written
// once for all of them.

#include "recordingtransport.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAbstractTextTransport>

#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <memory>
#include <vector>

// Keeps each message as the bytes it was handed, in order of arrival, so that a test can set entry
// i beside message i of a RecordingTransport that went through the same exchange.
class TextRecordingTransport : public QTarvelAbstractTextTransport
{
    Q_OBJECT
public:
    void sendTextMessage(const QByteArray &message) override { texts.append(message); }
    void deliver(const char *json)
    {
        // Stands in for a client that sends this JSON. The text ends at its first NUL, and JSON
        // that cannot be parsed would arrive as an empty object.
        Q_EMIT messageReceived(QJsonDocument::fromJson(json).object(), this);
    }
    // Appending a QByteArray shares its data instead of copying it. broadcastIsWrittenOnce()
    // depends on that when it compares the data pointers of two transports.
    QVector<QByteArray> texts;
};

// The object that the channels publish. Its properties, methods and signals yield values whose
// JSON text is easy to get wrong: escapes, fractions, sorted keys, nested objects and an undefined
// result.
class Host : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(QString label READ label NOTIFY labelChanged)
public:
    explicit Host(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    int count() const { return m_count; }
    // Notifies even when the value stays the same, so each call counts as a change. In
    // batchSameAsObjectForm() the child of host0 has 0 subtracted and still reports a change.
    void setCount(int count)
    {
        m_count = count;
        Q_EMIT countChanged();
    }
    // Mixes two-byte letters, quotes, a line break and a character outside the 16-bit range, which
    // QString holds as a surrogate pair. Escaping and the conversion to UTF-8 are both exercised
    // by it.
    QString label() const { return QString::fromUtf16(u"\u00e9t\u00e9 \"quoted\"\n\U0001f600"); }

    Q_INVOKABLE double half(int value) { return value / 2.0; }
    // The keys are given as b, a, but a QVariantMap sorts them, so both forms have to write a
    // first.
    Q_INVOKABLE QVariantMap map()
    {
        return {{QStringLiteral("b"), 1}, {QStringLiteral("a"), QVariantList {true, 1.5}}};
    }
    // The new object belongs to this one and is deleted with it. Because it is not registered
    // under a name, the channel has to wrap it under a generated id, which withoutGeneratedIds()
    // evens out later.
    Q_INVOKABLE QObject *child() { return new Host(this); }
    Q_INVOKABLE QJsonValue nothing() { return QJsonValue(QJsonValue::Undefined); }

Q_SIGNALS:
    void countChanged();
    void labelChanged();
    void said(const QString &text, double number, const QVariantList &list);
    void pinged();

private:
    int m_count = 1;
};

// Enums, a value that holds an object, values of several kinds, a property without a
// notify signal and one whose notify signal has another name.
class Catalogue : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Shade shade READ shade CONSTANT)
    Q_PROPERTY(QObject *part READ part CONSTANT)
    Q_PROPERTY(QVariantMap sizes READ sizes NOTIFY reshaped)
    Q_PROPERTY(QVariantList mixed READ mixed CONSTANT)
    Q_PROPERTY(double ratio READ ratio)
public:
    enum Shade { Light = 1, Dark = -2 };
    Q_ENUM(Shade)
    enum class Size { Small, Large };
    Q_ENUM(Size)

    Shade shade() const { return Dark; }
    QObject *part() { return &m_part; }
    QVariantMap sizes() const
    {
        // Numbers at the edges of formatting, a very large one and a negative zero, and a key that
        // is not ASCII and sorts after z.
        return {{QStringLiteral("z"), 1e300}, {QStringLiteral("\u00e9"), -0.0}};
    }
    QVariantList mixed() const { return {QVariant(), 3, QStringLiteral("\t"), 0.5}; }
    // One third has no finite decimal form, so the text matches only if both forms write the same
    // digits.
    double ratio() const { return 1.0 / 3; }

    // Two methods that share a name and differ in their parameter alone, so the class description
    // has to keep them apart by signature.
    Q_INVOKABLE void overloaded(int) { }
    Q_INVOKABLE void overloaded(QString) { }

Q_SIGNALS:
    void reshaped();

private:
    // Held by value, so the pointer that part() gives out is valid exactly as long as this
    // Catalogue.
    Host m_part;
};

// Each comparison test runs one exchange through two separate channels, one with an object
// transport and one with a text transport, then writes the recorded objects as compact JSON and
// compares message by message. Separate channels and objects give both sides the same starting
// state.
class tst_TextTransport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sameTextAsAnObjectTransportSees();
    void initAnswerSameAsObjectForm_data();
    void initAnswerSameAsObjectForm();
    void batchSameAsObjectForm();
    void objectsOfAnotherThreadSameAsObjectForm();
    void broadcastIsWrittenOnce();
};

namespace {

// Generated ids differ between two channels.
QByteArray withoutGeneratedIds(QByteArray text)
{
    // Matches braces around 36 characters of lower-case hex digits and hyphens, the form in which
    // QUuid writes itself. A JSON object does not match, as a quote follows its opening brace.
    // Being static, the expression is compiled once.
    static const QRegularExpression uuid(QStringLiteral("\\{[0-9a-f-]{36}\\}"));
    return QString::fromUtf8(text).replace(uuid, QStringLiteral("{id}")).toUtf8();
}

// A template, because the two transports share no base class that has deliver(). The order
// matters: init and idle come first, the signals are connected before they are emitted, and the
// property change comes last so that it ends up in a batch.
template<typename Transport>
void converse(Transport &transport, Host &host)
{
    // The signatures are in the normalized form that indexOfSignal() expects, without const and
    // reference. With another spelling the lookup would return -1.
    const int said = Host::staticMetaObject.indexOfSignal("said(QString,double,QVariantList)");
    const int pinged = Host::staticMetaObject.indexOfSignal("pinged()");
    const int half = Host::staticMetaObject.indexOfMethod("half(int)");
    // The head ends right after a key and its colon; the number and the closing brace complete the
    // object. The returned array lives until the end of the calling statement, so constData()
    // stays valid throughout deliver().
    const auto withIndex = [](const char *head, int index) {
        return QByteArray(QByteArray(head) + QByteArray::number(index) + '}');
    };
    transport.deliver(R"({"type": 3, "id": "init"})");
    transport.deliver(R"({"type": 4})");
    // Calls the method by name with a number as id. The next message calls it by index with an
    // array as id, so both ways of naming a method and more than one kind of id are covered.
    transport.deliver(R"({"type": 6, "object": "host", "method": "half", "args": [3], "id": 1})");
    transport.deliver(
        withIndex(R"({"type": 6, "object": "host", "args": [-7], "id": [2], "method": )", half)
            .constData());
    transport.deliver(R"({"type": 6, "object": "host", "method": "map", "args": [], "id": 3})");
    transport.deliver(R"({"type": 6, "object": "host", "method": "child", "args": [], "id": 4})");
    transport.deliver(R"({"type": 6, "object": "host", "method": "nothing", "args": [], "id": 5})");
    // No object of this name is registered. Whatever the object form does with such a call, the
    // text form has to do the same.
    transport.deliver(R"({"type": 6, "object": "nobody", "method": "half", "args": [], "id": 6})");
    transport.deliver(withIndex(R"({"type": 7, "object": "host", "signal": )", said).constData());
    transport.deliver(withIndex(R"({"type": 7, "object": "host", "signal": )", pinged).constData());
    // The arguments hold a tab, a fraction that binary cannot represent exactly and a list with an
    // invalid variant, each of which must read the same in both forms.
    Q_EMIT host.said(QStringLiteral("tab\there"), 0.1, {1, QStringLiteral("x"), QVariant()});
    Q_EMIT host.pinged();
    host.setCount(host.count() + 1);
}

} // namespace

void tst_TextTransport::sameTextAsAnObjectTransportSees()
{
    Host objectHost;
    Host textHost;
    RecordingTransport objectTransport;
    TextRecordingTransport textTransport;
    QTarvel objectChannel;
    QTarvel textChannel;
    objectChannel.registerObject(QStringLiteral("host"), &objectHost);
    textChannel.registerObject(QStringLiteral("host"), &textHost);
    objectChannel.connectTo(&objectTransport);
    textChannel.connectTo(&textTransport);

    converse(objectTransport, objectHost);
    converse(textTransport, textHost);
    // The property update batch, and another after the client's idle.
    QTRY_COMPARE(textTransport.texts.size(), objectTransport.messages.size());
    // The property update is sent from the event loop. The sizes may already agree before it
    // arrives, so they are compared once more after the object side has its batch.
    QTRY_COMPARE(objectTransport.messagesOfType(2).size(), 1);
    QTRY_COMPARE(textTransport.texts.size(), objectTransport.messages.size());

    // Keeps the loop from passing on too few messages. The init answer, five answers from host,
    // two signals and one property update make nine.
    QVERIFY(objectTransport.messages.size() >= 9);
    for (int i = 0; i < objectTransport.messages.size(); ++i) {
        const QByteArray expected
            = QJsonDocument(objectTransport.messages.at(i)).toJson(QJsonDocument::Compact);
        QCOMPARE(withoutGeneratedIds(textTransport.texts.at(i)), withoutGeneratedIds(expected));
    }
}

// The ids show how the sort orders differ. In UTF-16 U+1F600 begins with 0xD83D and sorts before
// U+FF5E, while in UTF-8 its first byte 0xF0 sorts after 0xEF. As text, 10 comes before 9.
void tst_TextTransport::initAnswerSameAsObjectForm_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QByteArray>("request");

    const QByteArray init = R"({"type": 3, "id": 7})";
    // Ids in the order of their UTF-16 text, which is not that of UTF-8 or of numbers.
    const QStringList odd {QString(), QStringLiteral("10"), QStringLiteral("9"),
        QStringLiteral("a\"b\\"), QString::fromUtf16(u"\uff5e"), QString::fromUtf16(u"\U0001f600"),
        QStringLiteral("Z")};
    QTest::newRow("one object") << QStringList {QStringLiteral("host")} << init;
    QTest::newRow("no objects") << QStringList() << init;
    QTest::newRow("ids of every kind") << odd << init;
    // In the raw literal the escape is six plain characters, so the request has no real NUL byte
    // and passes through constData() whole. The NUL appears only once the JSON is parsed.
    QTest::newRow("string id") << odd << QByteArray(R"({"type": 3, "id": "a\u0000b"})");
    QTest::newRow("extensions") << odd
                                << QByteArray(R"({"type": 3, "id": 1, "extensions": )"
                                              R"({"errors": 1, "nonsense": 3}})");
    QTest::newRow("types") << odd
                           << QByteArray(R"({"type": 3, "id": 1, "extensions": {"types": 1}})");
}

void tst_TextTransport::initAnswerSameAsObjectForm()
{
    QFETCH(QStringList, ids);
    QFETCH(QByteArray, request);

    struct Side
    {
        QTarvel channel;
        // Declared after the channel and therefore destroyed before it: the registered objects go
        // while their channel still exists.
        std::vector<std::unique_ptr<QObject>> objects;
    };
    Side objectSide;
    Side textSide;
    for (Side *side : {&objectSide, &textSide}) {
        for (int i = 0; i < ids.size(); ++i) {
            // Every other object of another class; the first class twice, the layout
            // kept from the first object.
            if (i % 2)
                side->objects.emplace_back(new Catalogue);
            else
                side->objects.emplace_back(new Host);
            side->channel.registerObject(ids.at(i), side->objects.back().get());
        }
    }
    RecordingTransport objectTransport;
    TextRecordingTransport textTransport;
    objectSide.channel.connectTo(&objectTransport);
    textSide.channel.connectTo(&textTransport);
    // Twice: the second init describes classes whose layouts are kept.
    for (int round = 0; round < 2; ++round) {
        objectTransport.deliver(request.constData());
        textTransport.deliver(request.constData());
    }
    // No event loop runs between the requests and this check, so init must be answered within
    // deliver(). The sizes are checked before the loop below uses at().
    QCOMPARE(textTransport.texts.size(), 2);
    QCOMPARE(objectTransport.messages.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QByteArray expected
            = QJsonDocument(objectTransport.messages.at(i)).toJson(QJsonDocument::Compact);
        QCOMPARE(withoutGeneratedIds(textTransport.texts.at(i)), withoutGeneratedIds(expected));
    }
}

// Batches of several registered objects and of wrapped ones, after a busy client's
// backlog too.
void tst_TextTransport::batchSameAsObjectForm()
{
    struct Side
    {
        Host hosts[3];
        QTarvel channel;
    };
    Side objectSide;
    Side textSide;
    RecordingTransport objectTransport;
    TextRecordingTransport textTransport;
    for (Side *side : {&objectSide, &textSide}) {
        for (int i = 0; i < 3; ++i)
            side->channel.registerObject(QStringLiteral("host%1").arg(i), &side->hosts[i]);
    }
    objectSide.channel.connectTo(&objectTransport);
    textSide.channel.connectTo(&textTransport);
    const auto both = [&](const char *message) {
        objectTransport.deliver(message);
        textTransport.deliver(message);
    };
    // Starting from 1, the order 2, 0, 1, 2 takes host2 to 4 and then 7, host0 to 2 and host1 to
    // 3. The child of host2 goes to -1 and then -3. A repeated index changes one object twice
    // before a batch goes out.
    const auto change = [&](const std::vector<int> &order) {
        for (Side *side : {&objectSide, &textSide}) {
            for (const int i : order) {
                side->hosts[i].setCount(side->hosts[i].count() + i + 1);
                // The wrapped ones, after their owners.
                for (Host *child : side->hosts[i].findChildren<Host *>())
                    child->setCount(child->count() - i);
            }
            // The label has not changed, but its notification alone should put the property into
            // the update.
            Q_EMIT side->hosts[1].labelChanged();
        }
    };
    both(R"({"type": 3, "id": 0})");
    // The child of host2 is made before that of host0, so the order of creation differs from the
    // order of the names.
    both(R"({"type": 6, "object": "host2", "method": "child", "args": [], "id": 1})");
    both(R"({"type": 6, "object": "host0", "method": "child", "args": [], "id": 2})");
    both(R"({"type": 4})");
    change({2, 0, 1, 2});
    QTRY_COMPARE(objectTransport.messagesOfType(2).size(), 2);
    // Each batch of registered objects with one of wrapped ones. Busy until it reports
    // idle, the client gets the next changes from its backlog.
    change({1, 2});
    // The client has not reported idle since its last batch. Running the event loop here gives the
    // new changes time to be held back before the idle message releases them.
    QTest::qWait(120);
    both(R"({"type": 4})");
    change({0});
    QTRY_COMPARE(objectTransport.messagesOfType(2).size(), 4);
    QTRY_COMPARE(textTransport.texts.size(), objectTransport.messages.size());
    for (int i = 0; i < objectTransport.messages.size(); ++i) {
        const QByteArray expected
            = QJsonDocument(objectTransport.messages.at(i)).toJson(QJsonDocument::Compact);
        QCOMPARE(withoutGeneratedIds(textTransport.texts.at(i)), withoutGeneratedIds(expected));
    }
}

// Values of objects of another thread are read there: in an init, in an answer that
// returns one of them and in a batch.
void tst_TextTransport::objectsOfAnotherThreadSameAsObjectForm()
{
    QThread worker;
    worker.start();
    struct Side
    {
        // Allocated without a parent, because moveToThread() refuses an object that has one, and
        // because it must be deleted in the worker's thread and not together with this struct.
        Host *host = new Host;
        Host local;
        QTarvel channel;
    };
    Side objectSide;
    Side textSide;
    RecordingTransport objectTransport;
    TextRecordingTransport textTransport;
    for (Side *side : {&objectSide, &textSide}) {
        side->host->moveToThread(&worker);
        side->channel.registerObject(QStringLiteral("worker"), side->host);
        side->channel.registerObject(QStringLiteral("local"), &side->local);
    }
    objectSide.channel.connectTo(&objectTransport);
    textSide.channel.connectTo(&textTransport);
    // Answers that need values from the worker arrive later, hence the wait for a total count. The
    // idle message gets no answer, so its call expects the count to stay at 2.
    const auto both = [&](const char *message, int messages) {
        objectTransport.deliver(message);
        textTransport.deliver(message);
        QTRY_COMPARE(objectTransport.messages.size(), messages);
        QTRY_COMPARE(textTransport.texts.size(), messages);
    };
    both(R"({"type": 3, "id": 0})", 1);
    both(R"({"type": 6, "object": "worker", "method": "child", "args": [], "id": 1})", 2);
    both(R"({"type": 4})", 2);
    for (Side *side : {&objectSide, &textSide}) {
        Host *host = side->host;
        // Sets the value in the thread that owns the object and returns once that is done. The
        // blocking connection would deadlock if the host lived in the calling thread.
        QMetaObject::invokeMethod(
            host, [host] { host->setCount(7); }, Qt::BlockingQueuedConnection);
        side->local.setCount(3);
    }
    QTRY_COMPARE(objectTransport.messagesOfType(2).size(), 1);
    QTRY_COMPARE(textTransport.texts.size(), objectTransport.messages.size());
    for (int i = 0; i < objectTransport.messages.size(); ++i) {
        const QByteArray expected
            = QJsonDocument(objectTransport.messages.at(i)).toJson(QJsonDocument::Compact);
        QCOMPARE(withoutGeneratedIds(textTransport.texts.at(i)), withoutGeneratedIds(expected));
    }
    for (Side *side : {&objectSide, &textSide}) {
        // The channel gives up the object first, so that it no longer publishes it when the worker
        // deletes it.
        side->channel.deregisterObject(side->host);
        // Deleted there before the thread stops: a deleteLater() might not run in time.
        Host *host = side->host;
        QMetaObject::invokeMethod(
            host, [host] { delete host; }, Qt::BlockingQueuedConnection);
    }
    // The loop has to end before the QThread is destroyed, since Qt aborts the program when a
    // running thread object is destroyed.
    worker.quit();
    QVERIFY(worker.wait(5000));
}

void tst_TextTransport::broadcastIsWrittenOnce()
{
    Host host;
    TextRecordingTransport first;
    TextRecordingTransport second;
    RecordingTransport objects;
    QTarvel channel;
    channel.registerObject(QStringLiteral("host"), &host);
    channel.connectTo(&first);
    channel.connectTo(&objects);
    channel.connectTo(&second);
    const QByteArray connect(QByteArray(R"({"type": 7, "object": "host", "signal": )")
        + QByteArray::number(Host::staticMetaObject.indexOfSignal("pinged()")) + '}');
    // The object transport sends neither init nor connect, yet its first message is compared with
    // the signal below, so the signal is expected to reach it too. Clearing the texts drops the
    // init answers and leaves the signal at index 0 and the batch at index 1.
    for (TextRecordingTransport *transport : {&first, &second}) {
        transport->deliver(R"({"type": 3, "id": 0})");
        transport->deliver(connect.constData());
        transport->texts.clear();
    }

    Q_EMIT host.pinged();
    // Batches are paced per client: each of them is ready for one.
    first.deliver(R"({"type": 4})");
    second.deliver(R"({"type": 4})");
    objects.deliver(R"({"type": 4})");
    host.setCount(5);
    QTRY_COMPARE(first.texts.size(), 2);
    // Needs no wait of its own: once the batch has reached the first transport, the second must
    // already have it.
    QCOMPARE(second.texts.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(first.texts.at(i), second.texts.at(i));
        // The same bytes, not a copy.
        QCOMPARE(first.texts.at(i).constData(), second.texts.at(i).constData());
        QCOMPARE(first.texts.at(i),
            QJsonDocument(objects.messages.at(i)).toJson(QJsonDocument::Compact));
    }
}

QTEST_MAIN(tst_TextTransport)

#include "tst_texttransport.moc"
