// The whole backup of a card (scan, copy, read-back, reports) against what a plain program needs
// for the same result: a single-read, multi-write loop that copies every file once, followed by a
// plain direct-I/O read of every copy. Both read only what each file holds (its size rounded up to
// the direct-I/O unit), both leave the data on the drives with one device flush at the end. And
// the copy alone of a card of many small files against `cp -r` to each destination in turn plus
// `sync`.
//
// Then what a Linux user would do instead of the program: the whole backup against `cp -r` to
// each destination in turn, `sync`, the page cache dropped and `xxhsum -c` of a hash list made
// beforehand in each copy; and the copy phase alone against `cp -r` + `sync`, for both cards at
// one and three destinations. Each figure carries the load average it was taken at.
//
// Two cards: a mixed one (large clips, medium files, stills, tiny side files) and one of 5,000
// files of 64 KiB, as cameras that write a file per frame leave them. Each case runs both sides in
// interleaved rounds, the order alternating, with the page cache dropped before each side; the
// figures are the medians of the rounds and their ratio (plain time / engine time, above 1 when
// the engine is faster). The engine's peak memory (VmHWM, reset before each run, so an upper
// bound: what earlier runs left in the heap counts in) is measured on every round of the whole
// backup, against its buffer pool.
//
// Runs as root: without a page cache that can be dropped, every read would come from memory, and
// the bench stops at once rather than report such figures.
//
// KESTRIX_BENCH_BYTES sets the size of the mixed card (default 1 GiB; suffixes K, M, G);
// KESTRIX_BENCH_SMALL_FILES the file count of the small-file card (default 5000);
// KESTRIX_BENCH_DIR the folder to work in (default the system's temporary folder);
// KESTRIX_BENCH_ROUNDS the rounds of each case (default 3);
// KESTRIX_BENCH_PEAK=<destinations> only measures the peak memory of one whole backup of the
// mixed card in this fresh process (nothing else ran in it before) and prints it.

#include "copy/BufferPool.h"
#include "copy/CardChanges.h"
#include "copy/CopyFaults.h"
#include "copy/Engine.h"
#include "copy/ReadBack.h"
#include "copy/Scanner.h"
#include "foundation/IO.h"
#include "platform/FileCalls.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvo;

namespace {

constexpr const char* kProgram = "CopyBench";

using kbench::envBytes;
using kbench::median;
int rounds() { return kbench::rounds(3); }
QString workDir() { return kbench::workDir(kProgram); }
[[noreturn]] void fail(const QString& text) { kbench::fail(kProgram, text); }
[[maybe_unused]] void dropCaches() { kbench::dropCaches(kProgram); }

constexpr int64_t kChunk = 16 * 1024 * 1024;
constexpr int kBuffers = 16;

// The resident-memory peak of the process since the last reset (VmHWM), in bytes.
int64_t peakMemory()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

void resetPeakMemory()
{
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly)) f.write("5\n");
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// ---- The cards ----------------------------------------------------------------------------------

struct Card {
    QString path;
    int64_t bytes = 0;
    int files = 0;
};

void writeFile(const QString& path, int64_t size, std::vector<uint64_t>& block, int n)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) fail("cannot write " + path);
    for (int64_t left = size; left > 0;) {
        block[size_t(n) % block.size()] ^= uint64_t(left); // every block differs a little
        const int64_t k = std::min<int64_t>(left, int64_t(block.size() * 8));
        f.write(reinterpret_cast<const char*>(block.data()), k);
        left -= k;
    }
}

const Card& mixedCard()
{
    static const Card card = [] {
        Card c;
        c.path = workDir() + "/mixed";
        QDir().mkpath(c.path + "/CLIPS");
        QDir().mkpath(c.path + "/STILLS");
        const int64_t want = envBytes("KESTRIX_BENCH_BYTES", 1LL << 30);
        const int64_t pattern[] = {300LL << 20, 48LL << 20, 7LL << 20, 1LL << 20, 200 << 10, 3000, 40LL << 20,
                                   12LL << 20 | 12345, 2LL << 20, 500 << 10};
        std::mt19937_64 rng(42);
        std::vector<uint64_t> block(size_t(kChunk / 8));
        for (auto& v : block) v = rng();
        while (c.bytes < want) {
            const int64_t size = std::min(pattern[c.files % 10], want - c.bytes);
            const bool clip = size >= (7LL << 20);
            const QString name = QString(clip ? "CLIPS/C%1.MOV" : "STILLS/S%1.JPG").arg(c.files, 4, 10, QChar('0'));
            writeFile(c.path + "/" + name, size, block, c.files);
            c.bytes += size;
            ++c.files;
        }
        kbench::syncWritten(kProgram);
        return c;
    }();
    return card;
}

const Card& smallCard()
{
    static const Card card = [] {
        Card c;
        c.path = workDir() + "/small";
        const int64_t count = envBytes("KESTRIX_BENCH_SMALL_FILES", 5000);
        std::mt19937_64 rng(7);
        std::vector<uint64_t> block(size_t((64 << 10) / 8));
        for (auto& v : block) v = rng();
        for (int i = 0; i < count; ++i) {
            const QString folder = c.path + QString("/DCIM/%1").arg(100 + i / 1000);
            if (i % 1000 == 0) QDir().mkpath(folder);
            writeFile(folder + QString("/F%1.DNG").arg(i, 6, 10, QChar('0')), 64 << 10, block, i);
            c.bytes += 64 << 10;
            ++c.files;
        }
        kbench::syncWritten(kProgram);
        return c;
    }();
    return card;
}

const Card& cardNumber(int64_t n)
{
    return n == 0 ? mixedCard() : smallCard();
}

QStringList freshDests(int count, const QString& tag)
{
    QStringList roots;
    for (int d = 0; d < count; ++d) {
        const QString r = workDir() + "/" + tag + QString::number(d);
        QDir(r).removeRecursively();
        QDir().mkpath(r);
        roots.append(r);
    }
    return roots;
}

void removeAll(const QStringList& roots)
{
    for (const QString& r : roots) QDir(r).removeRecursively();
}

// ---- The plain side -----------------------------------------------------------------------------

struct PlainFile {
    QString rel;
    int64_t size = 0;
};

// The plain program's own listing of the card.
std::vector<PlainFile> listCard(const QString& root, QStringList& dirs)
{
    namespace fs = std::filesystem;
    std::vector<PlainFile> files;
    const fs::path base(root.toStdString());
    for (const auto& e : fs::recursive_directory_iterator(base)) {
        const QString rel = QString::fromStdString(fs::relative(e.path(), base).string());
        if (e.is_directory()) dirs.append(rel);
        else if (e.is_regular_file()) files.push_back({rel, int64_t(e.file_size())});
    }
    return files;
}

struct Item {
    enum Kind { open, data, close, stop } kind;
    QString path;
    int64_t size = 0;
    void* buf = nullptr;
    int64_t length = 0;
    int64_t offset = 0;
};

// One destination of the plain loop: direct writes of whole blocks, the tail buffered and handed
// to the drive at close, the same durability the engine gives small files.
class LoopWriter {
public:
    explicit LoopWriter(std::function<void(void*)> done) : done_(std::move(done)), thread_([this] { loop(); }) {}
    ~LoopWriter()
    {
        push(Item{Item::stop});
        thread_.join();
    }
    void push(Item item)
    {
        {
            std::lock_guard<std::mutex> g(m_);
            q_.push_back(std::move(item));
        }
        cv_.notify_one();
    }

private:
    void loop()
    {
        int fd = -1;
        bool direct = false, buffered = false;
        for (;;) {
            Item it;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [&] { return !q_.empty(); });
                it = std::move(q_.front());
                q_.pop_front();
            }
            if (it.kind == Item::stop) return;
            if (it.kind == Item::open) {
                const auto d = FileCalls::openDirect(it.path, O_WRONLY | O_CREAT | O_TRUNC);
                fd = d.fd;
                direct = d.direct;
                buffered = !d.direct;
                if (it.size > 0) FileCalls::preallocate(fd, it.size);
            } else if (it.kind == Item::data) {
                const int64_t aligned = direct ? it.length & ~int64_t(4095) : it.length;
                if (aligned > 0) FileCalls::writeAll(fd, it.buf, size_t(aligned), it.offset);
                if (aligned < it.length) {
                    FileCalls::setDirect(fd, false);
                    direct = false;
                    buffered = true;
                    FileCalls::writeAll(fd, static_cast<char*>(it.buf) + aligned, size_t(it.length - aligned),
                                        it.offset + aligned);
                }
                done_(it.buf);
            } else {
                if (buffered) FileCalls::syncPages(fd);
                ::close(fd);
                fd = -1;
            }
        }
    }

    std::function<void(void*)> done_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Item> q_;
    std::thread thread_;
};

std::vector<PlainFile> plainLoop(const QString& source, const QStringList& roots)
{
    QStringList dirs;
    const std::vector<PlainFile> files = listCard(source, dirs);
    BufferPool pool(kBuffers, kChunk);
    std::mutex refLock;
    std::map<void*, int> refs;
    auto done = [&](void* buf) {
        bool last = false;
        {
            std::lock_guard<std::mutex> g(refLock);
            last = --refs[buf] == 0;
        }
        if (last) pool.give(buf);
    };
    std::vector<std::unique_ptr<LoopWriter>> writers;
    for (int d = 0; d < roots.size(); ++d) writers.push_back(std::make_unique<LoopWriter>(done));
    for (const QString& dir : dirs)
        for (const QString& r : roots) QDir().mkpath(r + "/" + dir);
    for (const PlainFile& f : files) {
        for (int d = 0; d < roots.size(); ++d)
            writers[size_t(d)]->push(Item{Item::open, roots[d] + "/" + f.rel, f.size});
        const auto src = FileCalls::openDirect(source + "/" + f.rel, O_RDONLY | O_NOATIME);
        bool direct = src.direct;
        for (int64_t off = 0; off < f.size;) {
            void* buf = pool.take();
            const int64_t left = f.size - off;
            const int64_t n = ReadBack::readChunk(src.fd, buf, ReadBack::requestFor(left, kChunk), off, direct, left);
            if (n <= 0) {
                pool.give(buf);
                break;
            }
            {
                std::lock_guard<std::mutex> g(refLock);
                refs[buf] = int(roots.size());
            }
            for (auto& w : writers) w->push(Item{Item::data, {}, 0, buf, n, off});
            off += n;
        }
        ::close(src.fd);
        for (auto& w : writers) w->push(Item{Item::close});
    }
    writers.clear();
    for (const QString& r : roots) FileCalls::syncFilesystem(r);
    return files;
}

// Every copy read once, straight from the disk, each destination on a thread of its own.
void plainRead(const QStringList& roots, const std::vector<PlainFile>& files)
{
    std::vector<std::thread> threads;
    for (const QString& root : roots) {
        threads.emplace_back([&root, &files] {
            std::unique_ptr<void, FreeDeleter> buf(IO::allocateAligned(size_t(kChunk)));
            for (const PlainFile& f : files) {
                const auto d = FileCalls::openDirect(root + "/" + f.rel, O_RDONLY);
                bool direct = d.direct;
                for (int64_t off = 0; off < f.size;) {
                    const int64_t left = f.size - off;
                    const int64_t n =
                        ReadBack::readChunk(d.fd, buf.get(), ReadBack::requestFor(left, kChunk), off, direct, left);
                    if (n <= 0) break;
                    off += n;
                }
                ::close(d.fd);
            }
        });
    }
    for (auto& t : threads) t.join();
}

// `cp -r` of the card to each destination in turn, then one `sync` of the destinations' file
// systems (`sync -f`: a plain `sync` would also wait for every other disk of the machine, and for
// good on one that does not answer).
void copyWithCp(const QString& source, const QStringList& roots)
{
    for (const QString& r : roots)
        if (QProcess::execute("cp", {"-r", source, r + "/card"}) != 0) fail("cp -r failed");
    if (QProcess::execute("sync", QStringList{"-f"} + roots) != 0) fail("sync -f failed");
}

// ---- The engine side ----------------------------------------------------------------------------

struct NoReports : CopyFaults {
    bool replaceReports(const TarvoReport&, const TarvoPlan&, bool) override { return true; }
};

// The whole backup, as a job runs it: scan, copy, read-back, reports. Returns its report.
TarvoReport engineBackup(const QString& source, const QStringList& roots)
{
    TarvoOptions options;
    options.chunkSize = kChunk;
    options.bufferCount = kBuffers;
    TarvoEngine engine(options);
    const SourceScan scan = Scanner::scan(source);
    const TarvoReport report = engine.run(TarvoPlan(source, scan, "2024-05-01", "CARD", roots));
    if (!report.verified) fail("the engine's backup did not verify");
    // As a job does before it calls the card safe: the card listed once more.
    const auto changes = CardChanges::recheck(scan.files, source, engine.cardAtStart(),
                                              [](const QString& path) { return TarvoEngine::cardFingerprint(path); });
    if (changes && !changes->isEmpty()) fail("the card changed during the backup");
    return report;
}

void engineCopyOnly(const QString& source, const QStringList& roots)
{
    TarvoOptions options;
    options.chunkSize = kChunk;
    options.bufferCount = kBuffers;
    options.verify = false;
    TarvoEngine engine(options);
    engine.setFaults(std::make_shared<NoReports>());
    const SourceScan scan = Scanner::scan(source);
    engine.run(TarvoPlan(source, scan, "2024-05-01", "CARD", roots));
}

// ---- Cases --------------------------------------------------------------------------------------

// Runs both sides of a case in interleaved rounds, the order alternating so that neither side
// always runs on disks the other just filled.
struct Rounds {
    std::vector<double> engine, plain;

    template <typename EngineSide, typename PlainSide>
    void run(benchmark::State& state, EngineSide engineSide, PlainSide plainSide)
    {
        for (auto _ : state) {
            const bool plainFirst = engine.size() % 2 == 0;
            double e = 0, p = 0;
            for (int k = 0; k < 2; ++k) {
                const bool plainNow = (k == 0) == plainFirst;
                dropCaches();
                (plainNow ? p : e) = plainNow ? plainSide() : engineSide();
            }
            state.SetIterationTime(e);
            engine.push_back(e);
            plain.push_back(p);
        }
    }
    void report(benchmark::State& state, double bytes) const
    {
        const double me = median(engine), mp = median(plain);
        state.counters["engine_s"] = me;
        state.counters["plain_s"] = mp;
        state.counters["engine_MBps"] = bytes / me / 1e6;
        state.counters["plain_MBps"] = bytes / mp / 1e6;
        state.counters["ratio"] = mp / me;
    }
};

// One side of a round: fresh destinations, the side timed, the destinations removed again.
template <typename Side>
double timedOnFreshDests(int dests, const QString& tag, Side side)
{
    const QStringList roots = freshDests(dests, tag);
    const auto t0 = std::chrono::steady_clock::now();
    side(roots);
    const double s = seconds(t0, std::chrono::steady_clock::now());
    removeAll(roots);
    return s;
}

// The copy phase of the engine against `cp -r` to each destination in turn plus `sync`.
Rounds copyAgainstCp(benchmark::State& state, const Card& card, int dests)
{
    Rounds rounds;
    rounds.run(
        state,
        [&] { return timedOnFreshDests(dests, "engine", [&](const QStringList& r) { engineCopyOnly(card.path, r); }); },
        [&] { return timedOnFreshDests(dests, "cp", [&](const QStringList& r) { copyWithCp(card.path, r); }); });
    rounds.report(state, double(card.bytes));
    return rounds;
}

void BM_WholeBackup(benchmark::State& state)
{
    const Card& card = cardNumber(state.range(0));
    const int dests = int(state.range(1));
    int64_t peak = 0;
    Rounds rounds;
    rounds.run(
        state,
        [&] {
            const QStringList roots = freshDests(dests, "engine");
            resetPeakMemory();
            const auto t0 = std::chrono::steady_clock::now();
            engineBackup(card.path, roots);
            const double s = seconds(t0, std::chrono::steady_clock::now());
            peak = std::max(peak, peakMemory());
            removeAll(roots);
            return s;
        },
        [&] {
            return timedOnFreshDests(dests, "plain", [&](const QStringList& r) { plainRead(r, plainLoop(card.path, r)); });
        });
    rounds.report(state, double(card.bytes));
    state.counters["card_MiB"] = double(card.bytes) / (1 << 20);
    state.counters["files"] = card.files;
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    state.counters["pool_MiB"] = double(kBuffers * kChunk) / (1 << 20);
}

void BM_SmallFilesCopyVsCp(benchmark::State& state)
{
    const Card& card = smallCard();
    const Rounds rounds = copyAgainstCp(state, card, int(state.range(0)));
    state.counters["files_per_s"] = double(card.files) / median(rounds.engine);
    state.counters["cp_files_per_s"] = double(card.files) / median(rounds.plain);
}

// ---- What a user would do by hand -------------------------------------------------------------

// The card's hash list, made once before the rounds (outside every timing), as a user who checks
// copies by hand keeps one: `xxhsum -H1` of every file, paths relative to the card.
QString manualHashList(const Card& card)
{
    const QString list = card.path + ".xxh64";
    if (QFile::exists(list)) return list;
    QStringList dirs;
    QStringList rels;
    for (const PlainFile& f : listCard(card.path, dirs)) rels.append(f.rel);
    QProcess p;
    p.setWorkingDirectory(card.path);
    p.setStandardOutputFile(list);
    p.start("xxhsum", QStringList{"-H1"} + rels);
    if (!p.waitForStarted(-1) || !p.waitForFinished(-1) || p.exitCode() != 0) fail("xxhsum -H1 of the card failed");
    return list;
}

// `xxhsum -c` of the hash list in one copy, as the user runs it on each destination in turn.
void checkWithXxhsum(const QString& copy, const QString& list)
{
    QProcess p;
    p.setWorkingDirectory(copy);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start("xxhsum", {"-q", "-c", list});
    if (!p.waitForStarted(-1) || !p.waitForFinished(-1) || p.exitCode() != 0) fail("xxhsum -c failed in " + copy);
}

// The whole backup against the workflow a user would run instead: `cp -r` of the card to each
// destination in turn, `sync`, the page cache dropped (or the check would read memory), then
// `xxhsum -c` of a hash list made beforehand in each copy. The engine side is the job's: scan,
// copy, read-back from the disks, the card listed again, reports.
void BM_WholeBackupVsManual(benchmark::State& state)
{
    if (!kbench::hasXxhsum()) {
        state.SkipWithError("xxhsum is not installed");
        return;
    }
    const Card& card = cardNumber(state.range(0));
    const int dests = int(state.range(1));
    const QString list = manualHashList(card);
    Rounds rounds;
    rounds.run(
        state,
        [&] { return timedOnFreshDests(dests, "engine", [&](const QStringList& r) { engineBackup(card.path, r); }); },
        [&] {
            return timedOnFreshDests(dests, "manual", [&](const QStringList& r) {
                copyWithCp(card.path, r);
                dropCaches();
                for (const QString& root : r) checkWithXxhsum(root + "/card", list);
            });
        });
    rounds.report(state, double(card.bytes));
    state.counters["card_MiB"] = double(card.bytes) / (1 << 20);
    state.counters["files"] = card.files;
    state.counters["load1"] = kbench::loadAverage();
}

// The copy phase alone, both cards.
void BM_CopyVsCp(benchmark::State& state)
{
    copyAgainstCp(state, cardNumber(state.range(0)), int(state.range(1)));
    state.counters["load1"] = kbench::loadAverage();
}

} // namespace

BENCHMARK(BM_WholeBackup)
    ->ArgNames({"card", "dests"})
    ->ArgsProduct({{0, 1}, {1, 2, 3}})
    ->UseManualTime()
    ->Iterations(rounds())
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeBackupVsManual)
    ->ArgNames({"card", "dests"})
    ->ArgsProduct({{0, 1}, {1, 3}})
    ->UseManualTime()
    ->Iterations(rounds())
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyVsCp)
    ->ArgNames({"card", "dests"})
    ->ArgsProduct({{0, 1}, {1, 3}})
    ->UseManualTime()
    ->Iterations(rounds())
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallFilesCopyVsCp)
    ->ArgName("dests")
    ->Arg(1)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(rounds())
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    dropCaches(); // refuses at once when the page cache cannot be dropped
    if (const char* peakDests = std::getenv("KESTRIX_BENCH_PEAK")) {
        const int dests = std::max(1, std::atoi(peakDests));
        const Card& card = mixedCard();
        const QStringList roots = freshDests(dests, "peak");
        dropCaches();
        resetPeakMemory();
        const int64_t before = peakMemory();
        const auto t0 = std::chrono::steady_clock::now();
        const TarvoReport report = engineBackup(card.path, roots);
        const double whole = seconds(t0, std::chrono::steady_clock::now());
        std::printf("whole backup of %.0f MiB to %d destinations: peak memory %.1f MiB (%.1f MiB before the run), "
                    "buffer pool %d MiB; whole %.2f s: copy %.2f s, read-back %.2f s\n",
                    double(card.bytes) / (1 << 20), dests, double(peakMemory()) / (1 << 20),
                    double(before) / (1 << 20), int(kBuffers * kChunk >> 20), whole, report.copySeconds(),
                    report.verifySeconds());
        QDir(workDir()).removeRecursively();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(workDir()).removeRecursively();
    return 0;
}
