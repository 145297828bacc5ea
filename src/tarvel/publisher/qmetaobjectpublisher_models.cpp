// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The models extension, as the engine answers it: requests about a model go to the
// model relay, which tells clients what changed in the windows they hold.

#include "qmetaobjectpublisher_p.h"
#include "publisherkeys_p.h"
#include "qtarvelaccesspolicy.h"
#include "qtarvellog_p.h"

#include <QtCore/QAbstractItemModel>

QT_BEGIN_NAMESPACE

void QMetaObjectPublisher::answerModelRequest(int type, QObject *target, const QString &id,
    const QJsonObject &message, QTarvelAbstractTransport *transport)
{
    if (!modelRelay)
        modelRelay = new QTarvelModelRelay(this, updateInterval, this);
    QTarvelModelRelay::Refusal refusal;
    const QJsonValue data = modelRelay->handleRequest(
        type, qobject_cast<QAbstractItemModel *>(target), id, message, transport, &refusal);
    // The model's code ran: the client may be gone.
    if (!clientRecord(transport) && !transports().contains(transport))
        return;
    if (!refusal.isEmpty()) {
        qTarvelWarning(QTarvelLog::dispatch).noquote()
            << "Refusing a model request:" << refusal.message;
        if (reportError(transport, message, {refusal.code, refusal.message, {}}))
            return;
    }
    if (message.contains(QTarvelKeys::id)) {
        deliver(transport,
            OutgoingMessage::response(
                message.value(QTarvelKeys::id), refusal.isEmpty() ? data : QJsonValue::Null));
    }
}

bool QMetaObjectPublisher::modelClientIsIdle(const QTarvelAbstractTransport *client) const
{
    const QTarvelClientRecord *record = clientRecord(client);
    return record && record->paced && record->idle;
}

void QMetaObjectPublisher::sendModelChanges(
    QTarvelAbstractTransport *client, const QJsonObject &message)
{
    setClientIsIdle(client, false);
    deliver(client, OutgoingMessage(message));
}

QJsonValue QMetaObjectPublisher::modelValue(
    const QVariant &value, QTarvelAbstractTransport *client, const QString &modelId)
{
    return wrapResult(value, client, modelId);
}

bool QMetaObjectPublisher::mayEditModel(QTarvelAbstractTransport *client,
    const QAbstractItemModel *model, const QModelIndex &index, int role) const
{
    const QTarvelAccessPolicy *policy = accessGate.policy();
    return !policy || policy->canEditModel(client, model, index, role);
}

QT_END_NAMESPACE
