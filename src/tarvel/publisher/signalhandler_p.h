// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef SIGNALHANDLER_P_H
#define SIGNALHANDLER_P_H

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

#include "qtarvellog_p.h"
#include "qttarvelcompat_p.h"

#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QMetaMethod>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QVariant>
#include <QtCore/QVector>

#include <algorithm>

QT_BEGIN_NAMESPACE

// The warning texts in this file are the ones the protocol's description of the host
// gives, typos included; clients and tests match them: keep their wording.

// Connects itself by index to arbitrary signals of arbitrary objects and hands every
// emission, with its arguments as variants, to Receiver::signalEmitted().
//
// Every use of a relay counts in useCount: client subscriptions as well as the receiver's
// own watches of notify and destroyed signals. watchCount is the watches' share of it, a
// floor below which a client's unsubscriptions cannot take the count, so that unbalanced
// disconnects from a client never end a relay that the receiver still needs.
template<class Receiver>
class SignalHandler : public QObject
{
public:
    struct RelayConnection
    {
        QMetaObject::Connection connection;
        int useCount = 0;
        int watchCount = 0;
        int signalIndex = -1;
    };

    // The relays of one object, sorted by signal index. Most objects have a handful,
    // set up together when they are published: one block for all of them, where a hash
    // took a node per relay and a table of buckets.
    class ObjectRelays
    {
    public:
        using const_iterator = typename QVector<RelayConnection>::const_iterator;
        const_iterator begin() const { return relays.cbegin(); }
        const_iterator end() const { return relays.cend(); }
        int size() const { return relays.size(); }
        bool isEmpty() const { return relays.isEmpty(); }
        void reserve(int count) { relays.reserve(count); }

        const RelayConnection *find(int signalIndex) const
        {
            const auto it = lowerBound(signalIndex);
            return it != relays.cend() && it->signalIndex == signalIndex ? &*it : nullptr;
        }
        RelayConnection *find(int signalIndex)
        {
            return const_cast<RelayConnection *>(qAsConst(*this).find(signalIndex));
        }
        bool contains(int signalIndex) const { return find(signalIndex); }
        RelayConnection value(int signalIndex) const
        {
            const RelayConnection *relay = find(signalIndex);
            return relay ? *relay : RelayConnection();
        }
        QList<int> keys() const
        {
            QList<int> indices;
            for (const RelayConnection &relay : relays)
                indices.append(relay.signalIndex);
            return indices;
        }

        // The relay of the signal, added unconnected where there was none.
        RelayConnection &findOrInsert(int signalIndex)
        {
            const int position = int(lowerBound(signalIndex) - relays.cbegin());
            if (position == relays.size() || relays.at(position).signalIndex != signalIndex) {
                RelayConnection relay;
                relay.signalIndex = signalIndex;
                relays.insert(position, relay);
            }
            return relays[position];
        }
        void remove(int signalIndex)
        {
            const auto it = lowerBound(signalIndex);
            if (it != relays.cend() && it->signalIndex == signalIndex)
                relays.remove(int(it - relays.cbegin()));
        }

    private:
        const_iterator lowerBound(int signalIndex) const
        {
            return std::lower_bound(relays.cbegin(), relays.cend(), signalIndex,
                [](const RelayConnection &relay, int index) { return relay.signalIndex < index; });
        }
        QVector<RelayConnection> relays;
    };

    explicit SignalHandler(Receiver *receiver);
    ~SignalHandler() override = default;

    // A client subscription; false when the signal cannot be relayed.
    bool startRelaying(const QObject *object, int signalIndex);
    void stopRelaying(const QObject *object, int signalIndex);

    // A watch of the receiver's own: ends only with forgetObject().
    void startWatching(const QObject *object, int signalIndex);
    // Watches of several signals of an object, in one block of records.
    void startWatching(const QObject *object, const QVector<int> &signalIndices);

    void forgetObject(const QObject *object);
    void cacheArgumentTypes(const QMetaObject *metaObject, const QMetaMethod &signal);

    int qt_metacall(QMetaObject::Call call, int methodId, void **arguments) override;

    // The object whose emission is being handed to the receiver, if any: tells a relayed
    // emission from a direct call of the receiver.
    const QObject *emitterBeingRelayed() const { return relayedEmitter; }

    Receiver *receiver;
    QHash<const QMetaObject *, QHash<int, QVector<int>>> argumentTypeCache;
    QHash<const QObject *, ObjectRelays> connectionsByObject;

private:
    enum UseKind { ClientUse, WatchUse };
    bool addUse(const QObject *object, int signalIndex, UseKind kind);
    // The emission's arguments as variants, by the types cached for the signal.
    bool readArguments(
        const QObject *object, int signalIndex, void **arguments, QVariantList *list) const;
    void relayEmission(const QObject *object, int signalIndex, const QVariantList &arguments);
    const QVector<int> *cachedTypes(const QMetaObject *metaObject, int signalIndex) const;
    enum SenderState { UnknownSender, LiveSender, DestroyedSender };
    SenderState currentSender(int signalIndex, const QObject **sender) const;

    // An object with a meta-object of its own (every QML object that declares members
    // has one) takes it along when it dies, and the next such meta-object is usually
    // allocated at the same address, with other parameter types at the same indices; so
    // may a meta-object that an override of metaObject() builds at run time. The types
    // cached under such a meta-object must therefore go with its last relayed object.
    void holdMetaObject(const QObject *object, const QMetaObject *metaObject);
    void releaseMetaObject(const QObject *object);
    QHash<const QObject *, const QMetaObject *> ownMetaObjects;
    QHash<const QMetaObject *, int> ownMetaObjectUsers;
    const QObject *relayedEmitter = nullptr;

    // The relay declares no slots. It connects signal N of an object to the method index
    // relaySlotBase() + N, just past QObject's own methods: QMetaObject::connect() takes
    // any index there, and qt_metacall(), once QObject's share has been subtracted, gets
    // N back, the index of the signal that fired, without a table of slots.
    static int relaySlotBase()
    {
        static const int base = QObject::staticMetaObject.methodCount();
        return base;
    }
};

template<class Receiver>
SignalHandler<Receiver>::SignalHandler(Receiver *receiver)
    : receiver(receiver)
{
    // An object emits destroyed() from QObject's destructor, when its meta-object is
    // already QObject's own: the types must be known under QObject's meta-object.
    cacheArgumentTypes(&QObject::staticMetaObject,
        QObject::staticMetaObject.method(Receiver::destroyedSignalIndex()));
}

template<class Receiver>
bool SignalHandler<Receiver>::startRelaying(const QObject *object, int signalIndex)
{
    return addUse(object, signalIndex, ClientUse);
}

template<class Receiver>
void SignalHandler<Receiver>::startWatching(const QObject *object, int signalIndex)
{
    addUse(object, signalIndex, WatchUse);
}

template<class Receiver>
void SignalHandler<Receiver>::startWatching(
    const QObject *object, const QVector<int> &signalIndices)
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

template<class Receiver>
bool SignalHandler<Receiver>::addUse(const QObject *object, int signalIndex, UseKind kind)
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

    const QMetaObject::Connection connection = QMetaObject::connect(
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
                || Receiver::isCompiledMetaObject(metaObject));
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

template<class Receiver>
void SignalHandler<Receiver>::stopRelaying(const QObject *object, int signalIndex)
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

template<class Receiver>
void SignalHandler<Receiver>::forgetObject(const QObject *object)
{
    const auto it = connectionsByObject.find(object);
    if (it == connectionsByObject.end())
        return;
    for (const RelayConnection &relay : qAsConst(*it))
        QObject::disconnect(relay.connection);
    connectionsByObject.erase(it);
    releaseMetaObject(object);
}

template<class Receiver>
void SignalHandler<Receiver>::holdMetaObject(const QObject *object, const QMetaObject *metaObject)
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

template<class Receiver>
void SignalHandler<Receiver>::releaseMetaObject(const QObject *object)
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

template<class Receiver>
void SignalHandler<Receiver>::cacheArgumentTypes(
    const QMetaObject *metaObject, const QMetaMethod &signal)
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

template<class Receiver>
int SignalHandler<Receiver>::qt_metacall(QMetaObject::Call call, int methodId, void **arguments)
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
        const auto life = receiver->foreignObjects.value(sender);
        QMutexLocker locker(life ? &life->mutex : nullptr);
        if (life && !life->alive) {
            locker.unlock();
            if (methodId == Receiver::destroyedSignalIndex())
                receiver->objectGone(sender);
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
        if (methodId == Receiver::destroyedSignalIndex())
            receiver->objectGone(sender);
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
template<class Receiver>
typename SignalHandler<Receiver>::SenderState SignalHandler<Receiver>::currentSender(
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

template<class Receiver>
const QVector<int> *SignalHandler<Receiver>::cachedTypes(
    const QMetaObject *metaObject, int signalIndex) const
{
    const auto classIt = argumentTypeCache.constFind(metaObject);
    if (classIt == argumentTypeCache.constEnd())
        return nullptr;
    const auto typesIt = classIt->constFind(signalIndex);
    return typesIt == classIt->constEnd() ? nullptr : &*typesIt;
}

template<class Receiver>
bool SignalHandler<Receiver>::readArguments(
    const QObject *object, int signalIndex, void **arguments, QVariantList *list) const
{
    const QVector<int> *cached = cachedTypes(object->metaObject(), signalIndex);
    // Method 0 of every object is destroyed(QObject*): an object that reports another
    // meta-object than the one it was watched under must still be heard dying.
    if (!cached && signalIndex == Receiver::destroyedSignalIndex())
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

template<class Receiver>
void SignalHandler<Receiver>::relayEmission(
    const QObject *object, int signalIndex, const QVariantList &list)
{
    const QObject *outerEmitter = relayedEmitter;
    relayedEmitter = object;
    receiver->signalEmitted(object, signalIndex, list);
    relayedEmitter = outerEmitter;
}

QT_END_NAMESPACE

#endif // SIGNALHANDLER_P_H
