// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Method invocation and overload resolution.

#include "qmetaobjectpublisher_p.h"
#include "qtarvel.h"
#include "qtarvelreply_p.h"
#include "refusals_p.h"
#include "qtarvellog_p.h"
#include "publisherkeys_p.h"
#include "qtarvelaccesspolicy.h"
#include "qttarvelcompat_p.h"
#include "unregisteredtypes_p.h"

#include <QtCore/QDebug>
#include <QtCore/QMetaType>
#include <QtCore/private/qobject_p.h>

#include <algorithm>
#include <cmath>
#include <limits>

// Runs a method of a host object on behalf of a client, with arguments given as JSON. A call by
// name gathers the overloads of the right arity and scores how well the JSON values fit each, the
// lowest sum winning; a call by index looks the method up directly. Both end in the overload that
// takes a QMetaMethod, which checks policy, access and argument count, converts the arguments, and
// then calls the method here or hands it to the object's own thread. A refused call returns a JSON
// null and describes the reason in the caller's RequestError, if one was passed.
QT_BEGIN_NAMESPACE

// The warning texts in this file are the ones the protocol's description of the host
// gives, typos included; clients and tests match them: keep their wording.

namespace {

// Scores of one argument, summed over a call; lower is better. With at most 10 arguments, sums
// without a failure stay at or below 10 * 100 = 1000, so a sum of noMatch or more means that at
// least one argument does not fit. Keep that gap when changing a score.
constexpr int perfectMatch = 0;
constexpr int variantMatch = 1;
constexpr int genericConversion = 100;
constexpr int noMatch = 10000;

// An overload of the wanted arity. Its badness stays 0 until the overloads are scored, which is
// skipped for most lone candidates.
struct CandidateOverload
{
    QMetaMethod method;
    int badness;
};

// Clients may call public methods and slots, never signals.
bool isInvokable(const QMetaMethod &method)
{
    // Signals are public in Qt, so the access test alone would let clients emit them; the type
    // test also leaves out constructors.
    return method.access() == QMetaMethod::Public
        && (method.methodType() == QMetaMethod::Method || method.methodType() == QMetaMethod::Slot);
}

QVariant jsonNull()
{
    // A valid variant that holds a JSON null, unlike the invalid variant that a void method
    // yields.
    return QVariant::fromValue(QJsonValue());
}

QJsonArray signaturesOf(const QVector<QMetaMethod> &methods)
{
    QJsonArray signatures;
    for (const QMetaMethod &method : methods)
        signatures.append(QString::fromLatin1(method.methodSignature()));
    return signatures;
}

// A converted argument as QMetaMethod::invoke wants it: an invalid slot is an empty
// argument, which ends the argument list.
QGenericArgument genericArgument(const QVariant &slot, int parameterType)
{
    // A QVariant parameter reads a QVariant, not the value held inside one.
    if (parameterType == QMetaType::QVariant)
        return QGenericArgument("QVariant", &slot);
    // This must come after the QVariant case: there an invalid variant is still a real argument,
    // and dropping it would cut the list short.
    if (!slot.isValid())
        return QGenericArgument();
    // Only pointers into the slot are handed on, so the slot must outlive the call.
    return QGenericArgument(slot.typeName(), slot.constData());
}

bool takesObjectPointer(const QMetaMethod &method)
{
    for (int i = 0; i < method.parameterCount(); ++i) {
        if (QtTarvelCompat::typeFlags(method.parameterType(i)) & QMetaType::PointerToQObject)
            return true;
    }
    return false;
}

// Whether an integer type takes the number, by the rule toVariant() converts with: a
// whole number that the type holds, and no more than 2^53 - 1 in magnitude, past which a
// double no longer tells an integer from its neighbours.
template<typename T>
bool holds(double number)
{
    constexpr double largestExactInteger = 9007199254740991.0;
    const double lowest = std::max(double(std::numeric_limits<T>::lowest()), -largestExactInteger);
    const double highest = std::min(double(std::numeric_limits<T>::max()), largestExactInteger);
    return number >= lowest && number <= highest && number == std::trunc(number);
}

template<typename T>
int scoreIfHeld(double number, int score)
{
    return holds<T>(number) ? score : noMatch;
}

// How well a numeric type fits a number, -1 for a type that is not numeric. An integer
// type that cannot hold the number does not fit, so that an overload that takes it wins.
int numberScore(double number, int targetType)
{
    switch (targetType) {
    case QMetaType::Double:
        return 2;
    case QMetaType::Float:
        return 3;
    case QMetaType::LongLong:
        return scoreIfHeld<qlonglong>(number, 4);
    case QMetaType::ULongLong:
        return scoreIfHeld<qulonglong>(number, 4);
    case QMetaType::Long:
        return scoreIfHeld<long>(number, 5);
    case QMetaType::ULong:
        return scoreIfHeld<ulong>(number, 5);
    case QMetaType::Int:
        return scoreIfHeld<int>(number, 6);
    case QMetaType::UInt:
        return scoreIfHeld<uint>(number, 6);
    case QMetaType::Short:
        return scoreIfHeld<short>(number, 7);
    case QMetaType::UShort:
        return scoreIfHeld<ushort>(number, 7);
    case QMetaType::Char:
        return scoreIfHeld<char>(number, 8);
    case QMetaType::SChar:
        return scoreIfHeld<signed char>(number, 8);
    case QMetaType::UChar:
        return scoreIfHeld<uchar>(number, 8);
    case QMetaType::Bool:
        return 9;
    default:
        if (QtTarvelCompat::typeFlags(targetType) & QMetaType::IsEnumeration)
            return scoreIfHeld<int>(number, 6);
        return -1;
    }
}

// A number that an integer parameter cannot hold: the method runs for no client, as it
// would run with another number than the one sent.
bool isNumberNotHeld(const QJsonValue &value, int parameterType)
{
    return value.isDouble()
        && (numberScore(value.toDouble(), parameterType) == noMatch
            || QMetaObjectPublisher::isFlagsType(parameterType));
}

} // namespace

QVariant QMetaObjectPublisher::invokeMethod(RequestContext &context, QObject *object,
    const QMetaMethod &method, const QJsonArray &args, RequestError *refusal)
{
    RequestError ignored;
    RequestError &error = refusal ? *refusal : ignored;

    if (context.client && !accessGate.mayInvoke(context.client, object, method)) {
        qTarvelWarning(QTarvelLog::invocation)
            << "Refusing to invoke method" << method.methodSignature() << "on object" << object
            << "that the access policy does not allow";
        error = QTarvelRefusals::accessDenied();
        return jsonNull();
    }
    if (method.name() == QByteArrayLiteral("deleteLater")) {
        if (!deleteWrappedObject(object)) {
            error = {QTarvelErrorCodes::accessDenied,
                QStringLiteral("Only objects published on the fly may be deleted by a client"), {}};
        }
        return jsonNull();
    }
    if (!method.isValid()) {
        qTarvelWarning(QTarvelLog::invocation)
            << "Cannot invoke invalid method on object" << object << '.';
        error = QTarvelRefusals::unknownMethod(QStringLiteral("The method is not valid"));
        return jsonNull();
    }
    // Only refusals name the method: made when needed, not on every call.
    const auto signature = [&method] { return QString::fromLatin1(method.methodSignature()); };
    if (!isInvokable(method)) {
        qTarvelWarning(QTarvelLog::invocation)
            << "Cannot invoke non-public method" << method.name() << "on object" << object << '.';
        error = QTarvelRefusals::uncallableMethod(object, signature());
        return jsonNull();
    }
    const int parameterCount = method.parameterCount();
    if (args.size() > maximumArguments) {
        qTarvelWarning(QTarvelLog::invocation)
            << "Cannot invoke method" << method.name() << "on object" << object
            << "with more than 10 arguments, as that is not supported by "
               "QMetaMethod::invoke.";
        error = QTarvelRefusals::argumentCount(signature(), args.size());
        return jsonNull();
    }
    // Qt would not run the method, and the call would seem to answer a default value.
    if (args.size() < parameterCount) {
        qTarvelWarning(QTarvelLog::invocation)
            << "Cannot invoke method" << method.name() << "on object" << object << "with"
            << args.size() << "arguments, as it takes" << parameterCount << '.';
        error = QTarvelRefusals::argumentCount(signature(), args.size());
        return jsonNull();
    }
    if (args.size() > parameterCount) {
        qTarvelWarning(QTarvelLog::invocation)
            << "Ignoring additional arguments while invoking method" << method.name() << "on object"
            << object << ':' << args.size() << "arguments given, but method only takes"
            << parameterCount << '.';
    }

    QVariant arguments[maximumArguments];
    int parameterTypes[maximumArguments];
    for (int i = 0; i < maximumArguments; ++i) {
        const bool used = i < parameterCount;
        parameterTypes[i] = used ? method.parameterType(i) : QMetaType::UnknownType;
        if (!used)
            continue;
        bool converted = true;
        arguments[i] = toVariant(args.at(i), parameterTypes[i], &converted, context.client);
        if (!converted && (refusal || isNumberNotHeld(args.at(i), parameterTypes[i]))) {
            if (refusal) {
                *refusal = {QTarvelErrorCodes::argumentNotConvertible,
                    QStringLiteral("Argument %1 of %2 does not convert to %3")
                        .arg(i)
                        .arg(signature(), QString::fromLatin1(method.parameterTypes().at(i))),
                    {{QTarvelKeys::argument, i}}};
            }
            return jsonNull();
        }
    }

    if (livesElsewhere(object)) {
        if (!admitsWaitingRequest(context.answer ? context.answer->transport : nullptr, &error))
            return jsonNull();
        callInObjectThread(context, object, method, arguments, parameterTypes);
        return jsonNull();
    }
    if (!context.answer || !context.answer->transport)
        return callMethod(object, method, arguments, parameterTypes);
    if (delayedReplies > 0 && !admitsWaitingRequest(context.answer->transport, &error))
        return jsonNull();
    // The method may take its answer out of the call, to give it later.
    QTarvelCallInProgress call;
    call.publisher = this;
    call.transport = context.answer->transport;
    call.request = &context.answer->request;
    call.target = object;
    call.deadline = context.answer->deadline;
    call.reportsProgress = context.answer->reportsProgress;
    // A future answers the call when it finishes, if the method leaves the channel alive.
    const QPointer<QMetaObjectPublisher> publisherGuard(
        QTarvelReplyPrivate::isFutureType(method.returnType()) ? this : nullptr);
    QVariant result;
    {
        const QTarvelCallInProgress::Scope scope(&call);
        result = callMethod(object, method, arguments, parameterTypes);
        if (publisherGuard && !call.delayed && QTarvelReplyPrivate::isFutureType(result.userType()))
            QTarvelReplyPrivate::answerWhenFinished(QTarvel::delayReply(), result);
    }
    // This publisher may be gone by now: only locals are used.
    if (call.delayed)
        context.answer->deferred = true;
    return result;
}

void QMetaObjectPublisher::prepareDelayedReply(QTarvelCallInProgress *call)
{
    call->prepared = true;
    call->home = threads.home();
    call->connection = connectionOf(call->transport);
    const std::function<void()> giveBack = holdWaitingPlace(call->transport);
    ++delayedReplies;
    const QTarvelThreadBridge::Home home = call->home;
    QMetaObjectPublisher *const publisher = this;
    call->settle = [giveBack, home, publisher] {
        giveBack();
        home.post([publisher] { --publisher->delayedReplies; });
    };
}

QVariant QMetaObjectPublisher::callMethod(QObject *object, const QMetaMethod &method,
    const QVariant *arguments, const int *parameterTypes)
{
    QVariant returnValue;
    QGenericReturnArgument returnArgument;
    const int returnType = method.returnType();
    if (returnType == QMetaType::QVariant) {
        // The method's own variant becomes the result, not nested in another one.
        returnArgument = QGenericReturnArgument(method.typeName(), &returnValue);
    } else if (returnType == QMetaType::UnknownType) {
        // A type the meta-type system does not know has no storage to receive it: such a
        // method is called like a void one.
        QTarvelUnregisteredTypes::reportReturnType(method);
    } else if (returnType != QMetaType::Void) {
        returnValue = QtTarvelCompat::variantOfType(returnType, nullptr);
        returnArgument = QGenericReturnArgument(method.typeName(), returnValue.data());
    }

    // The method may destroy this publisher, the object or the transport: from here on
    // only locals are used.
    method.invoke(object, Qt::AutoConnection, returnArgument,
        genericArgument(arguments[0], parameterTypes[0]),
        genericArgument(arguments[1], parameterTypes[1]),
        genericArgument(arguments[2], parameterTypes[2]),
        genericArgument(arguments[3], parameterTypes[3]),
        genericArgument(arguments[4], parameterTypes[4]),
        genericArgument(arguments[5], parameterTypes[5]),
        genericArgument(arguments[6], parameterTypes[6]),
        genericArgument(arguments[7], parameterTypes[7]),
        genericArgument(arguments[8], parameterTypes[8]),
        genericArgument(arguments[9], parameterTypes[9]));
    return returnValue;
}

QVariant QMetaObjectPublisher::invokeMethod(RequestContext &context, QObject *object,
    int methodIndex, const QJsonArray &args, RequestError *refusal)
{
    const QMetaMethod method = object->metaObject()->method(methodIndex);
    if (!method.isValid()) {
        qTarvelWarning(QTarvelLog::invocation) << "Cannot invoke method of unknown index"
                                               << methodIndex << "on object" << object << '.';
        if (refusal) {
            *refusal = QTarvelRefusals::unknownMethod(
                QStringLiteral("%1 has no method of index %2")
                    .arg(QString::fromLatin1(object->metaObject()->className()))
                    .arg(methodIndex));
        }
        return jsonNull();
    }
    return invokeMethod(context, object, method, args, refusal);
}

QVector<QMetaMethod> QMetaObjectPublisher::invokableOverloads(
    const QObject *object, const QByteArray &name)
{
    const auto byName = [](const QMetaObject *metaObject) {
        QTarvelClassCache::Overloads overloads;
        for (int i = 0; i < metaObject->methodCount(); ++i) {
            const QMetaMethod method = metaObject->method(i);
            if (isInvokable(method) && method.parameterCount() <= maximumArguments)
                overloads[method.name()].append(method);
        }
        return overloads;
    };
    QTarvelClassCache::Overloads uncached;
    return classCache.overloads(object, byName, &uncached).value(name);
}

QVariant QMetaObjectPublisher::invokeMethod(RequestContext &context, QObject *object,
    const QByteArray &methodName, const QJsonArray &args, RequestError *refusal)
{
    QVector<CandidateOverload> candidates;
    // Of every overload a client may call, whatever its arity.
    const QVector<QMetaMethod> overloads = invokableOverloads(object, methodName);
    for (const QMetaMethod &method : overloads) {
        if (method.parameterCount() == args.size())
            candidates.append({method, 0});
    }

    const auto name = [&methodName] { return QString::fromUtf8(methodName); };
    if (candidates.isEmpty()) {
        qTarvelWarning(QTarvelLog::invocation)
            << "No candidates found for" << QTarvelLog::capped(methodName) << "with" << args.size()
            << "arguments on object" << object << '.';
        if (refusal) {
            *refusal = overloads.isEmpty()
                ? QTarvelRefusals::uncallableMethod(object, name())
                : QTarvelRefusals::noMatchingOverload(
                    QStringLiteral("No overload of %1 takes %2 arguments")
                        .arg(name())
                        .arg(args.size()),
                    signaturesOf(overloads));
        }
        return jsonNull();
    }
    // A single candidate is called whatever its score; scoring an object argument
    // reports an unknown id, which the call reports again.
    if (candidates.size() == 1 && !takesObjectPointer(candidates.constFirst().method))
        return invokeMethod(context, object, candidates.constFirst().method, args, refusal);

    for (CandidateOverload &candidate : candidates)
        candidate.badness = methodOverloadBadness(candidate.method, args, context.client);
    // Stable, so that of equally bad overloads the one with the lower index wins.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const CandidateOverload &a, const CandidateOverload &b) {
            return a.badness < b.badness;
        });

    const CandidateOverload &best = candidates.constFirst();
    // When several overloads all fail, no single argument is to blame.
    if (refusal && candidates.size() > 1 && best.badness >= noMatch) {
        *refusal = QTarvelRefusals::noMatchingOverload(
            QStringLiteral("No overload of %1 takes these arguments").arg(name()),
            signaturesOf(overloads));
        return jsonNull();
    }
    if (candidates.size() > 1 && candidates.at(1).badness == best.badness) {
        qTarvelWarning(QTarvelLog::invocation).nospace()
            << "Ambiguous overloads for method " << methodName << ". Choosing "
            << best.method.methodSignature();
    }
    return invokeMethod(context, object, best.method, args, refusal);
}

int QMetaObjectPublisher::methodOverloadBadness(
    const QMetaMethod &method, const QJsonArray &args, QTarvelAbstractTransport *client) const
{
    int badness = 0;
    for (int i = 0; i < args.size(); ++i)
        badness += conversionScore(args.at(i), method.parameterType(i), client);
    return badness;
}

int QMetaObjectPublisher::conversionScore(
    const QJsonValue &value, int targetType, QTarvelAbstractTransport *client) const
{
    if (targetType == QMetaType::QJsonValue)
        return perfectMatch;
    if (targetType == QMetaType::QJsonArray)
        return value.isArray() ? perfectMatch : noMatch;
    if (targetType == QMetaType::QJsonObject)
        return value.isObject() ? perfectMatch : noMatch;

    if (QtTarvelCompat::typeFlags(targetType) & QMetaType::PointerToQObject) {
        if (value.isNull())
            return perfectMatch;
        if (!value.isObject())
            return noMatch;
        const QJsonObject reference = value.toObject();
        const auto idIt = reference.constFind(QTarvelKeys::id);
        if (idIt == reference.constEnd())
            return noMatch;
        const QObject *object = unwrapObject(idIt->toString(), client);
        if (!object)
            return noMatch;
        // Conversion passes an object of another class as null: it fits no better.
        const QMetaObject *expected = QtTarvelCompat::metaObjectForType(targetType);
        return !expected || object->metaObject()->inherits(expected) ? perfectMatch : noMatch;
    }

    if (targetType == QMetaType::QVariant)
        return variantMatch;

    if (value.isDouble()) {
        const int score = numberScore(value.toDouble(), targetType);
        if (score >= 0)
            return score;
    }

    const QVariant variant = value.toVariant();
    if (variant.userType() == targetType)
        return perfectMatch;
    if (QtTarvelCompat::canConvert(variant, targetType))
        return genericConversion;
    return noMatch;
}

QT_END_NAMESPACE
