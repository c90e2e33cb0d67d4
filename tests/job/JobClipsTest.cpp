// The clip pass of a job on cards of real clips made by ffmpeg: analysis, thumbnails and proxies
// from the destination copies, the verification reading along on the primary, and what each clip
// that cannot be handled leaves in the report.

#include "JobFixture.h"

#include "foundation/Messages.h"
#include "job/JobProgress.h"
#include "media/ToolProcess.h"
#include "platform/ChildLauncher.h"
#include "platform/ChildStat.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"
#include "support/RefusedClone.h"
#include "verify/VerifySession.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

bool haveTools()
{
    return tarvotest::hasTool("ffmpeg") && tarvotest::hasTool("ffprobe");
}

// A card of two real two-second clips, a clip that is not a clip inside and a sidecar.
struct ClipCard : JobSetup {
    bool made = false;

    ClipCard()
    {
        QDir(card).removeRecursively();
        const QStringList mpeg4{"-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac", "-timecode", "10:00:00:00"};
        made = tarvotest::makeClip(card + "/CLIPS/A001C001.mov", mpeg4, 2.0) &&
               tarvotest::makeClip(card + "/CLIPS/A001C002.mp4", mpeg4, 2.0);
        tarvotest::writeFile(card + "/CLIPS/A001C003.mp4", tarvotest::randomBytes(3 * kChunk, 7));
        tarvotest::writeFile(card + "/NOTES.TXT", "slate 12");
    }

    JobConfig clipConfig() const
    {
        JobConfig c = config();
        c.proxy.enabled = true;
        c.proxy.height = 180;
        // The test clips are small H.264-sized files: they would be "lighter than their proxy".
        c.proxy.skipLighterSources = false;
        return c;
    }
};

double durationOf(const QString& path)
{
    const auto probe = tarvotest::run(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
    return probe.out.trimmed().toDouble();
}

const ClipEntry* entryNamed(const TarvoReport& report, const QString& name)
{
    for (const ClipEntry& entry : report.clips) {
        if (entry.clip.name == name)
            return &entry;
    }
    return nullptr;
}

// The progress texts a window would have shown, polled on a thread of its own.
class DetailPoller {
public:
    explicit DetailPoller(std::shared_ptr<TarvoJob> job) : job_(std::move(job))
    {
        thread_ = std::thread([this] {
            JobProgress progress(QDateTime::currentDateTimeUtc());
            while (!stop_) {
                progress.update(job_->status(), QDateTime::currentDateTimeUtc());
                const QString text = progress.detailText();
                {
                    std::lock_guard guard(lock_);
                    texts_.insert(text);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    ~DetailPoller() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool sawStart(const QString& prefix)
    {
        std::lock_guard guard(lock_);
        for (const QString& t : texts_) {
            if (t.startsWith(prefix))
                return true;
        }
        return false;
    }

private:
    std::shared_ptr<TarvoJob> job_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::set<QString> texts_;
};

} // namespace

TEST(JobClips, BacksUpRealClipsWithThumbnailsAndProxiesVerifiedOnThePrimary)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    ClipCard s;
    ASSERT_TRUE(s.made);
    auto job = s.job(s.clipConfig());
    std::shared_ptr<VerifySession> session;
    job->onVerifySession = [&, own = job->onVerifySession](const std::shared_ptr<VerifySession>& made) {
        own(made);
        session = made;
    };
    StatusPoller poller(job);
    DetailPoller details(job);
    QStringList logged;
    ASSERT_TRUE(job->runCopy()) << job->status().error.value_or("").toStdString();
    EXPECT_TRUE(job->status().verifyInProxy);
    job->runPost([&](const QString& line) { logged.append(line); });
    poller.stop();
    details.stop();

    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::done);
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    EXPECT_EQ(st.proxiesDone, 2);
    EXPECT_EQ(st.proxiesFailed, 1);
    EXPECT_EQ(st.clipCount, 3);

    const TarvoReport report = *job->report();
    EXPECT_TRUE(report.verified);
    ASSERT_EQ(report.clips.size(), 3);
    for (const QString& name : {QString("A001C001"), QString("A001C002")}) {
        const ClipEntry* entry = entryNamed(report, name);
        ASSERT_NE(entry, nullptr) << name.toStdString();
        ASSERT_TRUE(entry->info);
        EXPECT_EQ(entry->info->width, std::optional<int64_t>(320));
        EXPECT_TRUE(entry->info->reel);
        EXPECT_EQ(entry->thumbnails.size(), 3) << name.toStdString();
        EXPECT_EQ(entry->proxyStatus, ProxyStatus::done);
        EXPECT_EQ(entry->proxyPath, "_PROXY/CLIPS/" + name + ".mov");
        ASSERT_TRUE(entry->content);
        EXPECT_EQ(entry->content->state, ClipContent::ok);
        EXPECT_TRUE(entry->proxySeconds);
        for (const QString& folder : s.cardPaths())
            EXPECT_NEAR(durationOf(folder + "/" + *entry->proxyPath), 2.0, 0.1) << folder.toStdString();
    }
    // The clip that ffprobe cannot read: its copies are verified, it gets no proxy.
    const ClipEntry* broken = entryNamed(report, "A001C003");
    ASSERT_NE(broken, nullptr);
    EXPECT_TRUE(broken->probeError);
    EXPECT_EQ(broken->proxyStatus, ProxyStatus::failed);
    EXPECT_EQ(broken->proxyNote, broken->probeError);
    EXPECT_TRUE(logged.join("\n").contains("probe A001C003: ")) << logged.join("\n").toStdString();
    // ffprobe's complaint names the clip's copy in the card folder on the disk it read, never the
    // temporary link the program handed the tool, in the report and in the log alike.
    ASSERT_TRUE(broken->probeError);
    const auto namesTheCopy = [&](const QString& text) {
        for (const QString& folder : s.cardPaths())
            if (text.contains(folder + "/" + broken->clip.path)) return true;
        return false;
    };
    EXPECT_TRUE(namesTheCopy(*broken->probeError)) << broken->probeError->toStdString();
    EXPECT_FALSE(broken->probeError->contains("tarvo-copy-")) << broken->probeError->toStdString();
    EXPECT_FALSE(logged.join("\n").contains("tarvo-copy-")) << logged.join("\n").toStdString();
    for (const QString& folder : s.cardPaths())
        for (const QFileInfo& page : QDir(folder + "/_REPORT").entryInfoList({"*.html"}, QDir::Files)) {
            const QString html = QString::fromUtf8(tarvotest::readFile(page.filePath()));
            EXPECT_FALSE(html.contains("tarvo-copy-")) << page.filePath().toStdString();
            EXPECT_TRUE(namesTheCopy(html)) << page.filePath().toStdString();
        }

    // ffmpeg read both clips of the primary through the verification.
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->tapsServed(), 2);
    EXPECT_EQ(report.destinations[session->primary()].verifyMethod, "verify-in-proxy");

    for (const QString& folder : s.cardPaths()) {
        const TarvoReport stored = TarvoReport::read(folder + "/_REPORT/" + TarvoReport::jsonName(1));
        EXPECT_TRUE(stored.verified);
        ASSERT_EQ(stored.clips.size(), 3);
        EXPECT_EQ(entryNamed(stored, "A001C001")->proxyStatus, ProxyStatus::done);
        EXPECT_TRUE(QFileInfo(folder + "/_REPORT/A001.xxh64").isFile());
        EXPECT_FALSE(QDir(folder + "/ascmhl").entryList({"*.mhl"}).isEmpty());
        EXPECT_TRUE(partFilesUnder(folder).isEmpty());
    }
    const QList<HistoryEntry> history = s.historyEntries();
    ASSERT_EQ(history.size(), 1);
    EXPECT_TRUE(history[0].verified);
    EXPECT_FALSE(history[0].unfinished);

    const QList<P> walk{P::waiting, P::copying,  P::flushing, P::reporting, P::analyzing,
                        P::proxies, P::finishingVerification, P::reporting, P::done};
    qsizetype at = 0;
    for (P phase : poller.phases()) {
        while (at < walk.size() && walk[at] != phase)
            ++at;
        EXPECT_LT(at, walk.size()) << "phase " << JobStatus::rawValue(phase).toStdString() << " out of order";
    }
    EXPECT_TRUE(poller.phases().contains(P::proxies));
    EXPECT_TRUE(details.sawStart(QString("Proxy ")));
    EXPECT_EQ(JobProgress::chips(st, false, 0).second.text, "Safe to format");
}

// Each way a clip can go on one copied card: the pass is run again on the job's own plan and
// report, changed as each case needs.
TEST(JobClips, WhatEachClipGetsWhenItCannotBeRenderedAsUsual)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    ClipCard s;
    ASSERT_TRUE(s.made);
    JobConfig c = s.clipConfig();
    c.proxy.extraFolder = s.tmp.file("extra");
    // The camera's own proxy of the second clip.
    tarvotest::writeFile(s.card + "/CLIPS/SUB/A001C002S03.mp4", tarvotest::readFile(s.card + "/CLIPS/A001C002.mp4"));
    auto job = s.job(c);
    job->deferVerifyOverride = false;
    const auto faults = stage(*job);
    ASSERT_TRUE(job->runCopy()) << job->status().error.value_or("").toStdString();
    const TarvoPlan plan = *job->plan();
    const TarvoReport copied = *job->report();
    ASSERT_TRUE(copied.verified);
    const QStringList folders = s.cardPaths();
    const auto clearProxies = [&] {
        for (const QString& folder : folders)
            QDir(folder + "/_PROXY").removeRecursively();
        QDir(s.tmp.file("extra")).removeRecursively();
        // The extra folder is one the user picked: it is there, only the card's folders are made.
        QDir().mkpath(s.tmp.file("extra"));
    };
    clearProxies();
    QStringList logged;
    const TarvoJob::LogFn log = [&](const QString& line) { logged.append(line); };

    {
        SCOPED_TRACE("rendered, copied to the other destination and to the extra folder");
        const TarvoReport r = job->analyzeAndRender(plan, copied, log);
        const ClipEntry* a = entryNamed(r, "A001C001");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->proxyStatus, ProxyStatus::done);
        EXPECT_FALSE(a->proxyNote) << a->proxyNote->toStdString();
        EXPECT_TRUE(QFileInfo(folders[1] + "/_PROXY/CLIPS/A001C001.mov").isFile());
        EXPECT_NEAR(durationOf(s.tmp.file("extra") + "/2024-05-01/A001/CLIPS/A001C001.mov"), 2.0, 0.1);
        EXPECT_EQ(job->status().phase, P::proxies);
        const ClipEntry* cameraProxy = entryNamed(r, "A001C002S03");
        ASSERT_NE(cameraProxy, nullptr);
        EXPECT_TRUE(cameraProxy->clip.isCameraProxy);
        EXPECT_EQ(cameraProxy->thumbnails.size(), 3);
        EXPECT_EQ(cameraProxy->proxyStatus, ProxyStatus::skipped);
        EXPECT_FALSE(cameraProxy->proxyNote);
    }
    {
        SCOPED_TRACE("the copies of one clip are unusable: no verified copy");
        clearProxies();
        TarvoReport r = copied;
        for (TarvoReport::FileEntry& f : r.files) {
            if (f.path == "CLIPS/A001C001.mov")
                f.destinations = {"failed", "written"};
        }
        const int failedBefore = job->status().proxiesFailed;
        r = job->analyzeAndRender(plan, r, log);
        const ClipEntry* a = entryNamed(r, "A001C001");
        EXPECT_EQ(a->probeError, "no verified copy");
        EXPECT_EQ(a->proxyStatus, ProxyStatus::failed);
        EXPECT_EQ(a->proxyNote, "no verified copy");
        EXPECT_TRUE(a->thumbnails.isEmpty());
        // A002 and the unreadable A003's failure still count as usual.
        EXPECT_EQ(entryNamed(r, "A001C002")->proxyStatus, ProxyStatus::done);
        EXPECT_EQ(job->status().proxiesFailed, failedBefore + 2);

        // Before the verification, a written copy serves.
        clearProxies();
        r.verified = false;
        r = job->analyzeAndRender(plan, r, log);
        EXPECT_FALSE(entryNamed(r, "A001C001")->probeError);
        EXPECT_EQ(entryNamed(r, "A001C001")->proxyStatus, ProxyStatus::done);
        EXPECT_TRUE(QFileInfo(folders[1] + "/_PROXY/CLIPS/A001C001.mov").isFile());
    }
    {
        SCOPED_TRACE("a proxy that an interrupted run left is kept and copied");
        clearProxies();
        TarvoPlan kept = plan;
        kept.keptProxies.insert("CLIPS/A001C001.mov", "_PROXY/CLIPS/A001C001.mov");
        tarvotest::writeFile(folders[1] + "/_PROXY/CLIPS/A001C001.mov", "earlier proxy");
        const TarvoReport r = job->analyzeAndRender(kept, copied, log);
        const ClipEntry* a = entryNamed(r, "A001C001");
        EXPECT_EQ(a->proxyStatus, ProxyStatus::done);
        EXPECT_EQ(a->proxyPath, "_PROXY/CLIPS/A001C001.mov");
        EXPECT_TRUE(a->proxyNote->startsWith("proxy from the interrupted run"));
        EXPECT_FALSE(a->proxySeconds);
        EXPECT_EQ(tarvotest::readFile(folders[0] + "/_PROXY/CLIPS/A001C001.mov"), "earlier proxy");
    }
    {
        // Before, the look followed the link and the copy read through it: the file outside the
        // card folder was taken as the earlier proxy and copied onto the other destination.
        SCOPED_TRACE("a kept proxy's name that is a link to a file outside the card folder is not taken or read");
        clearProxies();
        TarvoPlan kept = plan;
        kept.keptProxies.insert("CLIPS/A001C001.mov", "_PROXY/CLIPS/A001C001.mov");
        const QString outside = s.tmp.file("outside/A001C001.mov");
        tarvotest::writeFile(outside, "not the card's");
        QDir().mkpath(folders[1] + "/_PROXY/CLIPS");
        ASSERT_TRUE(QFile::link(outside, folders[1] + "/_PROXY/CLIPS/A001C001.mov"));
        const TarvoReport r = job->analyzeAndRender(kept, copied, log);
        const ClipEntry* a = entryNamed(r, "A001C001");
        EXPECT_FALSE(a->proxyNote.value_or("").startsWith("proxy from the interrupted run")) << a->proxyNote->toStdString();
        EXPECT_NE(tarvotest::readFile(folders[0] + "/_PROXY/CLIPS/A001C001.mov"), "not the card's");
        EXPECT_EQ(tarvotest::readFile(outside), "not the card's");
        EXPECT_TRUE(QFileInfo(folders[1] + "/_PROXY/CLIPS/A001C001.mov").isSymLink());
        QFile::remove(folders[1] + "/_PROXY/CLIPS/A001C001.mov");
    }
    {
        SCOPED_TRACE("an appended clip whose proxy name is taken gets the next one");
        clearProxies();
        TarvoPlan append = plan;
        append.mode = PlanMode::append;
        tarvotest::writeFile(folders[0] + "/_PROXY/CLIPS/A001C002.mov", "someone else's");
        const TarvoReport r = job->analyzeAndRender(append, copied, log);
        const ClipEntry* b = entryNamed(r, "A001C002");
        EXPECT_EQ(b->proxyStatus, ProxyStatus::done);
        EXPECT_EQ(b->proxyPath, "_PROXY/CLIPS/A001C002_2.mov");
        EXPECT_EQ(b->proxyNote.value_or(""), "Proxy renamed to A001C002_2 (name clash) \u2014 relink it by hand.");
        EXPECT_EQ(tarvotest::readFile(folders[0] + "/_PROXY/CLIPS/A001C002.mov"), "someone else's");
    }
    {
        // The destinations here keep letter case apart (the test's own folders): a proxy whose
        // name differs only in case from one there is another file on them.
        SCOPED_TRACE("an appended clip beside a proxy named the same but for case, on disks that keep case");
        clearProxies();
        TarvoPlan append = plan;
        append.mode = PlanMode::append;
        tarvotest::writeFile(folders[0] + "/_PROXY/CLIPS/a001c002.mov", "someone else's");
        const TarvoReport r = job->analyzeAndRender(append, copied, log);
        const ClipEntry* b = entryNamed(r, "A001C002");
        EXPECT_EQ(b->proxyStatus, ProxyStatus::done);
        EXPECT_EQ(b->proxyPath, "_PROXY/CLIPS/A001C002.mov");
        EXPECT_FALSE(b->proxyNote) << b->proxyNote->toStdString();
        EXPECT_EQ(tarvotest::readFile(folders[0] + "/_PROXY/CLIPS/a001c002.mov"), "someone else's");
        EXPECT_TRUE(QFileInfo(folders[1] + "/_PROXY/CLIPS/A001C002.mov").isFile());
    }
    {
        SCOPED_TRACE("no room for the proxies: every clip skipped, the job warns once");
        clearProxies();
        logged.clear();
        faults->free = 4096;
        const TarvoReport r = job->analyzeAndRender(plan, copied, log);
        faults->free.reset();
        for (const ClipEntry& e : r.clips) {
            if (e.clip.name == "A001C003" || e.clip.isCameraProxy)
                continue;
            EXPECT_EQ(e.proxyStatus, ProxyStatus::skipped) << e.clip.name.toStdString();
            ASSERT_TRUE(e.proxyNote);
            EXPECT_TRUE(e.proxyNote->startsWith("Proxies were not rendered: not enough space on "))
                << e.proxyNote->toStdString();
        }
        EXPECT_TRUE(job->status().warning && job->status().warning->startsWith("Proxies were not rendered"));
        EXPECT_TRUE(logged.join("\n").contains("proxies skipped: Proxies were not rendered"));
        EXPECT_FALSE(QDir(folders[0] + "/_PROXY").exists());
        // The stored report says so too.
        const TarvoReport stored = TarvoReport::read(folders[1] + "/_REPORT/" + TarvoReport::jsonName(1));
        EXPECT_EQ(entryNamed(stored, "A001C001")->proxyStatus, ProxyStatus::skipped);
    }
    {
        SCOPED_TRACE("a cancelled job stops before the first clip and renders nothing");
        clearProxies();
        job->cancel();
        const TarvoReport r = job->analyzeAndRender(plan, copied, log);
        ASSERT_EQ(r.clips.size(), 4);
        for (const ClipEntry& e : r.clips) {
            EXPECT_FALSE(e.info);
            EXPECT_EQ(e.proxyStatus, ProxyStatus::none);
        }
        EXPECT_FALSE(QDir(folders[0] + "/_PROXY").exists());
    }
}

// A tool chosen on a disk that has stopped answering (a FUSE disk whose daemon hangs, a dead
// share) holds neither the clip pass nor the end of the backup: the tool is looked for elsewhere,
// as the settings screen does, and the log says which file was not used.
TEST(JobClips, AChosenToolOnADiskThatDoesNotAnswerIsLookedForElsewhere)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ClipCard s;
    ASSERT_TRUE(s.made);
    for (const char* name : {"ffmpeg", "ffprobe"}) {
        const QString path = s.tmp.file("dead-files/bin/") + name;
        tarvotest::writeFile(path, "#!/bin/sh\nexit 1\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    tarvotest::GateCard dead(s.tmp.file("dead-files"), s.tmp.file("dead"), s.tmp.file("hold"),
                             tarvotest::GateCard::Stall::stat);
    ASSERT_TRUE(dead.waitMounted(60000)) << dead.log().toStdString();
    deaddisk::Watchdog dog(dead, deaddisk::watchdogMs);

    JobConfig c = s.clipConfig();
    c.proxy.enabled = false;
    c.tools.ffmpeg = s.tmp.file("dead/bin/ffmpeg");
    c.tools.ffprobe = s.tmp.file("dead/bin/ffprobe");
    auto job = s.job(c);
    QStringList logged;
    ASSERT_TRUE(job->runCopy()) << job->status().error.value_or("").toStdString();
    job->runPost([&](const QString& line) { logged.append(line); });
    dog.stop();
    EXPECT_FALSE(dog.fired()) << "the job waited on the disk of a chosen tool";
    EXPECT_TRUE(QFile::exists(s.tmp.file("hold"))) << "the disk answered before the job ended";

    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::done);
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    // The clips were read with the tools found on this machine.
    const ClipEntry* entry = entryNamed(*job->report(), "A001C001");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->info);
    EXPECT_EQ(entry->info->width, std::optional<int64_t>(320));
    for (const char* name : {"ffmpeg", "ffprobe"}) {
        const QString path = s.tmp.file("dead/bin/") + name;
        EXPECT_TRUE(logged.contains("tool not used: " + Msg::diskNotAnswering(path, ChildStat::answerLimit)))
            << logged.join("\n").toStdString();
    }
}

// The job in a sandbox that refuses the clone a launcher made later needs, with both launchers of
// the program's start stopped from its clip pass on: no tool can start.
TEST(JobClipsChild, RunsWithoutALauncher)
{
    if (!qEnvironmentVariableIsSet("KESTRIX_TEST_NO_LAUNCHER"))
        GTEST_SKIP() << "runs only as the child of JobClips.AToolNoLauncherStartsIsGivenUpAndTheCardGetsItsVerdict";
    ClipCard s;
    ASSERT_TRUE(s.made);
    auto job = s.job(s.clipConfig());
    ASSERT_TRUE(job->runCopy()) << job->status().error.value_or("").toStdString();
    ASSERT_TRUE(refusedclone::refuse(EPERM));
    const pid_t launchers[] = {ChildLauncher::pid(0), ChildLauncher::pid(1)};
    for (pid_t pid : launchers) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    QStringList logged;
    job->runPost([&](const QString& line) { logged.append(line); });
    for (pid_t pid : launchers) ::kill(pid, SIGCONT);

    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::done);
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    ASSERT_TRUE(st.warning);
    EXPECT_TRUE(st.warning->startsWith("Clips not analysed: ")) << st.warning->toStdString();
    EXPECT_TRUE(st.warning->contains(ToolProcess::notStartedText())) << st.warning->toStdString();
    EXPECT_EQ(logged.filter("clips: Clips not analysed").size(), 1) << logged.join("\n").toStdString();
    for (const char* name : {"A001C001", "A001C002"}) {
        SCOPED_TRACE(name);
        const ClipEntry* entry = entryNamed(*job->report(), name);
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->info);
        ASSERT_TRUE(entry->probeError);
        EXPECT_TRUE(entry->probeError->contains(ToolProcess::notStartedText())) << entry->probeError->toStdString();
        EXPECT_NE(entry->proxyStatus, ProxyStatus::done);
    }
}

// Where no launcher answers and none can be made, the clip pass gives its tool up after the first
// start that did not come, says so on the card and in the log, and the card still gets its verdict
// from its verified copies.
TEST(JobClips, AToolNoLauncherStartsIsGivenUpAndTheCardGetsItsVerdict)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    const tarvotest::RunResult r = tarvotest::runWithEnvironment(
        QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
        {QStringLiteral("--gtest_filter=JobClipsChild.RunsWithoutALauncher")}, {QStringLiteral("KESTRIX_TEST_NO_LAUNCHER=1")},
        600000);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test.")) << r.out.toStdString() << r.err.toStdString();
}
