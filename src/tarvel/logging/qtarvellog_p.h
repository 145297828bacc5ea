// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELLOG_P_H
#define QTARVELLOG_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the QtTarvel API. It exists purely as an
// implementation detail. This header file may change from version to
// version without notice, or even be removed.
//
// We mean it.
//

#include "qttarvelglobal.h"

#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMutex>
#include <QtCore/QString>

#include <chrono>

QT_BEGIN_NAMESPACE

class QJsonObject;
class QJsonValue;

// The logging categories of the core library, "qt.tarvel.<concern>", and the forms in
// which the modules' messages quote what a client sent: on one line and within a length
// cap. The transport libraries declare their own categories, "qt.tarvel.websockets" and
// "qt.tarvel.localsocket", and log through qTarvelWarning below.
class Q_TARVEL_EXPORT QTarvelLog
{
public:
    static const QLoggingCategory &dispatch(); // incoming messages and answers
    static const QLoggingCategory &invocation(); // method calls
    static const QLoggingCategory &conversion(); // arguments, property writes, unknown types
    static const QLoggingCategory &descriptions(); // object descriptions
    static const QLoggingCategory &signalRelay(); // signals relayed to clients
    static const QLoggingCategory &updates(); // property update batches
    static const QLoggingCategory &lifetime(); // published objects coming and going
    static const QLoggingCategory &qml(); // the QML channel
    // Every message in and out, at debug level: off unless enabled, as "qt.*" categories
    // are.
    static const QLoggingCategory &messages();

    // How the log names a client: the transport's object name, which the servers set to
    // the peer's address, or its class and address.
    static QString clientName(const QObject *transport);
    // Writes a line of the messages category; the caller checks that it is enabled, as
    // the text may cost a conversion.
    static void traceMessage(
        const QByteArray &direction, const QObject *transport, int type, const QByteArray &text);

    // Longest quotation of a client's message or value, in bytes of UTF-8.
    static constexpr int maximumQuotedLength = 512;
    // Longest text of a client's debug message, in characters.
    static constexpr int maximumDebugTextLength = 1024;

    // The message as compact JSON, cut at maximumQuotedLength.
    static QByteArray quoted(const QJsonObject &message);
    // The text cut at maximumQuotedLength characters.
    static QString capped(const QString &text);
    static QByteArray capped(const QByteArray &text);
    // The text of a client's debug message for a log line: control characters escaped,
    // cut at maximumDebugTextLength.
    static QString debugText(const QString &text);

    // A value in Qt's debug form, cut at maximumQuotedLength characters.
    static QString valueText(const QJsonValue &value);
    struct Value
    {
        const QJsonValue &value;
    };
};

inline QDebug operator<<(QDebug debug, const QTarvelLog::Value &value)
{
    const QDebugStateSaver saver(debug);
    debug.noquote() << QTarvelLog::valueText(value.value);
    return debug;
}

// The client whose message this thread is handling, while it does: the log's limits are
// kept per client, so that one client cannot use up the lines that tell of others.
class Q_TARVEL_EXPORT QTarvelLogClientScope
{
public:
    explicit QTarvelLogClientScope(const void *client);
    ~QTarvelLogClientScope();
    Q_DISABLE_COPY(QTarvelLogClientScope)
    // Null outside the handling of a client's message.
    static const void *current();

private:
    const void *m_previous;
};

// Keeps one kind of warning from flooding the log: at most `budget` lines of each client
// (and as many of the host's own) and `siteBudget` in all in a window of ten seconds;
// further ones are counted and dropped, and the count is written when the next line of
// that kind is.
class Q_TARVEL_EXPORT QTarvelLogLimiter
{
public:
    static constexpr int budget = 50;
    static constexpr int siteBudget = 1000;
    static constexpr std::chrono::milliseconds window {10000};

    QTarvelLogLimiter();
    ~QTarvelLogLimiter();
    Q_DISABLE_COPY(QTarvelLogLimiter)

    // The counts of a client that has gone, in every limiter: what a client leaves in the
    // log's limits goes with it, and a later client at its address starts afresh.
    static void forgetClient(const void *client);

    bool allow(const QLoggingCategory &category)
    {
        const QMutexLocker locker(&m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (now - m_windowStart >= window) {
            if (m_suppressed > 0) {
                QMessageLogger(nullptr, 0, nullptr, category.categoryName())
                    .warning("%d more warnings like the next one were suppressed", m_suppressed);
            }
            m_windowStart = now;
            m_written = 0;
            m_suppressed = 0;
            m_writtenByClient.clear();
        }
        if (m_written < siteBudget) {
            // Bounded: a client gets an entry only while the site's budget lasts.
            int &own = m_writtenByClient[QTarvelLogClientScope::current()];
            if (own < budget) {
                ++own;
                ++m_written;
                return true;
            }
        }
        if (m_suppressed++ == 0) {
            QMessageLogger(nullptr, 0, nullptr, category.categoryName())
                .warning("Further warnings like the last one are suppressed for a while");
        }
        return false;
    }

private:
    QBasicMutex m_mutex;
    std::chrono::steady_clock::time_point m_windowStart;
    int m_written = 0;
    int m_suppressed = 0;
    QHash<const void *, int> m_writtenByClient;
};

// qCWarning with a limiter of its own for each place it is written at.
#define qTarvelWarning(category, ...)                                                              \
    for (bool qt_tarvel_enabled = category().isWarningEnabled() && []() -> QTarvelLogLimiter & {   \
             static QTarvelLogLimiter limiter;                                                     \
             return limiter;                                                                       \
         }()                                                                                       \
                                                                               .allow(category()); \
         qt_tarvel_enabled; qt_tarvel_enabled = false)                                             \
    QMessageLogger(                                                                                \
        QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, category().categoryName())     \
        .warning(__VA_ARGS__)

QT_END_NAMESPACE

#endif // QTARVELLOG_P_H
