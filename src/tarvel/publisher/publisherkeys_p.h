// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef PUBLISHERKEYS_P_H
#define PUBLISHERKEYS_P_H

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

// The protocol's keys, made once when the library is loaded so that building and
// reading messages allocates no key strings.
namespace QTarvelKeys {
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
extern const QString refused;
} // namespace QTarvelKeys

// The names of the protocol extensions that a client may ask for in its init request.
namespace QTarvelExtensionNames {
extern const QString errors;
extern const QString types;
} // namespace QTarvelExtensionNames

// The members that the types extension adds to descriptions and to the init answer.
namespace QTarvelTypeKeys {
extern const QString types;
extern const QString classes;
} // namespace QTarvelTypeKeys

// The codes of errors answered to clients that enabled the errors extension.
namespace QTarvelErrorCodes {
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
} // namespace QTarvelErrorCodes

QT_END_NAMESPACE

#endif // PUBLISHERKEYS_P_H
