// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "board.h"

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelReply>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTime>
#include <QtCore/QTimer>
#include <QtCore/QTimerEvent>

#include <memory>

// Keeps a few live values and signals each change, so that observers need not poll. The one-second
// timer started here refreshes the clock text, and its signal also stands for the uptime, which is
// computed when read. Title and client count are signalled only when they really change.
// Irrigation runs beside this, each call on a timer of its own that answers through a delayed
// reply.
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
    // Both arguments go in with one pass, so a name such as "%2" is greeted as it stands and not
    // replaced by the title.
    return QStringLiteral("Hello, %1! Welcome to %2.").arg(who, m_title);
}

void Board::irrigate(int seconds)
{
    QTarvelReply reply = QTarvel::delayReply();
    // Clamping turns 0 into 1 s and 100 into 30 s, and keeps the percentage below from dividing by
    // zero.
    const qint64 duration = qBound(1, seconds, 30) * 1000;
    auto *run = new QTimer(this);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    // A cancelled run stops where it is; the client has its answer already.
    reply.onCancelled(run, [run] { run->deleteLater(); });
    connect(run, &QTimer::timeout, run, [reply, run, elapsed, duration]() mutable {
        // Capped, so that a late last tick reports exactly 100 before the reply resolves.
        const qint64 done = qMin(elapsed->elapsed(), duration);
        reply.progress(int(done * 100 / duration));
        if (done < duration)
            return;
        // A 10 s run answers 15.0.
        reply.resolve(double(duration) / 1000 * 1.5);
        run->deleteLater();
    });
    run->start(100);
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
