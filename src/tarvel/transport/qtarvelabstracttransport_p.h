// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELABSTRACTTRANSPORT_P_H
#define QTARVELABSTRACTTRANSPORT_P_H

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

#include "qtarvelabstracttransport.h"

#include <QtCore/private/qobject_p.h>

QT_BEGIN_NAMESPACE

// The private part of every transport: empty today, the place for what later versions add
// without changing the size of the public classes.
class Q_TARVEL_EXPORT QTarvelAbstractTransportPrivate : public QObjectPrivate
{
    Q_DECLARE_PUBLIC(QTarvelAbstractTransport)
public:
    QTarvelAbstractTransportPrivate();
    ~QTarvelAbstractTransportPrivate() override;
};

QT_END_NAMESPACE

#endif // QTARVELABSTRACTTRANSPORT_P_H
