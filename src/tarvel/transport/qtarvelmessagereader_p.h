// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELMESSAGEREADER_P_H
#define QTARVELMESSAGEREADER_P_H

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

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

QT_BEGIN_NAMESPACE

// The one reader of incoming message text, for every transport that receives text: its own
// JSON reader (QTarvelJsonReader) decides what is valid, how deep it nests and which keys
// repeat; Qt's parser never sees what a peer sent.
class Q_TARVEL_EXPORT QTarvelMessageReader
{
public:
    // Reads text, one incoming message, into *message and returns true when it holds a
    // JSON object that is safe to hand to the channel. Otherwise returns false, leaves
    // *message alone and, if reason is not null, says why in words that complete the
    // phrase "dropped a message that ...".
    static bool read(
        const QByteArray &text, QJsonObject *message, QString *reason, int maxNestingDepth);

    // What can be read of the top-level "type" and "id" members of a text that read()
    // refused, skipping over nested values without building them: the members whose
    // values parse and nest no deeper than a message may. Empty when there are none.
    static QJsonObject envelope(const QByteArray &text);
};

QT_END_NAMESPACE

#endif // QTARVELMESSAGEREADER_P_H
