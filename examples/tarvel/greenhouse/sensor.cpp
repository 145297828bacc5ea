// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "sensor.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QTimerEvent>
#include <QtCore/QtMath>

namespace {
// Simulates a thermometer by extending a random walk once a second and announcing each reading.
// Readings and threshold are stored in Celsius and converted by toUnit() on the way out, so a
// change of unit rewrites no data. The timer drives sample(), which callers may also invoke
// directly. The list of readings must never be empty, because temperature() and sample() use its
// last element.
constexpr int historyLength = 60;
constexpr double restingCelsius = 22.0;

// Rounds to two decimals: 22.456 becomes 2246 / 100.0 = 22.46.
double rounded(double value)
{
    return qRound(value * 100) / 100.0;
}
} // namespace

Sensor::Sensor(QObject *parent)
    : QObject(parent)
{
    // Known to the meta-type system before a client connects to unitChanged.
    qRegisterMetaType<Sensor::Unit>();
    // The seed that sample() builds on. With the 29 samples below it makes 30 readings, half of a
    // full history.
    m_readings.append(restingCelsius);
    for (int i = 1; i < historyLength / 2; ++i)
        sample();
    m_timer.start(1000, this);
}

double Sensor::temperature() const
{
    return rounded(toUnit(m_readings.last()));
}

QVariantList Sensor::history() const
{
    QVariantList list;
    list.reserve(m_readings.size());
    for (double reading : m_readings)
        list.append(rounded(toUnit(reading)));
    return list;
}

void Sensor::setUnit(Unit unit)
{
    if (unit == m_unit)
        return;
    m_unit = unit;
    Q_EMIT unitChanged(m_unit);
    // The stored Celsius values are unchanged but now read differently: a threshold of 23 is
    // reported as 73.4 in Fahrenheit.
    Q_EMIT thresholdChanged(threshold());
    Q_EMIT temperatureChanged();
}

double Sensor::threshold() const
{
    return rounded(toUnit(m_thresholdCelsius));
}

void Sensor::setThreshold(double threshold)
{
    if (!qIsFinite(threshold))
        return;
    // The argument is in the current unit: 77 in Fahrenheit is stored as 25.
    const double celsius = m_unit == Fahrenheit ? (threshold - 32) * 5 / 9 : threshold;
    if (qFuzzyCompare(celsius, m_thresholdCelsius))
        return;
    m_thresholdCelsius = celsius;
    Q_EMIT thresholdChanged(this->threshold());
}

void Sensor::setRunning(bool running)
{
    if (running == isRunning())
        return;
    if (running)
        m_timer.start(1000, this);
    else
        m_timer.stop();
    Q_EMIT runningChanged(running);
}

void Sensor::sample()
{
    // A random walk that drifts back towards the resting temperature.
    const double previous = m_readings.last();
    // The random part lies between -0.4 and 0.4. The pull adds 5% of the distance to rest, so at
    // 24 it is -0.1.
    const double step = (QRandomGenerator::global()->generateDouble() - 0.5) * 0.8;
    const double next = previous + step + (restingCelsius - previous) * 0.05;
    m_readings.append(next);
    if (m_readings.size() > historyLength)
        m_readings.removeFirst();
    Q_EMIT temperatureChanged();

    // Reports only the crossing itself: with a threshold of 23, going from 22.9 to 23 is rising,
    // and a following 23.1 is silent.
    if (previous < m_thresholdCelsius && next >= m_thresholdCelsius)
        Q_EMIT thresholdCrossed(temperature(), true);
    else if (previous >= m_thresholdCelsius && next < m_thresholdCelsius)
        Q_EMIT thresholdCrossed(temperature(), false);
}

void Sensor::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer.timerId())
        sample();
    else
        QObject::timerEvent(event);
}

double Sensor::toUnit(double celsius) const
{
    return m_unit == Fahrenheit ? celsius * 9 / 5 + 32 : celsius;
}
