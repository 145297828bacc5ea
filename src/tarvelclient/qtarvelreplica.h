// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELREPLICA_H
#define QTARVELREPLICA_H

#include "qttarvelclientglobal.h"

#include <QtCore/QObject>
#include <QtCore/QScopedPointer>
#include <QtCore/QVariant>

// Gives client code a QObject standing for an object on the host, with calls and property writes
// handed back as pending calls. State sits in a private object that a subclass or friend passes to
// the protected constructor.
QT_BEGIN_NAMESPACE

class QTarvelClient;
class QTarvelPendingCall;
class QTarvelReplicaPrivate;

class Q_TARVELCLIENT_EXPORT QTarvelReplica : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelReplica)
public:
    // Must be defined where QTarvelReplicaPrivate is complete: QScopedPointer deletes it there,
    // and this header only forward-declares the type.
    ~QTarvelReplica() override;

    QString objectId() const;
    QString className() const;
    bool isValid() const;
    QTarvelClient *client() const;

    QTarvelPendingCall *invoke(
        const QString &method, const QVariantList &arguments = QVariantList());
    QVariant hostProperty(const QString &name) const;
    QTarvelPendingCall *setHostProperty(const QString &name, const QVariant &value);

Q_SIGNALS:
    void hostObjectDestroyed();
    void propertyWriteRefused(const QString &property, const QString &code, const QString &message);

protected:
    explicit QTarvelReplica(QTarvelReplicaPrivate &dd, QObject *parent = nullptr);

private:
    friend class QTarvelClientPrivate;
    friend class QTarvelReplicaPrivate;
    friend class QTarvelDynamicReplica;
    friend class QTarvelClient;
    // Makes d_func(), and so Q_D, read m_d; QObject's own d_ptr is separate and holds no
    // QTarvelReplicaPrivate.
    Q_DECLARE_PRIVATE_D(m_d, QTarvelReplica)
    QScopedPointer<QTarvelReplicaPrivate> m_d;
};

QT_END_NAMESPACE

#endif // QTARVELREPLICA_H
