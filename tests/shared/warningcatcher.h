// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef WARNINGCATCHER_H
#define WARNINGCATCHER_H

#include <QtCore/QDebug>
#include <QtCore/QStringList>

// Collects every warning written while it exists, Qt's and the library's, so a test can
// compare the exact texts, and that nothing else was written. Not nestable.
class WarningCatcher
{
public:
    WarningCatcher();
    ~WarningCatcher();

    QStringList warnings() const { return m_warnings; }
    QStringList take();
    void clear() { m_warnings.clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);
    QStringList m_warnings;
    QtMessageHandler m_previous;
};

// Qt's debug-stream text of a value, as it appears inside warnings.
template<typename T>
QString debugText(const T &value)
{
    QString text;
    QDebug(&text) << value;
    return text.trimmed();
}

#endif // WARNINGCATCHER_H
