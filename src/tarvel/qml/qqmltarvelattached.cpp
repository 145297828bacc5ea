// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qqmltarvelattached_p.h"

// Holds one object's id and signals real changes, on which a listening channel publishes the
// object again.
QT_BEGIN_NAMESPACE

QQmlTarvelAttached::QQmlTarvelAttached(QObject *parent)
    : QObject(parent)
{
}

QQmlTarvelAttached::~QQmlTarvelAttached() = default;

QString QQmlTarvelAttached::id() const
{
    return m_id;
}

void QQmlTarvelAttached::setId(const QString &id)
{
    if (id == m_id)
        return;
    // Stored before the signal, so slots calling id() read the new value.
    m_id = id;
    Q_EMIT idChanged(id);
}

QT_END_NAMESPACE

#include "moc_qqmltarvelattached_p.cpp"
