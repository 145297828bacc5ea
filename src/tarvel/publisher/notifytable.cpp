// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "notifytable_p.h"

#include <QtCore/QMetaProperty>
#include <QtCore/QObject>

#include <algorithm>

// Maps each notify signal to the properties it notifies, in a list kept sorted so that lookups are
// binary searches. notifyTableOf() fills a table through add(), which also keeps the list of
// signals to watch. Copies share their data until one is added to, and a table that never had an
// entry holds no data at all.
QT_BEGIN_NAMESPACE

namespace {

int destroyedIndex()
{
    static const int index = QObject::staticMetaObject.indexOfSignal("destroyed(QObject*)");
    return index;
}

} // namespace

const QVector<int> *QTarvelNotifyTable::propertiesNotifiedBy(int signalIndex) const
{
    if (!d)
        return nullptr;
    const auto it = std::lower_bound(d->entries.cbegin(), d->entries.cend(), signalIndex,
        [](const Entry &entry, int index) { return entry.signalIndex < index; });
    return it != d->entries.cend() && it->signalIndex == signalIndex ? &it->propertyIndices
                                                                     : nullptr;
}

const QVector<int> &QTarvelNotifyTable::watchedSignals() const
{
    // An empty table still has to watch destruction, so it answers with this list rather than an
    // empty one.
    static const QVector<int> destructionOnly {destroyedIndex()};
    return d ? d->watchedSignals : destructionOnly;
}

void QTarvelNotifyTable::add(int signalIndex, int propertyIndex)
{
    if (!d) {
        d = new Data;
        d->watchedSignals.append(destroyedIndex());
    }
    auto entry = std::lower_bound(d->entries.begin(), d->entries.end(), signalIndex,
        [](const Entry &entry, int index) { return entry.signalIndex < index; });
    if (entry == d->entries.end() || entry->signalIndex != signalIndex) {
        // The insertion may reallocate the list, so the iterator it returns replaces the old one.
        entry = d->entries.insert(entry, Entry {signalIndex, {}});
        const auto watched
            = std::lower_bound(d->watchedSignals.begin(), d->watchedSignals.end(), signalIndex);
        // destroyed() is there from the start, so a property that names it as its notify signal
        // adds no second entry.
        if (watched == d->watchedSignals.end() || *watched != signalIndex)
            d->watchedSignals.insert(watched, signalIndex);
    }
    if (!entry->propertyIndices.contains(propertyIndex))
        entry->propertyIndices.append(propertyIndex);
}

const QVector<int> &QTarvelNotifyTable::value(int signalIndex) const
{
    static const QVector<int> none;
    const QVector<int> *properties = propertiesNotifiedBy(signalIndex);
    return properties ? *properties : none;
}

bool QTarvelNotifyTable::operator==(const QTarvelNotifyTable &other) const
{
    if (d == other.d)
        return true;
    // A table without data equals one with no entries. The watched signals follow from the entries
    // and need no comparison.
    return isEmpty() ? other.isEmpty() : !other.isEmpty() && d->entries == other.d->entries;
}

QTarvelNotifyTable notifyTableOf(const QMetaObject *metaObject)
{
    QTarvelNotifyTable table;
    for (int i = 0; i < metaObject->propertyCount(); ++i) {
        const QMetaProperty property = metaObject->property(i);
        if (property.hasNotifySignal())
            table.add(property.notifySignalIndex(), i);
    }
    return table;
}

QT_END_NAMESPACE
