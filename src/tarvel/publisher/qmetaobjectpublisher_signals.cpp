// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Handling of relayed emissions: property changes, signal messages and destruction.

#include "qmetaobjectpublisher_p.h"
#include "publisherkeys_p.h"

QT_BEGIN_NAMESPACE

void QMetaObjectPublisher::signalEmitted(const QObject *object, int signalIndex,
                                         const QVariantList &arguments)
{
    // TODO(signals issue): property changes and signal messages.
    Q_UNUSED(arguments);
    if (signalIndex == destroyedSignalIndex())
        objectDestroyed(object);
}

QT_END_NAMESPACE
