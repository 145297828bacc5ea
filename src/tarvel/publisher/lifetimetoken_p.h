// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef LIFETIMETOKEN_P_H
#define LIFETIMETOKEN_P_H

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

#include "qttarvelglobal.h"

#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>

QT_BEGIN_NAMESPACE

// The life of an object of another thread, as this thread may know it. Its destruction is
// recorded as it begins, in its own thread. Whatever reads the object, or posts work to
// it, does so holding the lock and finding it alive: the object's destructor waits for
// that to end, and nothing touches the object afterwards. The lock is held for no more
// than that, never while host code or a transport runs, which may wait for the object's
// thread in turn.
struct QTarvelLifetimeToken
{
    QRecursiveMutex mutex;
    bool alive = true;
    QMetaObject::Connection watch;

    // A token that the object's destruction ends.
    static QSharedPointer<QTarvelLifetimeToken> watching(const QObject *object);
    ~QTarvelLifetimeToken();
};

QT_END_NAMESPACE

#endif // LIFETIMETOKEN_P_H
