// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qqmltarvel.h"
#include "qtarvellog_p.h"
#include "qqmltarvel_p.h"
#include "qqmltarvelattached.h"
#include "qmetaobjectpublisher_p.h"
#include "qtarvelabstracttransport.h"

#include <QtCore/QDebug>
#include <QtQml/QQmlContext>

#include <atomic>

QT_BEGIN_NAMESPACE

// The warning texts in this file are the ones the protocol's description of the host
// gives, typos included; clients and tests match them: keep their wording.

/*!
    \qmltype Tarvel
    \instantiates QQmlTarvel
    \inqmlmodule QtTarvel
    \brief Publishes QML objects to remote clients.

    List the objects to publish in registeredObjects, giving each one an id through the
    attached property \c Tarvel.id, and the transports in transports. A document has one
    root object, so the channel and what it publishes are parts of it:

    \quotefromfile snippets/qmldocument/counter.qml
    \skipto import
    \printuntil /^\}/

    Transports are made in C++: the host connects them, for instance through a
    QTarvelWebSocketServer given the document's channel, and they then show in
    transports as if they had been listed there.

    Changing an object's \c Tarvel.id publishes it again under the new id.
*/

/*!
    \class QQmlTarvel
    \inmodule QtTarvel
    \brief The channel as a QML type, with list properties for objects and transports.

    Objects appended to registeredObjects are published under their attached
    \c Tarvel.id and follow its changes; transports may be listed in transports or
    connected with connectTo() from script or native code.

    \sa QTarvel
*/

namespace {

QQmlAttachedPropertiesFunc attachedPropertiesFunction()
{
    // Kept once found; not cached while the type is not registered yet, so that a
    // lookup made too early does not stay wrong.
    static std::atomic<QQmlAttachedPropertiesFunc> function {nullptr};
    QQmlAttachedPropertiesFunc found = function.load(std::memory_order_acquire);
    if (!found) {
        found = qmlAttachedPropertiesFunction(nullptr, &QQmlTarvel::staticMetaObject);
        function.store(found, std::memory_order_release);
    }
    return found;
}

QQmlTarvelAttached *attachedObject(QObject *object)
{
    const QQmlAttachedPropertiesFunc function = attachedPropertiesFunction();
    if (!function || !object)
        return nullptr;
    return qobject_cast<QQmlTarvelAttached *>(qmlAttachedPropertiesObject(object, function, false));
}

QQmlTarvelPrivate *channelPrivate(QQmlListProperty<QObject> *property)
{
    return QQmlTarvelPrivate::get(static_cast<QQmlTarvel *>(property->object));
}

} // namespace

void QQmlTarvelPrivate::_q_objectIdChanged(const QString &newId)
{
    Q_Q(QQmlTarvel);
    // Reachable through the meta-object without a sender, as any slot is.
    const QQmlTarvelAttached *attached = qobject_cast<QQmlTarvelAttached *>(q->sender());
    if (!attached)
        return;
    QObject *object = attached->parent();

    const QString oldId = publisher->publishedId(object);
    if (!oldId.isEmpty())
        q->deregisterObject(object);
    q->registerObject(newId, object);
}

/*!
    Constructs a channel with the given \a parent.
*/
QQmlTarvel::QQmlTarvel(QObject *parent)
    : QTarvel(*(new QQmlTarvelPrivate), parent)
{
}

/*!
    Destroys the channel. Listed objects and transports are left alone.
*/
QQmlTarvel::~QQmlTarvel() = default;

/*!
    \internal
    Creates the attached object that carries \c Tarvel.id for \a object.
*/
QQmlTarvelAttached *QQmlTarvel::qmlAttachedProperties(QObject *object)
{
    return new QQmlTarvelAttached(object);
}

/*!
    Registers every object of \a objects under its key. A value that is no object is
    skipped with a warning.
*/
void QQmlTarvel::registerObjects(const QVariantMap &objects)
{
    Q_D(QQmlTarvel);
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        QObject *object = qvariant_cast<QObject *>(it.value());
        if (!object) {
            qTarvelWarning(QTarvelLog::qml, "Invalid QObject given to register under name %s",
                qPrintable(it.key()));
            continue;
        }
        d->publisher->registerObject(it.key(), object);
    }
}

/*!
    \property QQmlTarvel::registeredObjects
    \brief the objects published through this list, each under its \c Tarvel.id.

    An object whose \c Tarvel.id is still empty is listed but published only once the
    id is set. Clearing the list stops publishing the listed objects.
*/
QQmlListProperty<QObject> QQmlTarvel::registeredObjects()
{
    return QQmlListProperty<QObject>(this, nullptr, QQmlTarvelPrivate::registeredObjects_append,
        QQmlTarvelPrivate::registeredObjects_count, QQmlTarvelPrivate::registeredObjects_at,
        QQmlTarvelPrivate::registeredObjects_clear);
}

void QQmlTarvelPrivate::registeredObjects_append(
    QQmlListProperty<QObject> *property, QObject *object)
{
    QQmlTarvel *channel = static_cast<QQmlTarvel *>(property->object);
    QQmlTarvelAttached *attached = attachedObject(object);
    if (!attached) {
        const QQmlContext *context = qmlContext(object);
        qTarvelWarning(QTarvelLog::qml)
            << "Cannot register object" << (context ? context->nameForObject(object) : QString())
            << "(" << object << ") without attached Tarvel.id property. Did you forget to set it?";
        return;
    }

    if (!attached->id().isEmpty())
        channel->registerObject(attached->id(), object);
    QQmlTarvelPrivate *d = channel->d_func();
    // The list holds plain pointers: an object destroyed while listed must leave it, or
    // reading the list would hand out a dangling pointer. A connection left from an
    // earlier listing, before a clear, only repeats the removal.
    if (!d->registeredObjects.contains(object)) {
        QObject::connect(object, &QObject::destroyed, channel,
            [d](QObject *destroyed) { d->registeredObjects.removeAll(destroyed); });
    }
    d->registeredObjects.append(object);

    // Unique: an object appended twice, or again after a clear, must see one id change
    // once, or the second run would deregister what the first one registered.
    QObject::connect(attached, SIGNAL(idChanged(QString)), channel,
        SLOT(_q_objectIdChanged(QString)), Qt::UniqueConnection);
}

QtTarvelCompat::ListSize QQmlTarvelPrivate::registeredObjects_count(
    QQmlListProperty<QObject> *property)
{
    return channelPrivate(property)->registeredObjects.size();
}

QObject *QQmlTarvelPrivate::registeredObjects_at(
    QQmlListProperty<QObject> *property, QtTarvelCompat::ListSize index)
{
    return channelPrivate(property)->registeredObjects.value(index, nullptr);
}

void QQmlTarvelPrivate::registeredObjects_clear(QQmlListProperty<QObject> *property)
{
    QQmlTarvel *channel = static_cast<QQmlTarvel *>(property->object);
    QQmlTarvelPrivate *d = channel->d_func();
    const QVector<QObject *> objects = d->registeredObjects;
    for (QObject *object : objects) {
        // An object listed before its id was set has never been published: deregistering
        // it would announce an object without id and wrap it on the way.
        if (d->publisher->isPublished(object))
            channel->deregisterObject(object);
    }
    d->registeredObjects.clear();
}

/*!
    \property QQmlTarvel::transports
    \brief the connected transports, whichever way they were connected.

    Appending connects a transport; clearing the list disconnects every transport.
*/
QQmlListProperty<QObject> QQmlTarvel::transports()
{
    return QQmlListProperty<QObject>(this, nullptr, QQmlTarvelPrivate::transports_append,
        QQmlTarvelPrivate::transports_count, QQmlTarvelPrivate::transports_at,
        QQmlTarvelPrivate::transports_clear);
}

void QQmlTarvelPrivate::transports_append(QQmlListProperty<QObject> *property, QObject *transport)
{
    static_cast<QQmlTarvel *>(property->object)->connectTo(transport);
}

QtTarvelCompat::ListSize QQmlTarvelPrivate::transports_count(QQmlListProperty<QObject> *property)
{
    return channelPrivate(property)->transports.size();
}

QObject *QQmlTarvelPrivate::transports_at(
    QQmlListProperty<QObject> *property, QtTarvelCompat::ListSize index)
{
    return channelPrivate(property)->transports.value(index, nullptr);
}

void QQmlTarvelPrivate::transports_clear(QQmlListProperty<QObject> *property)
{
    QQmlTarvel *channel = static_cast<QQmlTarvel *>(property->object);
    const QVector<QTarvelAbstractTransport *> transports = channel->d_func()->transports;
    for (QTarvelAbstractTransport *transport : transports)
        channel->QTarvel::disconnectFrom(transport);
}

/*!
    Connects \a transport to this channel if it is a QTarvelAbstractTransport, and
    warns otherwise.

    \sa QTarvel::connectTo()
*/
void QQmlTarvel::connectTo(QObject *transport)
{
    if (QTarvelAbstractTransport *realTransport
        = qobject_cast<QTarvelAbstractTransport *>(transport)) {
        QTarvel::connectTo(realTransport);
        return;
    }
    qTarvelWarning(QTarvelLog::qml)
        << "Cannot connect to transport" << transport << " - it is not a QTarvelAbstractTransport.";
}

/*!
    Disconnects \a transport from this channel if it is a QTarvelAbstractTransport,
    and warns otherwise.

    \sa QTarvel::disconnectFrom()
*/
void QQmlTarvel::disconnectFrom(QObject *transport)
{
    if (QTarvelAbstractTransport *realTransport
        = qobject_cast<QTarvelAbstractTransport *>(transport)) {
        QTarvel::disconnectFrom(realTransport);
        return;
    }
    qTarvelWarning(QTarvelLog::qml) << "Cannot disconnect from transport" << transport
                                    << " - it is not a QTarvelAbstractTransport.";
}

QT_END_NAMESPACE

#include "moc_qqmltarvel.cpp"
