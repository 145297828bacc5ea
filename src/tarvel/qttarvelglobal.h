// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTTARVELGLOBAL_H
#define QTTARVELGLOBAL_H

#include <QtCore/qglobal.h>

QT_BEGIN_NAMESPACE

#if defined(QT_BUILD_TARVEL_LIB)
#    define Q_TARVEL_EXPORT Q_DECL_EXPORT
#else
#    define Q_TARVEL_EXPORT Q_DECL_IMPORT
#endif

QT_END_NAMESPACE

#endif // QTTARVELGLOBAL_H
