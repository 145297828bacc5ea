// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTTARVELCOMPAT_P_H
#define QTTARVELCOMPAT_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the QtTarvel API. It exists purely as an
// implementation detail. This header file may change from version to
// version without notice, or even be removed.
//
// We mean it.
//

// The one place that knows which Qt major the module is built with. Where Qt 6 gave a
// call another meaning, the helpers here keep the meaning that Qt 5.15 has, so that
// clients see the same messages from either build.

#include "qttarvelglobal.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QLocale>
#include <QtCore/QMetaProperty>
#include <QtCore/QMetaType>
#include <QtCore/QVariant>
#include <QtCore/private/qobject_p.h>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#    include <QtCore/private/qobject_p_p.h>
#endif

QT_BEGIN_NAMESPACE

namespace QtTarvelCompat {

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using ListSize = qsizetype;
#else
using ListSize = int;
#endif

// A variant of the given type copied from data, or default constructed for nullptr.
inline QVariant variantOfType(int type, const void *data)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QVariant(QMetaType(type), data);
#else
    return QVariant(type, data);
#endif
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// Conversions of the values that JSON gives which Qt 6 makes and Qt 5.15 refuses: a string
// into a list of its characters, lists and maps into CBOR and JSON containers and byte
// array lists, anything into a CBOR simple type.
inline bool isQt6OnlyConversion(int from, int to)
{
    if (to == QMetaType::QCborSimpleType)
        return from != to;
    switch (from) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return to == QMetaType::QVariantList;
    case QMetaType::QVariantList:
        return to == QMetaType::QByteArrayList || to == QMetaType::QCborArray
            || to == QMetaType::QJsonArray;
    case QMetaType::QVariantMap:
        return to == QMetaType::QCborMap || to == QMetaType::QJsonObject;
    default:
        return false;
    }
}
#endif

inline bool canConvert(const QVariant &variant, int targetType)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (isQt6OnlyConversion(variant.userType(), targetType))
        return false;
    return variant.canConvert(QMetaType(targetType));
#else
    return variant.canConvert(targetType);
#endif
}

// On failure Qt 5 leaves an invalid variant, Qt 6 a default value of the target type.
inline bool convert(QVariant &variant, int targetType)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (isQt6OnlyConversion(variant.userType(), targetType)) {
        variant = QVariant();
        return false;
    }
    return variant.convert(QMetaType(targetType));
#else
    return variant.convert(targetType);
#endif
}

// Qt 6 also marks QFlags types as enumerations; as in Qt 5 they are not.
inline QMetaType::TypeFlags typeFlags(int type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QMetaType metaType(type);
    QMetaType::TypeFlags flags = metaType.flags();
    if ((flags & QMetaType::IsEnumeration) && qstrncmp(metaType.name(), "QFlags<", 7) == 0)
        flags &= ~QMetaType::TypeFlags(QMetaType::IsEnumeration | QMetaType::IsUnsignedEnumeration);
    return flags;
#else
    return QMetaType::typeFlags(type);
#endif
}

inline const QMetaObject *metaObjectForType(int type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QMetaType(type).metaObject();
#else
    return QMetaType::metaObjectForType(type);
#endif
}

inline int typeIdFromName(const char *name)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QMetaType::fromName(name).id();
#else
    return QMetaType::type(name);
#endif
}

inline const char *typeName(int type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QMetaType(type).name();
#else
    return QMetaType::typeName(type);
#endif
}

// Qt 5 writes a QObject pointer, null included, into a property of any QObject subclass
// pointer type; Qt 6 refuses a null one. The pointer is of the property's class or null.
inline bool writeProperty(const QMetaProperty &property, QObject *object, const QVariant &value)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (value.userType() == QMetaType::QObjectStar
        && (property.metaType().flags() & QMetaType::PointerToQObject)) {
        QObject *pointer = value.value<QObject *>();
        return property.write(object, QVariant(property.metaType(), &pointer));
    }
#endif
    return property.write(object, value);
}

// Whether a host value is published as an array: variant, string and byte array lists and
// the sequential containers. Qt 6 would also take a string or a byte array for a list of
// its characters.
inline bool isSequentialContainer(const QVariant &variant)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    switch (variant.userType()) {
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QByteArrayList:
        return true;
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return false;
    default:
        return variant.canConvert<QVariantList>();
    }
#else
    return variant.canConvert<QVariantList>();
#endif
}

// QJsonValue::fromVariant as Qt 5 has it. Qt 6 keeps 64-bit integers exact where Qt 5 goes
// through double, writes short integers as numbers where Qt 5 writes their text, and
// converts list and map elements by its own rules.
inline QJsonValue jsonFromVariant(const QVariant &variant)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    switch (variant.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return QJsonValue(variant.toDouble());
    case QMetaType::Short:
    case QMetaType::UShort: {
        const QString text = variant.toString();
        return text.isEmpty() ? QJsonValue() : QJsonValue(text);
    }
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &element : variant.toList())
            array.append(jsonFromVariant(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = variant.toMap();
        QJsonObject object;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            object.insert(it.key(), jsonFromVariant(it.value()));
        return object;
    }
    case QMetaType::QVariantHash: {
        const QVariantHash hash = variant.toHash();
        QJsonObject object;
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            object.insert(it.key(), jsonFromVariant(it.value()));
        return object;
    }
    default:
        return QJsonValue::fromVariant(variant);
    }
#else
    return QJsonValue::fromVariant(variant);
#endif
}

inline QJsonArray jsonFromVariantList(const QVariantList &list)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QJsonArray array;
    for (const QVariant &element : list)
        array.append(jsonFromVariant(element));
    return array;
#else
    return QJsonArray::fromVariantList(list);
#endif
}

// The text of a number in JSON as Qt 5.15's QJsonDocument writes it, for the text
// transports. Qt 6 writes some numbers another way (1e+16 for 10000000000000000, 1e-04 for
// 0.0001) and 64-bit integers exactly where Qt 5 writes the nearest double.
inline QByteArray jsonNumberText(const QJsonValue &value)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const double number = value.toDouble();
    if (!qIsFinite(number))
        return QByteArrayLiteral("null");
    // Qt 5 writes integers below 2^64 in full, other numbers in the shortest form that
    // reads back the same, with an exponent below 10^-4 and from five digits past the
    // significant ones up.
    const double magnitude = qAbs(number);
    if (magnitude < 18446744073709551616.0 && magnitude == double(quint64(magnitude)))
        return number == 0 ? QByteArrayLiteral("0")
                           : QByteArray::number(number, 'f', QLocale::FloatingPointShortest);
    const QByteArray scientific = QByteArray::number(number, 'e', QLocale::FloatingPointShortest);
    const int e = scientific.indexOf('e');
    const int exponent = scientific.mid(e + 1).toInt();
    int digits = 0;
    for (int i = 0; i < e; ++i)
        digits += scientific.at(i) >= '0' && scientific.at(i) <= '9';
    if (exponent < -4 || exponent >= digits + 5)
        return scientific;
    return QByteArray::number(number, 'f', QLocale::FloatingPointShortest);
#else
    const QByteArray text = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
#endif
}

// Qt 5 knows the meta-type of a template instance such as QVector<int> or
// QMap<QString, bool> only once something registers it, and until then calls a method
// that returns one as if it returned nothing; Qt 6 knows every type that moc saw. This
// registers the containers of Qt's own value types and of QObject*, under each spelling
// that moc may give them, so that both majors answer alike; it does nothing on Qt 6.
void registerContainerTypes();

// The type of a property as its class declares it ("Options"), which Qt 5 gives; Qt 6
// gives the meta-type's name ("QFlags<Outer::Option>") where it knows the type.
QByteArray propertyTypeName(const QMetaProperty &property);

// The sender that Qt is delivering a signal of to receiver, unverified; see
// SignalHandler::currentSender.
inline const QObject *currentSender(const QObject *receiver)
{
    const QObjectPrivate *d = QObjectPrivate::get(const_cast<QObject *>(receiver));
    const QObjectPrivate::ConnectionData *data = d->connections.loadRelaxed();
    if (!data || !data->currentSender)
        return nullptr;
    return data->currentSender->sender;
}

} // namespace QtTarvelCompat

QT_END_NAMESPACE

#endif // QTTARVELCOMPAT_P_H
