// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Result wrapping: turning values into JSON, publishing objects found in them.

#include "qmetaobjectpublisher_p.h"

QT_BEGIN_NAMESPACE

// TODO(wrapping issue): objects, lists, maps, script values.
QJsonValue QMetaObjectPublisher::wrapResult(const QVariant &result, QTarvelAbstractTransport *,
                                            const QString &)
{
    return QJsonValue::fromVariant(result);
}

QJsonArray QMetaObjectPublisher::wrapList(const QVariantList &list,
                                          QTarvelAbstractTransport *transport,
                                          const QString &ownerId)
{
    QJsonArray array;
    for (const QVariant &element : list)
        array.append(wrapResult(element, transport, ownerId));
    return array;
}

QJsonObject QMetaObjectPublisher::wrapMap(const QVariantMap &map,
                                          QTarvelAbstractTransport *transport,
                                          const QString &ownerId)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.insert(it.key(), wrapResult(it.value(), transport, ownerId));
    return object;
}

QT_END_NAMESPACE
