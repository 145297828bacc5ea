// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "warningcatcher.h"

namespace {
// Diverts matching warnings into the live catcher's list by replacing Qt's message handler between
// construction and destruction. The handler is static, so it reaches that catcher through this
// pointer.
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
    // Restored before s_current is cleared, because handler() drops messages when it finds no
    // catcher.
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
}

QStringList WarningCatcher::take()
{
    QStringList taken;
    // Leaves m_warnings empty, so the next call returns only later warnings.
    taken.swap(m_warnings);
    return taken;
}

void WarningCatcher::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The library writes through its categories qt.tarvel.*; Qt's own warnings come as "default".
    const bool ours = qstrcmp(context.category, "default") == 0
        || qstrncmp(context.category, "qt.tarvel.", 10) == 0;
    if (type == QtWarningMsg && s_current && ours) {
        s_current->m_warnings.append(text);
        return;
    }
    // Other severities and categories still reach the handler that was installed before.
    if (s_current && s_current->m_previous)
        s_current->m_previous(type, context, text);
}
