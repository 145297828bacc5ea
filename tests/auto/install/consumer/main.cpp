// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include <QtTarvel/QTarvel>
#include <QTarvel>
#include <QTarvelAbstractTransport>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonObject>
#include <cstdio>

// Registers an object with a channel, sends one hand-made request and exits with 0 if the reply
// describes that object. The transport keeps just the latest message, and main() reads it right
// after the emit without running an event loop, so the reply has to arrive synchronously. With
// CLIENT_SCRIPT defined, the installed client script must also equal the one in the resources.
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
    Q_EMIT transport.messageReceived(
        QJsonObject {{QStringLiteral("type"), 3}, {QStringLiteral("id"), 0}}, &transport);
    const bool described = transport.last.value(QStringLiteral("data"))
                               .toObject()
                               .contains(QStringLiteral("greeter"));
#ifdef CLIENT_SCRIPT
    // The CMake package tells where the script is installed.
    QFile installedScript(QStringLiteral(CLIENT_SCRIPT));
    QFile resourceScript(QStringLiteral(":/qttarvel/qtarvel.js"));
    // A file that cannot be opened stops the chain and counts as a difference; otherwise two
    // unreadable files would compare as equal empty arrays.
    const bool sameScript = installedScript.open(QIODevice::ReadOnly)
        && resourceScript.open(QIODevice::ReadOnly)
        && installedScript.readAll() == resourceScript.readAll();
#else
    const bool sameScript = true;
#endif
    // When both checks fail, the missing description is the one reported.
    const char *verdict = !described ? "no description"
        : !sameScript                ? "client script differs"
                                     : "ok";
    std::printf("consumer: %s\n", verdict);
    return described && sameScript ? 0 : 1;
}

#include "main.moc"
