// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "accessgate_p.h"
#include "qtarvelaccesspolicy.h"

// Decides what a client may see, call, write or connect to by passing each question to the host's
// policy. Without a policy the answer is yes, except that maySee() still applies isolation. The
// gate keeps no record of its decisions, so a new policy counts from the next question on.
QT_BEGIN_NAMESPACE

bool QTarvelAccessGate::maySee(QTarvelAbstractTransport *client, const QString &id,
    const QObject *object, const QVector<QTarvelAbstractTransport *> *knownTo) const
{
    // Isolation comes first and the policy cannot override it. A null knownTo skips it, while an
    // empty list shuts out every client.
    if (m_isolate && knownTo && !knownTo->contains(client))
        return false;
    return !m_policy || m_policy->canSeeObject(client, id, object);
}

QVector<QTarvelAbstractTransport *> QTarvelAccessGate::clientsThatSee(
    const QVector<QTarvelAbstractTransport *> &candidates, const QString &id,
    const QObject *object) const
{
    // Only the policy filters here; isolation is left to the choice of candidates.
    if (!m_policy)
        return candidates;
    QVector<QTarvelAbstractTransport *> visible;
    for (QTarvelAbstractTransport *client : candidates) {
        if (m_policy->canSeeObject(client, id, object))
            visible.append(client);
    }
    return visible;
}

bool QTarvelAccessGate::mayInvoke(
    QTarvelAbstractTransport *client, const QObject *object, const QMetaMethod &method) const
{
    return !m_policy || m_policy->canInvokeMethod(client, object, method);
}

bool QTarvelAccessGate::mayWrite(
    QTarvelAbstractTransport *client, const QObject *object, const QMetaProperty &property) const
{
    return !m_policy || m_policy->canWriteProperty(client, object, property);
}

bool QTarvelAccessGate::mayConnect(
    QTarvelAbstractTransport *client, const QObject *object, const QMetaMethod &signal) const
{
    return !m_policy || m_policy->canConnectToSignal(client, object, signal);
}

QT_END_NAMESPACE
