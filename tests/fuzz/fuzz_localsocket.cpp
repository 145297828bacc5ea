// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The local socket server under libFuzzer: the input is everything one client sends on
// its connection, frames of a 4-byte big-endian length and that many bytes of text. The
// server must answer in whole frames that each hold a JSON object, or drop the
// connection, and forget the client once the connection ends, leaving the engine's
// records consistent; the sanitizers catch the rest.

#include "enginecensus.h"
#include "probehost.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelLocalSocket/QTarvelLocalServer>
#include <QtTarvelLocalSocket/QTarvelLocalSocketTransport>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void quiet(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(text));
        abort();
    }
}

struct Host
{
    Probe counter {QStringLiteral("counter")};
    QTarvel channel;
    QTarvelLocalServer server {&channel};
    QTemporaryDir directory;
    QByteArray path;
    Host()
    {
        channel.registerObject(QStringLiteral("counter"), &counter);
        path = QFile::encodeName(directory.filePath(QStringLiteral("fuzz")));
        if (!directory.isValid() || !server.listen(QFile::decodeName(path))) {
            fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
            abort();
        }
        // Smaller than the default, so that inputs reach the limits.
        QObject::connect(&server, &QTarvelLocalServer::clientConnected,
            [](QTarvelLocalSocketTransport *transport) {
                transport->setMaxIncomingMessageSize(3000);
                transport->setMaxNestingDepth(8);
            });
    }
};

int connectTo(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || size_t(path.size()) >= sizeof address.sun_path)
        abort();
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        abort();
    return fd;
}

// Everything the server sent: whole frames of JSON objects, the last one cut short only
// where the connection was dropped in the middle of it.
void checkFrames(const QByteArray &received)
{
    int offset = 0;
    while (received.size() - offset >= 4) {
        const quint32 length = qFromBigEndian<quint32>(received.constData() + offset);
        if (received.size() - offset - 4 < qint64(length))
            return;
        const QByteArray payload = received.mid(offset + 4, int(length));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            fprintf(stderr, "the server sent a frame that holds no JSON object: %s\n",
                payload.toPercentEncoding("{}[]\":, \\").constData());
            abort();
        }
        offset += 4 + int(length);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Host *host = new Host;
    const int fd = connectTo(host->path);
    for (int round = 0; round < 50 && host->server.transports().isEmpty(); ++round)
        QCoreApplication::processEvents();
    if (host->server.transports().isEmpty()) {
        fprintf(stderr, "the server did not accept the connection\n");
        abort();
    }

    // The client sends everything at once and then stops sending.
    QByteArray received;
    char sink[4096];
    const auto drain = [&] {
        for (ssize_t n; (n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0;)
            received.append(sink, int(n));
    };
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::send(fd, data + written, size - written, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        written += size_t(n);
        QCoreApplication::processEvents();
        drain();
    }
    // What the server answers before it sees the end of the input.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents();
        drain();
    }
    ::shutdown(fd, SHUT_WR);
    for (int round = 0; round < 200 && !host->server.transports().isEmpty(); ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drain();
    }
    ::close(fd);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!host->server.transports().isEmpty()) {
        fprintf(stderr, "the server still holds a client whose connection has ended\n");
        abort();
    }
    checkFrames(received);
    const Census census = censusOf(&host->channel);
    if (!census.inconsistencies.isEmpty() || !census.clients.isEmpty()) {
        fprintf(stderr, "records left behind by the client:\n%s\n", qPrintable(describe(census)));
        abort();
    }
    return 0;
}
