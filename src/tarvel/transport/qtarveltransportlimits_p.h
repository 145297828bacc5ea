// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELTRANSPORTLIMITS_P_H
#define QTARVELTRANSPORTLIMITS_P_H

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

#include "qtarvelabstracttransport.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QTimer>

#include <functional>
#include <limits>

QT_BEGIN_NAMESPACE

class QByteArray;
class QJsonObject;
class QString;
class QTarvelTransportLimits;

// What the clients of one server may cost the host together: the bytes of the messages
// they have begun and not finished, and the output that waits for them unread, each
// summed over all clients; and how long a message may take to arrive and a client may
// stay silent. Shared by a server and the transports of its clients, all in the
// server's thread. Each transport reports what it holds; the one that would take a sum
// past its budget is the one that is closed, so that the others do not notice.
class Q_TARVEL_EXPORT QTarvelServerLimits
{
    Q_DISABLE_COPY(QTarvelServerLimits)
public:
    static constexpr qint64 DefaultMaxUnfinishedIncomingBytes = 128 * 1024 * 1024;
    static constexpr qint64 DefaultMaxUnreadOutgoingBytes = 256 * 1024 * 1024;
    static constexpr int DefaultIncomingMessageTimeout = 30000;
    static constexpr int DefaultIdleTimeout = 0;

    QTarvelServerLimits() = default;

    qint64 maxUnfinishedIncomingBytes() const { return m_maxBytes[Incoming]; }
    void setMaxUnfinishedIncomingBytes(qint64 bytes)
    {
        m_maxBytes[Incoming] = qMax(qint64(0), bytes);
    }
    qint64 maxUnreadOutgoingBytes() const { return m_maxBytes[Outgoing]; }
    void setMaxUnreadOutgoingBytes(qint64 bytes) { m_maxBytes[Outgoing] = qMax(qint64(0), bytes); }
    // In milliseconds; 0 turns the timeout off.
    int incomingMessageTimeout() const { return m_incomingMessageTimeout; }
    void setIncomingMessageTimeout(int ms);
    int idleTimeout() const { return m_idleTimeout; }
    void setIdleTimeout(int ms);

    enum Kind { Incoming, Outgoing };
    qint64 total(Kind kind) const { return m_total[kind]; }

private:
    friend class QTarvelTransportLimits;
    // Records that member holds bytes of kind now. Returns false, recording nothing,
    // when that would take the sum past the budget; holding less always passes.
    bool hold(QTarvelTransportLimits *member, Kind kind, qint64 bytes);
    void join(QTarvelTransportLimits *member);
    void leave(QTarvelTransportLimits *member);

    // Each member keeps what it holds itself: reporting it takes no look-up on every write.
    QSet<QTarvelTransportLimits *> m_members;
    qint64 m_total[2] = {0, 0};
    qint64 m_maxBytes[2] = {DefaultMaxUnfinishedIncomingBytes, DefaultMaxUnreadOutgoingBytes};
    int m_incomingMessageTimeout = DefaultIncomingMessageTimeout;
    int m_idleTimeout = DefaultIdleTimeout;
};

// What one client of a transport may cost the host: the size of a message it sends, how
// deep that message nests, and how much output may wait for it unread; and, for a client
// of a server, its share of the server's limits. Shared by the transports of the sibling
// libraries, so that their settings mean the same. Once a limit is breached the
// transport is closing: it reads and writes nothing more.
class Q_TARVEL_EXPORT QTarvelTransportLimits
{
    Q_DISABLE_COPY(QTarvelTransportLimits)
public:
    static constexpr qint64 DefaultMaxIncomingMessageSize = 8 * 1024 * 1024;
    static constexpr qint64 DefaultMaxOutgoingBufferSize = 16 * 1024 * 1024;
    // The largest message that a transport can take in: what a QByteArray holds, less
    // room for a frame header.
    static constexpr qint64 LargestIncomingMessageSize = std::numeric_limits<int>::max() - 8;

    QTarvelTransportLimits() = default;
    ~QTarvelTransportLimits();

    qint64 maxIncomingMessageSize() const { return m_maxIncomingMessageSize; }
    // Bounded to 0 .. LargestIncomingMessageSize.
    void setMaxIncomingMessageSize(qint64 bytes);
    int maxNestingDepth() const { return m_maxNestingDepth; }
    void setMaxNestingDepth(int depth) { m_maxNestingDepth = depth; }
    qint64 maxOutgoingBufferSize() const { return m_maxOutgoingBufferSize; }
    void setMaxOutgoingBufferSize(qint64 bytes) { m_maxOutgoingBufferSize = bytes; }

    bool admitsIncoming(qint64 bytes) const { return bytes <= m_maxIncomingMessageSize; }

    // Reads one incoming message within the nesting limit (QTarvelMessageReader::read()).
    bool read(const QByteArray &text, QJsonObject *message, QString *reason) const;

    // The client that the limits are of, whose budget in the log their warnings count
    // against.
    void setClient(const QObject *client) { m_client = client; }

    bool isClosing() const { return m_closing; }
    // Records a breach of limit, which the client did as reason says ("does not read what
    // it is sent"), and logs it in category as said by the transport named who; unit
    // names what limit counts. Returns false, logging nothing, when the transport is
    // closing already.
    using Category = const QLoggingCategory &(*)();
    bool breach(Category category, const char *who, const char *reason, qint64 limit,
        const char *unit = "bytes");

    // How the transport closes for a breach that the limits find themselves: the
    // closer calls breach() and closes the connection.
    using Closer = std::function<void(const char *reason, qint64 limit, const char *unit)>;
    // Makes the client one of a server's, under server's limits. Its timers run in the
    // thread of owner, the transport.
    void joinServer(
        const QSharedPointer<QTarvelServerLimits> &server, QObject *owner, const Closer &close);

    // What the client holds after bytes came in: the bytes of a message it has begun and
    // not finished, and whether a message was finished since the last report. Closes
    // the transport when that passes the server's budget.
    void received(qint64 unfinished, bool finishedMessage);
    // Whether another message may be written to a client that has unread bytes waiting
    // already: the limits are measured before a write, so one answer larger than the
    // limit reaches a client that reads. Closes the transport when not.
    bool admitsWrite(qint64 unread);
    // What waits for the client unread after a write, or after the system took some.
    void unreadOutput(qint64 unread);

private:
    friend class QTarvelServerLimits;
    void closeFor(const char *reason, qint64 limit, const char *unit);
    void armTimer();
    void timedOut();

    qint64 m_maxIncomingMessageSize = DefaultMaxIncomingMessageSize;
    qint64 m_maxOutgoingBufferSize = DefaultMaxOutgoingBufferSize;
    int m_maxNestingDepth = QTarvelAbstractTransport::DefaultMaxNestingDepth;
    bool m_closing = false;
    const QObject *m_client = nullptr;

    QSharedPointer<QTarvelServerLimits> m_server;
    // What it holds of the server's budgets, by kind.
    qint64 m_held[2] = {0, 0};
    Closer m_close;
    QPointer<QTimer> m_timer;
    // Since when the unfinished message has been coming; invalid while none is.
    QElapsedTimer m_messageStarted;
    QElapsedTimer m_lastReceived;
};

QT_END_NAMESPACE

#endif // QTARVELTRANSPORTLIMITS_P_H
