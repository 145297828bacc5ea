// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Conversion of JSON values to the meta-types of parameters and properties, and
// property writes.

#include "qmetaobjectpublisher_p.h"

QT_BEGIN_NAMESPACE

// TODO(calls issue): the whole file.
bool isFlagsType(int)
{
    return false;
}

QVariant QMetaObjectPublisher::toVariant(const QJsonValue &value, int) const
{
    return value.toVariant();
}

void QMetaObjectPublisher::setProperty(QObject *, int, const QJsonValue &)
{
}

QT_END_NAMESPACE
