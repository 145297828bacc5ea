// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef CALCULATOR_H
#define CALCULATOR_H

#include <QtCore/QObject>

namespace TestHost {

// The smallest object worth calling: one method, no properties, no signals, so that a
// call costs what the protocol and the transport cost and nothing else.
class Calculator : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE int add(int a, int b) const { return a + b; }
};

} // namespace TestHost

#endif // CALCULATOR_H
