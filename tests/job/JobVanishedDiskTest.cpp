// A destination whose disk is unmounted (umount -l) while the clips are analysed or their proxies
// made gets nothing more: no proxy, no _PROXY folder, no copy of a proxy, no copy for the extra
// proxy folder, no report, no day report, neither in the mount point left behind on the disk
// underneath nor on another disk mounted at the same path. The other destination gets the
// proxies, and the job names the disk that went, by the text every write below a destination
// root gives (never "not enough space"). The disk is a tmpfs this test mounts and unmounts.

#include "JobFixture.h"

#include "cards/HistoryText.h"
#include "cards/HistoryView.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "platform/ExfatFuseVolume.h"
#include "records/HTMLReport.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include <unistd.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

bool mountTmpfs(const QString& at)
{
    return tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=1g", "tmpfs", at}).exitCode == 0;
}

void unmountLazily(const QString& at)
{
    tarvotest::run("umount", {"-l", at});
}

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

// Lazily unmounts whatever is still mounted at the path when the test leaves.
struct Mounted {
    QString at;
    int count = 0;
    ~Mounted()
    {
        for (; count > 0; --count)
            unmountLazily(at);
    }
};

enum class When { beforeTheClips, duringTheProxies };

struct VanishCase {
    const char* what;
    When when;
    bool otherDiskMounted; // another disk mounted at the same path once it went
};

} // namespace

TEST(JobVanishedDisk, NothingOfTheJobIsWrittenWhereTheDiskWasAndTheDiskIsNamed)
{
    SKIP_WITHOUT_TOOL("ffmpeg");
    SKIP_WITHOUT_TOOL("ffprobe");
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const VanishCase cases[] = {
        {"unmounted during the proxies, its mount point left behind", When::duringTheProxies, false},
        {"unmounted during the proxies, another disk mounted there", When::duringTheProxies, true},
        {"unmounted before the clip analysis", When::beforeTheClips, false},
    };
    for (const VanishCase& c : cases) {
        SCOPED_TRACE(c.what);
        JobSetup s;
        QDir(s.card).removeRecursively();
        const QStringList mpeg4{"-c:v", "mpeg4", "-q:v", "2", "-an"};
        for (const char* name : {"A001C001", "A001C002", "A001C003"})
            ASSERT_TRUE(tarvotest::makeClip(s.card + "/CLIPS/" + name + ".mov", mpeg4, 1.0));
        const QString good = s.tmp.file("DEST_A");
        const QString gone = s.tmp.file("DEST_B");
        QDir().mkpath(good);
        QDir().mkpath(gone);
        Mounted mounted{gone};
        if (!mountTmpfs(gone))
            GTEST_SKIP() << "tmpfs cannot be mounted here";
        mounted.count = 1;

        JobConfig config = s.config();
        // The disk that goes is the first destination: the one the clips are read from first.
        config.destRoots = {gone, good};
        config.dayReport = true;
        config.proxy.enabled = true;
        config.proxy.height = 120;
        config.proxy.skipLighterSources = false;
        config.proxy.copyToAllDestinations = true;
        config.proxy.extraFolder = gone; // the extra proxy folder on that disk too
        auto job = s.job(config);
        job->deferVerifyOverride = false;

        // The other disk is mounted before the first one goes, so that the two never share a
        // device number (a tmpfs takes the number of one unmounted before it).
        const QString other = s.tmp.file("OTHER");
        Mounted otherMounted{other};
        if (c.otherDiskMounted) {
            QDir().mkpath(other);
            ASSERT_TRUE(mountTmpfs(other));
            otherMounted.count = 1;
        }
        const auto vanish = [&] {
            unmountLazily(gone);
            mounted.count -= 1;
            if (c.otherDiskMounted && tarvotest::run("mount", {"--bind", other, gone}).exitCode == 0)
                mounted.count += 1;
        };
        QStringList logged;
        std::mutex logLock;
        job->clipPass = [&](TarvoJob& j, const TarvoPlan& plan, const TarvoReport& report, const TarvoJob::LogFn& log) {
            if (c.when == When::beforeTheClips)
                vanish();
            return j.analyzeAndRender(plan, report, [&](const QString& line) {
                std::lock_guard guard(logLock);
                logged << line;
                if (log)
                    log(line);
            });
        };
        // During the proxies: the job is held between two clips while the disk goes.
        std::thread watcher;
        std::atomic<bool> vanished{false};
        if (c.when == When::duringTheProxies) {
            watcher = std::thread([&] {
                const auto atProxies = [&] {
                    const P phase = job->status().phase;
                    return phase == P::proxies || JobStatus::isFinished(phase);
                };
                if (!tarvotest::pollUntil(atProxies, 10 * 60 * 1000) || job->status().phase != P::proxies)
                    return;
                job->pause();
                if (tarvotest::pollUntil([&] { return job->status().pauseHeld; }, 10 * 60 * 1000)) {
                    vanish();
                    vanished = true;
                }
                job->resume();
            });
        }
        job->run();
        if (watcher.joinable())
            watcher.join();
        if (c.when == When::duringTheProxies)
            ASSERT_TRUE(vanished) << "the job never stood between two proxies: "
                                  << job->status().error.value_or(job->status().warning.value_or("")).toStdString();
        if (c.otherDiskMounted)
            ASSERT_EQ(mounted.count, 1) << "the other disk could not be mounted";

        const JobStatus st = job->status();
        ASSERT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        // Where the disk was: nothing at all, whichever disk is there now.
        EXPECT_EQ(everythingBelow(gone).join(", ").toStdString(), "");

        // The disk that went is named by the text every write below its root gives.
        const QString goneText = Msg::rootOnAnotherDisk(gone);
        bool named = false;
        for (const QString& line : logged)
            named = named || line.contains(goneText);
        EXPECT_TRUE(named) << logged.join("\n").toStdString();
        const TarvoReport report = *job->report();
        for (const ClipEntry& e : report.clips) {
            SCOPED_TRACE(e.clip.name.toStdString());
            EXPECT_FALSE(e.proxyNote.value_or("").contains("not enough space")) << e.proxyNote->toStdString();
            EXPECT_FALSE(e.proxyNote.value_or("").contains("No such file")) << e.proxyNote->toStdString();
        }
        EXPECT_FALSE(st.warning.value_or("").contains("not enough space")) << st.warning->toStdString();

        // The other destination has every clip's proxy, made from its own copy where needed.
        const QString kept = good + "/2024-05-01/A001";
        for (const ClipEntry& e : report.clips) {
            SCOPED_TRACE(e.clip.name.toStdString());
            EXPECT_EQ(e.proxyStatus, ProxyStatus::done) << e.proxyNote.value_or("").toStdString();
            EXPECT_TRUE(QFileInfo::exists(kept + "/" + e.proxyPath.value_or("none")));
        }
        EXPECT_TRUE(QFileInfo::exists(kept + "/_REPORT/" + TarvoReport::pdfName("A001", 1)));
    }
}

// The verification made during the proxy render, with the first disk unmounted between two
// proxies: the job names the disk that went, by the system's text for a vanished destination, on
// the card and in its card-history record (the destination's failure), never as a bare "No such
// file or directory"; the other disk's copies are verified all the same.
TEST(JobVanishedDisk, ADiskThatGoesWhileTheProxiesVerifyIsNamedOnTheCardAndInTheHistory)
{
    SKIP_WITHOUT_TOOL("ffmpeg");
    SKIP_WITHOUT_TOOL("ffprobe");
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    JobSetup s;
    QDir(s.card).removeRecursively();
    const QStringList mpeg4{"-c:v", "mpeg4", "-q:v", "2", "-an"};
    for (const char* name : {"A001C001", "A001C002", "A001C003", "A001C004", "A001C005"})
        ASSERT_TRUE(tarvotest::makeClip(s.card + "/CLIPS/" + name + ".mov", mpeg4, 1.0));
    const QString good = s.tmp.file("DEST_A");
    const QString gone = s.tmp.file("DEST_B");
    QDir().mkpath(good);
    QDir().mkpath(gone);
    Mounted mounted{gone};
    if (!mountTmpfs(gone))
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    mounted.count = 1;

    JobConfig config = s.config();
    config.destRoots = {gone, good};
    config.proxy.enabled = true;
    config.proxy.height = 120;
    config.proxy.skipLighterSources = false;
    auto job = s.job(config);
    job->deferVerifyOverride = true;

    // The pause is asked for during the first proxy and held before a later one: the disk goes
    // while proxies are still to come, never after the verification has ended.
    std::atomic<bool> vanished{false};
    std::atomic<int> heldAt{-1};
    std::thread watcher([&] {
        const auto atProxies = [&] {
            const P phase = job->status().phase;
            return phase == P::proxies || JobStatus::isFinished(phase);
        };
        if (!tarvotest::pollUntil(atProxies, 10 * 60 * 1000) || job->status().phase != P::proxies)
            return;
        job->pause();
        if (tarvotest::pollUntil([&] { return job->status().pauseHeld; }, 10 * 60 * 1000)) {
            const JobStatus held = job->status();
            if (held.phase == P::proxies)
                heldAt = int(held.clipIndex);
            unmountLazily(gone);
            mounted.count -= 1;
            vanished = true;
        }
        job->resume();
    });
    job->run();
    watcher.join();
    ASSERT_TRUE(vanished) << "the job never stood between two proxies";
    ASSERT_GE(heldAt.load(), 0) << "the pause was held only after the proxies";

    const JobStatus st = job->status();
    const QString goneText = Msg::rootOnAnotherDisk(gone);
    const QString said = QStringList{st.error.value_or(""), st.warning.value_or(""), st.diskFailures.join(" | ")}.join(" | ");
    EXPECT_NE(st.phase, P::failed) << said.toStdString();
    EXPECT_FALSE(said.contains("No such file")) << said.toStdString();
    EXPECT_FALSE(st.safeToFormat);
    const auto rep = job->report();
    ASSERT_EQ(st.diskFailures.size(), 2) << said.toStdString() << " phase " << JobStatus::rawValue(st.phase).toStdString()
                                         << " pending " << (rep && rep->verifyPending.value_or(false))
                                         << " verified " << (rep && rep->verified) << " history "
                                         << (s.historyEntries().isEmpty() ? "none"
                                             : s.historyEntries()[0].unfinished ? "unfinished" : "finished");
    EXPECT_EQ(st.diskFailures[0], goneText) << said.toStdString();
    EXPECT_TRUE(st.diskFailures[1].isEmpty()) << said.toStdString();

    // The card history names the disk that went as its destination's failure.
    const QList<HistoryEntry> entries = s.historyEntries();
    ASSERT_EQ(entries.size(), 1);
    ASSERT_EQ(entries[0].destinations.size(), 2);
    EXPECT_EQ(entries[0].destinations[0].failure.value_or(""), goneText);
    EXPECT_FALSE(entries[0].destinations[1].failure) << entries[0].destinations[1].failure->toStdString();
    EXPECT_FALSE(entries[0].verified);
    // The verification ended: the disk that went is its result, not an interruption to finish.
    EXPECT_FALSE(entries[0].unfinished);

    // As the Card history row and the card's line read the record: the disk that went is named,
    // the other disk holds the card verified, and nothing reads as an interrupted verification.
    const HistoryRow row = HistoryView::row(entries[0], QTimeZone::utc());
    EXPECT_TRUE(row.status.contains(goneText)) << row.status.toStdString();
    EXPECT_FALSE(row.status.contains("unfinished")) << row.status.toStdString();
    EXPECT_EQ(row.tone, HistoryTone::error) << row.status.toStdString();
    for (const HistoryMatchKind kind : {HistoryMatchKind::identical, HistoryMatchKind::newFiles}) {
        HistoryMatch match;
        match.entry = entries[0];
        match.kind = kind;
        const auto [text, tone] = HistoryText::line(match, true);
        EXPECT_TRUE(text.contains(goneText)) << text.toStdString();
        EXPECT_TRUE(text.contains("verified on " + good)) << text.toStdString();
        EXPECT_FALSE(text.contains("interrupted")) << text.toStdString();
        EXPECT_TRUE(text.contains("do not format")) << text.toStdString();
        EXPECT_EQ(tone, HistoryTone::error) << text.toStdString();
    }

    // The other disk's copies are verified.
    const TarvoReport kept = TarvoReport::read(good + "/2024-05-01/A001/_REPORT/" + TarvoReport::jsonName(1));
    for (const TarvoReport::FileEntry& f : kept.files)
        EXPECT_EQ(f.destinations.value(1), "verified") << f.path.toStdString();
    // The result written there says not every destination holds it: never safe to format.
    EXPECT_FALSE(kept.safeToFormat());
    // Its ASC MHL history holds as post-production's reference tool reads it.
    if (const auto mhl = tarvotest::ascMhlVerify(good + "/2024-05-01/A001"))
        EXPECT_EQ(mhl->exitCode, 0) << mhl->out.toStdString() << mhl->err.toStdString();
    else
        std::cout << "[   NOTE   ] " << tarvotest::ascMhlMissing << std::endl;
}

// A real exFAT disk (through FUSE) unmounted during the copy, its empty mount point left on the
// disk underneath, beside an ext4 disk that holds the card, with either listed first and the
// read-back made by the copy or left to the job's verification: the ext4 disk's text, JSON, HTML
// and PDF reports tell the exFAT disk as the job took it (its file system then, not the one under
// the empty mount point), failed, with how it failed and nothing of a verification it did not
// have (no cache check asked of the folder left behind), under one verdict: no backup "not
// written on every destination" to finish, no time the card became safe to format.
TEST(JobVanishedDisk, TheGoodDisksRecordsTellADiskUnmountedDuringTheCopyAsTheJobTookIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "unmounting a disk needs root";
    const struct {
        const char* what;
        bool goneFirst;
        bool deferred;
    } cases[] = {
        {"exFAT listed first, read back by the copy", true, false},
        {"exFAT listed second, read back by the copy", false, false},
        {"exFAT listed first, read back by the verification after the copy", true, true},
        {"exFAT listed second, read back by the verification after the copy", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobSetup s;
        const QString goneRoot = s.tmp.file("FLOWDST2");
        tarvotest::ExfatFuseVolume disk(256 << 20, goneRoot);
        if (!disk.ready())
            GTEST_SKIP() << disk.why().toStdString();
        const QString good = s.tmp.file("FLOWDST1");
        ASSERT_TRUE(QDir().mkpath(good));
        s.roots = c.goneFirst ? QStringList{goneRoot, good} : QStringList{good, goneRoot};
        const int g = c.goneFirst ? 1 : 0;
        const QString goodPath = s.cardPaths()[g];
        const QString gonePath = s.cardPaths()[1 - g];
        // The disk as the job takes it, and what stands at its root once it went.
        const QString fsAtStart = IO::filesystemType(goneRoot);
        const QString fsUnder = IO::filesystemType(good);
        ASSERT_NE(fsAtStart, fsUnder);

        JobConfig config = s.config();
        config.analyzeClips = false;
        auto job = s.job(config);
        job->deferVerifyOverride = c.deferred;
        auto faults = stage(*job);
        std::atomic<bool> gone{false};
        faults->chunkRead = [&](int) {
            if (!gone.exchange(true))
                unmountLazily(goneRoot);
        };
        job->run();
        ASSERT_TRUE(gone);
        ASSERT_EQ(IO::filesystemType(goneRoot), fsUnder) << "the disk is still mounted";

        const JobStatus st = job->status();
        ASSERT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.safeToFormat);
        ASSERT_EQ(st.diskFailures.size(), 2);
        EXPECT_TRUE(st.diskFailures[g].isEmpty()) << st.diskFailures[g].toStdString();
        EXPECT_FALSE(st.diskFailures[1 - g].isEmpty());

        const QString dir = goodPath + "/_REPORT/";
        const QString text = QString::fromUtf8(tarvotest::readFile(dir + TarvoReport::textName(1)));
        ASSERT_FALSE(text.isEmpty());
        EXPECT_TRUE(text.startsWith(QString::fromUtf8("OFFLOAD REPORT — FAILED\n"))) << text.toStdString();
        EXPECT_EQ(text.count("\nDisks:"), 1) << text.toStdString();
        EXPECT_TRUE(text.contains("\nDisks:       Verified on FLOWDST1; FLOWDST2 failed: ")) << text.toStdString();
        EXPECT_FALSE(text.contains("UNFINISHED")) << text.toStdString();
        EXPECT_FALSE(text.contains("not written on every destination")) << text.toStdString();
        EXPECT_FALSE(text.contains("Safe to format after")) << text.toStdString();
        EXPECT_FALSE(text.contains("cannot check reads past the cache")) << text.toStdString();
        EXPECT_TRUE(text.contains(QRegularExpression("\nDestination: " + QRegularExpression::escape(gonePath) + " \\[" +
                                                     QRegularExpression::escape(fsAtStart) + "( [^\\]]*)?\\]  FAILED: [^\n]+\n")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QRegularExpression("\nDestination: " + QRegularExpression::escape(goodPath) +
                                                     " \\[[^\\]]+\\]  ok [1-9][0-9]*  failed 0  verify: ")))
            << text.toStdString();

        const QJsonObject json = QJsonDocument::fromJson(tarvotest::readFile(dir + TarvoReport::jsonName(1))).object();
        const QJsonArray dests = json["destinations"].toArray();
        ASSERT_EQ(dests.size(), 2);
        const QJsonObject goneJson = dests[1 - g].toObject();
        const QJsonObject goodJson = dests[g].toObject();
        EXPECT_EQ(goneJson["cardPath"].toString(), gonePath);
        EXPECT_EQ(goneJson["filesystem"].toString(), fsAtStart);
        EXPECT_TRUE(goneJson.contains("failure"));
        EXPECT_FALSE(goneJson.contains("verifyNote")) << goneJson["verifyNote"].toString().toStdString();
        EXPECT_FALSE(goneJson.contains("verifyMethod")) << goneJson["verifyMethod"].toString().toStdString();
        EXPECT_FALSE(goodJson.contains("failure")) << goodJson["failure"].toString().toStdString();
        EXPECT_FALSE(json.contains("safeToFormatSeconds"));

        // The HTML and the page printed to PDF (the test's printer writes the page it is given).
        for (const QString& name : {TarvoReport::htmlName("A001", 1), TarvoReport::pdfName("A001", 1)}) {
            SCOPED_TRACE(name.toStdString());
            const QString page = QString::fromUtf8(tarvotest::readFile(dir + name));
            EXPECT_TRUE(page.contains("<span class=\"badge bad\">FAILED</span>")) << page.toStdString();
            EXPECT_FALSE(page.contains("UNFINISHED"));
            EXPECT_FALSE(page.contains("safe to format after"));
            EXPECT_FALSE(page.contains("cannot check reads past the cache"));
            const qsizetype at = page.indexOf("<tr><td><bdi>FLOWDST2</bdi></td>");
            ASSERT_GE(at, 0) << page.toStdString();
            const QString row = page.mid(at, page.indexOf("</tr>", at) - at);
            EXPECT_TRUE(row.contains("<td>" + HTMLReport::esc(fsAtStart) + "</td>")) << row.toStdString();
            EXPECT_TRUE(row.contains("FAILED: ")) << row.toStdString();
            EXPECT_FALSE(row.contains("read back")) << row.toStdString();
        }
    }
}
