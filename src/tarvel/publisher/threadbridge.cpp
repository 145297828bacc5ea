// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "threadbridge_p.h"
#include "unregisteredtypes_p.h"

#include <QtCore/QMetaProperty>
#include <QtCore/QThread>

QT_BEGIN_NAMESPACE

QTarvelThreadBridge::QTarvelThreadBridge(QObject *home)
    : m_home(home)
{
    m_homeHandle.life = QSharedPointer<Home::Life>::create();
    m_homeHandle.life->home = home;
}

QTarvelThreadBridge::~QTarvelThreadBridge()
{
    shutDown();
}

void QTarvelThreadBridge::shutDown()
{
    QMutexLocker locker(&m_homeHandle.life->mutex);
    m_homeHandle.life->home = nullptr;
}

void QTarvelThreadBridge::Home::post(std::function<void()> work) const
{
    // Posted under the lock: the home cannot go while the work is being posted, and work
    // posted before it went is dropped with it.
    QMutexLocker locker(&life->mutex);
    if (life->home)
        QMetaObject::invokeMethod(life->home, std::move(work), Qt::QueuedConnection);
}

void QTarvelThreadBridge::inObjectThread(QObject *object, std::function<void()> work)
{
    QMetaObject::invokeMethod(object, std::move(work), Qt::QueuedConnection);
}

void QTarvelThreadBridge::inThread(QThread *thread, std::function<void()> work)
{
    // Posted to a helper of that thread, not to the objects that the work reads.
    auto *helper = new QObject;
    helper->moveToThread(thread);
    QMetaObject::invokeMethod(
        helper,
        [helper, work] {
            delete helper;
            work();
        },
        Qt::QueuedConnection);
}

void QTarvelPropertySnapshot::insert(const QTarvelPropertySnapshot &other)
{
    QHash::insert(other);
    m_guards.insert(other.m_guards);
}

void QTarvelPropertySnapshot::guard(QObject *object)
{
    if (!m_guards.contains(object))
        m_guards.insert(object, QPointer<QObject>(object));
}

void QTarvelPropertySnapshot::guardObjectsIn(const QVariant &value)
{
    QTarvelThreadBridge::forEachObjectIn(value, [this](QObject *object) { guard(object); });
}

void QTarvelThreadBridge::snapshotObjects(
    const QVariant &value, QTarvelPropertySnapshot *snapshot, int depth)
{
    if (depth > maximumSnapshotDepth)
        return;
    const int type = value.userType();
    if (QtTarvelCompat::typeFlags(type) & QMetaType::PointerToQObject) {
        QObject *object = objectAddressIn(value);
        if (!object)
            return;
        // Guarded also when not read here: an object of any thread may die before the values
        // are used.
        snapshot->guard(object);
        if (object->thread() != QThread::currentThread() || snapshot->contains(object)
            || snapshot->size() >= maximumSnapshotObjects)
            return;
        const QMetaObject *metaObject = object->metaObject();
        QVector<QVariant> values;
        values.reserve(metaObject->propertyCount());
        for (int i = 0; i < metaObject->propertyCount(); ++i)
            values.append(QTarvelUnregisteredTypes::read(metaObject->property(i), object));
        snapshot->insert(object, values);
        for (const QVariant &propertyValue : qAsConst(values))
            snapshotObjects(propertyValue, snapshot, depth + 1);
        return;
    }
    QVariantList elements;
    if (elementsOf(value, &elements)) {
        for (const QVariant &element : qAsConst(elements))
            snapshotObjects(element, snapshot, depth + 1);
    }
}

bool QTarvelThreadBridge::elementsOf(const QVariant &value, QVariantList *elements)
{
    const int type = value.userType();
    if (type == QMetaType::QVariantList) {
        *elements = value.toList();
        return true;
    }
    if (type == QMetaType::QVariantMap) {
        *elements = value.toMap().values();
        return true;
    }
    if (type == QMetaType::QVariantHash) {
        *elements = value.toHash().values();
        return true;
    }
    // Built-in types hold no objects; other containers convert as wrapping converts them.
    if (type < QMetaType::User)
        return false;
    // Converted where Qt converts it, and read through its iterable otherwise.
    QVariant copy = value;
    if (QtTarvelCompat::isSequentialContainer(value)) {
        if (!QtTarvelCompat::convert(copy, QMetaType::QVariantList))
            copy = value;
        *elements = copy.value<QVariantList>();
        return true;
    }
    if (value.canConvert<QVariantMap>()) {
        if (!QtTarvelCompat::convert(copy, QMetaType::QVariantMap))
            copy = value;
        *elements = copy.value<QVariantMap>().values();
        return true;
    }
    return false;
}

void QTarvelThreadBridge::snapshotOf(
    const QVariant &value, const QTarvelPropertySnapshot &from, QTarvelPropertySnapshot *to)
{
    bool holdsObject = false;
    forEachObjectIn(value, [&holdsObject](QObject *) { holdsObject = true; });
    // All of it, shared: the objects held in those objects' properties were read with them,
    // and the guards of the objects in the value were taken where it was read.
    if (holdsObject)
        *to = from;
}

QT_END_NAMESPACE
