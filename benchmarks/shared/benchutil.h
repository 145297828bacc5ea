// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef BENCHUTIL_H
#define BENCHUTIL_H

#include <QtCore/QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace BenchUtil {

// Nanoseconds per call of fn: the best of several rounds, each long enough to be
// measured, so that a busy machine inflates the figure as little as possible.
template<typename Fn>
double nanosecondsPerCall(Fn &&fn, int rounds = 7, qint64 minimumRoundNs = 20'000'000)
{
    qint64 iterations = 1;
    for (;;) {
        QElapsedTimer timer;
        timer.start();
        for (qint64 i = 0; i < iterations; ++i)
            fn();
        if (timer.nsecsElapsed() >= minimumRoundNs / 4)
            break;
        iterations *= 2;
    }
    iterations *= 4;
    std::vector<double> results;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        for (qint64 i = 0; i < iterations; ++i)
            fn();
        results.push_back(double(timer.nsecsElapsed()) / double(iterations));
    }
    return *std::min_element(results.begin(), results.end());
}

// One line per figure: "<name>: <value> <unit>".
inline void report(const char *name, double value, const char *unit)
{
    std::printf("%s: %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

inline void reportRatio(const char *name, double measured, double floor)
{
    std::printf("%s: %.2fx\n", name, floor > 0 ? measured / floor : 0.0);
    std::fflush(stdout);
}

} // namespace BenchUtil

#endif // BENCHUTIL_H
