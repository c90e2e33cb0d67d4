// The copy engine against a plain single-read, multi-write loop on the same generated card, in
// the same run, alternating, so that only the ratio counts (the disk's speed varies with what
// ran before). The loop reads each file once and hands each chunk to one writer thread per
// destination, with the same chunk size, the same direct I/O, preallocation and per-file sync,
// and nothing else: no hashing, no manifest, no read-back.
//
// Also the engine's read-back of the copies against a plain direct-I/O read of them.
//
// KESTRIX_BENCH_BYTES sets the card size (default 256 MiB; suffixes K, M, G);
// KESTRIX_BENCH_DIR the folder to work in (default the system's temporary folder);
// KESTRIX_BENCH_ROUNDS how many alternating rounds each case runs (default 3 and 2).

#include "copy/BufferPool.h"
#include "copy/DestWriter.h"
#include "copy/ReadBack.h"
#include "copy/Engine.h"
#include "copy/Scanner.h"
#include "foundation/IO.h"
#include "platform/FileCalls.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvo;

namespace {

constexpr int64_t kChunk = 16 * 1024 * 1024;
constexpr int kBuffers = 16;

int64_t cardBytesWanted()
{
    const char* env = std::getenv("KESTRIX_BENCH_BYTES");
    if (!env || !*env) return 256LL << 20;
    QString text = QString::fromLatin1(env).trimmed().toUpper();
    int64_t unit = 1;
    if (text.endsWith('K')) unit = 1LL << 10;
    else if (text.endsWith('M')) unit = 1LL << 20;
    else if (text.endsWith('G')) unit = 1LL << 30;
    if (unit != 1) text.chop(1);
    return int64_t(text.toDouble() * double(unit));
}

QString workDir()
{
    const char* env = std::getenv("KESTRIX_BENCH_DIR");
    const QString base = env && *env ? QString::fromLocal8Bit(env) : QDir::tempPath();
    return base + "/kestrix-copybench-" + QString::number(getpid());
}

// The generated card: files of mixed sizes (large clips, medium files, small stills, a few tiny
// side files), written once per process.
struct Card {
    QString root;
    QString path;
    int64_t bytes = 0;
    SourceScan scan;

    Card()
    {
        root = workDir();
        path = root + "/card";
        QDir().mkpath(path + "/CLIPS");
        QDir().mkpath(path + "/STILLS");
        const int64_t want = cardBytesWanted();
        const int64_t pattern[] = {300LL << 20, 48LL << 20, 7LL << 20, 1LL << 20, 200 << 10, 3000, 40LL << 20,
                                   12LL << 20 | 12345, 2LL << 20, 500 << 10};
        std::mt19937_64 rng(42);
        std::vector<uint64_t> block(size_t(kChunk / 8));
        for (auto& v : block) v = rng();
        int n = 0;
        while (bytes < want) {
            int64_t size = std::min(pattern[n % 10], want - bytes);
            const bool clip = size >= (7LL << 20);
            const QString name = QString(clip ? "CLIPS/C%1.MOV" : "STILLS/S%1.JPG").arg(n, 4, 10, QChar('0'));
            QFile f(path + "/" + name);
            f.open(QIODevice::WriteOnly);
            for (int64_t left = size; left > 0;) {
                block[size_t(n % block.size())] ^= uint64_t(left); // every block differs a little
                const int64_t k = std::min(left, kChunk);
                f.write(reinterpret_cast<const char*>(block.data()), k);
                left -= k;
            }
            f.close();
            bytes += size;
            ++n;
        }
        ::sync();
        scan = Scanner::scan(path);
    }
    ~Card() { QDir(root).removeRecursively(); }
};

Card& card()
{
    static Card c;
    return c;
}

QStringList freshDests(int count, const QString& tag)
{
    QStringList roots;
    for (int d = 0; d < count; ++d) {
        const QString r = card().root + "/" + tag + QString::number(d);
        QDir(r).removeRecursively();
        QDir().mkpath(r);
        roots.append(r);
    }
    return roots;
}

void dropCaches()
{
    ::sync();
    QFile f("/proc/sys/vm/drop_caches");
    if (f.open(QIODevice::WriteOnly)) f.write("3\n");
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// ---- The plain loop ----------------------------------------------------------------------------

struct Item {
    enum Kind { open, data, close } kind;
    QString path;
    int64_t size = 0;
    void* buf = nullptr;
    int64_t length = 0;
    int64_t offset = 0;
};

class LoopWriter {
public:
    explicit LoopWriter(std::function<void(void*)> done) : done_(std::move(done)), thread_([this] { loop(); }) {}
    ~LoopWriter()
    {
        push(Item{Item::close, {}, -1});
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
        bool direct = false;
        for (;;) {
            Item it;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [&] { return !q_.empty(); });
                it = std::move(q_.front());
                q_.pop_front();
            }
            if (it.kind == Item::open) {
                const auto d = FileCalls::openDirect(it.path, O_WRONLY | O_CREAT | O_TRUNC);
                fd = d.fd;
                direct = d.direct;
                if (it.size > 0) FileCalls::preallocate(fd, it.size);
            } else if (it.kind == Item::data) {
                const int64_t aligned = it.length & ~int64_t(4095);
                if (aligned > 0) FileCalls::writeAll(fd, it.buf, size_t(aligned), it.offset);
                if (aligned < it.length) {
                    if (direct) FileCalls::setDirect(fd, false);
                    direct = false;
                    FileCalls::writeAll(fd, static_cast<char*>(it.buf) + aligned, size_t(it.length - aligned),
                                        it.offset + aligned);
                }
                done_(it.buf);
            } else {
                if (it.size < 0) return;
                FileCalls::syncFile(fd);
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

void plainLoop(const QStringList& roots)
{
    const Card& c = card();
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
    for (const QString& dir : c.scan.dirs)
        for (const QString& r : roots) QDir().mkpath(r + "/" + dir);
    for (const SourceFile& f : c.scan.files) {
        for (int d = 0; d < roots.size(); ++d) writers[size_t(d)]->push(Item{Item::open, roots[d] + "/" + f.relPath, f.size});
        const auto src = FileCalls::openDirect(c.path + "/" + f.relPath, O_RDONLY | O_NOATIME);
        bool direct = src.direct;
        for (int64_t off = 0;;) {
            void* buf = pool.take();
            const int64_t n = ReadBack::readChunk(src.fd, buf, kChunk, off, direct);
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
            if (n < kChunk) break;
        }
        ::close(src.fd);
        for (auto& w : writers) w->push(Item{Item::close, {}, 0});
    }
    writers.clear();
    for (const QString& r : roots) FileCalls::syncFilesystem(r);
}

void engineCopy(const QStringList& roots, bool verify)
{
    TarvoOptions options;
    options.chunkSize = kChunk;
    options.bufferCount = kBuffers;
    options.verify = verify;
    TarvoEngine engine(options);
    engine.reportWriter = [](const TarvoReport&, const TarvoPlan&, bool) {};
    engine.run(TarvoPlan(card().path, card().scan, "2024-05-01", "CARD", roots));
}

void BM_CopyVsLoop(benchmark::State& state)
{
    const int dests = int(state.range(0));
    const int64_t bytes = card().bytes;
    double engineTime = 0, loopTime = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Alternate the order, so that neither side always runs on a disk the other just filled.
        const bool loopFirst = rounds % 2 == 0;
        double e = 0, l = 0;
        for (int k = 0; k < 2; ++k) {
            const bool runLoop = (k == 0) == loopFirst;
            const QStringList roots = freshDests(dests, runLoop ? "loop" : "engine");
            dropCaches();
            const auto t0 = std::chrono::steady_clock::now();
            if (runLoop) plainLoop(roots);
            else engineCopy(roots, false);
            const auto t1 = std::chrono::steady_clock::now();
            (runLoop ? l : e) = seconds(t0, t1);
            for (const QString& r : roots) QDir(r).removeRecursively();
        }
        state.SetIterationTime(e);
        engineTime += e;
        loopTime += l;
        ++rounds;
    }
    state.counters["card_MiB"] = double(bytes) / (1 << 20);
    state.counters["engine_MBps"] = double(bytes) * rounds / engineTime / 1e6;
    state.counters["loop_MBps"] = double(bytes) * rounds / loopTime / 1e6;
    state.counters["ratio"] = loopTime / engineTime;
}

// ---- Read-back ---------------------------------------------------------------------------------

void plainRead(const QStringList& cardPaths)
{
    std::vector<std::thread> threads;
    for (const QString& cp : cardPaths) {
        threads.emplace_back([cp] {
            std::unique_ptr<void, FreeDeleter> buf(IO::allocateAligned(size_t(kChunk)));
            for (const SourceFile& f : card().scan.files) {
                const auto d = FileCalls::openDirect(cp + "/" + f.relPath, O_RDONLY);
                bool direct = d.direct;
                for (int64_t off = 0;;) {
                    const int64_t n = ReadBack::readChunk(d.fd, buf.get(), kChunk, off, direct);
                    if (n <= 0) break;
                    off += n;
                    if (n < kChunk) break;
                }
                ::close(d.fd);
            }
        });
    }
    for (auto& t : threads) t.join();
}

void engineReadBack(const QStringList& cardPaths, const std::vector<std::optional<uint64_t>>& hashes)
{
    TarvoOptions options;
    options.chunkSize = kChunk;
    std::vector<std::unique_ptr<DestWriter>> writers;
    const QList<SourceFile>& files = card().scan.files;
    for (int d = 0; d < cardPaths.size(); ++d) {
        writers.push_back(std::make_unique<DestWriter>(d, cardPaths[d], options, false, 1, int(files.size())));
        for (int i = 0; i < files.size(); ++i) writers.back()->adopt(i, files[i], false);
        writers.back()->wait();
    }
    std::vector<std::thread> threads;
    for (auto& w : writers)
        threads.emplace_back([&w, &files, &hashes] { w->verify(files, hashes, nullptr, [] { return false; }); });
    for (auto& t : threads) t.join();
}

void BM_ReadBackVsPlainRead(benchmark::State& state)
{
    const int dests = int(state.range(0));
    const QStringList roots = freshDests(dests, "rb");
    TarvoOptions options;
    options.chunkSize = kChunk;
    options.verify = false;
    TarvoEngine engine(options);
    engine.reportWriter = [](const TarvoReport&, const TarvoPlan&, bool) {};
    const TarvoReport report = engine.run(TarvoPlan(card().path, card().scan, "2024-05-01", "CARD", roots));
    std::vector<std::optional<uint64_t>> hashes;
    for (const auto& f : report.files) {
        bool ok = false;
        const uint64_t v = f.xxh64.value_or("").toULongLong(&ok, 16);
        hashes.push_back(ok ? std::optional<uint64_t>(v) : std::nullopt);
    }
    QStringList cardPaths;
    for (const QString& r : roots) cardPaths.append(r + "/2024-05-01/CARD");
    double engineTime = 0, plainTime = 0;
    int rounds = 0;
    for (auto _ : state) {
        double e = 0, p = 0;
        for (int k = 0; k < 2; ++k) {
            const bool plain = (k == 0) == (rounds % 2 == 0);
            dropCaches();
            const auto t0 = std::chrono::steady_clock::now();
            if (plain) plainRead(cardPaths);
            else engineReadBack(cardPaths, hashes);
            (plain ? p : e) = seconds(t0, std::chrono::steady_clock::now());
        }
        state.SetIterationTime(e);
        engineTime += e;
        plainTime += p;
        ++rounds;
    }
    const double bytes = double(card().bytes) * dests * rounds;
    state.counters["readback_MBps"] = bytes / engineTime / 1e6;
    state.counters["plain_MBps"] = bytes / plainTime / 1e6;
    state.counters["ratio"] = plainTime / engineTime;
    for (const QString& r : roots) QDir(r).removeRecursively();
}

} // namespace

int rounds(int fallback)
{
    const char* env = std::getenv("KESTRIX_BENCH_ROUNDS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : fallback;
}

BENCHMARK(BM_CopyVsLoop)->Arg(1)->Arg(2)->Arg(3)->UseManualTime()->Iterations(rounds(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBackVsPlainRead)->Arg(1)->Arg(2)->Arg(3)->UseManualTime()->Iterations(rounds(2))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
