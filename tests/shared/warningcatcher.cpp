// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "warningcatcher.h"

namespace {
WarningCatcher *s_current = nullptr;
}

WarningCatcher::WarningCatcher()
{
    Q_ASSERT(!s_current);
    s_current = this;
    m_previous = qInstallMessageHandler(&WarningCatcher::handler);
}

WarningCatcher::~WarningCatcher()
{
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
}

QStringList WarningCatcher::take()
{
    QStringList taken;
    taken.swap(m_warnings);
    return taken;
}

void WarningCatcher::handler(QtMsgType type, const QMessageLogContext &context,
                             const QString &text)
{
    if (type == QtWarningMsg && s_current && qstrcmp(context.category, "default") == 0) {
        s_current->m_warnings.append(text);
        return;
    }
    if (s_current && s_current->m_previous)
        s_current->m_previous(type, context, text);
}
