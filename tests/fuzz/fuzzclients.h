// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef FUZZCLIENTS_H
#define FUZZCLIENTS_H

// What the fuzz targets share that play a host's clients through recording transports: the
// input's lines are the clients' messages and the host's own operations.

#include "recordingtransport.h"

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include <memory>
#include <vector>

class QTarvel;

using Transports = std::vector<std::unique_ptr<RecordingTransport>>;

// Drops every message; a fatal one is written out before the target aborts.
void silenceMessages();

// The ids of wrapped objects that the host handed out, for "$0".."$9" in a client's text.
class HandedOutIds
{
public:
    // Takes the ids out of what the transports recorded, and drops the recorded messages.
    void collectFrom(const Transports &transports);
    // The text with each "$N" replaced by the Nth id known, counted round.
    QString substitute(const QString &text) const;

private:
    QStringList m_ids;
};

// Delivers the JSON text (after "$N" are replaced) as a message of the transport's client;
// text that is not a JSON object is dropped.
void deliverText(RecordingTransport *from, const QByteArray &text, const HandedOutIds &ids);

// The engine's records must agree with each other and with the transports that exist;
// aborts with the whole census otherwise.
void checkRecords(const QTarvel *channel);

#endif // FUZZCLIENTS_H
