// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELJSONREADER_P_H
#define QTARVELJSONREADER_P_H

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

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>
#include <QtCore/QJsonValue>

QT_BEGIN_NAMESPACE

// The JSON reader of everything a peer sends: strict RFC 8259 text in UTF-8 (a byte order
// mark before it allowed, and escaped lone surrogates kept as Qt keeps them), read in one
// pass that also refuses nesting deeper than a limit and a key repeated within one object,
// the repeat decided on the very key that goes into the object. Values come out as Qt's
// own parser makes them: an integer that a qint64 holds stays an integer, as does a number
// of any other form whose value is integral and within qint64's range.
class QTarvelJsonReader
{
public:
    enum Fault { NoFault, InvalidJson, TooDeep, RepeatedKey, NotAnObject };

    explicit QTarvelJsonReader(int maxNestingDepth)
        : m_maxNestingDepth(maxNestingDepth)
    {
    }

    // Reads text that must hold one JSON object, and nothing else but white space.
    bool readObject(const QByteArray &text, QJsonObject *object);
    // Reads one JSON value of any kind, with white space around it.
    bool readValue(const char *begin, const char *end, QJsonValue *value);

    Fault fault() const { return m_fault; }
    // For InvalidJson: what is wrong, in Qt's words, and the offset in bytes where it was
    // noticed.
    QJsonParseError::ParseError parseError() const { return m_parseError; }
    int offset() const { return m_offset; }

private:
    bool read(const char *begin, const char *end, bool documentOnly, QJsonValue *value);

    const int m_maxNestingDepth;
    Fault m_fault = NoFault;
    QJsonParseError::ParseError m_parseError = QJsonParseError::NoError;
    int m_offset = 0;
};

QT_END_NAMESPACE

#endif // QTARVELJSONREADER_P_H
