// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef REFUSALS_P_H
#define REFUSALS_P_H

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

#include "qmetaobjectpublisher_p.h"

QT_BEGIN_NAMESPACE

class QMetaMethod;

// The refusals that clients which enabled the errors extension receive, each made in one
// place: clients match their codes, and people read their texts.
namespace QTarvelRefusals {
using RequestError = QMetaObjectPublisher::RequestError;

RequestError unknownObject(const QString &name);
RequestError destroyedObject(const QString &name);
RequestError destroyedArgument();
RequestError accessDenied();
RequestError tooManyWrappedObjects();
RequestError tooManyWaitingRequests();

RequestError unknownMethod(const QString &message);
RequestError uncallableMethod(const QObject *object, const QString &method);
RequestError noMatchingOverload(const QString &message, const QJsonArray &candidates);
RequestError argumentCount(const QString &signature, int given);
} // namespace QTarvelRefusals

QT_END_NAMESPACE

#endif // REFUSALS_P_H
