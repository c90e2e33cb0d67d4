// What the card history costs a backup as it grows. Two histories lie side by side, one of 10
// backups and one of KESTRIX_BENCH_ENTRIES (default 2000), each entry the size of a real one (a
// card record, three destinations, two generations, reels). In interleaved rounds (the order
// alternating) it measures on both:
// - record: one record of a job, a new entry with its file list written through a fresh store
//   (as the history recorder writes every record), the history kept at its size by the store's
//   trimming;
// - load: the first read of the history in a process (what the window does at start-up), and a
//   read again later in the same process (what it does after each backup).
// Every figure is given as the median time and as the ratio of the large history to the small
// one in the same round: a ratio near 1 means the cost does not grow with the history.
//
// KESTRIX_BENCH_DIR sets the folder to work in; KESTRIX_BENCH_ROUNDS the rounds (default 15).

#include "cards/HistoryStore.h"
#include "foundation/AppSupport.h"

#include "BenchHistory.h"
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QDir>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace tarvo;

namespace {

constexpr const char* kProgram = "HistoryBench";

HistoryEntry realEntry(const QString& id, const QDateTime& finished)
{
    HistoryEntry e = kbench::setEntry(id, QStringLiteral("/media/op/A001_C003"), QStringLiteral("A001"), finished,
                                      QStringLiteral("/Northern Lights/2026-12-13/A001"));
    e.fingerprint = QStringLiteral("9f2c4e1a7b3d5f60");
    e.shape = QStringLiteral("3f9a11c2d4e5f607");
    e.generations.append(HistoryGeneration(1, QStringLiteral("full"), finished, 400, int64_t(180) << 30, true));
    e.generations.append(HistoryGeneration(2, QStringLiteral("append"), finished, 12, int64_t(7) << 30, true));
    e.reels = {QStringLiteral("A001"), QStringLiteral("A002")};
    return e;
}

QList<SourceFile> fileList()
{
    QList<SourceFile> files;
    for (int i = 0; i < 40; ++i)
        files.append(SourceFile(QStringLiteral("DCIM/A001C%1.MOV").arg(i, 3, 10, QLatin1Char('0')), int64_t(1) << 30, 1700000000 + i, 0));
    return files;
}

struct History {
    QString folder;
    int size = 0;
    int64_t made = 0;

    HistoryStore store() const { return HistoryStore(folder, 60.0, size); }

    // One record as a job writes it: a new, newest entry with its file list.
    void record()
    {
        const QDateTime when = QDateTime(QDate(2026, 12, 13), QTime(8, 0), Qt::UTC).addSecs(++made);
        const QString id = HistoryStore::newId(when);
        const HistoryEntry e = realEntry(id, when);
        const auto written = store().update(id, std::nullopt, [&](const std::optional<HistoryEntry>&) {
            return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({e, fileList()});
        });
        if (written != HistoryWrite::written) kbench::fail(kProgram, "a record was not written");
    }
};

History makeHistory(const QString& folder, int size)
{
    QDir(folder).removeRecursively();
    History h{folder, size};
    for (int i = 0; i < size; ++i) h.record();
    if (h.store().load().size() != size) kbench::fail(kProgram, "the history does not hold its entries");
    return h;
}

void BM_History(benchmark::State& state)
{
    const QString dir = kbench::workDir(kProgram);
    qputenv("KESTRIX_SETTINGS_DIR", (dir + "/support").toUtf8());
    const char* env = std::getenv("KESTRIX_BENCH_ENTRIES");
    const int large = env && std::atoi(env) > 0 ? std::atoi(env) : 2000;
    History small = makeHistory(dir + "/small", 10);
    History big = makeHistory(dir + "/big", large);
    std::vector<double> recordSmall, recordBig, ratioRecord, coldSmall, coldBig, ratioCold, warmSmall, warmBig, ratioWarm;
    const int rounds = kbench::rounds(15);
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const bool smallFirst = round % 2 == 0;
            double rs = 0, rb = 0, cs = 0, cb = 0, ws = 0, wb = 0;
            History& first = smallFirst ? small : big;
            History& second = smallFirst ? big : small;
            // Records with what the process holds of both histories, as a job writes them.
            for (History* h : {&first, &second}) (h == &small ? rs : rb) = kbench::seconds([&] { h->record(); });
            // The first reads of a process, then the reads again.
            HistoryStore::forgetCached();
            for (History* h : {&first, &second})
                (h == &small ? cs : cb) = kbench::seconds([&] { benchmark::DoNotOptimize(h->store().load()); });
            for (History* h : {&first, &second})
                (h == &small ? ws : wb) = kbench::seconds([&] { benchmark::DoNotOptimize(h->store().load()); });
            recordSmall.push_back(rs), recordBig.push_back(rb), ratioRecord.push_back(rb / rs);
            coldSmall.push_back(cs), coldBig.push_back(cb), ratioCold.push_back(cb / cs);
            warmSmall.push_back(ws), warmBig.push_back(wb), ratioWarm.push_back(wb / ws);
        }
    }
    state.counters["entries"] = large;
    state.counters["record_10_ms"] = kbench::median(recordSmall) * 1e3;
    state.counters["record_big_ms"] = kbench::median(recordBig) * 1e3;
    state.counters["record_ratio"] = kbench::median(ratioRecord);
    state.counters["load_first_10_ms"] = kbench::median(coldSmall) * 1e3;
    state.counters["load_first_big_ms"] = kbench::median(coldBig) * 1e3;
    state.counters["load_first_ratio"] = kbench::median(ratioCold);
    state.counters["load_again_10_ms"] = kbench::median(warmSmall) * 1e3;
    state.counters["load_again_big_ms"] = kbench::median(warmBig) * 1e3;
    state.counters["load_again_ratio"] = kbench::median(ratioWarm);
    state.counters["load_avg"] = kbench::loadAverage();
    QDir(dir).removeRecursively();
}

} // namespace

BENCHMARK(BM_History)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
