// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The Qt client under libFuzzer: the input is what a host sends, one message a line, after
// the client's init (whose id is 1). The client must survive whatever comes: replicas are
// made, read, written, called and subscribed to in between, and everything is torn down at
// the end; the sanitizers catch the rest.

#include <QtTarvelClient/QTarvelClient>
#include <QtTarvelClient/QTarvelClientTransport>
#include <QtTarvelClient/QTarvelPendingCall>
#include <QtTarvelClient/QTarvelReplica>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaProperty>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void quiet(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(text));
        abort();
    }
}

class FuzzHost : public QTarvelClientTransport
{
    Q_OBJECT
public:
    void open() override { setOpen(true); }
    void close() override { setOpen(false); }
    void sendMessage(const QJsonObject &) override { }
    void say(const QByteArray &text) { receiveText(text); }
};

void exercise(QTarvelClient &client)
{
    const QList<QTarvelReplica *> replicas = client.objects();
    for (QTarvelReplica *replica : replicas) {
        const QMetaObject *meta = replica->metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const QVariant value = property.read(replica);
            if (property.isWritable())
                property.write(replica, QVariant(i));
            (void)value;
        }
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal) {
                const QMetaObject::Connection connection
                    = QObject::connect(replica, method, replica, QMetaMethod());
                Q_UNUSED(connection);
            }
        }
        delete replica->invoke(QStringLiteral("m"), {1, QStringLiteral("x")});
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(quiet);
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    {
        FuzzHost host;
        QTarvelClient client;
        client.setMaxReplicas(64);
        client.connectToTransport(&host);
        for (const QByteArray &line : input.split('\n')) {
            host.say(line);
            exercise(client);
        }
        QCoreApplication::processEvents();
        client.close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return 0;
}

#include "fuzz_client.moc"
