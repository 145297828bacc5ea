// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef PROBEHOST_H
#define PROBEHOST_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/QJSValue>

class QMetaObjectPublisher;
class QTarvel;
class RecordingTransport;

// A named object with a notified property, a script value property, a factory of further
// probes and two invokables that tell objects apart by name.
class Probe : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QJSValue script READ script NOTIFY scriptChanged)
public:
    explicit Probe(const QString &name = QString(), QObject *parent = nullptr);

    int value() const { return m_value; }
    void setValue(int value);
    QJSValue script() const { return m_script; }
    void setScript(const QJSValue &script);

    Q_INVOKABLE QObject *make(const QString &name) { return new Probe(name, this); }
    Q_INVOKABLE QString who() const { return objectName(); }
    Q_INVOKABLE QString whoIs(QObject *object) const
    {
        return object ? object->objectName() : QStringLiteral("nobody");
    }

Q_SIGNALS:
    void valueChanged();
    void scriptChanged();

private:
    int m_value = 1;
    QJSValue m_script;
};

// A channel of its own with a Probe registered as "probe" and one connected transport
// that has not sent init yet.
class ProbeHost
{
public:
    ProbeHost();
    ~ProbeHost();
    ProbeHost(const ProbeHost &) = delete;
    ProbeHost &operator=(const ProbeHost &) = delete;

    QMetaObjectPublisher *publisher() const;

    QTarvel *channel;
    RecordingTransport *transport;
    Probe *probe;
};

#endif // PROBEHOST_H
