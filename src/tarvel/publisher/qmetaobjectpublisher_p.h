// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QMETAOBJECTPUBLISHER_P_H
#define QMETAOBJECTPUBLISHER_P_H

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

#include "outgoingmessage_p.h"
#include "qtarvel.h"
#include "qttarvelglobal.h"
#include "signalhandler_p.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QMetaMethod>
#include <QtCore/QMultiHash>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QSharedDataPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QVariant>
#include <QtCore/QVector>

#include <functional>
#include <utility>

QT_BEGIN_NAMESPACE

class QTarvel;
class QTarvelAbstractTransport;
class QTarvelAccessPolicy;

class Q_TARVEL_EXPORT QMetaObjectPublisher : public QObject
{
    Q_OBJECT
public:
    // The message types of the wire protocol; the script client holds the same table.
    enum MessageType {
        TypeInvalid = 0,

        TypeSignal = 1,
        TypePropertyUpdate = 2,
        TypeInit = 3,
        TypeIdle = 4,
        TypeDebug = 5,
        TypeInvokeMethod = 6,
        TypeConnectToSignal = 7,
        TypeDisconnectFromSignal = 8,
        TypeSetProperty = 9,
        TypeResponse = 10,

        TypeMin = TypeSignal,
        TypeMax = TypeResponse
    };

    explicit QMetaObjectPublisher(QTarvel *channel);
    ~QMetaObjectPublisher() override;

    // A refused request, as clients that enabled the errors extension learn of it.
    struct RequestError
    {
        QString code;
        QString message;
        QJsonObject details; // further members of the error, such as "candidates"
    };

    // The index of QObject's destroyed(QObject*) signal.
    static int destroyedSignalIndex();

    void registerObject(const QString &id, QObject *object);
    // What the channel and its QML binding ask of the tables.
    QHash<QString, QObject *> registeredObjects() const { return objectsById; }
    // Published means registered or wrapped.
    bool isPublished(const QObject *object) const { return idsByObject.contains(object); }
    QString publishedId(const QObject *object) const { return idsByObject.value(object); }
    bool blockUpdates() const { return updatesBlocked; }
    QJsonObject initializeClient(QTarvelAbstractTransport *transport);
    void broadcastMessage(const QJsonObject &message) const;
    void broadcastMessage(const OutgoingMessage &message) const;
    void setClientIsIdle(QTarvelAbstractTransport *transport, bool idle);

    // descriptions
    QJsonObject classInfoForObject(const QObject *object, QTarvelAbstractTransport *transport,
        const QString &ownerId = QString());

    // property updates
    // Watches the object's notify signals and its destruction, as its class declares them.
    void initializePropertyUpdates(const QObject *object);
    // The same for the notify signals that a description of the object names.
    void initializePropertyUpdates(const QObject *object, const QJsonObject &description);
    void sendPendingPropertyUpdates();
    void setBlockUpdates(bool block);
    void updateTimerState();

    // signal relay
    void signalEmitted(const QObject *object, int signalIndex, const QVariantList &arguments);
    bool diedUnknownToClients(const QObject *object, int signalIndex) const;
    // The destruction of an object of another thread, heard after it is gone: announced
    // and forgotten from the tables alone.
    void objectGone(const QObject *object);
    // Client subscriptions, counted per transport: a client ends only its own.
    void subscribe(QTarvelAbstractTransport *transport, const QObject *object, int signalIndex);
    void unsubscribe(QTarvelAbstractTransport *transport, const QObject *object, int signalIndex);
    void dropSubscriptions(QTarvelAbstractTransport *transport);

    // invocation
    // Given a refusal to fill in, a call is checked in full and does not run when an
    // argument does not convert; without one, it runs with mended arguments.
    QVariant invokeMethod(QObject *object, const QMetaMethod &method, const QJsonArray &args,
        RequestError *refusal = nullptr);
    QVariant invokeMethod(
        QObject *object, int methodIndex, const QJsonArray &args, RequestError *refusal = nullptr);
    QVariant invokeMethod(QObject *object, const QByteArray &methodName, const QJsonArray &args,
        RequestError *refusal = nullptr);
    int methodOverloadBadness(const QMetaMethod &method, const QJsonArray &args) const;
    // The methods that clients may call under a name, in index order.
    QVector<QMetaMethod> invokableOverloads(const QObject *object, const QByteArray &name);
    int conversionScore(const QJsonValue &value, int targetType) const;

    // conversion
    // True when type is a flags type registered with the meta-type system.
    static bool isFlagsType(int type);
    // Sets converted to whether the value converts; where it does not, the result is the
    // type's default value.
    QVariant toVariant(const QJsonValue &value, int targetType, bool *converted = nullptr) const;
    // Given a refusal to fill in, a value that does not convert is not written.
    void setProperty(QObject *object, int propertyIndex, const QJsonValue &value,
        RequestError *refusal = nullptr);

    // wrapping
    QJsonValue wrapResult(
        const QVariant &result, QTarvelAbstractTransport *transport, const QString &ownerId);
    QJsonArray wrapList(
        const QVariantList &list, QTarvelAbstractTransport *transport, const QString &ownerId);
    QJsonObject wrapMap(
        const QVariantMap &map, QTarvelAbstractTransport *transport, const QString &ownerId);
    // Who receives a value wrapped for transport, or with no transport for the clients
    // of the object ownerId.
    QVector<QTarvelAbstractTransport *> recipients(
        QTarvelAbstractTransport *transport, const QString &ownerId) const;

    // objects of other threads
    bool livesElsewhere(const QObject *object) const;
    // Property values by index, read in their objects' own threads.
    using PropertySnapshot = QHash<const QObject *, QVector<QVariant>>;
    // Reads every property of the objects of the current thread found in value, and of
    // the objects found in those properties.
    static void snapshotObjects(const QVariant &value, PropertySnapshot *snapshot, int depth = 0);
    QVariant readProperty(const QObject *object, int propertyIndex) const;
    static QVariant callMethod(QObject *object, const QMetaMethod &method,
        const QVariant *arguments, const int *parameterTypes);
    void callInObjectThread(QObject *object, const QMetaMethod &method, const QVariant *arguments,
        const int *parameterTypes);
    void answerCall(QTarvelAbstractTransport *transport, quint64 connection,
        const QJsonObject &request, const QVariant &result, const PropertySnapshot &snapshot);
    // Tells a connection of a transport from a later one at the same address, so that an
    // answer made in another thread reaches only the client that asked.
    quint64 connectionOf(const QTarvelAbstractTransport *transport);
    bool isStillConnected(QTarvelAbstractTransport *transport, quint64 connection) const;
    void pendingRequestSettled(QTarvelAbstractTransport *transport, quint64 connection);
    // Whether the client may have one more request wait for another thread; refuses it
    // otherwise.
    bool admitsWaitingRequest(QTarvelAbstractTransport *client, RequestError *refusal);
    // Counts a request of the client as waiting; the function returned ends the wait.
    std::function<void()> holdWaitingPlace(QTarvelAbstractTransport *client);
    void writeInObjectThread(QObject *object, int propertyIndex, const QVariant &value,
        QTarvelAbstractTransport *client);
    void readNotifiedInObjectThread(const QObject *object, const QVector<int> &propertyIndices);
    void notifiedValuesRead(const QObject *object, const QHash<int, QVariant> &values);
    // Reads the registered objects of other threads in their threads before an init is
    // answered; false when there are none.
    bool describeLaterIfElsewhere(
        const QJsonObject &initRequest, QTarvelAbstractTransport *transport);

    // lifetime
    QObject *unwrapObject(const QString &id) const;
    // Returns whether the object is a wrapped one, whose deletion is now scheduled.
    bool deleteWrappedObject(QObject *object) const;
    void objectDestroyed(const QObject *object);
    void transportRemoved(QTarvelAbstractTransport *transport);
    // The ids under which object is registered, sorted.
    QStringList registeredIds(const QObject *object) const;
    // Called when object has lost the registered id to another object.
    void releaseId(const QObject *object, const QString &id);
    void forgetWatches(const QObject *object);

    // protocol extensions
    // The extensions this host speaks, by name, with the highest version of each.
    static const QHash<QString, int> &supportedExtensions();
    // Records what the init request asked for and returns the answer's "extensions".
    QJsonObject enableExtensions(
        const QTarvelAbstractTransport *transport, const QJsonObject &requested);
    // The version of an extension that the transport's client enabled, 0 when none.
    int extensionVersion(const QTarvelAbstractTransport *transport, const QString &name) const;
    bool reportsErrors(const QTarvelAbstractTransport *transport) const;
    static QJsonObject makeErrorResponse(const QJsonValue &id, const RequestError &error);
    // Answers the request with the error when it carries an id and the transport's
    // client enabled the errors extension; returns whether it did.
    bool reportError(QTarvelAbstractTransport *transport, const QJsonObject &request,
        const RequestError &error) const;
    // A message that the transport could not read, as QTarvelAbstractTextTransport's
    // messageRefused() reports it: what could be read of its "type" and "id", and the
    // reason, which completes "The message ...". Answered as a refused request when the
    // id could be read.
    void handleRefusedMessage(
        const QJsonObject &envelope, const QString &reason, QTarvelAbstractTransport *transport);

    // What the engine holds, for tests and fuzzers: the one view of its tables that code
    // outside the engine may take. Every object and client with any state appears, so that
    // "forgotten" and "removed" can be checked as "absent".
    struct Census
    {
        struct Object
        {
            QStringList ids; // registered ids, sorted, or the wrapped id
            bool wrapped = false;
            QVector<QTarvelAbstractTransport *> knownTo; // the clients of a wrapped object
            QHash<int, QVector<int>> notifies; // notify signal -> properties it notifies
            QHash<int, int> relayUses; // relayed signal -> uses (subscriptions and watches)
            QHash<int, int> relayWatches; // relayed signal -> the engine's own watches
            QVector<int> pendingSignals; // recorded notify emissions awaiting a batch, sorted
            bool livesElsewhere = false; // watched as an object of another thread
            bool valuesInFlight = false; // values being read in its thread, or read there
        };
        struct Client
        {
            QSet<QString> wrappedIds;
            bool paced = false; // has initialised or reported idle
            bool idle = false;
            int backlogObjects = 0;
            int pendingRequests = 0;
            int subscriptions = 0; // (object, signal) pairs it subscribed to
            QHash<QString, int> extensions;
        };
        QHash<const QObject *, Object> objects;
        QHash<QString, QObject *> registered;
        QHash<QString, QObject *> wrapped;
        QHash<const QTarvelAbstractTransport *, Client> clients;
        bool watchingProperties = false; // watches started with the first init
        bool updateTimerActive = false;
        int idleClients = 0;
        int relayTypeCacheClasses = 0;
        // Broken invariants between the tables, in words; empty when they agree.
        QStringList inconsistencies;
    };
    Census census() const;

Q_SIGNALS:
    void blockUpdatesChanged(bool block);

public Q_SLOTS:
    void handleMessage(const QJsonObject &message, QTarvelAbstractTransport *transport);

protected:
    void timerEvent(QTimerEvent *event) override;

public:
    struct WrappedObjectEntry
    {
        QObject *object = nullptr;
        QVector<QTarvelAbstractTransport *> transports;
        bool describing = false;
    };
    void enterWrapped(const QString &id, const WrappedObjectEntry &entry);

    // What a class declares, as its descriptions list it.
    struct ClassLayout
    {
        struct Property
        {
            int index = 0;
            QString name;
            QJsonArray notify;
            bool lacksNotify = false; // neither notified nor constant
        };
        QVector<Property> properties;
        QJsonArray signalEntries;
        QJsonArray methodEntries;
        QJsonObject enumEntries;
        // For compiled classes, whose layouts are kept: the description with its
        // properties left out, and the property entries with null values.
        QJsonObject descriptionShape;
        QJsonArray propertyEntries;
    };
    static ClassLayout classLayout(const QMetaObject *metaObject);
    // Whether the object's meta-object is one that moc compiled into a binary, which lives
    // as long as the binary and may key a cache. An object with a meta-object of its own
    // (QML objects that declare members) may free it, and so may an override of
    // metaObject() that builds one; the next one may get the same address. A compiled one
    // lies in a loaded binary's image, which is asked once: a cache that holds the
    // meta-object vouches for it.
    template<typename Cache>
    static bool isCompiledMetaObject(const QObject *object, const Cache &cache)
    {
        if (QObjectPrivate::get(const_cast<QObject *>(object))->metaObject)
            return false;
        const QMetaObject *metaObject = object->metaObject();
        return cache.contains(metaObject) || isCompiledMetaObject(metaObject);
    }
    static bool isCompiledMetaObject(const QMetaObject *metaObject);
    static ClassLayout withDescriptionShape(ClassLayout layout);

    // types extension
    bool sendsTypes(const QTarvelAbstractTransport *transport) const;
    // The "types" member of a description: the Qt type of every listed member.
    static QJsonObject typeInformation(const QMetaObject *metaObject, const ClassLayout &layout);
    QJsonObject cachedTypeInformation(
        const QMetaObject *metaObject, const ClassLayout &layout, bool staticMetaObject);
    // The class's type information as this transport may use it: a property that the
    // access policy lets it not write is not writable for it.
    QJsonObject typeInformationFor(const QObject *object, QTarvelAbstractTransport *transport,
        const QJsonObject &classTypes) const;
    // The init answer's "classes": classes that member types point to, by name.
    QJsonObject referencedClasses(const QJsonObject &descriptions);

    const QVector<QTarvelAbstractTransport *> &transports() const;
    // A transport's sendMessage may run host code that deletes another transport still to be
    // sent to: each loop that sends to several transports guards them all before the first
    // message goes out, and skips those that are gone.
    using GuardedTransports = QVector<QPointer<QTarvelAbstractTransport>>;
    static GuardedTransports guarded(const QVector<QTarvelAbstractTransport *> &transports);
    void sendToEach(
        const QVector<QTarvelAbstractTransport *> &targets, const OutgoingMessage &message) const;
    // Text transports take the message's text, others its object. A transport of another
    // thread is sent to only while it is alive, and it cannot die meanwhile.
    void deliver(QTarvelAbstractTransport *transport, const OutgoingMessage &message) const;
    static void deliverNow(QTarvelAbstractTransport *transport, const OutgoingMessage &message);
    QObject *findTarget(const QString &name) const;
    // Removes a wrapped entry together with its transports' pairs.
    QHash<QString, WrappedObjectEntry>::iterator eraseWrapped(
        QHash<QString, WrappedObjectEntry>::iterator entry);
    // Whether the client of the transport may reach the object published under id, by
    // the isolation of wrapped objects and the access policy.
    bool isVisibleTo(
        QTarvelAbstractTransport *transport, const QString &id, const QObject *object) const;
    QVector<QTarvelAbstractTransport *> visibleTransports(
        const QVector<QTarvelAbstractTransport *> &candidates, const QString &id,
        const QObject *object) const;

    // Access control and limits, set through the channel.
    QTarvelAccessPolicy *accessPolicy = nullptr;
    bool isolateWrappedObjects = false;
    int maxWrappedObjectsPerClient = QTarvel::DefaultMaxWrappedObjectsPerClient;
    int maxPendingRequestsPerClient = QTarvel::DefaultMaxPendingRequestsPerClient;
    // The client whose request is being handled, while invocation and conversion run.
    QTarvelAbstractTransport *requestingTransport = nullptr;
    // Set by invocation and wrapping when they refuse part of the current request.
    bool accessRefused = false;
    bool wrapLimitReached = false;
    struct RequestScope
    {
        RequestScope(QMetaObjectPublisher *publisher, QTarvelAbstractTransport *transport)
            : publisher(publisher)
            , previous(std::exchange(publisher->requestingTransport, transport))
        {
        }
        ~RequestScope()
        {
            if (publisher)
                publisher->requestingTransport = previous;
        }
        QPointer<QMetaObjectPublisher> publisher;
        QTarvelAbstractTransport *previous;
    };

    QTarvel *channel;
    SignalHandler<QMetaObjectPublisher> signalRelay;
    bool updatesBlocked = false;
    bool propertyWatchActive = false;
    QHash<QString, QObject *> objectsById;
    QHash<const QObject *, QString> idsByObject;
    QHash<QString, WrappedObjectEntry> wrappedById;
    // A set per client: counting and forgetting one id stay constant-time however many
    // objects the client holds.
    QHash<QTarvelAbstractTransport *, QSet<QString>> wrappedIdsByTransport;
    // Per object and signal: the transports subscribed, each with its count of
    // connectToSignal minus disconnectFromSignal. Each transport is one use of the relay.
    QHash<const QObject *, QHash<int, QHash<QTarvelAbstractTransport *, int>>> subscriptions;
    // The notify signals of a watched object, each with the properties that it notifies,
    // and the signals that watching the object takes: those and destroyed().
    class NotifyTable
    {
    public:
        // Null for a signal that notifies no property.
        const QVector<int> *propertiesNotifiedBy(int signalIndex) const;
        bool contains(int signalIndex) const { return propertiesNotifiedBy(signalIndex); }
        // Empty for a signal that notifies no property.
        const QVector<int> &value(int signalIndex) const;
        bool isEmpty() const { return !d || d->entries.isEmpty(); }
        const QVector<int> &watchedSignals() const;
        // Adds a property to the signal's, unless it is there.
        void add(int signalIndex, int propertyIndex);
        template<typename Function>
        void forEach(Function function) const
        {
            if (!d)
                return;
            for (const Entry &entry : d->entries) {
                for (const int propertyIndex : entry.propertyIndices)
                    function(entry.signalIndex, propertyIndex);
            }
        }
        bool operator==(const NotifyTable &other) const;
        bool operator!=(const NotifyTable &other) const { return !(*this == other); }

    private:
        struct Entry
        {
            int signalIndex;
            QVector<int> propertyIndices;
            bool operator==(const Entry &other) const
            {
                return signalIndex == other.signalIndex && propertyIndices == other.propertyIndices;
            }
        };
        struct Data : QSharedData
        {
            QVector<Entry> entries; // by signal index
            QVector<int> watchedSignals;
        };
        QSharedDataPointer<Data> d;
    };
    static NotifyTable notifyTable(const QMetaObject *metaObject);
    void watchNotifySignals(const QObject *object, const NotifyTable &table);
    // The indices of the properties that the signal of the watched object notifies.
    QVector<int> notifiedProperties(const QObject *object, int signalIndex) const;
    // Objects of a compiled class share its table; it is shared with a batch being built
    // too, which keeps it while getters run.
    QHash<const QObject *, NotifyTable> notifyPropertyMap;
    // The notify tables of compiled classes, by meta-object.
    QHash<const QMetaObject *, NotifyTable> notifyTables;
    using RecordedEmissions = QHash<const QObject *, QHash<int, QVariantList>>;
    RecordedEmissions pendingUpdates;
    // Pacing of property updates, per client that has initialised or reported idle:
    // whether it acknowledged its last batch, and the changes it missed while it had not,
    // coalesced as pendingUpdates are, so that a silent client costs a bounded table.
    struct ClientPacing
    {
        bool idle = false;
        RecordedEmissions backlog;
    };
    QHash<QTarvelAbstractTransport *, ClientPacing> pacingByTransport;
    int idleClients = 0;
    // Entries of one batch: registered objects' for every client, wrapped objects' by id
    // for the clients that know them.
    struct Batch
    {
        QVector<PropertyUpdateEntry> registeredEntries;
        QVector<PropertyUpdateEntry> wrappedEntries;
    };
    using PropertyValues = QHash<const QObject *, QHash<int, QJsonValue>>;
    Batch buildBatch(const RecordedEmissions &emissions, PropertyValues *values);
    // Milliseconds between two batches of property updates to an idle client. The timer
    // runs only while an idle client has changes to receive.
    static constexpr int updateInterval = 50;
    QBasicTimer updateTimer;
    // Work for objects of other threads is posted to them and answered through this,
    // which stops when the publisher goes.
    struct Life
    {
        QMutex mutex;
        QMetaObjectPublisher *publisher = nullptr;
    };
    QSharedPointer<Life> life;
    static void inPublisherThread(
        const QSharedPointer<Life> &life, const std::function<void(QMetaObjectPublisher *)> &work);
    // Where the answer to the method call being made goes, once it is made elsewhere.
    struct CallAnswer
    {
        QTarvelAbstractTransport *transport = nullptr;
        QJsonObject request;
        bool deferred = false;
    };
    // Of the transports with an answer under way in another thread.
    QHash<const QTarvelAbstractTransport *, quint64> connectionsByTransport;
    quint64 lastConnection = 0;
    // The requests of each client that wait for objects of other threads.
    QHash<const QTarvelAbstractTransport *, int> pendingRequestsByTransport;
    CallAnswer *pendingAnswer = nullptr;
    const PropertySnapshot *propertySnapshot = nullptr;
    // Notified property values of objects of other threads, read there, and the reads
    // still on their way.
    QHash<const QObject *, QHash<int, QVariant>> valuesReadElsewhere;
    QHash<const QObject *, int> readsInFlight;
    // Published objects of other threads: their destruction is recorded as it begins,
    // in their own thread, and requests use them only under the lock while they live.
    struct ForeignLife
    {
        QRecursiveMutex mutex;
        bool alive = true;
        QMetaObject::Connection watch;
    };
    QHash<const QObject *, QSharedPointer<ForeignLife>> foreignObjects;
    void watchLifeElsewhere(const QObject *object);
    // Properties, by class name and index, whose lack of a notify signal was reported.
    QSet<QPair<QByteArray, int>> reportedUnnotifiedProperties;
    // The warning about a broadcast to no transport was written since the last connect.
    mutable bool noTransportsReported = false;
    // Layouts of compiled classes, by meta-object.
    QHash<const QMetaObject *, ClassLayout> classLayouts;
    // The invokable overloads of each name of compiled classes, by meta-object.
    QHash<const QMetaObject *, QHash<QByteArray, QVector<QMetaMethod>>> overloadsByName;
    // The ids of the objects destroyed last, oldest first, so that a request that
    // crossed the news of a destruction is told so.
    static constexpr int destroyedIdsKept = 256;
    QVector<QString> destroyedIds;
    // Type information of compiled classes, by meta-object, for clients that ask for it.
    QHash<const QMetaObject *, QJsonObject> classTypes;
    // The extensions each transport's client enabled in its last init request.
    QHash<const QTarvelAbstractTransport *, QHash<QString, int>> extensionsByTransport;
};

Q_DECLARE_TYPEINFO(QMetaObjectPublisher::WrappedObjectEntry, Q_MOVABLE_TYPE);

QT_END_NAMESPACE

#endif // QMETAOBJECTPUBLISHER_P_H
