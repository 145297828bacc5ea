// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef BENCHUTIL_H
#define BENCHUTIL_H

// Measuring helpers shared by the benchmark programs. Every program measures in one of
// two units:
//
//   bench_<name>                 wall time, nanoseconds per call: the best of several
//                                rounds, so that a busy machine inflates it as little as
//                                possible;
//   bench_<name> --instructions  instructions per call, counted by callgrind around the
//                                measured loop only, with wall time beside: the program
//                                runs itself again under valgrind, keeps its counts, then
//                                measures wall time itself and prints both on each line.
//                                Counts are stable on a shared machine, which is what the
//                                performance table of the README quotes.
//                                With TARVEL_BENCH_KEEP_DUMPS=1 each loop's dump stays in
//                                the working directory, for callgrind_annotate.
//
// Either way a figure and its floors are measured by the same code in the same run, and
// the ratio lines read the same in both units.

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>

#if __has_include(<valgrind/callgrind.h>)
#    include <valgrind/callgrind.h>
#    define TARVEL_BENCH_HAS_CALLGRIND 1
#else
// Without valgrind's headers (Debian's valgrind package) only wall time is measured.
#    define TARVEL_BENCH_HAS_CALLGRIND 0
#    define RUNNING_ON_VALGRIND 0
#    define CALLGRIND_TOGGLE_COLLECT
#    define CALLGRIND_DUMP_STATS
#endif

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace BenchUtil {

namespace Detail {
inline QByteArray callgrindOutput; // where callgrind writes its dumps, in instruction mode
inline int dumpCount = 0;
// Under callgrind: where the figures go, for the program that started it to print.
inline QByteArray figuresOutput;
// In the program that started callgrind: the counted figures by name, printed beside
// the wall times it measures itself.
inline QHash<QByteArray, double> countedFigures;

inline const char *const instructionsOption = "--instructions";
inline const char *const outputVariable = "TARVEL_BENCH_CALLGRIND_OUT";
inline const char *const figuresVariable = "TARVEL_BENCH_FIGURES_OUT";

inline void readCountedFigures(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no figures came from the run under callgrind\n");
        std::exit(1);
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const int tab = line.lastIndexOf('\t');
        if (tab > 0)
            countedFigures.insert(line.left(tab), line.mid(tab + 1).trimmed().toDouble());
    }
}

inline void keepFigure(const char *name, double value)
{
    QFile file(QFile::decodeName(figuresOutput));
    if (!file.open(QIODevice::Append)) {
        std::fprintf(stderr, "cannot keep the figure %s\n", name);
        std::exit(1);
    }
    file.write(QByteArray(name) + '\t' + QByteArray::number(value, 'g', 17) + '\n');
}

// Runs this program again under callgrind, with collection off until the measured loops
// switch it on, and keeps the figures it counted; exits if that run fails.
inline void runUnderCallgrind(int argc, char **argv)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a directory for callgrind's output\n");
        std::exit(1);
    }
    const QByteArray output = QFile::encodeName(dir.filePath(QStringLiteral("callgrind.out")));
    const QByteArray figures = QFile::encodeName(dir.filePath(QStringLiteral("figures")));
    const QByteArray outputOption = "--callgrind-out-file=" + output;
    std::vector<char *> arguments {const_cast<char *>("valgrind"), const_cast<char *>("-q"),
        const_cast<char *>("--tool=callgrind"), const_cast<char *>("--collect-atstart=no"),
        const_cast<char *>(outputOption.constData())};
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], instructionsOption) != 0)
            arguments.push_back(argv[i]);
    }
    arguments.push_back(nullptr);

    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        setenv(outputVariable, output.constData(), 1);
        setenv(figuresVariable, figures.constData(), 1);
        execvp("valgrind", arguments.data());
        std::perror("valgrind");
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    readCountedFigures(QFile::decodeName(figures));
}

// The instructions of the latest dump, which covers exactly one measured loop.
inline double instructionsOfNextDump()
{
    const QString path
        = QFile::decodeName(callgrindOutput) + QLatin1Char('.') + QString::number(++dumpCount);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read callgrind's dump %s\n", qPrintable(path));
        std::exit(1);
    }
    double instructions = -1;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.startsWith("summary:") || line.startsWith("totals:")) {
            instructions = line.mid(line.indexOf(':') + 1).trimmed().toDouble();
            break;
        }
    }
    file.close();
    // For callgrind_annotate: TARVEL_BENCH_KEEP_DUMPS=1 keeps each loop's dump here.
    if (qEnvironmentVariableIsSet("TARVEL_BENCH_KEEP_DUMPS"))
        file.copy(QStringLiteral("callgrind.out.loop%1").arg(dumpCount));
    file.remove();
    if (instructions < 0) {
        std::fprintf(stderr, "no totals in callgrind's dump %s\n", qPrintable(path));
        std::exit(1);
    }
    return instructions;
}
} // namespace Detail

// Call first in main(). With --instructions the program runs again under callgrind
// first; setup() returns when that run is over, with the option taken out of argv, and
// the program measures wall time.
inline void setup(int &argc, char **argv)
{
    const bool asked = std::find_if(argv + 1, argv + argc, [](const char *argument) {
        return std::strcmp(argument, Detail::instructionsOption) == 0;
    }) != argv + argc;
    if (RUNNING_ON_VALGRIND) {
        if (const char *output = std::getenv(Detail::outputVariable))
            Detail::callgrindOutput = output;
        if (const char *figures = std::getenv(Detail::figuresVariable))
            Detail::figuresOutput = figures;
        return;
    }
    if (asked && !TARVEL_BENCH_HAS_CALLGRIND) {
        std::fprintf(stderr, "built without valgrind/callgrind.h: install valgrind and rebuild\n");
        std::exit(2);
    }
    if (!asked)
        return;
    Detail::runUnderCallgrind(argc, argv);
    argc = int(std::remove_if(argv + 1, argv + argc, [](const char *argument) {
        return std::strcmp(argument, Detail::instructionsOption) == 0;
    }) - argv);
    argv[argc] = nullptr;
}

inline bool countingInstructions()
{
    return !Detail::callgrindOutput.isEmpty();
}

// The unit of cost(): "ns" or "instructions".
inline const char *unit()
{
    return countingInstructions() ? "instructions" : "ns";
}

// The cost of one call of fn in unit(). heavy marks a call that runs for milliseconds,
// which is counted over fewer calls.
template<typename Fn>
double cost(Fn &&fn, int rounds = 7, bool heavy = false)
{
    if (countingInstructions()) {
        // Warm caches, lazily built tables and allocator pools first, as the wall-time
        // rounds do.
        fn();
        fn();
        const int calls = heavy ? 3 : 20;
        CALLGRIND_TOGGLE_COLLECT;
        for (int i = 0; i < calls; ++i)
            fn();
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS;
        return Detail::instructionsOfNextDump() / calls;
    }

    qint64 iterations = 1;
    const qint64 minimumRoundNs = 20'000'000;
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

// Measures only the sections between start() and stop() of a loop whose other parts
// (draining sockets, say) do not count, in unit().
class Sections
{
public:
    void start()
    {
        if (countingInstructions()) {
            CALLGRIND_TOGGLE_COLLECT;
        } else {
            timer.start();
        }
    }
    void stop()
    {
        if (countingInstructions()) {
            CALLGRIND_TOGGLE_COLLECT;
        } else {
            elapsedNs += timer.nsecsElapsed();
        }
        ++count;
    }
    // The cost of one section; reading it ends the measurement.
    double perSection()
    {
        double total = double(elapsedNs);
        if (countingInstructions()) {
            CALLGRIND_DUMP_STATS;
            total = Detail::instructionsOfNextDump();
        }
        return count > 0 ? total / count : 0.0;
    }

private:
    QElapsedTimer timer;
    qint64 elapsedNs = 0;
    int count = 0;
};

// The machine's load drifts: two cases measured in turns, keeping the best of each, so
// that their ratio compares like with like. Instruction counts need one turn.
template<typename A, typename B>
std::pair<double, double> inTurns(A &&a, B &&b, int turns = 5, bool heavy = false)
{
    if (countingInstructions())
        return {cost(a, 1, heavy), cost(b, 1, heavy)};
    double bestA = std::numeric_limits<double>::max();
    double bestB = std::numeric_limits<double>::max();
    for (int i = 0; i < turns; ++i) {
        bestA = std::min(bestA, cost(a, 3));
        bestB = std::min(bestB, cost(b, 3));
    }
    return {bestA, bestB};
}

// The same for any number of cases, each measured once per turn.
inline std::vector<double> inTurns(
    const std::vector<std::function<void()>> &cases, int turns = 5, bool heavy = false)
{
    std::vector<double> best(cases.size(), std::numeric_limits<double>::max());
    for (int turn = 0; turn < (countingInstructions() ? 1 : turns); ++turn) {
        for (size_t i = 0; i < cases.size(); ++i)
            best[i] = std::min(best[i], cost(cases[i], countingInstructions() ? 1 : 3, heavy));
    }
    return best;
}

// The bytes of heap in use, for figures of memory per object or per client.
inline size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// One line per figure: "<name>: <value> <unit>". Figures that depend on the unit are
// kept rather than printed under callgrind, and printed with the wall time beside by the
// program that started it.
inline void report(const char *name, double value, const char *unit)
{
    if (!Detail::figuresOutput.isEmpty())
        return;
    std::printf("%s: %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// A figure that cost() measured, in its unit.
inline void reportCost(const char *name, double value)
{
    if (!Detail::figuresOutput.isEmpty()) {
        Detail::keepFigure(name, value);
        return;
    }
    const auto counted = Detail::countedFigures.constFind(name);
    if (counted != Detail::countedFigures.constEnd())
        std::printf("%s: %.0f instructions, %.1f ns\n", name, *counted, value);
    else if (countingInstructions())
        std::printf("%s: %.0f instructions\n", name, value);
    else
        std::printf("%s: %.1f ns\n", name, value);
    std::fflush(stdout);
}

inline void reportRatio(const char *name, double measured, double floor)
{
    const double ratio = floor > 0 ? measured / floor : 0.0;
    if (!Detail::figuresOutput.isEmpty()) {
        Detail::keepFigure(name, ratio);
        return;
    }
    const auto counted = Detail::countedFigures.constFind(name);
    if (counted != Detail::countedFigures.constEnd())
        std::printf("%s: %.2fx in instructions, %.2fx in wall time\n", name, *counted, ratio);
    else
        std::printf("%s: %.2fx\n", name, ratio);
    std::fflush(stdout);
}

// What one path costs through the library and its floors, in the same unit:
//   text floor     the same work written for this one case: the same parsing of the
//                  request, the same call or getters, the answer written straight to
//                  compact text;
//   generic floor  as the library finds its way: objects and methods by name in a
//                  hash, values through QVariant and QMetaProperty, text written
//                  straight; none (negative) where the library has no such work to do;
//   DOM floor      the answer built as a QJsonObject and written with toJson.
struct PathCosts
{
    double library = 0;
    double textFloor = 0;
    double genericFloor = -1;
    double domFloor = 0;
};

inline PathCosts perUnit(PathCosts costs, double units)
{
    costs.library /= units;
    costs.textFloor /= units;
    if (costs.genericFloor >= 0)
        costs.genericFloor /= units;
    costs.domFloor /= units;
    return costs;
}

inline void reportPath(const QByteArray &path, const PathCosts &costs)
{
    const auto line = [&path](const char *figure) { return QByteArray(path + ", " + figure); };
    reportCost(line("library").constData(), costs.library);
    reportCost(line("text floor").constData(), costs.textFloor);
    if (costs.genericFloor >= 0)
        reportCost(line("generic floor").constData(), costs.genericFloor);
    reportCost(line("DOM floor").constData(), costs.domFloor);
    reportRatio(line("library / text floor").constData(), costs.library, costs.textFloor);
    if (costs.genericFloor >= 0) {
        reportRatio(line("library / generic floor").constData(), costs.library, costs.genericFloor);
    }
}

} // namespace BenchUtil

#endif // BENCHUTIL_H
