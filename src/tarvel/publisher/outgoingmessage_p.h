// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef OUTGOINGMESSAGE_P_H
#define OUTGOINGMESSAGE_P_H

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
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVector>

#include <cstring>

QT_BEGIN_NAMESPACE

// Appending to text that is being written. With Qt 6 the room is made as appending
// makes it and the bytes copied in, without the insert path that its
// QByteArray::append takes; Qt 5's append is the shorter way there.
namespace QTarvelText {
inline void append(QByteArray &out, const char *bytes, qsizetype size)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const qsizetype start = out.size();
    out.resize(start + size);
    std::memcpy(out.data() + start, bytes, size_t(size));
#else
    out.append(bytes, int(size));
#endif
}
inline void append(QByteArray &out, const QByteArray &bytes)
{
    append(out, bytes.constData(), bytes.size());
}
inline void append(QByteArray &out, char c)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const qsizetype start = out.size();
    out.resize(start + 1);
    out.data()[start] = c;
#else
    out.append(c);
#endif
}
template<int Size>
inline void append(QByteArray &out, const char (&literal)[Size])
{
    append(out, literal, Size - 1);
}
} // namespace QTarvelText

// Writes JSON text exactly as QJsonDocument::toJson(QJsonDocument::Compact) does.
struct Q_TARVEL_EXPORT CompactJsonWriter
{
    static void append(QByteArray &out, const QJsonValue &value);
    static void append(QByteArray &out, const QJsonArray &array);
    static void append(QByteArray &out, const QJsonObject &object);
    static void appendString(QByteArray &out, const QString &text);
    static void appendInteger(QByteArray &out, qint64 value);
    // A number as a QJsonValue holding it is written.
    static void appendNumber(QByteArray &out, double number);
    // The plain scalars that a client receives as they are (int, double, bool and
    // string) written as their QJsonValue is; false for every other value.
    static bool isScalar(const QVariant &value);
    static bool appendScalar(QByteArray &out, const QVariant &value);
    static QJsonValue scalarValue(const QVariant &value);
};

// One object's entry in a property update batch: {"object", "properties", "signals"}.
struct Q_TARVEL_EXPORT PropertyUpdateEntry
{
    // Inserts as QJsonObject::insert does: one value per key, an undefined value removes
    // the key, the keys in the order of their text.
    void setProperty(int propertyIndex, const QJsonValue &value);
    void setSignalArguments(int signalIndex, const QJsonArray &arguments);
    // Appends the entry's text to out, after the last insertion, and notes its place.
    void writeText(QByteArray &out);
    // Writes the entry's text into text, after the last insertion.
    void writeText();
    QJsonObject toObject() const;
    // Empties it for the next object, keeping its storage.
    void clear();
    // The order of the keys of an object, by their text.
    static bool keyTextLess(int left, int right);

    QString objectId;
    QVector<QPair<int, QJsonValue>> properties;
    QVector<QPair<int, QJsonArray>> signalArguments;
    // Where writeText(out) put it; textSize is -1 while it is not written there.
    int textStart = 0;
    int textSize = -1;
    QByteArray text;
    // Whether the properties and signals are kept, or only the text.
    bool hasValues = true;
};

// A message on its way to one or more transports, in the two forms that transports take:
// the object that QTarvelAbstractTransport::sendMessage takes and the compact text that
// QTarvelAbstractTextTransport::sendTextMessage takes. Each form is made on first use and
// then shared by every transport that takes it. The messages whose shape is fixed are
// written straight to text, without building their object.
class Q_TARVEL_EXPORT OutgoingMessage
{
public:
    explicit OutgoingMessage(const QJsonObject &message);
    // {"type": 10, "id", "data"}
    static OutgoingMessage response(const QJsonValue &id, const QJsonValue &data);
    // {"type": 1, "object", "signal"} and "args" where the signal has arguments.
    static OutgoingMessage signal(
        const QString &objectId, int signalIndex, const QJsonArray &args, bool hasArgs);
    // The same with arguments that are all scalars (CompactJsonWriter::isScalar), which
    // are written as they are. The text after them, which signalTail() writes, may be
    // given as it was written for an earlier message.
    static OutgoingMessage signal(const QString &objectId, int signalIndex,
        const QVariantList &scalarArgs, const QByteArray &tail = QByteArray());
    // ],"object":id,"signal":index,"type":1}
    static QByteArray signalTail(const QString &objectId, int signalIndex);

    // A message written as text already; its object is read from the text if asked for.
    static OutgoingMessage written(const QByteArray &text, int type);
    // {"type": 2, "data"}, the entries in the order given; the text of those written is
    // in entriesText, which is the whole message's text when whole is set.
    static OutgoingMessage propertyUpdate(const QVector<PropertyUpdateEntry> &entries,
        const QByteArray &entriesText = QByteArray(), bool whole = false);

    const QJsonObject &object() const;
    const QByteArray &text() const;
    int type() const;

private:
    enum class Shape {
        Object,
        Response,
        Signal,
        SignalWithArgs,
        SignalWithScalars,
        PropertyUpdate,
        Written
    };
    OutgoingMessage(Shape shape)
        : shape(shape)
    {
    }
    QJsonObject buildObject() const;
    QByteArray writeText() const;

    Shape shape;
    QJsonValue first;
    QJsonValue second;
    QString objectId;
    int index = 0;
    QVector<PropertyUpdateEntry> entries;
    QByteArray entriesText;
    QVariantList scalars;
    QByteArray tail;
    mutable QJsonObject objectForm;
    mutable QByteArray textForm;
    mutable bool hasObject = false;
};

QT_END_NAMESPACE

#endif // OUTGOINGMESSAGE_P_H
