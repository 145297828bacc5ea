// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarveltransportlimits_p.h"
#include "qtarveltransportlog_p.h"
#include "qtarvelmessagereader_p.h"

// Accounts for what each client holds and has a client closed that goes over a limit or past a
// deadline. A transport joins a server's shared limits once, then reports through received(),
// admitsWrite() and unreadOutput(); each report changes the server's total by the difference to
// the old share, so a total stays the sum of its members' shares. A failed check goes through
// closeFor() to the transport's closer, which is to call breach(); that returns the shares and
// makes later reports do nothing. One single-shot timer per client serves both timeouts.
QT_BEGIN_NAMESPACE

void QTarvelServerLimits::setIncomingMessageTimeout(int ms)
{
    m_incomingMessageTimeout = qMax(0, ms);
    // A shorter timeout can bring a deadline forward, so each member's timer is looked at again.
    // With a longer one the running timer fires early and timedOut() arms it anew.
    for (QTarvelTransportLimits *member : qAsConst(m_members))
        member->armTimer();
}

void QTarvelServerLimits::setIdleTimeout(int ms)
{
    m_idleTimeout = qMax(0, ms);
    for (QTarvelTransportLimits *member : qAsConst(m_members))
        member->armTimer();
}

bool QTarvelServerLimits::hold(QTarvelTransportLimits *member, Kind kind, qint64 bytes)
{
    if (!m_members.contains(member))
        return true;
    qint64 &held = member->m_held[kind];
    // The member's old share is swapped for the new one. With a budget of 100, a total of 90 and a
    // share of 20, growing to 40 would make 110 and is refused, while shrinking to 10 makes 80.
    // Shrinking passes even when the budget has been lowered below the total.
    const qint64 total = m_total[kind] - held + bytes;
    if (bytes > held && total > m_maxBytes[kind])
        return false;
    m_total[kind] = total;
    held = bytes;
    return true;
}

void QTarvelServerLimits::join(QTarvelTransportLimits *member)
{
    m_members.insert(member);
}

void QTarvelServerLimits::leave(QTarvelTransportLimits *member)
{
    // Both breach() and the destructor come here; the second finds no member, so the shares are
    // subtracted once.
    if (!m_members.remove(member))
        return;
    m_total[Incoming] -= member->m_held[Incoming];
    m_total[Outgoing] -= member->m_held[Outgoing];
    member->m_held[Incoming] = 0;
    member->m_held[Outgoing] = 0;
}

QTarvelTransportLimits::~QTarvelTransportLimits()
{
    if (m_server)
        m_server->leave(this);
    delete m_timer;
}

void QTarvelTransportLimits::setMaxIncomingMessageSize(qint64 bytes)
{
    m_maxIncomingMessageSize = qBound(qint64(0), bytes, LargestIncomingMessageSize);
}

bool QTarvelTransportLimits::read(
    const QByteArray &text, QJsonObject *message, QString *reason) const
{
    return QTarvelMessageReader::read(text, message, reason, m_maxNestingDepth);
}

bool QTarvelTransportLimits::breach(
    Category category, const char *who, const char *reason, qint64 limit, const char *unit)
{
    if (m_closing)
        return false;
    m_closing = true;
    // What a closing client held is the others' again at once, not when its socket goes.
    if (m_server)
        m_server->leave(this);
    if (m_timer)
        m_timer->stop();
    qTarvelClientWarning(m_client, category,
        "%s: closing the connection of a client that %s (limit: %lld %s)", who, reason, limit,
        unit);
    return true;
}

void QTarvelTransportLimits::joinServer(
    const QSharedPointer<QTarvelServerLimits> &server, QObject *owner, const Closer &close)
{
    if (m_server || !server)
        return;
    m_server = server;
    m_server->join(this);
    m_close = close;
    m_timer = new QTimer(owner);
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, owner, [this] { timedOut(); });
    // The idle timeout counts from joining, so it also covers a client that never sends anything.
    m_lastReceived.start();
    armTimer();
}

void QTarvelTransportLimits::received(qint64 unfinished, bool finishedMessage)
{
    if (m_closing || !m_server)
        return;
    m_lastReceived.restart();
    // More bytes of the same message leave its clock running, so a slow trickle does not put off
    // the deadline. Bytes left over after a finished message belong to a new one, which starts the
    // clock again.
    if (unfinished == 0)
        m_messageStarted.invalidate();
    else if (finishedMessage || !m_messageStarted.isValid())
        m_messageStarted.start();
    if (!m_server->hold(this, QTarvelServerLimits::Incoming, unfinished)) {
        closeFor("would take the unfinished messages of all clients past the server's budget",
            m_server->maxUnfinishedIncomingBytes(), "bytes");
        return;
    }
    armTimer();
}

bool QTarvelTransportLimits::admitsWrite(qint64 unread)
{
    if (m_closing)
        return false;
    if (unread > m_maxOutgoingBufferSize) {
        closeFor("does not read what it is sent", m_maxOutgoingBufferSize, "bytes");
        return false;
    }
    if (!m_server)
        return true;
    // The total has to include this client's current output before it is compared with the budget.
    unreadOutput(unread);
    // Only a client that has output waiting already can be the one holding too much.
    if (unread > 0
        && m_server->total(QTarvelServerLimits::Outgoing) > m_server->maxUnreadOutgoingBytes()) {
        closeFor("would take the unread output of all clients past the server's budget",
            m_server->maxUnreadOutgoingBytes(), "bytes");
        return false;
    }
    return true;
}

void QTarvelTransportLimits::unreadOutput(qint64 unread)
{
    if (m_closing || !m_server)
        return;
    // Recorded even past the budget: the write that made it was admitted, and the next
    // write to this client is refused.
    qint64 &held = m_held[QTarvelServerLimits::Outgoing];
    m_server->m_total[QTarvelServerLimits::Outgoing] += unread - held;
    held = unread;
}

void QTarvelTransportLimits::closeFor(const char *reason, qint64 limit, const char *unit)
{
    if (m_close)
        m_close(reason, limit, unit);
}

void QTarvelTransportLimits::armTimer()
{
    if (!m_timer || m_closing || !m_server)
        return;
    constexpr qint64 none = std::numeric_limits<qint64>::max();
    qint64 remaining = none;
    const int messageTimeout = m_server->incomingMessageTimeout();
    // For example, a message timeout of 30000 ms with 12000 gone and an idle timeout of 60000 ms
    // with 1000 gone leave 18000 and 59000, so the timer is set for 18000.
    if (messageTimeout > 0 && m_messageStarted.isValid())
        remaining = qMin(remaining, messageTimeout - m_messageStarted.elapsed());
    const int idleTimeout = m_server->idleTimeout();
    if (idleTimeout > 0)
        remaining = qMin(remaining, idleTimeout - m_lastReceived.elapsed());
    if (remaining == none) {
        m_timer->stop();
        return;
    }
    // A deadline already past counts as 0, so the closing happens from the event loop. The timeout
    // setters rely on that: closing takes a member out of the set they are walking.
    remaining = qMax(qint64(0), remaining);
    // A deadline that moved later is found when the timer fires: no restart per read.
    if (m_timer->isActive() && m_timer->remainingTime() <= remaining)
        return;
    m_timer->start(int(remaining));
}

void QTarvelTransportLimits::timedOut()
{
    if (m_closing || !m_server)
        return;
    const int messageTimeout = m_server->incomingMessageTimeout();
    // Checked first, so a client past both deadlines is closed for its unfinished message.
    if (messageTimeout > 0 && m_messageStarted.isValid()
        && m_messageStarted.elapsed() >= messageTimeout) {
        closeFor("takes too long to finish a message", messageTimeout, "ms");
        return;
    }
    const int idleTimeout = m_server->idleTimeout();
    if (idleTimeout > 0 && m_lastReceived.elapsed() >= idleTimeout) {
        closeFor("has sent nothing for too long", idleTimeout, "ms");
        return;
    }
    // Early, or a deadline that moved later since the timer was started.
    armTimer();
}

QT_END_NAMESPACE
