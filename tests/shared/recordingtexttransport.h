// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef RECORDINGTEXTTRANSPORT_H
#define RECORDINGTEXTTRANSPORT_H

#include <QtTarvel/QTarvelAbstractTextTransport>

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QVector>

class QThread;

// An in-memory transport of a text medium: records the text of every message sent to it,
// with the thread that sent it, and reads its "client's" text as the library's
// transports do.
class RecordingTextTransport : public QTarvelAbstractTextTransport
{
    Q_OBJECT
public:
    explicit RecordingTextTransport(QObject *parent = nullptr);

    void sendTextMessage(const QByteArray &text) override;

    // Hands the text to receiveTextMessage(): returns whether it was read.
    bool receive(const QByteArray &text, int maxNestingDepth = DefaultMaxNestingDepth);

    QVector<QByteArray> texts;
    QVector<QThread *> sendingThreads;
    // The texts parsed.
    QVector<QJsonObject> messages() const;
};

#endif // RECORDINGTEXTTRANSPORT_H
