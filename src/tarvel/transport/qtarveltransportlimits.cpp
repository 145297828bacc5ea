// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarveltransportlimits_p.h"
#include "qtarvellog_p.h"
#include "qtarvelmessagereader_p.h"

QT_BEGIN_NAMESPACE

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
    Category category, const char *who, const char *reason, qint64 limit)
{
    if (m_closing)
        return false;
    m_closing = true;
    qTarvelWarning(category, "%s: closing the connection of a client that %s (limit: %lld bytes)",
        who, reason, limit);
    return true;
}

QT_END_NAMESPACE
