// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelabstracttexttransport.h"
#include "qtarvelabstracttexttransport_p.h"
#include "qtarvelmessagereader_p.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

QT_BEGIN_NAMESPACE

/*!
    \class QTarvelAbstractTextTransport
    \inmodule QtTarvel
    \since 5.16
    \brief A transport that carries messages as ready JSON text.

    Most media carry text: a socket, a WebSocket, a bridge into a browser engine. A
    transport for such a medium derives from this class instead of
    QTarvelAbstractTransport and implements sendTextMessage(). The channel then hands it
    every outgoing message as compact JSON text in UTF-8, the very text that
    \c{QJsonDocument::toJson(QJsonDocument::Compact)} makes of the message, without
    building the message as a QJsonObject first where it can write the text directly.
    A message that goes to several transports, such as a signal or a batch of property
    updates, is written once for all of them.

    Incoming messages arrive as text too: hand each one to receiveTextMessage(), which
    reads it and emits messageReceived() or tells the channel that it could not be read.

    \sa QTarvelAbstractTransport, QTarvel::connectTo()
*/

/*!
    Constructs a text transport with the given \a parent.
*/
QTarvelAbstractTextTransport::QTarvelAbstractTextTransport(QObject *parent)
    : QTarvelAbstractTransport(*new QTarvelAbstractTextTransportPrivate, parent)
{
}

/*!
    \since 5.16
    \internal
    Constructs a text transport with the private part \a dd of a subclass and the given
    \a parent.
*/
QTarvelAbstractTextTransport::QTarvelAbstractTextTransport(
    QTarvelAbstractTextTransportPrivate &dd, QObject *parent)
    : QTarvelAbstractTransport(dd, parent)
{
}

QTarvelAbstractTextTransportPrivate::QTarvelAbstractTextTransportPrivate() = default;
QTarvelAbstractTextTransportPrivate::~QTarvelAbstractTextTransportPrivate() = default;

/*!
    Destroys the transport. A channel that it is connected to forgets it.
*/
QTarvelAbstractTextTransport::~QTarvelAbstractTextTransport() = default;

/*!
    \fn void QTarvelAbstractTextTransport::sendTextMessage(const QByteArray &message)

    Sends \a message, the compact JSON text of one message in UTF-8, to the remote
    client. The channel calls this function, not sendMessage(), for every message it
    sends through this transport. Always called in the transport's own thread; see
    QTarvelAbstractTransport::sendMessage() for a transport of another thread than its
    channel.
*/

/*!
    Sends \a message as compact JSON text through sendTextMessage(). The channel does
    not call this function; it is there for code that holds a message as an object.
*/
void QTarvelAbstractTextTransport::sendMessage(const QJsonObject &message)
{
    sendTextMessage(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

/*!
    \since 5.16
    Reads \a text, one incoming message in UTF-8, as parseMessage() does, with arrays and
    objects nesting at most \a maxNestingDepth levels. Emits messageReceived() with the
    message and returns \c true when the text holds a JSON object. Otherwise calls
    refuseMessage(), so that the channel answers the request if its id can be read, and
    returns \c false; if \a errorString is not null, it then describes the fault, in
    words that complete the phrase "dropped a message that ...".
*/
bool QTarvelAbstractTextTransport::receiveTextMessage(
    const QByteArray &text, QString *errorString, int maxNestingDepth)
{
    QJsonObject message;
    QString reason;
    if (!QTarvelMessageReader::read(text, &message, &reason, maxNestingDepth)) {
        refuseMessage(text, reason);
        if (errorString)
            *errorString = reason;
        return false;
    }
    Q_EMIT messageReceived(message, this);
    return true;
}

/*!
    \since 5.16
    Tells the channel that \a text, one incoming message, could not be read, for the
    reason \a reason, which completes the phrase "dropped a message that ...", as
    parseMessage() writes it. Call this, rather than dropping the text silently, for every
    message that parseMessage() refuses, after logging it as the transport logs.

    The channel reads what it can of the message's \c type and \c id and answers the
    request when its id can be read: with the error \c malformedMessage to a client that
    enabled the \c errors extension, and a method call of any other client with \c null,
    as any refused call. Nothing the client wrote in the message reaches the channel
    otherwise.

    \sa messageRefused()
*/
void QTarvelAbstractTextTransport::refuseMessage(const QByteArray &text, const QString &reason)
{
    Q_EMIT messageRefused(QTarvelMessageReader::envelope(text), reason, this, QPrivateSignal());
}

/*!
    \fn void QTarvelAbstractTextTransport::messageRefused(const QJsonObject &envelope, const
   QString &reason, QTarvelAbstractTransport *transport)
    \since 5.16

    Emitted by refuseMessage() for a message that the transport could not read, with the
    \a envelope of what could be read of its \c type and \c id members, the \a reason,
    and this object as \a transport. The channel answers the request from it.

    This is a private signal: it can be connected to, but not emitted by other code.
*/

QT_END_NAMESPACE
