// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "refusals_p.h"
#include "publisherkeys_p.h"

#include <QtCore/QJsonArray>

// Each refusal pairs a code, which clients match, with a text for people. The third field stays
// empty unless candidates are passed along.
QT_BEGIN_NAMESPACE

namespace QTarvelRefusals {

RequestError unknownObject(const QString &name)
{
    // An empty name gets its own text, as there is nothing to quote.
    return {QTarvelErrorCodes::unknownObject,
        name.isEmpty() ? QStringLiteral("The request names no object")
                       : QStringLiteral("No object is published as \"%1\"").arg(name),
        {}};
}

RequestError destroyedObject(const QString &name)
{
    // The code differs from that of unknownObject(), so a client can tell the two cases apart.
    return {QTarvelErrorCodes::objectDestroyed,
        QStringLiteral("The object \"%1\" has been destroyed").arg(name), {}};
}

RequestError destroyedArgument()
{
    return {QTarvelErrorCodes::objectDestroyed,
        QStringLiteral("An object given as an argument has been destroyed"), {}};
}

RequestError accessDenied()
{
    return {QTarvelErrorCodes::accessDenied,
        QStringLiteral("The host does not allow this client that request"), {}};
}

RequestError tooManyWrappedObjects()
{
    return {QTarvelErrorCodes::limitExceeded,
        QStringLiteral("The client holds as many objects as it may"), {}};
}

RequestError tooManyWaitingRequests()
{
    // Shares its code with tooManyWrappedObjects(); only the text tells which limit was reached.
    return {QTarvelErrorCodes::limitExceeded,
        QStringLiteral("The client has as many requests waiting as it may"), {}};
}

RequestError unknownMethod(const QString &message)
{
    return {QTarvelErrorCodes::unknownMethod, message, {}};
}

RequestError uncallableMethod(const QObject *object, const QString &method)
{
    // Reads the class name from the object, which must be non-null and alive. Both texts go in
    // with one arg() call, so a "%1" inside the method name stays as it is.
    return unknownMethod(QStringLiteral("%1 has no method %2 that a client may call")
                             .arg(QString::fromLatin1(object->metaObject()->className()), method));
}

RequestError noMatchingOverload(const QString &message, const QJsonArray &candidates)
{
    return {
        QTarvelErrorCodes::noMatchingOverload, message, {{QTarvelKeys::candidates, candidates}}};
}

RequestError argumentCount(const QString &signature, int given)
{
    // For "add(int,int)" and 3: "add(int,int) cannot be called with 3 arguments", with that
    // signature as the sole candidate.
    return noMatchingOverload(
        QStringLiteral("%1 cannot be called with %2 arguments").arg(signature).arg(given),
        QJsonArray {signature});
}

} // namespace QTarvelRefusals

QT_END_NAMESPACE
