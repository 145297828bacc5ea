// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef SAMEJSON_H
#define SAMEJSON_H

#include <QtCore/QCborValue>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

// Whether two JSON values are the same, down to what QJsonValue's comparison leaves out
// (whether a number is held as an integer or as a double), whatever order an object keeps
// its members in: Qt's parser orders keys by code point, where QJsonObject looks them up,
// and compares objects, in the order of UTF-16 code units.
inline bool sameJson(const QJsonValue &a, const QJsonValue &b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case QJsonValue::Double:
        return QCborValue::fromJsonValue(a) == QCborValue::fromJsonValue(b);
    case QJsonValue::Array: {
        const QJsonArray first = a.toArray();
        const QJsonArray second = b.toArray();
        if (first.size() != second.size())
            return false;
        for (int i = 0; i < first.size(); ++i) {
            if (!sameJson(first.at(i), second.at(i)))
                return false;
        }
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject first = a.toObject();
        const QJsonObject second = b.toObject();
        if (first.size() != second.size())
            return false;
        // Iterated, never looked up: either object may keep its keys in the other order.
        for (auto it = first.begin(); it != first.end(); ++it) {
            auto match = second.begin();
            while (match != second.end() && match.key() != it.key())
                ++match;
            if (match == second.end() || !sameJson(it.value(), match.value()))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

#endif // SAMEJSON_H
