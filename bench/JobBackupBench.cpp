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
// BM_SmallFilesBackupVsRsync sets the same backup of a card of small files (4 to 64 KiB) to one
// destination beside `rsync -a --checksum` of the card to that disk followed by `sync -f` of it
// (rsync leaves its copy in memory; the backup's copy is on the disk, read back and proven), in
// the same run, on the same disks; the counter ours_vs_rsync is rsync's time over ours (above 1:
// the backup is faster). It skips, saying so, where rsync is not installed.
//
// KESTRIX_BENCH_FILES sets the files of the card (default 20000; stills of 16 to 112 KiB, 64 KiB
// on average, in folders of 999); KESTRIX_BENCH_SMALL_FILES the files of the small-file card
// (default 5000); KESTRIX_BENCH_DIR the folder to work in (default the system's temporary
// folder); KESTRIX_BENCH_ROUNDS the rounds (default 3); KESTRIX_BENCH_TRACE=1 prints when each
// phase of the small-file backup began and when its copy and its post step ended.

#include "job/Job.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>

#include <QProcess>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <memory>
#include <random>

namespace {

constexpr const char* kProgram = "JobBackupBench";

QString workDir() { return kbench::workDir(kProgram); }
int cardFiles() { return int(kbench::envBytes("KESTRIX_BENCH_FILES", 20000)); }

// The job of `c` from a cold page cache, timed to its end; a backup that does not end safe to
// format fails the bench, named by `what`.
// KESTRIX_BENCH_TRACE=1 prints when each phase of a timed backup began, seconds from its start,
// to see where the time goes.
bool tracing() { return qEnvironmentVariableIntValue("KESTRIX_BENCH_TRACE") == 1; }

double timedBackup(const tarvo::JobConfig& c, const char* what, std::shared_ptr<tarvo::TarvoJob>& job,
                   bool trace = false)
{
    kbench::dropCaches(kProgram);
    std::atomic<bool> ended {false};
    std::shared_ptr<tarvo::TarvoJob> watched;
    std::mutex made;
    const auto t0 = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    // Looks at the job's phase every millisecond: a look costs the backup next to nothing.
    std::thread watcher;
    if (trace)
        watcher = std::thread([&] {
            int last = -1;
            while (!ended.load()) {
                std::shared_ptr<tarvo::TarvoJob> j;
                {
                    std::lock_guard<std::mutex> g(made);
                    j = watched;
                }
                if (j) {
                    const int phase = int(j->status().phase);
                    if (phase != last) std::fprintf(stderr, "trace: phase %d at %.3f s\n", last = phase, since());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    const double s = kbench::seconds([&] {
        job = tarvo::TarvoJob::make(c);
        {
            std::lock_guard<std::mutex> g(made);
            watched = job;
        }
        const bool copied = job->runCopy();
        if (trace) std::fprintf(stderr, "trace: copy ended at %.3f s\n", since());
        if (copied) job->runPost();
    });
    ended = true;
    if (watcher.joinable()) watcher.join();
    if (trace) std::fprintf(stderr, "trace: post ended at %.3f s\n", since());
    const tarvo::JobStatus st = job->status();
    if (st.phase != tarvo::JobStatus::Phase::done || !st.safeToFormat)
        kbench::fail(kProgram, QString::fromUtf8(what) + " did not end safe to format: phase " + QString::number(int(st.phase))
                                   + ", " + st.error.value_or(QString()) + " " + st.warning.value_or(QString()));
    return s;
}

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
        std::shared_ptr<tarvo::TarvoJob> job;
        const double s = timedBackup(c, "the backup", job);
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

int smallFiles() { return int(kbench::envBytes("KESTRIX_BENCH_SMALL_FILES", 5000)); }

bool hasRsync()
{
    QProcess probe;
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.setStandardErrorFile(QProcess::nullDevice());
    probe.start("rsync", {"--version"});
    return probe.waitForStarted(-1) && probe.waitForFinished(-1) && probe.exitCode() == 0;
}

// A card of `files` small files, 4 to 64 KiB each (sizes and bytes fixed by a seed), in folders of
// 999; written out before it returns. Returns its bytes.
int64_t makeSmallFiles(const QString& folder, int files)
{
    std::mt19937_64 gen(11);
    std::uniform_int_distribution<int64_t> kib(4, 64);
    std::vector<uint64_t> block(size_t(64 << 10) / 8);
    for (auto& v : block) v = gen();
    int64_t bytes = 0;
    for (int i = 0; i < files; ++i) {
        const QString dir = folder + QString("/DCIM/%1CANON").arg(100 + i / 999);
        if (i % 999 == 0) QDir().mkpath(dir);
        QFile f(dir + QString("/IMG_%1.JPG").arg(i % 999 + 1, 4, 10, QChar('0')));
        for (size_t k = 0; k < 8; ++k) block[(size_t(i) * 8 + k) % block.size()] ^= gen();
        const int64_t size = kib(gen) << 10;
        if (!f.open(QIODevice::WriteOnly) || f.write(reinterpret_cast<const char*>(block.data()), size) != size)
            kbench::fail(kProgram, "cannot write " + f.fileName());
        bytes += size;
    }
    kbench::syncWritten(kProgram);
    return bytes;
}

struct SmallBench {
    std::unique_ptr<kbench::LoopDisk> source, disk;
    QString card;
    int64_t bytes = 0;
    int round = 0;

    SmallBench()
    {
        const int64_t room = 2 * int64_t(smallFiles()) * (64 << 10) + (1LL << 30);
        source = std::make_unique<kbench::LoopDisk>(kProgram, "SMALLCARD", room);
        disk = std::make_unique<kbench::LoopDisk>(kProgram, "SMALLDEST", room);
        card = source->point() + "/A002";
        bytes = makeSmallFiles(card, smallFiles());
    }

    double job()
    {
        disk->wipe();
        tarvo::JobConfig c(card, {disk->point()});
        c.analyzeClips = false;
        c.proxy.enabled = false;
        c.historyFolder = workDir() + "/small-support-" + QString::number(++round);
        std::shared_ptr<tarvo::TarvoJob> job;
        return timedBackup(c, "the small-file backup", job, tracing());
    }

    // rsync of the card into <disk>/card, then the disk written out: what the backup gives at
    // least (its copies on the disk), without the read-back.
    double rsync()
    {
        disk->wipe();
        kbench::dropCaches(kProgram);
        return kbench::seconds([&] {
            kbench::runOrFail(kProgram, "rsync", {"-a", "--checksum", card + "/", disk->point() + "/card/"});
            kbench::runOrFail(kProgram, "sync", {"-f", disk->point()});
        });
    }
};

std::unique_ptr<SmallBench> gSmall;

void BM_SmallFilesBackupVsRsync(benchmark::State& state)
{
    if (!hasRsync()) {
        state.SkipWithError("rsync is not installed (scripts/install-deps installs it)");
        return;
    }
    if (!gSmall) gSmall = std::make_unique<SmallBench>();
    SmallBench& b = *gSmall;
    std::vector<double> ours, theirs, loads;
    for (auto _ : state) {
        // The order alternates, so that neither side always finds the disks as the other left them.
        const bool rsyncFirst = ours.size() % 2 == 0;
        double o = 0, r = 0;
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == rsyncFirst) r = b.rsync();
            else o = b.job();
        }
        state.SetIterationTime(o);
        ours.push_back(o);
        theirs.push_back(r);
        loads.push_back(kbench::loadAverage());
    }
    const double mo = kbench::median(ours), mr = kbench::median(theirs);
    state.counters["files"] = smallFiles();
    state.counters["card_MiB"] = double(b.bytes) / (1 << 20);
    state.counters["ours_s"] = mo;
    state.counters["rsync_sync_s"] = mr;
    state.counters["ours_vs_rsync"] = mo > 0 ? mr / mo : 0;
    state.counters["load1"] = kbench::median(loads);
}

} // namespace

BENCHMARK(BM_ManyFileBackupVsCpAndXxhsum)->UseManualTime()->Iterations(kbench::rounds(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallFilesBackupVsRsync)->UseManualTime()->Iterations(kbench::rounds(5))->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kbench::dropCaches(kProgram); // refuses at once when the page cache cannot be dropped
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gBench.reset(); // unmounts the disks
    gSmall.reset();
    QDir(workDir()).removeRecursively();
    return 0;
}
