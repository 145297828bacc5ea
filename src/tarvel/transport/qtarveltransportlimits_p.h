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

#include <QtCore/QLoggingCategory>

#include <limits>

QT_BEGIN_NAMESPACE

class QByteArray;
class QJsonObject;
class QString;

// What one client of a transport may cost the host: the size of a message it sends, how
// deep that message nests, and how much output may wait for it unread. Shared by the
// transports of the sibling libraries, so that their settings mean the same. Once a
// limit is breached the transport is closing: it reads and writes nothing more.
class Q_TARVEL_EXPORT QTarvelTransportLimits
{
public:
    static constexpr qint64 DefaultMaxIncomingMessageSize = 8 * 1024 * 1024;
    static constexpr qint64 DefaultMaxOutgoingBufferSize = 16 * 1024 * 1024;
    // The largest message that a transport can take in: what a QByteArray holds, less
    // room for a frame header.
    static constexpr qint64 LargestIncomingMessageSize = std::numeric_limits<int>::max() - 8;

    qint64 maxIncomingMessageSize() const { return m_maxIncomingMessageSize; }
    // Bounded to 0 .. LargestIncomingMessageSize.
    void setMaxIncomingMessageSize(qint64 bytes);
    int maxNestingDepth() const { return m_maxNestingDepth; }
    void setMaxNestingDepth(int depth) { m_maxNestingDepth = depth; }
    qint64 maxOutgoingBufferSize() const { return m_maxOutgoingBufferSize; }
    void setMaxOutgoingBufferSize(qint64 bytes) { m_maxOutgoingBufferSize = bytes; }

    bool admitsIncoming(qint64 bytes) const { return bytes <= m_maxIncomingMessageSize; }
    bool admitsOutgoing(qint64 bufferedBytes) const
    {
        return bufferedBytes <= m_maxOutgoingBufferSize;
    }

    // Reads one incoming message within the nesting limit (QTarvelMessageReader::read()).
    bool read(const QByteArray &text, QJsonObject *message, QString *reason) const;

    bool isClosing() const { return m_closing; }
    // Records a breach of limit, which the client did as reason says ("does not read what
    // it is sent"), and logs it in category as said by the transport named who. Returns
    // false, logging nothing, when the transport is closing already.
    using Category = const QLoggingCategory &(*)();
    bool breach(Category category, const char *who, const char *reason, qint64 limit);

private:
    qint64 m_maxIncomingMessageSize = DefaultMaxIncomingMessageSize;
    qint64 m_maxOutgoingBufferSize = DefaultMaxOutgoingBufferSize;
    int m_maxNestingDepth = QTarvelAbstractTransport::DefaultMaxNestingDepth;
    bool m_closing = false;
};

QT_END_NAMESPACE

#endif // QTARVELTRANSPORTLIMITS_P_H
