// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef UNREGISTEREDTYPES_P_H
#define UNREGISTEREDTYPES_P_H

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

#include "qttarvelglobal.h"

#include <QtCore/QByteArray>
#include <QtCore/QVariant>

QT_BEGIN_NAMESPACE

class QMetaMethod;
class QMetaProperty;
class QObject;

// Types that the meta-type system does not know. Qt 6 knows every type that moc saw; Qt 5
// knows a template instance (QList<Part*>, QMap<QString, Part*>) or a pointer to a class of
// the host's only once it is registered, and until then a method that returns one answers
// null and a property of one reads as null. The common containers are registered by the
// library itself (QtTarvelCompat::registerContainerTypes()); for the others the host is
// told, once per type in the process, what to register.
namespace QTarvelUnregisteredTypes {

// Whether a type of this name would be sent as something else than null once registered:
// a list or map that Qt can iterate, or an object pointer.
bool answersOnceRegistered(const QByteArray &typeName);

// For a method whose return type the meta-type system does not know.
void reportReturnType(const QMetaMethod &method);

// The property's value as QMetaProperty::read gives it, and the report if its type is one
// that the meta-type system does not know.
QVariant read(const QMetaProperty &property, const QObject *object);

} // namespace QTarvelUnregisteredTypes

QT_END_NAMESPACE

#endif // UNREGISTEREDTYPES_P_H
