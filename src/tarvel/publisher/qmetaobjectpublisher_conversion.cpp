// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Conversion of JSON values to the meta-types of parameters and properties, and
// property writes.

#include "qmetaobjectpublisher_p.h"
#include "qtarvellog_p.h"
#include "publisherkeys_p.h"
#include "qttarvelcompat_p.h"

#include <QtCore/QDebug>
#include <QtCore/QMetaProperty>
#include <QtCore/QMetaType>

#include <algorithm>
#include <cmath>
#include <limits>

QT_BEGIN_NAMESPACE

// The warning texts in this file are the ones the protocol's description of the host
// gives, typos included; clients and tests match them: keep their wording.

namespace {

// A JSON number is a double: past 2^53 it no longer tells an integer from its neighbours,
// so no integer type takes a number larger than this in magnitude. numberScore() ranks
// overloads by the same rule.
constexpr double largestExactInteger = 9007199254740991.0;

template<typename T>
bool holds(double number)
{
    const double lowest = std::max(double(std::numeric_limits<T>::lowest()), -largestExactInteger);
    const double highest = std::min(double(std::numeric_limits<T>::max()), largestExactInteger);
    // False for NaN as well.
    return number >= lowest && number <= highest && number == std::trunc(number);
}

template<typename T>
QVariant integer(double number, bool &ok)
{
    ok = holds<T>(number);
    return QVariant::fromValue(ok ? T(number) : T());
}

// A number for one of the integer types, or an invalid variant for any other type. A
// number that the type cannot hold is not converted: Qt would make another integer of
// it, and the method would run with a value that the client never sent.
QVariant integerFromNumber(double number, int targetType, bool &ok)
{
    switch (targetType) {
    case QMetaType::Int:
        return integer<int>(number, ok);
    case QMetaType::UInt:
        return integer<uint>(number, ok);
    case QMetaType::LongLong:
        return integer<qlonglong>(number, ok);
    case QMetaType::ULongLong:
        return integer<qulonglong>(number, ok);
    case QMetaType::Long:
        return integer<long>(number, ok);
    case QMetaType::ULong:
        return integer<ulong>(number, ok);
    case QMetaType::Short:
        return integer<short>(number, ok);
    case QMetaType::UShort:
        return integer<ushort>(number, ok);
    case QMetaType::Char:
        return integer<char>(number, ok);
    case QMetaType::SChar:
        return integer<signed char>(number, ok);
    case QMetaType::UChar:
        return integer<uchar>(number, ok);
    default:
        return QVariant();
    }
}

// Every integer type holds 0.
bool isIntegerType(int type)
{
    bool held = false;
    return integerFromNumber(0, type, held).isValid()
        || (QtTarvelCompat::typeFlags(type) & QMetaType::IsEnumeration)
        || QMetaObjectPublisher::isFlagsType(type);
}

void warnNotConvertible(const QJsonValue &value, int targetType)
{
    qTarvelWarning(QTarvelLog::conversion)
        << "Could not convert argument" << QTarvelLog::Value {value} << "to target type"
        << QtTarvelCompat::typeName(targetType) << '.';
}

} // namespace

bool QMetaObjectPublisher::isFlagsType(int type)
{
    const QMetaType metaType(type);
    const QMetaType::TypeFlags notFlags = QMetaType::PointerToQObject | QMetaType::IsEnumeration
        | QMetaType::SharedPointerToQObject | QMetaType::WeakPointerToQObject
        | QMetaType::TrackingPointerToQObject | QMetaType::IsGadget;
    if (QtTarvelCompat::typeFlags(type) & notFlags)
        return false;

    const QMetaObject *metaObject = metaType.metaObject();
    if (!metaObject)
        return false;

    // A flags type registered as Outer::Options is the enumerator Options of Outer.
    // Qt 6 names it QFlags<Outer::Option>, which finds the same enumerator.
    QByteArray name = QtTarvelCompat::typeName(type);
    if (name.endsWith('>'))
        name.chop(1);
    const QByteArray enumeratorName = name.mid(name.lastIndexOf(':') + 1);
    return metaObject->indexOfEnumerator(enumeratorName.constData()) >= 0;
}

// A number as text, as Qt 5 writes it on both majors: whole numbers as integers, others
// in the shortest digits that read back as the number. Qt 6 writes a one-digit number of
// the fourth decimal place in exponent form ("1e-04") where Qt 5 writes "0.0001"; both
// agree on every other number.
QString QMetaObjectPublisher::numberText(const QJsonValue &number)
{
    QString text = number.toVariant().toString();
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const bool negative = text.startsWith(QLatin1Char('-'));
    const int digit = negative ? 1 : 0;
    if (text.size() == digit + 5 && text.endsWith(QLatin1String("e-04"))
        && text.at(digit).isDigit()) {
        text = QLatin1String(negative ? "-0.000" : "0.000") + text.at(digit);
    }
#endif
    return text;
}

QVariant QMetaObjectPublisher::toVariant(const QJsonValue &value, int targetType, bool *converted,
    QTarvelAbstractTransport *client) const
{
    bool convertedHere = true;
    bool &ok = converted ? *converted : convertedHere;
    ok = true;

    // A plain scalar of its own JSON kind needs none of Qt's generic conversion, which
    // would give the same value.
    switch (targetType) {
    case QMetaType::Int:
        if (value.isDouble()) {
            const double number = value.toDouble();
            if (holds<int>(number))
                return QVariant(int(number));
            ok = false;
            warnNotConvertible(value, targetType);
            return QVariant(int());
        }
        break;
    case QMetaType::Double:
        if (value.isDouble())
            return QVariant(value.toDouble());
        break;
    case QMetaType::Bool:
        if (value.isBool())
            return QVariant(value.toBool());
        break;
    case QMetaType::QString:
        if (value.isString())
            return QVariant(value.toString());
        if (value.isDouble())
            return QVariant(numberText(value));
        break;
    default:
        break;
    }

    if (targetType == QMetaType::QJsonValue)
        return QVariant::fromValue(value);

    if (targetType == QMetaType::QJsonArray) {
        if (!value.isArray()) {
            ok = false;
            qTarvelWarning(QTarvelLog::conversion) << "Cannot not convert non-array argument"
                                                   << QTarvelLog::Value {value} << "to QJsonArray.";
        }
        return QVariant::fromValue(value.toArray());
    }

    if (targetType == QMetaType::QJsonObject) {
        if (!value.isObject()) {
            ok = false;
            qTarvelWarning(QTarvelLog::conversion)
                << "Cannot not convert non-object argument" << QTarvelLog::Value {value}
                << "to QJsonObject.";
        }
        return QVariant::fromValue(value.toObject());
    }

    const QMetaType::TypeFlags typeFlags = QtTarvelCompat::typeFlags(targetType);
    if (typeFlags & QMetaType::PointerToQObject) {
        QObject *object = unwrapObject(value.toObject().value(QTarvelKeys::id).toString(), client);
        // The method would treat an object of another class as its own type and work on
        // the wrong memory: such an object counts as not found.
        if (object) {
            const QMetaObject *expected = QtTarvelCompat::metaObjectForType(targetType);
            if (expected && !object->metaObject()->inherits(expected))
                object = nullptr;
        }
        if (!object) {
            // A null pointer is a fine argument; it is what null asks for.
            ok = value.isNull();
            qTarvelWarning(QTarvelLog::conversion) << "Cannot not convert non-object argument"
                                                   << QTarvelLog::Value {value} << "to QObject*.";
        }
        return QVariant::fromValue(object);
    }

    if (value.isDouble()) {
        const double number = value.toDouble();
        QVariant variant = integerFromNumber(number, targetType, ok);
        // Enumerators and flags are ints, as descriptions give them.
        if (!variant.isValid() && (typeFlags & QMetaType::IsEnumeration)) {
            variant = integer<int>(number, ok);
            QtTarvelCompat::convert(variant, targetType);
        }
        if (!variant.isValid() && isFlagsType(targetType)) {
            const int flags = integer<int>(number, ok).toInt();
            variant = QtTarvelCompat::variantOfType(targetType, &flags);
        }
        if (variant.isValid()) {
            if (!ok)
                warnNotConvertible(value, targetType);
            return variant;
        }
    } else if (isFlagsType(targetType)) {
        ok = false;
        const int flags = 0;
        return QtTarvelCompat::variantOfType(targetType, &flags);
    }

    QVariant variant = value.toVariant();
    if (targetType == QMetaType::QVariant)
        return variant;

    if (!QtTarvelCompat::convert(variant, targetType)) {
        ok = false;
        warnNotConvertible(value, targetType);
        // Where Qt cannot convert at all it leaves an invalid variant, which would make
        // an empty argument and so cancel the whole call: pass the type's default instead.
        if (!variant.isValid())
            variant = QtTarvelCompat::variantOfType(targetType, nullptr);
    }
    return variant;
}

void QMetaObjectPublisher::setProperty(RequestContext &context, QObject *object, int propertyIndex,
    const QJsonValue &value, RequestError *refusal)
{
    const QMetaProperty property = object->metaObject()->property(propertyIndex);
    if (!property.isReadable()) {
        qTarvelWarning(QTarvelLog::conversion)
            << "Cannot set unknown property" << propertyIndex << "of object" << object;
        if (refusal) {
            *refusal = {QTarvelErrorCodes::unknownProperty,
                QStringLiteral("%1 has no property of index %2")
                    .arg(QString::fromLatin1(object->metaObject()->className()))
                    .arg(propertyIndex),
                {}};
        }
        return;
    }
    const QString name = QString::fromLatin1(property.name());
    if (refusal && !property.isWritable()) {
        qTarvelWarning(QTarvelLog::conversion)
            << "Could not write value " << QTarvelLog::Value {value} << "to property"
            << property.name() << "of object" << object;
        *refusal = {QTarvelErrorCodes::readOnlyProperty,
            QStringLiteral("Property %1 is read-only").arg(name), {}};
        return;
    }

    bool converted = true;
    const QVariant variant = toVariant(value, property.userType(), &converted, context.client);
    // A number that an integer property cannot hold is written for no client: the property
    // would take another number than the one sent.
    if (!converted && (refusal || (value.isDouble() && isIntegerType(property.userType())))) {
        if (refusal) {
            *refusal = {QTarvelErrorCodes::valueNotConvertible,
                QStringLiteral("The value does not convert to %1, the type of property %2")
                    .arg(QString::fromLatin1(property.typeName()), name),
                {}};
        }
        return;
    }
    if (livesElsewhere(object)) {
        if (admitsWaitingRequest(context.client, refusal))
            writeInObjectThread(object, propertyIndex, variant, context.client);
        return;
    }
    if (!QtTarvelCompat::writeProperty(property, object, variant)) {
        qTarvelWarning(QTarvelLog::conversion)
            << "Could not write value " << QTarvelLog::Value {value} << "to property"
            << property.name() << "of object" << object;
        if (refusal) {
            *refusal = {QTarvelErrorCodes::valueNotConvertible,
                QStringLiteral("Property %1 did not take the value").arg(name), {}};
        }
    }
}

QT_END_NAMESPACE
