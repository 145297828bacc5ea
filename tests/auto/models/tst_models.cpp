// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "recordingtransport.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelAccessPolicy>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QStringListModel>
#include <QtGui/QStandardItemModel>
#include <QtTest/QTest>

#include <functional>

namespace {

// Tests how a QTarvel channel serves item models to a client in windows of rows, by delivering raw
// JSON messages through a recording transport and reading what comes back. init() builds a fresh
// channel, transport and ten-row list for each run. request() sends a message and takes its answer
// out of the record, while nextChanges() waits for the change message sent later and acknowledges
// it, which has to happen before another one comes. Most checks on content feed these messages
// into a Mirror and compare it with the real model, so a wrong shift, cell or row count shows up
// as a difference.
enum { ModelOpen = 20, ModelFetch = 21, ModelSetData = 22, ModelClose = 23, ModelChanged = 24 };

// Text that is not valid JSON, or is not an object at the top, gives an empty object rather than a
// failure.
QJsonObject parsed(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The numbers are the row positions in a fresh list, so numbered(2, 3) is "row 2", "row 3", "row
// 4", just what a window with first 2 and count 3 should show.
QStringList numbered(int from, int count)
{
    QStringList rows;
    for (int row = from; row < from + count; ++row)
        rows << QStringLiteral("row %1").arg(row);
    return rows;
}

// A list of any length whose rows are made when read, and counted.
class GeneratedModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit GeneratedModel(int rows)
        : m_rows(rows)
    {
    }
    // A valid parent has no rows because the list is flat; without this every row would appear to
    // have a million children of its own.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_rows;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Every call counts, whatever the role, including those answered with an invalid value.
        // The counter is mutable because data() is const.
        ++reads;
        return role == Qt::DisplayRole ? QVariant(index.row()) : QVariant();
    }
    mutable int reads = 0;

private:
    int m_rows;
};

// What a client holds of one window, kept as the model's messages say.
struct Mirror
{
    int first = 0;
    int rows = 0;
    QVector<QJsonArray> content;

    // An entry holds only what changed, so a missing key leaves the old value standing. The order
    // matters: "first" is taken before the cells, because cells name rows of the model and are
    // placed relative to the new first row, and "data" replaces the whole content before cells are
    // merged into it.
    void take(const QJsonObject &entry)
    {
        if (entry.contains(QStringLiteral("rows")))
            rows = entry.value(QStringLiteral("rows")).toInt();
        if (entry.contains(QStringLiteral("first")))
            first = entry.value(QStringLiteral("first")).toInt();
        if (entry.contains(QStringLiteral("data"))) {
            content.clear();
            for (const QJsonValue &row : entry.value(QStringLiteral("data")).toArray())
                content.append(row.toArray());
        }
        for (const QJsonValue &cellValue : entry.value(QStringLiteral("cells")).toArray()) {
            const QJsonArray cell = cellValue.toArray();
            // With first at 2, an edit of model row 3 comes as a cell whose first element is 3 and
            // lands in content[1]. The row must lie inside the window, as the index is not
            // checked. The reference makes the replace() below change the mirror itself and not a
            // copy.
            QJsonArray &row = content[cell.at(0).toInt() - first];
            QJsonObject values = row.at(cell.at(1).toInt()).toObject();
            const QJsonObject changed = cell.at(2).toObject();
            // Only the roles named in the cell are overwritten; the others of that cell keep their
            // values.
            for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
                values.insert(it.key(), it.value());
            row.replace(cell.at(1).toInt(), values);
        }
    }
    // Reads column 0 only. A cell without a display value gives an empty text, so the result still
    // has one entry for each row held.
    QStringList displayed() const
    {
        QStringList texts;
        for (const QJsonArray &row : content)
            texts << row.at(0).toObject().value(QStringLiteral("display")).toString();
        return texts;
    }
};

class EditRefusingPolicy : public QTarvelAccessPolicy
{
public:
    bool canEditModel(QTarvelAbstractTransport *, const QAbstractItemModel *,
        const QModelIndex &index, int) const override
    {
        // Only the row number counts, so row 0 is refused in any column and for any role, and the
        // other rows are left to the model's own rules.
        return index.row() != 0;
    }
};

// Each missing step gives an empty value, so the result is empty for a successful answer and also
// for no answer at all. Tests that expect success therefore look at the answer's data as well.
QString errorCode(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("code"))
        .toString();
}

using ModelChange = std::function<void(QStringListModel *)>;

} // namespace

// Lets Qt Test store a function in a data column, so that each row of changesReachTheWindow_data()
// can carry its own change. The macro has to stand outside any namespace, hence its place after
// the anonymous one.
Q_DECLARE_METATYPE(ModelChange)

class tst_Models : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each test function, and once more for each data
    // row, so no row sees a list changed by an earlier one.
    void init();
    void cleanup();

    void aClientWithoutTheExtensionSeesAnObject();
    void openDescribesTheModel();
    void aWindowCostsWhatItsRowsCost();
    void changesReachTheWindow_data();
    void changesReachTheWindow();
    void aBurstIsOneMessageAndWaitsForIdle();
    void changesOutsideEveryWindowSendNothing();
    void edits_data();
    void edits();
    void hostileRequests_data();
    void hostileRequests();
    void treesByParentPath();
    void aSortingProxyOverAChangingSource();
    void whatAClientHeldGoesWithIt();

private:
    // Opens the model for the client with models and errors, and fetches a window.
    QJsonObject openWindow(const QString &object, int first, int count,
        const QJsonArray &parent = QJsonArray(), const QString &window = QStringLiteral("w"));
    QJsonObject request(const QJsonObject &message);
    // Waits for the next modelChanged, acknowledges it and returns it.
    QJsonObject nextChanges();
    QJsonObject windowEntry(
        const QJsonObject &changes, const QString &window = QStringLiteral("w"));

    QTarvel *channel = nullptr;
    RecordingTransport *transport = nullptr;
    QStringListModel *list = nullptr;
    // Not reset in init(), so the ids go on rising through the whole run. It starts at 1, as 0 is
    // the id of the init message.
    int nextId = 1;
};

void tst_Models::init()
{
    channel = new QTarvel;
    transport = new RecordingTransport;
    list = new QStringListModel(numbered(0, 10));
    channel->registerObject(QStringLiteral("list"), list);
    channel->connectTo(transport);
    // The client asks for both extensions here. Without "models" it would be treated like the one
    // in aClientWithoutTheExtensionSeesAnObject(), and without "errors" the tests would have no
    // ground to expect error codes.
    transport->deliver(parsed(R"({"type": 3, "id": 0, "extensions": {"models": 1, "errors": 1}})"));
    transport->deliver(parsed(R"({"type": 4})"));
    // Drops the replies to the handshake, so that a test finds only what it caused itself.
    transport->messages.clear();
}

void tst_Models::cleanup()
{
    // The channel goes first, while the transport and the list it refers to still exist. The list
    // may be null here, after whatAClientHeldGoesWithIt(), and deleting null does nothing.
    delete channel;
    delete transport;
    delete list;
}

// Works only for answers sent during deliver(), since it does not run the event loop. Looks only
// at messages recorded after the call began and matches type 10 with the id it gave out. The
// answer is removed from the record, other messages stay there for nextChanges(), and an empty
// object means that none came.
QJsonObject tst_Models::request(const QJsonObject &message)
{
    QJsonObject withId = message;
    withId.insert(QStringLiteral("id"), nextId++);
    const int before = transport->messages.size();
    transport->deliver(withId);
    for (int i = before; i < transport->messages.size(); ++i) {
        const QJsonObject answer = transport->messages.at(i);
        if (answer.value(QStringLiteral("type")).toInt() == 10
            && answer.value(QStringLiteral("id")) == withId.value(QStringLiteral("id"))) {
            transport->messages.remove(i);
            return answer;
        }
    }
    return QJsonObject();
}

QJsonObject tst_Models::openWindow(
    const QString &object, int first, int count, const QJsonArray &parent, const QString &window)
{
    // A fetch is accepted only once the model is open, so each call opens it first and ignores
    // that answer. Opening it again for a second window is harmless to these tests.
    request({{QStringLiteral("type"), ModelOpen}, {QStringLiteral("object"), object}});
    QJsonObject fetch {{QStringLiteral("type"), ModelFetch}, {QStringLiteral("object"), object},
        {QStringLiteral("window"), window}, {QStringLiteral("first"), first},
        {QStringLiteral("count"), count}};
    // An empty path means the root, and then the key is left out altogether.
    if (!parent.isEmpty())
        fetch.insert(QStringLiteral("parent"), parent);
    return request(fetch).value(QStringLiteral("data")).toObject();
}

QJsonObject tst_Models::nextChanges()
{
    QJsonObject found;
    // Change messages come later from the event loop, which qWaitFor() keeps running until one is
    // there or its time is up. On a timeout the caller gets an empty object, and nothing is
    // acknowledged.
    const bool arrived = QTest::qWaitFor([&]() {
        const QVector<QJsonObject> changes = transport->messagesOfType(ModelChanged);
        if (changes.isEmpty())
            return false;
        found = changes.first();
        return true;
    });
    if (!arrived)
        return QJsonObject();
    // The record is cleared before the acknowledgement is delivered, because that may bring the
    // next message at once; in the other order it would be lost.
    transport->messages.clear();
    transport->deliver(parsed(R"({"type": 4})"));
    return found;
}

QJsonObject tst_Models::windowEntry(const QJsonObject &changes, const QString &window)
{
    for (const QJsonValue &entry : changes.value(QStringLiteral("windows")).toArray()) {
        // A missing name reads as an empty string, so passing QString() finds the entry without a
        // window, the one with the root's row count.
        if (entry.toObject().value(QStringLiteral("window")).toString() == window)
            return entry.toObject();
    }
    return QJsonObject();
}

void tst_Models::aClientWithoutTheExtensionSeesAnObject()
{
    RecordingTransport plain;
    channel->connectTo(&plain);
    const QJsonObject objects = plain.init();
    QVERIFY(objects.value(QStringLiteral("list")).toObject().contains(QStringLiteral("methods")));
    plain.messages.clear();
    WarningCatcher warnings;
    plain.deliver(R"({"type": 20, "object": "list", "id": 5})");
    plain.deliver(
        R"({"type": 21, "object": "list", "window": "w", "first": 0, "count": 5, "id": 6})");
    // Unknown messages to it: nothing about the model comes back.
    for (const QJsonObject &message : qAsConst(plain.messages))
        QVERIFY(!message.value(QStringLiteral("data")).isObject());
    channel->disconnectFrom(&plain);
}

void tst_Models::openDescribesTheModel()
{
    const QJsonObject answer = request(parsed(R"({"type": 20, "object": "list"})"))
                                   .value(QStringLiteral("data"))
                                   .toObject();
    QCOMPARE(answer.value(QStringLiteral("rows")).toInt(), 10);
    QCOMPARE(answer.value(QStringLiteral("columns")).toInt(), 1);
    const QJsonObject roles = answer.value(QStringLiteral("roles")).toObject();
    QCOMPARE(roles.value(QStringLiteral("display")).toInt(), int(Qt::DisplayRole));
    QCOMPARE(roles.value(QStringLiteral("edit")).toInt(), int(Qt::EditRole));
    // One header for each column, and a string list has a single column.
    QCOMPARE(answer.value(QStringLiteral("headers")).toArray().size(), 1);

    // No object is registered as "list2", so the refusal has to name the object as the cause.
    const QJsonObject error = request(parsed(R"({"type": 20, "object": "list2"})"))
                                  .value(QStringLiteral("error"))
                                  .toObject();
    QCOMPARE(error.value(QStringLiteral("code")).toString(), QStringLiteral("unknownObject"));
}

void tst_Models::aWindowCostsWhatItsRowsCost()
{
    // Reading all of a million rows would show at once in the counter, while the window asks for
    // just 100 from the middle.
    GeneratedModel huge(1000000);
    channel->registerObject(QStringLiteral("huge"), &huge);
    const QJsonObject window = openWindow(QStringLiteral("huge"), 500000, 100);
    QCOMPARE(window.value(QStringLiteral("rows")).toInt(), 1000000);
    QCOMPARE(window.value(QStringLiteral("first")).toInt(), 500000);
    const QJsonArray rows = window.value(QStringLiteral("data")).toArray();
    QCOMPARE(rows.size(), 100);
    QCOMPARE(
        rows.at(0).toArray().at(0).toObject().value(QStringLiteral("display")).toInt(), 500000);
    QCOMPARE(
        rows.at(99).toArray().at(0).toObject().value(QStringLiteral("display")).toInt(), 500099);
    // Each row's roles read once, none of the rows outside the window.
    QVERIFY2(huge.reads <= 100 * huge.roleNames().size(), qPrintable(QString::number(huge.reads)));
    channel->deregisterObject(&huge);
}

void tst_Models::changesReachTheWindow_data()
{
    QTest::addColumn<ModelChange>("change");
    // The window under test holds rows 2 to 4 of ten. What lies wholly above it only moves it, and
    // an edit inside is a cell; where its set of rows or their order changes, the rows are sent
    // again.
    QTest::addColumn<bool>("whole"); // the window is sent whole, not as cells or a shift

    QTest::newRow("an edit in the window is one cell") << ModelChange([](QStringListModel *m) {
        m->setData(m->index(3), QStringLiteral("three"));
    }) << false;
    // The window keeps its content, "row 2" to "row 4", but these now stand at 4 to 6, so its
    // first row must go from 2 to 4 and the count to 12.
    QTest::newRow("rows inserted above shift it")
        << ModelChange([](QStringListModel *m) { m->insertRows(0, 2); }) << false;
    QTest::newRow("rows removed above shift it")
        << ModelChange([](QStringListModel *m) { m->removeRows(0, 1); }) << false;
    // Takes away rows 1 and 2, one above the window and one in it, so a shift alone cannot
    // describe the result.
    QTest::newRow("rows removed across its start")
        << ModelChange([](QStringListModel *m) { m->removeRows(1, 2); }) << true;
    QTest::newRow("a row inserted inside it") << ModelChange([](QStringListModel *m) {
        m->insertRows(3, 1);
        m->setData(m->index(3), QStringLiteral("new"));
    }) << true;
    QTest::newRow("a row removed inside it")
        << ModelChange([](QStringListModel *m) { m->removeRows(3, 1); }) << true;
    // Moves "row 0" to just before "row 4", so it ends at position 3. Rows 2 to 4 are then "row
    // 3", "row 0" and "row 4", though the row count stays at ten.
    QTest::newRow("rows moved through it") << ModelChange([](QStringListModel *m) {
        m->moveRows(QModelIndex(), 0, 1, QModelIndex(), 4);
    }) << true;
    // Only four rows are left, fewer than the window reaches: from first row 2 it can show just
    // "row 102" and "row 103".
    QTest::newRow("a reset") << ModelChange([](QStringListModel *m) {
        m->setStringList(numbered(100, 4));
    }) << true;
    QTest::newRow("a sort") << ModelChange([](QStringListModel *m) {
        m->sort(0, Qt::DescendingOrder);
    }) << true;
}

void tst_Models::changesReachTheWindow()
{
    QFETCH(ModelChange, change);
    QFETCH(bool, whole);

    Mirror mirror;
    mirror.take(openWindow(QStringLiteral("list"), 2, 3));
    // Checks the starting state, so that a later difference can only come from the change.
    QCOMPARE(mirror.displayed(), numbered(2, 3));

    change(list);
    const QJsonObject changes = nextChanges();
    QVERIFY(!changes.isEmpty());
    QCOMPARE(changes.value(QStringLiteral("object")).toString(), QStringLiteral("list"));
    QVERIFY(!changes.value(QStringLiteral("changes")).toArray().isEmpty());
    const QJsonObject entry = windowEntry(changes);
    // Tells how the change was sent, which the comparison of contents below cannot, since a window
    // sent whole would pass it every time.
    QCOMPARE(entry.contains(QStringLiteral("data")), whole);
    mirror.take(entry);
    // The entry of the root's row count holds that count and nothing of a window.
    for (const QJsonValue &value : changes.value(QStringLiteral("windows")).toArray()) {
        const QJsonObject root = value.toObject();
        if (!root.contains(QStringLiteral("window")))
            QCOMPARE(root.keys(), QStringList {QStringLiteral("rows")});
    }

    // What the client holds is what the model holds there.
    QCOMPARE(mirror.rows, list->rowCount());
    // Uses the first row the client was told of, so a wrong shift fails here. mid() stops at the
    // end of the list, which covers a window that is no longer full.
    QCOMPARE(mirror.displayed(), list->stringList().mid(mirror.first, 3));
}

void tst_Models::aBurstIsOneMessageAndWaitsForIdle()
{
    Mirror mirror;
    mirror.take(openWindow(QStringLiteral("list"), 0, 5));
    // The loop never returns to the event loop, so 20000 changes pile up before anything can be
    // sent from there.
    for (int i = 0; i < 10000; ++i) {
        list->insertRows(0, 1);
        list->setData(list->index(0), QStringLiteral("burst %1").arg(i));
    }
    QTRY_COMPARE(transport->messagesOfType(ModelChanged).size(), 1);
    const QJsonObject changes = transport->messagesOfType(ModelChanged).first();
    // The message has to say that its list of changes was cut short, while the window entry must
    // still be enough to bring the mirror up to date.
    QVERIFY(changes.value(QStringLiteral("cut")).toBool());
    mirror.take(windowEntry(changes));
    // Ten rows to begin with and one for each of the 10000 rounds. The newest is on top, so the
    // window ends with "burst 9999" down to "burst 9995".
    QCOMPARE(mirror.rows, 10010);
    QCOMPARE(mirror.displayed(), list->stringList().mid(0, 5));

    // Until the client acknowledges it, nothing more comes.
    transport->messages.clear();
    list->setData(list->index(1), QStringLiteral("later"));
    // That nothing comes cannot be waited for, so the test lets a fixed time pass with the event
    // loop running.
    QTest::qWait(120);
    QVERIFY(transport->messagesOfType(ModelChanged).isEmpty());
    // The edit made in the meantime must not be lost: it comes now, though nothing changed after
    // the acknowledgement.
    transport->deliver(parsed(R"({"type": 4})"));
    QTRY_COMPARE(transport->messagesOfType(ModelChanged).size(), 1);
    mirror.take(windowEntry(transport->messagesOfType(ModelChanged).first()));
    QCOMPARE(mirror.displayed().at(1), QStringLiteral("later"));
}

void tst_Models::changesOutsideEveryWindowSendNothing()
{
    openWindow(QStringLiteral("list"), 0, 3);
    list->setData(list->index(8), QStringLiteral("far away"));
    QTest::qWait(120);
    QVERIFY(transport->messagesOfType(ModelChanged).isEmpty());
    // Rows added below are counted.
    list->insertRows(10, 2);
    const QJsonObject changes = nextChanges();
    QCOMPARE(windowEntry(changes).value(QStringLiteral("rows")).toInt(), 12);
    QVERIFY(!windowEntry(changes).contains(QStringLiteral("data")));
    QCOMPARE(windowEntry(changes, QString()).value(QStringLiteral("rows")).toInt(), 12);
}

void tst_Models::edits_data()
{
    QTest::addColumn<QByteArray>("edit"); // a modelSetData without type, object and id
    QTest::addColumn<QString>("code"); // empty when it is done
    QTest::addColumn<QString>("row1"); // what row 1 holds afterwards

    QTest::newRow("an edit of the edit role")
        << QByteArray(R"({"row": 1, "value": "one"})") << QString() << QStringLiteral("one");
    // A string list keeps one text for both the display and the edit role, so either edit can be
    // checked through stringList().
    QTest::newRow("an edit of a named role")
        << QByteArray(R"({"row": 1, "role": "display", "value": "uno"})") << QString()
        << QStringLiteral("uno");
    QTest::newRow("a role the model has not")
        << QByteArray(R"({"row": 1, "role": "colour", "value": 1})")
        << QStringLiteral("unknownRole") << QStringLiteral("row 1");
    // The rows are 0 to 9, so 10 is the first one that does not exist.
    QTest::newRow("a row past the end") << QByteArray(R"({"row": 10, "value": "x"})")
                                        << QStringLiteral("outOfRange") << QStringLiteral("row 1");
    // Cutting 1.5 down to 1 would change row 1, which the last column would show.
    QTest::newRow("a fractional row") << QByteArray(R"({"row": 1.5, "value": "x"})")
                                      << QStringLiteral("outOfRange") << QStringLiteral("row 1");
    QTest::newRow("a cell the policy keeps")
        << QByteArray(R"({"row": 0, "value": "x"})") << QStringLiteral("accessDenied")
        << QStringLiteral("row 1");
}

void tst_Models::edits()
{
    QFETCH(QByteArray, edit);
    QFETCH(QString, code);
    QFETCH(QString, row1);

    EditRefusingPolicy policy;
    // Set before the model is opened, so it is in force for the whole exchange. It refuses row 0
    // alone, so the other cases fail or succeed for their own reasons.
    channel->setAccessPolicy(&policy);
    openWindow(QStringLiteral("list"), 0, 2);
    QJsonObject message = parsed(edit);
    message.insert(QStringLiteral("type"), ModelSetData);
    message.insert(QStringLiteral("object"), QStringLiteral("list"));
    WarningCatcher warnings;
    const QJsonObject answer = request(message);
    QCOMPARE(errorCode(answer), code);
    // An empty code could also mean that no answer came, so success has to be confirmed by the
    // value true.
    if (code.isEmpty())
        QCOMPARE(answer.value(QStringLiteral("data")), QJsonValue(true));
    QCOMPARE(list->stringList().at(1), row1);
    channel->setAccessPolicy(nullptr);
}

void tst_Models::hostileRequests_data()
{
    QTest::addColumn<QByteArray>("fetch"); // a modelFetch without type, object and id
    QTest::addColumn<QString>("code");

    QTest::newRow("no window name")
        << QByteArray(R"({"first": 0, "count": 5})") << QStringLiteral("malformedMessage");
    // The raw strings around the 65 letters hold the opening and closing quote of the name, so the
    // joined text is valid JSON and only the length of the name is wrong.
    QTest::newRow("a window name past 64 characters")
        << (R"({"window": ")" + QByteArray(65, 'w') + R"(", "first": 0, "count": 5})")
        << QStringLiteral("malformedMessage");
    QTest::newRow("no rows") << QByteArray(R"({"window": "w", "first": 0, "count": 0})")
                             << QStringLiteral("limitExceeded");
    QTest::newRow("more rows than a window holds")
        << QByteArray(R"({"window": "w", "first": 0, "count": 1001})")
        << QStringLiteral("limitExceeded");
    QTest::newRow("a negative first row")
        << QByteArray(R"({"window": "w", "first": -1, "count": 5})")
        << QStringLiteral("limitExceeded");
    // 1e300 is a valid JSON number but fits no integer type, so it has to be checked before it is
    // converted to a row.
    QTest::newRow("a first row beyond any integer")
        << QByteArray(R"({"window": "w", "first": 1e300, "count": 5})")
        << QStringLiteral("limitExceeded");
    // The path [42] is well formed, but the list has only ten rows.
    QTest::newRow("a parent that is not a row")
        << QByteArray(R"({"window": "w", "first": 0, "count": 5, "parent": [42]})")
        << QStringLiteral("outOfRange");
    QTest::newRow("a parent path that is not a list")
        << QByteArray(R"({"window": "w", "first": 0, "count": 5, "parent": "0"})")
        << QStringLiteral("outOfRange");
    QTest::newRow("a role the model has not")
        << QByteArray(R"({"window": "w", "first": 0, "count": 5, "roles": ["secret"]})")
        << QStringLiteral("unknownRole");
    QTest::newRow("roles that are not a list")
        << QByteArray(R"({"window": "w", "first": 0, "count": 5, "roles": "display"})")
        << QStringLiteral("malformedMessage");
    QTest::newRow("a window past the end is empty, not refused")
        << QByteArray(R"({"window": "w", "first": 5000, "count": 5})") << QString();
}

void tst_Models::hostileRequests()
{
    QFETCH(QByteArray, fetch);
    QFETCH(QString, code);

    request(parsed(R"({"type": 20, "object": "list"})"));
    QJsonObject message = parsed(fetch);
    message.insert(QStringLiteral("type"), ModelFetch);
    message.insert(QStringLiteral("object"), QStringLiteral("list"));
    WarningCatcher warnings;
    const QJsonObject answer = request(message);
    QCOMPARE(errorCode(answer), code);
    // The fetch past the end must answer with an empty list of rows; a missing "data" would not
    // compare equal to it.
    if (code.isEmpty())
        QCOMPARE(answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("data")),
            QJsonValue(QJsonArray()));

    // A fetch before the model was opened, and too many windows.
    QJsonObject unopened {{QStringLiteral("type"), ModelFetch},
        {QStringLiteral("object"), QStringLiteral("list")},
        {QStringLiteral("window"), QStringLiteral("w")}, {QStringLiteral("first"), 0},
        {QStringLiteral("count"), 1}};
    // Without a window name the close applies to the whole model, so the next fetch is refused as
    // if it had never been opened. whatAClientHeldGoesWithIt() names a window and closes just that
    // one.
    request(
        {{QStringLiteral("type"), ModelClose}, {QStringLiteral("object"), QStringLiteral("list")}});
    QCOMPARE(errorCode(request(unopened)), QStringLiteral("notAModel"));
    request(parsed(R"({"type": 20, "object": "list"})"));
    QString lastCode;
    // Each name, "w0" to "w19", asks for one more window, so the limit is passed before the loop
    // ends and the last fetch must be refused. The relay's own count shows that the refused ones
    // were not kept.
    for (int i = 0; i < 20; ++i) {
        QJsonObject another = unopened;
        another.insert(QStringLiteral("window"), QStringLiteral("w%1").arg(i));
        lastCode = errorCode(request(another));
    }
    QCOMPARE(lastCode, QStringLiteral("limitExceeded"));
    QVERIFY(QTarvelPrivate::get(channel)->publisher->models()->openWindows() <= 16);
}

void tst_Models::treesByParentPath()
{
    QStandardItemModel tree;
    for (int i = 0; i < 3; ++i) {
        auto *item = new QStandardItem(QStringLiteral("parent %1").arg(i));
        for (int j = 0; j < 4; ++j)
            item->appendRow(new QStandardItem(QStringLiteral("child %1.%2").arg(i).arg(j)));
        tree.appendRow(item);
    }
    // The refusal below comes from the item's own flags, as no access policy is set in this test.
    tree.item(1)->child(2)->setEditable(false);
    channel->registerObject(QStringLiteral("tree"), &tree);

    Mirror children;
    // The path [1] names the second top row, and first and count then apply to its children. Of
    // "child 1.0" to "child 1.3" the window holds the middle two.
    children.take(openWindow(QStringLiteral("tree"), 1, 2, QJsonArray {1}, QStringLiteral("kids")));
    QCOMPARE(children.displayed(),
        QStringList({QStringLiteral("child 1.1"), QStringLiteral("child 1.2")}));

    QJsonObject edit
        = parsed(R"({"type": 22, "object": "tree", "parent": [1], "row": 2, "value": "x"})");
    WarningCatcher warnings;
    QCOMPARE(errorCode(request(edit)), QStringLiteral("notEditable"));

    // The parent's row moves down: the window follows it.
    tree.insertRow(0, new QStandardItem(QStringLiteral("new first")));
    // After the insert "parent 1" is at row 2, so this renames "child 1.1". The client still knows
    // the window by its name "kids", and its first row stays 1, as that counts among the children.
    tree.item(2)->child(1)->setText(QStringLiteral("renamed"));
    QJsonObject changes = nextChanges();
    children.take(windowEntry(changes, QStringLiteral("kids")));
    QCOMPARE(children.displayed(),
        QStringList({QStringLiteral("renamed"), QStringLiteral("child 1.2")}));

    // Its parent removed, the window is closed.
    tree.removeRow(2);
    changes = nextChanges();
    QCOMPARE(
        changes.value(QStringLiteral("closed")).toArray(), QJsonArray {QStringLiteral("kids")});
    channel->deregisterObject(&tree);
}

void tst_Models::aSortingProxyOverAChangingSource()
{
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(list);
    sorted.setDynamicSortFilter(true);
    // Descending by text, so the window starts with "row 9" to "row 6".
    sorted.sort(0, Qt::DescendingOrder);
    channel->registerObject(QStringLiteral("sorted"), &sorted);

    Mirror mirror;
    mirror.take(openWindow(QStringLiteral("sorted"), 0, 4));
    // Reads the proxy anew at each call, from the first row the client knows, and stops early when
    // the proxy has fewer than four rows left from there.
    const auto expected = [&]() {
        QStringList rows;
        for (int row = mirror.first; row < qMin(sorted.rowCount(), mirror.first + 4); ++row)
            rows << sorted.index(row, 0).data().toString();
        return rows;
    };
    QCOMPARE(mirror.displayed(), expected());

    // Each step works on what the last one left, with one mirror throughout, so an error in one
    // message carries on into later checks. The three new rows arrive empty, sort to the end and
    // move up once filled. Removing four source rows then leaves nine, and the filter keeps the
    // six that contain "row".
    const QVector<std::function<void()>> changes {
        [&]() { list->setData(list->index(0), QStringLiteral("z first")); },
        [&]() {
            list->insertRows(5, 3);
            for (int i = 0; i < 3; ++i)
                list->setData(list->index(5 + i), QStringLiteral("y %1").arg(i));
        },
        [&]() { list->removeRows(0, 4); },
        [&]() { sorted.setFilterFixedString(QStringLiteral("row")); },
    };
    for (const auto &change : changes) {
        change();
        const QJsonObject message = nextChanges();
        mirror.take(windowEntry(message));
        QCOMPARE(mirror.rows, sorted.rowCount());
        QCOMPARE(mirror.displayed(), expected());
    }
    channel->deregisterObject(&sorted);
}

void tst_Models::whatAClientHeldGoesWithIt()
{
    openWindow(QStringLiteral("list"), 0, 3);
    const QTarvelModelRelay *relay = QTarvelPrivate::get(channel)->publisher->models();
    QVERIFY(relay);
    QCOMPARE(relay->openModels(), 1);
    QCOMPARE(relay->openWindows(), 1);
    // Unlike a lost connection, closing by name ends one window at the client's request.
    request(parsed(R"({"type": 23, "object": "list", "window": "w"})"));
    QCOMPARE(relay->openWindows(), 0);
    openWindow(QStringLiteral("list"), 0, 3);
    channel->disconnectFrom(transport);
    QCOMPARE(relay->openModels(), 0);

    // A model that dies with clients holding it leaves nothing behind.
    channel->connectTo(transport);
    // The transport connects anew and has to ask for the extensions again before it can open a
    // model.
    transport->deliver(parsed(R"({"type": 3, "id": 0, "extensions": {"models": 1, "errors": 1}})"));
    openWindow(QStringLiteral("list"), 0, 3);
    QCOMPARE(relay->openModels(), 1);
    // The count is checked right after the delete with no event loop in between, so the relay has
    // to let go of the model while it is being destroyed. The pointer is set to null because
    // cleanup() deletes it too.
    delete list;
    list = nullptr;
    QCOMPARE(relay->openModels(), 0);
}

// Gives the tests a core application, whose event loop the waits above need, without any GUI.
QTEST_GUILESS_MAIN(tst_Models)

#include "tst_models.moc"
