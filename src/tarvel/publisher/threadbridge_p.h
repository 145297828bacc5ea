// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef THREADBRIDGE_P_H
#define THREADBRIDGE_P_H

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

#include "qttarvelcompat_p.h"
#include "qttarvelglobal.h"

#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QVariant>
#include <QtCore/QVector>

#include <functional>

QT_BEGIN_NAMESPACE

class QThread;

// Property values by index, read in their objects' own threads, and a guard of every object
// met in the values read: one that died before the values are used is no object any more,
// and its address is never followed.
class QTarvelPropertySnapshot : public QHash<const QObject *, QVector<QVariant>>
{
public:
    using QHash::insert;
    void insert(const QTarvelPropertySnapshot &other);

    void guard(QObject *object);
    // Guards the objects that the value holds, in lists and maps too.
    void guardObjectsIn(const QVariant &value);
    bool guards() const { return !m_guards.isEmpty(); }
    // Whether any object guarded has died.
    bool anyHasDied() const
    {
        for (const QPointer<QObject> &guard : m_guards) {
            if (guard.isNull())
                return true;
        }
        return false;
    }
    bool hasDied(const QObject *object) const
    {
        const auto guard = m_guards.constFind(object);
        return guard != m_guards.constEnd() && guard->isNull();
    }

private:
    QHash<const QObject *, QPointer<QObject>> m_guards;
};

// The engine's way to objects of other threads and back. What touches such an object runs
// in its own thread: work is posted there, and its outcome is posted back to the engine's
// thread, the home. The engine's tables stay at home; what it must know of another
// thread's objects travels as a snapshot of values read there.
class QTarvelThreadBridge
{
public:
    explicit QTarvelThreadBridge(QObject *home);
    ~QTarvelThreadBridge();
    Q_DISABLE_COPY(QTarvelThreadBridge)

    // Ends the home: work posted back from now on is dropped.
    void shutDown();

    // An object whose thread has ended belongs to no thread and runs nothing queued.
    bool livesElsewhere(const QObject *object) const
    {
        const QThread *objectThread = object->thread();
        return objectThread && objectThread != m_home->thread();
    }

    // Posts work back to the home's thread, from any thread, while the home lives; work
    // posted before it went is dropped with it. Cheap to copy into work of other threads.
    class Home
    {
    public:
        void post(std::function<void()> work) const;

    private:
        friend class QTarvelThreadBridge;
        struct Life
        {
            QMutex mutex;
            QObject *home = nullptr;
        };
        QSharedPointer<Life> life;
    };
    Home home() const { return m_homeHandle; }

    // Runs work in the object's thread, or not at all if the object dies first.
    static void inObjectThread(QObject *object, std::function<void()> work);
    // Runs work in the thread, also when the objects that it reads die first.
    static void inThread(QThread *thread, std::function<void()> work);

    // Reads every property of the objects of the current thread that the value holds, and
    // of the objects in those properties, within bounds; guards every object met.
    static void snapshotObjects(
        const QVariant &value, QTarvelPropertySnapshot *snapshot, int depth = 0);
    // The part of a snapshot that the objects in value need.
    static void snapshotOf(
        const QVariant &value, const QTarvelPropertySnapshot &from, QTarvelPropertySnapshot *to);

    // The object that a value holds, by its address alone: value<QObject *>() would read the
    // object, which may have died.
    static QObject *objectAddressIn(const QVariant &value)
    {
        return *static_cast<QObject *const *>(value.constData());
    }
    // Calls visit for every object that the value holds, in lists and maps too, as
    // wrapping finds them. The objects are not read.
    template<typename Visit>
    static void forEachObjectIn(const QVariant &value, const Visit &visit, int depth = 0)
    {
        if (depth > maximumSnapshotDepth)
            return;
        const int type = value.userType();
        // Most values are of a built-in type that holds no object: no look-up for them.
        if (type < QMetaType::User && type != QMetaType::QObjectStar
            && type != QMetaType::QVariantList && type != QMetaType::QVariantMap
            && type != QMetaType::QVariantHash)
            return;
        if (QtTarvelCompat::typeFlags(type) & QMetaType::PointerToQObject) {
            if (QObject *object = objectAddressIn(value))
                visit(object);
            return;
        }
        QVariantList elements;
        if (elementsOf(value, &elements)) {
            for (const QVariant &element : qAsConst(elements))
                forEachObjectIn(element, visit, depth + 1);
        }
    }
    // The values that a list, a map or another container holds, as wrapping takes them
    // apart; false for a value that is no container.
    static bool elementsOf(const QVariant &value, QVariantList *elements);

private:
    // Bounds the reading of an object graph found in one value.
    static constexpr int maximumSnapshotDepth = 8;
    static constexpr int maximumSnapshotObjects = 1000;

    QObject *m_home;
    Home m_homeHandle;
};

QT_END_NAMESPACE

#endif // THREADBRIDGE_P_H
