// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Protocol extensions, enabled per transport by the client's init request, and the
// error answers of the errors extension.

#include "qmetaobjectpublisher_p.h"
#include "publisherkeys_p.h"
#include "qtarvelabstracttransport.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <cmath>

QT_BEGIN_NAMESPACE

namespace QTarvelExtensionNames {
const QString errors = QStringLiteral("errors");
const QString types = QStringLiteral("types");
} // namespace QTarvelExtensionNames

namespace QTarvelErrorCodes {
const QString unknownObject = QStringLiteral("unknownObject");
const QString unknownMethod = QStringLiteral("unknownMethod");
const QString noMatchingOverload = QStringLiteral("noMatchingOverload");
const QString argumentNotConvertible = QStringLiteral("argumentNotConvertible");
const QString objectDestroyed = QStringLiteral("objectDestroyed");
const QString unknownProperty = QStringLiteral("unknownProperty");
const QString readOnlyProperty = QStringLiteral("readOnlyProperty");
const QString valueNotConvertible = QStringLiteral("valueNotConvertible");
const QString unknownSignal = QStringLiteral("unknownSignal");
const QString malformedMessage = QStringLiteral("malformedMessage");
const QString accessDenied = QStringLiteral("accessDenied");
const QString limitExceeded = QStringLiteral("limitExceeded");
} // namespace QTarvelErrorCodes

const QHash<QString, int> &QMetaObjectPublisher::supportedExtensions()
{
    static const QHash<QString, int> extensions {
        {QTarvelExtensionNames::errors, 1},
        {QTarvelExtensionNames::types, 1},
    };
    return extensions;
}

QJsonObject QMetaObjectPublisher::enableExtensions(
    const QTarvelAbstractTransport *transport, const QJsonObject &requested)
{
    // Only names this host knows are kept, so a client cannot grow the record.
    QHash<QString, int> enabled;
    QJsonObject answer;
    const QHash<QString, int> &supported = supportedExtensions();
    for (auto it = supported.constBegin(); it != supported.constEnd(); ++it) {
        const QJsonValue asked = requested.value(it.key());
        const double version = asked.toDouble(0);
        // A version is a whole number from 1 on; anything else asks for nothing.
        // (std::floor, since converting a huge double to an integer is undefined).
        if (!asked.isDouble() || version < 1 || version != std::floor(version))
            continue;
        const int spoken = int(qMin(version, double(it.value())));
        enabled.insert(it.key(), spoken);
        answer.insert(it.key(), spoken);
    }
    clients[transport].extensions = enabled;
    return answer;
}

int QMetaObjectPublisher::extensionVersion(
    const QTarvelAbstractTransport *transport, const QString &name) const
{
    const QTarvelClientRecord *client = clientRecord(transport);
    return client ? client->extensions.value(name) : 0;
}

bool QMetaObjectPublisher::reportsErrors(const QTarvelAbstractTransport *transport) const
{
    return extensionVersion(transport, QTarvelExtensionNames::errors) > 0;
}

QJsonObject QMetaObjectPublisher::makeErrorResponse(const QJsonValue &id, const RequestError &error)
{
    QJsonObject errorObject = error.details;
    errorObject.insert(QTarvelKeys::code, error.code);
    errorObject.insert(QTarvelKeys::message, error.message);

    QJsonObject response;
    response.insert(QTarvelKeys::type, TypeResponse);
    response.insert(QTarvelKeys::id, id);
    response.insert(QTarvelKeys::data, QJsonValue::Null);
    response.insert(QTarvelKeys::error, errorObject);
    return response;
}

bool QMetaObjectPublisher::reportError(QTarvelAbstractTransport *transport,
    const QJsonObject &request, const RequestError &error) const
{
    const auto idIt = request.constFind(QTarvelKeys::id);
    if (idIt == request.constEnd() || !reportsErrors(transport))
        return false;
    deliver(transport, OutgoingMessage(makeErrorResponse(*idIt, error)));
    return true;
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
            if ((key == QTarvelKeys::type || key == QTarvelKeys::id) && echoable) {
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
    // does not parse (it may itself be too deep).
    QJsonValue parsed(int start) const
    {
        const QByteArray wrapped = '[' + m_text.mid(start, m_position - start) + ']';
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
        if (error.error != QJsonParseError::NoError || document.array().size() != 1)
            return QJsonValue(QJsonValue::Undefined);
        return document.array().at(0);
    }

    const QByteArray &m_text;
    int m_position = 0;
    qint64 m_deepest = 0;
};

} // namespace

QJsonObject QMetaObjectPublisher::refusedMessage(const QByteArray &text, const RequestError &reason)
{
    QJsonObject message = EnvelopeReader(text).read();
    if (!message.contains(QTarvelKeys::id))
        return QJsonObject();
    message.insert(QTarvelKeys::refused,
        QJsonObject {{QTarvelKeys::code, reason.code}, {QTarvelKeys::message, reason.message}});
    return message;
}

void QMetaObjectPublisher::answerRefusedMessage(
    QTarvelAbstractTransport *transport, const QJsonObject &message, int type)
{
    const QJsonObject reason = message.value(QTarvelKeys::refused).toObject();
    const RequestError error {
        reason.value(QTarvelKeys::code).toString(QTarvelErrorCodes::malformedMessage),
        reason.value(QTarvelKeys::message).toString(), {}};
    if (reportError(transport, message, error))
        return;
    // A client without the errors extension still learns that its call failed, in the
    // form of any refused call.
    if (type == TypeInvokeMethod && message.contains(QTarvelKeys::id)) {
        deliver(
            transport, OutgoingMessage::response(message.value(QTarvelKeys::id), QJsonValue::Null));
    }
}

QT_END_NAMESPACE
