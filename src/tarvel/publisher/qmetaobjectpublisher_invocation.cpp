// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Method invocation and overload resolution.

#include "qmetaobjectpublisher_p.h"

QT_BEGIN_NAMESPACE

// TODO(calls issue): the whole file.
QVariant QMetaObjectPublisher::invokeMethod(QObject *, const QMetaMethod &, const QJsonArray &)
{
    return QVariant::fromValue(QJsonValue());
}

QVariant QMetaObjectPublisher::invokeMethod(QObject *, int, const QJsonArray &)
{
    return QVariant::fromValue(QJsonValue());
}

QVariant QMetaObjectPublisher::invokeMethod(QObject *, const QByteArray &, const QJsonArray &)
{
    return QVariant::fromValue(QJsonValue());
}

int QMetaObjectPublisher::methodOverloadBadness(const QMetaMethod &, const QJsonArray &) const
{
    return 0;
}

int QMetaObjectPublisher::conversionScore(const QJsonValue &, int) const
{
    return 0;
}

QT_END_NAMESPACE
