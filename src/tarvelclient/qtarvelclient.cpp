// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelclient.h"
#include "qtarvelclient_p.h"
#include "qtarvelclientlog_p.h"
#include "qtarvelclienttransport.h"
#include "qtarvelreplica_p.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QMetaType>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

QT_BEGIN_NAMESPACE

Q_LOGGING_CATEGORY(lcTarvelClient, "qt.tarvel.client")

namespace {

enum MessageType {
    SignalMessage = 1,
    PropertyUpdate = 2,
    Init = 3,
    Idle = 4,
    InvokeMethod = 6,
    ConnectToSignal = 7,
    DisconnectFromSignal = 8,
    SetProperty = 9,
    Response = 10
};

QLatin1String key(const char *name)
{
    return QLatin1String(name);
}

bool isObjectPointer(const QVariant &value)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return value.metaType().flags().testFlag(QMetaType::PointerToQObject);
#else
    return QMetaType::typeFlags(value.userType()).testFlag(QMetaType::PointerToQObject);
#endif
}

// A whole number that fits an int, as request ids and member indices are.
bool readInt(const QJsonValue &value, int *out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (number < -2147483648.0 || number > 2147483647.0 || number != double(qint64(number)))
        return false;
    *out = int(number);
    return true;
}

void failLater(QTarvelPendingCall *call, const QString &code, const QString &message)
{
    QPointer<QTarvelPendingCall> target = call;
    QTimer::singleShot(0, call, [target, code, message] {
        if (target)
            target->fail(code, message);
    });
}

} // namespace

QTarvelClientPrivate::QTarvelClientPrivate(QTarvelClient *q)
    : q_ptr(q)
{
}

void QTarvelClientPrivate::setState(QTarvelClient::State newState)
{
    Q_Q(QTarvelClient);
    if (state == newState)
        return;
    state = newState;
    Q_EMIT q->stateChanged(state);
}

void QTarvelClientPrivate::reportError(const QString &message)
{
    Q_Q(QTarvelClient);
    qCWarning(lcTarvelClient).noquote() << message;
    errorString = message;
    Q_EMIT q->errorOccurred(message);
}

void QTarvelClientPrivate::send(const QJsonObject &message)
{
    if (transport && transport->isOpen())
        transport->sendMessage(message);
}

int QTarvelClientPrivate::sendRequest(QJsonObject message, const Request &request)
{
    const int id = ++nextId;
    message.insert(key("id"), id);
    requests.insert(id, request);
    send(message);
    return id;
}

void QTarvelClientPrivate::dropReplicas(const QHash<QString, QTarvelReplica *> &gone)
{
    // A slot of hostObjectDestroyed() may delete a replica itself.
    QList<QPointer<QTarvelReplica>> guards;
    for (QTarvelReplica *replica : gone)
        guards.append(replica);
    for (const QPointer<QTarvelReplica> &replica : qAsConst(guards)) {
        if (replica)
            replica->d_func()->markGone();
        if (replica)
            replica->deleteLater();
    }
}

void QTarvelClientPrivate::sendInit()
{
    setState(QTarvelClient::Connecting);
    QJsonObject extensionsWanted {{key("errors"), 1}, {key("types"), 1}};
    Request request;
    request.kind = RequestKind::Init;
    sendRequest(QJsonObject {{key("type"), Init}, {key("extensions"), extensionsWanted}}, request);
}

void QTarvelClientPrivate::settleAll(const QString &code, const QString &message)
{
    const QHash<int, Request> pending = std::exchange(requests, {});
    for (const Request &request : pending) {
        if (request.call)
            request.call->fail(code, message);
        if (request.kind == RequestKind::Write && request.replica) {
            QTarvelReplicaPrivate *replica = request.replica->d_func();
            if (request.property >= 0 && request.property < replica->properties.size())
                replica->rollBack(request.property, code, message);
        }
    }
}

void QTarvelClientPrivate::transportClosed()
{
    settleAll(QStringLiteral("closed"), QStringLiteral("The connection closed before the answer"));
    setState(QTarvelClient::Closed);
}

void QTarvelClientPrivate::handleMessage(const QJsonObject &message)
{
    if (state == QTarvelClient::Closed)
        return;
    int type = 0;
    if (!readInt(message.value(key("type")), &type)) {
        reportError(QStringLiteral("A message from the host has no valid type"));
        return;
    }
    switch (type) {
    case Response:
        handleResponse(message);
        break;
    case PropertyUpdate:
        handlePropertyUpdate(message);
        break;
    case SignalMessage:
        handleSignal(message);
        break;
    default:
        reportError(QStringLiteral("A message from the host has the unknown type %1").arg(type));
        break;
    }
}

void QTarvelClientPrivate::handleResponse(const QJsonObject &message)
{
    int id = 0;
    const bool readable = readInt(message.value(key("id")), &id);
    if (readable && timedOut.remove(id))
        return;
    if (!readable || !requests.contains(id)) {
        reportError(QStringLiteral("The host answered a request that was never made (id %1)")
                        .arg(QString::fromUtf8(QJsonDocument(QJsonArray {message.value(key("id"))})
                                                   .toJson(QJsonDocument::Compact))));
        return;
    }
    const Request request = requests.take(id);
    const QJsonValue errorValue = message.value(key("error"));
    const bool refused = errorsEnabled && errorValue.isObject();
    QString code;
    QString text;
    QVariantMap details;
    if (refused) {
        QJsonObject error = errorValue.toObject();
        code = error.take(key("code")).toString();
        text = error.take(key("message")).toString();
        if (code.isEmpty())
            code = QStringLiteral("unknown");
        details = error.toVariantMap();
    }
    switch (request.kind) {
    case RequestKind::Init:
        handleInit(message);
        break;
    case RequestKind::Call:
        if (!request.call)
            break;
        if (refused)
            request.call->fail(code, text, details);
        else
            request.call->finish(fromJson(message.value(key("data"))));
        break;
    case RequestKind::Write:
        if (request.replica) {
            QTarvelReplicaPrivate *replica = request.replica->d_func();
            if (request.property >= 0 && request.property < replica->properties.size()) {
                if (refused)
                    replica->rollBack(request.property, code, text);
                else // taken: the host's value, until its property update tells more
                    replica->properties[request.property].hostValue = request.value;
            }
        }
        if (request.call) {
            if (refused)
                request.call->fail(code, text, details);
            else
                request.call->finish(QVariant());
        }
        break;
    case RequestKind::Subscription:
        if (refused)
            qCWarning(lcTarvelClient).noquote()
                << "The host refused a signal subscription:" << code << text;
        break;
    }
}

void QTarvelClientPrivate::handleInit(const QJsonObject &message)
{
    Q_Q(QTarvelClient);
    const QJsonValue data = message.value(key("data"));
    if (!data.isObject()) {
        reportError(QStringLiteral("The host's answer to init holds no objects"));
        q->close();
        return;
    }
    extensions = message.value(key("extensions")).toObject().toVariantMap();
    errorsEnabled = extensions.value(QStringLiteral("errors")).toInt() >= 1;
    const QJsonObject objects = data.toObject();
    // The replicas of an earlier connection: one whose object the host describes as before
    // stays, with the new values; the others are gone, among them every object that the
    // host published on the fly, as it did so for the old connection.
    QHash<QString, QTarvelReplica *> earlier = std::exchange(replicas, {});
    order.clear();
    struct Described
    {
        QPointer<QTarvelReplica> replica;
        QJsonObject description;
        bool refreshed;
    };
    QVector<Described> created;
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        if (!it.value().isObject()) {
            reportError(QStringLiteral("The description of %1 is not an object").arg(it.key()));
            continue;
        }
        const QJsonObject description = it.value().toObject();
        QTarvelReplica *known = earlier.value(it.key());
        if (known && known->d_func()->shape == QTarvelReplicaPrivate::shapeOf(description)) {
            earlier.remove(it.key());
            replicas.insert(it.key(), known);
            order.append(it.key());
            created.append({known, description, true});
        } else if (QTarvelReplica *replica = createReplica(it.key(), description)) {
            created.append({replica, description, false});
        }
    }
    dropReplicas(earlier);
    // Values once every registered object has its replica, as they may name each other.
    for (const Described &entry : qAsConst(created)) {
        QJsonObject values;
        for (const QJsonValue &property : entry.description.value(key("properties")).toArray()) {
            const QJsonArray fields = property.toArray();
            if (fields.size() >= 4 && fields.at(0).isDouble())
                values.insert(QString::number(fields.at(0).toInt()), fields.at(3));
        }
        if (entry.replica)
            entry.replica->d_func()->setHostValues(values, entry.refreshed);
    }
    setState(QTarvelClient::Ready);
    for (const Described &entry : qAsConst(created)) {
        if (!entry.refreshed || !entry.replica)
            continue;
        const QSet<int> subscribed = entry.replica->d_func()->subscribed;
        for (int signal : subscribed)
            subscribe(entry.replica, signal, true);
    }
    Q_EMIT q->objectsChanged();
    Q_EMIT q->ready();
    send(QJsonObject {{key("type"), Idle}});
}

void QTarvelClientPrivate::handlePropertyUpdate(const QJsonObject &message)
{
    const QJsonValue data = message.value(key("data"));
    if (!data.isArray())
        reportError(QStringLiteral("A property update from the host holds no list of changes"));
    for (const QJsonValue &entryValue : data.toArray()) {
        const QJsonObject entry = entryValue.toObject();
        const QString objectId = entry.value(key("object")).toString();
        QTarvelReplica *replica = replicas.value(objectId);
        if (!replica) {
            qCWarning(lcTarvelClient) << "The host updated unknown object" << objectId;
            continue;
        }
        QPointer<QTarvelReplica> guard = replica;
        replica->d_func()->setHostValues(entry.value(key("properties")).toObject(), false);
        const QJsonObject signalsEmitted = entry.value(key("signals")).toObject();
        for (auto it = signalsEmitted.constBegin(); it != signalsEmitted.constEnd() && guard;
             ++it) {
            bool ok = false;
            const int index = it.key().toInt(&ok);
            if (ok)
                replica->d_func()->emitSignal(index, it.value().toArray());
        }
    }
    if (state == QTarvelClient::Ready)
        send(QJsonObject {{key("type"), Idle}});
}

void QTarvelClientPrivate::handleSignal(const QJsonObject &message)
{
    const QString objectId = message.value(key("object")).toString();
    QTarvelReplica *replica = replicas.value(objectId);
    if (!replica) {
        qCWarning(lcTarvelClient) << "The host emitted a signal of unknown object" << objectId;
        return;
    }
    int signal = -1;
    if (!readInt(message.value(key("signal")), &signal)) {
        reportError(QStringLiteral("A signal message from the host names no signal"));
        return;
    }
    if (replica->d_func()->destroyedSignals.contains(signal)) {
        objectDestroyed(replica);
        return;
    }
    replica->d_func()->emitSignal(signal, message.value(key("args")).toArray());
}

void QTarvelClientPrivate::objectDestroyed(QTarvelReplica *replica)
{
    Q_Q(QTarvelClient);
    const QString id = replica->objectId();
    if (replicas.value(id) != replica)
        return;
    replicas.remove(id);
    order.removeOne(id);
    // A slot of hostObjectDestroyed() may delete the replica itself.
    QPointer<QTarvelReplica> guard = replica;
    replica->d_func()->markGone();
    if (guard)
        guard->deleteLater();
    Q_EMIT q->objectsChanged();
}

QTarvelReplica *QTarvelClientPrivate::createReplica(
    const QString &id, const QJsonObject &description)
{
    Q_Q(QTarvelClient);
    if (replicas.size() >= maxReplicas) {
        reportError(QStringLiteral("The host sent more than %1 objects; %2 has no replica")
                        .arg(maxReplicas)
                        .arg(id));
        return nullptr;
    }
    auto *d = new QTarvelReplicaPrivate(this, id);
    auto *replica = new QTarvelDynamicReplica(*d, q);
    QString errorString;
    if (!d->describe(description, &errorString)) {
        reportError(errorString);
        delete replica;
        return nullptr;
    }
    replicas.insert(id, replica);
    order.append(id);
    return replica;
}

QVariant QTarvelClientPrivate::fromJson(const QJsonValue &value)
{
    Q_Q(QTarvelClient);
    if (value.isArray()) {
        QVariantList list;
        for (const QJsonValue &item : value.toArray())
            list.append(fromJson(item));
        return list;
    }
    if (!value.isObject())
        return value.toVariant();
    const QJsonObject object = value.toObject();
    if (object.value(key("__QObject*__")) != QJsonValue(true)) {
        QVariantMap map;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    const QJsonValue idValue = object.value(key("id"));
    if (!idValue.isString()) {
        reportError(QStringLiteral("The host named an object without a valid id"));
        return QVariant::fromValue<QObject *>(nullptr);
    }
    const QString id = idValue.toString();
    if (QTarvelReplica *known = replicas.value(id))
        return QVariant::fromValue<QObject *>(known);
    const QJsonValue data = object.value(key("data"));
    if (!data.isObject()) {
        reportError(
            QStringLiteral("The host named the unknown object %1 without its description").arg(id));
        return QVariant::fromValue<QObject *>(nullptr);
    }
    QTarvelReplica *replica = createReplica(id, data.toObject());
    if (!replica)
        return QVariant::fromValue<QObject *>(nullptr);
    QJsonObject values;
    for (const QJsonValue &property : data.toObject().value(key("properties")).toArray()) {
        const QJsonArray fields = property.toArray();
        if (fields.size() >= 4 && fields.at(0).isDouble())
            values.insert(QString::number(fields.at(0).toInt()), fields.at(3));
    }
    replica->d_func()->setHostValues(values, false);
    Q_EMIT q->objectsChanged();
    return QVariant::fromValue<QObject *>(replica);
}

QJsonValue QTarvelClientPrivate::toJson(const QVariant &value) const
{
    if (isObjectPointer(value)) {
        QObject *object = value.value<QObject *>();
        if (!object)
            return QJsonValue::Null;
        auto *replica = qobject_cast<QTarvelReplica *>(object);
        if (replica && replica->d_func()->client == this)
            return QJsonObject {{key("id"), replica->objectId()}};
        qCWarning(lcTarvelClient) << "Cannot send" << object
                                  << "to the host: it is no replica of this client";
        return QJsonValue::Null;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const int type = value.metaType().id();
#else
    const int type = value.userType();
#endif
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        QJsonArray array;
        for (const QVariant &item : value.toList())
            array.append(toJson(item));
        return array;
    }
    if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash) {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    return QJsonValue::fromVariant(value);
}

QTarvelPendingCall *QTarvelClientPrivate::call(
    QTarvelReplica *replica, const QString &method, const QVariantList &arguments)
{
    auto *pending = new QTarvelPendingCall;
    if (state != QTarvelClient::Ready || !transport || !transport->isOpen()) {
        failLater(pending, QStringLiteral("closed"), QStringLiteral("The client is not connected"));
        return pending;
    }
    if (!replica->isValid()) {
        failLater(pending, QStringLiteral("objectDestroyed"),
            QStringLiteral("The host's object is gone"));
        return pending;
    }
    QJsonArray args;
    for (const QVariant &argument : arguments)
        args.append(toJson(argument));
    Request request;
    request.kind = RequestKind::Call;
    request.call = pending;
    request.replica = replica;
    const int id = sendRequest(
        QJsonObject {{key("type"), InvokeMethod}, {key("object"), replica->objectId()},
            {key("method"), method}, {key("args"), args}},
        request);
    if (callTimeout > 0) {
        Q_Q(QTarvelClient);
        QPointer<QTarvelPendingCall> guard = pending;
        const int msecs = callTimeout;
        QTimer::singleShot(callTimeout, q, [this, id, guard, msecs] {
            if (!requests.contains(id))
                return;
            requests.remove(id);
            if (timedOut.size() >= 100000)
                timedOut.clear();
            timedOut.insert(id);
            if (guard)
                guard->fail(
                    QStringLiteral("timeout"), QStringLiteral("No answer within %1 ms").arg(msecs));
        });
    }
    return pending;
}

void QTarvelClientPrivate::write(
    QTarvelReplica *replica, int property, const QVariant &value, QTarvelPendingCall *call)
{
    QTarvelReplicaPrivate *d = replica->d_func();
    QTarvelReplicaProperty &entry = d->properties[property];
    if (state != QTarvelClient::Ready || !transport || !transport->isOpen() || !d->valid) {
        qCWarning(lcTarvelClient) << "Cannot write" << entry.name << "of" << d->id
                                  << ": not connected";
        if (call)
            failLater(
                call, QStringLiteral("closed"), QStringLiteral("The client is not connected"));
        return;
    }
    const bool changed = entry.value != value;
    entry.value = value;
    QJsonObject message {{key("type"), SetProperty}, {key("object"), d->id},
        {key("property"), entry.hostIndex}, {key("value"), toJson(value)}};
    if (errorsEnabled) {
        Request request;
        request.kind = RequestKind::Write;
        request.call = call;
        request.replica = replica;
        request.property = property;
        request.value = value;
        sendRequest(message, request);
    } else {
        send(message);
        if (call)
            call->finish(QVariant());
    }
    if (changed)
        d->emitNotify(property);
}

void QTarvelClientPrivate::subscribe(QTarvelReplica *replica, int hostSignal, bool on)
{
    if (state != QTarvelClient::Ready)
        return;
    QJsonObject message {{key("type"), on ? ConnectToSignal : DisconnectFromSignal},
        {key("object"), replica->objectId()}, {key("signal"), hostSignal}};
    if (errorsEnabled) {
        Request request;
        request.kind = RequestKind::Subscription;
        request.replica = replica;
        sendRequest(message, request);
    } else {
        send(message);
    }
}

/*!
    \class QTarvelClient
    \inmodule QtTarvelClient
    \since 5.16
    \brief The QTarvelClient class uses the objects that a host publishes as replicas.

    A client connects to a host through a QTarvelClientTransport, asks it for its objects
    with the \c errors and \c types extensions, and makes a QTarvelReplica of every
    object: a QObject whose properties, signals, methods and enumerations are those of
    the host's object. Objects that the host returns, holds in properties or sends with
    signals become replicas too, under the ids the host gave them.

    \code
    QTarvelClient client;
    client.connectToUrl(QUrl("ws://127.0.0.1:12345"));
    QObject::connect(&client, &QTarvelClient::ready, [&] {
        QTarvelReplica *calculator = client.object("calc");
        qDebug() << calculator->property("count");
        QTarvelPendingCall *sum = calculator->invoke("add", {2, 3});
        QObject::connect(sum, &QTarvelPendingCall::finished, [sum] {
            qDebug() << sum->result();
            sum->deleteLater();
        });
    });
    \endcode

    Bad input from the host (text that is not JSON, messages of unknown types or with
    missing members, answers to requests never made, descriptions that make no sense)
    is reported through errorOccurred() and the \c qt.tarvel.client logging category,
    and otherwise ignored. At most maxReplicas() replicas exist at once.

    When the connection closes, every pending call fails with the code \c closed, and
    the state becomes \l Closed; the replicas keep their last values.
*/

/*!
    \enum QTarvelClient::State
    \value Unconnected no transport yet
    \value Connecting the transport opens, or the host has not answered yet
    \value Ready the replicas of the host's objects exist
    \value Closed the connection has ended
*/

/*!
    \enum QTarvelClient::anonymous
    \value DefaultMaxReplicas the default of maxReplicas()
*/

/*!
    Constructs a client with the given \a parent.
*/
QTarvelClient::QTarvelClient(QObject *parent)
    : QObject(parent)
    , m_d(new QTarvelClientPrivate(this))
{
    qRegisterMetaType<QTarvelPendingCall *>();
    qRegisterMetaType<QTarvelClient::State>();
}

/*!
    Destroys the client, its replicas, and a transport that it made itself. Pending
    calls fail with \c closed.
*/
QTarvelClient::~QTarvelClient()
{
    Q_D(QTarvelClient);
    if (d->transport)
        d->transport->disconnect(this);
    d->settleAll(QStringLiteral("closed"), QStringLiteral("The client is gone"));
    const auto replicas = findChildren<QTarvelReplica *>(QString(), Qt::FindDirectChildrenOnly);
    for (QTarvelReplica *replica : replicas)
        replica->d_func()->client = nullptr;
    qDeleteAll(replicas);
    if (d->ownsTransport)
        delete d->transport.data();
}

/*!
    Connects through \a transport, opening it when it is not open, and asks the host
    for its objects. The client does not take ownership of \a transport.
*/
void QTarvelClient::connectToTransport(QTarvelClientTransport *transport)
{
    Q_D(QTarvelClient);
    close();
    d->transport = transport;
    d->ownsTransport = false;
    d->errorString.clear();
    if (!transport)
        return;
    connect(transport, &QTarvelClientTransport::messageReceived, this,
        [d](const QJsonObject &message) { d->handleMessage(message); });
    connect(transport, &QTarvelClientTransport::closed, this, [d] { d->transportClosed(); });
    connect(transport, &QTarvelClientTransport::errorOccurred, this,
        [d](const QString &message) { d->reportError(message); });
    connect(transport, &QTarvelClientTransport::opened, this, [d] { d->sendInit(); });
    d->setState(Connecting);
    if (transport->isOpen())
        d->sendInit();
    else
        transport->open();
}

/*!
    Connects to the host at \a url: \c ws: and \c wss: URLs through a WebSocket,
    \c local: URLs (\c local:name) through a local socket.
*/
void QTarvelClient::connectToUrl(const QUrl &url)
{
    Q_D(QTarvelClient);
    QTarvelClientTransport *transport = nullptr;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("ws") || scheme == QLatin1String("wss"))
        transport = new QTarvelWebSocketClientTransport(url, this);
    else if (scheme == QLatin1String("local"))
        transport = new QTarvelLocalSocketClientTransport(url.path(), this);
    if (!transport) {
        d->reportError(QStringLiteral("No transport for the URL %1").arg(url.toString()));
        return;
    }
    connectToTransport(transport);
    d->ownsTransport = true;
}

/*!
    Connects to \a channel, a host in the same process.
*/
void QTarvelClient::connectToChannel(QTarvel *channel)
{
    Q_D(QTarvelClient);
    connectToTransport(new QTarvelInProcessClientTransport(channel, this));
    d->ownsTransport = true;
}

/*!
    Closes the connection. Pending calls fail with \c closed.
*/
void QTarvelClient::close()
{
    Q_D(QTarvelClient);
    QPointer<QTarvelClientTransport> transport = d->transport;
    if (!transport)
        return;
    transport->disconnect(this);
    transport->close();
    d->transportClosed();
    if (d->ownsTransport && transport)
        transport->deleteLater();
    d->transport.clear();
    d->ownsTransport = false;
}

/*!
    Returns the transport.
*/
QTarvelClientTransport *QTarvelClient::transport() const
{
    Q_D(const QTarvelClient);
    return d->transport;
}

/*!
    \property QTarvelClient::state
    \brief the state of the connection
*/
QTarvelClient::State QTarvelClient::state() const
{
    Q_D(const QTarvelClient);
    return d->state;
}

/*!
    \property QTarvelClient::errorString
    \brief the last error
*/
QString QTarvelClient::errorString() const
{
    Q_D(const QTarvelClient);
    return d->errorString;
}

/*!
    Returns the extensions that the host enabled, by name, with their versions.
*/
QVariantMap QTarvelClient::extensions() const
{
    Q_D(const QTarvelClient);
    return d->extensions;
}

/*!
    Returns the replica of the object \a id, or \nullptr.
*/
QTarvelReplica *QTarvelClient::object(const QString &id) const
{
    Q_D(const QTarvelClient);
    return d->replicas.value(id);
}

/*!
    Returns every replica, in the order they were made.
*/
QList<QTarvelReplica *> QTarvelClient::objects() const
{
    Q_D(const QTarvelClient);
    QList<QTarvelReplica *> list;
    for (const QString &id : d->order)
        list.append(d->replicas.value(id));
    return list;
}

/*!
    Returns the ids of every replica, in the order they were made.
*/
QStringList QTarvelClient::objectIds() const
{
    Q_D(const QTarvelClient);
    return d->order;
}

/*!
    \property QTarvelClient::objects
    \brief every replica by its id, for QML
*/
QVariantMap QTarvelClient::objectMap() const
{
    Q_D(const QTarvelClient);
    QVariantMap map;
    for (auto it = d->replicas.constBegin(); it != d->replicas.constEnd(); ++it)
        map.insert(it.key(), QVariant::fromValue<QObject *>(it.value()));
    return map;
}

/*!
    Returns how many replicas may exist at once.
*/
int QTarvelClient::maxReplicas() const
{
    Q_D(const QTarvelClient);
    return d->maxReplicas;
}

/*!
    Sets how many replicas may exist at once to \a count; an object beyond it is null
    where the host names it.
*/
void QTarvelClient::setMaxReplicas(int count)
{
    Q_D(QTarvelClient);
    d->maxReplicas = qMax(1, count);
}

/*!
    Returns how long a call waits for its answer, in milliseconds; 0, the default, waits
    for as long as the connection lasts.
*/
int QTarvelClient::callTimeout() const
{
    Q_D(const QTarvelClient);
    return d->callTimeout;
}

/*!
    Sets how long a call waits for its answer to \a msecs milliseconds. A call that has no
    answer by then fails with the code \c timeout, and an answer that comes later is
    dropped silently; the host may still have run the method. 0 waits for as long as the
    connection lasts.
*/
void QTarvelClient::setCallTimeout(int msecs)
{
    Q_D(QTarvelClient);
    d->callTimeout = qMax(0, msecs);
}

/*!
    \fn void QTarvelClient::ready()
    The replicas of the host's objects exist.
*/

/*!
    \fn void QTarvelClient::stateChanged(QTarvelClient::State state)
    The connection's state changed to \a state.
*/

/*!
    \fn void QTarvelClient::errorOccurred(const QString &message)
    Something went wrong; \a message says what.
*/

/*!
    \fn void QTarvelClient::objectsChanged()
    A replica was made or forgotten.
*/

QT_END_NAMESPACE
