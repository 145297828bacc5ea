// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef BOARD_H
#define BOARD_H

#include <QtCore/QBasicTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QString>

// The greenhouse's notice board: a title that any client may change, the host's clock, how
// many clients are watching, and the irrigation, which takes seconds.
class Board : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString time READ time NOTIFY timeChanged)
    Q_PROPERTY(int uptime READ uptime NOTIFY timeChanged)
    Q_PROPERTY(int clients READ clients NOTIFY clientsChanged)
public:
    explicit Board(QObject *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString time() const { return m_time; }
    int uptime() const;
    int clients() const { return m_clients; }
    void setClients(int clients);

    Q_INVOKABLE QString greet(const QString &name) const;
    // Waters the beds for seconds (1 to 30), reporting the percentage done as progress;
    // answers the litres used. A client may cancel it.
    Q_INVOKABLE void irrigate(int seconds);

Q_SIGNALS:
    void titleChanged(const QString &title);
    void timeChanged();
    void clientsChanged(int clients);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    QString m_title;
    QString m_time;
    int m_clients = 0;
    QElapsedTimer m_started;
    QBasicTimer m_clock;
};

#endif // BOARD_H
