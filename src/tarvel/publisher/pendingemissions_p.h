// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef PENDINGEMISSIONS_P_H
#define PENDINGEMISSIONS_P_H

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

#include <QtCore/QVariant>
#include <QtCore/QVector>

QT_BEGIN_NAMESPACE

class QObject;

// Notify emissions recorded for the next batch of property updates: an entry per object,
// in the order of the object's first emission, holding the last arguments of each of its
// signals. Entries are found by position, which the object's record keeps; the storage
// is kept when it is emptied, so that recording the next batch allocates nothing new.
class QTarvelPendingEmissions
{
public:
    struct Emission
    {
        int signalIndex = -1;
        QVariantList arguments;
    };
    struct Entry
    {
        const QObject *object = nullptr; // null once forgotten
        QVector<Emission> emissions;
    };

    bool isEmpty() const { return m_live == 0; }
    // Entries, forgotten ones included.
    int size() const { return m_size; }
    const Entry &at(int position) const { return m_entries.at(position); }

    // An entry for the object; returns its position.
    int add(const QObject *object)
    {
        if (m_size == m_entries.size())
            m_entries.append(Entry());
        Entry &entry = m_entries[m_size];
        entry.object = object;
        entry.emissions.clear();
        ++m_live;
        return m_size++;
    }
    // The later arguments of a signal replace the earlier ones.
    void record(int position, int signalIndex, const QVariantList &arguments)
    {
        QVector<Emission> &emissions = m_entries[position].emissions;
        for (Emission &emission : emissions) {
            if (emission.signalIndex == signalIndex) {
                emission.arguments = arguments;
                return;
            }
        }
        emissions.append(Emission {signalIndex, arguments});
    }
    void forget(int position)
    {
        Entry &entry = m_entries[position];
        if (!entry.object)
            return;
        entry.object = nullptr;
        entry.emissions.clear();
        --m_live;
    }
    // Empties it, keeping the storage.
    void clear()
    {
        for (int i = 0; i < m_size; ++i) {
            m_entries[i].object = nullptr;
            m_entries[i].emissions.clear();
        }
        m_size = 0;
        m_live = 0;
    }

private:
    QVector<Entry> m_entries;
    int m_size = 0;
    int m_live = 0;
};

QT_END_NAMESPACE

#endif // PENDINGEMISSIONS_P_H
