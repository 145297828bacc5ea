// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef HOSTWARNINGS_H
#define HOSTWARNINGS_H

#include <QtCore/QString>

// Warnings of the host that several units expect. Their wording is fixed by the protocol's
// description of the host, so they are written out here once, as the host writes them.
namespace HostWarnings {

inline QString lateRegistration()
{
    return QStringLiteral(
        "Registered new object after initialization, existing clients won't be notified!");
}

inline QString unknownObject(const QString &id)
{
    return QStringLiteral("Unknown object encountered \"%1\"").arg(id);
}

} // namespace HostWarnings

#endif // HOSTWARNINGS_H
