// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELACCESSPOLICY_H
#define QTARVELACCESSPOLICY_H

#include <QtTarvel/qttarvelglobal.h>

#include <QtCore/QScopedPointer>

// Answers, per client, whether an object may be seen or one of its members used, with the
// transport standing for the client. The checks return true by default, so a subclass overrides
// just those that should refuse. They are const and return a verdict.
QT_BEGIN_NAMESPACE

class QAbstractItemModel;
class QMetaMethod;
class QMetaProperty;
class QModelIndex;
class QObject;
class QString;
class QTarvelAbstractTransport;
class QTarvelAccessPolicyPrivate;

class Q_TARVEL_EXPORT QTarvelAccessPolicy
{
    Q_DISABLE_COPY(QTarvelAccessPolicy)
public:
    QTarvelAccessPolicy();
    virtual ~QTarvelAccessPolicy();

    // When clients are told of a destruction, the object may be gone already, so an override must
    // not dereference it unconditionally.
    virtual bool canSeeObject(
        QTarvelAbstractTransport *transport, const QString &id, const QObject *object) const;
    virtual bool canInvokeMethod(QTarvelAbstractTransport *transport, const QObject *object,
        const QMetaMethod &method) const;
    virtual bool canWriteProperty(QTarvelAbstractTransport *transport, const QObject *object,
        const QMetaProperty &property) const;
    // Property updates bypass this check, even for notify signals; hide the object through
    // canSeeObject() to withhold them.
    virtual bool canConnectToSignal(QTarvelAbstractTransport *transport, const QObject *object,
        const QMetaMethod &signal) const;
    virtual bool canEditModel(QTarvelAbstractTransport *transport, const QAbstractItemModel *model,
        const QModelIndex &index, int role) const;

protected:
    // Keeps room for checks that later versions add, without breaking binary compatibility.
    virtual void virtual_hook(int id, void *data);

private:
    Q_DECLARE_PRIVATE(QTarvelAccessPolicy)
    QScopedPointer<QTarvelAccessPolicyPrivate> d_ptr;
};

QT_END_NAMESPACE

#endif // QTARVELACCESSPOLICY_H
