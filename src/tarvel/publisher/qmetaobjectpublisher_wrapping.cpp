// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Result wrapping: turning values into JSON, publishing objects found in them.

#include "qmetaobjectpublisher_p.h"
#include "publisherkeys_p.h"
#include "qtarvellog_p.h"
#include "qttarvelcompat_p.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>
#include <QtQml/QJSValue>

QT_BEGIN_NAMESPACE

namespace {

int jsValueTypeId()
{
    static const int type = qMetaTypeId<QJSValue>();
    return type;
}

// JSON-typed values are already what a client receives. They must not reach the list
// and map rules: a QJsonValue claims to convert to a QVariantList whatever it holds, and
// the failed conversion would turn a null or a string into an empty array.
bool readJsonValue(const QVariant &result, QJsonValue *json)
{
    switch (result.userType()) {
    case QMetaType::QJsonValue:
        *json = result.value<QJsonValue>();
        // JSON has no undefined: inserted into a message it would drop the key
        // ("data" of a response, a property of an update) instead of sending a value.
        if (json->isUndefined())
            *json = QJsonValue();
        return true;
    case QMetaType::QJsonArray:
        *json = result.value<QJsonArray>();
        return true;
    case QMetaType::QJsonObject:
        *json = result.value<QJsonObject>();
        return true;
    case QMetaType::QJsonDocument: {
        const QJsonDocument document = result.value<QJsonDocument>();
        if (document.isArray())
            *json = document.array();
        else if (document.isObject())
            *json = document.object();
        else
            *json = QJsonValue();
        return true;
    }
    default:
        return false;
    }
}

QJSValue toScriptValue(const QVariant &result)
{
    if (result.userType() == jsValueTypeId())
        return *static_cast<const QJSValue *>(result.constData());
    QVariant copy = result;
    if (QtTarvelCompat::convert(copy, jsValueTypeId()))
        return *static_cast<const QJSValue *>(copy.constData());
    return QJSValue();
}

template<typename Container>
Container toContainer(const QVariant &result)
{
    QVariant copy = result;
    if (!QtTarvelCompat::convert(copy, qMetaTypeId<Container>()))
        copy = result;
    return copy.value<Container>();
}

// The pieces of a reference's text, in the order of its keys.
const QByteArray &referenceHead()
{
    static const QByteArray head = "{\"" + QTarvelKeys::qObjectMarker.toUtf8() + "\":true";
    return head;
}

const QByteArray &referenceData()
{
    static const QByteArray data = ",\"" + QTarvelKeys::data.toUtf8() + "\":";
    return data;
}

const QByteArray &referenceId()
{
    static const QByteArray id = ",\"" + QTarvelKeys::id.toUtf8() + "\":";
    return id;
}

} // namespace

QJsonValue QMetaObjectPublisher::wrapResult(
    const QVariant &result, QTarvelAbstractTransport *transport, const QString &ownerId)
{
    RequestContext context;
    context.client = transport;
    return wrapResult(context, result, ownerId);
}

bool QMetaObjectPublisher::diedElsewhere(const RequestContext &context, const QVariant &value)
{
    return context.snapshot && context.snapshot->guards()
        && (QtTarvelCompat::typeFlags(value.userType()) & QMetaType::PointerToQObject)
        && context.snapshot->hasDied(QTarvelThreadBridge::objectAddressIn(value));
}

QJsonValue QMetaObjectPublisher::wrapResult(
    RequestContext &context, const QVariant &result, const QString &ownerId)
{
    // Plain scalars, before the tests for objects, lists and maps that they all fail.
    switch (result.userType()) {
    case QMetaType::Int:
        return *static_cast<const int *>(result.constData());
    case QMetaType::Double:
        return *static_cast<const double *>(result.constData());
    case QMetaType::Bool:
        return *static_cast<const bool *>(result.constData());
    case QMetaType::QString:
        return *static_cast<const QString *>(result.constData());
    default:
        break;
    }

    if (diedElsewhere(context, result))
        return QJsonValue();
    if (QObject *object = result.value<QObject *>())
        return wrapObject(context, object, ownerId, nullptr);

    const int type = result.userType();
    if (QtTarvelCompat::typeFlags(type) & QMetaType::IsEnumeration)
        return result.toInt();
    if (isFlagsType(type))
        return *static_cast<const int *>(result.constData());

    QJsonValue json;
    if (readJsonValue(result, &json))
        return json;

    if (QtTarvelCompat::canConvert(result, jsValueTypeId()))
        return wrapResult(context, toScriptValue(result).toVariant(), ownerId);

    // Isolated, the objects in a list or map go where the value goes.
    const QString heldBy = accessGate.isolates() ? ownerId : QString();
    if (QtTarvelCompat::isSequentialContainer(result))
        return wrapList(context, toContainer<QVariantList>(result), heldBy);
    if (result.canConvert<QVariantMap>())
        return wrapMap(context, toContainer<QVariantMap>(result), heldBy);

    return QtTarvelCompat::jsonFromVariant(result);
}

bool QMetaObjectPublisher::writeResult(
    RequestContext &context, const QVariant &result, const QString &ownerId, QByteArray &out)
{
    if (CompactJsonWriter::appendScalar(out, result))
        return true;
    if (QtTarvelCompat::typeFlags(result.userType()) & QMetaType::PointerToQObject) {
        if (diedElsewhere(context, result)) {
            QTarvelText::append(out, "null");
            return true;
        }
        if (QObject *object = result.value<QObject *>()) {
            wrapObject(context, object, ownerId, &out);
            return true;
        }
    }
    const QJsonValue json = wrapResult(context, result, ownerId);
    CompactJsonWriter::append(out, json);
    return !json.isUndefined();
}

QJsonValue QMetaObjectPublisher::wrapObject(
    RequestContext &context, QObject *object, const QString &ownerId, QByteArray *text)
{
    QTarvelAbstractTransport *const transport = context.client;
    // A value that is no reference, as text too.
    const auto nothing = [text] {
        if (text)
            QTarvelText::append(*text, "null");
        return QJsonValue();
    };
    {
        // Published or not, not an empty id: an object may be registered under "".
        const bool known = isPublished(object);
        QString id = idOf(object);
        QJsonObject description;
        // As text, the description is written once it is known that there is one, in its
        // place in the reference: {"__QObject*__":true,"data":description,"id":id}.
        bool described = false;
        const auto describe = [&](const QString &owner) {
            described = true;
            if (!text) {
                description = classInfoForObject(context, object, owner);
                return;
            }
            QTarvelText::append(*text, referenceHead());
            QTarvelText::append(*text, referenceData());
            writeDescription(context, object, *text, owner);
        };

        if (!known) {
            const QTarvelClientRecord *client = transport ? clientRecord(transport) : nullptr;
            if (client && client->requested >= maxWrappedObjectsPerClient) {
                qTarvelWarning(QTarvelLog::lifetime,
                    "QTarvel: refused to publish another object to a client that "
                    "already holds %d",
                    maxWrappedObjectsPerClient);
                context.wrapLimitReached = true;
                return nothing();
            }
            id = QUuid::createUuid().toString();
            const QVector<QTarvelAbstractTransport *> receivers
                = recipients(context, transport, ownerId);
            // An object that a receiver may not see is no value for any of them: it is
            // neither published nor described.
            if (accessGate.policy()) {
                for (QTarvelAbstractTransport *receiver : receivers) {
                    if (!accessGate.maySee(receiver, id, object))
                        return nothing();
                }
            }
            // Before describing: a reference back to the object from inside its own
            // description finds the id and ends there.
            QTarvelObjectRecord &record = objects[object];
            record.published = true;
            record.id = id;
            WrappedObjectEntry entry;
            entry.object = object;
            entry.transports = receivers;
            // Counted against the limit of the client whose request published it.
            entry.requestedBy = transport;
            // Isolated, a new object that a signal carries to its owner's clients is the
            // owner of the objects in its properties: they go to those clients alone,
            // which its entry must name before it is described.
            const bool ownsItsValues = accessGate.isolates() && !transport;
            if (ownsItsValues) {
                entry.describing = true;
                enterWrapped(id, entry);
                describe(id);
                const auto entered = wrappedById.find(id);
                if (entered != wrappedById.end())
                    entered->describing = false;
            } else {
                describe(QString());
                enterWrapped(id, entry);
            }

            initializePropertyUpdates(object);
        } else {
            auto it = wrappedById.find(id);
            const QVector<QTarvelAbstractTransport *> receivers
                = recipients(context, transport, ownerId);
            if (accessGate.policy()) {
                for (QTarvelAbstractTransport *receiver : receivers) {
                    if (!accessGate.maySee(receiver, id, object))
                        return nothing();
                }
            }
            if (it != wrappedById.end()) {
                // Whichever message carries the reference, its receivers know the object
                // from now on.
                for (QTarvelAbstractTransport *receiver : receivers) {
                    if (!it->transports.contains(receiver)) {
                        it->transports.append(receiver);
                        clients[receiver].wrappedIds.insert(id);
                    }
                }
            }
            if (it != wrappedById.end() && !it->describing) {
                it->describing = true;
                describe(accessGate.isolates() ? id : QString());
                // Describing may have inserted entries: the iterator is stale.
                it = wrappedById.find(id);
                if (it != wrappedById.end())
                    it->describing = false;
            }
        }

        if (text) {
            if (!described)
                QTarvelText::append(*text, referenceHead());
            QTarvelText::append(*text, referenceId());
            CompactJsonWriter::appendString(*text, id);
            QTarvelText::append(*text, '}');
            return QJsonValue();
        }
        if (!described)
            return QJsonObject {{QTarvelKeys::qObjectMarker, true}, {QTarvelKeys::id, id}};
        // Filled in from a copy, whose keys are in place already.
        static const QJsonObject shape {{QTarvelKeys::qObjectMarker, true},
            {QTarvelKeys::id, QString()}, {QTarvelKeys::data, QJsonObject()}};
        QJsonObject reference = shape;
        reference[QTarvelKeys::id] = id;
        reference[QTarvelKeys::data] = description;
        return reference;
    }
}

void QMetaObjectPublisher::enterWrapped(const QString &id, const WrappedObjectEntry &entry)
{
    for (QTarvelAbstractTransport *known : entry.transports)
        clients[known].wrappedIds.insert(id);
    if (entry.requestedBy)
        ++clients[entry.requestedBy].requested;
    wrappedById.insert(id, entry);
}

QVector<QTarvelAbstractTransport *> QMetaObjectPublisher::audienceOf(
    const QString &id, const QObject *object) const
{
    const auto wrapped = wrappedById.constFind(id);
    return visibleTransports(
        wrapped != wrappedById.constEnd() ? wrapped->transports : transports(), id, object);
}

QVector<QTarvelAbstractTransport *> QMetaObjectPublisher::recipients(const RequestContext &context,
    QTarvelAbstractTransport *transport, const QString &ownerId) const
{
    if (transport)
        return {transport};
    if (context.forNoClient)
        return {};
    if (context.audience)
        return *context.audience;
    // Messages about a wrapped object go to its clients, all others to every client.
    const auto owner = wrappedById.constFind(ownerId);
    if (owner != wrappedById.constEnd() && !owner->transports.isEmpty())
        return owner->transports;
    return transports();
}

QJsonArray QMetaObjectPublisher::wrapList(
    RequestContext &context, const QVariantList &list, const QString &ownerId)
{
    QJsonArray array;
    for (const QVariant &element : list)
        array.append(wrapResult(context, element, ownerId));
    return array;
}

QJsonObject QMetaObjectPublisher::wrapMap(
    RequestContext &context, const QVariantMap &map, const QString &ownerId)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.insert(it.key(), wrapResult(context, it.value(), ownerId));
    return object;
}

QT_END_NAMESPACE
