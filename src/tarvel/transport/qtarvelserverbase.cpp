// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelserverbase_p.h"
#include "qtarvelabstracttransport.h"
#include "qtarvellog_p.h"

#include <QtCore/QTimer>

#include <limits>
#include <utility>

#ifdef Q_OS_UNIX
#    include <sys/resource.h>
#endif

// Keeps the transports of a server's clients from arrival to deletion, and holds back accepting
// while the process has no descriptor free. A transport enters the list in addClient() and leaves
// it through removeClient(), its own destruction or deleteClients(); being in that list is what
// makes a client served. A non-empty m_resume marks the pause, which descriptorFreed() ends when a
// client leaves or a one-second timer fires.
QT_BEGIN_NAMESPACE

QTarvelServerBase::QTarvelServerBase(QTarvel *channel)
    : m_channel(channel)
    , m_limits(QSharedPointer<QTarvelServerLimits>::create())
{
}

int QTarvelServerBase::descriptorCap()
{
#ifdef Q_OS_UNIX
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // A soft limit of 1024 leaves 960 for clients; one of 50 gives -14, which is raised to 0,
        // so that isFull() holds at once.
        const qint64 usable = qint64(limit.rlim_cur) - ReservedDescriptors;
        return int(qBound(qint64(0), usable, qint64(std::numeric_limits<int>::max())));
    }
#endif
    return std::numeric_limits<int>::max();
}

void QTarvelServerBase::pauseForDescriptors(
    QTarvelTransportLimits::Category category, const char *who, const std::function<void()> &resume)
{
    if (m_resume)
        return;
    qTarvelWarning(category,
        "%s: no file descriptor is left for another client (limit: %d clients); accepting "
        "again once one is free",
        who, maxClients());
    m_resume = resume;
    // Descriptors that the host frees elsewhere say nothing: look again after a while.
    QTimer::singleShot(1000, m_server, [this] { descriptorFreed(); });
}

void QTarvelServerBase::descriptorFreed()
{
    // Emptied before the call, so that resume can pause again when accepting still fails.
    if (const std::function<void()> resume = std::exchange(m_resume, {}))
        resume();
}

QTarvelServerBase::~QTarvelServerBase() = default;

void QTarvelServerBase::addClient(
    QTarvelAbstractTransport *transport, const std::function<bool()> &isConnected)
{
    m_clients.append(transport);
    // An application may delete a transport itself, e.g. from clientConnected().
    QObject::connect(transport, &QObject::destroyed, m_server,
        [this, transport] { m_clients.removeOne(transport); });
    if (m_channel)
        m_channel->connectTo(transport);
    clientConnected(transport);
    // The announcement may have led to the transport's removal or deletion, so its address is
    // looked up before anything else is done with it.
    if (m_clients.contains(transport) && !isConnected())
        removeClient(transport);
}

void QTarvelServerBase::removeClient(QTarvelAbstractTransport *transport)
{
    // Off the list first: a second call, or the later destroyed signal, finds nothing to do.
    if (!m_clients.removeOne(transport))
        return;
    if (m_channel)
        m_channel->disconnectFrom(transport);
    clientDisconnected(transport);
    transport->deleteLater();
    descriptorFreed();
}

void QTarvelServerBase::deleteClients()
{
    // A socket that closes while it is deleted says that its client went; the emptied
    // list makes removeClient() ignore it.
    const QVector<QTarvelAbstractTransport *> clients = std::exchange(m_clients, {});
    for (QTarvelAbstractTransport *transport : clients) {
        if (m_channel)
            m_channel->disconnectFrom(transport);
        delete transport;
    }
}

QT_END_NAMESPACE
