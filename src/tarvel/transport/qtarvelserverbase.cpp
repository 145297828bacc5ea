// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelserverbase_p.h"
#include "qtarvelabstracttransport.h"

#include <utility>

QT_BEGIN_NAMESPACE

QTarvelServerBase::QTarvelServerBase(QObject *server, QTarvel *channel)
    : m_server(server)
    , m_channel(channel)
{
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
    if (m_clients.contains(transport) && !isConnected())
        removeClient(transport);
}

void QTarvelServerBase::removeClient(QTarvelAbstractTransport *transport)
{
    if (!m_clients.removeOne(transport))
        return;
    if (m_channel)
        m_channel->disconnectFrom(transport);
    clientDisconnected(transport);
    transport->deleteLater();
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
