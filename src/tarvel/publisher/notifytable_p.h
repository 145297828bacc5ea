// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef NOTIFYTABLE_P_H
#define NOTIFYTABLE_P_H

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

#include "qttarvelglobal.h"

#include <QtCore/QSharedData>
#include <QtCore/QSharedDataPointer>
#include <QtCore/QVector>

QT_BEGIN_NAMESPACE

struct QMetaObject;

// The notify signals of a watched object, each with the properties that it notifies,
// and the signals that watching the object takes: those and destroyed().
class QTarvelNotifyTable
{
public:
    // Null for a signal that notifies no property.
    const QVector<int> *propertiesNotifiedBy(int signalIndex) const;
    bool contains(int signalIndex) const { return propertiesNotifiedBy(signalIndex); }
    // Empty for a signal that notifies no property.
    const QVector<int> &value(int signalIndex) const;
    bool isEmpty() const { return !d || d->entries.isEmpty(); }
    const QVector<int> &watchedSignals() const;
    // Adds a property to the signal's, unless it is there.
    void add(int signalIndex, int propertyIndex);
    template<typename Function>
    void forEach(Function function) const
    {
        if (!d)
            return;
        for (const Entry &entry : d->entries) {
            for (const int propertyIndex : entry.propertyIndices)
                function(entry.signalIndex, propertyIndex);
        }
    }
    bool operator==(const QTarvelNotifyTable &other) const;
    bool operator!=(const QTarvelNotifyTable &other) const { return !(*this == other); }

private:
    struct Entry
    {
        int signalIndex;
        QVector<int> propertyIndices;
        bool operator==(const Entry &other) const
        {
            return signalIndex == other.signalIndex && propertyIndices == other.propertyIndices;
        }
    };
    struct Data : QSharedData
    {
        QVector<Entry> entries; // by signal index
        QVector<int> watchedSignals;
    };
    QSharedDataPointer<Data> d;
};

// The table of a class, from the notify signals that its properties declare.
QTarvelNotifyTable notifyTableOf(const QMetaObject *metaObject);

QT_END_NAMESPACE

#endif // NOTIFYTABLE_P_H
