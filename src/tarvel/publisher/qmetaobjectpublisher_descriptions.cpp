// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Object descriptions: what a client learns about a published object.

#include "qmetaobjectpublisher_p.h"
#include "qtarvellog_p.h"
#include "publisherkeys_p.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QMetaProperty>
#include <QtCore/private/qobject_p.h>

// Builds the description of an object that a client receives: its signals, methods, enums and
// properties with their current values. The work splits in two: what follows from the class alone
// is gathered into a ClassLayout through classCache, and the property values are read from the
// object each time. A description comes out either as a QJsonObject or as text written straight
// into a buffer. The text route needs a layout with prepared text pieces and falls back to the
// object route without them, so both must yield the same keys, entries and omissions.
QT_BEGIN_NAMESPACE

// The warning texts in this file are the ones the protocol's description of the host
// gives, typos included; clients and tests match them: keep their wording.

namespace {

// Built on first use and then shared, so comparing the signal of every property allocates no
// string.
const QString &changedSuffix()
{
    static const QString suffix = QStringLiteral("Changed");
    return suffix;
}

// Offers a member under one name; names are shared by properties, methods and signals.
void offerMember(const QString &name, int index, const QMetaMethod &method,
    QSet<QString> &takenIdentifiers, QJsonArray &signalEntries, QJsonArray &methodEntries)
{
    // The first member to offer a name keeps it. Property names are entered before any method is
    // offered, so a method called like a property is left out under its plain name.
    if (takenIdentifiers.contains(name))
        return;
    takenIdentifiers.insert(name);
    // A signal is listed whatever its access. A method that is neither a signal nor public is
    // listed nowhere, yet it has already taken the name, so a later public overload can then be
    // reached by its full signature only.
    if (method.methodType() == QMetaMethod::Signal)
        signalEntries.append(QJsonArray {name, index});
    else if (method.access() == QMetaMethod::Public)
        methodEntries.append(QJsonArray {name, index});
}

} // namespace

// Works from the meta-object alone, without an instance, so the result holds for every object of
// the class. Properties must come first: the method loop depends on the names and notify signals
// they collect.
QMetaObjectPublisher::ClassLayout QMetaObjectPublisher::classLayout(const QMetaObject *metaObject)
{
    ClassLayout layout;
    QSet<int> notifySignals;
    QSet<QString> takenIdentifiers;

    layout.properties.reserve(metaObject->propertyCount());
    for (int i = 0; i < metaObject->propertyCount(); ++i) {
        const QMetaProperty property = metaObject->property(i);
        ClassLayout::Property entry;
        entry.index = i;
        entry.name = QString::fromLatin1(property.name());
        takenIdentifiers.insert(entry.name);

        if (property.hasNotifySignal()) {
            const QMetaMethod notifySignal = property.notifySignal();
            const int notifyIndex = property.notifySignalIndex();
            // Remembered so that the method loop skips this signal; clients learn of it through
            // the property's entry instead.
            notifySignals.insert(notifyIndex);
            const QString signalName = QString::fromLatin1(notifySignal.name());
            // The length test makes the match exact. For property "value" (5 characters),
            // "valueChanged" has 5 + 7 = 12 and passes, while "valueHasChanged" starts and ends
            // alike but has 15 and is sent by name.
            if (signalName.length() == entry.name.length() + changedSuffix().length()
                && signalName.startsWith(entry.name) && signalName.endsWith(changedSuffix())) {
                // The number 1 stands for the property's name followed by the suffix, so the
                // client can rebuild the signal name: "valueChanged" with index 7 becomes [1,7].
                entry.notify = QJsonArray {1, notifyIndex};
            } else {
                entry.notify = QJsonArray {signalName, notifyIndex};
            }
        } else {
            // A constant property needs no signal, as its value does not change; others without
            // one are marked here and warned about when a description is made.
            entry.lacksNotify = !property.isConstant();
        }
        layout.properties.append(entry);
    }

    for (int i = 0; i < metaObject->methodCount(); ++i) {
        if (notifySignals.contains(i))
            continue;
        const QMetaMethod method = metaObject->method(i);
        // Each method is offered by name and then by signature. With f(int) before f(QString) the
        // entries are "f" and "f(int)" for the first index and "f(QString)" for the second, so the
        // plain name means the first overload.
        offerMember(QString::fromLatin1(method.name()), i, method, takenIdentifiers,
            layout.signalEntries, layout.methodEntries);
        offerMember(QString::fromLatin1(method.methodSignature()), i, method, takenIdentifiers,
            layout.signalEntries, layout.methodEntries);
    }

    for (int e = 0; e < metaObject->enumeratorCount(); ++e) {
        const QMetaEnum enumerator = metaObject->enumerator(e);
        QJsonObject values;
        for (int k = 0; k < enumerator.keyCount(); ++k)
            values[QString::fromLatin1(enumerator.key(k))] = enumerator.value(k);
        // Inherited enumerators come first, so one of the same name in a derived class replaces
        // them.
        layout.enumEntries[QString::fromLatin1(enumerator.name())] = values;
    }
    return layout;
}

// Takes the layout by value and returns it with the fixed parts of a description prepared twice:
// as JSON values for classInfoForObject() and as text for writeDescription(). A change to one form
// has to be made in the other too.
QMetaObjectPublisher::ClassLayout QMetaObjectPublisher::withDescriptionShape(
    const QMetaObject *metaObject, ClassLayout layout)
{
    for (const ClassLayout::Property &property : qAsConst(layout.properties)) {
        // The null at position 3 holds the place of the value, which classInfoForObject() replaces
        // for each object.
        layout.propertyEntries.append(
            QJsonArray {property.index, property.name, property.notify, QJsonValue()});
    }
    layout.descriptionShape[QTarvelKeys::signalsKey] = layout.signalEntries;
    layout.descriptionShape[QTarvelKeys::methodsKey] = layout.methodEntries;
    layout.descriptionShape[QTarvelKeys::propertiesKey] = QJsonArray();
    // A class without enums gets no such key at all; the text form below tests the same condition.
    if (!layout.enumEntries.isEmpty())
        layout.descriptionShape[QTarvelKeys::enumsKey] = layout.enumEntries;

    // The same as text, in the order of the keys' text, which is the object's order:
    // "enums", "methods", "properties", "signals".
    for (ClassLayout::Property &property : layout.properties) {
        const QMetaProperty metaProperty = metaObject->property(property.index);
        switch (metaProperty.userType()) {
        case QMetaType::Int:
        case QMetaType::Double:
        case QMetaType::Bool:
        case QMetaType::QString:
            // Only these four types can be read into a local variable by appendPlainProperty().
            // Enum properties stay on the general route even where their type is reported as int.
            if (metaProperty.isReadable() && !metaProperty.isEnumType())
                property.plainType = metaProperty.userType();
            break;
        default:
            break;
        }
        // The entry is left open after its third comma, as in [3,"value",[1,7], so that
        // writeDescription() only has to add the value and the closing bracket.
        QByteArray &head = property.entryHead;
        head += '[';
        head += QByteArray::number(property.index);
        head += ',';
        CompactJsonWriter::appendString(head, property.name);
        head += ',';
        CompactJsonWriter::append(head, property.notify);
        head += ',';
    }
    // The head ends inside the opened properties array and the tail begins by closing it. As the
    // head is never empty after this, writeDescription() takes an empty one to mean that there are
    // no text pieces.
    QByteArray &head = layout.descriptionHead;
    head += '{';
    if (!layout.enumEntries.isEmpty()) {
        head += '"';
        head += QTarvelKeys::enumsKey.toUtf8();
        head += "\":";
        CompactJsonWriter::append(head, layout.enumEntries);
        head += ',';
    }
    head += '"';
    head += QTarvelKeys::methodsKey.toUtf8();
    head += "\":";
    CompactJsonWriter::append(head, layout.methodEntries);
    head += ",\"";
    head += QTarvelKeys::propertiesKey.toUtf8();
    head += "\":[";
    QByteArray &tail = layout.descriptionTail;
    tail += "],\"";
    tail += QTarvelKeys::signalsKey.toUtf8();
    tail += "\":";
    CompactJsonWriter::append(tail, layout.signalEntries);
    tail += '}';
    return layout;
}

// For callers with no request under way: the context made here carries only the client.
QJsonObject QMetaObjectPublisher::classInfoForObject(
    const QObject *object, QTarvelAbstractTransport *transport, const QString &ownerId)
{
    RequestContext context;
    context.client = transport;
    return classInfoForObject(context, object, ownerId);
}

// Writes a plain value without a QVariant or QJsonValue in between. When it returns false it has
// appended nothing, so the caller can still write the value the general way at the same place.
bool QMetaObjectPublisher::appendPlainProperty(const RequestContext &context, const QObject *object,
    const ClassLayout::Property &property, QByteArray &out) const
{
    // Values of objects of other threads are read there, or kept from there.
    if (objectsElsewhere > 0 || (context.snapshot && context.snapshot->contains(object)))
        return false;
    QObject *const target = const_cast<QObject *>(object);
    const auto read = [target, &property](void *value) {
        int status = -1;
        // The getter stores its result through the first pointer, so the variable passed in must
        // have exactly the type that plainType names.
        void *arguments[] = {value, nullptr, &status};
        QMetaObject::metacall(target, QMetaObject::ReadProperty, property.index, arguments);
    };
    switch (property.plainType) {
    case QMetaType::Int: {
        int value = 0;
        read(&value);
        CompactJsonWriter::appendInteger(out, value);
        return true;
    }
    case QMetaType::Double: {
        double value = 0;
        read(&value);
        CompactJsonWriter::appendNumber(out, value);
        return true;
    }
    case QMetaType::Bool: {
        bool value = false;
        read(&value);
        QTarvelText::append(out, value ? QByteArrayLiteral("true") : QByteArrayLiteral("false"));
        return true;
    }
    case QMetaType::QString: {
        QString value;
        read(&value);
        CompactJsonWriter::appendString(out, value);
        return true;
    }
    default:
        return false;
    }
}

// Appends the text of the description that classInfoForObject() would return, joining the prepared
// pieces around freshly read values.
void QMetaObjectPublisher::writeDescription(
    RequestContext &context, const QObject *object, QByteArray &out, const QString &ownerId)
{
    bool staticMetaObject = false;
    ClassLayout uncached;
    // Only a class whose layout is kept has its text pieces; the others, and descriptions
    // with type information, are written from their object.
    if (context.typesSent < 0)
        context.typesSent = sendsTypes(context.client) ? 1 : 0;
    // A null object or a client that wants type information skips the lookup, and a class whose
    // layout is not kept gets an empty one from the second callback. All three end in the fallback
    // below, which works out what it needs itself.
    const ClassLayout layout = object && !context.typesSent
        ? classCache.layout(
            object,
            [](const QMetaObject *metaObject) {
                return withDescriptionShape(metaObject, classLayout(metaObject));
            },
            [](const QMetaObject *) { return ClassLayout(); }, &uncached, &staticMetaObject)
        : ClassLayout();
    if (layout.descriptionHead.isEmpty()) {
        CompactJsonWriter::append(out, classInfoForObject(context, object, ownerId));
        return;
    }

    const QMetaObject *metaObject = object->metaObject();
    QTarvelText::append(out, layout.descriptionHead);
    for (int i = 0; i < layout.properties.size(); ++i) {
        const ClassLayout::Property &property = layout.properties.at(i);
        // Both routes ask the same classCache, so a property already reported by one is not
        // reported again by the other.
        if (property.lacksNotify
            && classCache.firstReportOfUnnotified(metaObject->className(), property.index)) {
            qTarvelWarning(QTarvelLog::descriptions,
                "Property '%s'' of object '%s' has no notify signal and is not constant, "
                "value updates in HTML will be broken!",
                property.name.toLatin1().constData(), metaObject->className());
        }
        if (i > 0)
            QTarvelText::append(out, ',');
        QTarvelText::append(out, property.entryHead);
        // The general route runs for properties without a plain type and for those that
        // appendPlainProperty() declined.
        if (!property.plainType || !appendPlainProperty(context, object, property, out))
            writeResult(context, readProperty(context, object, property.index), ownerId, out);
        QTarvelText::append(out, ']');
    }
    QTarvelText::append(out, layout.descriptionTail);
}

QJsonObject QMetaObjectPublisher::classInfoForObject(
    RequestContext &context, const QObject *object, const QString &ownerId)
{
    QTarvelAbstractTransport *const transport = context.client;
    if (!object) {
        qTarvelWarning(
            QTarvelLog::descriptions, "null object given to MetaObjectPublisher - bad API usage?");
        return QJsonObject();
    }

    // What the class declares is the same for every object of a class: it is worked out
    // once per compiled meta-object and shared; others are worked out afresh every time.
    const QMetaObject *metaObject = object->metaObject();
    bool staticMetaObject = false;
    ClassLayout uncached;
    // A copy shares the arrays; it keeps them valid while property getters run host code.
    const ClassLayout layout = classCache.layout(
        object,
        [](const QMetaObject *metaObject) {
            return withDescriptionShape(metaObject, classLayout(metaObject));
        },
        [](const QMetaObject *metaObject) { return classLayout(metaObject); }, &uncached,
        &staticMetaObject);

    // A compiled class's entries are filled in from its shape: the value goes in the place
    // kept for it, and the rest of the entry is copied as it is, not built member by member.
    const bool shaped = !layout.descriptionShape.isEmpty();
    // The copy detaches on the first change, so the nulls in the kept layout stay in place for the
    // next object. Entry i belongs to property i, as both lists were filled in the same order.
    QJsonArray propertyEntries = layout.propertyEntries;
    for (int i = 0; i < layout.properties.size(); ++i) {
        const ClassLayout::Property &property = layout.properties.at(i);
        // Said once per class and property, not for every object and every client.
        if (property.lacksNotify
            && classCache.firstReportOfUnnotified(metaObject->className(), property.index)) {
            qTarvelWarning(QTarvelLog::descriptions,
                "Property '%s'' of object '%s' has no notify signal and is not constant, "
                "value updates in HTML will be broken!",
                property.name.toLatin1().constData(), metaObject->className());
        }
        const QJsonValue value
            = wrapResult(context, readProperty(context, object, property.index), ownerId);
        if (shaped) {
            // toArray() gives a copy, so the changed entry has to be put back:
            // [3,"value",[1,7],null] becomes [3,"value",[1,7],42].
            QJsonArray entry = propertyEntries.at(i).toArray();
            entry.replace(3, value);
            propertyEntries.replace(i, entry);
        } else {
            propertyEntries.append(
                QJsonArray {property.index, property.name, property.notify, value});
        }
    }

    QJsonObject description;
    if (shaped) {
        description = layout.descriptionShape;
        description[QTarvelKeys::propertiesKey] = propertyEntries;
    } else {
        description[QTarvelKeys::signalsKey] = layout.signalEntries;
        description[QTarvelKeys::methodsKey] = layout.methodEntries;
        description[QTarvelKeys::propertiesKey] = propertyEntries;
        if (!layout.enumEntries.isEmpty())
            description[QTarvelKeys::enumsKey] = layout.enumEntries;
    }
    // Type information depends on the client, so it is added to this description and never to the
    // shared shape.
    if (sendsTypes(transport)) {
        description[QTarvelTypeKeys::types] = typeInformationFor(
            object, transport, cachedTypeInformation(metaObject, layout, staticMetaObject));
    }
    return description;
}

QT_END_NAMESPACE
