// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "probehost.h"
#include "recordingtransport.h"

#include <QtTarvel/QTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qtarvel_p.h>

// Wires a channel, a recording transport and a probe together for a test and takes them down
// again. The probe's setters emit their signal even when the value is unchanged.
Probe::Probe(const QString &name, QObject *parent)
    : QObject(parent)
{
    setObjectName(name);
}

void Probe::setValue(int value)
{
    m_value = value;
    Q_EMIT valueChanged();
}

void Probe::setScript(const QJSValue &script)
{
    m_script = script;
    Q_EMIT scriptChanged();
}

ProbeHost::ProbeHost()
    : channel(new QTarvel)
    , transport(new RecordingTransport)
    , probe(new Probe(QStringLiteral("probe")))
{
    channel->registerObject(QStringLiteral("probe"), probe);
    channel->connectTo(transport);
}

ProbeHost::~ProbeHost()
{
    // The channel goes first, while the transport and the probe it refers to still exist.
    delete channel;
    delete transport;
    delete probe;
}

QMetaObjectPublisher *ProbeHost::publisher() const
{
    return QTarvelPrivate::get(channel)->publisher;
}
