// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef SIGNALWATCHER_H
#define SIGNALWATCHER_H

#include <QtCore/QObject>
#include <QtCore/QVector>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

// Turns SIGINT and SIGTERM into a Qt signal, delivered from the event loop: the handler only
// writes the signal number into a socket pair that a QSocketNotifier watches. On systems
// without Unix signals it never emits.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(const QVector<int> &signalNumbers, QObject *parent = nullptr);
    ~SignalWatcher() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readSignal();

    QVector<int> m_signalNumbers;
    QSocketNotifier *m_notifier = nullptr;
};

#endif // SIGNALWATCHER_H
