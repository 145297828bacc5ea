// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef CLASSCACHE_P_H
#define CLASSCACHE_P_H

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

#include "notifytable_p.h"
#include "qttarvelglobal.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaMethod>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QVector>
#include <QtCore/private/qobject_p.h>

QT_BEGIN_NAMESPACE

// What a class declares, as its descriptions list it.
struct QTarvelClassLayout
{
    struct Property
    {
        int index = 0;
        QString name;
        QJsonArray notify;
        bool lacksNotify = false; // neither notified nor constant
        // For compiled classes: the entry's text up to its value, "[index,name,notify,".
        QByteArray entryHead;
        // And, for a readable property of type int, double, bool or QString, that type:
        // its getter is called as the class's meta-call calls it, without a QVariant.
        int plainType = 0;
    };
    QVector<Property> properties;
    QJsonArray signalEntries;
    QJsonArray methodEntries;
    QJsonObject enumEntries;
    // For compiled classes, whose layouts are kept: the description with its properties
    // left out, and the property entries with null values.
    QJsonObject descriptionShape;
    QJsonArray propertyEntries;
    // And the description's text before and after its property entries.
    QByteArray descriptionHead;
    QByteArray descriptionTail;
};

// What the engine works out once per class: layouts, notify tables, callable overloads by
// name, and type information, under one rule for which classes may be kept.
//
// The rule: a class is kept by its meta-object when moc compiled that into a binary,
// which lives as long as the binary. An object with a meta-object of its own (QML objects
// that declare members) may free it, and so may an override of metaObject() that builds
// one; the next one may get the same address. A compiled one lies in a loaded binary's
// image, which is asked once: a table that holds the meta-object vouches for it.
class QTarvelClassCache
{
public:
    using Overloads = QHash<QByteArray, QVector<QMetaMethod>>;

    static bool isCompiled(const QMetaObject *metaObject);

    // Each returns the entry of the object's class, made with make(metaObject) the first
    // time; for a class that is not kept, it is made into scratch every time, with
    // makeOnce where that is given. kept tells which it was.
    template<typename Make, typename MakeOnce>
    const QTarvelClassLayout &layout(const QObject *object, const Make &make,
        const MakeOnce &makeOnce, QTarvelClassLayout *scratch, bool *kept)
    {
        return fetch(m_layouts, object, make, makeOnce, scratch, kept);
    }
    template<typename Make>
    const QTarvelNotifyTable &notifyTable(
        const QObject *object, const Make &make, QTarvelNotifyTable *scratch)
    {
        return fetch(m_notifyTables, object, make, make, scratch, nullptr);
    }
    template<typename Make>
    const Overloads &overloads(const QObject *object, const Make &make, Overloads *scratch)
    {
        return fetch(m_overloads, object, make, make, scratch, nullptr);
    }
    // Type information goes with the layout: kept for the classes whose layout is kept.
    template<typename Make>
    QJsonObject typeInformation(const QMetaObject *metaObject, bool kept, const Make &make)
    {
        if (!kept)
            return make(metaObject);
        auto it = m_types.constFind(metaObject);
        if (it == m_types.constEnd())
            it = m_types.insert(metaObject, make(metaObject));
        return *it;
    }

    // Whether the lack of a notify signal of this property of the class is to be reported:
    // once per class and property, not for every object and every client.
    bool firstReportOfUnnotified(const QByteArray &className, int propertyIndex)
    {
        const QPair<QByteArray, int> key {className, propertyIndex};
        if (m_reportedUnnotified.contains(key))
            return false;
        m_reportedUnnotified.insert(key);
        return true;
    }

private:
    template<typename Value, typename Make, typename MakeOnce>
    const Value &fetch(QHash<const QMetaObject *, Value> &table, const QObject *object,
        const Make &make, const MakeOnce &makeOnce, Value *scratch, bool *kept)
    {
        const QMetaObject *metaObject = object->metaObject();
        if (!QObjectPrivate::get(const_cast<QObject *>(object))->metaObject) {
            auto it = table.constFind(metaObject);
            if (it == table.constEnd() && isCompiled(metaObject))
                it = table.insert(metaObject, make(metaObject));
            if (it != table.constEnd()) {
                if (kept)
                    *kept = true;
                return *it;
            }
        }
        if (kept)
            *kept = false;
        *scratch = makeOnce(metaObject);
        return *scratch;
    }

    QHash<const QMetaObject *, QTarvelClassLayout> m_layouts;
    QHash<const QMetaObject *, QTarvelNotifyTable> m_notifyTables;
    QHash<const QMetaObject *, Overloads> m_overloads;
    QHash<const QMetaObject *, QJsonObject> m_types;
    QSet<QPair<QByteArray, int>> m_reportedUnnotified;
};

QT_END_NAMESPACE

#endif // CLASSCACHE_P_H
