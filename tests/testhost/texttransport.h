// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef TEXTTRANSPORT_H
#define TEXTTRANSPORT_H

#include <QtTarvel/QTarvelAbstractTextTransport>

#include <QtCore/QByteArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace TestHost {

// An in-process transport that speaks JSON text, as a socket or a bridge into a browser
// would: keeps the latest message the channel sent, and delivers a request given as text.
// Both are inline, so that a measured loop that calls them compiles as it would with the
// class written beside it.
class TextTransport : public QTarvelAbstractTextTransport
{
    Q_OBJECT
public:
    using QTarvelAbstractTextTransport::QTarvelAbstractTextTransport;

    void sendTextMessage(const QByteArray &message) override { lastText = message; }
    void receive(const QByteArray &text)
    {
        Q_EMIT messageReceived(QJsonDocument::fromJson(text).object(), this);
    }

    QByteArray lastText;
};

} // namespace TestHost

#endif // TEXTTRANSPORT_H
