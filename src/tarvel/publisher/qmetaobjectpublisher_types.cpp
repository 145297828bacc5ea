// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The types extension: descriptions that also name the Qt types of every member, for
// clients that generate typed code or build forms from them.

#include "qmetaobjectpublisher_p.h"
#include "publisherkeys_p.h"
#include "qtarvelaccesspolicy.h"
#include "qttarvelcompat_p.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QMetaProperty>
#include <QtCore/QMetaType>

// Describes the types of a class's members as JSON, working from the indices its layout lists.
// typeInformation builds the entry of a class without regard to any client, cachedTypeInformation
// obtains it through the class cache, and typeInformationFor then narrows a copy to what one
// client may write. referencedClasses reads finished entries back to find further classes that
// their type names point to. The helpers at the top turn one type name into an entry and spell out
// the enumeration behind it where one is found.
QT_BEGIN_NAMESPACE

namespace {

// Values are keyed by key name, so two keys that share a number both keep their entry. The scope
// is the one the enumerator reports, which may be a base of the described class.
QJsonObject enumerationEntry(const QMetaEnum &enumerator)
{
    QJsonObject values;
    for (int k = 0; k < enumerator.keyCount(); ++k)
        values[QString::fromLatin1(enumerator.key(k))] = enumerator.value(k);
    return QJsonObject {
        {QTarvelTypeKeys::name, QString::fromLatin1(enumerator.name())},
        {QTarvelTypeKeys::scope, QString::fromLatin1(enumerator.scope())},
        {QTarvelTypeKeys::flag, enumerator.isFlag()},
        {QTarvelTypeKeys::values, values},
    };
}

// Walks from the class itself up through its bases and compares whole names, namespace included. A
// null meta object inherits nothing.
bool inheritsClassNamed(const QMetaObject *metaObject, const QByteArray &className)
{
    for (; metaObject; metaObject = metaObject->superClass()) {
        if (className == metaObject->className())
            return true;
    }
    return false;
}

// The enumerator a type name stands for: one of the class's own (inherited included),
// or one the meta-type system knows under that name.
QMetaEnum findEnumerator(const QByteArray &typeName, int typeId, const QMetaObject *metaObject)
{
    // Splits at the last separator: "Ns::Task::State" gives the scope "Ns::Task" and the name
    // "State", while plain "State" has an empty scope. Enumerators are looked up by the bare name.
    const int separator = typeName.lastIndexOf("::");
    const QByteArray scope = separator < 0 ? QByteArray() : typeName.left(separator);
    const QByteArray name = separator < 0 ? typeName : typeName.mid(separator + 2);
    // A scope must name the class or one of its bases. Without this check "Other::State" would be
    // taken for an enumerator State of this class that has different values.
    if (scope.isEmpty() || inheritsClassNamed(metaObject, scope)) {
        const int index = metaObject->indexOfEnumerator(name.constData());
        if (index >= 0)
            return metaObject->enumerator(index);
    }
    // Reached for enumerations declared outside the class's own line of bases; here the type id
    // leads to the meta object to search.
    if (typeId != QMetaType::UnknownType
        && (QtTarvelCompat::typeFlags(typeId) & QMetaType::IsEnumeration)) {
        if (const QMetaObject *enclosing = QtTarvelCompat::metaObjectForType(typeId)) {
            const int index = enclosing->indexOfEnumerator(name.constData());
            if (index >= 0)
                return enclosing->enumerator(index);
        }
    }
    // An invalid enumerator means that none was found; typeEntry then leaves the enumeration key
    // out.
    return QMetaEnum();
}

QJsonObject typeEntry(const QByteArray &typeName, int typeId, const QMetaObject *metaObject)
{
    QJsonObject entry {{QTarvelTypeKeys::type, QString::fromLatin1(typeName)}};
    const QMetaEnum enumerator = findEnumerator(typeName, typeId, metaObject);
    if (enumerator.isValid())
        entry[QTarvelTypeKeys::enumeration] = enumerationEntry(enumerator);
    return entry;
}

QJsonArray parameterEntries(const QMetaMethod &method, const QMetaObject *metaObject)
{
    // Names and types are read with value(), so a missing one becomes an empty string. Entries
    // keep the order of the parameters.
    const QList<QByteArray> names = method.parameterNames();
    const QList<QByteArray> types = method.parameterTypes();
    QJsonArray entries;
    for (int i = 0; i < method.parameterCount(); ++i) {
        QJsonObject entry = typeEntry(types.value(i), method.parameterType(i), metaObject);
        entry[QTarvelTypeKeys::name] = QString::fromLatin1(names.value(i));
        entries.append(entry);
    }
    return entries;
}

// The method index of every [name, index] entry.
QSet<int> listedIndices(const QJsonArray &entries)
{
    // A set, so an index listed under several names is described once.
    QSet<int> indices;
    for (const QJsonValue &entry : entries)
        indices.insert(entry.toArray().at(1).toInt());
    return indices;
}

} // namespace

QJsonObject QMetaObjectPublisher::typeInformation(
    const QMetaObject *metaObject, const ClassLayout &layout)
{
    QJsonObject properties;
    // Starts with the listed signals and gains the notify signals in the property loop, so a
    // notify signal that the layout does not list still gets its types. The signal loop must
    // therefore come after the property loop.
    QSet<int> signalIndices = listedIndices(layout.signalEntries);
    for (const ClassLayout::Property &entry : layout.properties) {
        const QMetaProperty property = metaObject->property(entry.index);
        // An enum property hands over its enumerator directly, so no lookup by name is needed.
        QJsonObject info = property.isEnumType()
            ? QJsonObject {{QTarvelTypeKeys::type,
                               QString::fromLatin1(QtTarvelCompat::propertyTypeName(property))},
                {QTarvelTypeKeys::enumeration, enumerationEntry(property.enumerator())}}
            : typeEntry(
                QtTarvelCompat::propertyTypeName(property), property.userType(), metaObject);
        // What the class declares, before any access policy is asked.
        info[QTarvelTypeKeys::writable] = property.isWritable();
        info[QTarvelTypeKeys::constant] = property.isConstant();
        // JSON keys are text: property 5 is stored under "5", and typeInformationFor turns the key
        // back into the index.
        properties[QString::number(entry.index)] = info;
        if (property.hasNotifySignal())
            signalIndices.insert(property.notifySignalIndex());
    }

    QJsonObject signalTypes;
    for (const int index : qAsConst(signalIndices)) {
        const QMetaMethod signal = metaObject->method(index);
        signalTypes[QString::number(index)] = QJsonObject {
            {QTarvelTypeKeys::name, QString::fromLatin1(signal.name())},
            {QTarvelTypeKeys::arguments, parameterEntries(signal, metaObject)},
        };
    }

    QJsonObject methods;
    for (const int index : listedIndices(layout.methodEntries)) {
        const QMetaMethod method = metaObject->method(index);
        methods[QString::number(index)] = QJsonObject {
            {QTarvelTypeKeys::name, QString::fromLatin1(method.name())},
            {QTarvelTypeKeys::parameters, parameterEntries(method, metaObject)},
            {QTarvelTypeKeys::returns,
                typeEntry(method.typeName(), method.returnType(), metaObject)},
        };
    }

    return QJsonObject {
        {QTarvelTypeKeys::className, QString::fromLatin1(metaObject->className())},
        {QTarvelKeys::propertiesKey, properties},
        {QTarvelKeys::methodsKey, methods},
        {QTarvelKeys::signalsKey, signalTypes},
    };
}

// The layout must belong to the same meta object, since its indices are looked up there. The
// lambda holds it by reference and so may run only during this call.
QJsonObject QMetaObjectPublisher::cachedTypeInformation(
    const QMetaObject *metaObject, const ClassLayout &layout, bool staticMetaObject)
{
    return classCache.typeInformation(metaObject, staticMetaObject,
        [&layout](const QMetaObject *metaObject) { return typeInformation(metaObject, layout); });
}

// Can turn writable from true to false, but not the other way. The types must be those of the
// object's own class, because their keys are used as indices into its meta object.
QJsonObject QMetaObjectPublisher::typeInformationFor(
    const QObject *object, QTarvelAbstractTransport *transport, const QJsonObject &classTypes) const
{
    if (!accessGate.policy())
        return classTypes;
    QJsonObject properties = classTypes.value(QTarvelKeys::propertiesKey).toObject();
    bool changed = false;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        QJsonObject info = it.value().toObject();
        const QMetaProperty property = object->metaObject()->property(it.key().toInt());
        if (info.value(QTarvelTypeKeys::writable).toBool()
            && !accessGate.mayWrite(transport, object, property)) {
            // The entry was read as a copy, so it has to be stored back.
            info[QTarvelTypeKeys::writable] = false;
            it.value() = info;
            changed = true;
        }
    }
    // Changes were made to a copy; the class's entry stays as it was for other clients.
    if (!changed)
        return classTypes;
    QJsonObject types = classTypes;
    types[QTarvelKeys::propertiesKey] = properties;
    return types;
}

// A null transport gets no types.
bool QMetaObjectPublisher::sendsTypes(const QTarvelAbstractTransport *transport) const
{
    return transport && extensionVersion(transport, QTarvelExtensionNames::types) > 0;
}

QJsonObject QMetaObjectPublisher::referencedClasses(const QJsonObject &descriptions)
{
    // Classes that member types point to (a method returning Task*, say) and that no
    // described object shows: their layouts, without values, so that typed clients know
    // what such an object offers before they meet one.
    QJsonObject classes;
    QSet<QString> known;
    QVector<QJsonObject> pending;
    for (const QJsonValue &description : descriptions)
        pending.append(description.toObject().value(QTarvelTypeKeys::types).toObject());
    // All described classes are known before the first type is visited; otherwise a class
    // described further on could be added here as well.
    for (const QJsonObject &types : qAsConst(pending))
        known.insert(types.value(QTarvelTypeKeys::className).toString());

    const auto visitType = [&](const QJsonValue &entry) {
        QByteArray typeName = entry.toObject().value(QTarvelTypeKeys::type).toString().toLatin1();
        if (!typeName.endsWith('*'))
            return;
        // A pointer type that is not registered under this name leads to no class and is skipped.
        const int typeId = QtTarvelCompat::typeIdFromName(typeName.constData());
        const QMetaObject *metaObject = typeId == QMetaType::UnknownType
            ? nullptr
            : QtTarvelCompat::metaObjectForType(typeId);
        // A QObject pointer tells nothing about the object it will hold.
        if (!metaObject || metaObject == &QObject::staticMetaObject
            || known.contains(QString::fromLatin1(metaObject->className()))) {
            return;
        }
        // Marked before its own members are searched, so classes that point to each other, or a
        // Node with a Node* property, end the search.
        known.insert(QString::fromLatin1(metaObject->className()));
        const ClassLayout layout = classLayout(metaObject);
        QJsonArray propertyEntries;
        // Three elements and no value, as there is no object to read from.
        for (const ClassLayout::Property &property : layout.properties)
            propertyEntries.append(QJsonArray {property.index, property.name, property.notify});
        QJsonObject description {
            {QTarvelKeys::signalsKey, layout.signalEntries},
            {QTarvelKeys::methodsKey, layout.methodEntries},
            {QTarvelKeys::propertiesKey, propertyEntries},
        };
        if (!layout.enumEntries.isEmpty())
            description[QTarvelKeys::enumsKey] = layout.enumEntries;
        // The meta object comes from the type's registration and not from an instance, hence true.
        // With no object to ask the policy about, writable stays as the class declares it.
        const QJsonObject types = cachedTypeInformation(metaObject, layout, true);
        description[QTarvelTypeKeys::types] = types;
        classes[QString::fromLatin1(metaObject->className())] = description;
        pending.append(types);
    };

    // Grows while it is walked: a class found is searched for further classes in turn.
    for (int i = 0; i < pending.size(); ++i) {
        // A copy, since visitType appends to the list and may move its elements. If a method
        // returns Task* and Task has an Owner* property, Task is appended now and Owner is found
        // when the loop reaches Task.
        const QJsonObject types = pending.at(i);
        for (const QJsonValue &property : types.value(QTarvelKeys::propertiesKey).toObject())
            visitType(property);
        for (const QJsonValue &method : types.value(QTarvelKeys::methodsKey).toObject()) {
            visitType(method.toObject().value(QTarvelTypeKeys::returns));
            for (const QJsonValue &parameter :
                method.toObject().value(QTarvelTypeKeys::parameters).toArray())
                visitType(parameter);
        }
        for (const QJsonValue &signal : types.value(QTarvelKeys::signalsKey).toObject()) {
            for (const QJsonValue &argument :
                signal.toObject().value(QTarvelTypeKeys::arguments).toArray())
                visitType(argument);
        }
    }
    return classes;
}

QT_END_NAMESPACE
