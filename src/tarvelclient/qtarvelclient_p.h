// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELCLIENT_P_H
#define QTARVELCLIENT_P_H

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

#include "qtarvelclient.h"
#include "qtarvelpendingcall.h"
#include "qtarvelreplica.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QVector>

QT_BEGIN_NAMESPACE

class QTarvelClientTransport;

struct QTarvelReplicaProperty
{
    int hostIndex = -1;
    QByteArray name;
    int notifyHostSignal = -1;
    bool writable = true;
    bool exposed = false; // has a place in the replica's meta-object
    QVariant value; // what the replica shows: the host's value or a write on its way
    QVariant hostValue; // what the host last said
};

struct QTarvelReplicaSignal
{
    int hostIndex = -1;
    QByteArray name;
    QList<QByteArray> parameterNames;
    int property = -1; // index in properties for a notify signal
    bool exposed = false;
};

struct QTarvelReplicaMethod
{
    QByteArray name;
    QList<QByteArray> parameterNames;
};

class QTarvelReplicaPrivate
{
public:
    QTarvelReplicaPrivate(QTarvelClientPrivate *client, const QString &id);
    ~QTarvelReplicaPrivate();

    bool describe(const QJsonObject &description, QString *errorString);
    bool build(const QJsonObject &description, QString *errorString);
    static QByteArray shapeOf(const QJsonObject &description);
    void buildMetaObject();
    void setHostValues(const QJsonObject &values, bool emitChanges);
    void emitSignal(int signal, const QJsonArray &arguments);
    void emitLocalSignal(int local, const QVariantList &arguments);
    void emitNotify(int property);
    void writeProperty(int property, const QVariant &value);
    void rollBack(int property, const QString &code, const QString &message);
    void subscriptionChanged(int local);
    void markGone();

    QTarvelReplica *q_ptr = nullptr;
    QTarvelClientPrivate *client = nullptr;
    QString id;
    QString className;
    bool valid = true;
    bool recheckPending = false;
    QSet<int> destroyedSignals;
    QByteArray shape; // the description without its values
    QMetaObject *metaObject = nullptr;

    QVector<QTarvelReplicaProperty> properties;
    QVector<QTarvelReplicaSignal> signalList;
    QVector<QTarvelReplicaMethod> methods;
    QHash<int, int> propertyByHost;
    QHash<int, int> signalByHost;
    // Places in the meta-object, relative to its offsets.
    QVector<int> localSignals; // local signal -> index in signalList
    QVector<int> localMethods; // local method (after the signals) -> index in methods
    QVector<int> localProperties; // local property -> index in properties
    QHash<int, int> localSignalOf; // index in signalList -> local signal
    QHash<int, int> localPropertyOf;
    QSet<int> subscribed; // host signal indices
    QJsonObject enums;
};

class QTarvelClientPrivate
{
    Q_DECLARE_PUBLIC(QTarvelClient)
public:
    enum class RequestKind { Init, Call, Write, Subscription };
    struct Request
    {
        RequestKind kind = RequestKind::Call;
        QPointer<QTarvelPendingCall> call;
        QPointer<QTarvelReplica> replica;
        int property = -1;
        QVariant value;
    };

    explicit QTarvelClientPrivate(QTarvelClient *q);

    void setState(QTarvelClient::State state);
    void reportError(const QString &message);
    void send(const QJsonObject &message);
    int sendRequest(QJsonObject message, const Request &request);
    void sendInit();
    void dropReplicas(const QHash<QString, QTarvelReplica *> &gone);
    void transportClosed();
    void settleAll(const QString &code, const QString &message);

    void handleMessage(const QJsonObject &message);
    void handleResponse(const QJsonObject &message);
    void handleInit(const QJsonObject &message);
    void handlePropertyUpdate(const QJsonObject &message);
    void handleSignal(const QJsonObject &message);
    void objectDestroyed(QTarvelReplica *replica);

    QTarvelReplica *createReplica(const QString &id, const QJsonObject &description);
    QVariant fromJson(const QJsonValue &value);
    QJsonValue toJson(const QVariant &value) const;
    QTarvelPendingCall *call(
        QTarvelReplica *replica, const QString &method, const QVariantList &arguments);
    void write(QTarvelReplica *replica, int property, const QVariant &value,
        QTarvelPendingCall *call = nullptr);
    void subscribe(QTarvelReplica *replica, int hostSignal, bool on);

    QTarvelClient *q_ptr;
    QPointer<QTarvelClientTransport> transport;
    bool ownsTransport = false;
    QTarvelClient::State state = QTarvelClient::Unconnected;
    QString errorString;
    QVariantMap extensions;
    bool errorsEnabled = false;
    int nextId = 0;
    int maxReplicas = QTarvelClient::DefaultMaxReplicas;
    int callTimeout = 0;
    QSet<int> timedOut; // calls whose answer, should it come, is dropped silently
    QHash<int, Request> requests;
    QHash<QString, QTarvelReplica *> replicas;
    QStringList order;
};

QT_END_NAMESPACE

#endif // QTARVELCLIENT_P_H
