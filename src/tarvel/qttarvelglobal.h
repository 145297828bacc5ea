// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTTARVELGLOBAL_H
#define QTTARVELGLOBAL_H

#include <QtCore/qglobal.h>
#include <QtTarvel/qttarvelversion.h>

QT_BEGIN_NAMESPACE

// A static build (QTTARVEL_STATIC, which its CMake targets, pkg-config and qmake files
// define, or a static Qt) links the classes into the program: nothing to export or import.
#if defined(QT_STATIC) || defined(QTTARVEL_STATIC)
#    define Q_TARVEL_EXPORT
#elif defined(QT_BUILD_TARVEL_LIB)
#    define Q_TARVEL_EXPORT Q_DECL_EXPORT
#else
#    define Q_TARVEL_EXPORT Q_DECL_IMPORT
#endif

QT_END_NAMESPACE

#endif // QTTARVELGLOBAL_H
