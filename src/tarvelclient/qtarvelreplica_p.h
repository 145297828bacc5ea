// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELREPLICA_P_H
#define QTARVELREPLICA_P_H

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

#include "qtarvelreplica.h"

QT_BEGIN_NAMESPACE

// The replica that a client makes: its meta-object is the one built from the host's
// description, so it answers metaObject() and qt_metacall() itself. It has no Q_OBJECT of
// its own on purpose: moc would give it a fixed meta-object in the place of the built one.
class QTarvelDynamicReplica final : public QTarvelReplica
{
public:
    QTarvelDynamicReplica(QTarvelReplicaPrivate &dd, QObject *parent);

    const QMetaObject *metaObject() const override;
    void *qt_metacast(const char *name) override;
    int qt_metacall(QMetaObject::Call call, int id, void **argv) override;

protected:
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;
};

QT_END_NAMESPACE

#endif // QTARVELREPLICA_P_H
