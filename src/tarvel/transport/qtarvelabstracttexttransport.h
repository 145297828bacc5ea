// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELABSTRACTTEXTTRANSPORT_H
#define QTARVELABSTRACTTEXTTRANSPORT_H

#include <QtTarvel/QTarvelAbstractTransport>

#include <QtCore/QByteArray>

// Adapts the object-based transport to a medium of text: outgoing objects become compact JSON for
// one pure virtual sender, and incoming text ends in one of two signals, the parsed message or its
// refusal.
QT_BEGIN_NAMESPACE

class QTarvelAbstractTextTransportPrivate;

class Q_TARVEL_EXPORT QTarvelAbstractTextTransport : public QTarvelAbstractTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelAbstractTextTransport)
public:
    explicit QTarvelAbstractTextTransport(QObject *parent = nullptr);
    ~QTarvelAbstractTextTransport() override;

public Q_SLOTS:
    virtual void sendTextMessage(const QByteArray &message) = 0;
    void sendMessage(const QJsonObject &message) override;

Q_SIGNALS:
    void messageRefused(const QJsonObject &envelope, const QString &reason,
        QTarvelAbstractTransport *transport, QPrivateSignal);

protected:
    QTarvelAbstractTextTransport(
        QTarvelAbstractTextTransportPrivate &dd, QObject *parent = nullptr);
    // receiveTextMessage() already calls this when a read fails; a second call for the same text
    // would emit messageRefused() twice.
    void refuseMessage(const QByteArray &text, const QString &reason);
    // Writes errorString only when it returns false, so after true the string still holds its
    // earlier content.
    bool receiveTextMessage(const QByteArray &text, QString *errorString = nullptr,
        int maxNestingDepth = DefaultMaxNestingDepth);

private:
    Q_DECLARE_PRIVATE(QTarvelAbstractTextTransport)
};

QT_END_NAMESPACE

#endif // QTARVELABSTRACTTEXTTRANSPORT_H
