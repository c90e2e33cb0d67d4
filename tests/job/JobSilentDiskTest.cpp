// A destination whose disk stopped answering before the job began (every call on it waits, for
// good, from the first): the job asks it only from child processes, gives it up as that
// destination's failure in words, copies and verifies the card on the other disk and ends with
// its verdict, while the dead disk still does not answer. No thread of the program is left inside
// a call on that disk (a process holding one could not be reaped before the disk answers), and
// nothing is made there. The disk is the FUSE gate in its `writes` mode, dead from its mount on;
// a watchdog lets it answer again after minutes, so that a job that waits on it ends at last and
// the test tells it did.

#include "JobFixture.h"

#include "cards/CopyState.h"
#include "cards/DiskVerdict.h"
#include "cards/HistoryEntry.h"
#include "copy/Engine.h"
#include "foundation/Errors.h"
#include "foundation/Messages.h"
#include "platform/ChildLauncher.h"
#include "platform/HeldCalls.h"
#include "platform/Unanswering.h"
#include "settings/ProxyPreflight.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// Far beyond the bound of a question asked from a child (a few seconds) and a small copy on a busy
// machine: only a job that waits for the dead disk reaches it.
constexpr int deadFor = 4 * 60 * 1000;

struct SilentCase {
    const char* what;
    bool deadFirst;     // the dead disk is the first destination (where the PDF and proxies go first)
    bool readBackLater; // the read-back runs beside the clip pass instead of in the copy
};

// The threads of this process inside a call on a file below the folder, described.
QString heldBelow(const QString& folder)
{
    std::vector<HeldCalls::Held> held;
    for (const HeldCalls::Held& h : HeldCalls::now())
        if (h.path == folder || h.path.startsWith(folder + QLatin1Char('/')) || h.mount.mountPoint == folder)
            held.push_back(h);
    return HeldCalls::describe(held);
}

} // namespace

TEST(JobSilentDisk, ADiskSilentBeforeTheJobFailsInWordsWhileTheOtherIsVerified)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const SilentCase cases[] = {
        {"read back in the copy, the silent disk first", true, false},
        {"read back beside the clip pass, the silent disk second", false, true},
    };
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(c.what);
        JobSetup s;
        const QString good = s.tmp.file("DEST_A");
        const QString dead = s.tmp.file("DEST_H");
        const QString backing = s.tmp.file("backing");
        QDir().mkpath(good);
        QDir().mkpath(backing);
        tarvo::JobConfig config = s.config();
        config.destRoots = c.deadFirst ? QStringList{dead, good} : QStringList{good, dead};
        config.analyzeClips = c.readBackLater;
        config.dayReport = true;
        tarvotest::GateCard gate(backing, dead, s.tmp.file("hold"), tarvotest::GateCard::Stall::writes, {}, -1);
        ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();

        auto job = s.job(config);
        job->deferVerifyOverride = c.readBackLater;
        // Asked while the disk is still dead (unless the watchdog let it go).
        QString held;
        const HeldRun run = runBesideHeldDisk(*job, gate, deadFor, [&] { held = heldBelow(dead); });
        ASSERT_TRUE(run.ended);
        EXPECT_TRUE(gate.waitStalled(0)) << "the disk was never asked";
        EXPECT_FALSE(run.waited) << "the job waited for the silent disk to answer";
        EXPECT_TRUE(held.isEmpty()) << held.toStdString();

        // The card's verdict, disk by disk, as its card in the window says it.
        const int d = c.deadFirst ? 0 : 1;
        const QString silent = TarvoEngine::silentText(dead);
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.safeToFormat);
        EXPECT_EQ(st.copySucceeded, std::optional<bool>(false));
        ASSERT_EQ(st.diskFailures.size(), 2);
        EXPECT_EQ(st.diskFailures[d].toStdString(), silent.toStdString());
        EXPECT_TRUE(st.diskFailures[1 - d].isEmpty()) << st.diskFailures[1 - d].toStdString();
        EXPECT_TRUE(silent.startsWith(dead + " does not answer")) << silent.toStdString();
        const std::optional<TarvoReport> report = job->report();
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->verified);
        QStringList names{"DEST_A", "DEST_A"};
        names[d] = "DEST_H";
        EXPECT_EQ(DiskVerdict::text(DiskVerdict::of(*report, names), report->verified).value_or("").toStdString(),
                  ("Verified on DEST_A; DEST_H failed: " + silent).toStdString());

        // The good disk holds its whole record of the backup, every copy read back.
        const QString folder = good + "/2024-05-01/A001";
        EXPECT_TRUE(QFileInfo::exists(folder + "/_REPORT/" + TarvoReport::jsonName(1)));
        EXPECT_TRUE(QFileInfo::exists(folder + "/_REPORT/" + TarvoReport::pdfName("A001", 1)));
        EXPECT_EQ(QDir(folder + "/ascmhl").entryList({"*.mhl"}, QDir::Files).size(), 1)
            << QDir(folder + "/ascmhl").entryList().join(", ").toStdString();
        for (const TarvoReport::FileEntry& f : report->files) {
            EXPECT_TRUE(CopyStates::goodOn(f, 1 - d, true)) << f.path.toStdString();
            EXPECT_EQ(tarvotest::readFile(folder + "/" + f.path), tarvotest::readFile(s.card + "/" + f.path))
                << f.path.toStdString();
        }

        // The history keeps the card backed up to the good disk, failed on the silent one.
        const QList<HistoryEntry> entries = s.historyEntries();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_FALSE(entries[0].unfinished);
        ASSERT_EQ(entries[0].destinations.size(), 2);
        ASSERT_TRUE(entries[0].destinations[d].failure);
        EXPECT_EQ(entries[0].destinations[d].failure->toStdString(), silent.toStdString());
        EXPECT_FALSE(entries[0].destinations[1 - d].failure);

        // Nothing was made on the silent disk (read in the backing folder: the test never touches
        // the gate).
        EXPECT_TRUE(QDir(backing).isEmpty()) << QDir(backing).entryList().join(", ").toStdString();
    }
}

// An append to a backup one of whose disks stopped answering since: that disk is left out in its
// words, before anything of the append is asked of it, and the new clip goes to the other disk,
// read back there; the card is not called safe to format.
TEST(JobSilentDisk, AnAppendLeavesADiskSilentSinceTheBackupOutAndAppendsToTheOther)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    for (const bool deadFirst : {true, false}) {
        SCOPED_TRACE(deadFirst ? "the silent disk first" : "the silent disk second");
        JobSetup s;
        const QString backing = s.tmp.file("backing");
        QDir().mkpath(backing);
        const int d = deadFirst ? 0 : 1;
        const QString dead = s.tmp.file("DEST_H");
        s.roots[d] = dead;
        // Answers until it is held, then holds every call from then on.
        tarvotest::GateCard gate(backing, dead, s.tmp.file("hold"), tarvotest::GateCard::Stall::writes, {}, -1, false);
        ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
        JobConfig config = s.config();
        config.analyzeClips = false;
        {
            auto backup = s.job(config);
            backup->deferVerifyOverride = false;
            backup->run();
            ASSERT_TRUE(backup->status().safeToFormat) << backup->status().error.value_or("").toStdString();
        }

        const QByteArray clip = tarvotest::randomBytes(2 * kChunk + 3, 9);
        tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", clip);
        gate.hold();
        config.appendInto = s.cardPaths();
        auto job = s.job(config);
        job->deferVerifyOverride = false;
        const HeldRun run = runBesideHeldDisk(*job, gate, deadFor);
        ASSERT_TRUE(run.ended);
        EXPECT_FALSE(run.waited) << "the append waited for the silent disk to answer";

        const JobStatus st = job->status();
        const QString silent = TarvoEngine::silentText(s.cardPaths()[d]);
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.safeToFormat);
        ASSERT_EQ(st.diskFailures.size(), 2) << st.error.value_or("").toStdString();
        EXPECT_EQ(st.diskFailures[d].toStdString(), silent.toStdString());
        EXPECT_TRUE(st.diskFailures[1 - d].isEmpty()) << st.diskFailures[1 - d].toStdString();

        // The new clip is on the good disk, read back, and its report names the silent disk as
        // left out, in those words.
        const QString good = s.cardPaths()[1 - d];
        EXPECT_EQ(tarvotest::readFile(good + "/PRIVATE/M4ROOT/CLIP/C0003.MP4"), clip);
        const std::optional<TarvoReport> report = job->report();
        ASSERT_TRUE(report);
        const auto added = std::find_if(report->files.cbegin(), report->files.cend(), [](const TarvoReport::FileEntry& f) {
            return f.path == QStringLiteral("PRIVATE/M4ROOT/CLIP/C0003.MP4");
        });
        ASSERT_NE(added, report->files.cend());
        ASSERT_EQ(report->destinations.size(), 1);
        EXPECT_TRUE(CopyStates::goodOn(*added, 0, true));
        std::optional<TarvoReport> written;
        try {
            written = TarvoReport::read(good + "/_REPORT/" + TarvoReport::jsonName(2));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no report of the append on the good disk: " << e.what();
        }
        if (written) {
            ASSERT_EQ(written->leftOut.size(), 1);
            EXPECT_EQ(written->leftOut[0].reason.toStdString(), silent.toStdString());
            EXPECT_FALSE(written->safeToFormatSeconds) << "a report that leaves a disk out never says safe to format";
        }
        // Nothing of the append on the silent disk.
        EXPECT_FALSE(QFileInfo::exists(backing + "/2024-05-01/A001/PRIVATE/M4ROOT/CLIP/C0003.MP4"));
        EXPECT_FALSE(QFileInfo::exists(backing + "/2024-05-01/A001/_REPORT/" + TarvoReport::jsonName(2)));
        gate.release();
    }
}

// The program itself with no launcher that serves: none of its start (switched off) and the one it
// makes waiting, as it starts, on the close of its copy of standard error, which lies on a disk that
// holds the flush. Two healthy destinations are looked at, then backed up.
TEST(JobSilentDiskChild, LooksAndBacksUpWhileNoLauncherServes)
{
    const QString folder = qEnvironmentVariable("KESTRIX_TEST_NO_LAUNCHER");
    if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of JobSilentDisk.ALauncherThatDoesNotServeMakesNoDiskSilent";
    const int err = ::open(QFile::encodeName(folder + "/disk/err.log").constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(err, 0);
    ASSERT_EQ(::dup2(err, 2), 2);
    ::close(err);
    tarvotest::writeFile(folder + "/ready", {});
    ASSERT_TRUE(tarvotest::pollUntil([&] { return QFileInfo::exists(folder + "/go"); }, 120000));
    const QStringList roots{folder + "/d1", folder + "/d2"};

    // The look itself: no disk verdict, the real cause in words.
    {
        TarvoEngine engine;
        std::optional<QString> refused;
        try {
            engine.lookAtDestinations(roots);
        } catch (const TarvoError& e) {
            refused = e.message();
        }
        EXPECT_EQ(refused.value_or("not refused").toStdString(), Msg::disksNotAsked().toStdString());
        for (const QString& root : roots) EXPECT_FALSE(engine.isSilent(root)) << root.toStdString();
        EXPECT_EQ(engine.givenUp(), std::vector<bool>(2, false));
    }
    // The space check (as after a look that was answered, the launchers stopped since): the disk
    // is not said to be silent, nor full; the words name what held the question.
    {
        TarvoEngine engine;
        for (const QString& root : roots)
            EXPECT_EQ(engine.freeBytes(root).reply, ChildStat::Reply::unasked) << root.toStdString();
        std::optional<QString> refused;
        try {
            engine.checkSpace(roots, 1000, std::nullopt);
        } catch (const TarvoError& e) {
            refused = e.message();
        }
        ASSERT_TRUE(refused) << "the space of disks nobody asked was taken as known";
        EXPECT_TRUE(refused->endsWith(Msg::folderNotAsked(QString()))) << refused->toStdString();
        EXPECT_FALSE(refused->contains("does not answer")) << refused->toStdString();
    }
    // The proxy checks: the LUT and the proxy folder are neither missing nor on a silent disk.
    {
        EXPECT_EQ(ProxyPreflight::folderAt(roots[0]), ProxyPreflight::Presence::unasked);
        EXPECT_EQ(ProxyPreflight::lutAt(roots[0] + "/look.cube"), ProxyPreflight::Presence::unasked);
        ProxySettings proxy;
        proxy.enabled = true;
        proxy.extraFolder = roots[0];
        EXPECT_EQ(ProxyPreflight::extraFolderBlocking(proxy), Msg::folderNotAsked(roots[0]));
    }
    // A job on the same disks.
    JobSetup s;
    tarvo::JobConfig config = s.config();
    config.destRoots = roots;
    auto job = s.job(config);
    job->run();
    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::failed);
    EXPECT_EQ(st.error.value_or("").toStdString(), Msg::disksNotAsked().toStdString());
    for (const QString& failure : st.diskFailures) EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    for (const QString& root : roots) {
        EXPECT_FALSE(Unanswering::holds(root)) << root.toStdString();
        EXPECT_TRUE(QDir(root).isEmpty()) << root.toStdString();
    }
    // Staged as meant: no launcher came while this ran.
    EXPECT_LT(ChildLauncher::pid(ChildLauncher::madeLater), 0) << "a launcher served after all";
    tarvotest::writeFile(folder + "/done", {});
}

// A launcher that does not answer is not a disk that does not: with no launcher serving, two
// healthy destinations are neither called silent nor held as not answering, and the backup is
// refused in words that name the launcher, not a disk.
TEST(JobSilentDisk, ALauncherThatDoesNotServeMakesNoDiskSilent)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("files"));
    // Two healthy disks of their own.
    QStringList mounted;
    for (const QString& d : {tmp.file("d1"), tmp.file("d2")}) {
        QDir().mkpath(d);
        if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=64m", "tmpfs", d}).exitCode == 0) mounted << d;
    }
    struct Unmount {
        QStringList& at;
        ~Unmount()
        {
            for (const QString& d : at) tarvotest::run("umount", {"-l", d});
        }
    } unmount {mounted};
    tarvotest::GateCard gate(tmp.file("files"), tmp.file("disk"), tmp.file("hold"), tarvotest::GateCard::Stall::flush,
                             QStringLiteral("err"), 0, false);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    tarvotest::writeFile(tmp.file("disk/err.log"), {});

    tarvotest::Child program;
    const QString out = tmp.file("out");
    ASSERT_TRUE(program.start(QFile::symLinkTarget("/proc/self/exe"),
                              {"--gtest_filter=JobSilentDiskChild.LooksAndBacksUpWhileNoLauncherServes"},
                              {"KESTRIX_TEST_NO_LAUNCHER=" + tmp.path(), "KESTRIX_CHILD_LAUNCHER=off"}, {}, out, out));
    ASSERT_TRUE(tarvotest::pollUntil([&] { return QFileInfo::exists(tmp.file("ready")) || !program.running(); }, 120000));
    ASSERT_TRUE(program.running()) << tarvotest::readFile(out).toStdString();
    gate.hold();
    deaddisk::Watchdog watchdog(gate, 5 * 60 * 1000);
    tarvotest::writeFile(tmp.file("go"), {});
    // Its end closes standard error on the held disk: it ends once the disk answers.
    const bool done = tarvotest::pollUntil([&] { return QFileInfo::exists(tmp.file("done")) || !program.running(); },
                                           5 * 60 * 1000);
    EXPECT_TRUE(gate.heldCount() > 0) << "no launcher was made to wait on the disk";
    gate.release();
    ASSERT_TRUE(program.waitForExit(300000));
    EXPECT_TRUE(done);
    EXPECT_FALSE(watchdog.fired());
    EXPECT_TRUE(program.exitedWithZero()) << program.how().toStdString() << "\n" << tarvotest::readFile(out).toStdString();
    EXPECT_TRUE(tarvotest::readFile(out).contains("[  PASSED  ] 1 test")) << tarvotest::readFile(out).toStdString();
}
