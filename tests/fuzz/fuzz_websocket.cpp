// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The WebSocket server under libFuzzer: the input is everything one client sends on its
// connection, the handshake request first and then frames. The server must answer or
// drop the connection, and forget the client once the connection ends; the sanitizers
// catch the rest.

#include "probehost.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>
#include <QtTarvelWebSockets/QTarvelWebSocketTransport>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtNetwork/QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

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

struct Host
{
    Probe counter {QStringLiteral("counter")};
    QTarvel channel;
    QTarvelWebSocketServer server {&channel};
    Host()
    {
        channel.registerObject(QStringLiteral("counter"), &counter);
        QObject::connect(&server, &QTarvelWebSocketServer::authenticationRequired,
            [](QTarvelWebSocketAuthenticator *authenticator) {
                authenticator->setAllowed(authenticator->header("authorization") != "refuse");
                authenticator->setIdentity(authenticator->requestUrl().query());
            });
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Created on the first input, when the application object already exists, and kept. Changes to
    // the counter therefore carry over to later inputs.
    static Host *host = new Host;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        abort();
    auto *socket = new QTcpSocket;
    // The socket takes over fds[0] and closes it, so only fds[1] is closed by hand below.
    if (!socket->setSocketDescriptor(fds[0]))
        abort();
    const QPointer<QTcpSocket> serverSide(socket);
    host->server.handleConnection(socket);

    // The client sends everything at once and then stops sending.
    size_t written = 0;
    // A write may accept only part of the data, so the loop advances by what was taken and lets
    // the server read in between.
    while (written < size) {
        const ssize_t n = ::write(fds[1], data + written, size - written);
        if (n <= 0)
            break;
        written += size_t(n);
        QCoreApplication::processEvents();
    }
    ::shutdown(fds[1], SHUT_WR);
    char sink[4096];
    // The client can still receive after the shutdown. Draining without blocking keeps replies
    // from filling the buffer and stalling the server.
    for (int round = 0; round < 200; ++round) {
        QCoreApplication::processEvents();
        while (::recv(fds[1], sink, sizeof sink, MSG_DONTWAIT) > 0) { }
        if (!serverSide && host->server.transports().isEmpty())
            break;
    }
    ::close(fds[1]);
    for (int round = 0; round < 50 && (serverSide || !host->server.transports().isEmpty());
         ++round) {
        QCoreApplication::processEvents();
        // Sent explicitly, since processEvents() outside a running event loop can leave
        // deleteLater() calls pending.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Reached also when the rounds run out, so a server that is merely too slow to let go fails
    // here as well.
    if (!host->server.transports().isEmpty()) {
        fprintf(stderr, "the server still holds a client whose connection has ended\n");
        abort();
    }
    return 0;
}

#include "fuzz_websocket.moc"
