// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelabstracttransport.h"
#include "qtarvelabstracttransport_p.h"
#include "qtarvelmessagereader_p.h"

#include <QtCore/QJsonObject>

QT_BEGIN_NAMESPACE

/*!
    \class QTarvelAbstractTransport
    \inmodule QtTarvel
    \brief The interface that a host implements to carry channel messages over its medium.

    A transport emits messageReceived() once for every complete message that arrives,
    passing itself as the transport, and carries every outgoing message through
    sendMessage(). How messages are framed and encoded on the medium is up to the
    transport; the script client expects one JSON text document per message.

    \sa QTarvel::connectTo()
*/

/*!
    Constructs a transport with the given \a parent.
*/
QTarvelAbstractTransport::QTarvelAbstractTransport(QObject *parent)
    : QObject(*new QTarvelAbstractTransportPrivate, parent)
{
}

/*!
    \since 5.16
    \internal
    Constructs a transport with the private part \a dd of a subclass and the given
    \a parent.
*/
QTarvelAbstractTransport::QTarvelAbstractTransport(
    QTarvelAbstractTransportPrivate &dd, QObject *parent)
    : QObject(dd, parent)
{
}

QTarvelAbstractTransportPrivate::QTarvelAbstractTransportPrivate() = default;
QTarvelAbstractTransportPrivate::~QTarvelAbstractTransportPrivate() = default;

/*!
    Destroys the transport. A channel that it is connected to forgets it.
*/
QTarvelAbstractTransport::~QTarvelAbstractTransport() = default;

/*!
    \enum QTarvelAbstractTransport::Limits
    \since 5.16
    \value DefaultMaxNestingDepth The number of arrays and objects that an incoming
    message may nest by default: 64.
*/

/*!
    \since 5.16
    Parses \a text, one incoming message, into \a message and returns \c true when it
    holds a JSON object that is safe to hand to the channel. Otherwise returns \c false,
    leaves \a message alone and, if \a errorString is not null, describes the fault so
    that it completes the phrase "dropped a message that ...", as in "is not a JSON
    object".

    The text must be strict JSON as RFC 8259 defines it, in UTF-8; a byte order mark before
    it is allowed, and escaped lone surrogates are kept as Qt keeps them. It is also
    refused when its arrays and objects nest deeper than \a maxNestingDepth, or when one of
    its objects repeats a key, keys being compared as the strings they unescape to: Qt 5's
    JSON parser would keep the earlier value of such a key in memory for good. The values
    are those that QJsonDocument::fromJson() makes of the same text. Transports
    should read their messages with this function rather than with QJsonDocument; a
    transport of a text medium derives from QTarvelAbstractTextTransport, whose
    receiveTextMessage() reads with it and tells the channel of what it refused.
*/
bool QTarvelAbstractTransport::parseMessage(
    const QByteArray &text, QJsonObject *message, QString *errorString, int maxNestingDepth)
{
    return QTarvelMessageReader::read(text, message, errorString, maxNestingDepth);
}

/*!
    \fn void QTarvelAbstractTransport::sendMessage(const QJsonObject &message)

    Sends \a message to the remote client. Always called in the transport's own thread,
    the thread it has affinity with, as any slot of a QObject is.

    A transport may live in another thread than its channel, if it is moved there before
    it is connected. Its messages are then handled in the channel's thread, and the
    channel sends to it by queued calls, which run in the transport's thread in the order
    in which the channel sent them; sendMessage() need not be thread-safe. Messages that
    are still queued when the transport is destroyed are dropped, and once its
    destruction has begun the channel neither sends to it nor handles its messages; until
    then, its destructor waits for a message being handled to end, so the transport must
    not be destroyed from within a call of the channel's thread that waits for it.
*/

/*!
    \fn void QTarvelAbstractTransport::messageReceived(const QJsonObject &message,
   QTarvelAbstractTransport *transport)

    Emit this signal with the \a message that arrived, passing this object as \a transport.
*/

QT_END_NAMESPACE
