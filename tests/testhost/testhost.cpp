// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "testhost.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace TestHost {

namespace {

// Provides the host's start-up output and its ways to stop. Closed standard input and SIGTERM both
// end in QCoreApplication::quit(), each through a socket notifier on a descriptor. The signal
// handler only writes a byte to this pipe, whose -1 marks it as not yet created. The application
// object must exist before either quit function is called, as it owns the notifiers.
int s_terminationPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop reads the pipe and quits.
void handleTermination(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(s_terminationPipe[1], &byte, 1);
}

} // namespace

QCommandLineOption clientOutOption()
{
    return QCommandLineOption(QStringLiteral("client-out"),
        QStringLiteral("Write the client script to <path>."), QStringLiteral("path"));
}

bool writeClientScript(const QString &path)
{
    QFile resource(QStringLiteral(":/qttarvel/qtarvel.js"));
    QSaveFile out(path);
    // The chain stops at the first failure. QSaveFile replaces the target only in commit(), so an
    // earlier file survives a failed write.
    if (resource.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)
        && out.write(resource.readAll()) >= 0 && out.commit()) {
        return true;
    }
    std::fprintf(stderr, "cannot write the client script to %s\n", qPrintable(path));
    return false;
}

void quitWhenInputCloses()
{
    auto *input
        = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(input, &QSocketNotifier::activated, input, [input] {
        char buffer[256];
        // Input is read and discarded; 0 means it was closed and a negative result an error, and
        // both quit. The notifier is disabled first, since a closed input stays readable and would
        // keep firing.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input->setEnabled(false);
            QCoreApplication::quit();
        }
    });
}

bool quitOnTermination()
{
    // A repeated call reports success without a second pipe or notifier.
    if (s_terminationPipe[0] >= 0)
        return true;
    if (::pipe(s_terminationPipe) != 0)
        return false;
    QCoreApplication *app = QCoreApplication::instance();
    auto *terminated = new QSocketNotifier(s_terminationPipe[0], QSocketNotifier::Read, app);
    QObject::connect(terminated, &QSocketNotifier::activated, app, &QCoreApplication::quit);
    // The pipe stays open until the process ends: the notifier watches it until the
    // application object, its parent, is destroyed.
    QObject::connect(app, &QCoreApplication::aboutToQuit, [] { std::signal(SIGTERM, SIG_DFL); });
    // Installed last, so the handler never runs before the pipe exists.
    std::signal(SIGTERM, handleTermination);
    return true;
}

void announce(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    // Output to a pipe is usually block-buffered, so without the flush a waiting reader might not
    // see the line.
    std::fflush(stdout);
}

} // namespace TestHost
