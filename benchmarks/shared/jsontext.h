// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef JSONTEXT_H
#define JSONTEXT_H

// Compact JSON text written straight into a QByteArray, as Qt's QJsonDocument writes it,
// for the floors that skip building a QJsonObject: a host written by hand writes its
// answers this way. It covers what the benchmarks answer (integers, short decimals,
// strings, booleans, null); the floors check their text against the library's byte for
// byte before they are timed, so a difference shows at once.

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QLocale>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <charconv>
#include <cmath>

namespace JsonText {

inline void appendInteger(QByteArray &out, qint64 value)
{
    char digits[24];
    const char *const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, int(end - digits));
}

inline void appendNumber(QByteArray &out, double value)
{
    constexpr double exactIntegerLimit = 9007199254740992.0; // 2^53
    if (!std::isfinite(value))
        out += "null";
    else if (std::abs(value) < exactIntegerLimit && value == std::trunc(value))
        appendInteger(out, qint64(value));
    else
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

inline void appendBool(QByteArray &out, bool value)
{
    out += value ? "true" : "false";
}

namespace Detail {
inline bool standsForItself(char16_t unit)
{
    return unit >= 0x20 && unit < 0x80 && unit != '"' && unit != '\\';
}

inline void appendEscaped(QByteArray &out, const QChar *unit, const QChar *end)
{
    static const char hex[] = "0123456789abcdef";
    for (; unit != end; ++unit) {
        const char16_t u = unit->unicode();
        if (standsForItself(u)) {
            out += char(u);
            continue;
        }
        switch (u) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (u < 0x20) {
            const char escape[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xf]};
            out.append(escape, sizeof escape);
            continue;
        }
        // A run of other characters at once, as UTF-8.
        const QChar *runEnd = unit;
        while (runEnd != end && runEnd->unicode() >= 0x80)
            ++runEnd;
        out += QString(unit, int(runEnd - unit)).toUtf8();
        unit = runEnd - 1;
    }
}
} // namespace Detail

// A string with its quotes: a plain ASCII one is copied in place, in one pass.
inline void appendString(QByteArray &out, const QString &text)
{
    const QChar *const begin = text.constData();
    const QChar *const end = begin + text.size();
    const int start = int(out.size());
    out.resize(start + int(text.size()) + 2);
    char *position = out.data() + start;
    *position++ = '"';
    for (const QChar *unit = begin; unit != end; ++unit) {
        const char16_t u = unit->unicode();
        if (!Detail::standsForItself(u)) {
            out.resize(int(position - out.constData()));
            Detail::appendEscaped(out, unit, end);
            out += '"';
            return;
        }
        *position++ = char(u);
    }
    *position = '"';
}

inline void appendValue(QByteArray &out, const QJsonValue &value);

inline void appendArray(QByteArray &out, const QJsonArray &array)
{
    out += '[';
    bool first = true;
    for (const QJsonValue &element : array) {
        if (!first)
            out += ',';
        first = false;
        appendValue(out, element);
    }
    out += ']';
}

inline void appendObject(QByteArray &out, const QJsonObject &object)
{
    out += '{';
    bool first = true;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, it.key());
        out += ':';
        appendValue(out, it.value());
    }
    out += '}';
}

inline void appendValue(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        appendBool(out, value.toBool());
        break;
    case QJsonValue::Double:
        appendNumber(out, value.toDouble());
        break;
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Array:
        appendArray(out, value.toArray());
        break;
    case QJsonValue::Object:
        appendObject(out, value.toObject());
        break;
    default:
        out += "null";
        break;
    }
}

// A value that a generic host holds as a QVariant, by its type.
inline void appendVariant(QByteArray &out, const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        appendBool(out, value.toBool());
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
        appendInteger(out, value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::ULongLong:
        appendNumber(out, value.toDouble());
        break;
    case QMetaType::QString:
        appendString(out, value.toString());
        break;
    case QMetaType::QJsonValue:
        appendValue(out, value.value<QJsonValue>());
        break;
    default:
        appendValue(out, QJsonValue::fromVariant(value));
        break;
    }
}

// What Qt 5 and Qt 6 spell differently for variants of a type known by its id.
inline QVariant variantOfType(int typeId, const void *data = nullptr)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QVariant(QMetaType(typeId), data);
#else
    return QVariant(typeId, data);
#endif
}

inline bool convertToType(QVariant &value, int typeId)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return value.convert(QMetaType(typeId));
#else
    return value.convert(typeId);
#endif
}

inline const char *typeName(int typeId)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QMetaType(typeId).name();
#else
    return QMetaType::typeName(typeId);
#endif
}

// The object that a variant of a pointer to a QObject subclass holds, or null.
inline QObject *objectOf(const QVariant &value)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const bool holdsObject = value.metaType().flags() & QMetaType::PointerToQObject;
#else
    const bool holdsObject = QMetaType::typeFlags(value.userType()) & QMetaType::PointerToQObject;
#endif
    return holdsObject ? *static_cast<QObject *const *>(value.constData()) : nullptr;
}

} // namespace JsonText

#endif // JSONTEXT_H
