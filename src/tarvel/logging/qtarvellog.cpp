// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvellog_p.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QVector>

#include <iterator>

// Defines the core library's log categories, makes what clients sent fit for a log line, and keeps
// the state by which warnings are limited per client. Text goes through capped() or debugText(),
// which cut it and append its full length with cutMarker(). Limiters enter themselves in one
// shared registry so that forgetClient() can reach them, while a thread-local pointer, set by
// QTarvelLogClientScope, tells a limiter whose count a line belongs to.
QT_BEGIN_NAMESPACE

Q_LOGGING_CATEGORY(lcDispatch, "qt.tarvel.dispatch")
Q_LOGGING_CATEGORY(lcInvocation, "qt.tarvel.invocation")
Q_LOGGING_CATEGORY(lcConversion, "qt.tarvel.conversion")
Q_LOGGING_CATEGORY(lcDescriptions, "qt.tarvel.descriptions")
Q_LOGGING_CATEGORY(lcSignalRelay, "qt.tarvel.signals")
Q_LOGGING_CATEGORY(lcUpdates, "qt.tarvel.updates")
Q_LOGGING_CATEGORY(lcLifetime, "qt.tarvel.lifetime")
Q_LOGGING_CATEGORY(lcQml, "qt.tarvel.qml")
Q_LOGGING_CATEGORY(lcMessages, "qt.tarvel.messages")

const QLoggingCategory &QTarvelLog::dispatch()
{
    return lcDispatch();
}
const QLoggingCategory &QTarvelLog::invocation()
{
    return lcInvocation();
}
const QLoggingCategory &QTarvelLog::conversion()
{
    return lcConversion();
}
const QLoggingCategory &QTarvelLog::descriptions()
{
    return lcDescriptions();
}
const QLoggingCategory &QTarvelLog::signalRelay()
{
    return lcSignalRelay();
}
const QLoggingCategory &QTarvelLog::updates()
{
    return lcUpdates();
}
const QLoggingCategory &QTarvelLog::lifetime()
{
    return lcLifetime();
}
const QLoggingCategory &QTarvelLog::qml()
{
    return lcQml();
}
const QLoggingCategory &QTarvelLog::messages()
{
    return lcMessages();
}

QString QTarvelLog::clientName(const QObject *transport)
{
    if (!transport)
        return QStringLiteral("the host");
    if (!transport->objectName().isEmpty())
        return transport->objectName();
    return QStringLiteral("%1(0x%2)")
        .arg(QLatin1String(transport->metaObject()->className()))
        .arg(quintptr(transport), 0, 16);
}

// Capping comes before escaping, so debugText() gets at most 512 bytes and the marker, and its own
// limit of 1024 is not reached here. The byte count written is that of the whole text.
void QTarvelLog::traceMessage(
    const QByteArray &direction, const QObject *transport, int type, const QByteArray &text)
{
    // Indexed by the message type, so the order matters: 6 gives invokeMethod, 10 gives response,
    // and -1 or 11 gives unknown.
    static const char *const typeNames[]
        = {"invalid", "signal", "propertyUpdate", "init", "idle", "debug", "invokeMethod",
            "connectToSignal", "disconnectFromSignal", "setProperty", "response"};
    const char *name = type >= 0 && type < int(std::size(typeNames)) ? typeNames[type] : "unknown";
    // Control characters in the text could end the line or drive the terminal.
    qCDebug(lcMessages).noquote().nospace()
        << QString::fromUtf8(direction) << ' ' << clientName(transport) << ": " << name << " (type "
        << type << "), " << text.size() << " bytes: " << debugText(QString::fromUtf8(capped(text)));
}

namespace {

QByteArray cutMarker(qsizetype total)
{
    return "... (" + QByteArray::number(qint64(total)) + " in all)";
}

} // namespace

QByteArray QTarvelLog::quoted(const QJsonObject &message)
{
    return capped(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

QByteArray QTarvelLog::capped(const QByteArray &text)
{
    if (text.size() <= maximumQuotedLength)
        return text;
    // Byte 512 exists, as the text is longer than the cap, and is the first to be dropped. If a
    // three-byte character fills bytes 511 to 513, cut steps back to 511 and the whole character
    // goes.
    int cut = maximumQuotedLength;
    // Never in the middle of a UTF-8 sequence.
    while (cut > 0 && (uchar(text.at(cut)) & 0xC0) == 0x80)
        --cut;
    return text.left(cut) + cutMarker(text.size());
}

QString QTarvelLog::capped(const QString &text)
{
    if (text.size() <= maximumQuotedLength)
        return text;
    int cut = maximumQuotedLength;
    // A low surrogate here has its high half just before the cut; both go, which leaves 511
    // characters.
    if (text.at(cut).isLowSurrogate())
        --cut;
    return text.left(cut) + QString::fromLatin1(cutMarker(text.size()));
}

QString QTarvelLog::debugText(const QString &text)
{
    QString escaped;
    // Limits the characters read, not those written: 1024 control characters without a short form
    // come out as 6144.
    const int length = qMin(int(text.size()), maximumDebugTextLength);
    escaped.reserve(length);
    for (int i = 0; i < length; ++i) {
        const QChar c = text.at(i);
        // C0 and C1 controls could end the line or drive the terminal.
        if (c.unicode() >= 0x20 && (c.unicode() < 0x7F || c.unicode() > 0x9F)) {
            escaped.append(c);
            continue;
        }
        switch (c.unicode()) {
        case '\n':
            escaped.append(QLatin1String("\\n"));
            break;
        case '\r':
            escaped.append(QLatin1String("\\r"));
            break;
        case '\t':
            escaped.append(QLatin1String("\\t"));
            break;
        default:
            escaped.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
        }
    }
    if (text.size() > length) {
        // Only a cut text gets here, so escaped is not empty; a high surrogate at its end would
        // stand without its other half.
        if (escaped.at(escaped.size() - 1).isHighSurrogate())
            escaped.chop(1);
        escaped.append(QString::fromLatin1(cutMarker(text.size())));
    }
    return escaped;
}

QString QTarvelLog::valueText(const QJsonValue &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return capped(text);
}

namespace {
thread_local const void *currentLogClient = nullptr;

struct LimiterRegistry
{
    // Locked before a limiter's own mutex, as forgetClient() does; taking the two in the opposite
    // order elsewhere could deadlock.
    QBasicMutex mutex;
    QVector<QTarvelLogLimiter *> limiters;
};

// Made by the first limiter, so that it outlives every limiter.
LimiterRegistry &limiterRegistry()
{
    static LimiterRegistry registry;
    return registry;
}
} // namespace

QTarvelLogLimiter::QTarvelLogLimiter()
{
    LimiterRegistry &registry = limiterRegistry();
    const QMutexLocker locker(&registry.mutex);
    registry.limiters.append(this);
}

QTarvelLogLimiter::~QTarvelLogLimiter()
{
    LimiterRegistry &registry = limiterRegistry();
    const QMutexLocker locker(&registry.mutex);
    registry.limiters.removeOne(this);
}

// The client serves only as a key and is not dereferenced. Its lines stay counted in m_written, so
// the site's budget is not refunded within the window.
void QTarvelLogLimiter::forgetClient(const void *client)
{
    LimiterRegistry &registry = limiterRegistry();
    const QMutexLocker locker(&registry.mutex);
    for (QTarvelLogLimiter *limiter : qAsConst(registry.limiters)) {
        const QMutexLocker limiterLocker(&limiter->m_mutex);
        limiter->m_writtenByClient.remove(client);
    }
}

// Scopes may nest: each puts back the client it found, so they must end in reverse order and in
// the thread that began them.
QTarvelLogClientScope::QTarvelLogClientScope(const void *client)
    : m_previous(currentLogClient)
{
    currentLogClient = client;
}

QTarvelLogClientScope::~QTarvelLogClientScope()
{
    currentLogClient = m_previous;
}

const void *QTarvelLogClientScope::current()
{
    return currentLogClient;
}

QT_END_NAMESPACE
