// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVEL_P_H
#define QTARVEL_P_H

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

#include "qtarvel.h"

#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QSharedPointer>
#include <QtCore/QVector>
#include <QtCore/private/qobject_p.h>

QT_BEGIN_NAMESPACE

class QJsonObject;
struct QTarvelLifetimeToken;
class QMetaObjectPublisher;
class QTarvelAbstractTextTransport;
class QTarvelAbstractTransport;

// A connected transport that lives in another thread than its channel. The channel sends
// to it by calls queued to its own thread, and handles its messages in the channel's
// thread. Its destruction is recorded as it reaches QObject's destructor, in its own
// thread; the channel posts to it and handles its messages only while holding the lock and
// finding it alive, so nothing touches the transport once it is being freed, and a posted
// call that is still queued then is dropped with the transport's events.
struct QTarvelForeignTransport
{
    QSharedPointer<QTarvelLifetimeToken> life;
    QTarvelAbstractTransport *transport = nullptr;
    // The same transport when it takes text, which is then what it is sent.
    QTarvelAbstractTextTransport *textTransport = nullptr;

    // Queue the message to the transport's thread. Calls to one transport run in the
    // order in which they were made.
    void post(const QByteArray &text);
    void post(const QJsonObject &message);
};

class Q_TARVEL_EXPORT QTarvelPrivate : public QObjectPrivate
{
    Q_DECLARE_PUBLIC(QTarvel)
public:
    QVector<QTarvelAbstractTransport *> transports;
    QMetaObjectPublisher *publisher = nullptr;
    QHash<const QTarvelAbstractTransport *, QSharedPointer<QTarvelForeignTransport>>
        foreignTransports;

    static QTarvelPrivate *get(QTarvel *channel) { return channel->d_func(); }
    static const QTarvelPrivate *get(const QTarvel *channel) { return channel->d_func(); }

    void init();
    void _q_transportDestroyed(QObject *object);
    void forgetForeignTransport(const QTarvelAbstractTransport *transport);
};

QT_END_NAMESPACE

#endif // QTARVEL_P_H
