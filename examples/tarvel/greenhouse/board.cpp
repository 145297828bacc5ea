// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "board.h"

#include <QtCore/QTime>
#include <QtCore/QTimerEvent>

// Holds the board's state and announces changes by signal. A one-second timer renews the clock
// text, and its timeChanged() also serves uptime(), which is worked out from the elapsed timer on
// each read. The setters stay silent when nothing changes.
Board::Board(QObject *parent)
    : QObject(parent)
    , m_title(QStringLiteral("Greenhouse No. 3"))
    , m_time(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))
{
    m_started.start();
    m_clock.start(1000, this);
}

void Board::setTitle(const QString &title)
{
    // Runs of white space shrink to one space before the cut to 80 characters, so a title of
    // blanks only counts as empty and is ignored.
    const QString simplified = title.simplified().left(80);
    if (simplified.isEmpty() || simplified == m_title)
        return;
    m_title = simplified;
    Q_EMIT titleChanged(m_title);
}

int Board::uptime() const
{
    return int(m_started.elapsed() / 1000);
}

void Board::setClients(int clients)
{
    if (clients == m_clients)
        return;
    m_clients = clients;
    Q_EMIT clientsChanged(m_clients);
}

QString Board::greet(const QString &name) const
{
    const QString who
        = name.simplified().isEmpty() ? QStringLiteral("stranger") : name.simplified();
    return QStringLiteral("Hello, %1! Welcome to %2.").arg(who, m_title);
}

void Board::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_clock.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    Q_EMIT timeChanged();
}
