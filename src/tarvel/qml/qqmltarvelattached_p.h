// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QQMLTARVELATTACHED_P_H
#define QQMLTARVELATTACHED_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the QtTarvel API. It exists purely as an
// implementation detail. This header file may change from version to
// version without notice, or even be removed.
//
// We mean it.
//

#include "qttarvelglobal.h"

#include <QtCore/QObject>
#include <QtCore/QString>

QT_BEGIN_NAMESPACE

// The object behind the attached property Tarvel.id: it carries the id under which
// the object it is attached to (its parent) is published.
class Q_TARVEL_EXPORT QQmlTarvelAttached : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged FINAL)
public:
    explicit QQmlTarvelAttached(QObject *parent = nullptr);
    ~QQmlTarvelAttached() override;

    QString id() const;
    void setId(const QString &id);

Q_SIGNALS:
    void idChanged(const QString &id);

private:
    QString m_id;
};

QT_END_NAMESPACE

#endif // QQMLTARVELATTACHED_P_H
