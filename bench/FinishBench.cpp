// What proving the card costs a finish. A first backup of a mixed card (three large clips and a
// few hundred small files: stills, side files, metadata) to two destinations is left with its
// verification pending, as a job killed beside its clip pass leaves it; then "Finish interrupted
// backup" runs again and again over that state, in interleaved rounds (the order alternating, the
// page cache dropped before each side). Every side is given as a ratio against a plain read of the
// card in the same round (every card file read once, front to back, past the page cache, in the
// same large requests, nothing else done with the bytes):
// - proof: the finish's reads of the card alone, every card file it takes from the interrupted
//   run's records read in full and compared with the record's block hashes (SpotCheck::matchesAll);
// - finish: the finish as it runs, AppendPlanner::plan (which does the proof) and the copy run of
//   its plan (which reads back and verifies every copy on both destinations);
// - unproved: the same finish planned without reading the card (the scan, the unfinished
//   generation and the resume decisions alone, ResumePlanner::decide), then the same copy run: what
//   a finish cost while it trusted the records. It also skips the planner's walk over the
//   destinations (a few lstat calls and manifest reads per file), so finish − unproved is an upper
//   bound of what the proof costs.
// Between rounds the card folders are put back as the killed job left them (its report and
// manifest).
//
// Runs as root (the page cache is dropped). KESTRIX_BENCH_BYTES sets the size of the card (default
// 1 GiB; suffixes K, M, G); KESTRIX_BENCH_DIR the folder to work in; KESTRIX_BENCH_ROUNDS the
// rounds (default 3); KESTRIX_BENCH_CHUNK_MB the copy's block size (default 16, as the app's).

#include "backups/AppendPlanner.h"
#include "backups/ResumePlanner.h"
#include "copy/Engine.h"
#include "copy/Manifest.h"
#include "copy/ReadBack.h"
#include "copy/Scanner.h"
#include "copy/SpotCheck.h"
#include "foundation/DiskHandle.h"
#include "foundation/IO.h"
#include "platform/FileCalls.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tarvo;

namespace {

constexpr const char* kProgram = "FinishBench";

using kbench::envBytes;
using kbench::median;
int rounds() { return kbench::rounds(3); }
QString workDir() { return kbench::workDir(kProgram); }
[[noreturn]] void fail(const QString& text) { kbench::fail(kProgram, text); }
[[maybe_unused]] void dropCaches() { kbench::dropCaches(kProgram); }

int64_t chunk()
{
    const char* env = std::getenv("KESTRIX_BENCH_CHUNK_MB");
    return int64_t(env && std::atoi(env) > 0 ? std::atoi(env) : 16) << 20;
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
    int large = 0;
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
        // Three large clips take seven eighths of the card; small files of a few sizes the rest.
        const int64_t clip = want / 8 * 7 / 3;
        const int64_t small[] = {3000, 60 << 10, 200 << 10, 500 << 10, 1LL << 20};
        std::mt19937_64 rng(42);
        while (s.bytes < want) {
            const bool large = s.large < 3;
            const int64_t size = std::min(large ? clip : small[s.files % 5], want - s.bytes);
            writeFile(s.card + "/" + QString(large ? "CLIPS/C%1.MOV" : "STILLS/S%1.JPG").arg(s.files, 4, 10, QChar('0')),
                      size, rng);
            s.bytes += size;
            s.largest = std::max(s.largest, size);
            s.large += large ? 1 : 0;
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
        kbench::syncWritten(kProgram);
        return s;
    }();
    return s;
}

// The finish planned without reading the card again.
AppendPlan uncheckedPlan(const Setup& s)
{
    const std::optional<Unfinished> unfinished = ResumePlanner::find(DiskHandle::callerThreadForTests(s.cardPaths));
    if (!unfinished) fail("no unfinished backup to finish");
    const AppendPlanner::Backup b = AppendPlanner::checkBackup(DiskHandle::callerThreadForTests(s.cardPaths), unfinished->generation());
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
    const auto d = ResumePlanner::decide(*unfinished, DiskHandle::callerThreadForTests(b.paths), a.newFiles, present, {false, false}, chunk());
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
    const AppendPlan plan = checked ? AppendPlanner::plan(s.card, DiskHandle::callerThreadForTests(s.cardPaths), QStringLiteral("ext4"), {}, chunk())
                                    : uncheckedPlan(s);
    int known = 0;
    for (const auto& k : plan.known.value_or(QList<std::optional<ManifestRecord>>())) known += k ? 1 : 0;
    if (known != s.files) fail("the finish would not rely on every recorded file");
    if (checked && plan.provedBytes != s.bytes) fail("the finish did not read the whole card again");
    TarvoEngine engine(options());
    const TarvoReport r = engine.run(plan.copyPlan());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r.safeToFormat()) fail("the finish did not verify the backup");
    return seconds;
}

// The baseline: every card file read once, front to back, past the page cache, in requests of the
// copy's block size; nothing is done with the bytes.
double plainRead(const Setup& s)
{
    const SourceScan scan = Scanner::scan(s.card);
    const int64_t request = chunk();
    std::unique_ptr<void, FreeDeleter> buffer(IO::allocateAligned(size_t(request)));
    dropCaches();
    const auto t0 = std::chrono::steady_clock::now();
    for (const SourceFile& f : scan.files) {
        const FileCalls::DirectFd opened = FileCalls::openDirect(s.card + "/" + f.relPath, O_RDONLY | O_NOATIME);
        if (opened.fd < 0) fail("cannot open " + f.relPath);
        UniqueFd fd(opened.fd);
        bool direct = opened.direct;
        for (int64_t at = 0; at < f.size; at += request) {
            const int64_t left = f.size - at;
            if (ReadBack::readChunk(fd.get(), buffer.get(), ReadBack::requestFor(left, request), at, direct, left)
                < std::min(left, request))
                fail("cannot read " + f.relPath);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The proof alone: every recorded card file read in full and compared with its record.
double proofAlone(const Setup& s)
{
    const QList<ManifestRecord> records = ManifestFile::read(s.cardPaths.first());
    dropCaches();
    const auto t0 = std::chrono::steady_clock::now();
    for (const ManifestRecord& r : records) {
        if (!r.isFile()) continue;
        const auto blocks = r.blockValues();
        if (!blocks || !SpotCheck::matchesAll(s.card + "/" + r.path, r.size, r.blockSize, *blocks))
            fail("the card no longer matches its record: " + r.path);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FinishProvesTheCard(benchmark::State& state)
{
    const Setup& s = setup();
    std::vector<double> plain, proof, checked, unchecked;
    for (auto _ : state) {
        // The two reads of the card alone, in alternating order too.
        if (plain.size() % 2 == 0) {
            plain.push_back(plainRead(s));
            proof.push_back(proofAlone(s));
        } else {
            proof.push_back(proofAlone(s));
            plain.push_back(plainRead(s));
        }
        const bool checkedFirst = checked.size() % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool checkedNow = (k == 0) == checkedFirst;
            (checkedNow ? checked : unchecked).push_back(finish(s, checkedNow));
        }
        state.SetIterationTime(checked.back());
    }
    const double p = median(plain), c = median(checked), u = median(unchecked);
    state.counters["card_MiB"] = double(s.bytes) / (1 << 20);
    state.counters["files"] = s.files;
    state.counters["block_MiB"] = double(chunk()) / (1 << 20);
    state.counters["plain_s"] = p;
    state.counters["proof_s"] = median(proof);
    state.counters["finish_s"] = c;
    state.counters["unproved_s"] = u;
    state.counters["proof_x_plain"] = median(proof) / p;
    state.counters["finish_x_plain"] = c / p;
    state.counters["unproved_x_plain"] = u / p;
    state.counters["extra_x_plain"] = (c - u) / p;
}

} // namespace

BENCHMARK(BM_FinishProvesTheCard)->UseManualTime()->Iterations(rounds())->Unit(benchmark::kMillisecond);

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
