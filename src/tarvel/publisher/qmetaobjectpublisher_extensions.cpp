// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Protocol extensions, enabled per transport by the client's init request, and the
// error answers of the errors extension.

#include "qmetaobjectpublisher_p.h"
#include "publisherkeys_p.h"
#include "qtarvellog_p.h"
#include "qtarvelabstracttransport.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <cmath>

QT_BEGIN_NAMESPACE

const QHash<QString, int> &QMetaObjectPublisher::supportedExtensions()
{
    static const QHash<QString, int> extensions {
        {QTarvelExtensionNames::errors, 1},
        {QTarvelExtensionNames::types, 1},
        {QTarvelExtensionNames::calls, 1},
        {QTarvelExtensionNames::liveness, 1},
        {QTarvelExtensionNames::models, 1},
    };
    return extensions;
}

QJsonObject QMetaObjectPublisher::enableExtensions(
    const QTarvelAbstractTransport *transport, const QJsonObject &requested)
{
    // Only names this host knows are kept, so a client cannot grow the record.
    QHash<QString, int> enabled;
    QJsonObject answer;
    const QHash<QString, int> &supported = supportedExtensions();
    for (auto it = supported.constBegin(); it != supported.constEnd(); ++it) {
        const QJsonValue asked = requested.value(it.key());
        const double version = asked.toDouble(0);
        // A version is a whole number from 1 on; anything else asks for nothing.
        // (std::floor, since converting a huge double to an integer is undefined).
        if (!asked.isDouble() || version < 1 || version != std::floor(version))
            continue;
        const int spoken = int(qMin(version, double(it.value())));
        enabled.insert(it.key(), spoken);
        answer.insert(it.key(), spoken);
    }
    clients[transport].extensions = enabled;
    return answer;
}

int QMetaObjectPublisher::extensionVersion(
    const QTarvelAbstractTransport *transport, const QString &name) const
{
    const QTarvelClientRecord *client = clientRecord(transport);
    return client ? client->extensions.value(name) : 0;
}

bool QMetaObjectPublisher::reportsErrors(const QTarvelAbstractTransport *transport) const
{
    return extensionVersion(transport, QTarvelExtensionNames::errors) > 0;
}

QJsonObject QMetaObjectPublisher::makeErrorResponse(const QJsonValue &id, const RequestError &error)
{
    QJsonObject errorObject = error.details;
    errorObject.insert(QTarvelKeys::code, error.code);
    errorObject.insert(QTarvelKeys::message, error.message);

    QJsonObject response;
    response.insert(QTarvelKeys::type, TypeResponse);
    response.insert(QTarvelKeys::id, id);
    response.insert(QTarvelKeys::data, QJsonValue::Null);
    response.insert(QTarvelKeys::error, errorObject);
    return response;
}

bool QMetaObjectPublisher::reportError(QTarvelAbstractTransport *transport,
    const QJsonObject &request, const RequestError &error) const
{
    const auto idIt = request.constFind(QTarvelKeys::id);
    if (idIt == request.constEnd() || !reportsErrors(transport))
        return false;
    deliver(transport, OutgoingMessage(makeErrorResponse(*idIt, error)));
    return true;
}

void QMetaObjectPublisher::handleRefusedMessage(
    const QJsonObject &envelope, const QString &reason, QTarvelAbstractTransport *transport)
{
    const QTarvelLogClientScope logClient(transport);
    if (Q_UNLIKELY(QTarvelLog::messages().isDebugEnabled())) {
        QTarvelLog::traceMessage(QByteArray("in (a message that ") + reason.toUtf8() + ')',
            transport, envelope.value(QTarvelKeys::type).toInt(-1),
            QJsonDocument(envelope).toJson(QJsonDocument::Compact));
    }
    // Only a request whose id could be read is answered, or even looked at.
    const auto idIt = envelope.constFind(QTarvelKeys::id);
    if (idIt == envelope.constEnd())
        return;
    if (!transports().contains(transport)) {
        qTarvelWarning(QTarvelLog::dispatch)
            << "Refusing to handle message of unknown transport:" << transport;
        return;
    }
    const RequestError error {
        QTarvelErrorCodes::malformedMessage, QStringLiteral("The message %1").arg(reason), {}};
    const auto typeIt = envelope.constFind(QTarvelKeys::type);
    if (typeIt == envelope.constEnd()) {
        // The log line quotes the refusal where it always stood, beside the id, so that
        // what operators match on stays as it was.
        QJsonObject quoted = envelope;
        quoted.insert(QStringLiteral("__refused__"),
            QJsonObject {{QTarvelKeys::code, error.code}, {QTarvelKeys::message, error.message}});
        qTarvelWarning(QTarvelLog::dispatch, "JSON message object is missing the type property: %s",
            QTarvelLog::quoted(quoted).constData());
        return;
    }
    if (reportError(transport, envelope, error))
        return;
    // A client without the errors extension still learns that its call failed, in the
    // form of any refused call.
    if (typeIt->toInt(-1) == TypeInvokeMethod)
        deliver(transport, OutgoingMessage::response(*idIt, QJsonValue::Null));
}

QT_END_NAMESPACE
