// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelabstracttexttransport.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

QT_BEGIN_NAMESPACE

/*!
    \class QTarvelAbstractTextTransport
    \inmodule QtTarvel
    \brief A transport that carries messages as ready JSON text.

    Most media carry text: a socket, a WebSocket, a bridge into a browser engine. A
    transport for such a medium derives from this class instead of
    QTarvelAbstractTransport and implements sendTextMessage(). The channel then hands it
    every outgoing message as compact JSON text in UTF-8, the very text that
    \c{QJsonDocument::toJson(QJsonDocument::Compact)} makes of the message, without
    building the message as a QJsonObject first where it can write the text directly.
    A message that goes to several transports, such as a signal or a batch of property
    updates, is written once for all of them.

    Incoming messages arrive as with any transport: emit messageReceived() with the
    parsed message.

    \sa QTarvelAbstractTransport, QTarvel::connectTo()
*/

/*!
    Constructs a text transport with the given \a parent.
*/
QTarvelAbstractTextTransport::QTarvelAbstractTextTransport(QObject *parent)
    : QTarvelAbstractTransport(parent)
{
}

/*!
    Destroys the transport. A channel that it is connected to forgets it.
*/
QTarvelAbstractTextTransport::~QTarvelAbstractTextTransport() = default;

/*!
    \fn void QTarvelAbstractTextTransport::sendTextMessage(const QByteArray &message)

    Sends \a message, the compact JSON text of one message in UTF-8, to the remote
    client. The channel calls this function, not sendMessage(), for every message it
    sends through this transport. Always called from the channel's thread.
*/

/*!
    Sends \a message as compact JSON text through sendTextMessage(). The channel does
    not call this function; it is there for code that holds a message as an object.
*/
void QTarvelAbstractTextTransport::sendMessage(const QJsonObject &message)
{
    sendTextMessage(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

QT_END_NAMESPACE
