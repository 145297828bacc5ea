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
#include "qttarvelglobal.h"
#include "threadbridge_p.h"

#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QMetaMethod>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QVariant>
#include <QtCore/QVector>

#include <algorithm>

QT_BEGIN_NAMESPACE

struct QTarvelLifetimeToken;

// The warning texts in this file are the ones the protocol's description of the host
// gives, typos included; clients and tests match them: keep their wording.

// What the relay tells of the emissions it hears, and what it asks of the one it serves.
class SignalRelayListener
{
public:
    virtual ~SignalRelayListener();
    // An emission of a live sender, with its arguments as variants. For a sender of
    // another thread, snapshot holds the objects of its thread in the arguments, read
    // there as it emitted; null for others.
    virtual void emissionRelayed(const QObject *sender, int signalIndex,
        const QVariantList &arguments, const QTarvelPropertySnapshot *snapshot)
        = 0;
    // The destruction of an object of another thread, heard after it is gone.
    virtual void objectGone(const QObject *sender) = 0;
    // The lifetime token of a sender of another thread; null for others.
    virtual QSharedPointer<QTarvelLifetimeToken> lifetimeOf(const QObject *sender) const = 0;
};

// Connects itself by index to arbitrary signals of arbitrary objects and hands every
// emission, with its arguments as variants, to its listener.
//
// Every use of a relay counts in useCount: client subscriptions as well as the receiver's
// own watches of notify and destroyed signals. watchCount is the watches' share of it, a
// floor below which a client's unsubscriptions cannot take the count, so that unbalanced
// disconnects from a client never end a relay that the receiver still needs.
// It declares no Q_OBJECT: its slots are made up at run time, one per signal index, and
// its own qt_metacall() receives them.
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
        using const_iterator = QVector<RelayConnection>::const_iterator;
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

    explicit SignalHandler(SignalRelayListener *listener);
    ~SignalHandler() override;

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

    // For the engine's census.
    const QHash<const QObject *, ObjectRelays> &connections() const { return connectionsByObject; }
    int cachedClassCount() const { return argumentTypeCache.size(); }

    static int destroyedSignalIndex();

    // An emission of a sender of another thread, heard there and posted here: objects in
    // its arguments that died since are null.
    void foreignEmission(const QObject *sender, int signalIndex, QVariantList arguments,
        const QVector<QPair<int, QPointer<QObject>>> &carried,
        const QTarvelPropertySnapshot &snapshot);

private:
    // What the slots of senders of other threads post back through: ends with the relay.
    struct Life
    {
        QMutex mutex;
        SignalHandler *relay = nullptr;
    };
    QSharedPointer<Life> life;
    QMetaObject::Connection connectElsewhere(const QObject *object, const QMetaMethod &signal);

    SignalRelayListener *listener;
    QHash<const QMetaObject *, QHash<int, QVector<int>>> argumentTypeCache;
    QHash<const QObject *, ObjectRelays> connectionsByObject;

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

QT_END_NAMESPACE

#endif // SIGNALHANDLER_P_H
