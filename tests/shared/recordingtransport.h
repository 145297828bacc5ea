// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef RECORDINGTRANSPORT_H
#define RECORDINGTRANSPORT_H

#include <QtTarvel/QTarvelAbstractTransport>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QVector>

#include <functional>

// An in-memory transport: records every message sent to it and delivers messages
// from its "client" through messageReceived().
class RecordingTransport : public QTarvelAbstractTransport
{
    Q_OBJECT
public:
    explicit RecordingTransport(QObject *parent = nullptr);

    void sendMessage(const QJsonObject &message) override;

    // Emits messageReceived() with this transport.
    void deliver(const QJsonObject &message);
    // Parses the JSON text first, so tests can write messages as they appear on the wire.
    void deliver(const char *json);

    // Delivers an init request and returns the data of its response.
    QJsonObject init(const QJsonValue &id = 0);
    // Delivers an invokeMethod request and returns the data of its response, or an
    // undefined value when no response came.
    QJsonValue invoke(const QString &object, const QString &method, const QJsonArray &args = {});

    QVector<QJsonObject> messages;
    QVector<QJsonObject> takeMessages();
    // Messages of one type, in order.
    QVector<QJsonObject> messagesOfType(int type) const;

    // Runs during sendMessage, after the message has been recorded.
    std::function<void(const QJsonObject &)> onSend;

private:
    int m_nextRequestId = 1000;

Q_SIGNALS:
    void messageSent(const QJsonObject &message);
};

QJsonObject jsonObject(const char *json);

#endif // RECORDINGTRANSPORT_H
