// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVEL_H
#define QTARVEL_H

#include <QtTarvel/qttarvelglobal.h>

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

// Publishes registered QObjects to remote clients, which reach them by string id through the
// transports passed to connectTo(). The class itself holds only settings and entry points: the
// connected transports and the publisher are kept in QTarvelPrivate. Requests are handled in the
// channel's thread, even for a transport that lives in another one.
QT_BEGIN_NAMESPACE

class QTarvelPrivate;
class QTarvelAbstractTransport;
class QTarvelAccessPolicy;
class QTarvelReply;

class Q_TARVEL_EXPORT QTarvel : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QTarvel)
    Q_PROPERTY(bool blockUpdates READ blockUpdates WRITE setBlockUpdates NOTIFY blockUpdatesChanged)
    Q_PROPERTY(bool isolateWrappedObjects READ isolateWrappedObjects WRITE setIsolateWrappedObjects
            NOTIFY isolateWrappedObjectsChanged)
    Q_PROPERTY(int maxWrappedObjectsPerClient READ maxWrappedObjectsPerClient WRITE
            setMaxWrappedObjectsPerClient NOTIFY maxWrappedObjectsPerClientChanged)
    Q_PROPERTY(int maxPendingRequestsPerClient READ maxPendingRequestsPerClient WRITE
            setMaxPendingRequestsPerClient NOTIFY maxPendingRequestsPerClientChanged)
public:
    enum Limits : int {
        DefaultMaxWrappedObjectsPerClient = 10000,
        DefaultMaxPendingRequestsPerClient = 1000
    };

    explicit QTarvel(QObject *parent = nullptr);
    ~QTarvel() override;

    void registerObjects(const QHash<QString, QObject *> &objects);
    QHash<QString, QObject *> registeredObjects() const;
    Q_INVOKABLE void registerObject(const QString &id, QObject *object);
    Q_INVOKABLE void deregisterObject(QObject *object);
    Q_INVOKABLE void deregisterObject(const QString &id);

    bool blockUpdates() const;
    void setBlockUpdates(bool block);

    QTarvelAccessPolicy *accessPolicy() const;
    // The policy is no QObject, so it has no destroyed() signal to announce its end: take it out
    // of the channel before deleting it.
    void setAccessPolicy(QTarvelAccessPolicy *policy);
    bool isolateWrappedObjects() const;
    void setIsolateWrappedObjects(bool isolate);
    int maxWrappedObjectsPerClient() const;
    void setMaxWrappedObjectsPerClient(int count);
    int maxPendingRequestsPerClient() const;
    // A delayed call counts until it ends. At the default, with 1000 waiting, the next call is
    // refused before its method runs.
    void setMaxPendingRequestsPerClient(int count);

    // Call it within the published method, in the thread running it: the call in progress is
    // tracked per thread.
    static QTarvelReply delayReply();

Q_SIGNALS:
    void blockUpdatesChanged(bool block);
    void isolateWrappedObjectsChanged(bool isolate);
    void maxWrappedObjectsPerClientChanged(int count);
    void maxPendingRequestsPerClientChanged(int count);

public Q_SLOTS:
    void connectTo(QTarvelAbstractTransport *transport);
    void disconnectFrom(QTarvelAbstractTransport *transport);

protected:
    QTarvel(QTarvelPrivate &dd, QObject *parent = nullptr);

private:
    // destroyed() comes from QObject's destructor, when the transport's derived part is already
    // gone, hence the slot's plain QObject pointer.
    Q_DECLARE_PRIVATE(QTarvel)
    Q_PRIVATE_SLOT(d_func(), void _q_transportDestroyed(QObject *))
};

QT_END_NAMESPACE

#endif // QTARVEL_H
