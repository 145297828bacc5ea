// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qttarvelcompat_p.h"

#include <QtCore/private/qmetaobject_p.h>

QT_BEGIN_NAMESPACE

namespace QtTarvelCompat {

// Qt 6 reads the declared name from the meta-object's data, where moc leaves it for
// every type that is not built in.
QByteArray propertyTypeName(const QMetaProperty &property)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QMetaObject *metaObject = property.enclosingMetaObject();
    if (metaObject && property.relativePropertyIndex() >= 0) {
        const QMetaObjectPrivate *d = QMetaObjectPrivate::get(metaObject);
        const uint typeInfo = metaObject->d.data[d->propertyData
            + property.relativePropertyIndex() * QMetaObjectPrivate::IntsPerProperty + 1];
        if (typeInfo & IsUnresolvedType) {
            const uint index = typeInfo & TypeNameIndexMask;
            const uint offset = metaObject->d.stringdata[2 * index];
            const uint length = metaObject->d.stringdata[2 * index + 1];
            return QByteArray(reinterpret_cast<const char *>(metaObject->d.stringdata) + offset,
                qsizetype(length));
        }
    }
#endif
    return QByteArray(property.typeName());
}

} // namespace QtTarvelCompat

QT_END_NAMESPACE
