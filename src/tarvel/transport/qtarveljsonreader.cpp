// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Why a reader of our own rather than simdjson (Debian's libsimdjson-dev 3.0.1, measured
// on Qt 5 with request-sized messages, instructions per message): simdjson's parse alone
// takes 1,900 for a call of 85 bytes where this reader takes 9,800 in all, but the engine
// needs Qt's JSON values, and building them from its tape through Qt's classes took 28,700
// (Qt's parser: 13,400). Building the containers as this reader does would leave simdjson
// at best the scanning, a third of the work. It also refuses what peers send and Qt's
// parser took: escaped lone surrogates, integers beyond 64 bits and a byte order mark
// before the text; and it neither refuses repeated keys nor drops the byte order mark that
// Qt's parser drops. Each would need a pass or a fallback parser of its own beside it, and
// two readers that can disagree are what this one replaced.

#include "qtarveljsonreader_p.h"

#include <QtCore/QCborArray>
#include <QtCore/QJsonArray>
#include <QtCore/QVarLengthArray>
#include <QtCore/private/qjson_p.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

QT_BEGIN_NAMESPACE

namespace {

// Qt's own parser refused deeper documents whatever a transport allowed, and the code that
// takes values apart recurses as deep as they nest.
constexpr int QtMaxNestingDepth = 1024;

// Up to this many keys an object's keys are kept in order as each one comes, which finds a
// repeat at once; a larger object is sorted, and its repeats found side by side, once it
// is complete.
constexpr int FewMembers = 16;

// Bytes that a string holds as they are: printable ASCII but the quote and the backslash.
struct PlainBytes
{
    bool plain[256] = {};
    constexpr PlainBytes()
    {
        for (int c = 0x20; c < 0x80; ++c)
            plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainBytes plainBytes;

bool isPlain(char c)
{
    return plainBytes.plain[uchar(c)];
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

using Element = QtCbor::Element;

// The JSON value that shares a container the reader built.
QJsonValue jsonValueOf(const QCborValue &holder)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QJsonPrivate::Value::fromTrustedCbor(holder);
#else
    // Qt 5's QJsonValue keeps its container in a smart pointer whose assignment would need
    // the container's destructor, which is QtCore's alone: an array that Qt made hands the
    // value out instead. (Qt 5's public conversions would take integers through doubles.)
    // The array is made once per thread, and its element is put back once the value is out.
    struct Wrapper
    {
        QJsonArray array {QJsonValue()};
        QCborContainerPrivate *container
            = QJsonPrivate::Value::container(QCborValue(QCborArray::fromJsonArray(array)));
    };
    thread_local Wrapper wrapper;
    QCborContainerPrivate *inner = QJsonPrivate::Value::container(holder);
    Element &element = wrapper.container->elements[0];
    const Element empty = element;
    inner->ref.ref();
    element = Element(inner, holder.type());
    QJsonValue value = wrapper.array.at(0);
    element = empty;
    inner->ref.deref(); // the value holds its own reference now
    return value;
#endif
}

// A string of a container: its UTF-16 code units, or its bytes when they are ASCII.
struct StringView
{
    const char *ascii = nullptr;
    const char16_t *utf16 = nullptr;
    qsizetype size = 0;

    StringView(const QCborContainerPrivate *container, const Element &element)
    {
        const QtCbor::ByteData *data = container->byteData(element);
        if (element.flags & Element::StringIsUtf16) {
            utf16 = reinterpret_cast<const char16_t *>(data->byte());
            size = data->len / 2;
        } else {
            ascii = data->byte();
            size = data->len;
        }
    }
    char16_t at(qsizetype i) const { return ascii ? char16_t(uchar(ascii[i])) : utf16[i]; }

    // In the order of UTF-16 code units, the order of QString and of QJsonObject's keys.
    int compare(const StringView &other) const
    {
        const qsizetype common = qMin(size, other.size);
        if (ascii && other.ascii) {
            const int order = memcmp(ascii, other.ascii, size_t(common));
            if (order != 0)
                return order;
        } else {
            for (qsizetype i = 0; i < common; ++i) {
                if (at(i) != other.at(i))
                    return at(i) < other.at(i) ? -1 : 1;
            }
        }
        return size == other.size ? 0 : size < other.size ? -1 : 1;
    }
    bool operator==(const StringView &other) const
    {
        return size == other.size && compare(other) == 0;
    }
};

// A member of an object that is still open. Its key and any string value are in the
// object's container already; the elements that name them go in once it is complete, in
// the order of the keys.
struct Member
{
    Element key;
    Element value;
    QCborValue child; // an array or object value, held here until then
};

// An array or object that is open, and the container that Qt's JSON classes will share. An
// object's members wait in the reader's list of members, from firstMember on.
struct Frame
{
    QCborValue holder;
    QCborContainerPrivate *container = nullptr;
    int firstMember = -1; // -1 for an array

    bool isArray() const { return firstMember < 0; }
};

// Builds the containers that QJsonObject and QJsonArray share, element by element:
// inserting through the public classes would convert every value on the way, and Qt 5
// would take each integer through a double.
class Parser
{
public:
    Parser(const char *begin, const char *end, int maxNestingDepth)
        : m_begin(begin)
        , m_pos(begin)
        , m_end(end)
        , m_maxNestingDepth(maxNestingDepth)
    {
    }

    bool parse(bool documentOnly, QJsonValue *result);

    QTarvelJsonReader::Fault fault = QTarvelJsonReader::NoFault;
    QJsonParseError::ParseError parseError = QJsonParseError::NoError;
    int offset = 0;

private:
    bool fail(QJsonParseError::ParseError error, const char *at)
    {
        fault = QTarvelJsonReader::InvalidJson;
        parseError = error;
        offset = int(at - m_begin);
        return false;
    }
    // Qt's parser names the position just past the byte that it could not take.
    bool failAfter(QJsonParseError::ParseError error, const char *at)
    {
        return fail(error, at < m_end ? at + 1 : m_end);
    }

    void skipSpace()
    {
        while (m_pos < m_end && isSpace(*m_pos))
            ++m_pos;
    }
    int depth() const { return int(m_frames.size()) - m_rootFrames; }

    bool open(bool array);
    void pushFrame(bool array);
    bool keyOfNewMember();
    bool closeObject();
    bool string(Element *element);
    bool escapedString(const char *start, Element *element);
    bool number(Element *element);
    bool literal(const char *word, int size);

    const char *const m_begin;
    const char *m_pos;
    const char *const m_end;
    const int m_maxNestingDepth;
    int m_rootFrames = 0;
    QVarLengthArray<Frame, 8> m_frames;
    QVarLengthArray<Member, 16> m_members;
    // Beside m_members: for each open object, the indexes of its members in the order of
    // their keys (while it has no more than FewMembers).
    QVarLengthArray<int, 16> m_order;
    // The value just read: an element, or an array or object.
    Element m_value;
    QCborValue m_child;
    bool m_valueIsChild = false;
};

bool Parser::parse(bool documentOnly, QJsonValue *result)
{
    if (documentOnly) {
        // Qt's parser takes a byte order mark before the text, and peers send one.
        if (m_end - m_pos >= 3 && uchar(m_pos[0]) == 0xef && uchar(m_pos[1]) == 0xbb
            && uchar(m_pos[2]) == 0xbf) {
            m_pos += 3;
        }
        skipSpace();
        if (m_pos == m_end)
            return fail(QJsonParseError::IllegalValue, m_pos);
        if (*m_pos != '{' && *m_pos != '[')
            return failAfter(QJsonParseError::IllegalValue, m_pos);
    } else {
        // A value of any kind is read into an array of its own, which is not counted.
        pushFrame(true);
        m_rootFrames = 1;
    }

    enum { Value, Key, AfterValue } expected = Value;
    for (;;) {
        if (expected == Value) {
            skipSpace();
            if (m_pos == m_end)
                return fail(QJsonParseError::IllegalValue, m_pos);
            m_valueIsChild = false;
            switch (*m_pos) {
            case '{':
                if (!open(false))
                    return false;
                skipSpace();
                if (m_pos < m_end && *m_pos == '}') {
                    ++m_pos;
                    if (!closeObject())
                        return false;
                    expected = AfterValue;
                } else {
                    expected = Key;
                }
                continue;
            case '[':
                if (!open(true))
                    return false;
                skipSpace();
                if (m_pos < m_end && *m_pos == ']') {
                    ++m_pos;
                    m_child = std::move(m_frames.last().holder);
                    m_valueIsChild = true;
                    m_frames.removeLast();
                    expected = AfterValue;
                }
                continue;
            case '"':
                if (!string(&m_value))
                    return false;
                break;
            case 't':
                if (!literal("true", 4))
                    return false;
                m_value = Element(qint64(0), QCborValue::True);
                break;
            case 'f':
                if (!literal("false", 5))
                    return false;
                m_value = Element(qint64(0), QCborValue::False);
                break;
            case 'n':
                if (!literal("null", 4))
                    return false;
                m_value = Element(qint64(0), QCborValue::Null);
                break;
            case ']':
            case '}':
                return failAfter(QJsonParseError::MissingObject, m_pos);
            default:
                if (*m_pos != '-' && !isDigit(*m_pos))
                    return failAfter(QJsonParseError::IllegalValue, m_pos);
                if (!number(&m_value))
                    return false;
                break;
            }
            expected = AfterValue;
            continue;
        }

        if (expected == Key) {
            if (m_pos == m_end)
                return fail(QJsonParseError::UnterminatedObject, m_pos);
            if (*m_pos != '"') {
                // Only a comma leads here with a closing brace: a member is missing.
                return failAfter(*m_pos == '}' ? QJsonParseError::MissingObject
                                               : QJsonParseError::UnterminatedObject,
                    m_pos);
            }
            if (!keyOfNewMember())
                return false;
            skipSpace();
            if (m_pos == m_end || *m_pos != ':')
                return failAfter(QJsonParseError::MissingNameSeparator, m_pos);
            ++m_pos;
            expected = Value;
            continue;
        }

        // A value is complete: it goes into the innermost open array or object.
        if (m_frames.isEmpty()) {
            skipSpace();
            if (m_pos != m_end)
                return fail(QJsonParseError::GarbageAtEnd, m_pos);
            *result = jsonValueOf(m_child);
            return true;
        }
        Frame &frame = m_frames.last();
        const bool inArray = frame.isArray();
        if (inArray) {
            if (m_valueIsChild) {
                QCborContainerPrivate *child = QJsonPrivate::Value::container(m_child);
                child->ref.ref();
                frame.container->elements.append(Element(child, m_child.type()));
                m_child = QCborValue();
            } else {
                frame.container->elements.append(m_value);
            }
        } else if (m_valueIsChild) {
            m_members.last().child = std::move(m_child);
        } else {
            m_members.last().value = m_value;
        }
        if (depth() == 0) {
            skipSpace();
            if (m_pos != m_end)
                return fail(QJsonParseError::GarbageAtEnd, m_pos);
            *result = jsonValueOf(frame.holder).toArray().at(0);
            return true;
        }
        skipSpace();
        if (m_pos == m_end) {
            return fail(
                inArray ? QJsonParseError::UnterminatedArray : QJsonParseError::UnterminatedObject,
                m_pos);
        }
        const char c = *m_pos;
        if (c == ',') {
            ++m_pos;
            skipSpace();
            expected = inArray ? Value : Key;
        } else if (inArray && c == ']') {
            ++m_pos;
            m_child = std::move(frame.holder);
            m_valueIsChild = true;
            m_frames.removeLast();
        } else if (!inArray && c == '}') {
            ++m_pos;
            if (!closeObject())
                return false;
        } else {
            return failAfter(inArray ? QJsonParseError::MissingValueSeparator
                                     : QJsonParseError::UnterminatedObject,
                m_pos);
        }
    }
}

bool Parser::open(bool array)
{
    if (depth() + 1 > m_maxNestingDepth) {
        fault = QTarvelJsonReader::TooDeep;
        return false;
    }
    if (depth() + 1 > QtMaxNestingDepth)
        return failAfter(QJsonParseError::DeepNesting, m_pos);
    pushFrame(array);
    ++m_pos;
    return true;
}

void Parser::pushFrame(bool array)
{
    Frame frame;
    // Held by a value from the start: only Qt's own code may destroy a container.
    frame.container = new QCborContainerPrivate;
    frame.holder = QCborContainerPrivate::makeValue(
        array ? QCborValue::Array : QCborValue::Map, -1, frame.container);
    if (!array)
        frame.firstMember = int(m_members.size());
    m_frames.append(std::move(frame));
}

// Reads the key at m_pos into a new member of the innermost object; in a small object,
// puts it in its place among the keys, and refuses it at once if the object has that key
// already.
bool Parser::keyOfNewMember()
{
    Member member;
    if (!string(&member.key))
        return false;
    const Frame &frame = m_frames.last();
    const int index = int(m_members.size());
    if (index - frame.firstMember < FewMembers) {
        const StringView key(frame.container, member.key);
        int low = frame.firstMember;
        int high = index;
        while (low < high) {
            const int middle = (low + high) / 2;
            const int order
                = StringView(frame.container, m_members.at(m_order.at(middle)).key).compare(key);
            if (order == 0) {
                fault = QTarvelJsonReader::RepeatedKey;
                return false;
            }
            if (order < 0)
                low = middle + 1;
            else
                high = middle;
        }
        m_order.insert(low, index);
    } else {
        m_order.append(index);
    }
    m_members.append(std::move(member));
    return true;
}

// Completes the innermost object, which becomes the value just read. QJsonObject keeps its
// keys in the order of UTF-16 code units and looks them up by halves. (Qt's own parser
// ordered them by code point, which hid a key beyond U+FFFF from lookups when a key from
// U+E000 on came after it.)
bool Parser::closeObject()
{
    Frame &frame = m_frames.last();
    const QCborContainerPrivate *container = frame.container;
    const int first = frame.firstMember;
    const int count = int(m_members.size()) - first;
    int *const order = m_order.data() + first;
    if (count > FewMembers) {
        const auto before = [this, container](int a, int b) {
            return StringView(container, m_members.at(a).key)
                       .compare(StringView(container, m_members.at(b).key))
                < 0;
        };
        std::sort(order, order + count, before);
        for (int i = 1; i < count; ++i) {
            if (StringView(container, m_members.at(order[i]).key)
                == StringView(container, m_members.at(order[i - 1]).key)) {
                fault = QTarvelJsonReader::RepeatedKey;
                return false;
            }
        }
    }
    auto &elements = frame.container->elements;
    elements.reserve(2 * count);
    for (int i = 0; i < count; ++i) {
        const Member &member = m_members.at(order[i]);
        elements.append(member.key);
        if (member.child.isUndefined()) {
            elements.append(member.value);
        } else {
            QCborContainerPrivate *child = QJsonPrivate::Value::container(member.child);
            child->ref.ref();
            elements.append(Element(child, member.child.type()));
        }
    }
    m_members.resize(first);
    m_order.resize(first);
    m_child = std::move(frame.holder);
    m_valueIsChild = true;
    m_frames.removeLast();
    return true;
}

// Reads the string whose opening quote is at m_pos into the container of the innermost
// array or object.
bool Parser::string(Element *element)
{
    const char *start = ++m_pos;
    while (m_pos < m_end && isPlain(*m_pos))
        ++m_pos;
    if (m_pos < m_end && *m_pos == '"') {
        const qsizetype size = m_pos - start;
        ++m_pos;
        *element = Element(m_frames.last().container->addByteData(start, size), QCborValue::String,
            Element::HasByteData | Element::StringIsAscii);
        return true;
    }
    return escapedString(start, element);
}

// The rest of a string from the first byte that is not plain ASCII: escapes, UTF-8 that is
// checked to the letter of RFC 3629, and the control characters that JSON refuses raw. The
// string is decoded in place into UTF-16, as Qt keeps it, or into ASCII if it is all
// ASCII, as Qt keeps that.
bool Parser::escapedString(const char *start, Element *element)
{
    // A string takes no more UTF-16 code units than it has bytes.
    const char *closing = m_pos;
    bool escaped = false;
    while (closing < m_end && *closing != '"') {
        escaped |= *closing == '\\';
        closing += *closing == '\\' ? 2 : 1;
    }
    if (closing >= m_end)
        return fail(QJsonParseError::UnterminatedString, m_end);
    // Qt's parser decodes a string without escapes as a whole, and its UTF-8 decoder drops
    // a byte order mark at the start; a string with escapes keeps it.
    if (!escaped && m_pos == start && closing - start >= 3 && uchar(start[0]) == 0xef
        && uchar(start[1]) == 0xbb && uchar(start[2]) == 0xbf) {
        start += 3;
        m_pos = start;
    }

    QCborContainerPrivate *container = m_frames.last().container;
    const qsizetype reserved = 2 * (closing - start);
    const qptrdiff dataOffset = container->addByteData(nullptr, reserved);
    auto *data = reinterpret_cast<QtCbor::ByteData *>(container->data.data() + dataOffset);
    char16_t *const units = reinterpret_cast<char16_t *>(data->byte());
    char16_t *out = units;
    char16_t highest = 0;
    for (const char *p = start; p < m_pos; ++p)
        *out++ = char16_t(uchar(*p));
    const char *p = m_pos;
    while (p < closing) {
        const uchar c = uchar(*p);
        if (isPlain(char(c))) {
            *out++ = c;
            ++p;
            continue;
        }
        if (c == '\\') {
            ++p;
            char16_t unit;
            switch (*p) {
            case '"':
            case '\\':
            case '/':
                unit = char16_t(*p);
                break;
            case 'b':
                unit = u'\b';
                break;
            case 'f':
                unit = u'\f';
                break;
            case 'n':
                unit = u'\n';
                break;
            case 'r':
                unit = u'\r';
                break;
            case 't':
                unit = u'\t';
                break;
            case 'u': {
                // The digits end at the closing quote at the latest, which is no digit.
                unit = 0;
                for (int i = 1; i <= 4; ++i) {
                    const int digit = hexDigit(p[i]);
                    if (digit < 0)
                        return fail(QJsonParseError::IllegalEscapeSequence, p + i);
                    unit = char16_t(unit * 16 + digit);
                }
                // Lone surrogates are kept as units, as Qt's parser keeps them.
                p += 4;
                break;
            }
            default:
                return fail(QJsonParseError::IllegalEscapeSequence, p);
            }
            *out++ = unit;
            highest = qMax(highest, unit);
            ++p;
            continue;
        }
        if (c < 0x20)
            return failAfter(QJsonParseError::IllegalValue, p);

        // A sequence of two to four bytes; its continuation bytes stop at the closing quote,
        // which is none.
        const auto continuation = [](const char *at, uchar low = 0x80, uchar high = 0xbf) {
            return uchar(*at) >= low && uchar(*at) <= high;
        };
        char32_t codePoint;
        int length;
        if (c >= 0xc2 && c <= 0xdf) {
            if (!continuation(p + 1))
                return fail(QJsonParseError::IllegalUTF8String, p);
            codePoint = (c & 0x1fu) << 6 | (uchar(p[1]) & 0x3fu);
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            const uchar low = c == 0xe0 ? 0xa0 : 0x80;
            const uchar high = c == 0xed ? 0x9f : 0xbf; // no encoded surrogates
            if (!continuation(p + 1, low, high) || !continuation(p + 2))
                return fail(QJsonParseError::IllegalUTF8String, p);
            codePoint = (c & 0x0fu) << 12 | (uchar(p[1]) & 0x3fu) << 6 | (uchar(p[2]) & 0x3fu);
            length = 3;
        } else if (c >= 0xf0 && c <= 0xf4) {
            const uchar low = c == 0xf0 ? 0x90 : 0x80;
            const uchar high = c == 0xf4 ? 0x8f : 0xbf; // nothing beyond U+10FFFF
            if (!continuation(p + 1, low, high) || !continuation(p + 2) || !continuation(p + 3))
                return fail(QJsonParseError::IllegalUTF8String, p);
            codePoint = (c & 0x07u) << 18 | (uchar(p[1]) & 0x3fu) << 12 | (uchar(p[2]) & 0x3fu) << 6
                | (uchar(p[3]) & 0x3fu);
            length = 4;
        } else {
            return fail(QJsonParseError::IllegalUTF8String, p);
        }
        if (codePoint >= 0x10000) {
            *out++ = QChar::highSurrogate(codePoint);
            *out++ = QChar::lowSurrogate(codePoint);
        } else {
            *out++ = char16_t(codePoint);
        }
        highest = 0xffff;
        p += length;
    }

    // The string is the last of the container's data, which gives back what it did not use.
    qsizetype used = out - units;
    Element::ValueFlags flags = Element::HasByteData | Element::StringIsUtf16;
    if (highest < 0x80) {
        char *ascii = data->byte();
        for (qsizetype i = 0; i < used; ++i)
            ascii[i] = char(units[i]);
        flags = Element::HasByteData | Element::StringIsAscii;
    } else {
        used *= 2;
    }
    data->len = decltype(data->len)(used);
    container->usedData -= reserved - used;
    container->data.resize(int(dataOffset + qptrdiff(sizeof(QtCbor::ByteData)) + used));
    *element = Element(dataOffset, QCborValue::String, flags);
    m_pos = closing + 1;
    return true;
}

// Reads the number at m_pos as RFC 8259 writes numbers, and makes of it what Qt's parser
// makes: an integer when the text is one that a qint64 holds, or when its value is integral
// and within qint64's range, else a double, correctly rounded; infinity and an underflow to
// zero are refused.
bool Parser::number(Element *element)
{
    const char *start = m_pos;
    // A number that the text ends in cannot be known to be complete.
    const auto atEnd = [this] {
        if (m_pos != m_end || depth() == 0)
            return false;
        fail(QJsonParseError::TerminationByNumber, m_end);
        return true;
    };
    const bool negative = *m_pos == '-';
    if (negative)
        ++m_pos;
    if (atEnd())
        return false;
    if (m_pos == m_end || !isDigit(*m_pos))
        return fail(QJsonParseError::IllegalNumber, m_pos);
    quint64 magnitude = 0;
    int digits = 0;
    if (*m_pos == '0') {
        ++m_pos; // no leading zeros: a digit after it is a fault of what follows
    } else {
        while (m_pos < m_end && isDigit(*m_pos)) {
            magnitude = magnitude * 10 + quint64(*m_pos - '0');
            ++digits;
            ++m_pos;
        }
    }
    bool integral = true;
    if (m_pos < m_end && *m_pos == '.') {
        integral = false;
        ++m_pos;
        if (atEnd())
            return false;
        if (m_pos == m_end || !isDigit(*m_pos))
            return fail(QJsonParseError::IllegalNumber, m_pos);
        while (m_pos < m_end && isDigit(*m_pos))
            ++m_pos;
    }
    if (m_pos < m_end && (*m_pos == 'e' || *m_pos == 'E')) {
        integral = false;
        ++m_pos;
        if (m_pos < m_end && (*m_pos == '+' || *m_pos == '-'))
            ++m_pos;
        if (atEnd())
            return false;
        if (m_pos == m_end || !isDigit(*m_pos))
            return fail(QJsonParseError::IllegalNumber, m_pos);
        while (m_pos < m_end && isDigit(*m_pos))
            ++m_pos;
    }
    if (atEnd())
        return false;

    // Nineteen digits fit in 64 bits unsigned; qint64 holds up to 2^63 - 1, or 2^63 negated.
    if (integral && digits <= 19) {
        const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
        if (magnitude <= limit) {
            *element = Element(
                negative ? qint64(0 - magnitude) : qint64(magnitude), QCborValue::Integer);
            return true;
        }
    }
    double number = 0;
    const std::from_chars_result read = std::from_chars(start, m_pos, number);
    if (read.ec != std::errc() || read.ptr != m_pos)
        return fail(QJsonParseError::IllegalNumber, m_pos);
    // 2^63 itself is a double; -2^63 is an integer.
    if (std::trunc(number) == number && number >= -9223372036854775808.0
        && number < 9223372036854775808.0) {
        *element = Element(qint64(number), QCborValue::Integer);
    } else {
        qint64 bits;
        memcpy(&bits, &number, sizeof(bits));
        *element = Element(bits, QCborValue::Double);
    }
    return true;
}

bool Parser::literal(const char *word, int size)
{
    if (m_end - m_pos < size || memcmp(m_pos, word, size_t(size)) != 0)
        return failAfter(QJsonParseError::IllegalValue, m_pos);
    m_pos += size;
    return true;
}

} // namespace

bool QTarvelJsonReader::read(
    const char *begin, const char *end, bool documentOnly, QJsonValue *value)
{
    Parser parser(begin, end, m_maxNestingDepth);
    const bool parsed = parser.parse(documentOnly, value);
    m_fault = parser.fault;
    m_parseError = parser.parseError;
    m_offset = parser.offset;
    return parsed;
}

bool QTarvelJsonReader::readObject(const QByteArray &text, QJsonObject *object)
{
    QJsonValue value;
    if (!read(text.constData(), text.constData() + text.size(), true, &value))
        return false;
    if (!value.isObject()) {
        m_fault = NotAnObject;
        return false;
    }
    *object = value.toObject();
    return true;
}

bool QTarvelJsonReader::readValue(const char *begin, const char *end, QJsonValue *value)
{
    return read(begin, end, false, value);
}

QT_END_NAMESPACE
