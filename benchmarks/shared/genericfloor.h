// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef GENERICFLOOR_H
#define GENERICFLOOR_H

// The generic floor of a method call: what any host that serves objects it does not know
// at compile time must do at least. Objects are found by name in a hash, methods by name
// in a table made once per class (by index where the request gives one), the arguments
// are converted through QVariant to the parameters' types, the call goes through
// QMetaMethod::invoke, and the answer is written straight to compact text.

#include "jsontext.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaMethod>
#include <QtCore/QObject>
#include <QtCore/QVariant>
#include <QtCore/QVector>

#include <array>
#include <cmath>

namespace GenericFloor {

class Caller
{
public:
    void registerObject(const QString &id, QObject *object) { objects.insert(id, object); }

    // The response to a call request, {"data", "id", "type": 10}, or empty when the call
    // cannot be made. writeResult(text, result) writes the result's value.
    QByteArray respond(const QByteArray &requestText)
    {
        return respond(requestText, JsonText::appendVariant);
    }

    template<typename WriteResult>
    QByteArray respond(const QByteArray &requestText, WriteResult &&writeResult)
    {
        const QJsonObject request = QJsonDocument::fromJson(requestText).object();
        QObject *const object = objects.value(request.value(objectKey).toString());
        if (!object)
            return QByteArray();
        const QJsonArray args = request.value(argsKey).toArray();
        const QJsonValue methodValue = request.value(methodKey);
        const QMetaMethod method = methodValue.isString()
            ? byName(object->metaObject(), methodValue.toString(), args)
            : object->metaObject()->method(methodValue.toInt());
        QVariant result;
        if (!call(object, method, args, &result))
            return QByteArray();
        QByteArray text;
        text.reserve(64);
        text += "{\"data\":";
        writeResult(text, result);
        text += ",\"id\":";
        JsonText::appendValue(text, request.value(idKey));
        text += ",\"type\":10}";
        return text;
    }

    static bool call(
        QObject *object, const QMetaMethod &method, const QJsonArray &args, QVariant *result)
    {
        constexpr int maximumArguments = 10;
        const int count = method.parameterCount();
        if (!method.isValid() || count > maximumArguments || count > args.size())
            return false;
        std::array<QVariant, maximumArguments> values;
        std::array<QGenericArgument, maximumArguments> arguments;
        for (int i = 0; i < count; ++i) {
            const int type = method.parameterType(i);
            if (type == QMetaType::QJsonValue) {
                values[i] = QVariant::fromValue(args.at(i));
            } else {
                values[i] = args.at(i).toVariant();
                if (!JsonText::convertToType(values[i], type))
                    return false;
            }
            arguments[i] = QGenericArgument(JsonText::typeName(type), values[i].constData());
        }
        const int returnType = method.returnType();
        *result = returnType == QMetaType::Void ? QVariant() : JsonText::variantOfType(returnType);
        return method.invoke(object, Qt::DirectConnection,
            returnType == QMetaType::Void
                ? QGenericReturnArgument()
                : QGenericReturnArgument(method.typeName(), result->data()),
            arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5],
            arguments[6], arguments[7], arguments[8], arguments[9]);
    }

private:
    // How well a JSON argument fits a parameter's type: 2 as it is, 1 converted, 0 not.
    static int fit(int type, const QJsonValue &value)
    {
        switch (type) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return value.isDouble() ? (value.toDouble() == std::trunc(value.toDouble()) ? 2 : 0)
                                    : 0;
        case QMetaType::Double:
        case QMetaType::Float:
            return value.isDouble() ? 1 : 0;
        case QMetaType::Bool:
            return value.isBool() ? 2 : 0;
        case QMetaType::QString:
            return value.isString() ? 2 : 0;
        case QMetaType::QJsonValue:
            return 1;
        default:
            return 0;
        }
    }

    QMetaMethod byName(const QMetaObject *metaObject, const QString &name, const QJsonArray &args)
    {
        auto table = methodsByClass.find(metaObject);
        if (table == methodsByClass.end()) {
            QHash<QString, QVector<QMetaMethod>> methods;
            for (int i = 0; i < metaObject->methodCount(); ++i) {
                const QMetaMethod method = metaObject->method(i);
                methods[QString::fromLatin1(method.name())].append(method);
            }
            table = methodsByClass.insert(metaObject, methods);
        }
        const auto candidates = table->constFind(name);
        if (candidates == table->constEnd())
            return QMetaMethod();
        QMetaMethod best;
        int bestScore = -1;
        for (const QMetaMethod &method : *candidates) {
            if (method.parameterCount() != args.size())
                continue;
            int score = 0;
            for (int i = 0; i < args.size(); ++i)
                score += fit(method.parameterType(i), args.at(i));
            if (score > bestScore) {
                best = method;
                bestScore = score;
            }
        }
        return best;
    }

    const QString objectKey = QStringLiteral("object");
    const QString methodKey = QStringLiteral("method");
    const QString argsKey = QStringLiteral("args");
    const QString idKey = QStringLiteral("id");
    QHash<QString, QObject *> objects;
    QHash<const QMetaObject *, QHash<QString, QVector<QMetaMethod>>> methodsByClass;
};

} // namespace GenericFloor

#endif // GENERICFLOOR_H
