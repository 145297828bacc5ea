// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELCLIENTLOG_P_H
#define QTARVELCLIENTLOG_P_H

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

// "qt.tarvel.client": the Qt client, its replicas and its transports.
Q_DECLARE_LOGGING_CATEGORY(lcTarvelClient)

QT_END_NAMESPACE

#endif // QTARVELCLIENTLOG_P_H
