// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// A single pass over incoming JSON text before Qt's parser sees it. Qt 5.15's parser
// keeps the earlier value of a repeated key for good when that value is an array or an
// object, and it recurses as deep as the text nests: both are refused here.

#include "qtarvelmessagescanner_p.h"

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <vector>

QT_BEGIN_NAMESPACE

namespace {

// A key's UTF-8 text, in the message or, for a key with escapes, in the scanner.
struct Key
{
    const char *data = nullptr;
    int size = 0;

    bool operator==(const Key &other) const
    {
        return size == other.size && std::memcmp(data, other.data, size_t(size)) == 0;
    }
};

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using HashValue = size_t;
#else
using HashValue = uint;
#endif

HashValue qHash(const Key &key, HashValue seed = 0)
{
    return qHashBits(key.data, size_t(key.size), seed);
}

class Scanner
{
public:
    Scanner(const QByteArray &text, int maxDepth)
        : m_pos(text.constData())
        , m_end(m_pos + text.size())
        , m_maxDepth(maxDepth)
    {
    }

    QTarvelMessageScan::Result run()
    {
        // Qt's parser skips a byte order mark, and so must this, or the keys after it
        // would go unchecked.
        if (m_end - m_pos >= 3 && qstrncmp(m_pos, "\xef\xbb\xbf", 3) == 0)
            m_pos += 3;
        skipSpace();
        if (!value(0))
            return m_result;
        skipSpace();
        return m_pos == m_end ? QTarvelMessageScan::Valid : QTarvelMessageScan::SyntaxError;
    }

private:
    bool fail(QTarvelMessageScan::Result result)
    {
        m_result = result;
        return false;
    }

    void skipSpace()
    {
        while (
            m_pos < m_end && (*m_pos == ' ' || *m_pos == '\t' || *m_pos == '\n' || *m_pos == '\r'))
            ++m_pos;
    }

    bool literal(const char *word)
    {
        for (; *word; ++word, ++m_pos) {
            if (m_pos == m_end || *m_pos != *word)
                return fail(QTarvelMessageScan::SyntaxError);
        }
        return true;
    }

    bool number()
    {
        const char *start = m_pos;
        while (m_pos < m_end
            && ((*m_pos >= '0' && *m_pos <= '9') || *m_pos == '-' || *m_pos == '+' || *m_pos == '.'
                || *m_pos == 'e' || *m_pos == 'E')) {
            ++m_pos;
        }
        return m_pos != start || fail(QTarvelMessageScan::SyntaxError);
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Reads a string whose opening quote is at m_pos. With a key, gives its text as
    // UTF-8 with escapes resolved, so that "a" and "\u0061" count as the same key.
    bool string(Key *key)
    {
        ++m_pos;
        const char *start = m_pos;
        bool escaped = false;
        while (m_pos < m_end && *m_pos != '"') {
            // Control characters pass as Qt's parser lets them pass.
            if (*m_pos == '\\') {
                escaped = true;
                if (++m_pos == m_end)
                    return fail(QTarvelMessageScan::SyntaxError);
            }
            ++m_pos;
        }
        if (m_pos == m_end)
            return fail(QTarvelMessageScan::SyntaxError);
        if (key) {
            // Plain keys point into the text, which outlives the scan.
            key->data = start;
            key->size = int(m_pos - start);
            if (escaped) {
                QByteArray plain(start, key->size);
                if (!unescape(&plain))
                    return fail(QTarvelMessageScan::SyntaxError);
                // The text stays where it is when the list grows.
                m_unescapedKeys.push_back(std::move(plain));
                key->data = m_unescapedKeys.back().constData();
                key->size = int(m_unescapedKeys.back().size());
            }
        }
        ++m_pos;
        return true;
    }

    static bool unescape(QByteArray *key)
    {
        QString plain;
        const char *p = key->constData();
        const char *end = p + key->size();
        while (p < end) {
            const char *run = p;
            while (p < end && *p != '\\')
                ++p;
            plain += QString::fromUtf8(run, int(p - run));
            if (p == end)
                break;
            ++p;
            switch (*p) {
            case '"':
            case '\\':
            case '/':
                plain += QLatin1Char(*p);
                break;
            case 'b':
                plain += QLatin1Char('\b');
                break;
            case 'f':
                plain += QLatin1Char('\f');
                break;
            case 'n':
                plain += QLatin1Char('\n');
                break;
            case 'r':
                plain += QLatin1Char('\r');
                break;
            case 't':
                plain += QLatin1Char('\t');
                break;
            case 'u': {
                if (end - p < 5)
                    return false;
                ushort unit = 0;
                for (int i = 1; i <= 4; ++i) {
                    const int digit = hexDigit(p[i]);
                    if (digit < 0)
                        return false;
                    unit = ushort(unit * 16 + digit);
                }
                p += 4;
                plain += QChar(unit);
                break;
            }
            default:
                // Qt's parser takes any other escaped byte for the character of that code,
                // and so must this, or the keys it reads would go unchecked.
                plain += QChar(ushort(uchar(*p)));
                break;
            }
            ++p;
        }
        *key = plain.toUtf8();
        return true;
    }

    bool value(int depth)
    {
        if (m_pos == m_end)
            return fail(QTarvelMessageScan::SyntaxError);
        switch (*m_pos) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool array(int depth)
    {
        if (depth > m_maxDepth)
            return fail(QTarvelMessageScan::TooDeep);
        ++m_pos;
        skipSpace();
        if (m_pos < m_end && *m_pos == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (m_pos == m_end)
                return fail(QTarvelMessageScan::SyntaxError);
            if (*m_pos++ == ']')
                return true;
            if (m_pos[-1] != ',')
                return fail(QTarvelMessageScan::SyntaxError);
        }
    }

    bool object(int depth)
    {
        if (depth > m_maxDepth)
            return fail(QTarvelMessageScan::TooDeep);
        ++m_pos;
        skipSpace();
        if (m_pos < m_end && *m_pos == '}') {
            ++m_pos;
            return true;
        }
        // Most objects have a handful of keys: a linear search beats hashing them.
        QVarLengthArray<Key, 16> keys;
        QSet<Key> manyKeys;
        for (;;) {
            skipSpace();
            if (m_pos == m_end || *m_pos != '"')
                return fail(QTarvelMessageScan::SyntaxError);
            Key key;
            if (!string(&key))
                return false;
            bool repeated;
            if (manyKeys.isEmpty() && keys.size() < 16) {
                repeated = std::find(keys.cbegin(), keys.cend(), key) != keys.cend();
                keys.append(key);
            } else {
                if (manyKeys.isEmpty())
                    manyKeys = QSet<Key>(keys.cbegin(), keys.cend());
                const int before = int(manyKeys.size());
                manyKeys.insert(key);
                repeated = int(manyKeys.size()) == before;
            }
            if (repeated)
                return fail(QTarvelMessageScan::RepeatedKey);
            skipSpace();
            if (m_pos == m_end || *m_pos++ != ':')
                return fail(QTarvelMessageScan::SyntaxError);
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (m_pos == m_end)
                return fail(QTarvelMessageScan::SyntaxError);
            if (*m_pos++ == '}')
                return true;
            if (m_pos[-1] != ',')
                return fail(QTarvelMessageScan::SyntaxError);
        }
    }

    const char *m_pos;
    const char *m_end;
    const int m_maxDepth;
    std::vector<QByteArray> m_unescapedKeys;
    QTarvelMessageScan::Result m_result = QTarvelMessageScan::SyntaxError;
};

} // namespace

QTarvelMessageScan::Result QTarvelMessageScan::scan(const QByteArray &text, int maxNestingDepth)
{
    return Scanner(text, maxNestingDepth).run();
}

QT_END_NAMESPACE
