// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// One in-process method call, from the request's JSON text to the response's JSON text,
// against three floors that parse the same text: the text floor calls the same method
// with the arguments read from the request and writes the response straight to text;
// the generic floor finds object and method by name and converts through QVariant; the
// DOM floor builds the response as a QJsonObject and writes it with toJson.

#include "benchutil.h"
#include "genericfloor.h"
#include "jsontext.h"
#include "texttransport.h"
#include <QtTarvel/QTarvel>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaMethod>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using TestHost::TextTransport;

// The one object that the library and the three floors all call. Q_INVOKABLE puts its methods in
// the meta-object, where a lookup by name or signature finds them. They keep no state, so every
// repetition of a request must give the same response text, and the callers can share an instance
// without affecting each other.
class Target : public QObject
{
    Q_OBJECT
public:
    // Overloaded, so that a call by name has candidates to score.
    Q_INVOKABLE int add(int a, int b) { return a + b; }
    Q_INVOKABLE double add(double a, double b) { return a + b; }
    Q_INVOKABLE QString five(int a, double b, const QString &c, bool d, const QJsonValue &e)
    {
        return c + QString::number(a + b + d + e.toDouble());
    }
};

const QString typeKey = QStringLiteral("type");
const QString idKey = QStringLiteral("id");
const QString dataKey = QStringLiteral("data");
const QString argsKey = QStringLiteral("args");

// Each floor overwrites this with its response, so compare has to check it before running the next
// floor.
QByteArray sink;

// QJsonObject keeps its keys sorted, so the text comes out as data, id, type whatever the order of
// the initialiser. The byte comparison in check relies on that.
QByteArray responseText(const QJsonObject &request, const QJsonValue &data)
{
    const QJsonObject response {{typeKey, 10}, {idKey, request.value(idKey)}, {dataKey, data}};
    return QJsonDocument(response).toJson(QJsonDocument::Compact);
}

// The response as a host written for this one method writes it: data first, as the keys
// of a JSON object come in the order of their text.
template<typename AppendData>
QByteArray writtenResponse(const QJsonObject &request, AppendData &&appendData)
{
    QByteArray text;
    text.reserve(64);
    text += "{\"data\":";
    appendData(text);
    text += ",\"id\":";
    // The id is written as a number; a request with a string id would be answered with 0.
    JsonText::appendNumber(text, request.value(idKey).toDouble());
    text += ",\"type\":10}";
    return text;
}

// Compares byte for byte, so key order and spacing count too. A mismatch ends the process with
// status 1, before any figure for that call is reported.
void check(const char *what, const QByteArray &actual, const QByteArray &expected)
{
    if (actual != expected) {
        std::fprintf(stderr, "%s answered %s, the library %s\n", what, actual.constData(),
            expected.constData());
        std::exit(1);
    }
}

// Three closures that each make one complete call and leave the response in sink. Main fills them
// by position, so the order text, generic, DOM must stay.
struct Floors
{
    std::function<void()> text;
    std::function<void()> generic;
    std::function<void()> dom;
};

// Runs each contender once and checks its answer before timing, so that the costs compared belong
// to calls with identical results.
void compare(const char *name, TextTransport &transport, const QByteArray &request,
    const QByteArray &expected, const Floors &floors)
{
    transport.receive(request);
    check("the library", transport.lastText, expected);
    floors.text();
    check("the text floor", sink, expected);
    floors.generic();
    check("the generic floor", sink, expected);
    floors.dom();
    check("the DOM floor", sink, expected);

    // The costs come back by position: library, text, generic, DOM.
    const std::vector<double> costs = BenchUtil::inTurns(
        {[&] { transport.receive(request); }, floors.text, floors.generic, floors.dom}, 3);
    BenchUtil::reportPath(name, {costs[0], costs[1], costs[2], costs[3]});
}

} // namespace

int main(int argc, char **argv)
{
    BenchUtil::setup(argc, argv);
    QCoreApplication app(argc, argv);

    Target target;
    TextTransport transport;
    QTarvel channel;
    channel.registerObject(QStringLiteral("target"), &target);
    channel.connectTo(&transport);
    transport.receive(R"({"type": 3, "id": 0})");

    const QMetaObject &metaObject = Target::staticMetaObject;
    // The signature selects the int overload, and it must be in normalised form: `const QString &`
    // is looked up as `QString` below. A failed lookup would give an invalid method whose invoke
    // does nothing, leaving 0 in the result for check to reject.
    const QMetaMethod add = metaObject.method(metaObject.indexOfMethod("add(int,int)"));
    const QMetaMethod five
        = metaObject.method(metaObject.indexOfMethod("five(int,double,QString,bool,QJsonValue)"));

    GenericFloor::Caller genericHost;
    genericHost.registerObject(QStringLiteral("target"), &target);
    const auto genericFloor = [&genericHost](const QByteArray &request) {
        // The request is captured by value, so the closure does not depend on the caller's
        // reference; the host is captured by reference and must outlive it.
        return [&genericHost, request] { sink = genericHost.respond(request); };
    };
    const auto addTextFloor = [&](const QByteArray &request) {
        return [&target, &add, request] {
            // Parsing happens inside the closure because it is part of the cost being compared.
            const QJsonObject message = QJsonDocument::fromJson(request).object();
            const QJsonArray args = message.value(argsKey).toArray();
            int result = 0;
            // A return value needs a direct call, as a queued one could not deliver it.
            add.invoke(&target, Qt::DirectConnection, Q_RETURN_ARG(int, result),
                Q_ARG(int, args.at(0).toInt()), Q_ARG(int, args.at(1).toInt()));
            sink = writtenResponse(
                message, [result](QByteArray &text) { JsonText::appendInteger(text, result); });
        };
    };
    // The arguments are the constants 1 and 2, so this floor fits only requests that carry those.
    // The message is still parsed, and supplies the id.
    const auto addDomFloor = [&](const QByteArray &request) {
        return [&target, &add, request] {
            const QJsonObject message = QJsonDocument::fromJson(request).object();
            int result = 0;
            add.invoke(&target, Qt::DirectConnection, Q_RETURN_ARG(int, result), Q_ARG(int, 1),
                Q_ARG(int, 2));
            sink = responseText(message, result);
        };
    };

    const QByteArray byName
        = R"({"type": 6, "object": "target", "method": "add", "args": [1, 2], "id": 1})";
    compare("call of add(int,int) by name, two overloads", transport, byName,
        R"({"data":3,"id":1,"type":10})",
        {addTextFloor(byName), genericFloor(byName), addDomFloor(byName)});

    // methodIndex() counts the inherited QObject methods as well, so the number is taken at run
    // time. It goes in unquoted, as a JSON number. The text and DOM floors never read "method",
    // and do the same work here as for the call by name.
    const QByteArray byIndex = QByteArray(R"({"type": 6, "object": "target", "method": )")
        + QByteArray::number(add.methodIndex()) + R"(, "args": [1, 2], "id": 1})";
    compare("call of add(int,int) by index", transport, byIndex, R"({"data":3,"id":1,"type":10})",
        {addTextFloor(byIndex), genericFloor(byIndex), addDomFloor(byIndex)});

    const QByteArray fiveArgs = R"({"type": 6, "object": "target", "method": "five", )"
                                R"("args": [1, 2.5, "x", true, {"k": 1}], "id": 1})";
    // Built once, outside the closure, so the DOM floor's cost does not include making it.
    const QJsonValue e(QJsonObject {{QStringLiteral("k"), 1}});
    const auto fiveTextFloor = [&] {
        const QJsonObject message = QJsonDocument::fromJson(fiveArgs).object();
        const QJsonArray args = message.value(argsKey).toArray();
        QString result;
        five.invoke(&target, Qt::DirectConnection, Q_RETURN_ARG(QString, result),
            Q_ARG(int, args.at(0).toInt()), Q_ARG(double, args.at(1).toDouble()),
            Q_ARG(QString, args.at(2).toString()), Q_ARG(bool, args.at(3).toBool()),
            Q_ARG(QJsonValue, args.at(4)));
        // Capturing the result by reference is enough, since writtenResponse runs the lambda
        // before it returns.
        sink = writtenResponse(
            message, [&result](QByteArray &text) { JsonText::appendString(text, result); });
    };
    const auto fiveDomFloor = [&] {
        const QJsonObject message = QJsonDocument::fromJson(fiveArgs).object();
        QString result;
        five.invoke(&target, Qt::DirectConnection, Q_RETURN_ARG(QString, result), Q_ARG(int, 1),
            Q_ARG(double, 2.5), Q_ARG(QString, QStringLiteral("x")), Q_ARG(bool, true),
            Q_ARG(QJsonValue, e));
        sink = responseText(message, result);
    };
    compare("call of five(int,double,QString,bool,QJsonValue) by name", transport, fiveArgs,
        R"({"data":"x4.5","id":1,"type":10})",
        {fiveTextFloor, genericFloor(fiveArgs), fiveDomFloor});
    return 0;
}

#include "bench_invocation.moc"
