// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "fuzzclients.h"

#include "enginecensus.h"

#include <QtTarvel/QTarvel>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include <cstdio>
#include <cstdlib>

namespace {

void dropUnlessFatal(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg) {
        // Once this handler is installed, the text of a qFatal, such as the census in
        // checkRecords, reaches stderr only through this line.
        fprintf(stderr, "%s\n", qPrintable(text));
        abort();
    }
}

// Walks the value depth first and appends ids in the order met; an id met twice is listed twice.
void collectIds(const QJsonValue &value, QStringList *ids)
{
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectIds(element, ids);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.value(QLatin1String("__QObject*__")).toBool())
            ids->append(object.value(QLatin1String("id")).toString());
        // A marked object is searched too, since its data can hold further wrapped objects.
        for (const QJsonValue &member : object)
            collectIds(member, ids);
    }
}

} // namespace

void silenceMessages()
{
    qInstallMessageHandler(dropUnlessFatal);
}

// Trimming runs once, after all transports are read: 41 ids become 21, 100 become 80. Callers that
// inspect the recorded messages must do so before this call.
void HandedOutIds::collectFrom(const Transports &transports)
{
    for (const auto &transport : transports) {
        for (const QJsonObject &sent : qAsConst(transport->messages))
            collectIds(sent, &m_ids);
        transport->messages.clear();
    }
    // The latest ones: old ids are likely gone.
    if (m_ids.size() > 40)
        m_ids.erase(m_ids.begin(), m_ids.begin() + 20);
}

QString HandedOutIds::substitute(const QString &text) const
{
    // The empty check also keeps the modulo below from dividing by zero.
    if (m_ids.isEmpty() || !text.contains(QLatin1Char('$')))
        return text;
    static const QRegularExpression placeholder(QStringLiteral("\\$([0-9])"));
    QString replaced;
    int last = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        replaced += text.mid(last, match.capturedStart() - last);
        // With 3 ids known, "$7" picks index 7 % 3 = 1.
        replaced += m_ids.at(match.captured(1).toInt() % m_ids.size());
        last = match.capturedEnd();
    }
    replaced += text.mid(last);
    return replaced;
}

void deliverText(RecordingTransport *from, const QByteArray &text, const HandedOutIds &ids)
{
    QJsonObject message;
    // Placeholders are replaced before parsing, so "$N" works in keys as well as in string values.
    if (QTarvelAbstractTransport::parseMessage(
            ids.substitute(QString::fromUtf8(text)).toUtf8(), &message))
        Q_EMIT from->messageReceived(message, from);
}

void checkRecords(const QTarvel *channel)
{
    const Census census = censusOf(channel);
    if (!census.inconsistencies.isEmpty())
        qFatal("inconsistent records:\n%s", qPrintable(describe(census)));
}
