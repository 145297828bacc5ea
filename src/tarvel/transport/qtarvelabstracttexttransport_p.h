// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELABSTRACTTEXTTRANSPORT_P_H
#define QTARVELABSTRACTTEXTTRANSPORT_P_H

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

#include "qtarvelabstracttexttransport.h"
#include "qtarvelabstracttransport_p.h"

QT_BEGIN_NAMESPACE

class Q_TARVEL_EXPORT QTarvelAbstractTextTransportPrivate : public QTarvelAbstractTransportPrivate
{
    Q_DECLARE_PUBLIC(QTarvelAbstractTextTransport)
public:
    QTarvelAbstractTextTransportPrivate();
    ~QTarvelAbstractTextTransportPrivate() override;
};

QT_END_NAMESPACE

#endif // QTARVELABSTRACTTEXTTRANSPORT_P_H
