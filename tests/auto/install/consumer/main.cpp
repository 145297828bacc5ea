// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include <QtTarvel/QTarvel>
#include <QTarvel>
#include <QTarvelAbstractTransport>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonObject>
#include <cstdio>

class Greeter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString greeting READ greeting CONSTANT)
public:
    QString greeting() const { return QStringLiteral("hello"); }
};

class LoopbackTransport : public QTarvelAbstractTransport
{
    Q_OBJECT
public:
    void sendMessage(const QJsonObject &message) override { last = message; }
    QJsonObject last;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTarvel channel;
    Greeter greeter;
    LoopbackTransport transport;
    channel.registerObject(QStringLiteral("greeter"), &greeter);
    channel.connectTo(&transport);
    Q_EMIT transport.messageReceived(QJsonObject{{QStringLiteral("type"), 3}, {QStringLiteral("id"), 0}},
                                     &transport);
    const bool described = transport.last.value(QStringLiteral("data")).toObject()
                                   .contains(QStringLiteral("greeter"));
    std::printf("consumer: %s\n", described ? "ok" : "no description");
    return described ? 0 : 1;
}

#include "main.moc"
