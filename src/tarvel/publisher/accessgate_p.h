// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef ACCESSGATE_P_H
#define ACCESSGATE_P_H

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

#include <QtCore/QVector>

QT_BEGIN_NAMESPACE

class QMetaMethod;
class QMetaProperty;
class QObject;
class QString;
class QTarvelAbstractTransport;
class QTarvelAccessPolicy;

// What a client may reach: the host's access policy, and the isolation of objects
// published on the fly, which only the clients they were sent to may reach. Every path
// asks here: descriptions, calls, writes, signals, batches, arguments and type information.
class QTarvelAccessGate
{
public:
    QTarvelAccessPolicy *policy() const { return m_policy; }
    void setPolicy(QTarvelAccessPolicy *policy) { m_policy = policy; }
    bool isolates() const { return m_isolate; }
    void setIsolates(bool isolate) { m_isolate = isolate; }

    // Whether the client may see the object published under id. For an object published
    // on the fly, knownTo lists the clients it was sent to, which isolation holds to.
    bool maySee(QTarvelAbstractTransport *client, const QString &id, const QObject *object,
        const QVector<QTarvelAbstractTransport *> *knownTo = nullptr) const;
    // Of the candidates, the clients that the policy lets see the object.
    QVector<QTarvelAbstractTransport *> clientsThatSee(
        const QVector<QTarvelAbstractTransport *> &candidates, const QString &id,
        const QObject *object) const;
    bool mayInvoke(
        QTarvelAbstractTransport *client, const QObject *object, const QMetaMethod &method) const;
    bool mayWrite(QTarvelAbstractTransport *client, const QObject *object,
        const QMetaProperty &property) const;
    bool mayConnect(
        QTarvelAbstractTransport *client, const QObject *object, const QMetaMethod &signal) const;

private:
    QTarvelAccessPolicy *m_policy = nullptr;
    bool m_isolate = false;
};

QT_END_NAMESPACE

#endif // ACCESSGATE_P_H
