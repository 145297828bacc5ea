// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Handling of relayed emissions: property changes, signal messages and destruction.

#include "qmetaobjectpublisher_p.h"
#include "publisherkeys_p.h"
#include "qtarvelabstracttransport.h"

QT_BEGIN_NAMESPACE

// Registered objects are watched for their death from registration on, but before the
// first client initialised no client has been told of them: they are forgotten quietly.
bool QMetaObjectPublisher::diedUnknownToClients(const QObject *object, int signalIndex) const
{
    // Relayed, that is: a deregistration calls signalEmitted() directly, and is announced
    // as usual.
    const bool died
        = signalIndex == destroyedSignalIndex() && signalRelay.emitterBeingRelayed() == object;
    // Property watches start with the first init; a wrapped object is known to the client
    // it was sent to in any case.
    const bool anyClientKnowsIt
        = propertyWatchActive || wrappedById.contains(idsByObject.value(object));
    return died && !anyClientKnowsIt;
}

void QMetaObjectPublisher::signalEmitted(const QObject *object, int signalIndex,
                                         const QVariantList &arguments)
{
    if (diedUnknownToClients(object, signalIndex)) {
        objectDestroyed(object);
        return;
    }

    if (transports().isEmpty()) {
        // Nobody to tell, and no backlog of changes before a client connects.
        if (signalIndex == destroyedSignalIndex())
            objectDestroyed(object);
        return;
    }

    const auto watchIt = notifyPropertyMap.constFind(object);
    if (watchIt != notifyPropertyMap.constEnd() && watchIt->contains(signalIndex)) {
        pendingUpdates[object][signalIndex] = arguments;
        if (idleClients > 0 && !updatesBlocked && !updateTimer.isActive())
            updateTimer.start(updateInterval, this);
        return;
    }

    const QString id = idsByObject.value(object);
    const OutgoingMessage message = OutgoingMessage::signal(
            id, signalIndex, arguments.isEmpty() ? QJsonArray() : wrapList(arguments, nullptr, id),
            !arguments.isEmpty());

    const auto wrappedIt = wrappedById.constFind(id);
    if (wrappedIt != wrappedById.constEnd()) {
        sendToEach(visibleTransports(wrappedIt->transports, id, object), message);
    } else if (accessPolicy) {
        sendToEach(visibleTransports(transports(), id, object), message);
    } else {
        broadcastMessage(message);
    }

    if (signalIndex == destroyedSignalIndex())
        objectDestroyed(object);
}

QT_END_NAMESPACE
