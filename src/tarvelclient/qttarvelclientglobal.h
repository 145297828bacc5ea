// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTTARVELCLIENTGLOBAL_H
#define QTTARVELCLIENTGLOBAL_H

#include <QtCore/qglobal.h>

QT_BEGIN_NAMESPACE

// A static build (QTTARVEL_STATIC, which its CMake targets, pkg-config and qmake files
// define, or a static Qt) links the classes into the program: nothing to export or import.
#if defined(QT_STATIC) || defined(QTTARVEL_STATIC)
#    define Q_TARVELCLIENT_EXPORT
#elif defined(QT_BUILD_TARVELCLIENT_LIB)
#    define Q_TARVELCLIENT_EXPORT Q_DECL_EXPORT
#else
#    define Q_TARVELCLIENT_EXPORT Q_DECL_IMPORT
#endif

QT_END_NAMESPACE

#endif // QTTARVELCLIENTGLOBAL_H
