// The disk speed tests of the hardware check against dd's direct I/O on the same disk, in the same
// run: dd writing with oflag=direct and conv=fsync against Bench::write, dd reading with
// iflag=direct against the write test's read-back and against Bench::read of a file that sits in
// the page cache (whose figure must still be the disk's). Rounds alternate which side goes first;
// the figures are the medians of the rounds and the ratios speed test / dd (near 1 when the speed
// test measures what dd does; far above 1 for a read served from memory).
//
// KESTRIX_BENCH_DIR the folder to work in (default the system's temporary folder; it must be on
// the disk to measure and not on a tmpfs); KESTRIX_BENCH_ROUNDS the rounds (default 5);
// KESTRIX_BENCH_BYTES the bytes of each test (default 256M; suffixes K, M, G).

#include "hardware/Bench.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>
#include <vector>

using namespace tarvo;

namespace {

constexpr int64_t kBlock = 16 * 1024 * 1024;

int64_t envBytes(const char* name, int64_t fallback)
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

int rounds()
{
    const char* env = std::getenv("KESTRIX_BENCH_ROUNDS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : 5;
}

QString workDir()
{
    static const QString dir = [] {
        const char* env = std::getenv("KESTRIX_BENCH_DIR");
        const QString base = env && *env ? QString::fromLocal8Bit(env) : QDir::tempPath();
        return base + "/kestrix-speedbench-" + QString::number(getpid());
    }();
    return dir;
}

[[noreturn]] void fail(const QString& text)
{
    std::fprintf(stderr, "SpeedTestBench: %s\n", text.toLocal8Bit().constData());
    QDir(workDir()).removeRecursively();
    std::exit(2);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// MB/s of a dd run from its own summary line ("67108864 bytes (67 MB, 64 MiB) copied, 0.07 s, …").
double ddRate(const QStringList& args)
{
    QProcess dd;
    dd.start("dd", args);
    if (!dd.waitForFinished(-1) || dd.exitCode() != 0) fail("dd " + args.join(' ') + " failed");
    static const QRegularExpression re(QStringLiteral("(\\d+) bytes .* copied, ([0-9.,e-]+) s"));
    const auto m = re.match(QString::fromUtf8(dd.readAllStandardError()));
    if (!m.hasMatch()) fail("cannot read dd's summary");
    return m.captured(1).toDouble() / m.captured(2).replace(',', '.').toDouble() / 1e6;
}

double rate(const Bench::Line& line)
{
    return line.seconds > 0 ? double(line.bytes) / line.seconds / 1e6 : 0;
}

void writeCardFile(const QString& path, int64_t size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) fail("cannot write " + path);
    std::mt19937_64 rng(9);
    std::vector<uint64_t> block(size_t(kBlock / 8));
    for (auto& v : block) v = rng();
    for (int64_t left = size; left > 0;) {
        const int64_t k = std::min<int64_t>(left, kBlock);
        f.write(reinterpret_cast<const char*>(block.data()), k);
        block[0] ^= uint64_t(left);
        left -= k;
    }
}

void BM_SpeedTestVsDd(benchmark::State& state)
{
    const int64_t size = envBytes("KESTRIX_BENCH_BYTES", 256LL << 20) / kBlock * kBlock;
    if (size <= 0) fail("KESTRIX_BENCH_BYTES must be at least 16M");
    const QString dir = workDir();
    QDir().mkpath(dir);
    const QString cardFile = dir + "/card/clip.mov";
    writeCardFile(cardFile, size);
    const QString ddFile = dir + "/dd.bin";
    const QStringList block{"bs=16M", "count=" + QString::number(size / kBlock)};

    std::vector<double> ddWrite, ddRead, write, readBack, read;
    int round = 0;
    for (auto _ : state) {
        const bool ddFirst = round++ % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == ddFirst) {
                ddWrite.push_back(ddRate(QStringList{"if=/dev/zero", "of=" + ddFile, "oflag=direct", "conv=fsync"} + block));
                ddRead.push_back(ddRate(QStringList{"if=" + ddFile, "of=/dev/null", "iflag=direct"} + block));
                QFile::remove(ddFile);
            } else {
                const auto lines = Bench::write(dir, size, kBlock, {});
                write.push_back(rate(lines[0]));
                readBack.push_back(rate(lines[1]));
                // The card file is read into the page cache first: the test must not measure that.
                QFile f(cardFile);
                if (f.open(QIODevice::ReadOnly))
                    while (!f.read(kBlock).isEmpty()) {
                    }
                read.push_back(rate(Bench::read(dir + "/card", size, {kBlock}, {})[0]));
            }
        }
        state.SetIterationTime(double(size) / 1e6 / std::max(write.back(), 1.0));
    }
    state.counters["dd_write_MBps"] = median(ddWrite);
    state.counters["dd_read_MBps"] = median(ddRead);
    state.counters["write_MBps"] = median(write);
    state.counters["readback_MBps"] = median(readBack);
    state.counters["card_read_MBps"] = median(read);
    state.counters["write_ratio"] = median(write) / median(ddWrite);
    state.counters["readback_ratio"] = median(readBack) / median(ddRead);
    state.counters["card_read_ratio"] = median(read) / median(ddRead);
    QDir(dir).removeRecursively();
}

} // namespace

BENCHMARK(BM_SpeedTestVsDd)->UseManualTime()->Iterations(rounds())->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
