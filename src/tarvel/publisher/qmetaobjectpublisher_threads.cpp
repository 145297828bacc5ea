// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Objects that live in other threads than the publisher: method calls, property writes
// and the reads of property values run in their own threads, through the thread bridge,
// and their outcomes come back here. A read of an object of another thread is refused
// here, whichever path led to it.

#include "qmetaobjectpublisher_p.h"
#include "qtarvel.h"
#include "qtarvelreply_p.h"
#include "threadbridge_p.h"
#include "refusals_p.h"
#include "lifetimetoken_p.h"
#include "outgoingmessage_p.h"
#include "publisherkeys_p.h"
#include "qtarvelabstracttransport.h"
#include "qtarvellog_p.h"
#include "qttarvelcompat_p.h"
#include "unregisteredtypes_p.h"

#include <QtCore/QDebug>
#include <QtCore/QMetaProperty>
#include <QtCore/QPointer>
#include <QtCore/QThread>

QT_BEGIN_NAMESPACE

namespace {

// Ends a request's wait once the work that holds it is done with.
struct WaitingPlace
{
    std::function<void()> settle;

    ~WaitingPlace()
    {
        if (settle)
            settle();
    }
};

struct PreparedCall
{
    QMetaMethod method;
    QVariant arguments[QMetaObjectPublisher::maximumArguments];
    int parameterTypes[QMetaObjectPublisher::maximumArguments];
    // The objects the arguments hold, guarded while the call travels.
    QTarvelPropertySnapshot carriedObjects;
    // Run, or dropped with its object before it ran.
    WaitingPlace place;
};

} // namespace

void QMetaObjectPublisher::watchLifeElsewhere(const QObject *object)
{
    if (!livesElsewhere(object))
        return;
    QTarvelObjectRecord &record = objects[object];
    if (record.lifetime)
        return;
    record.lifetime = QTarvelLifetimeToken::watching(object);
    ++objectsElsewhere;
}

QSharedPointer<QTarvelLifetimeToken> QMetaObjectPublisher::lifetimeOf(const QObject *sender) const
{
    // Asked for every relayed emission: most hosts have no object of another thread.
    if (objectsElsewhere == 0)
        return nullptr;
    const QTarvelObjectRecord *record = objectRecord(sender);
    return record ? record->lifetime : nullptr;
}

QVariant QMetaObjectPublisher::readProperty(
    const RequestContext &context, const QObject *object, int propertyIndex) const
{
    if (context.snapshot) {
        const auto read = context.snapshot->constFind(object);
        if (read != context.snapshot->constEnd() && propertyIndex < read->size())
            return read->at(propertyIndex);
    }
    if (objectsElsewhere > 0) {
        if (const QTarvelObjectRecord *record = objectRecord(object)) {
            const auto read = record->valuesReadElsewhere.constFind(propertyIndex);
            if (read != record->valuesReadElsewhere.constEnd())
                return read->value;
        }
    }
    const QMetaProperty property = object->metaObject()->property(propertyIndex);
    // Confinement holds here, whichever path led to the object: a getter of another
    // thread's object never runs in this one.
    if (livesElsewhere(object)) {
        qTarvelWarning(QTarvelLog::descriptions,
            "QTarvel: did not read property %s of an object of class %s, which lives in "
            "another thread",
            property.name(), object->metaObject()->className());
        return QVariant();
    }
    return QTarvelUnregisteredTypes::read(property, object);
}

const QMetaObjectPublisher::PropertySnapshot *QMetaObjectPublisher::objectsReadWith(
    const QObject *object, int propertyIndex) const
{
    const QTarvelObjectRecord *record = objectsElsewhere > 0 ? objectRecord(object) : nullptr;
    if (!record)
        return nullptr;
    const auto read = record->valuesReadElsewhere.constFind(propertyIndex);
    return read == record->valuesReadElsewhere.constEnd()
            || (read->objectsInValue.isEmpty() && !read->objectsInValue.guards())
        ? nullptr
        : &read->objectsInValue;
}

void QMetaObjectPublisher::callInObjectThread(RequestContext &context, QObject *object,
    const QMetaMethod &method, const QVariant *arguments, const int *parameterTypes)
{
    const auto call = QSharedPointer<PreparedCall>::create();
    call->method = method;
    for (int i = 0; i < maximumArguments; ++i) {
        call->arguments[i] = arguments[i];
        call->parameterTypes[i] = parameterTypes[i];
        call->carriedObjects.guardObjectsIn(arguments[i]);
    }
    CallAnswer answer;
    quint64 connection = 0;
    if (context.answer) {
        context.answer->deferred = true;
        answer = *context.answer;
        connection = connectionOf(answer.transport);
    }
    const QTarvelThreadBridge::Home home = threads.home();
    QMetaObjectPublisher *const publisher = this;
    call->place.settle = holdWaitingPlace(answer.transport);
    // A client of the calls extension can cancel the call while it waits, and its
    // deadline can pass: the channel's thread then answers it, and it does not run.
    QSharedPointer<QAtomicInt> turn;
    if (answer.transport && speaksCalls(answer.transport)) {
        turn = QSharedPointer<QAtomicInt>::create(QTarvelDelayedCall::Waiting);
        std::function<void()> forget = keepWaitingCall(answer.transport, answer, turn);
        call->place.settle = [giveBack = std::move(call->place.settle), forget] {
            giveBack();
            forget();
        };
    }
    QTarvelThreadBridge::inObjectThread(
        object, [object, call, answer, connection, home, publisher, turn] {
            if (turn
                && !turn->testAndSetOrdered(
                    QTarvelDelayedCall::Waiting, QTarvelDelayedCall::Running))
                return;
            // An object the arguments hold may die before the call runs: its address is
            // then never followed, and the call is refused.
            if (call->carriedObjects.anyHasDied()) {
                if (answer.transport) {
                    home.post([publisher, answer, connection] {
                        publisher->rejectCall(answer.transport, connection, answer.request,
                            QTarvelRefusals::destroyedArgument());
                    });
                }
                return;
            }
            if (!answer.transport) {
                callMethod(object, call->method, call->arguments, call->parameterTypes);
                return;
            }
            // A call whose deadline passed while it waited for this thread does not run.
            if (answer.deadline.hasExpired()) {
                const RequestError error {QTarvelErrorCodes::timeout,
                    QStringLiteral("The call's deadline passed before its method ran"), {}};
                home.post([publisher, answer, connection, error] {
                    publisher->rejectCall(answer.transport, connection, answer.request, error);
                });
                return;
            }
            // The method may take its answer out of the call, to give it later; the call
            // then keeps its place among the client's waiting requests until it ends.
            QTarvelCallInProgress inProgress;
            inProgress.publisher = publisher;
            inProgress.transport = answer.transport;
            inProgress.request = &answer.request;
            inProgress.target = object;
            inProgress.prepared = true;
            inProgress.home = home;
            inProgress.connection = connection;
            inProgress.deadline = answer.deadline;
            inProgress.reportsProgress = answer.reportsProgress;
            inProgress.settle = std::move(call->place.settle);
            QVariant result;
            {
                const QTarvelCallInProgress::Scope scope(&inProgress);
                result = callMethod(object, call->method, call->arguments, call->parameterTypes);
                // A future answers the call when it finishes.
                if (!inProgress.delayed && QTarvelReplyPrivate::isFutureType(result.userType()))
                    QTarvelReplyPrivate::answerWhenFinished(QTarvel::delayReply(), result);
            }
            if (inProgress.delayed) {
                const QWeakPointer<QTarvelReplyPrivate> reply = inProgress.delayed;
                home.post(
                    [publisher, answer, connection, reply, key = inProgress.delayed->callKey(),
                        identity = inProgress.delayed.data()] {
                        publisher->callDelayed(
                            answer.transport, connection, key, reply, identity, answer.deadline);
                    });
                return;
            }
            call->place.settle = std::move(inProgress.settle);
            // Objects of this thread in the result are described with values read here; the
            // host may destroy them before the answer is made.
            auto snapshot = QSharedPointer<PropertySnapshot>::create();
            QTarvelThreadBridge::snapshotObjects(result, snapshot.data());
            home.post([publisher, answer, connection, result, snapshot] {
                publisher->answerCall(
                    answer.transport, connection, answer.request, result, *snapshot);
            });
        });
}

quint64 QMetaObjectPublisher::connectionOf(const QTarvelAbstractTransport *transport)
{
    quint64 &connection = clients[transport].connection;
    if (connection == 0)
        connection = ++lastConnection;
    return connection;
}

bool QMetaObjectPublisher::isStillConnected(
    QTarvelAbstractTransport *transport, quint64 connection) const
{
    const QTarvelClientRecord *client = clientRecord(transport);
    return client && client->connection == connection && transports().contains(transport);
}

bool QMetaObjectPublisher::admitsWaitingRequest(
    QTarvelAbstractTransport *client, RequestError *refusal)
{
    const QTarvelClientRecord *record = clientRecord(client);
    if (!client || !record || record->pendingRequests < maxPendingRequestsPerClient)
        return true;
    qTarvelWarning(QTarvelLog::invocation,
        "QTarvel: refused a request of a client that has %d requests waiting already",
        maxPendingRequestsPerClient);
    if (refusal) {
        *refusal = QTarvelRefusals::tooManyWaitingRequests();
    }
    return false;
}

std::function<void()> QMetaObjectPublisher::holdWaitingPlace(QTarvelAbstractTransport *client)
{
    if (!client)
        return {};
    ++clients[client].pendingRequests;
    const quint64 connection = connectionOf(client);
    const QTarvelThreadBridge::Home home = threads.home();
    QMetaObjectPublisher *const publisher = this;
    // Called where the request is done with: in the object's thread, or in whichever
    // thread drops it with its object.
    return [home, publisher, client, connection] {
        home.post([publisher, client, connection] {
            publisher->pendingRequestSettled(client, connection);
        });
    };
}

void QMetaObjectPublisher::pendingRequestSettled(
    QTarvelAbstractTransport *transport, quint64 connection)
{
    if (!isStillConnected(transport, connection))
        return;
    const auto client = clients.find(transport);
    if (client != clients.end() && client->pendingRequests > 0)
        --client->pendingRequests;
}

void QMetaObjectPublisher::answerCall(QTarvelAbstractTransport *transport, quint64 connection,
    const QJsonObject &request, const QVariant &result, const PropertySnapshot &snapshot)
{
    // The client may have left while the method ran, and another taken its address.
    if (!isStillConnected(transport, connection))
        return;
    RequestContext context;
    context.client = transport;
    context.snapshot = &snapshot;
    answerWithResult(context, request, result);
}

void QMetaObjectPublisher::rejectCall(QTarvelAbstractTransport *transport, quint64 connection,
    const QJsonObject &request, const RequestError &error)
{
    if (!isStillConnected(transport, connection))
        return;
    // A client without the errors extension learns of it as of any refused call.
    if (!reportError(transport, request, error))
        deliver(
            transport, OutgoingMessage::response(request.value(QTarvelKeys::id), QJsonValue::Null));
}

void QMetaObjectPublisher::answerWithResult(
    RequestContext &context, const QJsonObject &request, const QVariant &result)
{
    QTarvelAbstractTransport *const transport = context.client;
    const QPointer<QMetaObjectPublisher> publisherGuard(this);
    const ClientGuard transportGuard(this, transport);
    // An object for a client that takes text is written as text, its description
    // from its class's pieces.
    const QJsonValue id = request.value(QTarvelKeys::id);
    if ((QtTarvelCompat::typeFlags(result.userType()) & QMetaType::PointerToQObject)
        && !diedElsewhere(context, result) && result.value<QObject *>() && !id.isUndefined()
        && takesText(transport)) {
        QByteArray text = "{\"data\":";
        writeResult(context, result, QString(), text);
        if (!publisherGuard || !transportGuard)
            return;
        if (context.wrapLimitReached
            && reportError(transport, request, QTarvelRefusals::tooManyWrappedObjects()))
            return;
        QTarvelText::append(text, ",\"id\":");
        CompactJsonWriter::append(text, id);
        QTarvelText::append(text, ",\"type\":");
        CompactJsonWriter::appendInteger(text, TypeResponse);
        QTarvelText::append(text, '}');
        deliver(transport, OutgoingMessage::written(text, TypeResponse));
        return;
    }
    // Wrapping may describe new objects, which runs host code.
    const QJsonValue data = wrapResult(context, result, QString());
    if (!publisherGuard || !transportGuard)
        return;
    if (context.wrapLimitReached
        && reportError(transport, request, QTarvelRefusals::tooManyWrappedObjects()))
        return;
    deliver(transport, OutgoingMessage::response(id, data));
}

void QMetaObjectPublisher::writeInObjectThread(
    QObject *object, int propertyIndex, const QVariant &value, QTarvelAbstractTransport *client)
{
    const auto place = QSharedPointer<WaitingPlace>::create();
    place->settle = holdWaitingPlace(client);
    auto carriedObjects = QSharedPointer<QTarvelPropertySnapshot>::create();
    carriedObjects->guardObjectsIn(value);
    QTarvelThreadBridge::inObjectThread(
        object, [object, propertyIndex, value, place, carriedObjects] {
            Q_UNUSED(place)
            const QMetaProperty property = object->metaObject()->property(propertyIndex);
            // An object the value holds may die before the write runs: its address is then
            // never followed, and nothing is written.
            if (carriedObjects->anyHasDied()) {
                qTarvelWarning(QTarvelLog::conversion,
                    "Did not write property %s: an object the value holds has been destroyed",
                    property.name());
                return;
            }
            if (!QtTarvelCompat::writeProperty(property, object, value)) {
                qTarvelWarning(QTarvelLog::conversion)
                    << "Could not write value " << value << "to property" << property.name()
                    << "of object" << object;
            }
        });
}

void QMetaObjectPublisher::readNotifiedInObjectThread(
    const QObject *object, const QVector<int> &propertyIndices)
{
    const auto record = objects.find(object);
    if (record == objects.end())
        return;
    const QSharedPointer<QTarvelLifetimeToken> objectLife = record->lifetime;
    QMutexLocker locker(objectLife ? &objectLife->mutex : nullptr);
    if (objectLife && !objectLife->alive)
        return;
    if (record->readsInFlight++ == 0)
        ++objectsBeingRead;
    const QTarvelThreadBridge::Home home = threads.home();
    QMetaObjectPublisher *const publisher = this;
    QTarvelThreadBridge::inObjectThread(
        const_cast<QObject *>(object), [object, propertyIndices, home, publisher] {
            QHash<int, QVariant> values;
            PropertySnapshot objectsInValues;
            for (const int index : propertyIndices) {
                const QVariant value
                    = QTarvelUnregisteredTypes::read(object->metaObject()->property(index), object);
                values.insert(index, value);
                QTarvelThreadBridge::snapshotObjects(value, &objectsInValues);
            }
            home.post([publisher, object, values, objectsInValues] {
                publisher->notifiedValuesRead(object, values, objectsInValues);
            });
        });
}

void QMetaObjectPublisher::notifiedValuesRead(const QObject *object,
    const QHash<int, QVariant> &values, const PropertySnapshot &objectsInValues)
{
    // Forgotten meanwhile: its reads went with it.
    const auto record = objects.find(object);
    if (record == objects.end() || record->readsInFlight == 0)
        return;
    if (--record->readsInFlight == 0)
        --objectsBeingRead;
    QHash<int, ValueReadElsewhere> &known = record->valuesReadElsewhere;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        PropertySnapshot objects;
        QTarvelThreadBridge::snapshotOf(it.value(), objectsInValues, &objects);
        known.insert(it.key(), ValueReadElsewhere {it.value(), objects});
    }
    updateTimerState();
}

bool QMetaObjectPublisher::holdsObjectsElsewhere(const QVariantList &values) const
{
    bool elsewhere = false;
    for (const QVariant &value : values) {
        QTarvelThreadBridge::forEachObjectIn(value, [this, &elsewhere](QObject *object) {
            elsewhere = elsewhere || livesElsewhere(object);
        });
    }
    return elsewhere;
}

void QMetaObjectPublisher::relayAfterReadingElsewhere(
    const QObject *object, int signalIndex, const QVariantList &arguments, bool relayed)
{
    const auto emission = QSharedPointer<DeferredEmission>::create();
    emission->object = object;
    emission->signalIndex = signalIndex;
    emission->arguments = arguments;
    emission->relayed = relayed;
    deferredEmissions.append(emission);

    // One read per thread, of the objects of that thread in the arguments. Any of them may
    // die before the reads are back.
    QHash<QThread *, QVector<QPointer<QObject>>> byThread;
    for (const QVariant &value : arguments) {
        emission->snapshot.guardObjectsIn(value);
        QTarvelThreadBridge::forEachObjectIn(value, [this, &byThread](QObject *object) {
            if (livesElsewhere(object))
                byThread[object->thread()].append(object);
        });
    }
    emission->readsPending = int(byThread.size());
    const QTarvelThreadBridge::Home home = threads.home();
    QMetaObjectPublisher *const publisher = this;
    for (auto it = byThread.constBegin(); it != byThread.constEnd(); ++it) {
        // The emission is relayed also when those objects die first.
        const QVector<QPointer<QObject>> objects = it.value();
        QTarvelThreadBridge::inThread(it.key(), [objects, emission, home, publisher] {
            PropertySnapshot read;
            for (const QPointer<QObject> &object : objects) {
                if (object) {
                    QTarvelThreadBridge::snapshotObjects(
                        QVariant::fromValue<QObject *>(object.data()), &read);
                }
            }
            home.post([publisher, emission, read] {
                emission->snapshot.insert(read);
                --emission->readsPending;
                publisher->relayDeferredEmissions();
            });
        });
    }
}

void QMetaObjectPublisher::relayDeferredEmissions()
{
    const QPointer<QMetaObjectPublisher> publisherGuard(this);
    while (publisherGuard && !deferredEmissions.isEmpty()
        && deferredEmissions.constFirst()->readsPending == 0) {
        const QSharedPointer<DeferredEmission> emission = deferredEmissions.takeFirst();
        if (!emission->object)
            continue; // forgotten meanwhile
        if (emission->gone) {
            announceGone(emission->object);
            continue;
        }
        // Forgotten while its objects were read: nothing of it reaches clients any more.
        if (!isPublished(emission->object))
            continue;
        dispatchEmission(emission->object, emission->signalIndex, emission->arguments,
            emission->relayed, &emission->snapshot);
    }
}

bool QMetaObjectPublisher::describeLaterIfElsewhere(
    const QJsonObject &initRequest, QTarvelAbstractTransport *transport)
{
    QVector<QObject *> elsewhere;
    for (QObject *object : qAsConst(objectsById)) {
        if (livesElsewhere(object) && !elsewhere.contains(object))
            elsewhere.append(object);
    }
    if (elsewhere.isEmpty())
        return false;
    RequestError refusal;
    if (!admitsWaitingRequest(transport, &refusal)) {
        reportError(transport, initRequest, refusal);
        return true;
    }

    struct PendingInit
    {
        QJsonObject request;
        QTarvelAbstractTransport *transport;
        quint64 connection;
        int pending;
        PropertySnapshot snapshot;
        WaitingPlace place;
    };
    const auto init = QSharedPointer<PendingInit>::create(PendingInit {
        initRequest, transport, connectionOf(transport), int(elsewhere.size()), {}, {}});
    init->place.settle = holdWaitingPlace(transport);
    const QTarvelThreadBridge::Home home = threads.home();
    QMetaObjectPublisher *const publisher = this;
    for (QObject *object : qAsConst(elsewhere)) {
        // The init must be answered also when the object dies first.
        const QPointer<QObject> guard(object);
        QTarvelThreadBridge::inThread(object->thread(), [guard, init, home, publisher] {
            PropertySnapshot read;
            if (guard)
                QTarvelThreadBridge::snapshotObjects(
                    QVariant::fromValue<QObject *>(guard.data()), &read);
            home.post([publisher, init, read] {
                init->snapshot.insert(read);
                if (--init->pending > 0)
                    return;
                // The client may have left meanwhile, and another taken its address.
                if (!publisher->isStillConnected(init->transport, init->connection))
                    return;
                publisher->handleInit(init->request, init->transport, &init->snapshot);
            });
        });
    }
    return true;
}

QT_END_NAMESPACE
