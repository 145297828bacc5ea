// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelclient_p.h"
#include "qtarvelclientlog_p.h"
#include "qtarvelreplica_p.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QMetaMethod>
#include <QtCore/QMutex>
#include <QtCore/private/qmetaobject_p.h>
#include <QtCore/private/qmetaobjectbuilder_p.h>

#include <cstdlib>

QT_BEGIN_NAMESPACE

namespace {

// Members that every replica has of its own, by name: QObject's and QTarvelReplica's.
const QSet<QByteArray> &reservedNames()
{
    static const QSet<QByteArray> names = [] {
        QSet<QByteArray> set;
        const QMetaObject &meta = QTarvelReplica::staticMetaObject;
        for (int i = 0; i < meta.methodCount(); ++i)
            set.insert(meta.method(i).name());
        for (int i = 0; i < meta.propertyCount(); ++i)
            set.insert(meta.property(i).name());
        return set;
    }();
    return names;
}

bool isIdentifier(const QByteArray &name)
{
    if (name.isEmpty() || name.size() > 255)
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const char c = name.at(i);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

// "scale(int,double)" -> 2; "scale" -> -1.
int arityOf(const QString &signature)
{
    const int open = signature.indexOf(QLatin1Char('('));
    if (open < 0 || !signature.endsWith(QLatin1Char(')')))
        return -1;
    const QStringView inner = QStringView(signature).mid(open + 1, signature.size() - open - 2);
    if (inner.trimmed().isEmpty())
        return 0;
    // Template arguments hold commas of their own.
    int depth = 0;
    int count = 1;
    for (const QChar c : inner) {
        if (c == QLatin1Char('<'))
            ++depth;
        else if (c == QLatin1Char('>'))
            --depth;
        else if (c == QLatin1Char(',') && depth == 0)
            ++count;
    }
    return count;
}

QByteArray plainName(const QString &signature)
{
    const int open = signature.indexOf(QLatin1Char('('));
    return (open < 0 ? signature : signature.left(open)).toUtf8();
}

bool readIndex(const QJsonValue &value, int *index)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (number < 0 || number > 1e9 || number != double(int(number)))
        return false;
    *index = int(number);
    return true;
}

QByteArray signatureOf(const QByteArray &name, int arity)
{
    QByteArray signature = name + '(';
    for (int i = 0; i < arity; ++i)
        signature += i ? ",QVariant" : "QVariant";
    return signature + ')';
}

QList<QByteArray> parameterNames(const QJsonArray &entries, int arity)
{
    QList<QByteArray> names;
    for (int i = 0; i < arity; ++i) {
        QByteArray name = entries.at(i).toObject().value(QLatin1String("name")).toString().toUtf8();
        if (!isIdentifier(name))
            name = "arg" + QByteArray::number(i);
        names.append(name);
    }
    return names;
}

constexpr int maxMembers = 10000;
constexpr int maxArity = 10;

} // namespace

QTarvelReplicaPrivate::QTarvelReplicaPrivate(QTarvelClientPrivate *client, const QString &id)
    : client(client)
    , id(id)
{
}

// The meta-object is the cache's: shared by every replica of the same shape.
QTarvelReplicaPrivate::~QTarvelReplicaPrivate() = default;

namespace {

// What replicas of one shape share: everything the description says but the values. Kept
// for the life of the process, since QML caches what it learns of a meta-object by its
// address: a meta-object freed and another made at the same place would be taken for it.
struct QTarvelReplicaShape
{
    QString className;
    QSet<int> destroyedSignals;
    QMetaObject *metaObject = nullptr;
    QVector<QTarvelReplicaProperty> properties;
    QVector<QTarvelReplicaSignal> signalList;
    QVector<QTarvelReplicaMethod> methods;
    QHash<int, int> propertyByHost;
    QHash<int, int> signalByHost;
    QVector<int> localSignals;
    QVector<int> localMethods;
    QVector<int> localProperties;
    QHash<int, int> localSignalOf;
    QHash<int, int> localPropertyOf;
    QJsonObject enums;
};

constexpr int maxShapes = 4096;

struct QTarvelReplicaShapes
{
    ~QTarvelReplicaShapes()
    {
        for (const QTarvelReplicaShape &shape : qAsConst(shapes))
            free(shape.metaObject);
    }

    QMutex mutex;
    QHash<QByteArray, QTarvelReplicaShape> shapes;
};

Q_GLOBAL_STATIC(QTarvelReplicaShapes, replicaShapes)

// The description without its values, as the key of its shape.
QByteArray shapeKey(QJsonObject description)
{
    QJsonArray properties;
    for (const QJsonValue &entry : description.value(QLatin1String("properties")).toArray()) {
        QJsonArray fields = entry.toArray();
        while (fields.size() > 3)
            fields.removeLast();
        properties.append(fields.isEmpty() ? entry : QJsonValue(fields));
    }
    description.insert(QLatin1String("properties"), properties);
    return QJsonDocument(description).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray QTarvelReplicaPrivate::shapeOf(const QJsonObject &description)
{
    return shapeKey(description);
}

bool QTarvelReplicaPrivate::describe(const QJsonObject &description, QString *errorString)
{
    const QByteArray key = shapeKey(description);
    shape = key;
    QTarvelReplicaShapes *cache = replicaShapes();
    QMutexLocker locker(&cache->mutex);
    auto found = cache->shapes.constFind(key);
    if (found == cache->shapes.constEnd()) {
        if (cache->shapes.size() >= maxShapes) {
            *errorString = QStringLiteral(
                "The host described more than %1 kinds of objects; %2 has no replica")
                               .arg(maxShapes)
                               .arg(id);
            return false;
        }
        if (!build(description, errorString))
            return false;
        QTarvelReplicaShape shape;
        shape.className = className;
        shape.destroyedSignals = destroyedSignals;
        shape.metaObject = metaObject;
        shape.properties = properties;
        shape.signalList = signalList;
        shape.methods = methods;
        shape.propertyByHost = propertyByHost;
        shape.signalByHost = signalByHost;
        shape.localSignals = localSignals;
        shape.localMethods = localMethods;
        shape.localProperties = localProperties;
        shape.localSignalOf = localSignalOf;
        shape.localPropertyOf = localPropertyOf;
        shape.enums = enums;
        cache->shapes.insert(key, shape);
        return true;
    }
    const QTarvelReplicaShape &shape = found.value();
    className = shape.className;
    destroyedSignals = shape.destroyedSignals;
    metaObject = shape.metaObject;
    properties = shape.properties;
    signalList = shape.signalList;
    methods = shape.methods;
    propertyByHost = shape.propertyByHost;
    signalByHost = shape.signalByHost;
    localSignals = shape.localSignals;
    localMethods = shape.localMethods;
    localProperties = shape.localProperties;
    localSignalOf = shape.localSignalOf;
    localPropertyOf = shape.localPropertyOf;
    enums = shape.enums;
    return true;
}

bool QTarvelReplicaPrivate::build(const QJsonObject &description, QString *errorString)
{
    const QJsonArray signalEntries = description.value(QLatin1String("signals")).toArray();
    const QJsonArray methodEntries = description.value(QLatin1String("methods")).toArray();
    const QJsonArray propertyEntries = description.value(QLatin1String("properties")).toArray();
    const QJsonObject types = description.value(QLatin1String("types")).toObject();
    const QJsonObject signalTypes = types.value(QLatin1String("signals")).toObject();
    const QJsonObject methodTypes = types.value(QLatin1String("methods")).toObject();
    const QJsonObject propertyTypes = types.value(QLatin1String("properties")).toObject();
    if (signalEntries.size() + methodEntries.size() + propertyEntries.size() > maxMembers) {
        *errorString = QStringLiteral("The description of %1 has more than %2 members")
                           .arg(id)
                           .arg(maxMembers);
        return false;
    }
    className = types.value(QLatin1String("class")).toString();
    enums = description.value(QLatin1String("enums")).toObject();

    const QSet<QByteArray> &reserved = reservedNames();
    QSet<QByteArray> propertyNames;
    QSet<QByteArray> signatures;
    bool malformed = false;

    // Properties first: their names keep methods and signals of the same name away.
    for (const QJsonValue &entryValue : propertyEntries) {
        const QJsonArray entry = entryValue.toArray();
        QTarvelReplicaProperty property;
        if (entry.size() < 3 || !readIndex(entry.at(0), &property.hostIndex)
            || !entry.at(1).isString() || !entry.at(2).isArray()
            || propertyByHost.contains(property.hostIndex)) {
            malformed = true;
            continue;
        }
        property.name = entry.at(1).toString().toUtf8();
        const QJsonObject type
            = propertyTypes.value(QString::number(property.hostIndex)).toObject();
        if (type.contains(QLatin1String("writable")))
            property.writable = type.value(QLatin1String("writable")).toBool();
        property.exposed = isIdentifier(property.name) && !reserved.contains(property.name)
            && !propertyNames.contains(property.name);
        if (property.exposed)
            propertyNames.insert(property.name);
        const QJsonArray notify = entry.at(2).toArray();
        int notifyIndex = -1;
        if (notify.size() == 2 && readIndex(notify.at(1), &notifyIndex)) {
            property.notifyHostSignal = notifyIndex;
            if (!signalByHost.contains(notifyIndex)) {
                QTarvelReplicaSignal signal;
                signal.hostIndex = notifyIndex;
                signal.name = notify.at(0).isString() ? notify.at(0).toString().toUtf8()
                                                      : property.name + "Changed";
                const QJsonArray arguments = signalTypes.value(QString::number(notifyIndex))
                                                 .toObject()
                                                 .value(QLatin1String("arguments"))
                                                 .toArray();
                signal.parameterNames
                    = parameterNames(arguments, qMin(int(arguments.size()), maxArity));
                signal.property = properties.size();
                signal.exposed = property.exposed && isIdentifier(signal.name)
                    && !reserved.contains(signal.name)
                    && !signatures.contains(signatureOf(signal.name, signal.parameterNames.size()));
                if (signal.exposed)
                    signatures.insert(signatureOf(signal.name, signal.parameterNames.size()));
                signalByHost.insert(notifyIndex, signalList.size());
                signalList.append(signal);
            }
        } else if (!notify.isEmpty()) {
            malformed = true;
        }
        propertyByHost.insert(property.hostIndex, properties.size());
        properties.append(property);
    }

    // Signals: listed under their plain name and their signature, by the same index.
    QHash<int, QString> signatureByIndex;
    for (const QJsonValue &entryValue : signalEntries) {
        const QJsonArray entry = entryValue.toArray();
        int index = -1;
        if (entry.size() < 2 || !entry.at(0).isString() || !readIndex(entry.at(1), &index)) {
            malformed = true;
            continue;
        }
        const QString name = entry.at(0).toString();
        if (!signatureByIndex.contains(index) || name.contains(QLatin1Char('(')))
            signatureByIndex.insert(index, name);
    }
    QList<int> signalIndices = signatureByIndex.keys();
    std::sort(signalIndices.begin(), signalIndices.end());
    for (int index : qAsConst(signalIndices)) {
        const QString signature = signatureByIndex.value(index);
        QTarvelReplicaSignal signal;
        signal.hostIndex = index;
        signal.name = plainName(signature);
        if (signal.name == "destroyed") {
            destroyedSignals.insert(index);
            continue;
        }
        if (signalByHost.contains(index))
            continue; // also a notify signal
        const QJsonArray arguments = signalTypes.value(QString::number(index))
                                         .toObject()
                                         .value(QLatin1String("arguments"))
                                         .toArray();
        const int arity = signalTypes.contains(QString::number(index)) ? int(arguments.size())
                                                                       : arityOf(signature);
        signal.parameterNames = parameterNames(arguments, qBound(0, arity, maxArity));
        const QByteArray localSignature = signatureOf(signal.name, signal.parameterNames.size());
        signal.exposed = isIdentifier(signal.name) && !reserved.contains(signal.name)
            && !propertyNames.contains(signal.name) && !signatures.contains(localSignature);
        if (signal.exposed)
            signatures.insert(localSignature);
        signalByHost.insert(index, signalList.size());
        signalList.append(signal);
    }

    // Methods: one per name and number of arguments; the host picks the overload.
    for (const QJsonValue &entryValue : methodEntries) {
        const QJsonArray entry = entryValue.toArray();
        int index = -1;
        if (entry.size() < 2 || !entry.at(0).isString() || !readIndex(entry.at(1), &index)) {
            malformed = true;
            continue;
        }
        const QString signature = entry.at(0).toString();
        const QJsonObject type = methodTypes.value(QString::number(index)).toObject();
        const QJsonArray parameters = type.value(QLatin1String("parameters")).toArray();
        const int arity = type.contains(QLatin1String("parameters")) ? int(parameters.size())
                                                                     : arityOf(signature);
        if (arity < 0 || arity > maxArity)
            continue;
        QTarvelReplicaMethod method;
        method.name = plainName(signature);
        method.parameterNames = parameterNames(parameters, arity);
        const QByteArray localSignature = signatureOf(method.name, arity);
        if (!isIdentifier(method.name) || reserved.contains(method.name)
            || propertyNames.contains(method.name) || signatures.contains(localSignature))
            continue;
        signatures.insert(localSignature);
        methods.append(method);
    }
    if (destroyedSignals.isEmpty())
        destroyedSignals.insert(0); // QObject's destroyed(QObject*)
    if (malformed)
        qCWarning(lcTarvelClient) << "Skipped malformed members in the description of" << id;
    buildMetaObject();
    return true;
}

void QTarvelReplicaPrivate::buildMetaObject()
{
    QMetaObjectBuilder builder;
    builder.setClassName(
        className.isEmpty() ? QByteArrayLiteral("QTarvelReplica") : className.toUtf8());
    builder.setSuperClass(&QTarvelReplica::staticMetaObject);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    builder.setFlags(DynamicMetaObject);
#else
    builder.setFlags(QMetaObjectBuilder::DynamicMetaObject);
#endif

    // Signals come first in a meta-object: their local indices are their method indices.
    for (int i = 0; i < signalList.size(); ++i) {
        const QTarvelReplicaSignal &signal = signalList.at(i);
        if (!signal.exposed)
            continue;
        QMetaMethodBuilder method
            = builder.addSignal(signatureOf(signal.name, signal.parameterNames.size()));
        method.setParameterNames(signal.parameterNames);
        localSignalOf.insert(i, localSignals.size());
        localSignals.append(i);
    }
    for (int i = 0; i < methods.size(); ++i) {
        const QTarvelReplicaMethod &method = methods.at(i);
        QMetaMethodBuilder built
            = builder.addMethod(signatureOf(method.name, method.parameterNames.size()),
                QByteArrayLiteral("QTarvelPendingCall*"));
        built.setParameterNames(method.parameterNames);
        localMethods.append(i);
    }
    for (int i = 0; i < properties.size(); ++i) {
        const QTarvelReplicaProperty &property = properties.at(i);
        if (!property.exposed)
            continue;
        const int signal = signalByHost.value(property.notifyHostSignal, -1);
        const int notifier = localSignalOf.value(signal, -1);
        QMetaPropertyBuilder built
            = builder.addProperty(property.name, QByteArrayLiteral("QVariant"), notifier);
        built.setReadable(true);
        built.setWritable(property.writable);
        built.setScriptable(true);
        built.setConstant(notifier < 0 && !property.writable);
        localPropertyOf.insert(i, localProperties.size());
        localProperties.append(i);
    }
    for (auto it = enums.constBegin(); it != enums.constEnd(); ++it) {
        const QByteArray name = it.key().toUtf8();
        if (!isIdentifier(name) || !it.value().isObject())
            continue;
        QMetaEnumBuilder enumerator = builder.addEnumerator(name);
        const QJsonObject keys = it.value().toObject();
        for (auto key = keys.constBegin(); key != keys.constEnd(); ++key) {
            if (isIdentifier(key.key().toUtf8()) && key.value().isDouble())
                enumerator.addKey(key.key().toUtf8(), key.value().toInt());
        }
    }
    metaObject = builder.toMetaObject();
}

void QTarvelReplicaPrivate::setHostValues(const QJsonObject &values, bool emitChanges)
{
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        bool ok = false;
        const int hostIndex = it.key().toInt(&ok);
        const int property = ok ? propertyByHost.value(hostIndex, -1) : -1;
        if (property < 0) {
            qCWarning(lcTarvelClient)
                << "The host updated an unknown property" << it.key() << "of" << id;
            continue;
        }
        const QVariant value = client->fromJson(it.value());
        QTarvelReplicaProperty &entry = properties[property];
        const bool changed = entry.value != value;
        entry.hostValue = value;
        entry.value = value;
        if (emitChanges && changed)
            emitNotify(property);
    }
}

void QTarvelReplicaPrivate::emitSignal(int hostIndex, const QJsonArray &arguments)
{
    const int signal = signalByHost.value(hostIndex, -1);
    if (signal < 0) {
        qCWarning(lcTarvelClient) << "The host emitted an unknown signal" << hostIndex << "of"
                                  << id;
        return;
    }
    const int local = localSignalOf.value(signal, -1);
    if (local < 0)
        return;
    QVariantList values;
    const int arity = signalList.at(signal).parameterNames.size();
    for (int i = 0; i < arity; ++i)
        values.append(i < arguments.size() ? client->fromJson(arguments.at(i)) : QVariant());
    emitLocalSignal(local, values);
}

void QTarvelReplicaPrivate::emitLocalSignal(int local, const QVariantList &arguments)
{
    QVariantList values = arguments;
    QVector<void *> argv(values.size() + 1, nullptr);
    for (int i = 0; i < values.size(); ++i)
        argv[i + 1] = &values[i];
    QMetaObject::activate(q_ptr, metaObject, local, argv.data());
}

void QTarvelReplicaPrivate::emitNotify(int property)
{
    const int signal = signalByHost.value(properties.at(property).notifyHostSignal, -1);
    const int local = localSignalOf.value(signal, -1);
    if (local < 0)
        return;
    QVariantList values;
    for (int i = 0; i < signalList.at(signal).parameterNames.size(); ++i)
        values.append(i == 0 ? properties.at(property).value : QVariant());
    emitLocalSignal(local, values);
}

void QTarvelReplicaPrivate::writeProperty(int property, const QVariant &value)
{
    if (!client) {
        return;
    }
    client->write(q_ptr, property, value);
}

void QTarvelReplicaPrivate::rollBack(int property, const QString &code, const QString &message)
{
    QTarvelReplicaProperty &entry = properties[property];
    qCWarning(lcTarvelClient).noquote()
        << "The host refused the write of" << entry.name << "of" << id << ":" << code << message;
    const bool changed = entry.value != entry.hostValue;
    entry.value = entry.hostValue;
    if (changed)
        emitNotify(property);
    Q_EMIT q_ptr->propertyWriteRefused(QString::fromUtf8(entry.name), code, message);
}

void QTarvelReplicaPrivate::subscriptionChanged(int local)
{
    if (!client || !valid || local < 0 || local >= localSignals.size())
        return;
    const QTarvelReplicaSignal &signal = signalList.at(localSignals.at(local));
    if (signal.property >= 0)
        return; // notify signals arrive with property updates
    const bool connected
        = q_ptr->isSignalConnected(metaObject->method(metaObject->methodOffset() + local));
    if (connected == subscribed.contains(signal.hostIndex))
        return;
    if (connected)
        subscribed.insert(signal.hostIndex);
    else
        subscribed.remove(signal.hostIndex);
    client->subscribe(q_ptr, signal.hostIndex, connected);
}

void QTarvelReplicaPrivate::markGone()
{
    if (!valid)
        return;
    valid = false;
    Q_EMIT q_ptr->hostObjectDestroyed();
}

/*!
    \class QTarvelReplica
    \inmodule QtTarvelClient
    \since 5.16
    \brief The QTarvelReplica class is a client's image of one object of the host.

    A replica's meta-object is built at run time from the description that the host
    sends, so a replica is used as the host's object would be: its properties through
    property() and setProperty() or QML bindings, its signals through QObject::connect()
    by name or QML's \c Connections, and its methods through QMetaObject::invokeMethod()
    or QML calls. Every property is a QVariant, holding a replica where the host's value
    is an object; every method takes QVariant arguments and returns a
    QTarvelPendingCall.

    A property shows the host's value as of the last property update. Writing it shows
    the new value at once and sends it to the host; when the host refuses the write, the
    property returns to the host's value, its change signal fires, and
    propertyWriteRefused() is emitted.

    A signal of the host is asked for when the first connection to the replica's signal
    is made, and no longer when the last one goes. Change signals of properties arrive
    with property updates and cost nothing.

    Members of the host whose names are not identifiers, or that a QTarvelReplica has
    itself (\c objectName, \c destroyed, \c deleteLater, ...), do not appear in the
    meta-object; invoke() and hostProperty() reach them by name.

    When the host's object is destroyed, or the host forgets it, hostObjectDestroyed()
    is emitted, the client forgets the replica and deletes it later; hold replicas in a
    QPointer.
*/

QTarvelReplica::QTarvelReplica(QTarvelReplicaPrivate &dd, QObject *parent)
    : QObject(parent)
    , m_d(&dd)
{
    m_d->q_ptr = this;
}

/*!
    Destroys the replica.
*/
QTarvelReplica::~QTarvelReplica() = default;

/*!
    Returns the id of the host's object.
*/
QString QTarvelReplica::objectId() const
{
    Q_D(const QTarvelReplica);
    return d->id;
}

/*!
    Returns the class name of the host's object, where the host told it.
*/
QString QTarvelReplica::className() const
{
    Q_D(const QTarvelReplica);
    return d->className;
}

/*!
    Returns whether the host's object still exists, as far as the client knows.
*/
bool QTarvelReplica::isValid() const
{
    Q_D(const QTarvelReplica);
    return d->valid;
}

/*!
    Returns the client of the replica.
*/
QTarvelClient *QTarvelReplica::client() const
{
    Q_D(const QTarvelReplica);
    return d->client ? d->client->q_ptr : nullptr;
}

/*!
    Calls \a method of the host's object with \a arguments and returns the pending
    answer, which the caller owns. The host chooses among overloads of that name.
*/
QTarvelPendingCall *QTarvelReplica::invoke(const QString &method, const QVariantList &arguments)
{
    Q_D(QTarvelReplica);
    if (!d->client) {
        auto *call = new QTarvelPendingCall;
        call->fail(QStringLiteral("closed"), QStringLiteral("The client is gone"));
        return call;
    }
    return d->client->call(this, method, arguments);
}

/*!
    Returns the value of the host's property \a name, also where the meta-object does
    not show it.
*/
QVariant QTarvelReplica::hostProperty(const QString &name) const
{
    Q_D(const QTarvelReplica);
    const QByteArray key = name.toUtf8();
    for (const QTarvelReplicaProperty &property : d->properties) {
        if (property.name == key)
            return property.value;
    }
    return QVariant();
}

/*!
    Writes \a value to the host's property \a name, also where the meta-object does not
    show it. Returns a pending call that finishes once the host confirms the write, or
    at once where the host does not answer writes; the caller owns it.
*/
QTarvelPendingCall *QTarvelReplica::setHostProperty(const QString &name, const QVariant &value)
{
    Q_D(QTarvelReplica);
    auto *call = new QTarvelPendingCall;
    const QByteArray key = name.toUtf8();
    for (int i = 0; i < d->properties.size(); ++i) {
        if (d->properties.at(i).name == key) {
            if (d->client)
                d->client->write(this, i, value, call);
            else
                call->fail(QStringLiteral("closed"), QStringLiteral("The client is gone"));
            return call;
        }
    }
    call->fail(QStringLiteral("unknownProperty"), QStringLiteral("No property %1").arg(name));
    return call;
}

/*!
    \fn void QTarvelReplica::hostObjectDestroyed()
    The host's object was destroyed, or the host forgot it.
*/

/*!
    \fn void QTarvelReplica::propertyWriteRefused(const QString &property, const QString &code,
   const QString &message)

    The host refused a write of \a property with \a code and \a message; the property shows
    the host's value again.
*/

// QTarvelDynamicReplica

QTarvelDynamicReplica::QTarvelDynamicReplica(QTarvelReplicaPrivate &dd, QObject *parent)
    : QTarvelReplica(dd, parent)
{
}

const QMetaObject *QTarvelDynamicReplica::metaObject() const
{
    const QMetaObject *meta = d_func()->metaObject;
    return meta ? meta : &QTarvelReplica::staticMetaObject;
}

void *QTarvelDynamicReplica::qt_metacast(const char *name)
{
    return QTarvelReplica::qt_metacast(name);
}

int QTarvelDynamicReplica::qt_metacall(QMetaObject::Call call, int id, void **argv)
{
    id = QTarvelReplica::qt_metacall(call, id, argv);
    QTarvelReplicaPrivate *d = d_func();
    if (id < 0 || !d->metaObject)
        return id;
    const int signalCount = d->localSignals.size();
    const int methodCount = signalCount + d->localMethods.size();
    const int propertyCount = d->localProperties.size();
    switch (call) {
    case QMetaObject::InvokeMetaMethod:
        if (id < signalCount) {
            QMetaObject::activate(this, d->metaObject, id, argv);
        } else if (id < methodCount) {
            const QTarvelReplicaMethod &method
                = d->methods.at(d->localMethods.at(id - signalCount));
            QVariantList arguments;
            for (int i = 0; i < method.parameterNames.size(); ++i)
                arguments.append(*reinterpret_cast<QVariant *>(argv[i + 1]));
            QTarvelPendingCall *pending = invoke(QString::fromUtf8(method.name), arguments);
            if (argv[0]) {
                *reinterpret_cast<QTarvelPendingCall **>(argv[0]) = pending;
            } else {
                // Nobody takes the answer: it goes once it arrives.
                QObject::connect(
                    pending, &QTarvelPendingCall::finished, pending, &QObject::deleteLater);
                if (pending->isFinished())
                    pending->deleteLater();
            }
        }
        return id - methodCount;
    case QMetaObject::RegisterMethodArgumentMetaType:
        return id - methodCount;
    case QMetaObject::ReadProperty:
        if (id < propertyCount)
            *reinterpret_cast<QVariant *>(argv[0])
                = d->properties.at(d->localProperties.at(id)).value;
        return id - propertyCount;
    case QMetaObject::WriteProperty:
        if (id < propertyCount)
            d->writeProperty(d->localProperties.at(id), *reinterpret_cast<QVariant *>(argv[0]));
        return id - propertyCount;
    case QMetaObject::ResetProperty:
    case QMetaObject::RegisterPropertyMetaType:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    case QMetaObject::QueryPropertyDesignable:
    case QMetaObject::QueryPropertyScriptable:
    case QMetaObject::QueryPropertyStored:
    case QMetaObject::QueryPropertyEditable:
    case QMetaObject::QueryPropertyUser:
#else
    case QMetaObject::BindableProperty:
#endif
        return id - propertyCount;
    default:
        return id;
    }
}

void QTarvelDynamicReplica::connectNotify(const QMetaMethod &signal)
{
    QTarvelReplicaPrivate *d = d_func();
    if (d->metaObject && signal.isValid())
        d->subscriptionChanged(signal.methodIndex() - d->metaObject->methodOffset());
}

void QTarvelDynamicReplica::disconnectNotify(const QMetaMethod &)
{
    // Qt may call this with the locks of its connection lists held, when a receiver is
    // destroyed: what is still connected is looked at later, once for all that went.
    QTarvelReplicaPrivate *d = d_func();
    if (!d->metaObject || d->recheckPending)
        return;
    d->recheckPending = true;
    QMetaObject::invokeMethod(
        this,
        [d] {
            d->recheckPending = false;
            for (int local = 0; local < d->localSignals.size(); ++local)
                d->subscriptionChanged(local);
        },
        Qt::QueuedConnection);
}

QT_END_NAMESPACE
