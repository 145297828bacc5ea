// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELPENDINGCALL_H
#define QTARVELPENDINGCALL_H

#include "qttarvelclientglobal.h"

#include <QtCore/QObject>
#include <QtCore/QScopedPointer>
#include <QtCore/QVariant>
#include <QtQml/QJSValue>

// Holds the outcome of one asynchronous call, settled once by either finish() or fail(); later
// attempts are ignored. Both store the outcome before emitting finished(), so the event loop in
// waitForFinished() and the callbacks given to then() find it complete.
QT_BEGIN_NAMESPACE

class QTarvelPendingCallPrivate;

class Q_TARVELCLIENT_EXPORT QTarvelPendingCall : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelPendingCall)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY finished)
    Q_PROPERTY(bool isError READ isError NOTIFY finished)
    Q_PROPERTY(QVariant result READ result NOTIFY finished)
    Q_PROPERTY(QString errorCode READ errorCode NOTIFY finished)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY finished)
public:
    explicit QTarvelPendingCall(QObject *parent = nullptr);
    ~QTarvelPendingCall() override;

    bool isFinished() const;
    bool isError() const;
    QVariant result() const;
    QString errorCode() const;
    QString errorMessage() const;
    QVariantMap errorDetails() const;

    // On a timeout this returns false and the call stays pending, so a later answer can still
    // finish it.
    Q_INVOKABLE bool waitForFinished(int msecs = 30000);
    // Callbacks run only if a JavaScript engine is associated with this object; a value that is
    // not callable is skipped, which lets onError be omitted.
    Q_INVOKABLE void then(const QJSValue &onResult, const QJSValue &onError = QJSValue());

    void finish(const QVariant &result);
    void fail(
        const QString &code, const QString &message, const QVariantMap &details = QVariantMap());

Q_SIGNALS:
    void finished();

private:
    Q_DECLARE_PRIVATE_D(m_d, QTarvelPendingCall)
    QScopedPointer<QTarvelPendingCallPrivate> m_d;
};

QT_END_NAMESPACE

#endif // QTARVELPENDINGCALL_H
