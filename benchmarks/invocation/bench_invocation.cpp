// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// One in-process method call, from the request's JSON text to the response's JSON text,
// against the floor of parsing the same text, calling the same method directly with
// ready arguments and serialising a response of the same shape.

#include "benchutil.h"
#include "texttransport.h"

#include <QtTarvel/QTarvel>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaMethod>

#include <cstdio>
#include <cstdlib>

namespace {

using TestHost::TextTransport;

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

QByteArray sink;

QByteArray responseText(const QJsonObject &request, const QJsonValue &data)
{
    const QJsonObject response {{typeKey, 10}, {idKey, request.value(idKey)}, {dataKey, data}};
    return QJsonDocument(response).toJson(QJsonDocument::Compact);
}

void check(const QByteArray &actual, const QByteArray &expected)
{
    if (actual != expected) {
        std::fprintf(stderr, "unexpected response %s, expected %s\n", actual.constData(),
            expected.constData());
        std::exit(1);
    }
}

template<typename Floor>
void compare(const char *name, TextTransport &transport, const QByteArray &request,
    const QByteArray &expected, Floor &&floor)
{
    transport.receive(request);
    check(transport.lastText, expected);
    floor();
    check(sink, expected);

    const auto [measured, floorCost]
        = BenchUtil::inTurns([&] { transport.receive(request); }, floor, 3);

    const auto label
        = [name](const char *figure) -> QByteArray { return QByteArray(name) + ", " + figure; };
    BenchUtil::reportCost(label("round trip from JSON text to JSON text").constData(), measured);
    BenchUtil::reportCost(label("floor: fromJson, direct invoke, toJson").constData(), floorCost);
    BenchUtil::reportRatio(label("round trip / floor").constData(), measured, floorCost);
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
    const QMetaMethod add = metaObject.method(metaObject.indexOfMethod("add(int,int)"));
    const QMetaMethod five
        = metaObject.method(metaObject.indexOfMethod("five(int,double,QString,bool,QJsonValue)"));

    const auto addFloor = [&](const QByteArray &request) {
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
    compare("add(int,int) by name, two overloads", transport, byName,
        R"({"data":3,"id":1,"type":10})", addFloor(byName));

    const QByteArray byIndex = QByteArray(R"({"type": 6, "object": "target", "method": )")
        + QByteArray::number(add.methodIndex()) + R"(, "args": [1, 2], "id": 1})";
    compare("add(int,int) by index", transport, byIndex, R"({"data":3,"id":1,"type":10})",
        addFloor(byIndex));

    const QByteArray fiveArgs = R"({"type": 6, "object": "target", "method": "five", )"
                                R"("args": [1, 2.5, "x", true, {"k": 1}], "id": 1})";
    const QJsonValue e(QJsonObject {{QStringLiteral("k"), 1}});
    compare("five(int,double,QString,bool,QJsonValue) by name", transport, fiveArgs,
        R"({"data":"x4.5","id":1,"type":10})", [&] {
            const QJsonObject message = QJsonDocument::fromJson(fiveArgs).object();
            QString result;
            five.invoke(&target, Qt::DirectConnection, Q_RETURN_ARG(QString, result), Q_ARG(int, 1),
                Q_ARG(double, 2.5), Q_ARG(QString, QStringLiteral("x")), Q_ARG(bool, true),
                Q_ARG(QJsonValue, e));
            sink = responseText(message, result);
        });
    return 0;
}

#include "bench_invocation.moc"
