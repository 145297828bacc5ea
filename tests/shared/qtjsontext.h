// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTJSONTEXT_H
#define QTJSONTEXT_H

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

// What Qt's writer makes of an object or a value in compact form, the reference that the
// library's own writer must equal byte for byte. Built with Qt 6, the numbers are what
// Qt 5.15 writes, which the library writes with either major.
QByteArray qtCompactText(const QJsonObject &object);
QByteArray qtCompactText(const QJsonValue &value);

#endif // QTJSONTEXT_H
