// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELMESSAGESCANNER_P_H
#define QTARVELMESSAGESCANNER_P_H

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

#include <QtCore/QByteArray>

QT_BEGIN_NAMESPACE

namespace QTarvelMessageScan {
enum Result { Valid, SyntaxError, TooDeep, RepeatedKey };

// Checks JSON text for what Qt's parser must not see: nesting deeper than
// maxNestingDepth arrays and objects, and a key repeated within one object.
Result scan(const QByteArray &text, int maxNestingDepth);
} // namespace QTarvelMessageScan

QT_END_NAMESPACE

#endif // QTARVELMESSAGESCANNER_P_H
