// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QQMLTARVELATTACHED_H
#define QQMLTARVELATTACHED_H

#include <QtTarvel/qttarvelglobal.h>

#include <QtCore/QObject>
#include <QtCore/QString>

// Holds one string per attached object and announces its changes, which QQmlTarvel listens to for
// every object in its registeredObjects list.
QT_BEGIN_NAMESPACE

class QQmlTarvelAttachedPrivate;

class Q_TARVEL_EXPORT QQmlTarvelAttached : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QQmlTarvelAttached)
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged FINAL)
public:
    explicit QQmlTarvelAttached(QObject *parent = nullptr);
    ~QQmlTarvelAttached() override;

    QString id() const;
    // Returns early when the id is unchanged, so idChanged is not emitted and the object is not
    // published again.
    void setId(const QString &id);

Q_SIGNALS:
    void idChanged(const QString &id);

private:
    Q_DECLARE_PRIVATE(QQmlTarvelAttached)
};

QT_END_NAMESPACE

#endif // QQMLTARVELATTACHED_H
