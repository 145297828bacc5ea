// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// What reading incoming messages safely costs: QTarvelAbstractTransport::parseMessage,
// whose reader checks nesting and repeated keys as it parses, against Qt's parser alone,
// which checks neither.

#include "benchutil.h"

#include <QtTarvel/QTarvelAbstractTransport>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace {

// Each sample text is read by both parsers in alternating turns, and compare() prints the two
// costs and their ratio, with fromJson as the divisor. main() feeds it a small method call, a
// minimal message and a call with a wide object.
void compare(const char *name, const QByteArray &text)
{
    QJsonObject message;
    // Both lambdas fill the same message, and the plain side includes object(), so extracting the
    // object from the document counts towards the floor.
    const auto [checked, plain]
        = BenchUtil::inTurns([&] { QTarvelAbstractTransport::parseMessage(text, &message); },
            [&] { message = QJsonDocument::fromJson(text).object(); });
    BenchUtil::reportCost(QByteArray(QByteArray(name) + ": parseMessage").constData(), checked);
    BenchUtil::reportCost(
        QByteArray(QByteArray(name) + ": QJsonDocument::fromJson").constData(), plain);
    BenchUtil::reportRatio(
        QByteArray(QByteArray(name) + ": parseMessage / fromJson").constData(), checked, plain);
}

} // namespace

int main(int argc, char **argv)
{
    BenchUtil::setup(argc, argv);
    compare("a method call",
        R"({"type":6,"object":"calculator","method":"add","args":[1,2.5,"text",{"x":1}],"id":17})");
    compare("idle", R"({"type":4})");
    QByteArray many = R"({"type":6,"object":"store","method":"put","args":[{)";
    // Only the first key goes without a comma: "key0":0 and then ,"key1":1. The names all differ,
    // so the repeated-key check has 100 keys to tell apart.
    for (int i = 0; i < 100; ++i)
        many += (i ? "," : "") + QByteArray("\"key") + QByteArray::number(i)
            + "\":" + QByteArray::number(i);
    many += R"(}],"id":1})";
    compare("a call with an object of 100 keys", many);
    return 0;
}
