// What the card history's day groups cost the window as the history grows: the groups (sorted,
// grouped by day, today's rows worded) of a history of 10 backups of today and of one of
// KESTRIX_BENCH_ENTRIES (default 2000) backups of today, in interleaved rounds (the order
// alternating). Only the newest few hundred entries are shown, so the ratio of the large history
// to the small one tells how much of the cost still grows with the history.
//
// KESTRIX_BENCH_ROUNDS sets the rounds (default 15).

#include "cards/HistoryView.h"

#include "BenchHistory.h"
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QTimeZone>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace tarvo;

namespace {

QList<HistoryEntry> todaysHistory(const QDateTime& now, int size)
{
    QList<HistoryEntry> out;
    for (int i = 0; i < size; ++i) {
        const QDateTime finished = now.addSecs(-qint64(i) * 30000 / size - 1);
        const QString name = QStringLiteral("A%1").arg(i, 4, 10, QLatin1Char('0'));
        HistoryEntry e = kbench::setEntry(QStringLiteral("20261213T000000Z-%1").arg(i, 8, 16, QLatin1Char('0')),
                                          "/media/op/" + name, name, finished,
                                          "/" + name);
        e.reels = {name};
        out.prepend(e);  // oldest first, as a history read from a journal may be
    }
    return out;
}

void BM_HistoryDays(benchmark::State& state)
{
    const QDateTime now(QDate(2026, 12, 13), QTime(22, 0), QTimeZone::utc());
    const QTimeZone zone = QTimeZone::utc();
    const char* env = std::getenv("KESTRIX_BENCH_ENTRIES");
    const int large = env && std::atoi(env) > 0 ? std::atoi(env) : 2000;
    const QList<HistoryEntry> small = todaysHistory(now, 10);
    const QList<HistoryEntry> big = todaysHistory(now, large);
    std::vector<double> smallTimes, bigTimes, ratios;
    const int rounds = kbench::rounds(15);
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            double s = 0, b = 0;
            const auto once = [&](const QList<HistoryEntry>& h) {
                return kbench::seconds([&] { benchmark::DoNotOptimize(HistoryView::days(h, now, zone)); });
            };
            if (round % 2 == 0) {
                s = once(small);
                b = once(big);
            } else {
                b = once(big);
                s = once(small);
            }
            smallTimes.push_back(s), bigTimes.push_back(b), ratios.push_back(b / s);
        }
    }
    state.counters["entries"] = large;
    state.counters["days_10_ms"] = kbench::median(smallTimes) * 1e3;
    state.counters["days_big_ms"] = kbench::median(bigTimes) * 1e3;
    state.counters["days_ratio"] = kbench::median(ratios);
    state.counters["load_avg"] = kbench::loadAverage();
}

} // namespace

BENCHMARK(BM_HistoryDays)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
