// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The JSON reader of incoming messages under libFuzzer, against Qt's parser as the
// reference. Whatever the reader accepts must be strict RFC 8259 text without a repeated
// key, which Qt's parser reads into exactly the same values (integers and doubles alike,
// though the reader keeps an object's keys in the order that QJsonObject looks them up in,
// where Qt's parser orders them by code point).
// Whatever strict text without a repeated key Qt's parser accepts, the reader must accept.
// Qt's parser is handed only text that a checker of its own here finds strict and free of
// repeats: Qt 5's leaks on repeated keys.
//
// Input: the text of one message.

#include "samejson.h"

#include <qtarveljsonreader_p.h>
#include <qtarvelmessagereader_p.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

constexpr int MaxDepth = 1024; // Qt's parser refuses deeper text

const QByteArray byteOrderMark("\xef\xbb\xbf");

void require(bool condition, const char *what, const QByteArray &text)
{
    if (condition)
        return;
    fprintf(stderr, "%s\ntext: %s\n", what, text.toPercentEncoding("{}[]\":, ").constData());
    abort();
}

// A plain recursive descent over the text that tells whether it is strict RFC 8259 JSON
// with no key repeated within an object. Strings are checked for UTF-8 by Qt's converter
// and decoded, to compare keys, by Qt's parser one at a time.
class StrictChecker
{
public:
    explicit StrictChecker(const QByteArray &text)
        : m_text(text)
    {
    }

    bool isStrictWithoutRepeats()
    {
        if (m_text.startsWith(byteOrderMark))
            m_pos = 3;
        space();
        if (!value(0))
            return false;
        space();
        return m_pos == m_text.size();
    }

private:
    char peek() const { return m_pos < m_text.size() ? m_text.at(m_pos) : '\0'; }
    bool atEnd() const { return m_pos >= m_text.size(); }
    void space()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_pos;
    }
    bool digits()
    {
        const int start = m_pos;
        while (!atEnd() && peek() >= '0' && peek() <= '9')
            ++m_pos;
        return m_pos > start;
    }
    bool number()
    {
        if (peek() == '-')
            ++m_pos;
        if (peek() == '0')
            ++m_pos;
        else if (!digits())
            return false;
        if (peek() == '.') {
            ++m_pos;
            if (!digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            if (peek() == '+' || peek() == '-')
                ++m_pos;
            if (!digits())
                return false;
        }
        return true;
    }
    bool string(QString *decoded)
    {
        const int start = m_pos++;
        while (!atEnd() && peek() != '"') {
            const uchar c = uchar(peek());
            if (c < 0x20)
                return false;
            if (c == '\\') {
                ++m_pos;
                if (QByteArray("\"\\/bfnrt").contains(peek())) {
                    ++m_pos;
                } else if (peek() == 'u') {
                    ++m_pos;
                    for (int i = 0; i < 4; ++i, ++m_pos) {
                        if (!isxdigit(uchar(peek())))
                            return false;
                    }
                } else {
                    return false;
                }
            } else {
                ++m_pos;
            }
        }
        if (atEnd())
            return false;
        ++m_pos;
        const QByteArray raw = m_text.mid(start, m_pos - start);
        // A leading letter keeps the converter from dropping a byte order mark.
        if (QString::fromUtf8("a" + raw).toUtf8() != "a" + raw)
            return false;
        if (decoded)
            *decoded = QJsonDocument::fromJson("[" + raw + "]").array().at(0).toString();
        return true;
    }
    bool literal(const char *word)
    {
        const QByteArray expected(word);
        if (m_text.mid(m_pos, expected.size()) != expected)
            return false;
        m_pos += expected.size();
        return true;
    }
    bool value(int depth)
    {
        switch (peek()) {
        case '{': {
            if (depth + 1 > MaxDepth)
                return false;
            ++m_pos;
            space();
            if (peek() == '}') {
                ++m_pos;
                return true;
            }
            std::set<QString> keys;
            for (;;) {
                space();
                QString key;
                if (peek() != '"' || !string(&key) || !keys.insert(key).second)
                    return false;
                space();
                if (peek() != ':')
                    return false;
                ++m_pos;
                space();
                if (!value(depth + 1))
                    return false;
                space();
                if (peek() == '}') {
                    ++m_pos;
                    return true;
                }
                if (peek() != ',')
                    return false;
                ++m_pos;
            }
        }
        case '[':
            if (depth + 1 > MaxDepth)
                return false;
            ++m_pos;
            space();
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            for (;;) {
                space();
                if (!value(depth + 1))
                    return false;
                space();
                if (peek() == ']') {
                    ++m_pos;
                    return true;
                }
                if (peek() != ',')
                    return false;
                ++m_pos;
            }
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return (peek() == '-' || (peek() >= '0' && peek() <= '9')) && number();
        }
    }

    const QByteArray &m_text;
    int m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    const bool strict = StrictChecker(text).isStrictWithoutRepeats();

    // Deeper than Qt's parser allows: refused alike, whatever the transport's limit.
    QTarvelJsonReader reader(2 * MaxDepth);
    QJsonObject ours;
    const bool accepted = reader.readObject(text, &ours);
    require(
        !accepted || strict, "the reader accepted text that is not strict or repeats a key", text);
    if (!accepted)
        require(reader.fault() != QTarvelJsonReader::NoFault, "a refusal without a fault", text);

    if (strict) {
        QJsonParseError error;
        const QJsonDocument reference = QJsonDocument::fromJson(text, &error);
        const bool qtAccepts = error.error == QJsonParseError::NoError;
        if (accepted) {
            require(qtAccepts && reference.isObject(), "Qt's parser refuses what the reader took",
                text);
            require(sameJson(ours, reference.object()),
                "the reader read other values than Qt's parser", text);
        } else if (qtAccepts) {
            require(reference.isArray() && reader.fault() == QTarvelJsonReader::NotAnObject,
                "the reader refused strict text that Qt's parser reads", text);
        }
    }

    // The same text as one value of any kind, as the reader of a refused message's envelope
    // reads the values of its members.
    QTarvelJsonReader valueReader(MaxDepth - 1);
    QJsonValue value;
    if (valueReader.readValue(text.constData(), text.constData() + text.size(), &value)) {
        require(strict && !text.startsWith(byteOrderMark),
            "the reader accepted a value that is not strict", text);
        QJsonParseError error;
        const QJsonArray reference = QJsonDocument::fromJson("[" + text + "]", &error).array();
        require(error.error == QJsonParseError::NoError,
            "Qt's parser refuses a value that the reader took", text);
        require(reference.size() == 1 && sameJson(reference.at(0), value),
            "the reader read another value than Qt's parser", text);
    }

    QTarvelMessageReader::envelope(text);
    return 0;
}
