// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Outgoing messages and the compact JSON text that text transports take.

#include "outgoingmessage_p.h"
#include "publisherkeys_p.h"
#include "qmetaobjectpublisher_p.h"
#include "qttarvelcompat_p.h"

#include <QtCore/QJsonDocument>

#include <algorithm>
#include <charconv>
#include <cmath>

// Keeps an outgoing message in the parts it was made from and turns them into a QJsonObject or
// compact JSON text when one is asked for. The factories choose a shape, which decides how
// buildObject() and writeText() put the parts together; object() and text() keep their results for
// later calls. Text is written straight from the parts, with keys in the sorted order that a
// QJsonObject would give them. Property updates can reuse entries that were already written,
// either as ranges of a common buffer or as text of their own. CompactJsonWriter supplies the
// strings, numbers and containers for all of this.
QT_BEGIN_NAMESPACE

namespace {

// Integers that a double holds exactly; Qt writes them as integers.
constexpr double exactIntegerLimit = 9007199254740992.0; // 2^53

void appendInteger(QByteArray &out, qint64 value)
{
    CompactJsonWriter::appendInteger(out, value);
}

// Takes a value from 0 to 15 and gives lower-case digits: 11 becomes 'b'.
char hexDigit(uint value)
{
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

// Where Qt's rules for a number are not plain, Qt 5.15 writes it, whatever the Qt major.
void appendNumberAsQtDoes(QByteArray &out, const QJsonValue &value)
{
    QTarvelText::append(out, QtTarvelCompat::jsonNumberText(value));
}

} // namespace

// Keys of a QJsonObject are kept in the order of their text: "10" before "9".
bool PropertyUpdateEntry::keyTextLess(int left, int right)
{
    // The longest int, -2147483648, takes 11 characters, so 16 are enough and the conversion
    // cannot run out of room. For 10 and 9 the first characters decide, '1' before '9'; for 1 and
    // 10 the shorter text is a prefix and comes first.
    char leftText[16];
    char rightText[16];
    const char *const leftEnd = std::to_chars(leftText, leftText + sizeof leftText, left).ptr;
    const char *const rightEnd = std::to_chars(rightText, rightText + sizeof rightText, right).ptr;
    return std::lexicographical_compare(static_cast<const char *>(leftText), leftEnd,
        static_cast<const char *>(rightText), rightEnd);
}

namespace {

template<typename Value>
void insertByKeyText(QVector<QPair<int, Value>> &members, int key, const Value &value)
{
    auto position = members.begin();
    // Stops at the first key that is not less than the new one, which is either the same key,
    // whose value is then replaced, or the place that keeps the list sorted. Adding 10 to 1, 2, 9
    // stops at 2 and gives 1, 10, 2, 9.
    while (position != members.end() && PropertyUpdateEntry::keyTextLess(position->first, key))
        ++position;
    const bool exists = position != members.end() && position->first == key;
    if (exists)
        position->second = value;
    else
        members.insert(position, qMakePair(key, value));
}

// Text known at compile time, without measuring it.
template<int Size>
void appendLiteral(QByteArray &out, const char (&text)[Size])
{
    // Size counts the terminating null, which must not reach the output.
    QTarvelText::append(out, text, Size - 1);
}

// The members of an object keyed by integers, without its braces: each key with its
// comma and colon goes in one append.
template<typename Value>
void appendMembers(QByteArray &out, const QVector<QPair<int, Value>> &members)
{
    bool first = true;
    for (const auto &member : members) {
        // A comma, two quotes, a colon and at most 11 characters of an int make 15, so the buffer
        // has room to spare.
        char key[24];
        char *written = key;
        if (!first)
            *written++ = ',';
        first = false;
        *written++ = '"';
        // The limit leaves two bytes for the closing quote and the colon.
        written = std::to_chars(written, key + sizeof key - 2, member.first).ptr;
        *written++ = '"';
        *written++ = ':';
        QTarvelText::append(out, key, written - key);
        CompactJsonWriter::append(out, member.second);
    }
}

template<typename Value>
QJsonObject membersObject(const QVector<QPair<int, Value>> &members)
{
    QJsonObject object;
    for (const auto &member : members)
        object.insert(QString::number(member.first), member.second);
    return object;
}

} // namespace

void PropertyUpdateEntry::setProperty(int propertyIndex, const QJsonValue &value)
{
    // An undefined value removes the property from the entry, as inserting one into a QJsonObject
    // would; any other value, null included, is stored.
    if (!value.isUndefined()) {
        insertByKeyText(properties, propertyIndex, value);
        return;
    }
    for (int i = 0; i < properties.size(); ++i) {
        if (properties.at(i).first == propertyIndex) {
            properties.remove(i);
            return;
        }
    }
}

void PropertyUpdateEntry::setSignalArguments(int signalIndex, const QJsonArray &arguments)
{
    insertByKeyText(signalArguments, signalIndex, arguments);
}

void PropertyUpdateEntry::writeText(QByteArray &out)
{
    // The range is relative to the start of this buffer, so it has a meaning only together with
    // this buffer or a copy of it. Text already in the buffer stays in front of the entry.
    textStart = int(out.size());
    appendLiteral(out, "{\"object\":");
    CompactJsonWriter::appendString(out, objectId);
    appendLiteral(out, ",\"properties\":{");
    appendMembers(out, properties);
    appendLiteral(out, "},\"signals\":{");
    appendMembers(out, signalArguments);
    appendLiteral(out, "}}");
    textSize = int(out.size()) - textStart;
}

void PropertyUpdateEntry::writeText()
{
    text.clear();
    text.reserve(64 + objectId.size());
    // Writing into the entry's own text would overwrite the range that it has in a common buffer,
    // so the range is kept aside and put back. An entry that was never written to a common buffer
    // keeps its size of -1, which makes OutgoingMessage::writeText() turn to the own text.
    const int start = textStart;
    const int size = textSize;
    writeText(text);
    textStart = start;
    textSize = size;
}

void PropertyUpdateEntry::clear()
{
    objectId.clear();
    properties.clear();
    signalArguments.clear();
    textStart = 0;
    // -1 means not written to a common buffer; 0 would pass for a valid range. Clearing the text
    // likewise makes it null, which is what marks it as absent.
    textSize = -1;
    text.clear();
    hasValues = true;
}

QJsonObject PropertyUpdateEntry::toObject() const
{
    QJsonObject entry;
    entry.insert(QTarvelKeys::object, objectId);
    entry.insert(QTarvelKeys::signalsKey, membersObject(signalArguments));
    entry.insert(QTarvelKeys::propertiesKey, membersObject(properties));
    return entry;
}

namespace {

// The escape Qt writes for a character below 0x80 that cannot stand for itself, or 0.
char shortEscape(ushort unit)
{
    // The other control characters get 0 here, and appendString() then writes them in the
    // six-character form.
    switch (unit) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

bool standsForItself(ushort unit)
{
    // 0x7f counts as standing for itself, since JSON requires no escape for it. Units from 0x80 on
    // are left to the UTF-8 branches.
    return unit >= 0x20 && unit < 0x80 && unit != '"' && unit != '\\';
}

char *writeEscapedUnit(char *out, ushort unit)
{
    *out++ = '\\';
    *out++ = 'u';
    *out++ = hexDigit((unit >> 12) & 0xf);
    *out++ = hexDigit((unit >> 8) & 0xf);
    *out++ = hexDigit((unit >> 4) & 0xf);
    *out++ = hexDigit(unit & 0xf);
    return out;
}

} // namespace

void CompactJsonWriter::appendString(QByteArray &out, const QString &text)
{
    // Not utf16(), which copies a string of static data in Qt 6 to end it with a null.
    const ushort *const begin = reinterpret_cast<const ushort *>(text.constData());
    const ushort *const end = begin + text.size();
    // The length first, then the bytes written in place: no append per character.
    qsizetype length = 2;
    // This pass must take the same branches as the writing pass below. A difference between them
    // would leave unwritten bytes in the output or write past its end. The length starts at 2 for
    // the quotes.
    for (const ushort *unit = begin; unit != end; ++unit) {
        const ushort u = *unit;
        if (standsForItself(u)) {
            length += 1;
        } else if (u < 0x80) {
            length += shortEscape(u) ? 2 : 6;
        } else if (u < 0x800) {
            length += 2;
        } else if (!QChar::isSurrogate(u)) {
            length += 3;
        } else if (QChar::isHighSurrogate(u) && unit + 1 != end && QChar::isLowSurrogate(unit[1])) {
            // The pair becomes one code point of four UTF-8 bytes, so its second half is skipped.
            // The check against the end comes before the look at the next unit.
            length += 4;
            ++unit;
        } else {
            length += 6; // a lone surrogate has no UTF-8 form
        }
    }

    // The buffer may already hold the beginning of a message. The pointer for writing is taken
    // after the resize, which can move the data.
    const qsizetype start = out.size();
    out.resize(start + length);
    char *written = out.data() + start;
    *written++ = '"';
    for (const ushort *unit = begin; unit != end; ++unit) {
        const ushort u = *unit;
        if (standsForItself(u)) {
            *written++ = char(u);
        } else if (u < 0x80) {
            if (const char escape = shortEscape(u)) {
                *written++ = '\\';
                *written++ = escape;
            } else {
                written = writeEscapedUnit(written, u);
            }
        } else if (u < 0x800) {
            *written++ = char(0xc0 | (u >> 6));
            *written++ = char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            *written++ = char(0xe0 | (u >> 12));
            *written++ = char(0x80 | ((u >> 6) & 0x3f));
            *written++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && unit + 1 != end && QChar::isLowSurrogate(unit[1])) {
            // Also steps over the low surrogate. D83D and DE00 combine to U+1F600, which the next
            // four lines write as F0 9F 98 80.
            const uint code = QChar::surrogateToUcs4(u, *++unit);
            *written++ = char(0xf0 | (code >> 18));
            *written++ = char(0x80 | ((code >> 12) & 0x3f));
            *written++ = char(0x80 | ((code >> 6) & 0x3f));
            *written++ = char(0x80 | (code & 0x3f));
        } else {
            written = writeEscapedUnit(written, u);
        }
    }
    *written = '"';
}

// An integer's decimal digits, without the allocation of QByteArray::number().
void CompactJsonWriter::appendInteger(QByteArray &out, qint64 value)
{
    // The smallest qint64 takes 20 characters with its sign.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    QTarvelText::append(out, digits, end - digits);
}

void CompactJsonWriter::appendNumber(QByteArray &out, double number)
{
    // Whole numbers below 2^53 in magnitude go the short way: 3.0 is written as 3. Fractions,
    // infinities, NaN and larger numbers are left to Qt's rules, and the range check also keeps
    // the cast to qint64 defined. Negative zero is excluded because the cast would lose its sign.
    if (std::isfinite(number) && std::trunc(number) == number
        && std::fabs(number) < exactIntegerLimit && !(number == 0 && std::signbit(number))) {
        appendInteger(out, qint64(number));
    } else {
        appendNumberAsQtDoes(out, QJsonValue(number));
    }
}

bool CompactJsonWriter::isScalar(const QVariant &value)
{
    // These types must stay the same as those in appendScalar() and scalarValue(). The match is on
    // the exact type, so a qint64 or a float is no scalar here although it could be converted.
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::Double:
    case QMetaType::Bool:
    case QMetaType::QString:
        return true;
    default:
        return false;
    }
}

bool CompactJsonWriter::appendScalar(QByteArray &out, const QVariant &value)
{
    // Each case reads the stored value in place, which is valid because the type was just matched
    // exactly; nothing is converted. For another type the output is left untouched and the result
    // is false.
    switch (value.userType()) {
    case QMetaType::Int:
        appendInteger(out, *static_cast<const int *>(value.constData()));
        return true;
    case QMetaType::Double:
        appendNumber(out, *static_cast<const double *>(value.constData()));
        return true;
    case QMetaType::Bool:
        if (*static_cast<const bool *>(value.constData()))
            appendLiteral(out, "true");
        else
            appendLiteral(out, "false");
        return true;
    case QMetaType::QString:
        appendString(out, *static_cast<const QString *>(value.constData()));
        return true;
    default:
        return false;
    }
}

QJsonValue CompactJsonWriter::scalarValue(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Int:
        return *static_cast<const int *>(value.constData());
    case QMetaType::Double:
        return *static_cast<const double *>(value.constData());
    case QMetaType::Bool:
        return *static_cast<const bool *>(value.constData());
    case QMetaType::QString:
        return *static_cast<const QString *>(value.constData());
    default:
        // A type outside the scalars gives null, not undefined, so it still takes up its place in
        // an argument list.
        return QJsonValue();
    }
}

void CompactJsonWriter::append(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        // JSON has no undefined, so it is written as null, which keeps the surrounding text valid.
        appendLiteral(out, "null");
        return;
    case QJsonValue::Bool:
        if (value.toBool())
            appendLiteral(out, "true");
        else
            appendLiteral(out, "false");
        return;
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (std::isfinite(number) && std::trunc(number) == number
            && std::fabs(number) < exactIntegerLimit && !(number == 0 && std::signbit(number))) {
            appendInteger(out, qint64(number));
        } else {
            // Passes on the value itself and not the double read from it: in Qt 6 a QJsonValue can
            // hold a 64-bit integer that a double would round.
            appendNumberAsQtDoes(out, value);
        }
        return;
    }
    case QJsonValue::String:
        appendString(out, value.toString());
        return;
    case QJsonValue::Array:
        append(out, value.toArray());
        return;
    case QJsonValue::Object:
        append(out, value.toObject());
        return;
    }
}

void CompactJsonWriter::append(QByteArray &out, const QJsonArray &array)
{
    if (array.isEmpty()) {
        appendLiteral(out, "[]");
        return;
    }
    QTarvelText::append(out, '[');
    bool first = true;
    for (const QJsonValue &element : array) {
        if (!first)
            QTarvelText::append(out, ',');
        first = false;
        append(out, element);
    }
    QTarvelText::append(out, ']');
}

void CompactJsonWriter::append(QByteArray &out, const QJsonObject &object)
{
    QTarvelText::append(out, '{');
    bool first = true;
    // A QJsonObject iterates in the order of its keys, so the order of the members does not depend
    // on how they were inserted.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!first)
            QTarvelText::append(out, ',');
        first = false;
        appendString(out, it.key());
        QTarvelText::append(out, ':');
        append(out, it.value());
    }
    QTarvelText::append(out, '}');
}

// The given object already is the object form, so object() returns it without building anything;
// text is written when first asked for.
OutgoingMessage::OutgoingMessage(const QJsonObject &message)
    : shape(Shape::Object)
    , objectForm(message)
    , hasObject(true)
{
}

OutgoingMessage OutgoingMessage::response(const QJsonValue &id, const QJsonValue &data)
{
    OutgoingMessage message(Shape::Response);
    // For a response, first holds the id and second the data. The signal shapes use first for
    // their arguments instead.
    message.first = id;
    message.second = data;
    return message;
}

OutgoingMessage OutgoingMessage::signal(
    const QString &objectId, int signalIndex, const QJsonArray &args, bool hasArgs)
{
    // Without arguments the message has no "args" member at all, which differs from an empty list,
    // written as "args":[].
    OutgoingMessage message(hasArgs ? Shape::SignalWithArgs : Shape::Signal);
    message.objectId = objectId;
    message.index = signalIndex;
    if (hasArgs)
        message.first = args;
    return message;
}

OutgoingMessage OutgoingMessage::signal(const QString &objectId, int signalIndex,
    const QVariantList &scalarArgs, const QByteArray &tail)
{
    // Keeps the variants as they are, so that the text can be written without making JSON values.
    // Each argument must pass isScalar(), and a given tail must be the signalTail() of this same
    // object and signal: the text uses the tail, while object() uses the id and index.
    OutgoingMessage message(Shape::SignalWithScalars);
    message.objectId = objectId;
    message.index = signalIndex;
    message.scalars = scalarArgs;
    message.tail = tail;
    return message;
}

QByteArray OutgoingMessage::signalTail(const QString &objectId, int signalIndex)
{
    // Begins with the bracket that closes the arguments. For object "a" and signal 5 it is
    // ],"object":"a","signal":5,"type":1}. It depends on nothing but the object and the signal, so
    // one tail can serve many emissions.
    QByteArray tail;
    appendLiteral(tail, "],\"object\":");
    CompactJsonWriter::appendString(tail, objectId);
    appendLiteral(tail, ",\"signal\":");
    appendInteger(tail, signalIndex);
    appendLiteral(tail, ",\"type\":1}");
    return tail;
}

OutgoingMessage OutgoingMessage::written(const QByteArray &text, int type)
{
    OutgoingMessage message(Shape::Written);
    // The text is taken as the finished message. Its type is passed along and kept in index, so
    // that type() need not parse the text.
    message.textForm = text;
    message.index = type;
    return message;
}

OutgoingMessage OutgoingMessage::propertyUpdate(
    const QVector<PropertyUpdateEntry> &entries, const QByteArray &entriesText, bool whole)
{
    OutgoingMessage message(Shape::PropertyUpdate);
    message.entries = entries;
    // Whole text is the complete message and text() returns it directly. Otherwise it is the
    // buffer that the entries' ranges point into, and the message is still to be assembled around
    // them.
    if (whole)
        message.textForm = entriesText;
    else
        message.entriesText = entriesText;
    return message;
}

const QJsonObject &OutgoingMessage::object() const
{
    if (!hasObject) {
        objectForm = buildObject();
        hasObject = true;
    }
    return objectForm;
}

const QByteArray &OutgoingMessage::text() const
{
    // Null, not empty, marks text that was not written yet.
    if (textForm.isNull())
        textForm = writeText();
    return textForm;
}

int OutgoingMessage::type() const
{
    switch (shape) {
    case Shape::Object:
        // An object without a numeric type reports -1.
        return objectForm.value(QTarvelKeys::type).toInt(-1);
    case Shape::Response:
        return QMetaObjectPublisher::TypeResponse;
    case Shape::Signal:
    case Shape::SignalWithArgs:
    case Shape::SignalWithScalars:
        return QMetaObjectPublisher::TypeSignal;
    case Shape::PropertyUpdate:
        return QMetaObjectPublisher::TypePropertyUpdate;
    case Shape::Written:
        return index;
    }
    return -1;
}

QJsonObject OutgoingMessage::buildObject() const
{
    QJsonObject message;
    switch (shape) {
    case Shape::Object:
        return objectForm;
    case Shape::Written:
        // Text that does not parse as a JSON object gives an empty object here.
        return QJsonDocument::fromJson(textForm).object();
    case Shape::Response:
        message.insert(QTarvelKeys::type, QMetaObjectPublisher::TypeResponse);
        message.insert(QTarvelKeys::id, first);
        message.insert(QTarvelKeys::data, second);
        break;
    case Shape::Signal:
    case Shape::SignalWithArgs:
    case Shape::SignalWithScalars:
        message.insert(QTarvelKeys::type, QMetaObjectPublisher::TypeSignal);
        message.insert(QTarvelKeys::object, objectId);
        message.insert(QTarvelKeys::signal, index);
        if (shape == Shape::SignalWithArgs) {
            message.insert(QTarvelKeys::args, first);
        } else if (shape == Shape::SignalWithScalars) {
            QJsonArray args;
            // Goes through the same types as appendScalar(), so both forms carry the same
            // arguments.
            for (const QVariant &argument : scalars)
                args.append(CompactJsonWriter::scalarValue(argument));
            message.insert(QTarvelKeys::args, args);
        }
        break;
    case Shape::PropertyUpdate: {
        QJsonArray data;
        for (const PropertyUpdateEntry &entry : entries) {
            if (entry.hasValues) {
                data.append(entry.toObject());
            } else {
                const QByteArray source = textForm.isNull() ? entriesText : textForm;
                data.append(
                    QJsonDocument::fromJson(source.mid(entry.textStart, entry.textSize)).object());
            }
        }
        message.insert(QTarvelKeys::type, QMetaObjectPublisher::TypePropertyUpdate);
        message.insert(QTarvelKeys::data, data);
        break;
    }
    }
    return message;
}

QByteArray OutgoingMessage::writeText() const
{
    QByteArray out;
    out.reserve(64);
    switch (shape) {
    case Shape::Object:
        CompactJsonWriter::append(out, objectForm);
        break;
    case Shape::Written:
        return textForm;
    case Shape::Response:
        // An undefined member is left out of an object: only the object says how.
        if (first.isUndefined() || second.isUndefined()) {
            CompactJsonWriter::append(out, object());
            break;
        }
        // The keys are in sorted order: data, id, type. The 10 at the end is part of the literal
        // and has to agree with TypeResponse, which buildObject() inserts; the 1 in the signal
        // texts is tied to TypeSignal in the same way.
        QTarvelText::append(out, "{\"data\":");
        CompactJsonWriter::append(out, second);
        QTarvelText::append(out, ",\"id\":");
        CompactJsonWriter::append(out, first);
        QTarvelText::append(out, ",\"type\":10}");
        break;
    case Shape::Signal:
    case Shape::SignalWithArgs:
    case Shape::SignalWithScalars:
        if (shape == Shape::SignalWithArgs) {
            appendLiteral(out, "{\"args\":");
            CompactJsonWriter::append(out, first.toArray());
            appendLiteral(out, ",\"object\":");
        } else if (shape == Shape::SignalWithScalars) {
            appendLiteral(out, "{\"args\":[");
            for (int i = 0; i < scalars.size(); ++i) {
                if (i > 0)
                    QTarvelText::append(out, ',');
                CompactJsonWriter::appendScalar(out, scalars.at(i));
            }
            // The tail completes the message, so this case leaves before the common ending below,
            // which would write the object and signal a second time.
            QTarvelText::append(out, tail.isNull() ? signalTail(objectId, index) : tail);
            break;
        } else {
            appendLiteral(out, "{\"object\":");
        }
        CompactJsonWriter::appendString(out, objectId);
        appendLiteral(out, ",\"signal\":");
        appendInteger(out, index);
        appendLiteral(out, ",\"type\":1}");
        break;
    case Shape::PropertyUpdate: {
        int size = 32;
        // An entry not yet written has a size of -1 and is estimated at 64 bytes; the one more is
        // for its comma. An estimate that is too low costs a reallocation, not correctness.
        for (const PropertyUpdateEntry &entry : entries)
            size += qMax(entry.textSize, 64) + 1;
        out.reserve(size);
        QTarvelText::append(out, "{\"data\":[");
        bool firstEntry = true;
        for (const PropertyUpdateEntry &entry : entries) {
            if (!firstEntry)
                QTarvelText::append(out, ',');
            firstEntry = false;
            // Takes the cheapest source there is: the entry's range in the common buffer, then its
            // own text, and last its values. Writing from values records a range in the entry, so
            // that is done on a temporary copy and the kept entries stay as they are.
            if (entry.textSize >= 0)
                QTarvelText::append(out, entriesText.constData() + entry.textStart, entry.textSize);
            else if (!entry.text.isNull())
                QTarvelText::append(out, entry.text);
            else
                PropertyUpdateEntry(entry).writeText(out);
        }
        QTarvelText::append(out, "],\"type\":");
        appendInteger(out, QMetaObjectPublisher::TypePropertyUpdate);
        QTarvelText::append(out, '}');
        break;
    }
    }
    return out;
}

QT_END_NAMESPACE
