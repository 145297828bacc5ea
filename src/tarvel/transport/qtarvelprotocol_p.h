// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELPROTOCOL_P_H
#define QTARVELPROTOCOL_P_H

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

#include <QtCore/QString>

QT_BEGIN_NAMESPACE

// The wire protocol as the host speaks it: message types, keys, extension names and
// error codes, in one place. The script client holds the same tables at the top of its
// file. The strings are made once when the library is loaded, so that building and
// reading messages allocates no key strings.
namespace QTarvelProtocol {

enum MessageType {
    TypeInvalid = 0,

    TypeSignal = 1,
    TypePropertyUpdate = 2,
    TypeInit = 3,
    TypeIdle = 4,
    TypeDebug = 5,
    TypeInvokeMethod = 6,
    TypeConnectToSignal = 7,
    TypeDisconnectFromSignal = 8,
    TypeSetProperty = 9,
    TypeResponse = 10,

    TypeMin = TypeSignal,
    TypeMax = TypeResponse,

    // Types of the extensions, understood only from clients that enabled them.
    TypeProgress = 11, // calls
    TypeCancel = 12, // calls
    TypeHeartbeat = 16, // liveness
    TypeModelOpen = 20, // models
    TypeModelFetch = 21,
    TypeModelSetData = 22,
    TypeModelClose = 23,
    TypeModelChanged = 24
};

// The members of messages and of object descriptions.
namespace Keys {
extern const QString signalsKey;
extern const QString methodsKey;
extern const QString propertiesKey;
extern const QString enumsKey;
extern const QString qObjectMarker;
extern const QString id;
extern const QString data;
extern const QString object;
extern const QString signal;
extern const QString type;
extern const QString method;
extern const QString args;
extern const QString property;
extern const QString value;
extern const QString extensions;
extern const QString error;
extern const QString code;
extern const QString message;
extern const QString candidates;
extern const QString argument;
extern const QString deadline;
extern const QString progress;
extern const QString call;
} // namespace Keys

// The names of the protocol extensions that a client may ask for in its init request.
namespace ExtensionNames {
extern const QString errors;
extern const QString types;
extern const QString calls;
extern const QString liveness;
extern const QString models;
} // namespace ExtensionNames

// The members that the types extension adds to descriptions and to the init answer.
namespace TypeKeys {
extern const QString types;
extern const QString className;
extern const QString classes;
extern const QString type;
extern const QString name;
extern const QString writable;
extern const QString constant;
extern const QString parameters;
extern const QString arguments;
extern const QString returns;
extern const QString enumeration;
extern const QString scope;
extern const QString flag;
extern const QString values;
} // namespace TypeKeys

// The codes of errors answered to clients that enabled the errors extension.
namespace ErrorCodes {
extern const QString unknownObject;
extern const QString unknownMethod;
extern const QString noMatchingOverload;
extern const QString argumentNotConvertible;
extern const QString objectDestroyed;
extern const QString unknownProperty;
extern const QString readOnlyProperty;
extern const QString valueNotConvertible;
extern const QString unknownSignal;
extern const QString malformedMessage;
extern const QString accessDenied;
extern const QString limitExceeded;
extern const QString replyDropped;
extern const QString cancelled;
extern const QString timeout;
} // namespace ErrorCodes

} // namespace QTarvelProtocol

// The names the engine's sources spell them by.
namespace QTarvelKeys = QTarvelProtocol::Keys;
namespace QTarvelExtensionNames = QTarvelProtocol::ExtensionNames;
namespace QTarvelTypeKeys = QTarvelProtocol::TypeKeys;
namespace QTarvelErrorCodes = QTarvelProtocol::ErrorCodes;

QT_END_NAMESPACE

#endif // QTARVELPROTOCOL_P_H
