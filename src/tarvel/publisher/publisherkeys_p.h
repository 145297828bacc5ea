// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef PUBLISHERKEYS_P_H
#define PUBLISHERKEYS_P_H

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

// The protocol's keys and codes are defined with the transport support layer; the engine
// reads them under the names QTarvelKeys, QTarvelErrorCodes and so on.
#include "qtarvelprotocol_p.h"

#endif // PUBLISHERKEYS_P_H
