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

#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QSharedPointer>
#include <QtCore/QVector>
#include <QtCore/private/qobject_p.h>

QT_BEGIN_NAMESPACE

class QMetaObjectPublisher;
class QTarvelAbstractTransport;

// A connected transport that lives in another thread than its channel. Its destruction
// is recorded as it begins, in its own thread; the channel handles its messages and
// sends to it only while holding the lock and finding it alive, so the transport's
// destructor waits for those to end and nothing touches it afterwards.
struct QTarvelForeignTransport
{
    QRecursiveMutex mutex;
    QTarvelAbstractTransport *transport = nullptr;
    bool alive = true;
    QMetaObject::Connection deathWatch;
};

class Q_TARVEL_EXPORT QTarvelPrivate : public QObjectPrivate
{
    Q_DECLARE_PUBLIC(QTarvel)
public:
    QVector<QTarvelAbstractTransport *> transports;
    QMetaObjectPublisher *publisher = nullptr;
    QHash<const QTarvelAbstractTransport *, QSharedPointer<QTarvelForeignTransport>>
        foreignTransports;

    static QTarvelPrivate *get(QTarvel *channel) { return channel->d_func(); }
    static const QTarvelPrivate *get(const QTarvel *channel) { return channel->d_func(); }

    void init();
    void _q_transportDestroyed(QObject *object);
    void forgetForeignTransport(const QTarvelAbstractTransport *transport);
};

QT_END_NAMESPACE

#endif // QTARVEL_P_H
