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

#include "accessgate_p.h"
#include "modelrelay_p.h"
#include "classcache_p.h"
#include "clientrecord_p.h"
#include "notifytable_p.h"
#include "objectrecord_p.h"
#include "outgoingmessage_p.h"
#include "pendingemissions_p.h"
#include "qtarvelprotocol_p.h"
#include "qtarvel.h"
#include "threadbridge_p.h"
#include "qttarvelglobal.h"
#include "signalhandler_p.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QMap>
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
struct QTarvelForeignTransport;
class QTarvelAbstractTransport;
class QTarvelAccessPolicy;
struct QTarvelCallInProgress;
class QTarvelReplyPrivate;

struct QTarvelLifetimeToken;

class Q_TARVEL_EXPORT QMetaObjectPublisher : public QObject,
                                             private SignalRelayListener,
                                             private QTarvelModelHost
{
    Q_OBJECT
public:
    // The message types of the wire protocol; the script client holds the same table.
    using MessageType = QTarvelProtocol::MessageType;
    static constexpr MessageType TypeInvalid = QTarvelProtocol::TypeInvalid;
    static constexpr MessageType TypeSignal = QTarvelProtocol::TypeSignal;
    static constexpr MessageType TypePropertyUpdate = QTarvelProtocol::TypePropertyUpdate;
    static constexpr MessageType TypeInit = QTarvelProtocol::TypeInit;
    static constexpr MessageType TypeIdle = QTarvelProtocol::TypeIdle;
    static constexpr MessageType TypeDebug = QTarvelProtocol::TypeDebug;
    static constexpr MessageType TypeInvokeMethod = QTarvelProtocol::TypeInvokeMethod;
    static constexpr MessageType TypeConnectToSignal = QTarvelProtocol::TypeConnectToSignal;
    static constexpr MessageType TypeDisconnectFromSignal
        = QTarvelProtocol::TypeDisconnectFromSignal;
    static constexpr MessageType TypeSetProperty = QTarvelProtocol::TypeSetProperty;
    static constexpr MessageType TypeResponse = QTarvelProtocol::TypeResponse;
    static constexpr MessageType TypeMin = QTarvelProtocol::TypeMin;
    static constexpr MessageType TypeMax = QTarvelProtocol::TypeMax;
    static constexpr MessageType TypeProgress = QTarvelProtocol::TypeProgress;
    static constexpr MessageType TypeCancel = QTarvelProtocol::TypeCancel;

    explicit QMetaObjectPublisher(QTarvel *channel);
    ~QMetaObjectPublisher() override;

    // A refused request, as clients that enabled the errors extension learn of it.
    struct RequestError
    {
        QString code;
        QString message;
        QJsonObject details; // further members of the error, such as "candidates"
    };

    // Property values by index, read in their objects' own threads.
    using PropertySnapshot = QTarvelPropertySnapshot;
    // Where the answer to the method call being made goes, once it is made elsewhere.
    struct CallAnswer
    {
        QTarvelAbstractTransport *transport = nullptr;
        QJsonObject request;
        bool deferred = false;
        // Sent with the call by a client of the calls extension.
        QDeadlineTimer deadline {QDeadlineTimer::Forever};
        bool reportsProgress = false;
    };
    // What serves one request, one relayed emission or one batch, passed down the calls
    // that serve it: nested requests (host code that calls back in) have their own.
    struct RequestContext
    {
        // The client that asked, and that the values go to; null when they go to every
        // client of the object that ownerId names.
        QTarvelAbstractTransport *client = nullptr;
        // Property values read in their objects' own threads, read from here instead.
        const PropertySnapshot *snapshot = nullptr;
        // Where a client's method call is answered: marked deferred when the call went to
        // another thread, to be answered from there.
        CallAnswer *answer = nullptr;
        // Set when wrapping refused to publish another object to the client.
        bool wrapLimitReached = false;
        // Described for the engine's own use (its watches), not for a client: the objects
        // that the description publishes are given to no client.
        bool forNoClient = false;
        // With an access policy, the clients that a message for several clients goes to:
        // the objects in it are published to them, and only if each may see them.
        const QVector<QTarvelAbstractTransport *> *audience = nullptr;
        // Whether the client gets type information in descriptions, once asked: -1 before.
        int typesSent = -1;
    };

    // An object published on the fly, and the clients that know it.
    struct WrappedObjectEntry
    {
        QObject *object = nullptr;
        QVector<QTarvelAbstractTransport *> transports;
        // The client whose request published it, whose limit counts it; null for one
        // that a signal or a property brought, or once that client has gone.
        QTarvelAbstractTransport *requestedBy = nullptr;
        bool describing = false;
    };

    // QMetaMethod::invoke takes no more arguments than this.
    static constexpr int maximumArguments = 10;

    // The index of QObject's destroyed(QObject*) signal.
    static int destroyedSignalIndex();

    void registerObject(const QString &id, QObject *object);
    // Clients that know the object are told it is gone, as if it had been destroyed.
    void deregisterObject(const QObject *object);
    // Only this id goes; an object that holds other ids stays published under them.
    void deregisterId(const QString &id);
    // What the channel and its QML binding ask of the tables.
    QHash<QString, QObject *> registeredObjects() const { return objectsById; }
    // Published means registered or wrapped.
    bool isPublished(const QObject *object) const
    {
        const QTarvelObjectRecord *record = objectRecord(object);
        return record && record->published;
    }
    QString publishedId(const QObject *object) const { return idOf(object); }
    bool blockUpdates() const { return updatesBlocked; }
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
    // signal relay
    // An emission that the host reports itself, as a deregistration does.
    void signalEmitted(const QObject *object, int signalIndex, const QVariantList &arguments);
    // A call of the host's own, for no client.
    template<typename Method>
    QVariant invokeMethod(QObject *object, const Method &method, const QJsonArray &args,
        RequestError *refusal = nullptr)
    {
        RequestContext context;
        return invokeMethod(context, object, method, args, refusal);
    }
    int conversionScore(
        const QJsonValue &value, int targetType, QTarvelAbstractTransport *client = nullptr) const;
    // conversion
    // True when type is a flags type registered with the meta-type system.
    static bool isFlagsType(int type);
    // A number as text, written alike by both Qt majors.
    static QString numberText(const QJsonValue &number);
    // Sets converted to whether the value converts; where it does not, the result is the
    // type's default value.
    // Objects are found among those that the client may see; any object when it is null.
    QVariant toVariant(const QJsonValue &value, int targetType, bool *converted = nullptr,
        QTarvelAbstractTransport *client = nullptr) const;
    // wrapping
    QJsonValue wrapResult(
        const QVariant &result, QTarvelAbstractTransport *transport, const QString &ownerId);
    // lifetime
    // The object published under id, if the client (any when null) may see it.
    QObject *unwrapObject(const QString &id, QTarvelAbstractTransport *client = nullptr) const;
    void objectDestroyed(const QObject *object);
    void transportRemoved(QTarvelAbstractTransport *transport);
    // protocol extensions
    // The extensions this host speaks, by name, with the highest version of each.
    static const QHash<QString, int> &supportedExtensions();
    static QJsonObject makeErrorResponse(const QJsonValue &id, const RequestError &error);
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
            QHash<int, int> subscribers; // subscribed signal -> clients subscribed to it
            int backlogs = 0; // clients whose backlog holds changes of it
            bool livesElsewhere = false; // watched as an object of another thread
            bool valuesInFlight = false; // values being read in its thread, or read there
            int deferredEmissions = 0; // emissions waiting for objects of other threads
        };
        struct Client
        {
            QSet<QString> wrappedIds;
            bool paced = false; // has initialised or reported idle
            bool idle = false;
            int backlogObjects = 0;
            int pendingRequests = 0;
            int subscriptions = 0; // (object, signal) pairs it subscribed to
            bool answerUnderWay = false; // its connection is told from later ones at its address
            QHash<QString, int> extensions;
            int delayedCalls = 0; // calls whose methods delayed their answers
        };
        QHash<const QObject *, Object> objects;
        QHash<QString, QObject *> registered;
        QHash<QString, QObject *> wrapped;
        QHash<const QTarvelAbstractTransport *, Client> clients;
        bool watchingProperties = false; // watches started with the first init
        bool updateTimerActive = false;
        int idleClients = 0;
        int relayTypeCacheClasses = 0;
        int callDeadlines = 0; // deadlines of delayed calls being watched
        int progressDue = 0; // delayed calls with progress waiting to be sent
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
    // What the channel sets: the access gate and the limits of each client.
    QTarvelAccessGate &access() { return accessGate; }
    const QTarvelAccessGate &access() const { return accessGate; }
    int maxWrappedObjects() const { return maxWrappedObjectsPerClient; }
    void setMaxWrappedObjects(int count) { maxWrappedObjectsPerClient = count; }
    int maxPendingRequests() const { return maxPendingRequestsPerClient; }
    void setMaxPendingRequests(int count) { maxPendingRequestsPerClient = count; }
    // A transport connected: the next broadcast to none is reported again.
    void transportConnected() { noTransportsReported = false; }

    // The answers of calls whose methods delayed them, in the channel's thread: to the
    // connection that asked, if it is still there.
    void answerCall(QTarvelAbstractTransport *transport, quint64 connection,
        const QJsonObject &request, const QVariant &result, const PropertySnapshot &snapshot);
    void rejectCall(QTarvelAbstractTransport *transport, quint64 connection,
        const QJsonObject &request, const RequestError &error);
    // Fills in what a call of this thread needs to answer later, as its method delays it.
    void prepareDelayedReply(QTarvelCallInProgress *call);
    // The models that clients opened, made with the first; null before.
    QTarvelModelRelay *models() const { return modelRelay; }
    // The delayed calls of each client, kept from when the method delayed its answer until
    // the call ends, so that a cancel message, a deadline or the client's leaving ends it.
    void callDelayed(QTarvelAbstractTransport *transport, quint64 connection, const QString &key,
        const QWeakPointer<QTarvelReplyPrivate> &reply, const void *identity,
        const QDeadlineTimer &deadline);
    void callEnded(QTarvelAbstractTransport *transport, quint64 connection, const QString &key,
        const void *identity);
    void keepDelayedCall(const QTarvelCallInProgress &call);
    // A call of a client of the calls extension that waits for its object's thread; the
    // function returned forgets it, once the call is done with there.
    std::function<void()> keepWaitingCall(QTarvelAbstractTransport *transport,
        const CallAnswer &answer, const QSharedPointer<QAtomicInt> &turn);
    // A delayed call has progress to send, when the pace of progress messages allows.
    void progressReported(
        QTarvelAbstractTransport *transport, quint64 connection, const QString &key);

private:
    // models
    void answerModelRequest(int type, QObject *target, const QString &id,
        const QJsonObject &message, QTarvelAbstractTransport *transport);
    bool modelClientIsIdle(const QTarvelAbstractTransport *client) const override;
    void sendModelChanges(QTarvelAbstractTransport *client, const QJsonObject &message) override;
    QJsonValue modelValue(
        const QVariant &value, QTarvelAbstractTransport *client, const QString &modelId) override;
    bool mayEditModel(QTarvelAbstractTransport *client, const QAbstractItemModel *model,
        const QModelIndex &index, int role) const override;
    QTarvelModelRelay *modelRelay = nullptr;

    // The descriptions of the registered objects that the client may see; given text,
    // they are written there as one JSON object instead, and none is returned.
    QJsonObject initializeClient(RequestContext &context, QByteArray *text = nullptr);
    // Answers an init request; snapshot holds the values of objects of other threads.
    void handleInit(const QJsonObject &message, QTarvelAbstractTransport *transport,
        const PropertySnapshot *snapshot);

    QJsonObject classInfoForObject(
        RequestContext &context, const QObject *object, const QString &ownerId = QString());
    // The same description appended to out as compact JSON text.
    void writeDescription(RequestContext &context, const QObject *object, QByteArray &out,
        const QString &ownerId = QString());

    void updateTimerState();

    bool diedUnknownToClients(const QObject *object, int signalIndex, bool relayed) const;
    // The destruction of an object of another thread, heard after it is gone: announced
    // and forgotten from the tables alone.
    void objectGone(const QObject *object) override;
    void emissionRelayed(const QObject *sender, int signalIndex, const QVariantList &arguments,
        const PropertySnapshot *snapshot) override;
    QSharedPointer<QTarvelLifetimeToken> lifetimeOf(const QObject *sender) const override;
    // Client subscriptions, counted per transport: a client ends only its own.
    void subscribe(QTarvelAbstractTransport *transport, const QObject *object, int signalIndex);
    void unsubscribe(QTarvelAbstractTransport *transport, const QObject *object, int signalIndex);
    void dropSubscriptions(QTarvelAbstractTransport *transport);

    // invocation
    // Given a refusal to fill in, a call is checked in full and does not run when an
    // argument does not convert; without one, it runs with mended arguments.
    QVariant invokeMethod(RequestContext &context, QObject *object, const QMetaMethod &method,
        const QJsonArray &args, RequestError *refusal = nullptr);
    QVariant invokeMethod(RequestContext &context, QObject *object, int methodIndex,
        const QJsonArray &args, RequestError *refusal = nullptr);
    QVariant invokeMethod(RequestContext &context, QObject *object, const QByteArray &methodName,
        const QJsonArray &args, RequestError *refusal = nullptr);
    int methodOverloadBadness(const QMetaMethod &method, const QJsonArray &args,
        QTarvelAbstractTransport *client = nullptr) const;
    // The methods that clients may call under a name, in index order.
    QVector<QMetaMethod> invokableOverloads(const QObject *object, const QByteArray &name);

    // Given a refusal to fill in, a value that does not convert is not written.
    void setProperty(RequestContext &context, QObject *object, int propertyIndex,
        const QJsonValue &value, RequestError *refusal = nullptr);

    QJsonValue wrapResult(RequestContext &context, const QVariant &result, const QString &ownerId);
    // Whether the value is an object in values read elsewhere that died since: it is
    // null, and never read.
    static bool diedElsewhere(const RequestContext &context, const QVariant &value);
    // The same value appended to out as compact JSON text; the objects in it are
    // described as text. False when it is undefined, written as null.
    bool writeResult(
        RequestContext &context, const QVariant &result, const QString &ownerId, QByteArray &out);
    // The reference to an object in a value, which publishes it where it is new to the
    // receivers; given text, it is written there instead, and nothing is returned.
    QJsonValue wrapObject(
        RequestContext &context, QObject *object, const QString &ownerId, QByteArray *text);
    QJsonArray wrapList(RequestContext &context, const QVariantList &list, const QString &ownerId);
    QJsonObject wrapMap(RequestContext &context, const QVariantMap &map, const QString &ownerId);
    // Who receives a value wrapped for transport, or with no transport for the clients
    // of the object ownerId.
    // The clients that may see the object published under id: those of a wrapped object
    // or every client, as the access gate allows.
    QVector<QTarvelAbstractTransport *> audienceOf(const QString &id, const QObject *object) const;
    QVector<QTarvelAbstractTransport *> recipients(const RequestContext &context,
        QTarvelAbstractTransport *transport, const QString &ownerId) const;

    // objects of other threads
    bool livesElsewhere(const QObject *object) const { return threads.livesElsewhere(object); }
    QVariant readProperty(
        const RequestContext &context, const QObject *object, int propertyIndex) const;
    // The objects in a notified value of an object of another thread, as read there;
    // null when there are none.
    const PropertySnapshot *objectsReadWith(const QObject *object, int propertyIndex) const;
    static QVariant callMethod(QObject *object, const QMetaMethod &method,
        const QVariant *arguments, const int *parameterTypes);
    void callInObjectThread(RequestContext &context, QObject *object, const QMetaMethod &method,
        const QVariant *arguments, const int *parameterTypes);
    // Wraps the result for the client, within its limit, and answers the request with it.
    void answerWithResult(
        RequestContext &context, const QJsonObject &request, const QVariant &result);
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
    void notifiedValuesRead(const QObject *object, const QHash<int, QVariant> &values,
        const PropertySnapshot &objectsInValues);
    // Whether describing the values would read an object of another thread.
    bool holdsObjectsElsewhere(const QVariantList &values) const;
    // Reads the objects of other threads in an emission's arguments in their threads,
    // then relays it; emissions relayed meanwhile wait behind it, in order.
    void relayAfterReadingElsewhere(
        const QObject *object, int signalIndex, const QVariantList &arguments, bool relayed);
    void relayDeferredEmissions();
    // Queues a relayed emission behind those that wait for other threads.
    void relayBehindDeferred(const QObject *object, int signalIndex, const QVariantList &arguments,
        const PropertySnapshot *snapshot);
    void dispatchEmission(const QObject *object, int signalIndex, const QVariantList &arguments,
        bool relayed, const PropertySnapshot *snapshot = nullptr);
    // The text of a signal message after its arguments, kept for the signal relayed last,
    // which the next emission is most often of.
    const QByteArray &signalTail(const QString &id, int signalIndex) const;
    struct SignalTail
    {
        QString id;
        int signalIndex = -1;
        QByteArray text;
    };
    mutable SignalTail lastSignalTail;
    enum class GoneBy { Destruction, Deregistration };
    void announceGone(const QObject *object, GoneBy goneBy = GoneBy::Destruction);
    // Reads the registered objects of other threads in their threads before an init is
    // answered; false when there are none.
    bool describeLaterIfElsewhere(
        const QJsonObject &initRequest, QTarvelAbstractTransport *transport);

    // Returns whether the object is a wrapped one, whose deletion is now scheduled.
    bool deleteWrappedObject(QObject *object) const;
    // The ids under which object is registered, sorted.
    QStringList registeredIds(const QObject *object) const;
    // Called when object has lost the registered id to another object.
    void releaseId(const QObject *object, const QString &id);
    void forgetWatches(const QObject *object);

    // Records what the init request asked for and returns the answer's "extensions".
    QJsonObject enableExtensions(
        const QTarvelAbstractTransport *transport, const QJsonObject &requested);
    // The version of an extension that the transport's client enabled, 0 when none.
    int extensionVersion(const QTarvelAbstractTransport *transport, const QString &name) const;
    bool reportsErrors(const QTarvelAbstractTransport *transport) const;

    // calls extension
    bool speaksCalls(const QTarvelAbstractTransport *transport) const;
    // Reads the deadline and the wish for progress that a call carries into answer;
    // false, having refused the call, when its deadline is no number of milliseconds.
    bool readCallOptions(
        QTarvelAbstractTransport *transport, const QJsonObject &message, CallAnswer *answer);
    void handleCancel(const QJsonObject &message, QTarvelAbstractTransport *transport);
    void cancelCall(QTarvelAbstractTransport *transport, const QString &key, const QString &code,
        const QString &message);
    // Cancels every delayed call of a client that leaves, or of every client when the
    // channel goes.
    static void cancelDelayedCalls(
        const QHash<QString, QTarvelDelayedCall> &calls, const QString &message);
    void forgetDeadline(QTarvelAbstractTransport *transport, const QString &key, qint64 deadline);
    void scheduleDeadlines();
    void expireDeadlines();
    void sendDueProgress();
    // The longest deadline a client may send, in milliseconds (about 24 days).
    static constexpr double maximumDeadline = 2147483647;
    // Milliseconds between two progress messages of one call.
    static constexpr int progressInterval = 50;
    // Answers the request with the error when it carries an id and the transport's
    // client enabled the errors extension; returns whether it did.
    bool reportError(QTarvelAbstractTransport *transport, const QJsonObject &request,
        const RequestError &error) const;

    void enterWrapped(const QString &id, const WrappedObjectEntry &entry);
    // Whether the client's debug message is written; drops those past its budget.
    bool admitsDebugLine(QTarvelAbstractTransport *transport);
    static constexpr int debugLinesPerWindow = 50;
    static constexpr int debugWindowMilliseconds = 10000;

    using ClassLayout = QTarvelClassLayout;
    static ClassLayout classLayout(const QMetaObject *metaObject);
    static ClassLayout withDescriptionShape(const QMetaObject *metaObject, ClassLayout layout);
    // Writes the value of a property of a plain type read straight from its getter;
    // false when it is to be read as other values are.
    bool appendPlainProperty(const RequestContext &context, const QObject *object,
        const ClassLayout::Property &property, QByteArray &out) const;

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
    // Whether a client's transport is still there once host code ran. A transport of
    // another thread is never touched for that: its link to the channel tells.
    class ClientGuard
    {
    public:
        ClientGuard(const QMetaObjectPublisher *publisher, QTarvelAbstractTransport *transport);
        bool isAlive() const;
        explicit operator bool() const { return isAlive(); }

    private:
        QPointer<QTarvelAbstractTransport> local;
        QSharedPointer<QTarvelForeignTransport> link;
    };
    static GuardedTransports guarded(const QVector<QTarvelAbstractTransport *> &transports);
    void sendToEach(
        const QVector<QTarvelAbstractTransport *> &targets, const OutgoingMessage &message) const;
    // Text transports take the message's text, others its object. A transport of another
    // thread is sent to only while it is alive, and it cannot die meanwhile.
    void deliver(QTarvelAbstractTransport *transport, const OutgoingMessage &message) const;
    static void deliverNow(QTarvelAbstractTransport *transport, const OutgoingMessage &message);
    // Whether deliver() gives the transport a message's text rather than its object.
    bool takesText(QTarvelAbstractTransport *transport) const;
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
    QTarvelAccessGate accessGate;
    QTarvelClassCache classCache;
    int maxWrappedObjectsPerClient = QTarvel::DefaultMaxWrappedObjectsPerClient;
    int maxPendingRequestsPerClient = QTarvel::DefaultMaxPendingRequestsPerClient;
    // Calls of this thread whose answers their methods delayed and that have not ended:
    // while there are any, calls of this thread are counted against the client's limit
    // of waiting requests too.
    int delayedReplies = 0;

    QTarvel *channel;
    SignalHandler signalRelay;
    bool updatesBlocked = false;
    bool propertyWatchActive = false;
    QHash<QString, QObject *> objectsById;
    // The registered objects in the order of their ids' text, kept until the
    // registrations change; each change counts.
    QVector<QPair<QString, QObject *>> idsInOrder;
    quint64 registrationChanges = 0;
    void registrationsChanged();
    // The size of the last init answer written as text, reserved for the next.
    int lastInitAnswerSize = 0;
    QHash<QString, WrappedObjectEntry> wrappedById;
    using NotifyTable = QTarvelNotifyTable;
    void watchNotifySignals(const QObject *object, const NotifyTable &table);
    // The indices of the properties that the signal of the watched object notifies.
    QVector<int> notifiedProperties(const QObject *object, int signalIndex) const;
    using RecordedEmissions = QTarvelRecordedEmissions;
    using PendingEmissions = QTarvelPendingEmissions;
    PendingEmissions pendingUpdates;
    // The storage of the last batch's emissions, emptied, for the next one to take.
    PendingEmissions spareEmissions;
    // Batches taken so far: an object's position in pendingUpdates holds for this one.
    quint64 batchesTaken = 0;
    void recordEmission(QTarvelObjectRecord &record, const QObject *object, int signalIndex,
        const QVariantList &arguments);
    // Whether the object has an entry in pendingUpdates, and where.
    int pendingPosition(const QTarvelObjectRecord &record) const
    {
        return record.pendingBatch == batchesTaken ? record.pendingPosition : -1;
    }
    // A record per connected client; see QTarvelClientRecord.
    QHash<const QTarvelAbstractTransport *, QTarvelClientRecord> clients;
    const QTarvelClientRecord *clientRecord(const QTarvelAbstractTransport *transport) const
    {
        const auto it = clients.constFind(transport);
        return it == clients.constEnd() ? nullptr : &*it;
    }
    int idleClients = 0;
    // Entries of one batch: registered objects' for every client, wrapped objects' by id
    // for the clients that know them.
    // With text, the registered objects' entries are written as their whole message,
    // the wrapped objects' one after another, and each entry knows its place.
    struct Batch
    {
        QVector<PropertyUpdateEntry> registeredEntries;
        QVector<PropertyUpdateEntry> wrappedEntries;
        QByteArray registeredText;
        QByteArray wrappedText;
    };
    using PropertyValues = QHash<const QObject *, QHash<int, QJsonValue>>;
    // Values are read once for all batches that share the table of values, if one is
    // given. The entries are written as text, or kept as values, or both.
    enum BatchForm { BatchText = 0x1, BatchValues = 0x2 };
    Batch buildBatch(const PendingEmissions &emissions, PropertyValues *values, int forms);
    // An object's entry written straight to text, its properties read in the order of
    // their keys.
    void writeUpdateEntry(const QObject *object, const QString &id, const NotifyTable &notifies,
        const QVector<PendingEmissions::Emission> &emissions,
        const QVector<QTarvelClassLayout::Property> &properties, QByteArray &out);
    void mergeInto(RecordedEmissions *backlog, const PendingEmissions &from,
        QTarvelAbstractTransport *transport) const;
    // Milliseconds between two batches of property updates to an idle client. The timer
    // runs only while an idle client has changes to receive.
    static constexpr int updateInterval = 50;
    QBasicTimer updateTimer;
    // Deadlines of delayed calls, soonest first, with the one timer that waits for the
    // first of them.
    struct CallOfClient
    {
        QTarvelAbstractTransport *transport = nullptr;
        QString key;
    };
    QMultiMap<qint64, CallOfClient> callDeadlines;
    QBasicTimer deadlineTimer;
    // Delayed calls whose progress waits for the next tick of the progress timer, which
    // runs only while there are any.
    struct DueProgress
    {
        QTarvelAbstractTransport *transport = nullptr;
        quint64 connection = 0;
        QString key;
    };
    QVector<DueProgress> progressDue;
    QBasicTimer progressTimer;
    // The way to objects of other threads and back.
    QTarvelThreadBridge threads;
    quint64 lastConnection = 0;
    // Emissions whose arguments hold objects of other threads, waiting for those to be
    // read there, and the emissions relayed after them, in order.
    struct DeferredEmission
    {
        const QObject *object = nullptr;
        int signalIndex = -1;
        QVariantList arguments;
        bool relayed = false;
        bool gone = false; // the news of the object's death, heard after it died
        int readsPending = 0;
        PropertySnapshot snapshot;
    };
    QVector<QSharedPointer<DeferredEmission>> deferredEmissions;
    // A record per published object; see QTarvelObjectRecord.
    QHash<const QObject *, QTarvelObjectRecord> objects;
    const QTarvelObjectRecord *objectRecord(const QObject *object) const
    {
        const auto it = objects.constFind(object);
        return it == objects.constEnd() ? nullptr : &*it;
    }
    QString idOf(const QObject *object) const
    {
        const QTarvelObjectRecord *record = objectRecord(object);
        return record ? record->id : QString();
    }
    // Of the records, those of objects of other threads, and those with reads on their way.
    int objectsElsewhere = 0;
    int objectsBeingRead = 0;
    using ValueReadElsewhere = QTarvelObjectRecord::ValueReadElsewhere;
    void watchLifeElsewhere(const QObject *object);
    // The warning about a broadcast to no transport was written since the last connect.
    mutable bool noTransportsReported = false;
    // The ids of the objects destroyed last, oldest first, so that a request that
    // crossed the news of a destruction is told so.
    static constexpr int destroyedIdsKept = 256;
    QVector<QString> destroyedIds;
};

Q_DECLARE_TYPEINFO(QMetaObjectPublisher::WrappedObjectEntry, Q_MOVABLE_TYPE);

QT_END_NAMESPACE

#endif // QMETAOBJECTPUBLISHER_P_H
