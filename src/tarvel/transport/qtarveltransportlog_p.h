// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELTRANSPORTLOG_P_H
#define QTARVELTRANSPORTLOG_P_H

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

#include "qtarvellog_p.h"

QT_BEGIN_NAMESPACE

// What the transports of the sibling libraries log with: the library's warnings, each
// line limited per place in the code and per client as the engine's are.

// qTarvelWarning counted against the client's budget at this place: what one client
// causes, such as a flood of frames that cannot be read, cannot use up the lines that
// tell of another client's. The client is the transport or socket that the warning is
// about; null counts against the host's own budget.
#define qTarvelClientWarning(client, category, ...)                                                \
    if (const QTarvelLogClientScope qt_tarvel_client_scope(client); false) {                       \
    } else                                                                                         \
        qTarvelWarning(category, __VA_ARGS__)

QT_END_NAMESPACE

#endif // QTARVELTRANSPORTLOG_P_H
