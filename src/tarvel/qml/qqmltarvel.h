// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QQMLTARVEL_H
#define QQMLTARVEL_H

#include <QtTarvel/QQmlTarvelAttached>
#include <QtTarvel/QTarvel>

#include <QtCore/QVariantMap>
#include <QtQml/qqml.h>
#include <QtQml/QQmlListProperty>

// Lets a QML document publish objects and connect transports through two list properties that read
// and change the state in QQmlTarvelPrivate. An object appended to registeredObjects is published
// under its attached id, and a later idChanged from the attached object runs _q_objectIdChanged,
// which deregisters the object and registers it under the new id.
QT_BEGIN_NAMESPACE

class QQmlTarvelPrivate;

class Q_TARVEL_EXPORT QQmlTarvel : public QTarvel
{
    Q_OBJECT
    Q_DISABLE_COPY(QQmlTarvel)
    Q_PROPERTY(QQmlListProperty<QObject> transports READ transports)
    Q_PROPERTY(QQmlListProperty<QObject> registeredObjects READ registeredObjects)
public:
    explicit QQmlTarvel(QObject *parent = nullptr);
    ~QQmlTarvel() override;

    static QQmlTarvelAttached *qmlAttachedProperties(QObject *object);

    QQmlListProperty<QObject> registeredObjects();
    QQmlListProperty<QObject> transports();

    // The channel's own overloads stay callable on a QQmlTarvel.
    using QTarvel::connectTo;
    using QTarvel::disconnectFrom;
    using QTarvel::registerObjects;
    // Registers with the publisher directly: the objects do not join registeredObjects, so
    // clearing that list leaves them published.
    Q_INVOKABLE void registerObjects(const QVariantMap &objects);
    Q_INVOKABLE void connectTo(QObject *transport);
    Q_INVOKABLE void disconnectFrom(QObject *transport);

private:
    Q_DECLARE_PRIVATE(QQmlTarvel)
    Q_PRIVATE_SLOT(d_func(), void _q_objectIdChanged(const QString &newId))
};

QT_END_NAMESPACE

QML_DECLARE_TYPE(QQmlTarvel)
QML_DECLARE_TYPEINFO(QQmlTarvel, QML_HAS_ATTACHED_PROPERTIES)

#endif // QQMLTARVEL_H
