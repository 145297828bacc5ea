// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QQMLTARVELATTACHED_P_H
#define QQMLTARVELATTACHED_P_H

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

#include "qqmltarvelattached.h"

#include <QtCore/private/qobject_p.h>

QT_BEGIN_NAMESPACE

class QQmlTarvelAttachedPrivate : public QObjectPrivate
{
    Q_DECLARE_PUBLIC(QQmlTarvelAttached)
public:
    QString id;
};

QT_END_NAMESPACE

#endif // QQMLTARVELATTACHED_P_H
