// What the application costs a backup: the same card backed up to two destinations (a) by the
// engine's TarvoJob alone, headless, and (b) started through the real view model with the main
// window shown and its status tick running. The figures are the medians of interleaved rounds
// (the order turning, the page cache dropped before each side) and the ratio of throughputs
// (b)/(a), which should stay at 0.95 or above; and the GUI thread's longest stall during (b), up to
// the end of its day report: the largest gap between the ticks of a 5 ms timer there, which says
// whether the window stayed responsive. It is given apart for the session's first backup
// (untimed), whose card reports are the process's first PDFs, and for its second (the first timed
// round), with the load average of the run: once-per-process set-up shows as a first far above
// the second. The model has the real PDF printer of the application, made ready after the
// window's first frame as the application does (KESTRIX_BENCH_NO_WARMUP=1 leaves that to the
// first report, for a comparison).
//
// The card and the two destinations are ext4 images of their own, loop-mounted (a backup refuses
// two destinations on one file system), so the bench runs as root. Without a display the window
// is drawn on the offscreen platform; run it under xvfb-run for a real X server.
//
// Beside them, in the same rounds, (c) what a Linux user would do instead: `cp -r` of the card to
// each destination in turn, `sync -f` of the destinations, the page cache dropped and `xxhsum -c`
// of a hash list made beforehand (outside every timing) in each copy; the figures (a)/(c) and
// (b)/(c) say what the proof and the records cost above that (1.5 or below is the aim). And the day
// report written after each backup, timed apart: after (a) on the bench's thread, after (b) from
// the job's end until the model is idle again (its PDF printed on the GUI thread).
//
// And the window's resident memory (VmRSS): idle (the window shown, the printer ready, the card
// inspected) and once the backup's end has settled (its day report written, its memory released,
// then KESTRIX_BENCH_SETTLE_S seconds of events, default 3), for the session's first backup and the
// most over the rounds; the allocator is set up as the application's own. The aim: a card of
// 20,000 files leaves the window at most 64 MiB above idle.
//
// BM_ManyFileBackupVsFloor sets the backup through the model of a card of many stills (default
// 20,000, KESTRIX_BENCH_FLOOR_FILES) beside the floor of its bytes on the same two disks: what the
// disks alone take to write, flush and read back the same bytes (ours_vs_floor: above 1, what the
// backup costs beyond the disks).
//
// KESTRIX_BENCH_FILES=<count> makes the card one of that many small files (stills of 16 to 112
// KiB, 64 KiB on average, in folders of 999, as a camera that writes a file per picture leaves
// them) instead of clips: the card of many files, whose records, card history and day report cost
// per file. KESTRIX_BENCH_BYTES sets the size of the card of clips (default 384 MiB; suffixes K, M, G);
// KESTRIX_BENCH_DIR the folder to work in (default the system's temporary folder);
// KESTRIX_BENCH_ROUNDS the rounds (default 3).

#include "model/AppModel.h"
#include "items/IconProvider.h"
#include "model/PrinterWarmUp.h"
#include "reports/PDFReport.h"

#include "job/Job.h"
#include "platform/Allocator.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(KestrixPlugin)

using namespace tarvoapp;

namespace {

constexpr const char* kProgram = "ModelBackupBench";

QString workDir() { return kbench::workDir(kProgram); }

[[noreturn]] void fail(const QString& text) { kbench::fail(kProgram, text); }

int64_t cardBytes() { return kbench::envBytes("KESTRIX_BENCH_BYTES", 384LL << 20); }
int cardFiles() { return int(kbench::envBytes("KESTRIX_BENCH_FILES", 0)); }

using Disk = kbench::LoopDisk;

// Clips of a few sizes with their small side files, as a camera leaves them, up to `bytes`.
void makeCard(const QString& folder, int64_t bytes)
{
    std::mt19937_64 gen(42);
    std::vector<char> block(1 << 20);
    int64_t written = 0;
    for (int clip = 1; written < bytes; ++clip) {
        const QString base = folder + QString("/DCIM/100CAMRA/A001C%1").arg(clip, 3, 10, QChar('0'));
        QDir().mkpath(QFileInfo(base).path());
        const int64_t size = std::min<int64_t>(bytes - written, int64_t(8 + clip % 5 * 12) << 20);
        QFile f(base + ".MP4");
        if (!f.open(QIODevice::WriteOnly)) fail("cannot write " + f.fileName());
        for (int64_t k = 0; k < size; k += int64_t(block.size())) {
            for (size_t i = 0; i + 8 <= block.size(); i += 8) {
                const uint64_t r = gen();
                memcpy(block.data() + i, &r, 8);
            }
            const int64_t n = std::min<int64_t>(int64_t(block.size()), size - k);
            if (f.write(block.data(), n) != n) fail("cannot write " + f.fileName());
        }
        f.close();
        QFile side(base + ".XML");
        if (!side.open(QIODevice::WriteOnly)) fail("cannot write " + side.fileName());
        side.write(QByteArray(2000, 'x'));
        written += size;
    }
    kbench::syncWritten(kProgram);
}

class MemoryStorage : public SettingsStorage {
public:
    std::optional<QByteArray> stored;
    std::optional<QByteArray> read() override { return stored; }
    void write(const QByteArray& bytes) override { stored = bytes; }
};

class OnePicker : public Pickers {
public:
    QString folder;
    std::optional<QString> pickFolder(const QString&, const QString&) override { return folder; }
    std::optional<QString> pickFile(const QString&, const QStringList&, const QString&) override { return std::nullopt; }
};

// The process's resident memory in MiB.
double residentMiB()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

double seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Runs the GUI thread's events until `done` holds; fails after ten minutes, saying `why`.
void waitUntil(const std::function<bool()>& done, const char* what, const std::function<QString()>& why = {})
{
    QElapsedTimer t;
    t.start();
    // A timer of its own wakes the loop to look again. processEvents with a time limit never
    // sleeps (it drops WaitForMoreEvents): the wait would take a core from the backup it times.
    QTimer wake;
    wake.start(20);
    while (!done()) {
        if (t.elapsed() > 600000) fail(QString("gave up waiting: ") + what + (why ? ": " + why() : QString()));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// KESTRIX_BENCH_TRACE=1 prints when each phase of a backup began, seconds from its start, to see
// where the time of a side goes.
bool tracing() { return qEnvironmentVariableIntValue("KESTRIX_BENCH_TRACE") == 1; }

struct PhaseTrace {
    const char* side;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    int last = -1;
    void see(tarvo::JobStatus::Phase phase)
    {
        if (!tracing() || int(phase) == last) return;
        last = int(phase);
        std::fprintf(stderr, "trace %s: phase %d at %.2f s\n", side, last, seconds(t0));
    }
    void mark(const char* what) const
    {
        if (tracing()) std::fprintf(stderr, "trace %s: %s at %.2f s\n", side, what, seconds(t0));
    }
};

struct Bench {
    QString card;
    std::unique_ptr<Disk> source, disk1, disk2;
    int round = 0;
    // The configuration the view model builds for the card, copied for the headless side.
    std::optional<tarvo::JobConfig> config;
    double worstStallMs = 0;

    // A card of `files` stills, or of clips when 0; `name` tells its disks from another card's.
    Bench(int files, const QString& name)
    {
        bytes = files > 0 ? kbench::stillsBytes(files) : cardBytes();
        // Sparse images with room to spare: the space check keeps a margin beside the card.
        const int64_t room = 2 * bytes + (2LL << 30);
        source = std::make_unique<Disk>(kProgram, name + "CARD", room);
        disk1 = std::make_unique<Disk>(kProgram, name + "DEST1", room);
        disk2 = std::make_unique<Disk>(kProgram, name + "DEST2", room);
        card = source->point() + "/A001";
        if (files > 0) kbench::makeStills(kProgram, card, files);
        else makeCard(card, bytes);
    }

    int64_t bytes = 0;

    QString supportFolder() { return workDir() + "/support-" + QString::number(++round); }

    void wipe()
    {
        disk1->wipe();
        disk2->wipe();
    }

    // (a): the engine's job alone.
    double headless()
    {
        wipe();
        tarvo::JobConfig c = *config;
        c.historyFolder = supportFolder();
        kbench::dropCaches(kProgram);
        const auto t0 = std::chrono::steady_clock::now();
        PhaseTrace trace {"a"};
        auto job = tarvo::TarvoJob::make(c);
        if (job->runCopy()) {
            trace.mark("copy ended");
            job->runPost();
        }
        const double s = seconds(t0);
        trace.mark("post ended");
        const tarvo::JobStatus st = job->status();
        if (st.phase != tarvo::JobStatus::Phase::done) fail("the headless backup did not end done");
        // The day report as a job writes it after its backup (with the application's PDF printer
        // once the model has set it).
        const auto d0 = std::chrono::steady_clock::now();
        if (job->writeDayReports({}).isEmpty()) fail("the headless backup wrote no day report");
        lastHeadlessDaySeconds = seconds(d0);
        trace.mark("day report ended");
        return s;
    }
    double lastHeadlessDaySeconds = 0;

    // (c): what a user does instead, with a hash list of the card made once beforehand.
    double manual()
    {
        wipe();
        const QString list = workDir() + "/card.xxh64";
        kbench::makeHashList(kProgram, card, list);
        kbench::dropCaches(kProgram);
        const double s = kbench::cpAndCheck(kProgram, card, {disk1->point(), disk2->point()}, list);
        if (tracing()) std::fprintf(stderr, "trace c: %.2f s\n", s);
        return s;
    }

    // (b): the view model with the main window shown; the 5 ms timer measures the GUI thread.
    double throughModel()
    {
        wipe();
        AppModel::Services s;
        s.roots.mountBases = {workDir() + "/media/"};
        s.supportFolder = supportFolder();
        s.summaryRoot = workDir() + "/summaries";
        s.settingsStorage = std::make_shared<MemoryStorage>();
        auto picker = std::make_shared<OnePicker>();
        picker->folder = card;
        s.pickers = picker;
        s.cameraLabel = [](const tarvo::CardInsight&, const tarvo::ExternalTools&) { return std::optional<QString>(); };
        s.resolveTools = [](const tarvo::ExternalTools& t) { return t; };
        s.watchMounts = false;
        s.timers = true;
        // The real PDF printer, as the application has it: the job's card report is printed.
        s.printer = &tarvo::PDFReport::shared();
        AppModel model(s);
        waitUntil([&] { return model.historyLoaded(); }, "the card history");
        tarvo::AppSettings st = model.settings();
        st.analyzeClips = false;
        st.proxy.enabled = false;
        st.autoDestinations = false;
        st.destRoots = {disk1->point(), disk2->point()};
        model.setSettings(st);
        model.addManualSource();
        model.refreshDestinations();

        // Declared after the model: the window goes first, the model outlives it.
        QQmlApplicationEngine engine;
        engine.addImageProvider(IconProvider::providerId, new IconProvider);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(static_cast<QObject*>(&model))}});
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kestrix/Main.qml")));
        if (engine.rootObjects().isEmpty()) fail("the main window did not load");
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        if (!window) fail("the main window is not a window");
        waitUntil([&] { return window->isExposed(); }, "the window to show");
        // As the application does: the printer gets ready while the new window idles (the user's
        // first click comes later). KESTRIX_BENCH_NO_WARMUP=1 leaves it to the first report.
        if (qEnvironmentVariableIntValue("KESTRIX_BENCH_NO_WARMUP") != 1) {
            warmPrinterAfterFirstFrame(window);
            window->update();
            waitUntil([] { return tarvo::PDFReport::warm(); }, "the printer to get ready");
        }
        waitUntil([&] { return model.insights().contains(card) && !model.isInspecting(card) && model.canStart(); },
                  "Start to be possible", [&] { return model.startProblemText(); });
        lastIdleMiB = residentMiB();

        kbench::dropCaches(kProgram);
        QElapsedTimer beat;
        double stall = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            stall = std::max(stall, double(beat.nsecsElapsed()) / 1e6);
            beat.restart();
        });
        const auto t0 = std::chrono::steady_clock::now();
        beat.start();
        tick.start();
        model.start();
        // Timed to the job's own end, read straight from the job as (a) is: the model's status tick
        // (every 0.33 s) would otherwise add up to a tick of polling to a figure about the backup.
        PhaseTrace trace {"b"};
        waitUntil([&] {
            if (model.jobItems().size() != 1) return false;
            const tarvo::JobStatus::Phase phase = model.jobItems().front()->job->status().phase;
            trace.see(phase);
            return tarvo::JobStatus::isFinished(phase);
        }, "the backup");
        const double secs = seconds(t0);
        const auto ended = std::chrono::steady_clock::now();
        waitUntil([&] { return model.jobItems().front()->ended; }, "the model to handle the end");
        trace.mark("the model has the end");
        const auto item = model.jobItems().front();
        if (item->status().phase != tarvo::JobStatus::Phase::done) fail("the backup through the model did not end done");
        if (!config) config = item->job->config();
        // The day report after the job is not part of the backup's time, but it must end before
        // the model goes; its PDF is printed on the GUI thread too, so the stall counts it.
        waitUntil([&] { return !model.anyBusy(); }, "the day report");
        lastModelDaySeconds = seconds(ended);
        trace.mark("day report ended");
        tick.stop();
        worstStallMs = std::max(worstStallMs, stall);
        lastStallMs = stall;
        // The window once the end has settled: the card inspected again, the freed memory given
        // back, and a while of events after that, as a user would look at it a little later.
        waitUntil([&] { return model.memoryReleases() > 0 && !model.isInspecting(card); }, "the memory release");
        QEventLoop settle;
        QTimer::singleShot(int(kbench::envBytes("KESTRIX_BENCH_SETTLE_S", 3) * 1000), &settle, &QEventLoop::quit);
        settle.exec();
        lastAfterMiB = residentMiB();
        return secs;
    }
    double lastIdleMiB = 0;
    double lastAfterMiB = 0;
    double lastStallMs = 0;
    double lastModelDaySeconds = 0;
};

std::unique_ptr<Bench> gBench;

Bench& bench()
{
    if (!gBench) gBench = std::make_unique<Bench>(cardFiles(), "");
    return *gBench;
}

void BM_BackupThroughTheModel(benchmark::State& state)
{
    Bench& b = bench();
    // Untimed: the view model's own configuration for the card, and warm QML caches.
    b.throughModel();
    // The first backup of the session: whatever is set up once per process shows here.
    const double firstStall = b.lastStallMs;
    const double firstIdle = b.lastIdleMiB, firstAfter = b.lastAfterMiB;
    double mostGrowth = firstAfter - firstIdle;
    b.worstStallMs = 0;
    std::vector<double> headless, model, manual, stalls, headlessDay, modelDay;
    for (auto _ : state) {
        // The order turns each round: a, b, c, then b, c, a, then c, a, b.
        const int turn = int(headless.size()) % 3;
        double a = 0, m = 0, c = 0;
        for (int k = 0; k < 3; ++k) {
            const int side = (k + turn) % 3;
            if (side == 0) {
                a = b.headless();
                headlessDay.push_back(b.lastHeadlessDaySeconds);
            } else if (side == 1) {
                m = b.throughModel();
                stalls.push_back(b.lastStallMs);
                mostGrowth = std::max(mostGrowth, b.lastAfterMiB - b.lastIdleMiB);
                modelDay.push_back(b.lastModelDaySeconds);
            } else {
                c = b.manual();
            }
        }
        state.SetIterationTime(m);
        headless.push_back(a);
        model.push_back(m);
        manual.push_back(c);
    }
    const double bytes = double(b.bytes);
    const double ma = kbench::median(headless), mm = kbench::median(model), mc = kbench::median(manual);
    state.counters["card_MiB"] = bytes / (1 << 20);
    state.counters["headless_s"] = ma;
    state.counters["model_s"] = mm;
    state.counters["headless_MBps"] = bytes / ma / 1e6;
    state.counters["model_MBps"] = bytes / mm / 1e6;
    state.counters["ratio"] = ma / mm;
    state.counters["files"] = cardFiles() > 0 ? cardFiles() : 0;
    state.counters["manual_s"] = mc;
    state.counters["headless_vs_manual"] = ma / mc;
    state.counters["model_vs_manual"] = mm / mc;
    state.counters["headless_day_s"] = kbench::median(headlessDay);
    state.counters["model_day_s"] = kbench::median(modelDay);
    state.counters["gui_stall_first_backup_ms"] = firstStall;
    state.counters["gui_stall_second_backup_ms"] = stalls.empty() ? 0 : stalls.front();
    state.counters["gui_stall_max_ms"] = b.worstStallMs;
    state.counters["gui_stall_median_ms"] = kbench::median(stalls);
    state.counters["rss_idle_MiB"] = firstIdle;
    state.counters["rss_after_first_MiB"] = firstAfter;
    state.counters["rss_growth_first_MiB"] = firstAfter - firstIdle;
    state.counters["rss_growth_max_MiB"] = mostGrowth;
    state.counters["load_avg"] = kbench::loadAverage();
}

int floorFiles() { return int(kbench::envBytes("KESTRIX_BENCH_FLOOR_FILES", 20000)); }

std::unique_ptr<Bench> gFloor;

// The whole backup of a card of many stills through the view model, as the application runs it
// with its defaults (the records, the card's PDF), from Start to "safe to format", against the
// floor of the same bytes on the same two disks (kbench::floorSeconds: written and flushed, then
// read back from a cold cache, by the disks' best plain method) measured in the same rounds, the
// order alternating. ours_vs_floor is the backup's time over the floor's (the aim: 1.15 or below).
void BM_ManyFileBackupVsFloor(benchmark::State& state)
{
    if (!gFloor) gFloor = std::make_unique<Bench>(floorFiles(), "FLOOR");
    Bench& b = *gFloor;
    // Untimed: warm QML caches and the printer, as the session's first backup.
    b.throughModel();
    std::vector<double> ours, floors, writes, reads, loads;
    for (auto _ : state) {
        const bool floorFirst = ours.size() % 2 == 0;
        double o = 0, f = 0, w = 0, r = 0;
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == floorFirst) {
                b.wipe();
                f = kbench::floorSeconds(kProgram, {b.disk1->point(), b.disk2->point()}, b.bytes, &w, &r);
            } else {
                o = b.throughModel();
            }
        }
        state.SetIterationTime(o);
        ours.push_back(o);
        floors.push_back(f);
        writes.push_back(w);
        reads.push_back(r);
        loads.push_back(kbench::loadAverage());
    }
    const double mo = kbench::median(ours), mf = kbench::median(floors);
    state.counters["files"] = floorFiles();
    state.counters["card_MiB"] = double(b.bytes) / (1 << 20);
    state.counters["backup_s"] = mo;
    state.counters["floor_s"] = mf;
    state.counters["floor_write_s"] = kbench::median(writes);
    state.counters["floor_read_s"] = kbench::median(reads);
    state.counters["ours_vs_floor"] = mf > 0 ? mo / mf : 0;
    state.counters["day_report_s"] = b.lastModelDaySeconds;
    state.counters["load1"] = kbench::median(loads);
}

} // namespace

BENCHMARK(BM_ManyFileBackupVsFloor)->UseManualTime()->Iterations(kbench::rounds(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupThroughTheModel)->UseManualTime()->Iterations(kbench::rounds(3))->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    tarvo::setUpAllocator(); // as the application does, before any thread starts
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the application does for root: the PDF renderer's browser sandbox refuses to start.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    kbench::dropCaches(kProgram); // refuses at once when the page cache cannot be dropped
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gBench.reset(); // unmounts the disks
    gFloor.reset();
    QDir(workDir()).removeRecursively();
    return 0;
}
