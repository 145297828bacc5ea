// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "lifetimetoken_p.h"

QT_BEGIN_NAMESPACE

QSharedPointer<QTarvelLifetimeToken> QTarvelLifetimeToken::watching(const QObject *object)
{
    const auto token = QSharedPointer<QTarvelLifetimeToken>::create();
    QTarvelLifetimeToken *const raw = token.data();
    // The connection holds a weak reference: the token goes with its last owner, and the
    // connection with it.
    const QWeakPointer<QTarvelLifetimeToken> weak = token;
    raw->watch = QObject::connect(object, &QObject::destroyed, [weak] {
        if (const QSharedPointer<QTarvelLifetimeToken> life = weak.toStrongRef()) {
            QMutexLocker locker(&life->mutex);
            life->alive = false;
        }
    });
    return token;
}

QTarvelLifetimeToken::~QTarvelLifetimeToken()
{
    QObject::disconnect(watch);
}

QT_END_NAMESPACE
