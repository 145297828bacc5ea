// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qqmltarvelattached.h"
#include "qqmltarvelattached_p.h"

// Holds one object's id and signals real changes, on which a listening channel publishes the
// object again.
QT_BEGIN_NAMESPACE

/*!
    \class QQmlTarvelAttached
    \inmodule QtTarvel
    \since 5.16
    \brief The object behind the attached property \c{Tarvel.id} of the QML binding.

    QQmlTarvel::qmlAttachedProperties() creates one for every object of a QML document
    that sets \c{Tarvel.id}; the object it is attached to is its parent. A Tarvel
    element publishes each object of its \c registeredObjects list under that id, and
    publishes it under the new id when the id changes.

    C++ code seldom needs the class: QML sets the property.

    \sa QQmlTarvel
*/

/*!
    Constructs the attached object of \a parent, the object whose id it carries.
*/
QQmlTarvelAttached::QQmlTarvelAttached(QObject *parent)
    : QObject(*new QQmlTarvelAttachedPrivate, parent)
{
}

/*!
    Destroys the attached object.
*/
QQmlTarvelAttached::~QQmlTarvelAttached() = default;

/*!
    \property QQmlTarvelAttached::id
    \brief the id under which the object this is attached to is published.

    Empty by default: an object without an id is not published.
*/
QString QQmlTarvelAttached::id() const
{
    Q_D(const QQmlTarvelAttached);
    return d->id;
}

void QQmlTarvelAttached::setId(const QString &id)
{
    Q_D(QQmlTarvelAttached);
    if (id == d->id)
        return;
    d->id = id;
    Q_EMIT idChanged(id);
}

/*!
    \fn void QQmlTarvelAttached::idChanged(const QString &id)

    Emitted when the id changes, with the new \a id.
*/

QT_END_NAMESPACE

#include "moc_qqmltarvelattached.cpp"
