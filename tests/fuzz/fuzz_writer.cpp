// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The compact JSON text that text transports receive, under libFuzzer: the library writes
// it itself, and it must be byte for byte what QJsonDocument::toJson(QJsonDocument::Compact)
// makes of the same message. Values, responses, signals, property update batches and
// whole message objects are built from the input and written both ways.
//
// Input: JSON values separated by commas, read as the elements of an array, as the
// library reads client messages (no repeated keys, nesting bounded). Input that is no such
// list stands for two strings instead: its bytes as UTF-8 and as UTF-16 code
// units, so that lone surrogates and every control character come in too. The string
// "undefined" stands for an undefined value where a message takes one. In a property
// update, every object value is an entry: members whose key starts with "s" and that hold
// an array are signal arguments, the others properties; the key's number (or the key's
// length, negated, when it has none) is the index.

#include "qtjsontext.h"

#include <outgoingmessage_p.h>
#include <qttarvelcompat_p.h>

#include <QtTarvel/QTarvelAbstractTransport>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void requireSame(const char *what, const QByteArray &ours, const QByteArray &qts)
{
    if (ours == qts)
        return;
    fprintf(stderr, "%s: the library wrote\n%s\nQt writes\n%s\n", what,
        ours.toPercentEncoding("{}[]\":, \\").constData(),
        qts.toPercentEncoding("{}[]\":, \\").constData());
    abort();
}

void requireSame(const char *what, const QJsonObject &ours, const QJsonObject &expected)
{
    if (ours == expected)
        return;
    requireSame(what, QJsonDocument(ours).toJson(QJsonDocument::Compact),
        QJsonDocument(expected).toJson(QJsonDocument::Compact));
    fprintf(stderr, "%s: the objects differ, their texts do not\n", what);
    abort();
}

QJsonValue orUndefined(const QJsonValue &value)
{
    return value == QJsonValue(QStringLiteral("undefined")) ? QJsonValue(QJsonValue::Undefined)
                                                            : value;
}

int indexOf(const QString &key)
{
    bool ok = false;
    const int number = key.midRef(key.startsWith(QLatin1Char('s')) ? 1 : 0).toInt(&ok);
    return ok ? number : -key.size();
}

void checkValues(const QJsonArray &values)
{
    for (const QJsonValue &value : values) {
        QByteArray ours;
        CompactJsonWriter::append(ours, value);
        requireSame("a value", ours, qtCompactText(value));
        if (value.isString()) {
            QByteArray string;
            CompactJsonWriter::appendString(string, value.toString());
            requireSame("a string", string, ours);
        }
        if (value.isObject()) {
            const OutgoingMessage message(value.toObject());
            requireSame("a message object", message.text(), qtCompactText(value.toObject()));
        }
    }
}

void checkResponse(const QJsonValue &id, const QJsonValue &data)
{
    const OutgoingMessage message = OutgoingMessage::response(id, data);
    QJsonObject expected;
    expected.insert(QStringLiteral("type"), 10);
    expected.insert(QStringLiteral("id"), id);
    expected.insert(QStringLiteral("data"), data);
    requireSame("a response", message.text(), qtCompactText(expected));
    requireSame("a response's object", message.object(), expected);
}

void checkSignal(
    const QJsonValue &object, const QJsonValue &index, const QJsonArray &args, bool hasArgs)
{
    const QString objectId = object.isString()
        ? object.toString()
        : QString::fromUtf8(QJsonDocument(QJsonArray {object}).toJson(QJsonDocument::Compact));
    const int signalIndex = int(qBound(-1e9, index.toDouble(-1), 1e9));
    const OutgoingMessage message = OutgoingMessage::signal(objectId, signalIndex, args, hasArgs);
    QJsonObject expected;
    expected.insert(QStringLiteral("type"), 1);
    expected.insert(QStringLiteral("object"), objectId);
    expected.insert(QStringLiteral("signal"), signalIndex);
    if (hasArgs)
        expected.insert(QStringLiteral("args"), args);
    requireSame("a signal", message.text(), qtCompactText(expected));
    requireSame("a signal's object", message.object(), expected);
}

void checkPropertyUpdate(const QJsonArray &values)
{
    QVector<PropertyUpdateEntry> entries;
    QJsonArray expectedEntries;
    int objectCount = 0;
    for (const QJsonValue &value : values) {
        if (!value.isObject())
            continue;
        const QJsonObject members = value.toObject();
        PropertyUpdateEntry entry;
        entry.objectId = members.isEmpty() ? QString::number(objectCount) : members.begin().key();
        ++objectCount;
        QJsonObject properties;
        QJsonObject signalArguments;
        for (auto it = members.begin(); it != members.end(); ++it) {
            const int index = indexOf(it.key());
            if (it.key().startsWith(QLatin1Char('s')) && it.value().isArray()) {
                entry.setSignalArguments(index, it.value().toArray());
                signalArguments.insert(QString::number(index), it.value());
            } else {
                const QJsonValue property = orUndefined(it.value());
                entry.setProperty(index, property);
                properties.insert(QString::number(index), property);
            }
        }
        entry.writeText();
        QJsonObject expectedEntry;
        expectedEntry.insert(QStringLiteral("object"), entry.objectId);
        expectedEntry.insert(QStringLiteral("signals"), signalArguments);
        expectedEntry.insert(QStringLiteral("properties"), properties);
        requireSame("an update entry", entry.text, qtCompactText(expectedEntry));
        requireSame("an update entry's object", entry.toObject(), expectedEntry);
        entries.append(entry);
        expectedEntries.append(expectedEntry);
    }
    const OutgoingMessage message = OutgoingMessage::propertyUpdate(entries);
    const QJsonObject expected {
        {QStringLiteral("type"), 2}, {QStringLiteral("data"), expectedEntries}};
    requireSame("a property update", message.text(), qtCompactText(expected));
    requireSame("a property update's object", message.object(), expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    // Read as the library reads client messages: Qt 5's own parser leaks on repeated keys.
    QJsonObject holder;
    QJsonArray values;
    if (QTarvelAbstractTransport::parseMessage("{\"v\":[" + input + "]}", &holder)) {
        values = holder.value(QLatin1String("v")).toArray();
    } else {
        values.append(QString::fromUtf8(input));
        QString units(input.size() / 2, Qt::Uninitialized);
        memcpy(units.data(), input.constData(), size_t(units.size()) * sizeof(QChar));
        values.append(units);
    }

    checkValues(values);
    const QJsonValue first = values.at(0);
    const QJsonValue second = values.size() > 1 ? values.at(1) : QJsonValue();
    checkResponse(orUndefined(first), orUndefined(second));
    checkResponse(second, first);
    QJsonArray rest = values;
    if (!rest.isEmpty())
        rest.removeFirst();
    checkSignal(first, second, rest, true);
    checkSignal(second, first, QJsonArray(), false);
    if (first.isArray())
        checkSignal(second, second, first.toArray(), true);
    checkPropertyUpdate(values);
    return 0;
}
