// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVEL_P_H
#define QTARVEL_P_H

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

#include "qtarvel.h"

#include <QtCore/QVector>
#include <QtCore/private/qobject_p.h>

QT_BEGIN_NAMESPACE

class QMetaObjectPublisher;
class QTarvelAbstractTransport;

class Q_TARVEL_EXPORT QTarvelPrivate : public QObjectPrivate
{
    Q_DECLARE_PUBLIC(QTarvel)
public:
    QVector<QTarvelAbstractTransport *> transports;
    QMetaObjectPublisher *publisher = nullptr;

    static QTarvelPrivate *get(QTarvel *channel) { return channel->d_func(); }
    static const QTarvelPrivate *get(const QTarvel *channel) { return channel->d_func(); }

    void init();
    void _q_transportDestroyed(QObject *object);
};

QT_END_NAMESPACE

#endif // QTARVEL_P_H
