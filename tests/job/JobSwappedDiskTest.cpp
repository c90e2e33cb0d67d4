// A destination whose disk is taken away (umount -l) and another disk mounted at the same place
// right before one of the things a job writes after the copy: the reports of the copy, the
// verification's commit, the reports of the clip pass, a proxy, the PDF report, the day report;
// and while ffmpeg starts a proxy's render for that disk, after every check made before it.
// The disk mounted in its place is a fresh tmpfs, which takes the device number and root inode of
// the one that went once nothing holds that one any more, and which holds the same day and card
// folders (another backup disk of the same shoot): a write that went by the path, or a check that
// compared the device number alone, would land in those folders. Each time nothing of the job is
// written on the new disk, and the disk that went is that destination's failure: in the job's
// disk failures, in its card-history record, never "safe to format"; the other disk holds the
// card and its reports.

#include "JobFixture.h"
#include "SwappableDisk.h"

#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "platform/PathText.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <iostream>
#include <thread>

#include <unistd.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// The same with the card's proxy folders: where an ffmpeg that opened its output by the path
// would find its folder and write.
const QStringList foldersWithProxies = foldersOnTheNewDisk + QStringList{"2024-05-01/A001/_PROXY",
                                                                         "2024-05-01/A001/_PROXY/CLIPS"};

// Writes the page as the real printer does, through the durable write, after `before` was told
// where.
class HookedPrinter : public ReportPrinter {
public:
    std::function<void(const QString&)> before;
    void writeHTML(const QString& html, const QString& path, double) const override
    {
        if (before)
            before(path);
        IO::writeFileDurably(path, html.toUtf8());
    }
};

// The copy's reports, written for real once the hook has run.
class ReportFaults : public CopyFaults {
public:
    std::function<void()> beforeReports;
    bool replaceReports(const TarvoReport&, const TarvoPlan&, bool) override
    {
        if (beforeReports)
            beforeReports();
        return false;
    }
};

enum class Before { copyReports, commit, clipReports, proxies, ffmpegStart, pdf, dayReport };

// ffmpeg behind a gate: the first proxy render (the run that reports its progress) waits, once
// started, until the test has done what it does at that moment, then runs the real ffmpeg with
// the same arguments. Every check the program makes before the render lies behind it then.
struct FFmpegGate {
    explicit FFmpegGate(const QString& folder) : folder(folder) {}
    const QString folder;
    QString started() const { return folder + "/started"; }

    // The wrapper's path; empty when it cannot be made.
    QString make() const
    {
        const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        if (ffmpeg.isEmpty() || !QDir().mkpath(folder) ||
            tarvotest::run("mkfifo", {folder + "/go"}).exitCode != 0)
            return {};
        const QString script = folder + "/ffmpeg";
        tarvotest::writeFile(script, ("#!/bin/sh\n"
                                      "case \" $* \" in *\" -progress \"*)\n"
                                      "  if mkdir '" + folder + "/taken' 2>/dev/null; then\n"
                                      "    : > '" + started() + "'\n"
                                      "    read go < '" + folder + "/go'\n"
                                      "  fi;;\n"
                                      "esac\n"
                                      "exec '" + ffmpeg + "' \"$@\"\n").toUtf8());
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return script;
    }
    // Lets the waiting ffmpeg go on.
    void open() const
    {
        QFile go(folder + "/go");
        if (go.open(QIODevice::WriteOnly))
            go.write("go\n");
    }
};

struct SwapCase {
    const char* what;
    Before when;
    bool deferred; // the verification is made during the proxies and committed afterwards
};

} // namespace

TEST(JobSwappedDisk, NothingIsWrittenOnADiskSwappedInAtTheSamePlaceAndTheDiskThatWentFails)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const SwapCase cases[] = {
        {"before the copy's reports", Before::copyReports, false},
        {"before the verification's commit", Before::commit, true},
        {"before the reports of the clip pass", Before::clipReports, false},
        {"before a proxy", Before::proxies, true},
        {"while ffmpeg starts a proxy, verified in the copy", Before::ffmpegStart, false},
        {"while ffmpeg starts a proxy, verified afterwards", Before::ffmpegStart, true},
        {"before the PDF report", Before::pdf, false},
        {"before the day report", Before::dayReport, false},
    };
    // Each case by itself: a case that fails leaves the others to run.
    const auto swapAt = [](const SwapCase& c) {
        const bool rendering = c.when == Before::proxies || c.when == Before::ffmpegStart;
        const bool clips = c.when == Before::clipReports || rendering;
        if (clips && (!tarvotest::hasTool("ffmpeg") || !tarvotest::hasTool("ffprobe"))) {
            std::cout << "[   NOTE   ] " << c.what << ": ffmpeg and ffprobe are not installed" << std::endl;
            return;
        }
        JobSetup s;
        if (clips) {
            QDir(s.card).removeRecursively();
            const QStringList mpeg4{"-c:v", "mpeg4", "-q:v", "2", "-an"};
            for (const char* name : {"A001C001", "A001C002", "A001C003"})
                ASSERT_TRUE(tarvotest::makeClip(s.card + "/CLIPS/" + name + ".mov", mpeg4, 1.0));
        }
        const QString gone = s.roots[0];
        const QString good = s.roots[1];
        SwappableDisk disk{gone};
        if (!disk.mount()) {
            std::cout << "[   NOTE   ] " << c.what << ": tmpfs cannot be mounted here" << std::endl;
            return;
        }

        JobConfig config = s.config();
        config.analyzeClips = clips;
        config.dayReport = c.when == Before::dayReport;
        FFmpegGate gate(s.tmp.file("gate"));
        if (c.when == Before::ffmpegStart) {
            const QString wrapper = gate.make();
            ASSERT_FALSE(wrapper.isEmpty()) << "the ffmpeg gate cannot be made";
            config.tools.ffmpeg = wrapper;
        }
        if (rendering) {
            config.proxy.enabled = true;
            config.proxy.height = 120;
            config.proxy.skipLighterSources = false;
            config.proxy.copyToAllDestinations = true;
        }
        auto job = s.job(config);
        job->deferVerifyOverride = c.deferred;
        HookedPrinter printer;
        job->printer = &printer;
        const QString goneCard = gone + "/2024-05-01/A001";

        auto faults = std::make_shared<ReportFaults>();
        job->engine().setFaults(faults);
        switch (c.when) {
        case Before::copyReports:
            faults->beforeReports = [&] { disk.swap(); };
            break;
        case Before::commit:
            job->beforeCommit = [&](const QString& path) {
                if (path == goneCard)
                    disk.swap();
            };
            break;
        case Before::clipReports:
            job->clipPass = [&](TarvoJob& j, const TarvoPlan& plan, const TarvoReport& report,
                                const TarvoJob::LogFn& log) {
                disk.swap();
                return j.analyzeAndRender(plan, report, log);
            };
            break;
        case Before::pdf:
            printer.before = [&](const QString&) { disk.swap(); };
            break;
        case Before::proxies:
        case Before::ffmpegStart:
        case Before::dayReport:
            break;
        }
        // Before a proxy: the job is held between two clips of the proxy pass while the disk goes.
        std::thread watcher;
        if (c.when == Before::proxies) {
            watcher = std::thread([&] {
                const auto atProxies = [&] {
                    const P phase = job->status().phase;
                    return phase == P::proxies || JobStatus::isFinished(phase);
                };
                if (!tarvotest::pollUntil(atProxies, 10 * 60 * 1000) || job->status().phase != P::proxies)
                    return;
                job->pause();
                if (tarvotest::pollUntil([&] { return job->status().pauseHeld; }, 10 * 60 * 1000) &&
                    job->status().phase == P::proxies)
                    disk.swap();
                job->resume();
            });
        }

        // While ffmpeg starts: the first render waits at the gate while the disk goes, and another
        // one that holds the card's proxy folders is mounted in its place.
        if (c.when == Before::ffmpegStart) {
            watcher = std::thread([&] {
                const bool started = tarvotest::pollUntil(
                    [&] { return QFileInfo::exists(gate.started()) || JobStatus::isFinished(job->status().phase); },
                    10 * 60 * 1000);
                if (!started || !QFileInfo::exists(gate.started()))
                    return;
                disk.swap(foldersWithProxies);
                gate.open();
            });
        }

        if (job->runCopy())
            job->runPost();
        if (watcher.joinable())
            watcher.join();
        if (c.when == Before::dayReport)
            disk.swap();
        job->writeDayReports();
        ASSERT_TRUE(disk.swapped) << "the disk was never swapped";
        ASSERT_FALSE(disk.onNewDisk.isEmpty()) << "the new disk could not be mounted";

        // Nothing of the job on the disk swapped in: only the folders it came with.
        EXPECT_EQ(everythingBelow(gone).join(", ").toStdString(), disk.onNewDisk.join(", ").toStdString());

        // The disk that went is that destination's failure, and the card is not safe to format.
        const JobStatus st = job->status();
        const QString goneText = Msg::rootOnAnotherDisk(gone);
        const QString said =
            QStringList{st.error.value_or(""), st.warning.value_or(""), st.diskFailures.join(" | ")}.join(" | ");
        EXPECT_EQ(st.phase, P::done) << said.toStdString();
        ASSERT_EQ(st.diskFailures.size(), 2) << said.toStdString();
        EXPECT_EQ(st.diskFailures[0], goneText) << said.toStdString();
        EXPECT_TRUE(st.diskFailures[1].isEmpty()) << said.toStdString();
        EXPECT_FALSE(st.safeToFormat);

        // The card history names it too: the path where that disk stood is no success.
        const QList<HistoryEntry> entries = s.historyEntries();
        ASSERT_EQ(entries.size(), 1);
        ASSERT_EQ(entries[0].destinations.size(), 2);
        EXPECT_EQ(entries[0].destinations[0].failure.value_or(""), goneText);
        EXPECT_FALSE(entries[0].destinations[1].failure) << entries[0].destinations[1].failure->toStdString();
        EXPECT_FALSE(entries[0].success);
        EXPECT_FALSE(entries[0].verified);

        // The other disk holds the card, verified, with its reports.
        const QString kept = good + "/2024-05-01/A001";
        const TarvoReport report = TarvoReport::read(kept + "/_REPORT/" + TarvoReport::jsonName(1));
        for (const TarvoReport::FileEntry& f : report.files)
            EXPECT_EQ(f.destinations.value(1), "verified") << f.path.toStdString();
        EXPECT_TRUE(QFileInfo::exists(kept + "/_REPORT/" + TarvoReport::pdfName("A001", 1)));
        // Its text report tells the disk that went as its JSON, HTML and PDF do: never "OK", and
        // that disk's line no count of files that would pass for copies.
        const QString text = QString::fromUtf8(tarvotest::readFile(kept + "/_REPORT/" + TarvoReport::textName(1)));
        EXPECT_TRUE(text.startsWith(QString::fromUtf8("OFFLOAD REPORT \u2014 FAILED\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(lastComponent(gone) + " failed: ")) << text.toStdString();
        EXPECT_TRUE(text.contains("Destination: " + goneCard + " [") && text.contains("]  FAILED: ")) << text.toStdString();
        if (c.when == Before::proxies) {
            bool someProxy = false;
            for (const ClipEntry& e : report.clips)
                someProxy = someProxy || (e.proxyPath && QFileInfo::exists(kept + "/" + *e.proxyPath));
            EXPECT_TRUE(someProxy);
        }
        // The proxy whose render the disk went in is rendered again for the disk still there:
        // each clip has its proxy there.
        if (c.when == Before::ffmpegStart) {
            ASSERT_EQ(report.clips.size(), 3);
            for (const ClipEntry& e : report.clips) {
                EXPECT_EQ(e.proxyStatus, ProxyStatus::done) << e.clip.name.toStdString() << ": "
                                                           << e.proxyNote.value_or("").toStdString();
                EXPECT_TRUE(e.proxyPath && QFileInfo::exists(kept + "/" + *e.proxyPath)) << e.clip.name.toStdString();
            }
            EXPECT_EQ(st.proxiesDone, 3);
            EXPECT_EQ(st.proxiesFailed, 0);
        }
        if (c.when == Before::dayReport) {
            const QStringList days = job->writtenDayReports();
            EXPECT_EQ(days.size(), 1) << days.join(", ").toStdString();
            for (const QString& day : days)
                EXPECT_TRUE(day.startsWith(good + "/")) << day.toStdString();
        }
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.what);
        swapAt(c);
    }
}

// A job holds its destinations' folders only while it runs: once it has ended, its engine still
// held for the window, the disk unmounts plainly (not lazily), as a user ejecting it expects.
TEST(JobSwappedDisk, AnEndedJobHoldsNoDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "verified after the copy" : "verified in the copy");
        JobSetup s;
        SwappableDisk disk(s.roots[0]);
        if (!disk.mount())
            GTEST_SKIP() << "tmpfs cannot be mounted here";
        JobConfig config = s.config();
        config.analyzeClips = false;
        config.dayReport = true;
        auto job = s.job(config);
        job->deferVerifyOverride = deferred;
        job->run();
        ASSERT_EQ(job->status().phase, P::done) << job->status().error.value_or("").toStdString();
        ASSERT_TRUE(job->holdsRunState());
        EXPECT_TRUE(job->status().diskFailures.join("").isEmpty()) << job->status().diskFailures.join(" | ").toStdString();
        const auto out = tarvotest::run("umount", {disk.at});
        EXPECT_EQ(out.exitCode, 0) << out.err.toStdString();
        if (out.exitCode == 0)
            disk.mounts -= 1;
    }
}

namespace {

// How the card folder the copy made stops being where its path leads, on one destination.
enum class Replaced { cardByLink, dayByLink, cardByMount };

struct ReplaceCase {
    const char* what;
    Replaced how;
    Before when;
    bool deferred;
};

} // namespace

// After the copy, the card folder of one destination (or the day folder above it) is put aside
// and a symbolic link to another disk's folders of the same day and card stands in its place, or
// another folder is mounted on the card folder. Whatever the job writes for the card after that
// (reports, hash lists, ASC MHL history, manifest, PDF) goes into the folder the copy made or
// nowhere: nothing lands in the other folders. The folder that is no longer the one the copy made
// is that destination's failure, the card is not safe to format, and the other disk holds the
// card with its reports.
TEST(JobSwappedDisk, RecordsOfACardFolderReplacedAfterTheCopyLandNowhereElse)
{
    const ReplaceCase cases[] = {
        {"the card folder a link, before the copy's reports", Replaced::cardByLink, Before::copyReports, false},
        {"the day folder a link, before the copy's reports", Replaced::dayByLink, Before::copyReports, false},
        {"the card folder a link, before the verification's commit", Replaced::cardByLink, Before::commit, true},
        {"the day folder a link, before the PDF report", Replaced::dayByLink, Before::pdf, false},
        {"another folder mounted on the card folder, before the copy's reports", Replaced::cardByMount,
         Before::copyReports, false},
        {"another folder mounted on the card folder, before the PDF report", Replaced::cardByMount, Before::pdf, false},
    };
    const auto replaceAt = [](const ReplaceCase& c) {
        if (c.how == Replaced::cardByMount && ::geteuid() != 0) {
            std::cout << "[   NOTE   ] " << c.what << ": a bind mount needs root" << std::endl;
            return;
        }
        JobSetup s;
        const QString root = s.roots[0];
        const QString good = s.roots[1];
        const QString day = root + "/2024-05-01";
        const QString card = day + "/A001";
        // The other disk's folders of the same day and card.
        const QString other = s.tmp.file("other");
        for (const QString& folder : foldersOnTheNewDisk)
            ASSERT_TRUE(QDir().mkpath(other + "/" + folder));
        const QStringList onOther = everythingBelow(other);

        bool replaced = false;
        bool mounted = false;
        const auto replace = [&] {
            if (replaced)
                return;
            replaced = true;
            switch (c.how) {
            case Replaced::cardByLink:
                ASSERT_TRUE(QDir().rename(card, card + ".aside"));
                ASSERT_TRUE(QFile::link(other + "/2024-05-01/A001", card));
                break;
            case Replaced::dayByLink:
                ASSERT_TRUE(QDir().rename(day, day + ".aside"));
                ASSERT_TRUE(QFile::link(other + "/2024-05-01", day));
                break;
            case Replaced::cardByMount: {
                const auto out = tarvotest::run("mount", {"--bind", other + "/2024-05-01/A001", card});
                ASSERT_EQ(out.exitCode, 0) << out.err.toStdString();
                mounted = true;
                break;
            }
            }
        };

        JobConfig config = s.config();
        config.analyzeClips = false;
        auto job = s.job(config);
        job->deferVerifyOverride = c.deferred;
        HookedPrinter printer;
        job->printer = &printer;
        auto faults = std::make_shared<ReportFaults>();
        job->engine().setFaults(faults);
        switch (c.when) {
        case Before::copyReports:
            faults->beforeReports = replace;
            break;
        case Before::commit:
            job->beforeCommit = [&](const QString& path) {
                if (path == card)
                    replace();
            };
            break;
        case Before::pdf:
            printer.before = [&](const QString&) { replace(); };
            break;
        default:
            break;
        }
        if (job->runCopy())
            job->runPost();
        if (mounted)
            tarvotest::run("umount", {"-l", card});
        ASSERT_TRUE(replaced) << "the folder was never replaced";

        // Nothing of the card in the other disk's folders.
        EXPECT_EQ(everythingBelow(other).join(", ").toStdString(), onOther.join(", ").toStdString());

        // That destination failed, and the card is not safe to format.
        const JobStatus st = job->status();
        const QString goneText = Msg::folderNoLongerTheCopy(card);
        const QString said =
            QStringList{st.error.value_or(""), st.warning.value_or(""), st.diskFailures.join(" | ")}.join(" | ");
        EXPECT_EQ(st.phase, P::done) << said.toStdString();
        ASSERT_EQ(st.diskFailures.size(), 2) << said.toStdString();
        EXPECT_EQ(st.diskFailures[0], goneText) << said.toStdString();
        EXPECT_TRUE(st.diskFailures[1].isEmpty()) << said.toStdString();
        EXPECT_FALSE(st.safeToFormat);
        const QList<HistoryEntry> entries = s.historyEntries();
        ASSERT_EQ(entries.size(), 1);
        ASSERT_EQ(entries[0].destinations.size(), 2);
        EXPECT_EQ(entries[0].destinations[0].failure.value_or(""), goneText);
        EXPECT_FALSE(entries[0].destinations[1].failure) << entries[0].destinations[1].failure->toStdString();
        EXPECT_FALSE(entries[0].success);

        // The other disk holds the card, verified, with its reports.
        const QString kept = good + "/2024-05-01/A001";
        const TarvoReport report = TarvoReport::read(kept + "/_REPORT/" + TarvoReport::jsonName(1));
        for (const TarvoReport::FileEntry& f : report.files)
            EXPECT_EQ(f.destinations.value(1), "verified") << f.path.toStdString();
        EXPECT_TRUE(QFileInfo::exists(kept + "/_REPORT/" + TarvoReport::pdfName("A001", 1)));
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        replaceAt(c);
    }
}

namespace {

// What takes the place of one destination's folders in the middle of the copy: another disk of
// the same shoot mounted at the destination (the cable pulled, the twin plugged in), the card
// folder put aside with a link to the twin's in its place, or the twin's day folder bound over
// the day folder. Each time the twin holds the same folders and files as the disk that went, up
// to that moment (part files in progress among them).
enum class Away { twinAtMountPoint, cardByLink, dayByBindMount };
// When: right before a part file of that destination is opened, or a finished one takes its
// name, after the writer made sure its folders are still those of the copy.
enum class At { partOpen, rename };

struct MidCopyCase {
    const char* what;
    Away how;
    At when;
};

class MidCopyFaults : public CopyFaults {
public:
    std::function<void(int)> hook;
    At when = At::partOpen;
    void beforePartOpen(int dest, const QString&) override
    {
        if (hook && when == At::partOpen)
            hook(dest);
    }
    void beforeRename(int dest, const QString&) override
    {
        if (hook && when == At::rename)
            hook(dest);
    }
};

} // namespace

TEST(JobSwappedDisk, ACardFolderThatGoesMidCopyGetsNothingOnTheDiskInItsPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs and binding a folder need root";
    const MidCopyCase cases[] = {
        {"a twin disk mounted at the destination, before a part file is opened", Away::twinAtMountPoint, At::partOpen},
        {"a twin disk mounted at the destination, before a copy takes its name", Away::twinAtMountPoint, At::rename},
        {"the card folder a link to the twin's, before a part file is opened", Away::cardByLink, At::partOpen},
        {"the card folder a link to the twin's, before a copy takes its name", Away::cardByLink, At::rename},
        {"the twin's day folder bound over the day folder, before a part file is opened", Away::dayByBindMount,
         At::partOpen},
        {"the twin's day folder bound over the day folder, before a copy takes its name", Away::dayByBindMount,
         At::rename},
    };
    const auto goAway = [](const MidCopyCase& c) {
        JobSetup s;
        const QString root = s.roots[0];
        const QString good = s.roots[1];
        const QString day = root + "/2024-05-01";
        const QString card = day + "/A001";
        SwappableDisk disk{root};
        if (c.how == Away::twinAtMountPoint && !disk.mount()) {
            std::cout << "[   NOTE   ] " << c.what << ": tmpfs cannot be mounted here" << std::endl;
            return;
        }
        // Where the twin's folders are, and what they held once the twin took the place.
        const QString twin = c.how == Away::twinAtMountPoint ? root : s.tmp.file("twin");
        QStringList onTwin;
        bool bound = false;
        std::mutex once;
        bool gone = false;
        const auto away = [&] {
            // The twin holds what the disk held up to now: the folders of the shoot, the copies
            // and the part files.
            const QString staged = s.tmp.file("staged");
            ASSERT_TRUE(QDir().mkpath(staged));
            ASSERT_EQ(tarvotest::run("cp", {"-a", day, staged + "/"}).exitCode, 0);
            switch (c.how) {
            case Away::twinAtMountPoint:
                disk.swap({});
                ASSERT_FALSE(disk.mounts == 0) << "the twin could not be mounted";
                break;
            case Away::cardByLink:
                ASSERT_TRUE(QDir().rename(card, card + ".aside"));
                ASSERT_TRUE(QDir().mkpath(twin));
                break;
            case Away::dayByBindMount:
                ASSERT_TRUE(QDir().mkpath(twin));
                break;
            }
            ASSERT_EQ(tarvotest::run("cp", {"-a", staged + "/2024-05-01", twin + "/"}).exitCode, 0);
            if (c.how == Away::cardByLink)
                ASSERT_TRUE(QFile::link(twin + "/2024-05-01/A001", card));
            if (c.how == Away::dayByBindMount) {
                const auto out = tarvotest::run("mount", {"--bind", twin + "/2024-05-01", day});
                ASSERT_EQ(out.exitCode, 0) << out.err.toStdString();
                bound = true;
            }
            onTwin = namesAndSizes(twin);
        };

        JobConfig config = s.config();
        config.analyzeClips = false;
        auto job = s.job(config);
        auto faults = std::make_shared<MidCopyFaults>();
        faults->when = c.when;
        // The second time for the destination that goes: one file of the card is on it already.
        int times = 0;
        faults->hook = [&](int dest) {
            if (dest != 0)
                return;
            // Other lanes of that destination wait until the folder went.
            std::lock_guard<std::mutex> g(once);
            if (gone || ++times < 2)
                return;
            gone = true;
            away();
        };
        job->engine().setFaults(faults);
        if (job->runCopy())
            job->runPost();
        ASSERT_TRUE(gone) << "the folder never went";
        ASSERT_FALSE(onTwin.isEmpty()) << "the twin was never filled";

        // Nothing of the card was written on the twin: no part file, no copy, no name taken.
        EXPECT_EQ(namesAndSizes(twin).join(", ").toStdString(), onTwin.join(", ").toStdString());
        if (bound)
            tarvotest::run("umount", {"-l", day});
        // Nor is any part file left in the folder that went, where it can still be seen.
        if (c.how == Away::cardByLink)
            EXPECT_TRUE(partFilesUnder(card + ".aside").isEmpty()) << partFilesUnder(card + ".aside").join(", ").toStdString();
        if (c.how == Away::dayByBindMount)
            EXPECT_TRUE(partFilesUnder(card).isEmpty()) << partFilesUnder(card).join(", ").toStdString();

        // The disk whose folder went is that destination's failure, in words.
        const JobStatus st = job->status();
        const QString goneText =
            c.how == Away::twinAtMountPoint ? Msg::rootOnAnotherDisk(root) : Msg::folderNoLongerTheCopy(card);
        const QString said =
            QStringList{st.error.value_or(""), st.warning.value_or(""), st.diskFailures.join(" | ")}.join(" | ");
        EXPECT_EQ(st.phase, P::done) << said.toStdString();
        ASSERT_EQ(st.diskFailures.size(), 2) << said.toStdString();
        EXPECT_EQ(st.diskFailures[0], goneText) << said.toStdString();
        EXPECT_TRUE(st.diskFailures[1].isEmpty()) << said.toStdString();
        EXPECT_FALSE(st.safeToFormat);

        // The other disk holds the card, every copy verified and the same bytes as the card's file.
        const QString kept = good + "/2024-05-01/A001";
        const TarvoReport report = TarvoReport::read(kept + "/_REPORT/" + TarvoReport::jsonName(1));
        EXPECT_EQ(report.files.size(), 4);
        for (const TarvoReport::FileEntry& f : report.files) {
            EXPECT_EQ(f.destinations.value(1), "verified") << f.path.toStdString();
            EXPECT_EQ(f.destinations.value(0), "failed") << f.path.toStdString();
            const auto same = tarvotest::run("cmp", {s.card + "/" + f.path, kept + "/" + f.path});
            EXPECT_EQ(same.exitCode, 0) << f.path.toStdString() << ": " << same.out.toStdString();
        }
    };
    for (const MidCopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        goAway(c);
    }
}
