// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtjsontext.h"

#include <qttarvelcompat_p.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QVector>

namespace {

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// Numbers as strings that name them, to be put back as text after Qt has written the rest.
QJsonValue numbersMarked(const QJsonValue &value, QVector<QJsonValue> *numbers)
{
    if (value.isDouble()) {
        numbers->append(value);
        return QJsonValue(QString(QChar(1)) + QString::number(numbers->size() - 1) + QChar(1));
    }
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray())
            array.append(numbersMarked(element, numbers));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object;
        const QJsonObject source = value.toObject();
        for (auto it = source.begin(); it != source.end(); ++it)
            object.insert(it.key(), numbersMarked(it.value(), numbers));
        return object;
    }
    return value;
}
#endif

} // namespace

QByteArray qtCompactText(const QJsonObject &object)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QVector<QJsonValue> numbers;
    const QJsonObject marked = numbersMarked(object, &numbers).toObject();
    QByteArray text = QJsonDocument(marked).toJson(QJsonDocument::Compact);
    for (int i = numbers.size() - 1; i >= 0; --i) {
        const QByteArray marker = "\"\\u0001" + QByteArray::number(i) + "\\u0001\"";
        text.replace(marker, QtTarvelCompat::jsonNumberText(numbers.at(i)));
    }
    return text;
#else
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
#endif
}

QByteArray qtCompactText(const QJsonValue &value)
{
    // Taken out of the array [value], where an undefined value is written as null.
    QJsonObject holder;
    holder.insert(QString(), QJsonArray {value});
    const QByteArray text = qtCompactText(holder);
    // {"":[ and ]}
    return text.mid(5, text.size() - 7);
}
