// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELWEBSOCKETSLOG_P_H
#define QTARVELWEBSOCKETSLOG_P_H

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

#include <QtCore/QLoggingCategory>

QT_BEGIN_NAMESPACE

// "qt.tarvel.websockets": the WebSocket transport and server.
Q_DECLARE_LOGGING_CATEGORY(lcTarvelWebSockets)

QT_END_NAMESPACE

#endif // QTARVELWEBSOCKETSLOG_P_H
