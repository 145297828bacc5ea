// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "recordingtexttransport.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QThread>

// Keeps outgoing texts as raw bytes, parsing them only when messages() is called, and passes
// incoming text to the base class.
RecordingTextTransport::RecordingTextTransport(QObject *parent)
    : QTarvelAbstractTextTransport(parent)
{
}

void RecordingTextTransport::sendTextMessage(const QByteArray &text)
{
    // Both lists grow together, so one index finds a text and its thread.
    texts.append(text);
    sendingThreads.append(QThread::currentThread());
}

bool RecordingTextTransport::receive(const QByteArray &text, int maxNestingDepth)
{
    return receiveTextMessage(text, nullptr, maxNestingDepth);
}

QVector<QJsonObject> RecordingTextTransport::messages() const
{
    QVector<QJsonObject> parsed;
    // Text that is not a JSON object yields an empty object, keeping indexes aligned.
    for (const QByteArray &text : texts)
        parsed.append(QJsonDocument::fromJson(text).object());
    return parsed;
}
