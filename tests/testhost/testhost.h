// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef TESTHOST_H
#define TESTHOST_H

#include <QtCore/QCommandLineOption>
#include <QtCore/QString>

// The setup that every host process of the end-to-end suites and the benchmarks does.
// A host is started by a test or a benchmark driver that reads its first line (a URL or
// "ready") and ends it by closing the host's standard input.
namespace TestHost {

// --client-out <path>: where a host writes the client script before its ready line.
QCommandLineOption clientOutOption();

// Writes the client script, as the library's resource holds it, to path; says so on
// stderr and returns false when it cannot.
bool writeClientScript(const QString &path);

// Quits the application once its standard input closes; whatever arrives on it is
// ignored. Call after the QCoreApplication is made.
void quitWhenInputCloses();

// Quits the application on SIGTERM, through the event loop, so that the host's objects
// are destroyed as on a normal exit. Once the loop has ended SIGTERM kills again. False
// when the pipe it needs cannot be made.
bool quitOnTermination();

// Prints the line that tells the driver the host is ready, and flushes it.
void announce(const QString &line);

} // namespace TestHost

#endif // TESTHOST_H
