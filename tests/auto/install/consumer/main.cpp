// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include <QtTarvel/QTarvel>
#include <QtTarvel/QtTarvelVersion>
#include <QTarvel>
#include <QTarvelAbstractTransport>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonObject>
#include <cstdio>

// The version macros as a program tests them, before it compiles code that needs a release.
#if QTTARVEL_VERSION < QTTARVEL_VERSION_CHECK(5, 15, 0)
#    error "QTTARVEL_VERSION is older than the first release"
#endif
// Uses the library as an outside program would and reports the outcome as one printed verdict and
// an exit code of 0 or 1. The version macros are checked while compiling. At run time main()
// registers a Greeter, sends one request through a LoopbackTransport and looks for the object's
// name in the answer. It then compares the client script and the version strings.
static_assert(QTTARVEL_VERSION
        == QTTARVEL_VERSION_CHECK(
            QTTARVEL_VERSION_MAJOR, QTTARVEL_VERSION_MINOR, QTTARVEL_VERSION_PATCH),
    "QTTARVEL_VERSION disagrees with its parts");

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
    // Keeps only the latest message, so main() must read the answer before anything else is sent.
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
    // No event loop runs, so the answer has to arrive in last before this emit returns.
    Q_EMIT transport.messageReceived(
        QJsonObject {{QStringLiteral("type"), 3}, {QStringLiteral("id"), 0}}, &transport);
    const bool described = transport.last.value(QStringLiteral("data"))
                               .toObject()
                               .contains(QStringLiteral("greeter"));
#ifdef CLIENT_SCRIPT
    // The CMake package tells where the script is installed.
    QFile installedScript(QStringLiteral(CLIENT_SCRIPT));
    QFile resourceScript(QStringLiteral(":/qttarvel/qtarvel.js"));
    // A file that cannot be opened counts as a difference, and nothing is read unless both are
    // open.
    const bool sameScript = installedScript.open(QIODevice::ReadOnly)
        && resourceScript.open(QIODevice::ReadOnly)
        && installedScript.readAll() == resourceScript.readAll();
#else
    const bool sameScript = true;
#endif
    const QByteArray versionFromParts = QByteArray::number(QTTARVEL_VERSION_MAJOR) + '.'
        + QByteArray::number(QTTARVEL_VERSION_MINOR) + '.'
        + QByteArray::number(QTTARVEL_VERSION_PATCH);
    // The CMake package or the qmake module file has the version that the header must repeat.
    const bool sameVersion
        = versionFromParts == QTTARVEL_VERSION_STR && versionFromParts == PACKAGE_VERSION;
    // The first failed check in this order is the one named, even if later ones fail too.
    const char *verdict = !described ? "no description"
        : !sameScript                ? "client script differs"
        : !sameVersion ? "version " QTTARVEL_VERSION_STR " differs from " PACKAGE_VERSION
                       : "ok";
    std::printf("consumer: %s\n", verdict);
    return described && sameScript && sameVersion ? 0 : 1;
}

#include "main.moc"
