// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELSERVERBASE_P_H
#define QTARVELSERVERBASE_P_H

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
#include "qtarveltransportlimits_p.h"

#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QVector>

#include <functional>

QT_BEGIN_NAMESPACE

class QTarvelAbstractTransport;

// What every server of the transport libraries does with its clients: one transport per
// client, connected to the channel while the client is there, announced when it comes and
// goes, deleted after it has gone, and at most maxClients() of them at once, no more than
// the process has file descriptors for. Their transports share the server's limits. A
// server's private class derives from it and announces clients with the server's own
// signals.
class Q_TARVEL_EXPORT QTarvelServerBase
{
    Q_DISABLE_COPY(QTarvelServerBase)
public:
    enum { DefaultMaxClients = 1024 };
    // Descriptors that the cap of clients leaves to the rest of the process: its files,
    // the listening socket, the connections that are answered with a refusal.
    enum { ReservedDescriptors = 64 };

    explicit QTarvelServerBase(QTarvel *channel);
    virtual ~QTarvelServerBase();

    // The server is the context of the connections made for its clients: set once it
    // has been constructed, before any client comes.
    void setServer(QObject *server) { m_server = server; }

    QTarvel *channel() const { return m_channel; }
    // The setting, capped by what the process's limit of open files leaves for clients.
    int maxClients() const { return qMin(m_maxClients, descriptorCap()); }
    void setMaxClients(int count) { m_maxClients = qMax(0, count); }
    // The soft limit of open files (RLIMIT_NOFILE) less ReservedDescriptors.
    static int descriptorCap();
    const QSharedPointer<QTarvelServerLimits> &limits() const { return m_limits; }
    // Whether another client would be one too many, with pending clients on their way in.
    bool isFull(int pending = 0) const { return m_clients.size() + pending >= maxClients(); }

    template<typename Transport>
    QVector<Transport *> clients() const
    {
        QVector<Transport *> transports;
        transports.reserve(m_clients.size());
        for (QTarvelAbstractTransport *transport : m_clients)
            transports.append(static_cast<Transport *>(transport));
        return transports;
    }

    // Serves a client that has connected through transport: connects it to the channel and
    // announces it. isConnected tells whether the peer is still there, since one that hung
    // up before it was taken never says that it went.
    void addClient(QTarvelAbstractTransport *transport, const std::function<bool()> &isConnected);
    // The client of transport went: disconnects it from the channel, announces it and
    // deletes the transport later. Nothing happens for a transport that is not served.
    void removeClient(QTarvelAbstractTransport *transport);
    // Disconnects and deletes every transport at once, for the server's destructor.
    void deleteClients();

    // The process ran out of descriptors while accepting: logs it once in category, as
    // said by the server named who, and calls resume when a descriptor may be free again, as soon
    // as a client leaves or a connection ends (descriptorFreed()), or after a second.
    void pauseForDescriptors(QTarvelTransportLimits::Category category, const char *who,
        const std::function<void()> &resume);
    void descriptorFreed();
    bool isPausedForDescriptors() const { return bool(m_resume); }

protected:
    virtual void clientConnected(QTarvelAbstractTransport *transport) = 0;
    virtual void clientDisconnected(QTarvelAbstractTransport *transport) = 0;

private:
    QObject *m_server = nullptr;
    QPointer<QTarvel> m_channel;
    QVector<QTarvelAbstractTransport *> m_clients;
    int m_maxClients = DefaultMaxClients;
    QSharedPointer<QTarvelServerLimits> m_limits;
    std::function<void()> m_resume;
};

QT_END_NAMESPACE

#endif // QTARVELSERVERBASE_P_H
