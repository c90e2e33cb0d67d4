// A destination whose disk is taken away (umount -l) and another disk mounted at the same place
// right before one of the things a job writes after the copy: the reports of the copy, the
// verification's commit, the reports of the clip pass, a proxy, the PDF report, the day report.
// The disk mounted in its place is a fresh tmpfs, which takes the device number and root inode of
// the one that went once nothing holds that one any more, and which holds the same day and card
// folders (another backup disk of the same shoot): a write that went by the path, or a check that
// compared the device number alone, would land in those folders. Each time nothing of the job is
// written on the new disk, and the disk that went is that destination's failure: in the job's
// disk failures, in its card-history record, never "safe to format"; the other disk holds the
// card and its reports.

#include "JobFixture.h"

#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

#include <unistd.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

QStringList everythingBelow(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next().mid(folder.size() + 1);
    found.sort();
    return found;
}

// The folders the disk swapped in already holds: those of the same day and card.
const QStringList foldersOnTheNewDisk{"2024-05-01", "2024-05-01/A001", "2024-05-01/A001/_REPORT"};

// A tmpfs at a destination root that can be swapped for another one, all unmounted at the end.
struct SwappableDisk {
    explicit SwappableDisk(QString where) : at(std::move(where)) {}
    SwappableDisk(const SwappableDisk&) = delete;
    SwappableDisk& operator=(const SwappableDisk&) = delete;

    const QString at;
    int mounts = 0;
    std::atomic<bool> swapped{false};
    QStringList onNewDisk;

    bool mount()
    {
        if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=256m", "tmpfs", at}).exitCode != 0)
            return false;
        ++mounts;
        return true;
    }
    // The disk goes, lazily as a disk pulled while files were open; another one is mounted in its
    // place with the same folders.
    void swap()
    {
        if (swapped.exchange(true))
            return;
        if (tarvotest::run("umount", {"-l", at}).exitCode == 0)
            --mounts;
        if (!mount())
            return;
        for (const QString& folder : foldersOnTheNewDisk)
            QDir().mkpath(at + "/" + folder);
        onNewDisk = everythingBelow(at);
    }
    ~SwappableDisk()
    {
        for (; mounts > 0; --mounts)
            tarvotest::run("umount", {"-l", at});
    }
};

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

enum class Before { copyReports, commit, clipReports, proxies, pdf, dayReport };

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
        {"before the PDF report", Before::pdf, false},
        {"before the day report", Before::dayReport, false},
    };
    // Each case by itself: a case that fails leaves the others to run.
    const auto swapAt = [](const SwapCase& c) {
        const bool clips = c.when == Before::clipReports || c.when == Before::proxies;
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
        if (c.when == Before::proxies) {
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
        if (c.when == Before::proxies) {
            bool someProxy = false;
            for (const ClipEntry& e : report.clips)
                someProxy = someProxy || (e.proxyPath && QFileInfo::exists(kept + "/" + *e.proxyPath));
            EXPECT_TRUE(someProxy);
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
