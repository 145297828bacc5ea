// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELCLIENT_H
#define QTARVELCLIENT_H

#include "qttarvelclientglobal.h"

#include <QtCore/QObject>
#include <QtCore/QScopedPointer>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

// Keeps local replicas of objects described by a remote host. A caller supplies a transport, a URL
// or a channel, then follows state and objectsChanged and looks replicas up by string id. The
// connection's working data lives in the private object behind m_d.
QT_BEGIN_NAMESPACE

class QTarvel;
class QTarvelClientPrivate;
class QTarvelClientTransport;
class QTarvelReplica;
class QUrl;

class Q_TARVELCLIENT_EXPORT QTarvelClient : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvelClient)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorOccurred)
    Q_PROPERTY(QVariantMap objects READ objectMap NOTIFY objectsChanged)
public:
    enum State { Unconnected, Connecting, Ready, Closed };
    Q_ENUM(State)

    enum { DefaultMaxReplicas = 100000 };

    explicit QTarvelClient(QObject *parent = nullptr);
    // Must be defined where QTarvelClientPrivate is complete, because QScopedPointer deletes it
    // and only a forward declaration is visible here.
    ~QTarvelClient() override;

    // The pointer is held in a QPointer, so deleting the transport elsewhere nulls it instead of
    // leaving it dangling.
    void connectToTransport(QTarvelClientTransport *transport);
    void connectToUrl(const QUrl &url);
    void connectToChannel(QTarvel *channel);
    void close();

    QTarvelClientTransport *transport() const;
    State state() const;
    QString errorString() const;
    QVariantMap extensions() const;

    QTarvelReplica *object(const QString &id) const;
    QList<QTarvelReplica *> objects() const;
    QStringList objectIds() const;
    QVariantMap objectMap() const;

    int maxReplicas() const;
    void setMaxReplicas(int count);

    // In milliseconds, initially 0. Ids of timed-out calls are remembered so that a late answer is
    // dropped silently.
    int callTimeout() const;
    void setCallTimeout(int msecs);

Q_SIGNALS:
    void ready();
    void stateChanged(QTarvelClient::State state);
    void errorOccurred(const QString &message);
    void objectsChanged();

private:
    friend class QTarvelReplica;
    friend class QTarvelReplicaPrivate;
    Q_DECLARE_PRIVATE_D(m_d, QTarvelClient)
    QScopedPointer<QTarvelClientPrivate> m_d;
};

QT_END_NAMESPACE

#endif // QTARVELCLIENT_H
