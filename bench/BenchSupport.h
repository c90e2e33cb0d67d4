#pragma once
// What the benchmark programs share: sizes and rounds from the environment, one working folder
// per run, failing loudly, dropping the page cache, medians and the time a piece of work takes.

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <vector>

namespace kbench {

// A size from the environment ("512M", "2G", "64K" or bytes), else the fallback.
inline int64_t envBytes(const char* name, int64_t fallback)
{
    const char* env = std::getenv(name);
    if (!env || !*env) return fallback;
    QString text = QString::fromLatin1(env).trimmed().toUpper();
    int64_t unit = 1;
    if (text.endsWith('K')) unit = 1LL << 10;
    else if (text.endsWith('M')) unit = 1LL << 20;
    else if (text.endsWith('G')) unit = 1LL << 30;
    if (unit != 1) text.chop(1);
    return int64_t(text.toDouble() * double(unit));
}

// KESTRIX_BENCH_ROUNDS, else the program's own number of interleaved rounds.
inline int rounds(int fallback)
{
    const char* env = std::getenv("KESTRIX_BENCH_ROUNDS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : fallback;
}

// The run's own folder under KESTRIX_BENCH_DIR (else the temporary folder), named for the
// program: one program per process, so the first call fixes it.
inline QString workDir(const char* program)
{
    static const QString dir = [program] {
        const char* env = std::getenv("KESTRIX_BENCH_DIR");
        const QString base = env && *env ? QString::fromLocal8Bit(env) : QDir::tempPath();
        return base + "/kestrix-" + QString::fromLatin1(program).toLower() + "-" + QString::number(getpid());
    }();
    return dir;
}

[[noreturn]] inline void fail(const char* program, const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", program, text.toLocal8Bit().constData());
    QDir(workDir(program)).removeRecursively();
    std::exit(2);
}

// Every read must come from the disk: a bench that cannot make sure of it measures memory.
inline void dropCaches(const char* program)
{
    ::sync();
    QFile f("/proc/sys/vm/drop_caches");
    if (!f.open(QIODevice::WriteOnly) || f.write("3\n") != 2 || !f.flush())
        fail(program, "cannot drop the page cache (/proc/sys/vm/drop_caches: " + f.errorString()
                          + "); run the bench as root, or every read would come from memory");
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The one-minute load average when a figure was taken: ratios on a busy machine are not those of
// an idle one.
inline double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The wall-clock seconds one piece of work takes.
inline double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace kbench
