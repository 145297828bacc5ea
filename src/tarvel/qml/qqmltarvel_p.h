// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QQMLTARVEL_P_H
#define QQMLTARVEL_P_H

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

#include "qqmltarvel.h"
#include "qtarvel_p.h"

#include <QtCore/QVector>

QT_BEGIN_NAMESPACE

class QQmlTarvelPrivate : public QTarvelPrivate
{
    Q_DECLARE_PUBLIC(QQmlTarvel)
public:
    // Appended through the list property, in order; an object appended twice is
    // listed twice. Not owned.
    QVector<QObject *> registeredObjects;

    static QQmlTarvelPrivate *get(QQmlTarvel *channel) { return channel->d_func(); }

    void _q_objectIdChanged(const QString &newId);

    // The functions behind the list properties.
    static void registeredObjects_append(QQmlListProperty<QObject> *property, QObject *object);
    static int registeredObjects_count(QQmlListProperty<QObject> *property);
    static QObject *registeredObjects_at(QQmlListProperty<QObject> *property, int index);
    static void registeredObjects_clear(QQmlListProperty<QObject> *property);

    static void transports_append(QQmlListProperty<QObject> *property, QObject *transport);
    static int transports_count(QQmlListProperty<QObject> *property);
    static QObject *transports_at(QQmlListProperty<QObject> *property, int index);
    static void transports_clear(QQmlListProperty<QObject> *property);
};

QT_END_NAMESPACE

#endif // QQMLTARVEL_P_H
