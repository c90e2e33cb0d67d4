#pragma once
// A real application model over folder cards and destination disks of their own (tmpfs mounts),
// with recording stand-ins for the desktop: what the backups through the model are tested on.
#include "ModelFixtures.h"

#include "model/AppModel.h"
#include "backups/ResumePlanner.h"
#include "copy/CopyFaults.h"
#include "job/Job.h"
#include "job/QueueRules.h"
#include "records/Report.h"
#include "support/GateCard.h"
#include "support/TestSupport.h"
#include "texts/JobCardText.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace modeltest {

using namespace tarvoapp;

class RecordingAlerts : public Alerts {
public:
    QList<Sound> sounds;
    int attention = 0;
    QStringList asked;
    QStringList details;
    QList<QStringList> buttons;
    QList<int> answers;
    void play(Sound s) override { sounds << s; }
    void requestAttention() override { ++attention; }
    int ask(const QString& message, const QString& detail, const QStringList& choices) override
    {
        asked << message;
        details << detail;
        buttons << choices;
        return answers.isEmpty() ? -1 : answers.takeFirst();
    }
};

class RecordingFiles : public FileManager {
public:
    QStringList shown;
    QStringList opened;
    void showItems(const QStringList& paths) override { shown << paths; }
    void openFile(const QString& path) override { opened << path; }
};

// The name the harness's cards give their i-th clip (from 1).
inline QString clipName(int i) { return "C" + QString::number(i).rightJustified(4, '0') + ".MP4"; }

// A card on the FUSE gate: every clip but the last reads at once, the last one stops after its
// first megabyte until the gate is released, so that a copy is held under way on any machine.
// Null (with the reason in `why`) where the gate cannot run.
struct GatedCard {
    std::unique_ptr<tarvotest::GateCard> gate;
    QString path;
    QString why;

    // `size` 0: real clips (ffmpeg's, smaller than a megabyte), the last one held at its first read.
    GatedCard(const tarvotest::TempDir& tmp, const QString& name, int files, qint64 size)
    {
        why = tarvotest::GateCard::unavailable();
        if (why.isEmpty() && size == 0 && !tarvotest::haveFfmpeg())
            why = "ffmpeg and ffprobe are not installed: no real clips, no clip analysis";
        if (!why.isEmpty()) return;
        const QString backing = tmp.file("backing-" + name);
        for (int i = 1; i <= files; ++i) {
            const QString clip = backing + "/" + name + "/DCIM/" + clipName(i);
            if (size > 0) tarvotest::writeFile(clip, tarvotest::randomBytes(size, quint64(i) + 3));
            else if (!tarvotest::makeClip(clip)) {
                ADD_FAILURE() << "ffmpeg made no clip " << clip.toStdString();
                why = "no clip";
            }
        }
        if (!why.isEmpty()) return;
        gate = std::make_unique<tarvotest::GateCard>(backing, tmp.file("gate-" + name), tmp.file("hold-" + name),
                                                     tarvotest::GateCard::Stall::reads, clipName(files),
                                                     size > 0 ? 1024 * 1024 : 0);
        if (!gate->waitMounted(60000)) why = "the FUSE gate did not mount: " + gate->log();
        path = tmp.file("gate-" + name) + "/" + name;
    }
    void release()
    {
        if (gate) gate->release();
    }
};

// The settings a harness's model starts with. `madeUp`: the clip pass and proxies off and no
// automatic destinations, for cards of made-up files that hold no clip to describe. `defaults`:
// what a fresh user has (clip analysis, the day report, …), as the model reads them from an empty
// store.
enum class Settings { madeUp, defaults };

// A case run twice: with made-up settings over made-up files, and with the defaults over real
// clips (skipped where ffmpeg is missing: no real clips, no clip analysis).
class MadeUpOrDefaults : public testing::TestWithParam<Settings> {
protected:
    void SetUp() override
    {
        if (GetParam() == Settings::defaults && !tarvotest::haveFfmpeg())
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed: no real clips, no clip analysis";
    }
    bool defaults() const { return GetParam() == Settings::defaults; }
};

inline std::string settingsName(const testing::TestParamInfo<Settings>& info)
{
    return info.param == Settings::defaults ? "DefaultsRealClips" : "MadeUpFiles";
}


struct JobsHarness {
    tarvotest::TempDir tmp;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<RecordingFiles> files = std::make_shared<RecordingFiles>();
    tarvo::LutCatalog luts;
    const tarvo::ReportPrinter* printer = nullptr;
    // Stands in for giving freed memory back to the system; none: the model's own.
    std::function<void()> releaseMemory;
    std::unique_ptr<AppModel> model;
    QStringList mounts;
    // Destinations on the FUSE gate (countedDest): they go after the model, before the mounts
    // below them.
    std::vector<std::unique_ptr<tarvotest::GateCard>> gates;

    ~JobsHarness()
    {
        // A call the test left held would keep the model's queues from ending.
        for (const auto& g : gates) g->release();
        // Nothing may still run on the model's queues when it goes.
        if (model)
            for (const auto& j : model->jobItems())
                if (!j->isFinished()) j->job->cancel();
        if (model) waitFor([&] { return !model->anyBusy() || (model->tick(), false); }, 60000);
        model.reset();
        gates.clear();
        for (const QString& m : mounts) tarvotest::run("umount", {"-l", m});
    }

    AppModel& make(Settings settings = Settings::madeUp)
    {
        QDir().mkpath(tmp.file("media"));
        AppModel::Services s;
        s.roots.mountBases = {tmp.file("media") + "/"};
        s.supportFolder = tmp.file("support");
        s.summaryRoot = tmp.file("summaries");
        s.settingsStorage = storage;
        s.pickers = pickers;
        s.fileManager = files;
        s.alerts = alerts;
        s.printer = printer;
        s.releaseMemory = releaseMemory;
        auto v = volumes;
        s.listVolumes = [v](const QStringList& roots) { return v->scan(roots); };
        s.connectionOf = [](const QString&) { return std::optional<QString>(); };
        s.cameraLabel = [](const tarvo::CardInsight&, const tarvo::ExternalTools&) { return std::optional<QString>(); };
        s.resolveTools = [](const tarvo::ExternalTools& t) { return t; };
        s.luts = &luts;
        s.watchMounts = false;
        s.timers = false;
        JobItem::ChainSource chain;
        chain.resolve = [](const QString&) { return tarvo::DriveLink {}; };
        chain.connectors = [] { return std::vector<tarvo::UsbConnector> {}; };
        s.chainSource = chain;
        model = std::make_unique<AppModel>(s);
        EXPECT_TRUE(waitFor([&] { return model->historyLoaded(); }));
        if (settings == Settings::defaults) return *model;
        tarvo::AppSettings st = model->settings();
        st.analyzeClips = false;
        st.proxy.enabled = false;
        st.autoDestinations = false;
        model->setSettings(st);
        return *model;
    }

    // A card on a file system of its own (a backup refuses a destination on the card's drive);
    // empty when mounting is refused here.
    // The card is a folder on a file system of its own, not its root: the card history knows such
    // a folder by the shape of its files.
    QString card(const QString& name, int files, int64_t size)
    {
        const QString dir = cardFolder(name);
        if (dir.isEmpty()) return dir;
        for (int i = 0; i < files; ++i) {
            QFile f(dir + "/DCIM/C" + QString::number(i + 1).rightJustified(4, '0') + ".MP4");
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            QByteArray data(size, '\0');
            QRandomGenerator gen(quint32(i + 7));
            for (int64_t k = 0; k + 4 <= size; k += 4) {
                const quint32 r = gen.generate();
                memcpy(data.data() + k, &r, 4);
            }
            f.write(data);
        }
        return dir;
    }

    // A card of `files` files: made-up ones of `size` bytes, or real clips with the defaults.
    QString card(Settings settings, const QString& name, int files, int64_t size)
    {
        return settings == Settings::defaults ? clipCard(name, files) : card(name, files, size);
    }

    // A card of `files` real camera clips (1 s, 320x180, with sound, made by ffmpeg) named as
    // card() names them, on a file system of its own; empty when mounting is refused here. The
    // test skips first where ffmpeg is missing.
    QString clipCard(const QString& name, int files)
    {
        const QString dir = cardFolder(name);
        if (dir.isEmpty()) return dir;
        for (int i = 1; i <= files; ++i)
            EXPECT_TRUE(tarvotest::makeClip(dir + "/DCIM/" + clipName(i))) << "ffmpeg made no clip " << i;
        return dir;
    }

    // A destination on the FUSE gate in its `count` mode (see GateCard), over a disk of its own:
    // it answers every call and logs it, but holds the call numbered `held` (0: none) until the
    // gate is released; with `kind` ("OP =PATH"), the first such call from that number on. Null
    // (with the reason in `why`) when it could not be mounted.
    tarvotest::GateCard* countedDest(const QString& name, int held, QString* why, const QString& kind = {})
    {
        const QString backing = dest(name + "-files");
        gates.push_back(std::make_unique<tarvotest::GateCard>(backing, tmp.file(name), tmp.file("hold-" + name),
                                                              tarvotest::GateCard::Stall::count, kind, held,
                                                              held > 0));
        if (gates.back()->waitMounted(60000)) return gates.back().get();
        *why = "the FUSE gate did not mount: " + gates.back()->log();
        return nullptr;
    }

    // A destination disk of its own (two destinations on one drive are refused).
    QString dest(const QString& name)
    {
        const QString dir = tmp.file(name);
        QDir().mkpath(dir);
        // Room to spare: the space check keeps a margin beside what a card needs.
        if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=4g", "tmpfs", dir}).exitCode == 0) mounts << dir;
        return dir;
    }

    // An empty folder for a card, on a tmpfs of its own; empty when mounting is refused here.
    QString cardFolder(const QString& name)
    {
        const QString fs = tmp.file("cards-" + name);
        QDir().mkpath(fs);
        if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=256m", "tmpfs", fs}).exitCode != 0) return QString();
        mounts << fs;
        const QString dir = fs + "/" + name;
        QDir().mkpath(dir + "/DCIM");
        return dir;
    }

    // Adds the folder as a source and the destinations, and waits until Start is possible.
    void ready(const QString& cardPath, const QStringList& roots)
    {
        if (cardPath.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
        pickers->folders.push_back(cardPath);
        model->addManualSource();
        tarvo::AppSettings st = model->settings();
        st.destRoots = roots;
        model->setSettings(st);
        model->refreshDestinations();
        ASSERT_TRUE(waitFor([&] { return !model->probing() && model->insights().contains(cardPath); }));
        ASSERT_TRUE(model->canStart()) << model->startProblemText().toStdString();
    }

    // Makes the card ready to two new destinations ("disk1", "disk2") and starts it; its one job
    // item, or none when the start could not be made ready (the test is then skipped or failed).
    std::shared_ptr<JobItem> startOnTwoDisks(const QString& cardPath)
    {
        ready(cardPath, {dest(QStringLiteral("disk1")), dest(QStringLiteral("disk2"))});
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return nullptr;
        model->start();
        if (!waitFor([&] { return model->jobItems().size() == 1u; })) {
            ADD_FAILURE() << "the backup did not join the queue";
            return nullptr;
        }
        return model->jobItems().front();
    }

    // Pauses the job once its copy runs (a job that is not running ignores a pause); false when
    // the job finished first.
    bool pauseWhenRunning(const std::shared_ptr<JobItem>& item)
    {
        EXPECT_TRUE(until([&] { return item->progress.isRunning() || item->isFinished(); }));
        if (item->isFinished()) return false;
        model->pauseJob(item->id.toString(QUuid::WithoutBraces));
        return true;
    }

    // A card held at the gate (see GatedCard), or null with the test skipped where the gate
    // cannot run here.
    // With the defaults the clips are real ones, the last held at its first read, whatever `size`.
    std::unique_ptr<GatedCard> gatedCard(const QString& name, int files, qint64 size,
                                         Settings settings = Settings::madeUp)
    {
        auto gated = std::make_unique<GatedCard>(tmp, name, files, settings == Settings::defaults ? 0 : size);
        if (gated->why.isEmpty()) return gated;
        [why = gated->why]() { GTEST_SKIP() << why.toStdString(); }();
        return nullptr;
    }

    // Waits until every clip of a gated card but the held last one is at its final name on both
    // of the job's disks, the copy still under way. False (with a failure) when the job finished
    // instead.
    bool heldAtTheLastClip(const std::shared_ptr<JobItem>& item, int files)
    {
        const auto finishedOnBoth = [&] {
            const auto plan = item->job->plan();
            if (!plan || plan->cardPaths().size() != 2) return false;
            for (const QString& cardPath : plan->cardPaths())
                for (int i = 1; i < files; ++i)
                    if (!QFile::exists(cardPath + "/DCIM/" + clipName(i))) return false;
            return true;
        };
        EXPECT_TRUE(until([&] { return item->isFinished() || finishedOnBoth(); }));
        if (!item->isFinished()) return true;
        ADD_FAILURE() << "the copy ended while its card was held at the gate";
        return false;
    }

    // Pauses the job of a gated card once its copy runs, then lets the gate go: the read in
    // flight comes back and the pause takes hold at the next block. False (with a failure) when
    // the job finished instead.
    bool pauseAtTheGate(const std::shared_ptr<JobItem>& item, GatedCard& gated)
    {
        if (!pauseWhenRunning(item)) {
            ADD_FAILURE() << "the copy ended while its card was held at the gate";
            return false;
        }
        gated.release();
        EXPECT_TRUE(until([&] { return item->status().pauseHeld || item->isFinished(); }));
        if (!item->isFinished()) return true;
        ADD_FAILURE() << "the pause did not hold the copy";
        return false;
    }

    // Runs the status tick until the condition holds (the timer is off in tests).
    bool until(const std::function<bool()>& done, int ms = 120000)
    {
        return waitFor(
            [&] {
                model->tick();
                return done();
            },
            ms);
    }
};

// Starts the ticked cards and returns the newest job of `card` once it is queued.
inline std::shared_ptr<JobItem> startAndFind(JobsHarness& h, const QString& card)
{
    const size_t before = h.model->jobItems().size();
    h.model->start();
    if (!waitFor([&] { return h.model->jobItems().size() > before; })) return nullptr;
    const auto& items = h.model->jobItems();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if ((*it)->job->config().source == card) return *it;
    return nullptr;
}

// The pill of a waiting backup's card in the queue.
inline QString pill(AppModel& m, const JobItem& item)
{
    return JobCardText::waitingPill(m.jobCard(item.id.toString(QUuid::WithoutBraces)).value("waitingHint"));
}

// Dies after the first block of the card's second file, as a killed process would.
class DieInTheSecondFile : public tarvo::CopyFaults {
public:
    bool crashAfterBlock(int file, int64_t) override { return file == 1; }
};

// The backup of the card that dies, into the folder `name` of `date` on each root: its start
// record in the card history of `support` is all that is left of it. With `Settings::defaults` the
// job has what a job config has by default (the clip pass and the day report on), as a fresh
// user's backup does.
inline void interruptedBackup(const QString& card, const QString& name, const QString& date, const QStringList& roots,
                              const QString& support, Settings settings = Settings::madeUp)
{
    tarvo::JobConfig c(card, roots);
    c.cardName = name;
    c.date = date;
    c.historyFolder = support;
    if (settings == Settings::madeUp) {
        c.analyzeClips = false;
        c.dayReport = false;
    }
    auto job = tarvo::TarvoJob::make(c);
    job->engine().setFaults(std::make_shared<DieInTheSecondFile>());
    job->run();
    ASSERT_EQ(job->status().phase, tarvo::JobStatus::Phase::failed);
    ASSERT_EQ(job->status().error.value_or(""), "simulated crash");
}

// The card's report in the card folder `cardPath` describes its `files` real clips (made by
// clipCard: 320 wide) from the copies there, and its page shows them: a row and a thumbnail each.
inline void expectClipsDescribed(const QString& cardPath, const QString& cardName, int files)
{
    std::optional<tarvo::TarvoReport> report;
    try {
        report = tarvo::TarvoReport::read(tarvo::ResumePlanner::reportPath(cardPath, 1));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "no report in " << cardPath.toStdString() << ": " << e.what();
        return;
    }
    EXPECT_EQ(report->clips.size(), files);
    for (const tarvo::ClipEntry& clip : report->clips)
        EXPECT_TRUE(clip.info && clip.info->width == 320)
            << clip.clip.name.toStdString() << ": " << clip.probeError.value_or("").toStdString();
    const QString html = tarvotest::readFile(tarvo::QueueRules::reportPath(cardPath, cardName));
    EXPECT_TRUE(html.contains(QStringLiteral("class=\"thumb\""))) << "the report shows no thumbnails";
    for (int i = 1; i <= files; ++i)
        EXPECT_TRUE(html.contains(QFileInfo(clipName(i)).completeBaseName())) << "no row of clip " << i;
}

inline QStringList partFiles(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.contains(".part") || p.endsWith(".tmp")) out << p;
    }
    return out;
}

} // namespace modeltest
