// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvelprotocol_p.h"

// Defines the fixed strings of the message protocol as shared QString constants, grouped by
// namespace so that the same word can serve in more than one role. EnvelopeReader, for one,
// compares the top-level keys of a message with Keys::type and Keys::id. The constants are objects
// at namespace scope, so code that runs during the static initialisation of another source file
// cannot count on their being constructed yet.
QT_BEGIN_NAMESPACE

namespace QTarvelProtocol {

namespace Keys {
// The Key suffix keeps the name clear of Qt's signals macro; the text itself has no suffix.
const QString signalsKey = QStringLiteral("signals");
const QString methodsKey = QStringLiteral("methods");
const QString propertiesKey = QStringLiteral("properties");
const QString enumsKey = QStringLiteral("enums");
const QString qObjectMarker = QStringLiteral("__QObject*__");
const QString id = QStringLiteral("id");
const QString data = QStringLiteral("data");
const QString object = QStringLiteral("object");
const QString signal = QStringLiteral("signal");
const QString type = QStringLiteral("type");
const QString method = QStringLiteral("method");
const QString args = QStringLiteral("args");
const QString property = QStringLiteral("property");
const QString value = QStringLiteral("value");
const QString extensions = QStringLiteral("extensions");
const QString error = QStringLiteral("error");
const QString code = QStringLiteral("code");
const QString message = QStringLiteral("message");
const QString candidates = QStringLiteral("candidates");
// Distinct from args above and from TypeKeys::arguments: three different texts that do not match
// one another.
const QString argument = QStringLiteral("argument");
const QString deadline = QStringLiteral("deadline");
const QString progress = QStringLiteral("progress");
const QString call = QStringLiteral("call");
} // namespace Keys

namespace ExtensionNames {
// Plural where Keys::error is singular, as calls is beside Keys::call, so swapping the two
// compiles but no longer matches.
const QString errors = QStringLiteral("errors");
const QString types = QStringLiteral("types");
const QString calls = QStringLiteral("calls");
const QString liveness = QStringLiteral("liveness");
const QString models = QStringLiteral("models");
} // namespace ExtensionNames

namespace TypeKeys {
// Same text as ExtensionNames::types, but a separate constant: changing one leaves the other as it
// was.
const QString types = QStringLiteral("types");
// Named className because class is a reserved word in C++; enumeration below avoids enum likewise.
const QString className = QStringLiteral("class");
const QString classes = QStringLiteral("classes");
const QString type = QStringLiteral("type");
const QString name = QStringLiteral("name");
const QString writable = QStringLiteral("writable");
const QString constant = QStringLiteral("constant");
const QString parameters = QStringLiteral("parameters");
const QString arguments = QStringLiteral("arguments");
const QString returns = QStringLiteral("returns");
const QString enumeration = QStringLiteral("enum");
const QString scope = QStringLiteral("scope");
const QString flag = QStringLiteral("flag");
const QString values = QStringLiteral("values");
} // namespace TypeKeys

namespace ErrorCodes {
// The texts in this group repeat their constants' names, case included, but renaming a constant
// does not change its text.
const QString unknownObject = QStringLiteral("unknownObject");
const QString unknownMethod = QStringLiteral("unknownMethod");
const QString noMatchingOverload = QStringLiteral("noMatchingOverload");
const QString argumentNotConvertible = QStringLiteral("argumentNotConvertible");
const QString objectDestroyed = QStringLiteral("objectDestroyed");
const QString unknownProperty = QStringLiteral("unknownProperty");
const QString readOnlyProperty = QStringLiteral("readOnlyProperty");
const QString valueNotConvertible = QStringLiteral("valueNotConvertible");
const QString unknownSignal = QStringLiteral("unknownSignal");
const QString malformedMessage = QStringLiteral("malformedMessage");
const QString accessDenied = QStringLiteral("accessDenied");
const QString limitExceeded = QStringLiteral("limitExceeded");
const QString replyDropped = QStringLiteral("replyDropped");
const QString cancelled = QStringLiteral("cancelled");
const QString timeout = QStringLiteral("timeout");
} // namespace ErrorCodes

} // namespace QTarvelProtocol

QT_END_NAMESPACE
