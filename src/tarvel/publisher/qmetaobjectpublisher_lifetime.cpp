// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Lifetime of published objects and of transports: resolving ids, deleting wrapped
// objects on a client's request, and forgetting what has gone.

#include "qmetaobjectpublisher_p.h"

#include <QtCore/QDebug>

QT_BEGIN_NAMESPACE

QObject *QMetaObjectPublisher::unwrapObject(const QString &id) const
{
    if (!id.isEmpty()) {
        if (QObject *object = wrappedById.value(id).object)
            return object;
        if (QObject *object = objectsById.value(id))
            return object;
    }
    qWarning() << "No wrapped object" << id;
    return nullptr;
}

void QMetaObjectPublisher::deleteWrappedObject(QObject *object) const
{
    const QString id = idsByObject.value(object);
    if (wrappedById.contains(id)) {
        object->deleteLater();
        return;
    }
    qWarning() << "Not deleting non-wrapped object" << object;
}

void QMetaObjectPublisher::objectDestroyed(const QObject *object)
{
    // The object may be inside its destructor: it is only used as a key.
    const QString id = idsByObject.take(object);

    // An object may be registered under several ids, and an id may since have been
    // given to another object: remove exactly the entries that name this object.
    bool wasRegistered = false;
    for (auto it = objectsById.begin(); it != objectsById.end();) {
        if (it.value() == object) {
            it = objectsById.erase(it);
            wasRegistered = true;
        } else {
            ++it;
        }
    }
    if (!wasRegistered) {
        const auto it = wrappedById.find(id);
        if (it != wrappedById.end() && it->object == object)
            wrappedById.erase(it);
    }

    // Watches may exist before the first client initialised (destruction watches of
    // registered objects, every watch of a wrapped object): always drop them, or a new
    // object at the same address would inherit them.
    signalRelay.forgetObject(object);
    notifyPropertyMap.remove(object);
    pendingUpdates.remove(object);
}

void QMetaObjectPublisher::transportRemoved(QTarvelAbstractTransport *transport)
{
    QVector<const QObject *> objectsToForget;
    for (auto it = wrappedIdsByTransport.constFind(transport);
         it != wrappedIdsByTransport.constEnd() && it.key() == transport; ++it) {
        const auto entryIt = wrappedById.find(it.value());
        if (entryIt == wrappedById.end())
            continue;
        const int position = entryIt->transports.indexOf(transport);
        if (position >= 0)
            entryIt->transports.remove(position);
        if (entryIt->transports.isEmpty())
            objectsToForget.append(entryIt->object);
    }
    wrappedIdsByTransport.remove(transport);

    for (const QObject *object : qAsConst(objectsToForget))
        objectDestroyed(object);
}

QT_END_NAMESPACE
