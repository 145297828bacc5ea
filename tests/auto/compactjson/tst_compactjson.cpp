// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The text that text transports receive must be the very text that
// QJsonDocument::toJson(QJsonDocument::Compact) makes of the message: compared on chosen
// edge values and on a large random sample.

#include "qtjsontext.h"

#include <outgoingmessage_p.h>
#include <qttarvelcompat_p.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QRandomGenerator>
#include <QtTest/QTest>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The writer appends, so starting from an empty array makes the result the text of this one value.
// Scalars go in as they are, although a QJsonDocument can have just an array or an object at its
// top; the other side of the comparison is left to qtCompactText.
QByteArray ourText(const QJsonValue &value)
{
    QByteArray out;
    CompactJsonWriter::append(out, value);
    return out;
}

// Values of every kind, with the corners of each: numbers near the integer limits and of
// random bit patterns, strings with control characters, quotes, every UTF-8 length and
// lone surrogates, nested containers and keys that sort by code unit.
class RandomJson
{
public:
    // The seed fixes the whole sequence of draws, so a failure that prints it can be repeated.
    // Adding, removing or reordering a draw changes the values that follow it.
    explicit RandomJson(quint32 seed)
        : random(seed)
    {
    }

    // Cases 0 to 5 aim at one kind of number each; 6 and 7 both land in the default, so about a
    // quarter of the draws are small whole numbers.
    double number()
    {
        switch (random.bounded(8)) {
        case 0:
            return double(qint32(random.generate()));
        case 1:
            // The random shift spreads the magnitudes: a shift of 0 keeps all 64 bits, which the
            // double then rounds, while a shift of 63 leaves just 0 or -1.
            return double(qint64(random.generate64()) >> random.bounded(64));
        case 2: {
            // Two of these literals are not doubles themselves: 9007199254740993.0 rounds to 2^53,
            // and 9223372036854775807.0 rounds to 2^63, one past the largest qint64.
            const double edges[]
                = {0.0, -0.0, 9007199254740992.0, -9007199254740992.0, 9007199254740993.0, 1e20,
                    -1e21, 1e300, 5e-324, 9223372036854775807.0, 18446744073709551616.0, 0.1, -2.5};
            return edges[random.bounded(int(sizeof edges / sizeof *edges))];
        }
        case 3: {
            double value;
            // Any bit pattern may come up, including infinities, NaNs and subnormals. The bits are
            // copied with memcpy because reading them through a cast pointer would break the
            // aliasing rules.
            const quint64 bits = random.generate64();
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case 4:
            // The factor lies in [0, 1) and the exponent runs from -20 to 19, as the upper bound
            // is exclusive.
            return random.generateDouble() * std::pow(10.0, random.bounded(-20, 20));
        case 5:
            // Eighths are exact in binary: the range is -125 to 124.875, with at most three
            // decimals.
            return double(random.bounded(-1000, 1000)) / 8;
        default:
            return double(random.bounded(-100, 100));
        }
    }

    // Draws 0 to 11 pieces. A piece from case 5 is a surrogate pair, so the string can be up to 22
    // code units long. An empty string is possible too, and so is an empty key where value() uses
    // this for an object.
    QString string()
    {
        const int length = random.bounded(12);
        QString text;
        for (int i = 0; i < length; ++i) {
            switch (random.bounded(7)) {
            case 0:
                // The range starts at U+0000, so a string can hold a null character in its middle.
                text += QChar(ushort(random.bounded(0x20)));
                break;
            case 1:
                // Four characters to choose from: quote, backslash, slash and U+007F. The bound of
                // 4 keeps the literal's terminating null out.
                text += QLatin1Char("\"\\/\x7f"[random.bounded(4)]);
                break;
            case 2:
                text += QChar(ushort(random.bounded(0x80, 0x800)));
                break;
            case 3:
                // The range ends just below 0xd800, where the surrogates begin; those have the
                // next case to themselves.
                text += QChar(ushort(random.bounded(0x800, 0xd800)));
                break;
            case 4:
                // Two such draws in a row, a high one and then a low one, may still form a valid
                // pair by chance.
                text += QChar(ushort(random.bounded(0xd800, 0xe000)));
                break; // lone
            case 5: {
                const char32_t code = char32_t(random.bounded(0x10000, 0x110000));
                text += QString::fromUcs4(&code, 1);
                break;
            }
            default:
                text += QChar(ushort(random.bounded(0x20, 0x7f)));
                break;
            }
        }
        return text;
    }

    // Below depth 3 two of the eight cases are containers; at depth 3 the bound of 6 leaves
    // scalars, which ends the recursion. From the default depth containers therefore nest at most
    // three deep, and from depth 2, as randomPropertyUpdates() calls it, just one.
    QJsonValue value(int depth = 0)
    {
        switch (random.bounded(depth < 3 ? 8 : 6)) {
        case 0:
            return QJsonValue();
        case 1:
            return bool(random.bounded(2));
        case 2:
            return number();
        case 3:
            // Passed on as a qint64 and not as a double like the results of number(), so that the
            // integer constructor of QJsonValue is covered as well.
            return qint64(random.generate64()) >> random.bounded(64);
        case 4:
            return int(random.generate());
        case 5:
            return string();
        case 6: {
            QJsonArray array;
            for (int i = random.bounded(5); i > 0; --i)
                array.append(value(depth + 1));
            return array;
        }
        default: {
            QJsonObject object;
            // Up to four inserts, but a key drawn twice replaces the earlier value, so the object
            // may end up smaller.
            for (int i = random.bounded(5); i > 0; --i)
                object.insert(string(), value(depth + 1));
            return object;
        }
        }
    }

    // Lets a test take its own choices from the same sequence, so that the seed repeats them along
    // with the values. The limit itself is excluded.
    int bounded(int limit) { return random.bounded(limit); }

private:
    QRandomGenerator random;
};

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data added. The two
// random tests have no rows and loop by themselves.
class tst_CompactJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void edgeValues_data();
    void edgeValues();
    void randomValues();
    void wellKnownMessages_data();
    void wellKnownMessages();
    void randomPropertyUpdates();
};

void tst_CompactJson::edgeValues_data()
{
    QTest::addColumn<QJsonValue>("value");
    const double infinity = std::numeric_limits<double>::infinity();
    QTest::newRow("null") << QJsonValue();
    QTest::newRow("undefined, written as null inside a container")
        << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("false") << QJsonValue(false);
    QTest::newRow("a negative integer") << QJsonValue(-42);
    // 2^63 - 1 has no double of its own while -2^63 has, so a detour through double could change
    // the digits of the first but not of the second.
    QTest::newRow("the largest qint64") << QJsonValue(std::numeric_limits<qint64>::max());
    QTest::newRow("the smallest qint64") << QJsonValue(std::numeric_limits<qint64>::min());
    QTest::newRow("2^53 as a double") << QJsonValue(9007199254740992.0);
    QTest::newRow("2^53 + 2 as a double") << QJsonValue(9007199254740994.0);
    // Whole, but above 2^63, about 9.22e18, so it cannot be cast to a qint64 to get its digits.
    QTest::newRow("1e20, integral beyond qint64") << QJsonValue(1e20);
    QTest::newRow("1e300") << QJsonValue(1e300);
    QTest::newRow("negative zero") << QJsonValue(-0.0);
    QTest::newRow("the smallest subnormal") << QJsonValue(5e-324);
    QTest::newRow("one tenth") << QJsonValue(0.1);
    QTest::newRow("infinity, written as null") << QJsonValue(infinity);
    QTest::newRow("not a number, written as null") << QJsonValue(std::nan(""));
    // U+0000 cannot stand in this literal, since fromUtf16 stops at the first null;
    // RandomJson::string() draws it instead.
    QTest::newRow("control characters and quotes")
        << QJsonValue(QString::fromUtf16(u"\u0001\b\f\n\r\t\"\\/\u001f\u007f"));
    QTest::newRow("two, three and four byte characters")
        << QJsonValue(QString::fromUtf16(u"\u00e9\u20ac\U0001f600"));
    // 0xd83d is the first half of the pair that makes U+1F600 in the row above. Here no unit
    // follows it that the writer could look at.
    QTest::newRow("a lone high surrogate at the end") << QJsonValue(QString(QChar(0xd83d)));
    // The x after the surrogate shows whether the character that follows is kept.
    QTest::newRow("a lone low surrogate") << QJsonValue(QString(QChar(0xde00)) + QLatin1Char('x'));
    // Inserted as b, B, é, a; the code units 0x42, 0x61, 0x62 and 0xe9 put them out as B, a, b, é.
    QTest::newRow("keys that sort by code unit")
        << QJsonValue(QJsonObject {{QStringLiteral("b"), 1}, {QStringLiteral("B"), 2},
               {QString::fromUtf16(u"\u00e9"), 3}, {QStringLiteral("a"), 4}});
    QTest::newRow("empty containers inside containers")
        << QJsonValue(QJsonArray {QJsonArray(), QJsonObject(), QJsonArray {QJsonValue()}});
}

void tst_CompactJson::edgeValues()
{
    QFETCH(QJsonValue, value);
    QCOMPARE(ourText(value), qtCompactText(value));
}

void tst_CompactJson::randomValues()
{
    // A new seed for each run, so repeated runs widen the sample; the failure message names it.
    const quint32 seed = QRandomGenerator::global()->generate();
    RandomJson generate(seed);
    for (int i = 0; i < 100000; ++i) {
        const QJsonValue value = generate.value();
        const QByteArray ours = ourText(value);
        const QByteArray qts = qtCompactText(value);
        if (ours != qts) {
            // Percent encoding keeps control characters and broken text readable in the log. The
            // two texts must go into one arg() call: with a second call, a sequence such as %22
            // inside the first text would be taken for a place marker.
            QFAIL(qPrintable(QStringLiteral("seed %1, value %2: wrote %3, Qt writes %4")
                                 .arg(seed)
                                 .arg(i)
                                 .arg(QString::fromUtf8(ours.toPercentEncoding()),
                                     QString::fromUtf8(qts.toPercentEncoding()))));
        }
    }
}

void tst_CompactJson::wellKnownMessages_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<QJsonValue>("first");
    QTest::addColumn<QJsonValue>("second");
    // The test function cannot see these names, so it compares with the plain number: 0 is a
    // response, anything else a signal.
    enum { Response, Signal };
    QTest::newRow("a response with a number id and a string")
        << int(Response) << QJsonValue(7) << QJsonValue(QStringLiteral("x"));
    QTest::newRow("a response with a string id and an object")
        << int(Response) << QJsonValue(QStringLiteral("id"))
        << QJsonValue(QJsonObject {{QStringLiteral("k"), QJsonArray {1, 2.5}}});
    QTest::newRow("a response whose id is undefined leaves the id out")
        << int(Response) << QJsonValue(QJsonValue::Undefined) << QJsonValue(1);
    QTest::newRow("a response whose data is undefined leaves the data out")
        << int(Response) << QJsonValue(3) << QJsonValue(QJsonValue::Undefined);
    // A first value that is not an array stands for a signal without arguments; the second value
    // is not used for signals.
    QTest::newRow("a signal without arguments") << int(Signal) << QJsonValue() << QJsonValue();
    QTest::newRow("a signal with arguments")
        << int(Signal) << QJsonValue(QJsonArray {1, QStringLiteral("\u00e9"), QJsonValue()})
        << QJsonValue();
}

void tst_CompactJson::wellKnownMessages()
{
    QFETCH(int, shape);
    QFETCH(QJsonValue, first);
    QFETCH(QJsonValue, second);
    const QString objectId = QStringLiteral("{0c4b2a5e-1111-2222-3333-444455556666}");
    // toArray() turns null into an empty array, so the last argument has to say whether there are
    // arguments.
    const OutgoingMessage message = shape == 0
        ? OutgoingMessage::response(first, second)
        : OutgoingMessage::signal(objectId, 12, first.toArray(), first.isArray());
    QCOMPARE(message.text(), QJsonDocument(message.object()).toJson(QJsonDocument::Compact));
    // The object is the one the library built before it wrote text.
    QJsonObject expected {{QStringLiteral("type"), shape == 0 ? 10 : 1}};
    if (shape == 0) {
        // Inserting an undefined value into a QJsonObject removes the key, which is how the rows
        // with an undefined id or data come to expect none.
        expected.insert(QStringLiteral("id"), first);
        expected.insert(QStringLiteral("data"), second);
    } else {
        expected.insert(QStringLiteral("object"), objectId);
        expected.insert(QStringLiteral("signal"), 12);
        if (first.isArray())
            expected.insert(QStringLiteral("args"), first);
    }
    QCOMPARE(message.object(), expected);
}

void tst_CompactJson::randomPropertyUpdates()
{
    const quint32 seed = QRandomGenerator::global()->generate();
    RandomJson generate(seed);
    for (int i = 0; i < 20000; ++i) {
        QVector<PropertyUpdateEntry> entries;
        QJsonArray expectedEntries;
        // Zero to three entries, so an empty batch is covered too.
        for (int e = generate.bounded(4); e > 0; --e) {
            PropertyUpdateEntry entry;
            entry.objectId = generate.string();
            // Indices of one to three digits, repeated at times, some values undefined: the
            // keys must sort and replace as a QJsonObject's do.
            QJsonObject properties;
            for (int p = generate.bounded(6); p > 0; --p) {
                // Half of the draws stay below 12 to make repeats likely. As text the keys sort
                // unlike numbers: "10" comes before "2".
                const int index
                    = generate.bounded(2) ? generate.bounded(12) : generate.bounded(300);
                // One value in eight is undefined. For an index that already has a value, the
                // insert below takes the key out again, and the entry has to do the same.
                const QJsonValue value = generate.bounded(8) == 0
                    ? QJsonValue(QJsonValue::Undefined)
                    : generate.value();
                entry.setProperty(index, value);
                properties.insert(QString::number(index), value);
            }
            QJsonObject signalArguments;
            for (int s = generate.bounded(3); s > 0; --s) {
                const int index = generate.bounded(40);
                // The value drawn here just decides and is thrown away: at depth 2 it is an array
                // once in eight times, so most signals get an empty argument list.
                const QJsonArray arguments = generate.value(2).isArray()
                    ? QJsonArray {generate.value(), generate.value()}
                    : QJsonArray();
                entry.setSignalArguments(index, arguments);
                signalArguments.insert(QString::number(index), arguments);
            }
            // Comes after the last setter and before the entry joins the batch, so the text covers
            // everything set above.
            entry.writeText();
            entries.append(entry);
            QJsonObject expectedEntry;
            expectedEntry.insert(QStringLiteral("object"), entry.objectId);
            expectedEntry.insert(QStringLiteral("signals"), signalArguments);
            expectedEntry.insert(QStringLiteral("properties"), properties);
            expectedEntries.append(expectedEntry);
        }
        const QJsonObject expected {
            {QStringLiteral("type"), 2}, {QStringLiteral("data"), expectedEntries}};
        const OutgoingMessage message = OutgoingMessage::propertyUpdate(entries);
        const QByteArray qts = qtCompactText(expected);
        // Text and object are both compared, since either could be wrong while the other is right.
        if (message.text() != qts || message.object() != expected) {
            QFAIL(qPrintable(QStringLiteral("seed %1, batch %2: wrote %3, Qt writes %4")
                                 .arg(seed)
                                 .arg(i)
                                 .arg(QString::fromUtf8(message.text().toPercentEncoding()),
                                     QString::fromUtf8(qts.toPercentEncoding()))));
        }
    }
}

// None of these tests needs an application object or an event loop.
QTEST_APPLESS_MAIN(tst_CompactJson)

#include "tst_compactjson.moc"
