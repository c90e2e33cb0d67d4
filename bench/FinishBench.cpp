// What reading the card again costs a finish. A first backup of a mixed card (large clips, medium
// files, stills, tiny side files) to two destinations is left with its verification pending, as a
// job killed beside its clip pass leaves it; then "Finish interrupted backup" runs again and again
// over that state, in interleaved rounds (the order alternating, the page cache dropped before
// each side):
// - checked: the finish as it runs, AppendPlanner::plan (which reads a few blocks of every card
//   file it would trust from its record and compares them with the record's block hashes) and the
//   copy run of its plan (which verifies every copy);
// - unchecked: the same finish planned without reading the card: the scan, the unfinished
//   generation and the resume decisions alone (ResumePlanner::decide), then the same copy run.
// The unchecked side also skips the planner's walk over the destinations (a few lstat calls and
// manifest reads per file), so the difference is an upper bound of what the reads cost. Between
// rounds the card folders are put back as the killed job left them (its report and manifest).
// Each round also times the reads of the check alone (every recorded file's blocks read again,
// the page cache dropped first).
//
// Runs as root (the page cache is dropped). KESTRIX_BENCH_BYTES sets the size of the card (default
// 1 GiB; suffixes K, M, G); KESTRIX_BENCH_DIR the folder to work in; KESTRIX_BENCH_ROUNDS the
// rounds (default 3); KESTRIX_BENCH_CHUNK_MB the copy's block size (default 16, as the app's).

#include "backups/AppendPlanner.h"
#include "backups/ResumePlanner.h"
#include "copy/Engine.h"
#include "copy/Manifest.h"
#include "copy/Scanner.h"
#include "copy/SpotCheck.h"
#include "foundation/IO.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tarvo;

namespace {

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
    return env && std::atoi(env) > 0 ? std::atoi(env) : 3;
}

int64_t chunk()
{
    const char* env = std::getenv("KESTRIX_BENCH_CHUNK_MB");
    return int64_t(env && std::atoi(env) > 0 ? std::atoi(env) : 16) << 20;
}

QString workDir()
{
    static const QString dir = [] {
        const char* env = std::getenv("KESTRIX_BENCH_DIR");
        const QString base = env && *env ? QString::fromLocal8Bit(env) : QDir::tempPath();
        return base + "/kestrix-finishbench-" + QString::number(getpid());
    }();
    return dir;
}

[[noreturn]] void fail(const QString& text)
{
    std::fprintf(stderr, "FinishBench: %s\n", text.toLocal8Bit().constData());
    QDir(workDir()).removeRecursively();
    std::exit(2);
}

void dropCaches()
{
    ::sync();
    QFile f("/proc/sys/vm/drop_caches");
    if (!f.open(QIODevice::WriteOnly) || f.write("3\n") != 2 || !f.flush())
        fail("cannot drop the page cache (/proc/sys/vm/drop_caches: " + f.errorString()
             + "); run the bench as root, or every read would come from memory");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

TarvoOptions options()
{
    TarvoOptions o;
    o.chunkSize = chunk();
    o.bufferCount = 16;
    o.allowSameDevice = true;
    o.allowSourceVolume = true;
    return o;
}

struct Setup {
    QString card;
    QStringList roots;
    QStringList cardPaths;
    int64_t bytes = 0;
    int files = 0;
    int64_t largest = 0;
    int64_t reread = 0; // the card bytes a checked finish reads again
};

void writeFile(const QString& path, int64_t size, std::mt19937_64& rng)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) fail("cannot write " + path);
    std::vector<uint64_t> block(size_t(std::min<int64_t>(size, 16 << 20) / 8 + 1));
    for (int64_t left = size; left > 0;) {
        for (auto& v : block) v = rng();
        const int64_t k = std::min<int64_t>(left, int64_t(block.size() * 8));
        f.write(reinterpret_cast<const char*>(block.data()), k);
        left -= k;
    }
}

QString saved(const QString& cardPath)
{
    return cardPath + ".killed";
}

// Copies a folder's files (not recursing): the report folder of a card folder.
void copyFolder(const QString& from, const QString& to)
{
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files | QDir::Hidden))
        if (!QFile::copy(from + "/" + name, to + "/" + name)) fail("cannot copy " + from + "/" + name);
}

// The card folders as the killed job left them: its pending report and its manifest, no ASC MHL.
void restore(const Setup& s)
{
    for (const QString& cp : s.cardPaths) {
        copyFolder(saved(cp), cp + "/_REPORT");
        QDir(cp + "/ascmhl").removeRecursively();
    }
}

const Setup& setup()
{
    static const Setup s = [] {
        Setup s;
        s.card = workDir() + "/card";
        const int64_t want = envBytes("KESTRIX_BENCH_BYTES", 1LL << 30);
        const int64_t pattern[] = {300LL << 20, 48LL << 20, 7LL << 20, 1LL << 20, 200 << 10, 3000, 40LL << 20,
                                   12LL << 20 | 12345, 2LL << 20, 500 << 10};
        std::mt19937_64 rng(42);
        while (s.bytes < want) {
            const int64_t size = std::min(pattern[s.files % 10], want - s.bytes);
            const bool clip = size >= (7LL << 20);
            writeFile(s.card + "/" + QString(clip ? "CLIPS/C%1.MOV" : "STILLS/S%1.JPG").arg(s.files, 4, 10, QChar('0')),
                      size, rng);
            const int64_t bs = chunk();
            for (const int64_t b : SpotCheck::blocksToRead((size + bs - 1) / bs, bs)) s.reread += std::min(bs, size - b * bs);
            s.bytes += size;
            s.largest = std::max(s.largest, size);
            ++s.files;
        }
        for (int d = 0; d < 2; ++d) s.roots.append(workDir() + "/d" + QString::number(d));
        for (const QString& r : s.roots) {
            QDir().mkpath(r);
            s.cardPaths.append(r + "/2024-05-01/A001");
        }
        TarvoOptions o = options();
        o.deferVerify = true;
        TarvoEngine engine(o);
        const TarvoReport r = engine.run(TarvoPlan(s.card, Scanner::scan(s.card), "2024-05-01", "A001", s.roots));
        if (!r.verifyPending.value_or(false)) fail("the first backup did not leave its verification pending");
        for (const QString& cp : s.cardPaths) copyFolder(cp + "/_REPORT", saved(cp));
        ::sync();
        return s;
    }();
    return s;
}

// The finish planned without reading the card again.
AppendPlan uncheckedPlan(const Setup& s)
{
    const std::optional<Unfinished> unfinished = ResumePlanner::find(s.cardPaths);
    if (!unfinished) fail("no unfinished backup to finish");
    const AppendPlanner::Backup b = AppendPlanner::checkBackup(s.cardPaths, unfinished->generation());
    AppendPlan a;
    a.source = s.card;
    a.cardPaths = b.paths;
    a.destRoots = b.roots;
    a.date = b.date;
    a.cardName = b.cardName;
    a.generation = b.nextGeneration;
    a.fullScan = Scanner::scan(s.card);
    a.newFiles = a.fullScan.files;
    a.newDirs = a.fullScan.dirs;
    QList<QList<bool>> present;
    for (const SourceFile& f : a.newFiles) {
        QList<bool> here;
        for (const QString& cp : b.paths) here.append(QFileInfo::exists(cp + "/" + f.relPath));
        present.append(here);
    }
    const auto d = ResumePlanner::decide(*unfinished, b.paths, a.newFiles, present, {false, false}, chunk());
    a.resuming = true;
    a.write = d.write;
    a.known = d.known;
    a.hashOnly = d.hashOnly;
    a.resume = d.resume;
    return a;
}

double finish(const Setup& s, bool checked)
{
    restore(s);
    dropCaches();
    const auto t0 = std::chrono::steady_clock::now();
    const AppendPlan plan = checked ? AppendPlanner::plan(s.card, s.cardPaths, QStringLiteral("ext4"), {}, chunk())
                                    : uncheckedPlan(s);
    int known = 0;
    for (const auto& k : plan.known.value_or(QList<std::optional<ManifestRecord>>())) known += k ? 1 : 0;
    if (known != s.files) fail("the finish would not rely on every recorded file");
    TarvoEngine engine(options());
    const TarvoReport r = engine.run(plan.copyPlan());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r.safeToFormat()) fail("the finish did not verify the backup");
    return seconds;
}

// The reads of the check alone: every card file's blocks read again and compared with its record.
double rereadAlone(const Setup& s)
{
    const QList<ManifestRecord> records = ManifestFile::read(s.cardPaths.first());
    dropCaches();
    const auto t0 = std::chrono::steady_clock::now();
    for (const ManifestRecord& r : records) {
        if (!r.isFile()) continue;
        const auto blocks = r.blockValues();
        if (!blocks || !SpotCheck::matches(s.card + "/" + r.path, r.size, r.blockSize, *blocks))
            fail("the card no longer matches its record: " + r.path);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FinishReadsTheCardAgain(benchmark::State& state)
{
    const Setup& s = setup();
    std::vector<double> checked, unchecked, alone;
    for (auto _ : state) {
        alone.push_back(rereadAlone(s));
        const bool checkedFirst = checked.size() % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool checkedNow = (k == 0) == checkedFirst;
            (checkedNow ? checked : unchecked).push_back(finish(s, checkedNow));
        }
        state.SetIterationTime(checked.back());
    }
    const double c = median(checked), u = median(unchecked);
    state.counters["card_MiB"] = double(s.bytes) / (1 << 20);
    state.counters["files"] = s.files;
    state.counters["reread_MiB"] = double(s.reread) / (1 << 20);
    state.counters["block_MiB"] = double(chunk()) / (1 << 20);
    state.counters["checked_s"] = c;
    state.counters["unchecked_s"] = u;
    state.counters["extra_s"] = c - u;
    state.counters["extra_pct"] = 100.0 * (c - u) / u;
    state.counters["reread_alone_s"] = median(alone);
}

} // namespace

BENCHMARK(BM_FinishReadsTheCardAgain)->UseManualTime()->Iterations(rounds())->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    dropCaches(); // refuses at once when the page cache cannot be dropped
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(workDir()).removeRecursively();
    return 0;
}
