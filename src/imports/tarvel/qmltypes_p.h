// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QMLTYPES_P_H
#define QMLTYPES_P_H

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

// The QML types of the module QtTarvel, declared for Qt 6's type registrar, which writes
// their registration and type information from here. The Qt 5 plugin registers them in
// plugin.cpp instead.

#include <QtTarvel/QQmlTarvel>
#include <QtTarvel/QQmlTarvelAttached>

#include <QtQml/qqml.h>

QT_BEGIN_NAMESPACE

struct QQmlTarvelForeign
{
    Q_GADGET
    QML_FOREIGN(QQmlTarvel)
    QML_NAMED_ELEMENT(Tarvel)
    QML_ATTACHED(QQmlTarvelAttached)
};

struct QQmlTarvelAttachedForeign
{
    Q_GADGET
    QML_FOREIGN(QQmlTarvelAttached)
    QML_ANONYMOUS
};

QT_END_NAMESPACE

#endif // QMLTYPES_P_H
