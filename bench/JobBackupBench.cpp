// What a backup of a card of many files costs from start to "safe to format", headless: the
// engine's TarvoJob as the application runs it (scan, copy, read-back, the card's reports, the
// card record read back for the card history and its record), then the day report of that day
// (HTML, as a job writes it without a printer), against what a Linux user would do instead:
// `cp -r` of the card to each destination in turn, `sync -f` of the destinations, the page cache
// dropped and `xxhsum -c` of a hash list made beforehand (outside every timing) in each copy.
// The card is one of many small files, whose records cost per file: the figures say what the
// proof, the records and the day report cost above the plain copy and check (the aim: the
// backup within 1.5 times the plain side; the day report a small part of it).
//
// The card and the two destinations are ext4 images of their own, loop-mounted (a backup refuses
// two destinations on one file system), so the bench runs as root; the page cache is dropped
// before each side. Interleaved rounds, the order alternating; medians, each with the load
// average it was taken at.
//
// KESTRIX_BENCH_FILES sets the files of the card (default 20000; stills of 16 to 112 KiB, 64 KiB
// on average, in folders of 999); KESTRIX_BENCH_DIR the folder to work in (default the system's
// temporary folder); KESTRIX_BENCH_ROUNDS the rounds (default 3).

#include "job/Job.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <memory>

namespace {

constexpr const char* kProgram = "JobBackupBench";

QString workDir() { return kbench::workDir(kProgram); }
int cardFiles() { return int(kbench::envBytes("KESTRIX_BENCH_FILES", 20000)); }

struct Bench {
    std::unique_ptr<kbench::LoopDisk> source, disk1, disk2;
    QString card;
    QString list;
    int64_t bytes = 0;
    int round = 0;

    Bench()
    {
        QDir(workDir()).removeRecursively();
        bytes = kbench::stillsBytes(cardFiles());
        // Sparse images with room to spare: the space check keeps a margin beside the card.
        const int64_t room = 2 * bytes + (2LL << 30);
        source = std::make_unique<kbench::LoopDisk>(kProgram, "CARD", room);
        disk1 = std::make_unique<kbench::LoopDisk>(kProgram, "DEST1", room);
        disk2 = std::make_unique<kbench::LoopDisk>(kProgram, "DEST2", room);
        card = source->point() + "/A001";
        kbench::makeStills(kProgram, card, cardFiles());
        list = workDir() + "/card.xxh64";
        kbench::makeHashList(kProgram, card, list);
    }

    void wipe()
    {
        disk1->wipe();
        disk2->wipe();
    }

    // The job, timed to its end; then its day report, timed apart into `day`.
    double job(double& day)
    {
        wipe();
        tarvo::JobConfig c(card, {disk1->point(), disk2->point()});
        c.analyzeClips = false;
        c.proxy.enabled = false;
        c.historyFolder = workDir() + "/support-" + QString::number(++round);
        kbench::dropCaches(kProgram);
        std::shared_ptr<tarvo::TarvoJob> job;
        const double s = kbench::seconds([&] {
            job = tarvo::TarvoJob::make(c);
            if (job->runCopy()) job->runPost();
        });
        const tarvo::JobStatus st = job->status();
        if (st.phase != tarvo::JobStatus::Phase::done || !st.safeToFormat)
            kbench::fail(kProgram, "the backup did not end safe to format: phase " + QString::number(int(st.phase)) + ", "
                                       + st.error.value_or(QString()) + " " + st.warning.value_or(QString()));
        day = kbench::seconds([&] {
            if (job->writeDayReports({}).isEmpty()) kbench::fail(kProgram, "the backup wrote no day report");
        });
        return s;
    }

    double manual()
    {
        wipe();
        kbench::dropCaches(kProgram);
        return kbench::cpAndCheck(kProgram, card, {disk1->point(), disk2->point()}, list);
    }
};

std::unique_ptr<Bench> gBench;

void BM_ManyFileBackupVsCpAndXxhsum(benchmark::State& state)
{
    if (!kbench::hasXxhsum()) {
        state.SkipWithError("xxhsum is not installed");
        return;
    }
    if (!gBench) gBench = std::make_unique<Bench>();
    Bench& b = *gBench;
    std::vector<double> jobs, days, manual, loads;
    for (auto _ : state) {
        const bool manualFirst = jobs.size() % 2 == 0;
        double j = 0, d = 0, m = 0;
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == manualFirst) m = b.manual();
            else j = b.job(d);
        }
        state.SetIterationTime(j);
        jobs.push_back(j);
        days.push_back(d);
        manual.push_back(m);
        loads.push_back(kbench::loadAverage());
    }
    const double mj = kbench::median(jobs), md = kbench::median(days), mm = kbench::median(manual);
    state.counters["files"] = cardFiles();
    state.counters["card_MiB"] = double(b.bytes) / (1 << 20);
    state.counters["job_s"] = mj;
    state.counters["day_report_s"] = md;
    state.counters["cp_xxhsum_s"] = mm;
    state.counters["job_vs_cp_xxhsum"] = mj / mm;
    state.counters["job_and_day_vs_cp_xxhsum"] = (mj + md) / mm;
    state.counters["load1"] = kbench::median(loads);
}

} // namespace

BENCHMARK(BM_ManyFileBackupVsCpAndXxhsum)->UseManualTime()->Iterations(kbench::rounds(3))->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kbench::dropCaches(kProgram); // refuses at once when the page cache cannot be dropped
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gBench.reset(); // unmounts the disks
    QDir(workDir()).removeRecursively();
    return 0;
}
