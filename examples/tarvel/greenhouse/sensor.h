// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef SENSOR_H
#define SENSOR_H

#include <QtCore/QBasicTimer>
#include <QtCore/QObject>
#include <QtCore/QVariant>
#include <QtCore/QVector>

// A simulated thermometer that takes a reading every second on its own. Readings, history
// and threshold are reported in the unit a client chooses.
class Sensor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double temperature READ temperature NOTIFY temperatureChanged)
    Q_PROPERTY(QVariantList history READ history NOTIFY temperatureChanged)
    Q_PROPERTY(Unit unit READ unit WRITE setUnit NOTIFY unitChanged)
    Q_PROPERTY(double threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
public:
    enum Unit { Celsius, Fahrenheit };
    Q_ENUM(Unit)

    explicit Sensor(QObject *parent = nullptr);

    double temperature() const;
    QVariantList history() const;
    Unit unit() const { return m_unit; }
    void setUnit(Unit unit);
    double threshold() const;
    void setThreshold(double threshold);
    bool isRunning() const { return m_timer.isActive(); }
    void setRunning(bool running);

public Q_SLOTS:
    void sample();

Q_SIGNALS:
    void temperatureChanged();
    void unitChanged(Sensor::Unit unit);
    void thresholdChanged(double threshold);
    void runningChanged(bool running);
    void thresholdCrossed(double temperature, bool rising);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    double toUnit(double celsius) const;

    QVector<double> m_readings; // degrees Celsius, oldest first
    double m_thresholdCelsius = 23.0;
    Unit m_unit = Celsius;
    QBasicTimer m_timer;
};

#endif // SENSOR_H
