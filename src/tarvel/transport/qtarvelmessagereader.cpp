// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelmessagereader_p.h"
#include "qtarvelabstracttransport.h"
#include "qtarveljsonreader_p.h"
#include "qtarvelprotocol_p.h"

#include <QtCore/QJsonParseError>
#include <QtCore/QJsonValue>

QT_BEGIN_NAMESPACE

bool QTarvelMessageReader::read(
    const QByteArray &text, QJsonObject *message, QString *reason, int maxNestingDepth)
{
    QTarvelJsonReader reader(maxNestingDepth);
    if (reader.readObject(text, message))
        return true;
    if (reason) {
        switch (reader.fault()) {
        case QTarvelJsonReader::TooDeep:
            *reason = QStringLiteral("nests deeper than %1 levels").arg(maxNestingDepth);
            break;
        case QTarvelJsonReader::RepeatedKey:
            *reason = QStringLiteral("repeats a key within one object");
            break;
        case QTarvelJsonReader::NotAnObject:
            *reason = QStringLiteral("is not a JSON object");
            break;
        case QTarvelJsonReader::InvalidJson:
        case QTarvelJsonReader::NoFault: {
            QJsonParseError error;
            error.error = reader.parseError();
            error.offset = reader.offset();
            *reason = QStringLiteral("is not valid JSON (%1 at offset %2)")
                          .arg(error.errorString())
                          .arg(error.offset);
            break;
        }
        }
    }
    return false;
}

namespace {

// A reader of the top level of a JSON object text that skips over nested values without
// building them, so that it reads the keys of a message that is too deep, too large or
// broken further in.
class EnvelopeReader
{
public:
    explicit EnvelopeReader(const QByteArray &text)
        : m_text(text)
    {
    }

    // The top-level members named type and id whose values parse, or an empty object.
    QJsonObject read()
    {
        QJsonObject envelope;
        skipSpace();
        if (!take('{'))
            return envelope;
        skipSpace();
        if (peek() == '}')
            return envelope;
        while (m_position < m_text.size()) {
            const int keyStart = m_position;
            if (peek() != '"' || !skipString())
                return envelope;
            const QString key = parsed(keyStart).toString();
            skipSpace();
            if (!take(':'))
                return envelope;
            skipSpace();
            const int valueStart = m_position;
            m_deepest = 0;
            if (!skipValue())
                return envelope;
            // An answer echoes the id: it may not nest deeper than a message may.
            const bool echoable
                = m_deepest < qint64(QTarvelAbstractTransport::DefaultMaxNestingDepth);
            if ((key == QTarvelProtocol::Keys::type || key == QTarvelProtocol::Keys::id)
                && echoable) {
                const QJsonValue value = parsed(valueStart);
                if (value.isUndefined())
                    envelope.remove(key);
                else
                    envelope.insert(key, value);
            }
            skipSpace();
            if (!take(','))
                return envelope;
            skipSpace();
        }
        return envelope;
    }

private:
    char peek() const { return m_position < m_text.size() ? m_text.at(m_position) : '\0'; }
    bool take(char expected)
    {
        if (peek() != expected)
            return false;
        ++m_position;
        return true;
    }
    void skipSpace()
    {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')
            ++m_position;
    }
    bool skipString()
    {
        ++m_position; // the opening quote
        while (m_position < m_text.size()) {
            const char c = m_text.at(m_position++);
            if (c == '\\')
                ++m_position;
            else if (c == '"')
                return true;
        }
        return false;
    }
    // Nested values are only counted, never parsed, so any depth costs one pass.
    bool skipValue()
    {
        qint64 depth = 0;
        while (m_position < m_text.size()) {
            const char c = peek();
            if (c == '"') {
                if (!skipString())
                    return false;
            } else if (c == '[' || c == '{') {
                m_deepest = qMax(m_deepest, ++depth);
                ++m_position;
            } else if (c == ']' || c == '}') {
                if (depth == 0)
                    return true;
                --depth;
                ++m_position;
            } else if (c == ',' && depth == 0) {
                return true;
            } else {
                ++m_position;
            }
            if (depth == 0 && (c == '"' || c == ']' || c == '}'))
                return true;
        }
        return depth == 0;
    }
    // The value that starts at start and ends at the current position, undefined when it
    // does not read (it may itself be too deep, or repeat a key).
    QJsonValue parsed(int start) const
    {
        QJsonValue value;
        QTarvelJsonReader reader(QTarvelAbstractTransport::DefaultMaxNestingDepth);
        const char *begin = m_text.constData() + qMin(start, int(m_text.size()));
        const char *end = m_text.constData() + qMin(m_position, int(m_text.size()));
        if (!reader.readValue(begin, end, &value))
            return QJsonValue(QJsonValue::Undefined);
        return value;
    }

    const QByteArray &m_text;
    int m_position = 0;
    qint64 m_deepest = 0;
};

} // namespace

QJsonObject QTarvelMessageReader::envelope(const QByteArray &text)
{
    return EnvelopeReader(text).read();
}

QT_END_NAMESPACE
