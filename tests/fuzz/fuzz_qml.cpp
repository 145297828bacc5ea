// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The QML channel under libFuzzer: a document whose Tarvel lists QML objects published
// through their attached Tarvel.id, loaded through the QML module's plugin. The input
// renames objects (the empty id included), lists and unlists them, destroys them, and sends
// the clients' messages. Every registered object must be alive, deregistering an object
// that is not published must send nothing, and after every input the engine's census must
// be consistent; the sanitizers catch the rest.
//
// Input: one operation per line. "0 <json>" to "2 <json>" deliver the JSON text from that
// client ("$0".."$9" in it name wrapped objects handed out so far); "+" connects a new
// client, "-N" destroys client N, "dN" disconnects it; "iK<text>" sets the Tarvel.id of
// object K to the rest of the line, "aK" appends object K to registeredObjects, "C" clears
// the list, "kK" destroys object K, "nK" changes its number, "hKJ" makes object K hold
// object J, "eK" emits its signal, "RK" deregisters object K, "r<text>" deregisters the id
// that the rest of the line names; "t" runs a batch tick, "x" runs deferred deletions.

#include "enginecensus.h"
#include "fuzzclients.h"

#include <QtTarvel/QQmlTarvel>
#include <qqmltarvelattached_p.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPluginLoader>
#include <QtCore/QPointer>
#include <QtCore/QtPlugin>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQml/QQmlListReference>

#include <array>
#include <cstdint>
#include <memory>

Q_IMPORT_PLUGIN(QtTarvelPlugin)

namespace {

constexpr int poolSize = 4;

// Objects 0 and 1 are listed with ids, 2 is listed without one, 3 is not listed.
const char document[] = R"(import QtQml 2.15
import QtTarvel 1.0
Tarvel {
    id: channel
    property list<QtObject> pool: [
        QtObject { id: o0; objectName: "o0"; Tarvel.id: "a"; property int n: 0
            property QtObject held: null; signal ping(var value)
            function twice(x) { return x * 2 } },
        QtObject { id: o1; objectName: "o1"; Tarvel.id: "b"; property int n: 0
            property QtObject held: null; signal ping(var value)
            function twice(x) { return x * 2 } },
        QtObject { id: o2; objectName: "o2"; Tarvel.id: ""; property int n: 0
            property QtObject held: null; signal ping(var value)
            function twice(x) { return x * 2 } },
        QtObject { id: o3; objectName: "o3"; Tarvel.id: "d"; property int n: 0
            property QtObject held: null; signal ping(var value)
            function twice(x) { return x * 2 } }
    ]
    registeredObjects: [o0, o1, o2]
}
)";

QQmlEngine *engine = nullptr;
QQmlComponent *component = nullptr;

QQmlTarvelAttached *attachedOf(QObject *object)
{
    return qobject_cast<QQmlTarvelAttached *>(qmlAttachedPropertiesObject<QQmlTarvel>(object));
}

bool isPublished(const Census &census, const QObject *object)
{
    return !census.objects.value(object).ids.isEmpty();
}

// Every object the channel names as registered is one of the pool's live objects.
void checkRegisteredAreAlive(
    const QQmlTarvel *channel, const std::array<QPointer<QObject>, poolSize> &pool)
{
    const Census census = censusOf(channel);
    QHash<QString, QObject *> registered
        = static_cast<const QTarvel *>(channel)->registeredObjects();
    for (auto it = census.registered.constBegin(); it != census.registered.constEnd(); ++it)
        registered.insert(it.key(), it.value());
    for (auto it = registered.constBegin(); it != registered.constEnd(); ++it) {
        bool alive = false;
        for (const QPointer<QObject> &object : pool)
            alive = alive || (object && object.data() == it.value());
        if (!alive)
            qFatal("registered under \"%s\": an object that is gone\n%s", qPrintable(it.key()),
                qPrintable(describe(census)));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    silenceMessages();
    // The module's own plugin registers the types, as an application's import does.
    for (QObject *instance : QPluginLoader::staticInstances()) {
        if (auto *plugin = qobject_cast<QQmlExtensionPlugin *>(instance))
            plugin->registerTypes("QtTarvel");
    }
    engine = new QQmlEngine;
    component = new QQmlComponent(engine);
    component->setData(document, QUrl(QStringLiteral("fuzz.qml")));
    if (!component->isReady())
        qFatal("%s", qPrintable(component->errorString()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<QObject> root(component->create());
    auto *channel = qobject_cast<QQmlTarvel *>(root.get());
    if (!channel)
        qFatal("the document made no channel");
    std::array<QPointer<QObject>, poolSize> pool;
    {
        QQmlListReference list(root.get(), "pool");
        for (int i = 0; i < poolSize; ++i)
            pool[size_t(i)] = list.at(i);
    }
    Transports transports;
    for (int i = 0; i < 3; ++i) {
        transports.push_back(std::make_unique<RecordingTransport>());
        channel->connectTo(transports.back().get());
    }
    HandedOutIds ids;

    const QList<QByteArray> lines
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)).split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const char op = line.at(0);
        const int index = line.size() > 1 ? (line.at(1) - '0') : 0;
        RecordingTransport *target = (index >= 0 && size_t(index) < transports.size())
            ? transports[size_t(index)].get()
            : nullptr;
        QObject *object = index >= 0 && index < poolSize ? pool[size_t(index)].data() : nullptr;
        const int other = line.size() > 2 ? (line.at(2) - '0') : 0;
        QObject *otherObject
            = other >= 0 && other < poolSize ? pool[size_t(other)].data() : nullptr;
        switch (op) {
        case '+':
            if (transports.size() < 5) {
                transports.push_back(std::make_unique<RecordingTransport>());
                channel->connectTo(transports.back().get());
            }
            break;
        case '-':
            if (target)
                transports.erase(transports.begin() + index);
            break;
        case 'd':
            if (target)
                channel->disconnectFrom(target);
            break;
        case 'i':
            if (object)
                attachedOf(object)->setId(QString::fromUtf8(line.mid(2)));
            break;
        case 'a':
            if (object)
                QQmlListReference(channel, "registeredObjects").append(object);
            break;
        case 'C':
            QQmlListReference(channel, "registeredObjects").clear();
            break;
        case 'k':
            delete object;
            break;
        case 'n':
            if (object)
                object->setProperty("n", object->property("n").toInt() + 1);
            break;
        case 'h':
            if (object)
                object->setProperty("held", QVariant::fromValue(otherObject));
            break;
        case 'e':
            if (object)
                QMetaObject::invokeMethod(object, "ping", Q_ARG(QVariant, QVariant(index)));
            break;
        case 'R':
            if (object) {
                ids.collectFrom(transports);
                const bool published = isPublished(censusOf(channel), object);
                channel->deregisterObject(object);
                for (const auto &transport : transports) {
                    if (!published && !transport->messages.isEmpty())
                        qFatal("deregistering an object that is not published sent a message");
                }
            }
            break;
        case 'r':
            channel->deregisterObject(QString::fromUtf8(line.mid(1)));
            break;
        case 't':
            sendBatch(channel);
            break;
        case 'x':
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            break;
        default:
            if (op >= '0' && op <= '9' && size_t(op - '0') < transports.size())
                deliverText(transports[size_t(op - '0')].get(), line.mid(1), ids);
            break;
        }
        ids.collectFrom(transports);
        checkRegisteredAreAlive(channel, pool);
    }

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    checkRecords(channel);
    transports.clear();
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
