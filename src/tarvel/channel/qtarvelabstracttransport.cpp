// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelabstracttransport.h"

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
    : QObject(parent)
{
}

/*!
    Destroys the transport. A channel that it is connected to forgets it.
*/
QTarvelAbstractTransport::~QTarvelAbstractTransport() = default;

/*!
    \fn void QTarvelAbstractTransport::sendMessage(const QJsonObject &message)

    Sends \a message to the remote client. Always called from the channel's thread.

    A transport may live in another thread than its channel, if it is moved there before
    it is connected. Its messages are then handled in the channel's thread, and it is
    never called once its destruction has begun; until then, its destructor waits for a
    message being handled or sent to end. Such a transport makes sendMessage() safe to
    call from the channel's thread, and must not wait there for its own thread.
*/

/*!
    \fn void QTarvelAbstractTransport::messageReceived(const QJsonObject &message, QTarvelAbstractTransport *transport)

    Emit this signal with the \a message that arrived, passing this object as \a transport.
*/

QT_END_NAMESPACE
