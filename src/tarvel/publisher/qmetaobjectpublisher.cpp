// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Core of the publisher: construction, registration, client initialisation,
// broadcasting and the dispatch of incoming messages.

#include "qmetaobjectpublisher_p.h"
#include "refusals_p.h"
#include "lifetimetoken_p.h"
#include "qtarvellog_p.h"
#include "publisherkeys_p.h"
#include "qtarvel.h"
#include "qtarvel_p.h"
#include "qtarvelabstracttexttransport.h"
#include "qtarvelabstracttransport.h"
#include "qtarvelaccesspolicy.h"
#include "qttarvelcompat_p.h"

#include <QtCore/QDebug>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMetaProperty>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QTextStream>

#include <algorithm>
#include <cstdio>
#include <utility>

QT_BEGIN_NAMESPACE

// The warning texts in this file are the ones the protocol's description of the host
// gives, typos included; clients and tests match them: keep their wording.

namespace {

const int s_destroyedSignalIndex = QObject::staticMetaObject.indexOfSignal("destroyed(QObject*)");

// Init and method calls are answered under the id that the client sent.
// Warns when the id is missing.
bool checkResponseId(const QJsonObject &message)
{
    if (message.contains(QTarvelKeys::id))
        return true;
    qTarvelWarning(QTarvelLog::dispatch, "JSON message object is missing the id property: %s",
        QTarvelLog::quoted(message).constData());
    return false;
}

QTextStream &debugOutput()
{
    static QTextStream stream(stdout);
    return stream;
}

} // namespace

int QMetaObjectPublisher::destroyedSignalIndex()
{
    return s_destroyedSignalIndex;
}

QMetaObjectPublisher::QMetaObjectPublisher(QTarvel *channel)
    : QObject(channel)
    , channel(channel)
    , signalRelay(this)
    , threads(this)
{
    QtTarvelCompat::registerContainerTypes();
}

QMetaObjectPublisher::~QMetaObjectPublisher()
{
    // Before anything of the publisher goes: work of other threads is not posted back.
    threads.shutDown();
    for (const QTarvelClientRecord &client : qAsConst(clients))
        cancelDelayedCalls(client.delayedCalls, QStringLiteral("The channel is gone"));
}

const QVector<QTarvelAbstractTransport *> &QMetaObjectPublisher::transports() const
{
    // A publisher made without a channel (as tools and tests may) has no transports.
    static const QVector<QTarvelAbstractTransport *> none;
    return channel ? QTarvelPrivate::get(channel)->transports : none;
}

void QMetaObjectPublisher::registerObject(const QString &id, QObject *object)
{
    if (!object) {
        qTarvelWarning(QTarvelLog::lifetime) << "Refusing to register a null object under id" << id;
        return;
    }
    watchLifeElsewhere(object);
    if (id.isEmpty())
        qTarvelWarning(QTarvelLog::lifetime, "Registering an object under an empty id");

    QObject *previous = objectsById.value(id);
    if (previous && previous != object) {
        qTarvelWarning(QTarvelLog::lifetime) << "Replacing the object registered under id" << id;
        objectsById.remove(id);
        releaseId(previous, id);
    }
    // A wrapped object that is registered is known by its registered id from now on: its
    // generated id goes with its entry, so that nothing is left to name it once it dies.
    const auto known = objects.constFind(object);
    if (known != objects.constEnd() && known->published) {
        const auto wrapped = wrappedById.find(known->id);
        if (wrapped != wrappedById.end() && wrapped->object == object)
            eraseWrapped(wrapped);
    }
    if (objectsById.value(id) != object) {
        objectsById[id] = object;
        registrationsChanged();
    }
    QTarvelObjectRecord &record = objects[object];
    record.published = true;
    record.id = id;

    if (!propertyWatchActive) {
        // Only the destruction is watched before the first client initialises, so that
        // an object that dies early is never described or addressed.
        signalRelay.startWatching(object, s_destroyedSignalIndex);
        return;
    }

    if (!transports().isEmpty())
        qTarvelWarning(QTarvelLog::dispatch,
            "Registered new object after initialization, existing clients won't be "
            "notified!");

    // Described as for a client, which publishes the objects that its properties hold,
    // though no client gets the description. The values of an object of another thread
    // are not read from this one.
    PropertySnapshot noValues;
    noValues.insert(object,
        QVector<QVariant>(livesElsewhere(object) ? object->metaObject()->propertyCount() : 0));
    RequestContext context;
    context.snapshot = &noValues;
    context.forNoClient = true;
    classInfoForObject(context, object);
    initializePropertyUpdates(object);
}

QJsonObject QMetaObjectPublisher::initializeClient(RequestContext &context, QByteArray *text)
{
    QTarvelAbstractTransport *const transport = context.client;
    QJsonObject result;
    // Written as text, the descriptions go in the order of the ids, as an object keeps
    // its keys; the order is kept until the registrations change.
    if (idsInOrder.size() != objectsById.size()) {
        idsInOrder.clear();
        idsInOrder.reserve(objectsById.size());
        for (auto it = objectsById.constBegin(); it != objectsById.constEnd(); ++it)
            idsInOrder.append(qMakePair(it.key(), it.value()));
        std::sort(idsInOrder.begin(), idsInOrder.end(),
            [](const auto &left, const auto &right) { return left.first < right.first; });
    }
    // A copy: describing an object runs host code (property getters), which may
    // deregister or destroy objects that are still ahead in the walk.
    const auto registered = idsInOrder;
    const quint64 registrationsBefore = registrationChanges;
    if (text) {
        // With room for the rest of the answer, which the caller appends.
        text->reserve(text->size() + lastInitAnswerSize + 256);
        QTarvelText::append(*text, '{');
    }
    bool first = true;
    for (const auto &[id, object] : registered) {
        if (registrationChanges != registrationsBefore && objectsById.value(id) != object)
            continue;
        const bool visible = !transport || accessGate.maySee(transport, id, object);
        // Watches serve every client: they start with the first init, seen or not.
        if (!visible && propertyWatchActive)
            continue;
        // Described only to start its watches, an object hidden from the client gives it
        // nothing: not the objects that its properties hold either.
        RequestContext watchesOnly;
        watchesOnly.forNoClient = true;
        if (text && visible) {
            if (!first)
                QTarvelText::append(*text, ',');
            first = false;
            CompactJsonWriter::appendString(*text, id);
            QTarvelText::append(*text, ':');
            writeDescription(context, object, *text);
        } else {
            const QJsonObject description
                = classInfoForObject(visible ? context : watchesOnly, object);
            if (visible)
                result[id] = description;
        }
        if (!propertyWatchActive)
            initializePropertyUpdates(object);
    }
    if (text) {
        QTarvelText::append(*text, '}');
        lastInitAnswerSize = int(text->size());
    }
    propertyWatchActive = true;
    return result;
}

void QMetaObjectPublisher::broadcastMessage(const QJsonObject &message) const
{
    broadcastMessage(OutgoingMessage(message));
}

void QMetaObjectPublisher::broadcastMessage(const OutgoingMessage &message) const
{
    if (transports().isEmpty()) {
        // Said once each time the last client has gone, or the log would repeat it for
        // every change until the next client comes.
        if (!noTransportsReported) {
            noTransportsReported = true;
            qTarvelWarning(QTarvelLog::dispatch,
                "QTarvel is not connected to any transports, cannot send message: %s",
                QTarvelLog::quoted(message.object()).constData());
        } else {
            qCDebug(QTarvelLog::dispatch,
                "QTarvel is not connected to any transports, cannot send message: %s",
                QTarvelLog::quoted(message.object()).constData());
        }
        return;
    }
    sendToEach(transports(), message);
}

QMetaObjectPublisher::GuardedTransports QMetaObjectPublisher::guarded(
    const QVector<QTarvelAbstractTransport *> &transports)
{
    return GuardedTransports(transports.cbegin(), transports.cend());
}

QMetaObjectPublisher::ClientGuard::ClientGuard(
    const QMetaObjectPublisher *publisher, QTarvelAbstractTransport *transport)
{
    if (publisher->channel)
        link = QTarvelPrivate::get(publisher->channel)->foreignTransports.value(transport);
    if (!link)
        local = transport;
}

bool QMetaObjectPublisher::ClientGuard::isAlive() const
{
    if (!link)
        return local;
    QMutexLocker locker(&link->life->mutex);
    return link->life->alive;
}

void QMetaObjectPublisher::sendToEach(
    const QVector<QTarvelAbstractTransport *> &targets, const OutgoingMessage &message) const
{
    if (!channel || QTarvelPrivate::get(channel)->foreignTransports.isEmpty()) {
        // No transport comes after the only one, to be deleted by host code meanwhile.
        if (targets.size() == 1) {
            deliver(targets.constFirst(), message);
            return;
        }
        for (const QPointer<QTarvelAbstractTransport> &transport : guarded(targets)) {
            if (transport)
                deliver(transport, message);
        }
        return;
    }
    // A transport of another thread may be gone already: it is never touched here, its
    // link tells whether it is still alive.
    const auto &foreign = QTarvelPrivate::get(channel)->foreignTransports;
    GuardedTransports guards;
    guards.reserve(targets.size());
    for (QTarvelAbstractTransport *transport : targets)
        guards.append(foreign.contains(transport) ? nullptr : transport);
    for (int i = 0; i < targets.size(); ++i) {
        if (guards.at(i))
            deliver(guards.at(i), message);
        else if (foreign.contains(targets.at(i)))
            deliver(targets.at(i), message);
    }
}

void QMetaObjectPublisher::deliver(
    QTarvelAbstractTransport *transport, const OutgoingMessage &message) const
{
    if (Q_UNLIKELY(QTarvelLog::messages().isDebugEnabled()))
        QTarvelLog::traceMessage("out", transport, message.type(), message.text());
    if (!channel || QTarvelPrivate::get(channel)->foreignTransports.isEmpty()) {
        deliverNow(transport, message);
        return;
    }
    const QSharedPointer<QTarvelForeignTransport> link
        = QTarvelPrivate::get(channel)->foreignTransports.value(transport);
    if (!link) {
        deliverNow(transport, message);
        return;
    }
    // A transport of another thread is sent to in its own thread, by queued calls.
    if (link->textTransport)
        link->post(message.text());
    else
        link->post(message.object());
}

void QMetaObjectPublisher::registrationsChanged()
{
    idsInOrder.clear();
    ++registrationChanges;
}

bool QMetaObjectPublisher::takesText(QTarvelAbstractTransport *transport) const
{
    const QSharedPointer<QTarvelForeignTransport> link
        = channel ? QTarvelPrivate::get(channel)->foreignTransports.value(transport) : nullptr;
    if (link)
        return link->textTransport;
    return qobject_cast<QTarvelAbstractTextTransport *>(transport);
}

void QMetaObjectPublisher::deliverNow(
    QTarvelAbstractTransport *transport, const OutgoingMessage &message)
{
    if (auto *textTransport = qobject_cast<QTarvelAbstractTextTransport *>(transport))
        textTransport->sendTextMessage(message.text());
    else
        transport->sendMessage(message.object());
}

void QMetaObjectPublisher::setClientIsIdle(QTarvelAbstractTransport *transport, bool idle)
{
    QTarvelClientRecord &pacing = clients[transport];
    pacing.paced = true;
    if (pacing.idle == idle)
        return;
    pacing.idle = idle;
    idleClients += idle ? 1 : -1;
    if (idle && (!pendingUpdates.isEmpty() || !pacing.backlog.isEmpty()))
        updateTimerState();
    if (idle && modelRelay)
        modelRelay->clientIsIdle(transport);
}

bool QMetaObjectPublisher::isVisibleTo(
    QTarvelAbstractTransport *transport, const QString &id, const QObject *object) const
{
    const auto wrapped = wrappedById.constFind(id);
    return accessGate.maySee(
        transport, id, object, wrapped != wrappedById.constEnd() ? &wrapped->transports : nullptr);
}

QVector<QTarvelAbstractTransport *> QMetaObjectPublisher::visibleTransports(
    const QVector<QTarvelAbstractTransport *> &candidates, const QString &id,
    const QObject *object) const
{
    return accessGate.clientsThatSee(candidates, id, object);
}

QObject *QMetaObjectPublisher::findTarget(const QString &name) const
{
    if (QObject *target = objectsById.value(name))
        return target;
    const auto wrapped = wrappedById.constFind(name);
    return wrapped != wrappedById.constEnd() ? wrapped->object : nullptr;
}

bool QMetaObjectPublisher::admitsDebugLine(QTarvelAbstractTransport *transport)
{
    // Each client has a budget of lines in a window, as the host's own warnings have: one
    // client cannot flood the output, nor use up another's.
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    const qint64 now = clock.elapsed();
    QTarvelClientRecord &client = clients[transport];
    if (client.debugWritten == 0 || now - client.debugWindowStart >= debugWindowMilliseconds) {
        if (client.debugSuppressed > 0) {
            qTarvelWarning(QTarvelLog::dispatch,
                "QTarvel: dropped %d debug messages of a client that sent more than %d in %d "
                "seconds",
                client.debugSuppressed, debugLinesPerWindow, debugWindowMilliseconds / 1000);
        }
        client.debugWindowStart = now;
        client.debugWritten = 0;
        client.debugSuppressed = 0;
    }
    if (client.debugWritten < debugLinesPerWindow) {
        ++client.debugWritten;
        return true;
    }
    ++client.debugSuppressed;
    return false;
}

void QMetaObjectPublisher::handleInit(const QJsonObject &message,
    QTarvelAbstractTransport *transport, const PropertySnapshot *snapshot)
{
    // Extensions are settled before describing, since they may shape the descriptions.
    const QJsonValue requestedExtensions = message.value(QTarvelKeys::extensions);
    const QJsonObject extensions = enableExtensions(transport, requestedExtensions.toObject());
    // Describing runs property getters, which may destroy the transport or the channel.
    const QPointer<QMetaObjectPublisher> publisherGuard(this);
    const ClientGuard transportGuard(this, transport);
    RequestContext context;
    context.client = transport;
    context.snapshot = snapshot;
    // A client that takes text gets the descriptions written as text from its classes'
    // pieces, without building their objects; "classes" is worked out from the objects.
    const QJsonValue id = message.value(QTarvelKeys::id);
    QByteArray text;
    const bool asText = takesText(transport) && !sendsTypes(transport) && !id.isUndefined();
    if (asText)
        text = "{\"data\":";
    const QJsonObject data = initializeClient(context, asText ? &text : nullptr);
    if (!publisherGuard || !transportGuard)
        return;
    // The answer holds the current values: changes missed before are not sent again,
    // those from now on are kept until the client reports idle.
    QTarvelClientRecord &client = clients[transport];
    client.paced = true;
    client.backlog.clear();
    if (asText) {
        if (requestedExtensions.isObject()) {
            QTarvelText::append(text, ",\"extensions\":");
            CompactJsonWriter::append(text, extensions);
        }
        QTarvelText::append(text, ",\"id\":");
        CompactJsonWriter::append(text, id);
        QTarvelText::append(text, ",\"type\":");
        QTarvelText::append(text, QByteArray::number(int(TypeResponse)));
        QTarvelText::append(text, '}');
        deliver(transport, OutgoingMessage::written(text, TypeResponse));
        return;
    }
    OutgoingMessage response = OutgoingMessage::response(id, data);
    if (requestedExtensions.isObject() || sendsTypes(transport)) {
        QJsonObject withExtensions = response.object();
        if (requestedExtensions.isObject())
            withExtensions.insert(QTarvelKeys::extensions, extensions);
        if (sendsTypes(transport))
            withExtensions.insert(QTarvelTypeKeys::classes, referencedClasses(data));
        response = OutgoingMessage(withExtensions);
    }
    deliver(transport, response);
}

void QMetaObjectPublisher::handleMessage(
    const QJsonObject &message, QTarvelAbstractTransport *transport)
{
    // The warnings below are counted against this client's share of the log.
    const QTarvelLogClientScope logClient(transport);
    if (Q_UNLIKELY(QTarvelLog::messages().isDebugEnabled())) {
        QTarvelLog::traceMessage("in", transport, message.value(QTarvelKeys::type).toInt(-1),
            QJsonDocument(message).toJson(QJsonDocument::Compact));
    }
    if (!transports().contains(transport)) {
        qTarvelWarning(QTarvelLog::dispatch)
            << "Refusing to handle message of unknown transport:" << transport;
        return;
    }

    const auto typeIt = message.constFind(QTarvelKeys::type);
    if (typeIt == message.constEnd()) {
        qTarvelWarning(QTarvelLog::dispatch, "JSON message object is missing the type property: %s",
            QTarvelLog::quoted(message).constData());
        return;
    }

    int type = typeIt->toInt(-1);
    if (type == TypeCancel && speaksCalls(transport)) {
        handleCancel(message, transport);
        return;
    }
    if (type == QTarvelProtocol::TypeHeartbeat
        && extensionVersion(transport, QTarvelExtensionNames::liveness) > 0) {
        // Answered at once and outside the batches: the answer tells the client that this
        // host's event loop runs. Without an id it only keeps the connection from idling.
        if (message.contains(QTarvelKeys::id))
            deliver(transport,
                OutgoingMessage::response(message.value(QTarvelKeys::id), QJsonValue::Null));
        return;
    }
    const bool modelRequest = QTarvelModelRelay::isModelRequest(type)
        && extensionVersion(transport, QTarvelExtensionNames::models) > 0;
    if (!modelRequest && (type < TypeMin || type > TypeMax))
        type = TypeInvalid;

    switch (type) {
    case TypeIdle:
        setClientIsIdle(transport, true);
        return;
    case TypeInit:
        if (!checkResponseId(message) || describeLaterIfElsewhere(message, transport))
            return;
        handleInit(message, transport, nullptr);
        return;
    case TypeDebug: {
        if (!admitsDebugLine(transport))
            return;
        QTextStream &out = debugOutput();
        // One line for each message, whatever the client put in it.
        out << "DEBUG: " << QTarvelLog::debugText(message.value(QTarvelKeys::data).toString())
            << '\n';
        out.flush();
        return;
    }
    default:
        break;
    }

    const bool addressesObject
        = (type >= TypeInvokeMethod && type <= TypeSetProperty) || modelRequest;
    const auto objectIt = message.constFind(QTarvelKeys::object);
    if (objectIt == message.constEnd()) {
        if (addressesObject)
            reportError(transport, message, QTarvelRefusals::unknownObject(QString()));
        return;
    }
    const QString name = objectIt->toString();
    QObject *target = findTarget(name);
    // An object of another thread may be dying there: while it is used here its destructor
    // waits, and once that began the object is not touched.
    const QTarvelObjectRecord *targetRecord = target ? objectRecord(target) : nullptr;
    const QSharedPointer<QTarvelLifetimeToken> targetLife
        = targetRecord ? targetRecord->lifetime : nullptr;
    QMutexLocker lifeLocker(targetLife ? &targetLife->mutex : nullptr);
    if (targetLife && !targetLife->alive)
        target = nullptr;
    // What a client may not see does not exist for it.
    if (target && !isVisibleTo(transport, name, target))
        target = nullptr;
    if (!target) {
        qTarvelWarning(QTarvelLog::dispatch)
            << "Unknown object encountered" << QTarvelLog::capped(name);
        if (addressesObject) {
            reportError(transport, message,
                destroyedIds.contains(name) ? QTarvelRefusals::destroyedObject(name)
                                            : QTarvelRefusals::unknownObject(name));
        }
        return;
    }

    if (modelRequest) {
        // Models are of this thread: nothing of another thread is held.
        if (targetLife)
            lifeLocker.unlock();
        answerModelRequest(type, target, name, message, transport);
        return;
    }

    // Host code runs below (the method, a setter, a connectNotify): it may destroy this
    // publisher (with its channel), the transport or the target.
    const QPointer<QMetaObjectPublisher> publisherGuard(this);
    const ClientGuard transportGuard(this, transport);
    const bool strict = reportsErrors(transport);
    RequestError refusal;

    switch (type) {
    case TypeInvokeMethod: {
        if (!checkResponseId(message))
            return;
        const QPointer<QObject> targetGuard(target);
        const QJsonArray args = message.value(QTarvelKeys::args).toArray();
        const QJsonValue method = message.value(QTarvelKeys::method);
        // A method of an object of another thread runs there and is answered later.
        CallAnswer answer {transport, message};
        if (speaksCalls(transport) && !readCallOptions(transport, message, &answer))
            return;
        RequestContext context;
        context.client = transport;
        context.answer = &answer;
        RequestError *refusalToFill = strict ? &refusal : nullptr;
        const QVariant result = method.isString()
            ? invokeMethod(context, target, method.toString().toUtf8(), args, refusalToFill)
            : invokeMethod(context, target, method.toInt(-1), args, refusalToFill);
        // Answering runs host code (transports, getters): the target's lock is not held.
        if (targetLife)
            lifeLocker.unlock();

        if (!publisherGuard || !transportGuard || answer.deferred)
            return;
        if (strict && refusal.code.isEmpty() && !targetGuard)
            refusal = QTarvelRefusals::destroyedObject(name);
        if (!refusal.code.isEmpty()) {
            reportError(transport, message, refusal);
            return;
        }
        answerWithResult(context, message, result);
        return;
    }
    case TypeConnectToSignal:
    case TypeDisconnectFromSignal: {
        const int signalIndex = message.value(QTarvelKeys::signal).toInt(-1);
        const QMetaMethod signal = target->metaObject()->method(signalIndex);
        if (!signal.isValid() || signal.methodType() != QMetaMethod::Signal) {
            refusal = {QTarvelErrorCodes::unknownSignal,
                QStringLiteral("%1 has no signal of index %2")
                    .arg(QString::fromLatin1(target->metaObject()->className()))
                    .arg(signalIndex),
                {}};
        } else if (type == TypeConnectToSignal
            && !accessGate.mayConnect(transport, target, signal)) {
            qTarvelWarning(QTarvelLog::signalRelay)
                << "Refusing to connect to signal" << signal.name() << "of object" << target
                << "that the access policy does not allow";
            refusal = QTarvelRefusals::accessDenied();
            break;
        }
        if (type == TypeConnectToSignal)
            subscribe(transport, target, signalIndex);
        else
            unsubscribe(transport, target, signalIndex);
        break;
    }
    case TypeSetProperty: {
        const int propertyIndex = message.value(QTarvelKeys::property).toInt(-1);
        const QMetaProperty property = target->metaObject()->property(propertyIndex);
        if (property.isValid() && !accessGate.mayWrite(transport, target, property)) {
            qTarvelWarning(QTarvelLog::conversion)
                << "Refusing to write property" << property.name() << "of object" << target
                << "that the access policy does not allow";
            refusal = QTarvelRefusals::accessDenied();
            break;
        }
        RequestContext context;
        context.client = transport;
        setProperty(context, target, propertyIndex, message.value(QTarvelKeys::value),
            strict ? &refusal : nullptr);
        break;
    }
    default:
        return;
    }
    if (targetLife)
        lifeLocker.unlock();

    // Only the errors extension answers these requests, and only when they carry an id.
    if (!strict || !publisherGuard || !transportGuard)
        return;
    if (!refusal.code.isEmpty())
        reportError(transport, message, refusal);
    else if (message.contains(QTarvelKeys::id))
        deliver(
            transport, OutgoingMessage::response(message.value(QTarvelKeys::id), QJsonValue::Null));
}

QT_END_NAMESPACE
