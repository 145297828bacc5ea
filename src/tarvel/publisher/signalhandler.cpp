// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "signalhandler_p.h"
#include "lifetimetoken_p.h"
#include "classcache_p.h"

#include <QtCore/QMetaMethod>
#include <QtCore/QPointer>
#include <QtCore/private/qobject_p.h>

#include <algorithm>

QT_BEGIN_NAMESPACE

// The warning texts in this file are the ones the protocol's description of the host
// gives, typos included; clients and tests match them: keep their wording.

SignalRelayListener::~SignalRelayListener() = default;

int SignalHandler::destroyedSignalIndex()
{
    static const int index = QObject::staticMetaObject.indexOfSignal("destroyed(QObject*)");
    return index;
}

namespace {

// Relays the emissions of one signal of a sender of another thread. It runs in the
// sender's thread, as the sender emits, while what the emission carries is alive: it takes
// the arguments, guards the objects among them and reads those of its thread, then posts
// all of it to the relay's thread.
class ForeignEmission : public QtPrivate::QSlotObjectBase
{
public:
    using Post = std::function<void(
        QVariantList, QVector<QPair<int, QPointer<QObject>>>, QTarvelPropertySnapshot)>;
    ForeignEmission(QVector<int> types, bool destruction, Post post)
        : QSlotObjectBase(&impl)
        , types(std::move(types))
        , destruction(destruction)
        , post(std::move(post))
    {
    }

private:
    static void impl(int which, QSlotObjectBase *base, QObject *, void **arguments, bool *ret)
    {
        auto *self = static_cast<ForeignEmission *>(base);
        switch (which) {
        case Destroy:
            delete self;
            break;
        case Call:
            self->relay(arguments);
            break;
        case Compare:
            if (ret)
                *ret = false;
            break;
        default:
            break;
        }
    }

    void relay(void **arguments) const
    {
        // The sender is being destroyed: nothing of it may be read or guarded any more.
        if (destruction) {
            post({}, {}, {});
            return;
        }
        QVariantList list;
        list.reserve(types.size());
        QVector<QPair<int, QPointer<QObject>>> carried;
        QTarvelPropertySnapshot snapshot;
        for (int i = 0; i < types.size(); ++i) {
            const int type = types.at(i);
            list.append(type == QMetaType::QVariant
                    ? *reinterpret_cast<const QVariant *>(arguments[i + 1])
                    : QtTarvelCompat::variantOfType(type, arguments[i + 1]));
            QTarvelThreadBridge::forEachObjectIn(list.last(), [&carried, i](QObject *object) {
                carried.append({i, QPointer<QObject>(object)});
            });
            QTarvelThreadBridge::snapshotObjects(list.last(), &snapshot);
        }
        post(list, carried, snapshot);
    }

    const QVector<int> types;
    const bool destruction;
    const Post post;
};

} // namespace

SignalHandler::SignalHandler(SignalRelayListener *listener)
    : life(QSharedPointer<Life>::create())
    , listener(listener)
{
    life->relay = this;
    // An object emits destroyed() from QObject's destructor, when its meta-object is
    // already QObject's own: the types must be known under QObject's meta-object.
    cacheArgumentTypes(
        &QObject::staticMetaObject, QObject::staticMetaObject.method(destroyedSignalIndex()));
}

bool SignalHandler::startRelaying(const QObject *object, int signalIndex)
{
    return addUse(object, signalIndex, ClientUse);
}

void SignalHandler::startWatching(const QObject *object, int signalIndex)
{
    addUse(object, signalIndex, WatchUse);
}

void SignalHandler::startWatching(const QObject *object, const QVector<int> &signalIndices)
{
    ObjectRelays &relays = connectionsByObject[object];
    relays.reserve(relays.size() + signalIndices.size());
    for (const int signalIndex : signalIndices) {
        addUse(object, signalIndex, WatchUse);
        // Forgotten meanwhile, by host code run while connecting: it is not watched again.
        if (!connectionsByObject.contains(object))
            return;
    }
}

bool SignalHandler::addUse(const QObject *object, int signalIndex, UseKind kind)
{
    const QMetaObject *metaObject = object->metaObject();
    const QMetaMethod signal = metaObject->method(signalIndex);
    // A method that is not a signal is refused as well: Qt would map its index onto the
    // signal numbering, where it can alias a signal of a subclass, whose emissions would
    // then be read with the wrong argument types.
    if (!signal.isValid() || signal.methodType() != QMetaMethod::Signal) {
        qTarvelWarning(QTarvelLog::signalRelay, "Cannot find signal with index %d of object %s",
            signalIndex, metaObject->className());
        return false;
    }

    RelayConnection &existing = connectionsByObject[object].findOrInsert(signalIndex);
    if (existing.connection) {
        ++existing.useCount;
        if (kind == WatchUse)
            ++existing.watchCount;
        return true;
    }

    // A sender of another thread is heard in its own thread, while what it carries lives.
    const bool elsewhere = bool(listener->lifetimeOf(object));
    const QMetaObject::Connection connection = elsewhere
        ? connectElsewhere(object, signal)
        : QMetaObject::connect(
            object, signalIndex, this, relaySlotBase() + signalIndex, Qt::AutoConnection, nullptr);
    if (connection) {
        // Connecting ran the sender's connectNotify(), host code, which may have moved the
        // records, forgotten the object or relayed the signal itself meanwhile.
        const auto objectIt = connectionsByObject.find(object);
        RelayConnection *relay
            = objectIt == connectionsByObject.end() ? nullptr : objectIt->find(signalIndex);
        if (!relay || relay->connection) {
            QObject::disconnect(connection);
            if (!relay)
                return false;
            ++relay->useCount;
            if (kind == WatchUse)
                ++relay->watchCount;
            return true;
        }
        // Uses counted for a connection that has gone are void.
        relay->connection = connection;
        relay->useCount = 1;
        relay->watchCount = kind == WatchUse ? 1 : 0;
        // Types already cached under a meta-object that nothing holds were cached under a
        // compiled one.
        const bool compiled = !QObjectPrivate::get(object)->metaObject
            && ((argumentTypeCache.contains(metaObject) && !ownMetaObjectUsers.contains(metaObject))
                || QTarvelClassCache::isCompiled(metaObject));
        cacheArgumentTypes(metaObject, signal);
        if (!compiled)
            holdMetaObject(object, metaObject);
        return true;
    }
    qTarvelWarning(QTarvelLog::signalRelay)
        << "SignalHandler: QMetaObject::connect returned false. Unable to connect to" << object
        << signal.name() << signal.methodSignature();
    return false;
}

SignalHandler::~SignalHandler()
{
    QMutexLocker locker(&life->mutex);
    life->relay = nullptr;
}

QMetaObject::Connection SignalHandler::connectElsewhere(
    const QObject *object, const QMetaMethod &signal)
{
    QVector<int> types;
    for (int i = 0; i < signal.parameterCount(); ++i)
        types.append(signal.parameterType(i));
    const int signalIndex = signal.methodIndex();
    const QSharedPointer<Life> relayLife = life;
    auto *slot = new ForeignEmission(types, signalIndex == destroyedSignalIndex(),
        [relayLife, object, signalIndex](QVariantList arguments,
            QVector<QPair<int, QPointer<QObject>>> carried, QTarvelPropertySnapshot snapshot) {
            // Posted under the lock: the relay cannot go meanwhile, and what was posted
            // before it went is dropped with it.
            QMutexLocker locker(&relayLife->mutex);
            SignalHandler *relay = relayLife->relay;
            if (!relay)
                return;
            QMetaObject::invokeMethod(
                relay,
                [relay, object, signalIndex, arguments, carried, snapshot] {
                    relay->foreignEmission(object, signalIndex, arguments, carried, snapshot);
                },
                Qt::QueuedConnection);
        });
    return QObjectPrivate::connect(object, signalIndex, slot, Qt::DirectConnection);
}

void SignalHandler::foreignEmission(const QObject *sender, int signalIndex, QVariantList arguments,
    const QVector<QPair<int, QPointer<QObject>>> &carried, const QTarvelPropertySnapshot &snapshot)
{
    // Relayed no more, or forgotten meanwhile.
    if (!connectionsByObject.contains(sender))
        return;
    const QSharedPointer<QTarvelLifetimeToken> token = listener->lifetimeOf(sender);
    if (!token)
        return;
    if (signalIndex == destroyedSignalIndex()) {
        listener->objectGone(sender);
        return;
    }
    {
        QMutexLocker locker(&token->mutex);
        if (!token->alive)
            return;
    }
    // What died since is no object any more: sent as null, never read.
    for (const auto &guard : carried) {
        if (!guard.second)
            arguments[guard.first] = QVariant::fromValue<QObject *>(nullptr);
    }
    listener->emissionRelayed(sender, signalIndex, arguments, &snapshot);
}

void SignalHandler::stopRelaying(const QObject *object, int signalIndex)
{
    auto objectIt = connectionsByObject.find(object);
    if (objectIt == connectionsByObject.end())
        return; // nothing to undo: such an entry would be removed at once
    RelayConnection *relay = const_cast<RelayConnection *>(objectIt->find(signalIndex));
    if (!relay)
        return;

    if (relay->useCount > relay->watchCount || relay->watchCount == 0)
        --relay->useCount;
    if (relay->useCount <= 0 || !relay->connection) {
        QObject::disconnect(relay->connection);
        objectIt->remove(signalIndex);
        if (objectIt->isEmpty()) {
            connectionsByObject.erase(objectIt);
            releaseMetaObject(object);
        }
    }
}

void SignalHandler::forgetObject(const QObject *object)
{
    const auto it = connectionsByObject.find(object);
    if (it == connectionsByObject.end())
        return;
    for (const RelayConnection &relay : qAsConst(*it))
        QObject::disconnect(relay.connection);
    connectionsByObject.erase(it);
    releaseMetaObject(object);
}

void SignalHandler::holdMetaObject(const QObject *object, const QMetaObject *metaObject)
{
    const auto it = ownMetaObjects.constFind(object);
    if (it != ownMetaObjects.constEnd()) {
        if (*it == metaObject)
            return;
        releaseMetaObject(object);
    }
    ownMetaObjects.insert(object, metaObject);
    ++ownMetaObjectUsers[metaObject];
}

void SignalHandler::releaseMetaObject(const QObject *object)
{
    const QMetaObject *metaObject = ownMetaObjects.take(object);
    if (!metaObject)
        return;
    const auto users = ownMetaObjectUsers.find(metaObject);
    if (--*users > 0)
        return;
    ownMetaObjectUsers.erase(users);
    if (metaObject != &QObject::staticMetaObject)
        argumentTypeCache.remove(metaObject);
}

void SignalHandler::cacheArgumentTypes(const QMetaObject *metaObject, const QMetaMethod &signal)
{
    QHash<int, QVector<int>> &signalTypes = argumentTypeCache[metaObject];
    if (signalTypes.contains(signal.methodIndex()))
        return;

    const int parameterCount = signal.parameterCount();
    QVector<int> types;
    types.reserve(parameterCount);
    for (int i = 0; i < parameterCount; ++i) {
        const int type = signal.parameterType(i);
        if (type == QMetaType::UnknownType) {
            qTarvelWarning(QTarvelLog::signalRelay,
                "Don't know how to handle '%s', use qRegisterMetaType to register it.",
                signal.parameterNames().value(i).constData());
        }
        types.append(type);
    }
    signalTypes.insert(signal.methodIndex(), types);
}

int SignalHandler::qt_metacall(QMetaObject::Call call, int methodId, void **arguments)
{
    methodId = QObject::qt_metacall(call, methodId, arguments);
    if (methodId < 0 || call != QMetaObject::InvokeMetaMethod)
        return methodId;
    const QObject *sender = nullptr;
    switch (currentSender(methodId, &sender)) {
    case LiveSender: {
        // A sender of another thread may be dying there while its queued emission is
        // handled here: it stays whole while it is read, and once its destruction began it
        // is not touched again.
        // The lock is held only while the sender is read, never while the receiver runs
        // host code: that code may wait for the sender's thread, which may be waiting here.
        const QSharedPointer<QTarvelLifetimeToken> life = listener->lifetimeOf(sender);
        QMutexLocker locker(life ? &life->mutex : nullptr);
        if (life && !life->alive) {
            locker.unlock();
            if (methodId == destroyedSignalIndex())
                listener->objectGone(sender);
            break;
        }
        QVariantList list;
        const bool read = readArguments(sender, methodId, arguments, &list);
        if (life)
            locker.unlock();
        if (read)
            relayEmission(sender, methodId, list);
        break;
    }
    case DestroyedSender:
        // destroyed() queued from another thread arrives after the object is gone: it
        // is announced and forgotten from the receiver's tables, never touched.
        if (methodId == destroyedSignalIndex())
            listener->objectGone(sender);
        break;
    case UnknownSender:
        break;
    }
    return -1;
}

// QObject::sender() verifies the sender by walking every connection into this object,
// which costs as much as there are watched objects. The sender that Qt is delivering is
// recorded in the connection data it keeps for this receiver, both for direct and for
// queued delivery, but unverified: a queued emission may arrive after its sender was
// destroyed. Verify it against this relay's own connections of that sender instead,
// which never touches the sender itself: Qt breaks them all when the sender dies.
SignalHandler::SenderState SignalHandler::currentSender(
    int signalIndex, const QObject **sender) const
{
    *sender = QtTarvelCompat::currentSender(this);
    if (!*sender)
        return UnknownSender;

    const auto objectIt = connectionsByObject.constFind(*sender);
    if (objectIt == connectionsByObject.constEnd())
        return UnknownSender;
    const RelayConnection *relay = objectIt->find(signalIndex);
    if (relay && relay->connection)
        return LiveSender;
    // The relay of this signal has ended since the emission was queued: the sender is
    // still alive as long as any of its connections to this relay is.
    for (const RelayConnection &relay : *objectIt) {
        if (relay.connection)
            return LiveSender;
    }
    return DestroyedSender;
}

const QVector<int> *SignalHandler::cachedTypes(const QMetaObject *metaObject, int signalIndex) const
{
    const auto classIt = argumentTypeCache.constFind(metaObject);
    if (classIt == argumentTypeCache.constEnd())
        return nullptr;
    const auto typesIt = classIt->constFind(signalIndex);
    return typesIt == classIt->constEnd() ? nullptr : &*typesIt;
}

bool SignalHandler::readArguments(
    const QObject *object, int signalIndex, void **arguments, QVariantList *list) const
{
    const QVector<int> *cached = cachedTypes(object->metaObject(), signalIndex);
    // Method 0 of every object is destroyed(QObject*): an object that reports another
    // meta-object than the one it was watched under must still be heard dying.
    if (!cached && signalIndex == destroyedSignalIndex())
        cached = cachedTypes(&QObject::staticMetaObject, signalIndex);
    if (!cached)
        return false;

    const QVector<int> &types = *cached;
    list->reserve(types.size());
    for (int i = 0; i < types.size(); ++i) {
        const int type = types.at(i);
        if (type == QMetaType::QVariant)
            list->append(*reinterpret_cast<const QVariant *>(arguments[i + 1]));
        else
            list->append(QtTarvelCompat::variantOfType(type, arguments[i + 1]));
    }
    return true;
}

void SignalHandler::relayEmission(const QObject *object, int signalIndex, const QVariantList &list)
{
    listener->emissionRelayed(object, signalIndex, list, nullptr);
}

QT_END_NAMESPACE
