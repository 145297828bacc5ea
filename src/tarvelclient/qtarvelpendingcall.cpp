// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelpendingcall.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtQml/QJSEngine>

QT_BEGIN_NAMESPACE

class QTarvelPendingCallPrivate
{
public:
    bool finished = false;
    bool error = false;
    QVariant result;
    QString errorCode;
    QString errorMessage;
    QVariantMap errorDetails;
};

/*!
    \class QTarvelPendingCall
    \inmodule QtTarvelClient
    \since 5.16
    \brief The QTarvelPendingCall class is the answer to a method call that a replica
    made, once it arrives.

    A replica's method, called from C++ through QTarvelReplica::invoke() or through its
    meta-object, or from QML, returns a pending call at once. When the host answers,
    finished() is emitted: result() then holds the method's return value, or isError() is
    true and errorCode() and errorMessage() tell why the host refused the call. Codes of
    the host come from the protocol's \c errors extension (such as
    \c noMatchingOverload); the client adds \c closed for calls that the connection's end
    left without an answer, and \c objectDestroyed for calls on a replica whose object is
    gone.

    A pending call returned to C++ belongs to the caller; one returned to QML belongs to
    the engine.
*/

/*!
    Constructs an unfinished pending call with the given \a parent.
*/
QTarvelPendingCall::QTarvelPendingCall(QObject *parent)
    : QObject(parent)
    , m_d(new QTarvelPendingCallPrivate)
{
}

/*!
    Destroys the pending call; a later answer is dropped.
*/
QTarvelPendingCall::~QTarvelPendingCall() = default;

/*!
    \property QTarvelPendingCall::isFinished
    \brief whether the call has been answered or has failed
*/
bool QTarvelPendingCall::isFinished() const
{
    Q_D(const QTarvelPendingCall);
    return d->finished;
}

/*!
    \property QTarvelPendingCall::isError
    \brief whether the call failed
*/
bool QTarvelPendingCall::isError() const
{
    Q_D(const QTarvelPendingCall);
    return d->error;
}

/*!
    \property QTarvelPendingCall::result
    \brief the method's return value; objects are replicas
*/
QVariant QTarvelPendingCall::result() const
{
    Q_D(const QTarvelPendingCall);
    return d->result;
}

/*!
    \property QTarvelPendingCall::errorCode
    \brief the code of a failed call, empty otherwise
*/
QString QTarvelPendingCall::errorCode() const
{
    Q_D(const QTarvelPendingCall);
    return d->errorCode;
}

/*!
    \property QTarvelPendingCall::errorMessage
    \brief the message of a failed call, for people
*/
QString QTarvelPendingCall::errorMessage() const
{
    Q_D(const QTarvelPendingCall);
    return d->errorMessage;
}

/*!
    Returns the other members of the host's error, such as \c candidates or
    \c argument.
*/
QVariantMap QTarvelPendingCall::errorDetails() const
{
    Q_D(const QTarvelPendingCall);
    return d->errorDetails;
}

/*!
    Runs a local event loop until the call finishes or \a msecs milliseconds have
    passed; returns isFinished().
*/
bool QTarvelPendingCall::waitForFinished(int msecs)
{
    Q_D(QTarvelPendingCall);
    if (d->finished)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &QTarvelPendingCall::finished, &loop, &QEventLoop::quit);
    timer.start(msecs);
    loop.exec();
    return d->finished;
}

/*!
    Calls \a onResult with the result once the call has finished, or \a onError with an
    \c Error object whose \c code and \c details tell why it failed; at once when it has
    finished already. From QML this makes a pending call a thenable:
    \c {Promise.resolve(sensor.scale(2)).then(...)} and an \c await of it work.
*/
void QTarvelPendingCall::then(const QJSValue &onResult, const QJSValue &onError)
{
    QPointer<QTarvelPendingCall> self = this;
    auto settle = [self, onResult = QJSValue(onResult), onError = QJSValue(onError)]() mutable {
        if (!self)
            return;
        QJSEngine *engine = qjsEngine(self.data());
        if (!engine)
            return;
        if (!self->isError()) {
            if (onResult.isCallable())
                onResult.call(QJSValueList {engine->toScriptValue(self->result())});
            return;
        }
        if (!onError.isCallable())
            return;
        QJSValue error = engine->newErrorObject(QJSValue::GenericError, self->errorMessage());
        error.setProperty(QStringLiteral("code"), self->errorCode());
        error.setProperty(QStringLiteral("details"), engine->toScriptValue(self->errorDetails()));
        onError.call(QJSValueList {error});
    };
    if (isFinished())
        settle();
    else
        connect(this, &QTarvelPendingCall::finished, this, settle);
}

/*!
    Finishes the call with \a result and emits finished(); does nothing when it is
    finished already.
*/
void QTarvelPendingCall::finish(const QVariant &result)
{
    Q_D(QTarvelPendingCall);
    if (d->finished)
        return;
    d->finished = true;
    d->result = result;
    Q_EMIT finished();
}

/*!
    Fails the call with \a code, \a message and \a details and emits finished(); does
    nothing when it is finished already.
*/
void QTarvelPendingCall::fail(
    const QString &code, const QString &message, const QVariantMap &details)
{
    Q_D(QTarvelPendingCall);
    if (d->finished)
        return;
    d->finished = true;
    d->error = true;
    d->errorCode = code;
    d->errorMessage = message;
    d->errorDetails = details;
    Q_EMIT finished();
}

/*!
    \fn void QTarvelPendingCall::finished()
    The call was answered, or failed.
*/

QT_END_NAMESPACE
