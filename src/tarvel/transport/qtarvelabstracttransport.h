// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELABSTRACTTRANSPORT_H
#define QTARVELABSTRACTTRANSPORT_H

#include <QtTarvel/qttarvelglobal.h>

#include <QtCore/QObject>

// Sets the contract between a channel and a medium: a subclass implements one slot for outgoing
// objects and emits one signal per arrival, whose object the static parser can make from raw
// bytes.
QT_BEGIN_NAMESPACE

class QByteArray;
class QJsonObject;
class QString;
class QTarvelAbstractTransportPrivate;

class Q_TARVEL_EXPORT QTarvelAbstractTransport : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelAbstractTransport)
public:
    explicit QTarvelAbstractTransport(QObject *parent = nullptr);
    ~QTarvelAbstractTransport() override;

    // The outermost object is level 1: with a limit of 2, {"a":[1]} passes and {"a":[[1]]} is
    // refused.
    enum Limits : int { DefaultMaxNestingDepth = 64 };
    static bool parseMessage(const QByteArray &text, QJsonObject *message,
        QString *errorString = nullptr, int maxNestingDepth = DefaultMaxNestingDepth);

public Q_SLOTS:
    virtual void sendMessage(const QJsonObject &message) = 0;

Q_SIGNALS:
    void messageReceived(const QJsonObject &message, QTarvelAbstractTransport *transport);

protected:
    // QObject takes ownership of dd and deletes it, so it must come from new.
    QTarvelAbstractTransport(QTarvelAbstractTransportPrivate &dd, QObject *parent = nullptr);

private:
    Q_DECLARE_PRIVATE(QTarvelAbstractTransport)
};

QT_END_NAMESPACE

#endif // QTARVELABSTRACTTRANSPORT_H
