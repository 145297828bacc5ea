// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef SETTINGCHECK_H
#define SETTINGCHECK_H

#include "warningcatcher.h"

#include <QtCore/QMetaProperty>
#include <QtCore/QObject>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

// Writes value to the setting name of object as QML or a property binding would, and
// checks what a user sees: the value read back, how often and with what the setting's
// change signal fired, and the warnings. A value that changes nothing must not notify.
inline void checkSetting(QObject *object, const char *name, const QVariant &value,
    const QVariant &expected, const QStringList &warnings)
{
    const QMetaProperty property
        = object->metaObject()->property(object->metaObject()->indexOfProperty(name));
    QVERIFY2(property.isValid() && property.isWritable(), name);
    QVERIFY2(property.hasNotifySignal(), name);
    const QVariant before = property.read(object);
    QSignalSpy changed(object, property.notifySignal());
    WarningCatcher catcher;
    property.write(object, value);
    QCOMPARE(property.read(object), expected);
    QCOMPARE(catcher.take(), warnings);
    if (expected == before) {
        QCOMPARE(changed.size(), 0);
    } else {
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first(), expected);
    }
    property.write(object, expected);
    QCOMPARE(changed.size(), expected == before ? 0 : 1);
}

#endif // SETTINGCHECK_H
