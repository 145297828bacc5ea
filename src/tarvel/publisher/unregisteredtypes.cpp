// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "unregisteredtypes_p.h"
#include "qtarvellog_p.h"

#include <QtCore/QMetaMethod>
#include <QtCore/QMetaProperty>
#include <QtCore/QMutex>
#include <QtCore/QSet>

// Warns about return and property types that Qt cannot carry in a variant until they are
// registered. The name's spelling decides whether registering would help, and one process-wide set
// of names, shared by methods and properties, lets only the first report of a type through.
QT_BEGIN_NAMESPACE

namespace QTarvelUnregisteredTypes {

namespace {

// The containers that QVariant iterates once their meta-type is registered.
const char *const iterableTemplates[]
    = {"QList<", "QVector<", "QSet<", "QQueue<", "QStack<", "QLinkedList<", "std::vector<",
        "std::list<", "QMap<", "QHash<", "QMultiMap<", "QMultiHash<", "std::map<"};

// Once per type in the process: the registry that the text is about is the process's too.
bool firstReportOf(const QByteArray &typeName)
{
    // snapshotObjects() calls read() in the threads of the objects, so look-up and insertion share
    // one lock; otherwise two threads could both report a type.
    static QBasicMutex mutex;
    static QSet<QByteArray> reported;
    const QMutexLocker locker(&mutex);
    if (reported.contains(typeName))
        return false;
    reported.insert(typeName);
    return true;
}

} // namespace

// Goes by spelling alone: "Foo*" and "QList<Foo>" pass, a plain "Foo" does not.
bool answersOnceRegistered(const QByteArray &typeName)
{
    if (typeName.endsWith('*'))
        return true;
    for (const char *prefix : iterableTemplates) {
        if (typeName.startsWith(prefix))
            return true;
    }
    return false;
}

void reportReturnType(const QMetaMethod &method)
{
    const QByteArray typeName = method.typeName();
    // Whether the type is registered is not checked here: that is left to the caller. The spelling
    // comes first, so names that fail it never enter the set.
    if (!answersOnceRegistered(typeName) || !firstReportOf(typeName))
        return;
    qTarvelWarning(QTarvelLog::conversion,
        "QTarvel: %s::%s returns %s, a type that Qt does not know until it is registered, so "
        "it answers null; call qRegisterMetaType<%s>() before clients call it",
        method.enclosingMetaObject()->className(), method.methodSignature().constData(),
        typeName.constData(), typeName.constData());
}

QVariant read(const QMetaProperty &property, const QObject *object)
{
    QVariant value = property.read(object);
    // An invalid value of a known type is returned without a warning.
    if (value.isValid() || property.userType() != QMetaType::UnknownType)
        return value;
    const QByteArray typeName = property.typeName();
    if (answersOnceRegistered(typeName) && firstReportOf(typeName)) {
        qTarvelWarning(QTarvelLog::conversion,
            "QTarvel: property %s::%s is of type %s, which Qt does not know until it is "
            "registered, so it reads as null; call qRegisterMetaType<%s>() before clients "
            "read it",
            property.enclosingMetaObject()->className(), property.name(), typeName.constData(),
            typeName.constData());
    }
    // Still invalid, but snapshotObjects() appends it, which keeps its list aligned with the
    // property indices.
    return value;
}

} // namespace QTarvelUnregisteredTypes

QT_END_NAMESPACE
