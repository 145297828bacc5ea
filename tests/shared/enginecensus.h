// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef ENGINECENSUS_H
#define ENGINECENSUS_H

#include <qmetaobjectpublisher_p.h>

#include <QtCore/QStringList>

class QTarvel;

// The engine's one introspection call, as tests read it: what it holds for an object or a
// client, in words, so that "forgotten" reads as "nothing" and a failure names what was left.
using Census = QMetaObjectPublisher::Census;

QMetaObjectPublisher *publisherOf(const QTarvel *channel);
Census censusOf(const QTarvel *channel);

// Everything the engine keeps for the object (ids, watches, relays, subscriptions, pending
// changes, backlogs, values in flight); empty when it keeps nothing.
QStringList traces(const Census &census, const QObject *object);
// Everything the engine keeps for the client; empty when it keeps nothing.
QStringList traces(const Census &census, const QTarvelAbstractTransport *client);

// Whether the engine watches the object: it records its notify signals, or relays any signal.
bool isWatched(const Census &census, const QObject *object);
// The notify signals the engine watches, with the properties each notifies, sorted.
QString watchesOf(const Census &census, const QObject *object);
// The object's relayed signals, sorted: "index:uses/watches" each.
QString relaysOf(const Census &census, const QObject *object);

// The whole census in a stable text, so that two can be compared and a difference read.
QString describe(const Census &census);

// Sends the recorded changes to the idle clients now, as the update timer does when it fires.
void sendBatch(const QTarvel *channel);

#endif // ENGINECENSUS_H
