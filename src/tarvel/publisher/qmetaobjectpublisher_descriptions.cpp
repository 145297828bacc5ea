// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Object descriptions: what a client learns about a published object.

#include "qmetaobjectpublisher_p.h"
#include "publisherkeys_p.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QMetaProperty>

QT_BEGIN_NAMESPACE

namespace {

const QString &changedSuffix()
{
    static const QString suffix = QStringLiteral("Changed");
    return suffix;
}

// Offers a member under one name; names are shared by properties, methods and signals.
void offerMember(const QString &name, int index, const QMetaMethod &method,
                 QSet<QString> &takenIdentifiers, QJsonArray &signalEntries,
                 QJsonArray &methodEntries)
{
    if (takenIdentifiers.contains(name))
        return;
    takenIdentifiers.insert(name);
    if (method.methodType() == QMetaMethod::Signal)
        signalEntries.append(QJsonArray{name, index});
    else if (method.access() == QMetaMethod::Public)
        methodEntries.append(QJsonArray{name, index});
}

} // namespace

QJsonObject QMetaObjectPublisher::classInfoForObject(const QObject *object,
                                                     QTarvelAbstractTransport *transport)
{
    if (!object) {
        qWarning("null object given to MetaObjectPublisher - bad API usage?");
        return QJsonObject();
    }

    const QMetaObject *metaObject = object->metaObject();
    QJsonArray signalEntries;
    QJsonArray methodEntries;
    QJsonArray propertyEntries;
    QJsonObject enumEntries;
    QSet<int> notifySignals;
    QSet<QString> takenIdentifiers;

    for (int i = 0; i < metaObject->propertyCount(); ++i) {
        const QMetaProperty property = metaObject->property(i);
        const QString name = QString::fromLatin1(property.name());
        QJsonArray entry{i, name};
        takenIdentifiers.insert(name);

        QJsonArray notify;
        if (property.hasNotifySignal()) {
            const QMetaMethod notifySignal = property.notifySignal();
            const int notifyIndex = property.notifySignalIndex();
            notifySignals.insert(notifyIndex);
            const QString signalName = QString::fromLatin1(notifySignal.name());
            if (signalName.length() == name.length() + changedSuffix().length()
                && signalName.startsWith(name) && signalName.endsWith(changedSuffix())) {
                notify = QJsonArray{1, notifyIndex};
            } else {
                notify = QJsonArray{signalName, notifyIndex};
            }
        } else if (!property.isConstant()) {
            qWarning("Property '%s'' of object '%s' has no notify signal and is not constant, "
                     "value updates in HTML will be broken!",
                     property.name(), metaObject->className());
        }
        entry.append(notify);
        entry.append(wrapResult(property.read(object), transport, QString()));
        propertyEntries.append(entry);
    }

    for (int i = 0; i < metaObject->methodCount(); ++i) {
        if (notifySignals.contains(i))
            continue;
        const QMetaMethod method = metaObject->method(i);
        offerMember(QString::fromLatin1(method.name()), i, method, takenIdentifiers,
                    signalEntries, methodEntries);
        offerMember(QString::fromLatin1(method.methodSignature()), i, method,
                    takenIdentifiers, signalEntries, methodEntries);
    }

    for (int e = 0; e < metaObject->enumeratorCount(); ++e) {
        const QMetaEnum enumerator = metaObject->enumerator(e);
        QJsonObject values;
        for (int k = 0; k < enumerator.keyCount(); ++k)
            values[QString::fromLatin1(enumerator.key(k))] = enumerator.value(k);
        enumEntries[QString::fromLatin1(enumerator.name())] = values;
    }

    QJsonObject description;
    description[QTarvelKeys::signalsKey] = signalEntries;
    description[QTarvelKeys::methodsKey] = methodEntries;
    description[QTarvelKeys::propertiesKey] = propertyEntries;
    if (!enumEntries.isEmpty())
        description[QTarvelKeys::enumsKey] = enumEntries;
    return description;
}

QT_END_NAMESPACE
