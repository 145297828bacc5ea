// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelaccesspolicy.h"

#include <QtCore/QMetaMethod>

QT_BEGIN_NAMESPACE

/*!
    \class QTarvelAccessPolicy
    \inmodule QtTarvel
    \since 5.16
    \brief Decides, per client, what the client may see, call and write.

    Install a policy with QTarvel::setAccessPolicy(). The channel asks it for every
    request with the transport that the request came through; a transport such as
    QTarvelWebSocketTransport can carry what the host learned about its client when it
    connected. This class allows everything; reimplement the functions that should
    refuse something.

    An object that a client may not see is left out of its \c init answer, and requests
    that address it are refused as requests for an unknown object. A refused method call
    is answered with \c null, and a refused property write is dropped; both are logged,
    and a client that enabled the \c errors extension receives the error
    \c accessDenied. Signal and property update messages of an object reach only the
    clients that may see it.

    \code
    class ReadOnlyForGuests : public QTarvelAccessPolicy
    {
    public:
        bool canWriteProperty(QTarvelAbstractTransport *transport, const QObject *,
                              const QMetaProperty &) const override
        {
            const auto *client = qobject_cast<QTarvelWebSocketTransport *>(transport);
            return client && client->identity().toString() != QLatin1String("guest");
        }
    };
    \endcode

    \sa QTarvel::setIsolateWrappedObjects()
*/

class QTarvelAccessPolicyPrivate
{
};

/*!
    Constructs a policy that allows everything.
*/
QTarvelAccessPolicy::QTarvelAccessPolicy() = default;

/*!
    Destroys the policy. Remove it from every channel first.
*/
QTarvelAccessPolicy::~QTarvelAccessPolicy() = default;

/*!
    Returns whether the client of \a transport may see \a object, published under \a id:
    registered objects for its \c init answer and every request, objects that the channel
    published on the fly (their \a id is generated) for every request. The default
    implementation returns \c true.

    It is also asked which clients are told of an object's destruction; \a object is
    then being destroyed, or already gone when it lived in another thread, and must only
    be compared, never used.
*/
bool QTarvelAccessPolicy::canSeeObject(
    QTarvelAbstractTransport *transport, const QString &id, const QObject *object) const
{
    Q_UNUSED(transport)
    Q_UNUSED(id)
    Q_UNUSED(object)
    return true;
}

/*!
    Returns whether the client of \a transport may call \a method of \a object, once the
    call has been resolved to it. The default implementation returns \c true.
*/
bool QTarvelAccessPolicy::canInvokeMethod(
    QTarvelAbstractTransport *transport, const QObject *object, const QMetaMethod &method) const
{
    Q_UNUSED(transport)
    Q_UNUSED(object)
    Q_UNUSED(method)
    return true;
}

/*!
    Returns whether the client of \a transport may write \a property of \a object. The
    default implementation returns \c true.
*/
bool QTarvelAccessPolicy::canWriteProperty(
    QTarvelAbstractTransport *transport, const QObject *object, const QMetaProperty &property) const
{
    Q_UNUSED(transport)
    Q_UNUSED(object)
    Q_UNUSED(property)
    return true;
}

/*!
    \since 5.16
    Returns whether the client of \a transport may connect to \a signal of \a object, so
    that its emissions reach the client. A refused connection is logged, and a client
    that enabled the \c errors extension and asked for an acknowledgement receives the
    error \c accessDenied. The signal's emissions reach only the clients that may connect
    to it, whichever client connected. Disconnecting is always allowed. The default
    implementation returns \c true.

    Notify signals of properties need no connection: property updates reach every client
    that may see the object.
*/
bool QTarvelAccessPolicy::canConnectToSignal(
    QTarvelAbstractTransport *transport, const QObject *object, const QMetaMethod &signal) const
{
    Q_UNUSED(transport)
    Q_UNUSED(object)
    Q_UNUSED(signal)
    return true;
}

/*!
    \since 5.16
    Returns whether the client of \a transport may change the data of \a role at \a index
    of \a model, a model that clients of the \c models extension opened. Only cells whose
    flags hold Qt::ItemIsEditable are asked about. A refused edit is answered with the
    error \c accessDenied to a client that enabled the \c errors extension, and with
    \c null otherwise. The default implementation returns \c true.
*/
bool QTarvelAccessPolicy::canEditModel(QTarvelAbstractTransport *transport,
    const QAbstractItemModel *model, const QModelIndex &index, int role) const
{
    Q_UNUSED(transport)
    Q_UNUSED(model)
    Q_UNUSED(index)
    Q_UNUSED(role)
    return true;
}

/*!
    \since 5.16
    \internal
    Reserved for checks that later versions add.
*/
void QTarvelAccessPolicy::virtual_hook(int id, void *data)
{
    Q_UNUSED(id)
    Q_UNUSED(data)
}

QT_END_NAMESPACE
