// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "recordingtransport.h"

#include <QtCore/QJsonDocument>

// Plays the client's side of a channel in memory. Requests go out through deliver() as a signal,
// and whatever is sent back lands in messages through sendMessage(). init() and invoke() look for
// their answer as soon as deliver() returns, so they find only answers sent during that call.
RecordingTransport::RecordingTransport(QObject *parent)
    : QTarvelAbstractTransport(parent)
{
}

void RecordingTransport::sendMessage(const QJsonObject &message)
{
    // Recorded first, so that slots of messageSent() and the onSend callback already find the
    // message in the list.
    messages.append(message);
    Q_EMIT messageSent(message);
    if (onSend)
        onSend(message);
}

void RecordingTransport::deliver(const QJsonObject &message)
{
    Q_EMIT messageReceived(message, this);
}

void RecordingTransport::deliver(const char *json)
{
    deliver(jsonObject(json));
}

QJsonObject RecordingTransport::init(const QJsonValue &id)
{
    const int before = messages.size();
    deliver(QJsonObject {{QStringLiteral("type"), 3}, {QStringLiteral("id"), id}});
    // Exactly one new message must have arrived: with 4 before, anything but 5 now gives an empty
    // object.
    if (messages.size() != before + 1)
        return QJsonObject();
    return messages.last().value(QStringLiteral("data")).toObject();
}

QJsonValue RecordingTransport::invoke(
    const QString &object, const QString &method, const QJsonArray &args)
{
    // Incremented before use, so the first request has id 1001.
    const int id = ++m_nextRequestId;
    deliver(QJsonObject {{QStringLiteral("type"), 6}, {QStringLiteral("object"), object},
        {QStringLiteral("method"), method}, {QStringLiteral("args"), args},
        {QStringLiteral("id"), id}});
    // Searches the whole list by type and id, because other messages may have been recorded around
    // the answer.
    for (const QJsonObject &message : qAsConst(messages)) {
        if (message.value(QStringLiteral("type")).toInt() == 10
            && message.value(QStringLiteral("id")).toInt() == id) {
            return message.value(QStringLiteral("data"));
        }
    }
    return QJsonValue(QJsonValue::Undefined);
}

QVector<QJsonObject> RecordingTransport::takeMessages()
{
    QVector<QJsonObject> taken;
    // The swap leaves messages empty for the next step of a test.
    taken.swap(messages);
    return taken;
}

QVector<QJsonObject> RecordingTransport::messagesOfType(int type) const
{
    QVector<QJsonObject> result;
    for (const QJsonObject &message : messages) {
        if (message.value(QStringLiteral("type")).toInt() == type)
            result.append(message);
    }
    return result;
}

QJsonObject jsonObject(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    // A valid array is refused too; qFatal() ends the program, so callers never get a half-read
    // message.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("Test fixture: invalid JSON object: %s", json);
    return document.object();
}
