// The job card's record and its texts, on tables of cases: kinds, steps, headlines, rows, the file
// line, the slowest link, what went wrong, the four figures and the failed files.

#include "texts/JobCardState.h"

#include "JobCardsFixtures.h"
#include "cards/CardExaminer.h"

#include "copy/Engine.h"
#include "foundation/Messages.h"
#include "foundation/Texts.h"
#include "foundation/VerifyMessages.h"
#include "job/QueueRules.h"
#include "platform/ChildStat.h"
#include "texts/Fmt.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvoapp;
using tarvo::JobStatus;
using Phase = tarvo::JobStatus::Phase;
using Kind = JobCardState::Kind;

namespace {

tarvo::TarvoReport::FileEntry fileEntry(const QString& path, QStringList states, QList<std::optional<QString>> errors = {},
                                        std::optional<QString> sourceError = std::nullopt)
{
    tarvo::TarvoReport::FileEntry f;
    f.path = path;
    f.destinations = std::move(states);
    f.errors = std::move(errors);
    f.sourceError = std::move(sourceError);
    return f;
}

tarvo::TarvoReport goodReport(int files = 3, int dests = 2)
{
    tarvo::TarvoReport r;
    r.verified = true;
    r.totalFiles = files;
    r.totalBytes = 300000000;
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    r.started = t0;
    r.copyFinished = t0.addSecs(3);
    r.finished = t0.addSecs(6);
    for (int i = 0; i < dests; ++i) r.destinations << tarvo::TarvoReport::Destination("/d" + QString::number(i), "/d", "ext4", files, 0);
    for (int i = 0; i < files; ++i) {
        QStringList st;
        for (int d = 0; d < dests; ++d) st << "verified";
        r.files << fileEntry("C" + QString::number(i) + ".MOV", st);
    }
    return r;
}

JobStatus status(Phase phase, bool safeFormat = false, bool safeEject = false)
{
    JobStatus s;
    s.phase = phase;
    s.safeToFormat = safeFormat;
    s.safeToEject = safeEject || safeFormat;
    return s;
}

QString stepsText(const QList<PhaseStep>& steps);

JobView doneView()
{
    JobView v;
    v.status = status(Phase::done, true);
    v.report = goodReport();
    v.plan = PlanFacts {"A001", "2026-12-13", 3, 300000000, {"/d0/2026-12-13/A001"}};
    v.sourceName = "A001";
    v.destNames = {"A", "B"};
    return v;
}

} // namespace

TEST(JobsCardState, KindTable)
{
    struct Case {
        Phase phase;
        bool report;
        bool success;
        bool verified;
        bool safe;
        bool warning;
        Kind want;
    };
    const Case cases[] = {
        {Phase::waiting, true, true, true, true, false, Kind::waiting},
        {Phase::cancelled, true, true, true, true, false, Kind::cancelled},
        {Phase::copying, false, false, false, false, false, Kind::running},
        {Phase::finishingVerification, false, false, false, false, false, Kind::running},
        {Phase::done, true, true, true, true, false, Kind::done},
        {Phase::failed, true, true, true, true, false, Kind::done},      // processing after the copy failed
        {Phase::done, true, false, true, true, false, Kind::problem},
        {Phase::done, true, true, false, true, false, Kind::problem},
        {Phase::done, true, true, true, false, false, Kind::problem},
        {Phase::done, true, true, true, true, true, Kind::problem},
        {Phase::failed, false, false, false, false, false, Kind::failed},
        {Phase::done, false, false, false, true, false, Kind::done},
        {Phase::done, false, false, false, false, false, Kind::problem},
    };
    for (const Case& c : cases) {
        JobStatus s = status(c.phase, c.safe);
        if (c.warning) s.warning = "careful";
        std::optional<tarvo::TarvoReport> r;
        if (c.report) {
            r = goodReport();
            r->verified = c.verified;
            if (!c.success) r->files[0].destinations[0] = "failed";
        }
        EXPECT_EQ(JobCardState::kindOf(s, r), c.want) << JobStatus::rawValue(c.phase).toStdString();
    }
}

TEST(JobsCardState, ContentWarningConfirmedTurnsProblemIntoDone)
{
    JobView v = doneView();
    v.status.contentWarnings = 1;
    v.status.warning = tarvo::VIPMsg::contentWarnings(1);
    tarvo::ClipEntry clip;
    clip.clip.name = "A001C003";
    tarvo::ClipContent content;
    content.state = tarvo::ClipContent::warn;
    content.kind = "decode";
    content.timecode = "01:02:03:04";
    clip.content = content;
    v.report->clips << clip;

    JobCardState before = JobCardState::make(v);
    EXPECT_EQ(before.kind, Kind::problem);
    EXPECT_TRUE(before.canConfirmContent);
    ASSERT_EQ(before.defects.size(), 1);
    EXPECT_EQ(before.defects[0], QString::fromUtf8("A001C003 \u2014 corrupted data at 01:02:03:04"));

    v.contentConfirmed = true;
    JobCardState after = JobCardState::make(v);
    EXPECT_EQ(after.kind, Kind::done);
    EXPECT_FALSE(after.canConfirmContent);
    const auto chips = tarvo::JobProgress::chips(v.status, true, 1);
    EXPECT_EQ(after.ejectChip, chips.first);
    EXPECT_EQ(after.formatChip, chips.second);
}

TEST(JobsCardState, FailedAfterCopyIsDoneWithItsError)
{
    JobView v = doneView();
    v.status.phase = Phase::failed;
    v.status.error = "ffmpeg crashed";
    const JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.kind, Kind::done);
    EXPECT_EQ(s.title, QString::fromUtf8("A001 \u2014 safe to format"));
    EXPECT_EQ(s.text, "All 3 files are on both disks and verified (xxHash64). Processing after the copy failed: ffmpeg crashed");
}

TEST(JobsCardState, FailedWithoutReport)
{
    JobView v;
    v.sourceName = "CARD";
    v.status = status(Phase::failed);
    EXPECT_EQ(JobCardState::make(v).text, "The copy didn't finish.");
    v.status.error = "disk full";
    const JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.kind, Kind::failed);
    EXPECT_EQ(s.title, QString::fromUtf8("CARD \u2014 offload failed"));
    EXPECT_EQ(s.text, "disk full");
}

// A Finish that holds no report of its own and left a disk out: its card says why the card is not
// safe to format, then what its day reports lack (the note), which the card would hide otherwise.
TEST(JobsCardState, AProblemWithoutReportSaysItsNote)
{
    JobView v;
    v.sourceName = "CARD";
    v.status = status(Phase::done, false, true);
    v.status.warning = "B is left out of this finish: why.";
    v.status.note = "The day report on A does not list CARD: why.";
    const JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.kind, Kind::problem);
    EXPECT_EQ(s.text, "B is left out of this finish: why. The day report on A does not list CARD: why.");
}

TEST(JobsCardState, SubLineWithoutPlan)
{
    struct Case {
        std::optional<int64_t> estimate;
        QStringList dests;
        QString want;
        bool finish = false;
        std::optional<int64_t> verifyBytes = std::nullopt;
        bool reportsOnly = false;
        std::optional<JobStatus::ReadBackPlan> readBack = std::nullopt;
    };
    const Case cases[] = {
        {std::nullopt, {"A", "B", "C"}, "3 disks"},
        {64000000000, {"A", "B", "C"}, "~" + Fmt::bytes(64000000000) + QString::fromUtf8(" \u00b7 3 disks")},
        {std::nullopt, {"A"}, "1 disk"},
        // A finish with nothing left to copy says what it proves, not "~0 B".
        {0, {"A", "B"}, QString::fromUtf8("nothing to copy \u00b7 ~") + Fmt::bytes(7000000000) +
                            QString::fromUtf8(" to verify \u00b7 2 disks"), true, 7000000000},
        // A finish with files left to copy counts them.
        {2000000000, {"A", "B"}, "~" + Fmt::bytes(2000000000) + QString::fromUtf8(" \u00b7 2 disks"), true,
         7000000000},
        // A finish whose history says only its reports are left, before its check has decided
        // whether the copies are read back: it claims neither, and says what it surely does (its
        // check compares the card with the backup).
        {0, {"A", "B"}, QString::fromUtf8("nothing to copy \u00b7 compares the card \u00b7 writes the reports \u00b7 2 disks"), true,
         std::nullopt, true},
        // Its check found the copies' records standing for them: nothing is read back.
        {0, {"A", "B"}, QString::fromUtf8("nothing to copy or read back \u00b7 writes the reports \u00b7 2 disks"), true,
         std::nullopt, true, JobStatus::ReadBackPlan{0, 0}},
        // Its check found a folder whose identity proves nothing (a disk through FUSE): it says
        // what it reads back, which the read-back then counts.
        {0, {"A", "B"},
         QString::fromUtf8("nothing to copy \u00b7 reads back 6 copies \u00b7 ") + Fmt::bytes(470000000) +
             QString::fromUtf8(" \u00b7 writes the reports \u00b7 2 disks"),
         true, std::nullopt, true, JobStatus::ReadBackPlan{6, 470000000}},
        // A finish of an unfinished backup with nothing left to copy, once decided, the same way.
        {0, {"A", "B"},
         QString::fromUtf8("nothing to copy \u00b7 reads back 1 copy \u00b7 ") + Fmt::bytes(7000000000) +
             QString::fromUtf8(" \u00b7 2 disks"),
         true, 7000000000, false, JobStatus::ReadBackPlan{1, 7000000000}},
    };
    for (const Case& c : cases) {
        JobView v;
        v.sourceName = "X";
        v.estimatedBytes = c.estimate;
        v.destNames = c.dests;
        v.finish = c.finish;
        v.verifyBytes = c.verifyBytes;
        v.reportsOnly = c.reportsOnly;
        v.status.readBackPlan = c.readBack;
        const JobCardState s = JobCardState::make(v);
        EXPECT_EQ(s.sub, c.want);
        EXPECT_FALSE(s.path);
    }
}

// The header of a finish and the count of its read-back come from one decision: what the header
// says it reads is what the count counts to, and a header that says nothing is read back is never
// beside a read-back's count.
TEST(JobsCardState, AFinishHeaderSaysWhatItsReadBackCounts)
{
    JobView v;
    v.sourceName = "X";
    v.estimatedBytes = 0;
    v.destNames = {"A", "B"};
    v.finish = true;
    v.reportsOnly = true;
    v.isRunning = true;
    v.status = status(Phase::finishingVerification);
    v.status.finishesInterrupted = true;
    v.status.readBackPlan = JobStatus::ReadBackPlan{6, 470000000};
    v.status.verifyFiles = 6;
    v.status.verifyFilesDone = 6;
    v.status.verifyTotal = 470000000;
    v.status.verifyDone = 470000000;
    const JobCardState s = JobCardState::make(v);
    EXPECT_FALSE(s.sub.contains("or read back")) << s.sub.toStdString();
    EXPECT_TRUE(s.sub.contains(QString::fromUtf8("reads back 6 copies \u00b7 ") + Fmt::bytes(470000000)))
        << s.sub.toStdString();
    EXPECT_EQ(s.fileValue, QString::fromUtf8("6 / 6 copies \u00b7 ") + Fmt::bytes(470000000) + " / " +
                               Fmt::bytes(470000000));
}

// A finish's read-back after the copy counts, per disk, the copies it reads there: a disk that
// already held most files whole reads only what this run wrote to it, and the figure and the
// bars end full at the bytes read, not at the plan's bytes times the disks.
TEST(JobsCardState, AReadBackCountsTheCopiesEachDiskReads)
{
    JobView v;
    v.sourceName = "X";
    v.destNames = {"A", "B"};
    v.isRunning = true;
    v.plan = PlanFacts {"A001", "2026-12-13", 3, 217000000, {}};
    v.status = status(Phase::verifying);
    v.status.finishesInterrupted = true;
    tarvo::ProgressSnapshot c;
    c.phase = tarvo::ProgressSnapshot::Phase::verify;
    c.totalBytes = 217000000;
    c.verifiedBytes = {42000000, 200000000};
    c.verifyBytes = {42000000, 200000000};
    c.writtenBytes = {42000000, 42000000};
    c.destProblems = {QString(), QString()};
    v.status.copy = c;
    const JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.fileValue, Fmt::bytes(242000000) + " / " + Fmt::bytes(242000000));
    ASSERT_EQ(s.rows.size(), 2);
    for (const TransferRow& r : s.rows) EXPECT_DOUBLE_EQ(r.share, 1.0) << r.name.toStdString();
    // Before a disk's read-back has begun it counts the plan's bytes; one that failed counts
    // nothing more than it read.
    c.verifyBytes = {-1, -1};
    c.verifiedBytes = {0, 0};
    c.destProblems = {QString(), QStringLiteral("write failed")};
    v.status.copy = c;
    EXPECT_EQ(JobCardState::make(v).fileValue, Fmt::bytes(0) + " / " + Fmt::bytes(217000000));
}

// The file line of a running copy counts what it knows: while the copy prepares the disks (its
// card folders made, its files opened) it has published no count of its own, and the card counts
// the plan's files with none under way, never "File 0 / 0"; without a plan it says what happens.
TEST(JobsCardState, TheFileLineCountsThePlansFilesBeforeTheCopyCountsItsOwn)
{
    const struct {
        const char* what;
        std::optional<int> planFiles;  // none: no plan yet
        bool snapshot;
        int totalFiles;
        int fileIndex;
        const char* caption;
        const char* value;
    } cases[] = {
        {"held at its start, the plan known", 12, true, 0, 0, "File 0 / 12", "preparing the disks"},
        {"held at its start, one file", 1, true, 0, 0, "File 0 / 1", "preparing the disks"},
        {"held at its start, no plan yet", std::nullopt, true, 0, 0, "Preparing the disks", ""},
        {"held at its start, an empty plan", 0, true, 0, 0, "Preparing the disks", ""},
        {"the first file under way", 12, true, 12, 0, "File 1 / 12", "C0001.MP4"},
        {"the copy's own count stands", 12, true, 11, 4, "File 5 / 11", "C0001.MP4"},
        {"past the last file", 12, true, 12, 12, "File 12 / 12", "C0001.MP4"},
        {"no snapshot yet", 12, false, 0, 0, "Copying", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobView v;
        v.sourceName = "A001";
        v.destNames = {"A", "B"};
        v.isRunning = true;
        if (c.planFiles) v.plan = PlanFacts {"A001", "2026-12-13", *c.planFiles, 12000000, {}};
        v.status = status(Phase::copying);
        if (c.snapshot) {
            tarvo::ProgressSnapshot snap;
            snap.totalFiles = c.totalFiles;
            snap.fileIndex = c.fileIndex;
            if (c.totalFiles > 0) {
                snap.totalBytes = 12000000;
                snap.writtenBytes = {0, 0};
                snap.currentFile = "DCIM/100/C0001.MP4";
            }
            v.status.copy = snap;
        }
        const JobCardState s = JobCardState::make(v);
        EXPECT_EQ(s.fileCaption.toStdString(), c.caption);
        EXPECT_EQ(s.fileValue.toStdString(), c.value);
        EXPECT_FALSE(s.fileCaption.contains(" / 0")) << s.fileCaption.toStdString();
    }
}

TEST(JobsCardState, SubLineWithPlan)
{
    JobView v;
    v.plan = PlanFacts {"A001", "2026-12-13", 1, 1500, {}};
    v.config.verify = false;
    v.status = status(Phase::copying);
    JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.sub, QString::fromUtf8("1 file \u00b7 1.50 KB"));
    EXPECT_EQ(s.path, QString::fromUtf8("\u2026/2026-12-13/A001/"));
    v.config.verify = true;
    EXPECT_EQ(JobCardState::make(v).sub, QString::fromUtf8("1 file \u00b7 1.50 KB \u00b7 verify by read-back"));
    v.status.verifyInProxy = true;
    EXPECT_EQ(JobCardState::make(v).sub, QString::fromUtf8("1 file \u00b7 1.50 KB \u00b7 verify during proxy render"));
}

TEST(JobsCardState, AppendName)
{
    JobView v;
    v.sourceName = "A001";
    v.config.appendInto = QStringList {"/d/x"};
    EXPECT_EQ(JobCardState::make(v).name, QString::fromUtf8("A001 \u00b7 append"));
    // A finish says so, from its start (the model knows) and once its check has found the
    // interrupted run (the job knows), running or finished.
    for (const Phase phase : {Phase::waiting, Phase::checking, Phase::copying, Phase::done}) {
        v.status = status(phase, phase == Phase::done);
        v.finish = true;
        EXPECT_EQ(JobCardState::make(v).name, QString::fromUtf8("A001 \u00b7 finish"));
        v.finish = false;
        v.status.finishesInterrupted = true;
        EXPECT_EQ(JobCardState::make(v).name, QString::fromUtf8("A001 \u00b7 finish"));
    }
}

// Before an append or a finish copies, the card is checked against the earlier backup: the card
// names that step, shows how far it has come and its time left, and counts it as a step of its own.
TEST(JobsCardState, TheCheckBeforeAnAppendOrAFinishIsAStepOfItsOwn)
{
    JobView v;
    v.sourceName = "A001";
    v.destNames = {"A", "B"};
    v.config.appendInto = QStringList {"/d/x"};
    v.config.analyzeClips = false;
    v.isRunning = true;
    v.status = status(Phase::checking);
    v.status.check = JobStatus::Check {true, 2, 10, 200000000, 1000000000};
    v.phaseProgress = 0.2;
    v.eta = 8;
    JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.kind, Kind::running);
    EXPECT_NE(s.title, JobCardState::waitingInQueue);
    EXPECT_EQ(s.fileCaption, "Reading the card's files again");
    EXPECT_EQ(s.fileValue, tarvo::JobProgress::checkFigures(*v.status.check));
    EXPECT_EQ(s.percent, 20);
    EXPECT_EQ(s.remaining, QString::fromUtf8("~0:08 left \u00b7 check"));
    EXPECT_EQ(stepsText(s.steps), "Check:active Copy:pending Verify:pending Report:pending");
    EXPECT_DOUBLE_EQ(s.steps[0].fill, 0.2);
    EXPECT_TRUE(s.canCancel);
    // A pause could only hold the job once it copies.
    EXPECT_FALSE(s.canPause);

    v.status.check = JobStatus::Check {false, 30, 400, 0, 0};
    s = JobCardState::make(v);
    EXPECT_EQ(s.fileCaption, "Comparing with the earlier backup");
    EXPECT_EQ(s.fileValue, "30 / 400 files");

    // Then the copy: the check is done.
    v.status = status(Phase::copying);
    EXPECT_EQ(stepsText(JobCardState::make(v).steps), "Check:done Copy:active Verify:pending Report:pending");
    v.status = status(Phase::waiting);
    EXPECT_EQ(stepsText(JobCardState::stepsFor(v.status, v.config, 0)),
              "Check:pending Copy:pending Verify:pending Report:pending");
    v.status = status(Phase::done, true);
    EXPECT_EQ(stepsText(JobCardState::stepsFor(v.status, v.config, 1)), "Check:done Copy:done Verify:done Report:done");
}

TEST(JobsCardState, RunningCancelledAndPaused)
{
    JobView v;
    v.sourceName = "A";
    v.isRunning = true;
    v.status = status(Phase::copying);
    v.phaseProgress = 0.999;
    v.eta = 65;
    v.cancelled = true;
    JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.kind, Kind::running);
    EXPECT_EQ(s.pauseText, QString::fromUtf8("Cancelling \u2014 finishing the current block; partly copied files will be deleted\u2026"));
    EXPECT_FALSE(s.canCancel);
    EXPECT_FALSE(s.canPause);
    EXPECT_EQ(s.percent, 99);
    // A cancel ends the job whatever was left: no time left while it is under way.
    EXPECT_FALSE(s.remaining);
    v.cancelled = false;
    EXPECT_EQ(JobCardState::make(v).remaining, QString::fromUtf8("~1:05 left \u00b7 copy"));

    v.status.paused = true;
    v.chain = QList<tarvo::ChainElement> {tarvo::ChainElement {}};
    v.brake = tarvo::Brake {0, 10, 0.5};
    s = JobCardState::make(v);
    EXPECT_TRUE(s.canCancel);
    EXPECT_TRUE(s.canPause);
    EXPECT_TRUE(s.paused);
    EXPECT_FALSE(s.remaining);
    EXPECT_EQ(s.percent, 99);
    EXPECT_FALSE(s.brake);
    v.phaseProgress = 1;
    EXPECT_EQ(JobCardState::make(v).percent, 100);
}

TEST(JobsCardState, WaitingHints)
{
    JobView v;
    v.sourceName = "A";
    v.oneAtATime = true;
    v.otherJobActive = true;
    JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.title, "Waiting in queue");
    EXPECT_EQ(s.waitingHint, tarvo::PausedQueue::oneAtATimeText);
    EXPECT_TRUE(s.canCancel);
    EXPECT_TRUE(s.steps.isEmpty());
    EXPECT_FALSE(s.ejectChip);
    v.waitsForPausedJob = true;
    EXPECT_EQ(JobCardState::make(v).waitingHint, tarvo::PausedQueue::waitingText);
    v.waitsForPausedJob = false;
    v.oneAtATime = false;
    EXPECT_FALSE(JobCardState::make(v).waitingHint);
}

namespace {

QString stepsText(const QList<PhaseStep>& steps)
{
    QStringList out;
    for (const PhaseStep& p : steps)
        out << p.label + ":" +
                   (p.state == PhaseStep::State::done ? "done" : p.state == PhaseStep::State::active ? "active" : "pending");
    return out.join(' ');
}

} // namespace

// The percentage beside the steps is the active step's, as its bar shows it. The flush after the
// copy counts nothing of its own (its progress reads 0): it leaves the Copy step full, and the card
// says 100 %, not the 0 % of a step it has done. The copy's reports after the read-back are a step
// of their own, the report step, whether or not the clips and their proxies follow.
TEST(JobsCardState, ThePercentageIsTheActiveStepsAsItsBarShowsIt)
{
    const struct {
        const char* what;
        Phase phase;
        std::optional<bool> copySucceeded;
        bool proxyVerify;
        double phaseProgress;  // as the progress model reads the phase
        const char* active;
        double fill;
        int percent;
    } cases[] = {
        {"copying", Phase::copying, std::nullopt, false, 0.42, "Copy", 0.42, 42},
        {"flushing after the copy", Phase::flushing, std::nullopt, false, 0, "Copy", 1, 100},
        {"reading back", Phase::verifying, std::nullopt, false, 0.5, "Verify", 0.5, 50},
        {"the copy's report after the read-back", Phase::reporting, std::nullopt, false, 0, "Report", 0, 0},
        {"analysing the clips", Phase::analyzing, true, false, 0, "Analysis", 0, 0},
        {"the reports at the end", Phase::reporting, true, false, 0, "Report", 0, 0},
        {"flushing, verified beside the proxies", Phase::flushing, std::nullopt, true, 0, "Copy", 1, 100},
        {"the copy's report, verified beside the proxies", Phase::reporting, std::nullopt, true, 0, "Report", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobView v;
        v.sourceName = "A001";
        v.destNames = {"A", "B"};
        v.isRunning = true;
        v.config.verify = true;
        v.config.analyzeClips = true;
        v.status = status(c.phase);
        v.status.copySucceeded = c.copySucceeded;
        v.status.verifyInProxy = c.proxyVerify;
        v.phaseProgress = c.phaseProgress;
        const JobCardState s = JobCardState::make(v);
        const PhaseStep* active = nullptr;
        for (const PhaseStep& step : s.steps)
            if (step.state == PhaseStep::State::active) active = &step;
        ASSERT_TRUE(active) << stepsText(s.steps).toStdString();
        EXPECT_EQ(active->label.toStdString(), c.active);
        EXPECT_DOUBLE_EQ(active->fill, c.fill);
        EXPECT_EQ(s.percent, c.percent);
    }
}

TEST(JobsCardState, StepsTable)
{
    struct Case {
        bool verify;
        bool proxy;
        bool analyze;
        Phase phase;
        std::optional<bool> copySucceeded;
        QString want;
    };
    const Case cases[] = {
        {true, true, true, Phase::analyzing, true, "Copy:done Verify:done Proxy:active Report:pending"},
        {false, false, false, Phase::analyzing, true, "Copy:done Report:active"},
        {false, false, false, Phase::copying, std::nullopt, "Copy:active Report:pending"},
        {true, false, true, Phase::verifying, std::nullopt, "Copy:done Verify:active Analysis:pending Report:pending"},
        // The copy's own reports, before the clip pass: the steps after the copy wait.
        {true, false, true, Phase::reporting, std::nullopt, "Copy:done Verify:done Analysis:pending Report:active"},
        {false, false, true, Phase::reporting, std::nullopt, "Copy:done Analysis:pending Report:active"},
        {true, true, true, Phase::reporting, std::nullopt, "Copy:done Verify:done Proxy:pending Report:active"},
        {true, false, false, Phase::reporting, std::nullopt, "Copy:done Verify:done Report:active"},
        // The job's reports at its end, a disk failed or not.
        {true, false, true, Phase::reporting, false, "Copy:done Verify:done Analysis:done Report:active"},
        {true, false, true, Phase::reporting, true, "Copy:done Verify:done Analysis:done Report:active"},
        {true, true, true, Phase::waiting, std::nullopt, "Copy:pending Verify:pending Proxy:pending Report:pending"},
        {true, true, true, Phase::done, true, "Copy:done Verify:done Proxy:done Report:done"},
        {true, true, true, Phase::finishingVerification, true, "Copy:done Verify:done Proxy:done Report:done"},
        {true, true, true, Phase::failed, true, ""},
        {true, true, true, Phase::cancelled, true, ""},
    };
    for (const Case& c : cases) {
        tarvo::JobConfig config;
        config.verify = c.verify;
        config.proxy.enabled = c.proxy;
        config.analyzeClips = c.analyze;
        JobStatus s = status(c.phase);
        s.copySucceeded = c.copySucceeded;
        EXPECT_EQ(stepsText(JobCardState::stepsFor(s, config, 0.5)), c.want) << JobStatus::rawValue(c.phase).toStdString();
    }
    // The copy's steps behind its reports stand whole; the report step is filled with the fraction.
    tarvo::JobConfig config;
    JobStatus s = status(Phase::reporting);
    const QList<PhaseStep> reporting = JobCardState::stepsFor(s, config, 0.2);
    EXPECT_EQ(reporting.front().fill, 1.0);
    EXPECT_EQ(reporting.back().fill, 0.2);
    // A fraction that is not a number fills nothing.
    s = status(Phase::copying);
    EXPECT_EQ(JobCardState::stepsFor(s, config, std::nan(""))[0].fill, 0.0);
    // A finish that found every file copied reads every copy back itself: its Verify step is
    // under way, filled with the bytes read back.
    s = status(Phase::finishingVerification);
    s.verifyDone = 30;
    s.verifyTotal = 120;
    config.appendInto = QStringList {QStringLiteral("/d0/2026-12-13/A001")};
    const QList<PhaseStep> finishing = JobCardState::stepsFor(s, config, 0.9);
    EXPECT_EQ(stepsText(finishing), "Check:done Copy:done Verify:active Analysis:pending Report:pending");
    ASSERT_EQ(finishing.size(), 5);
    EXPECT_DOUBLE_EQ(finishing[2].fill, 0.25);
}

TEST(JobsCardState, ProxyStepsTable)
{
    struct Case {
        Phase phase;
        std::optional<bool> copySucceeded;
        QString want;
    };
    const Case cases[] = {
        {Phase::waiting, std::nullopt, "Copy:pending Proxy:pending Verify:pending Report:pending"},
        {Phase::copying, std::nullopt, "Copy:active Proxy:pending Verify:pending Report:pending"},
        {Phase::verifying, std::nullopt, "Copy:done Proxy:done Verify:done Report:done"},
        {Phase::reporting, std::nullopt, "Copy:done Proxy:pending Verify:pending Report:active"},
        {Phase::reporting, false, "Copy:done Proxy:done Verify:done Report:active"},
        {Phase::reporting, true, "Copy:done Proxy:done Verify:done Report:active"},
        {Phase::proxies, true, "Copy:done Proxy:active Verify:pending Report:pending"},
        {Phase::finishingVerification, true, "Copy:done Proxy:done Verify:active Report:pending"},
        {Phase::done, true, "Copy:done Proxy:done Verify:done Report:done"},
        {Phase::failed, true, ""},
    };
    for (const Case& c : cases) {
        JobStatus s = status(c.phase);
        s.copySucceeded = c.copySucceeded;
        s.verifyInProxy = true;
        EXPECT_EQ(stepsText(JobCardState::stepsFor(s, tarvo::JobConfig(), 0.5)), c.want);
    }
    JobStatus s = status(Phase::finishingVerification);
    s.verifyInProxy = true;
    s.verifyDone = 30;
    s.verifyTotal = 40;
    EXPECT_DOUBLE_EQ(JobCardState::proxySteps(s, 0.1)[2].fill, 0.75);
    s.verifyTotal = 0;
    EXPECT_DOUBLE_EQ(JobCardState::proxySteps(s, 0.1)[2].fill, 0.1);
}

TEST(JobsCardState, HeadlinesTable)
{
    struct Case {
        Kind kind;
        Phase phase;
        bool safeFormat;
        bool safeEject;
        QString wantTitle;
        QString wantText;
    };
    const Case cases[] = {
        {Kind::cancelled, Phase::cancelled, true, true, "N \u2014 cancelled",
         "The copy is done and verified; only the processing after it was cancelled."},
        {Kind::cancelled, Phase::cancelled, false, true, "N \u2014 cancelled",
         "The copy is done but not verified \u2014 the card is safe to eject; don't format it."},
        {Kind::cancelled, Phase::cancelled, false, false, "N \u2014 cancelled",
         "The card isn't fully backed up \u2014 copy it again in full."},
        {Kind::done, Phase::done, true, true, "N \u2014 safe to format", "Nothing new to copy."},
        {Kind::problem, Phase::done, false, true, "N \u2014 safe to eject, don't format yet", "The backup isn't complete yet."},
        {Kind::problem, Phase::done, false, false, "N \u2014 don't eject the card yet", "The backup isn't complete yet."},
    };
    for (const Case& c : cases) {
        const auto [title, text] = JobCardState::headline(c.kind, "N", status(c.phase, c.safeFormat, c.safeEject), std::nullopt, {});
        EXPECT_EQ(title, c.wantTitle);
        EXPECT_EQ(text, c.wantText);
    }
    // A problem with a report.
    tarvo::TarvoReport r = goodReport();
    JobStatus s = status(Phase::done, false, true);
    r.verifyPending = true;
    EXPECT_EQ(JobCardState::headline(Kind::problem, "N", s, r, {"A", "B"}).second, "The verification hasn't finished yet.");
    r.verifyPending.reset();
    EXPECT_EQ(JobCardState::headline(Kind::problem, "N", s, r, {"A", "B"}).second,
              "The verification result isn't written on every destination yet.");
    s.warning = "a warning";
    EXPECT_EQ(JobCardState::headline(Kind::problem, "N", s, r, {"A", "B"}).second, "a warning");
    r.verified = false;
    for (auto& f : r.files) f.destinations = {"written", "written"};
    const auto unverified = JobCardState::headline(Kind::problem, "N", s, r, {"A", "B"});
    EXPECT_EQ(unverified.first, QString::fromUtf8("N \u2014 copied without verification"));
    EXPECT_EQ(unverified.second, "Without verification you can't be sure the data on the disk is good.");
}

TEST(JobsCardStateTexts, ProblemTextTable)
{
    tarvo::TarvoReport r = goodReport(0, 2);
    r.files = {fileEntry("a", {}, {}, QString("source: EIO")), fileEntry("b", {"failed", "failed"})};
    EXPECT_EQ(JobCardState::problemText(r, {"A", "B"}),
              "1 file couldn't be read from the card. Not matching the card: A 1 file, B 1 file.");
    r.files = {fileEntry("b", {"failed", "verified"})};
    EXPECT_EQ(JobCardState::problemText(r, {"A", "B"}), "1 file on A doesn't match the card. B is fine.");
    r.files = {fileEntry("b", {"failed", "verified", "verified"}), fileEntry("c", {"failed", "verified", "verified"})};
    EXPECT_EQ(JobCardState::problemText(r, {"A", "B", "C"}), "2 files on A don't match the card. B and C are fine.");
    // Failed files that no destination name explains.
    r.files = {fileEntry("b", {"verified", "verified", "failed"})};
    EXPECT_EQ(JobCardState::problemText(r, {"A", "B"}), QString::fromUtf8("1 file failed \u2014 see the report."));
}

TEST(JobsCardStateTexts, SafeText)
{
    // Small counts in words: never "All 2 files" nor "on 2 disks" for every disk there is.
    const struct {
        int files, disks;
        const char* text;
    } cases[] = {
        {1, 1, "The file is on 1 disk and verified (xxHash64)."},
        {1, 2, "The file is on both disks and verified (xxHash64)."},
        {2, 1, "Both files are on 1 disk and verified (xxHash64)."},
        {2, 2, "Both files are on both disks and verified (xxHash64)."},
        {3, 2, "All 3 files are on both disks and verified (xxHash64)."},
        {2, 3, "Both files are on all 3 disks and verified (xxHash64)."},
        {240, 4, "All 240 files are on all 4 disks and verified (xxHash64)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JobCardState::safeText(c.files, c.disks), QString::fromUtf8(c.text)) << c.files << " files, " << c.disks << " disks";
}

TEST(JobsCardStateTexts, SummaryFigures)
{
    tarvo::TarvoReport r = goodReport();
    QList<SummaryField> s = JobCardState::summaryFields(r, std::nullopt);
    ASSERT_EQ(s.size(), 4);
    EXPECT_EQ(s[0], (SummaryField {"Copy", "100 MB/s"}));
    EXPECT_EQ(s[1], (SummaryField {"Verify", "100 MB/s"}));
    EXPECT_EQ(s[2], (SummaryField {"Proxy", "off"}));
    EXPECT_EQ(s[3].label, "Total");
    // A finish, an append or a cancelled backup: what this run moved, not the whole card.
    r.copiedBytes = 30000000;
    r.readBackBytes = 3000000;
    s = JobCardState::summaryFields(r, std::nullopt);
    EXPECT_EQ(s[0], (SummaryField {"Copy", "10 MB/s"}));
    EXPECT_EQ(s[1], (SummaryField {"Verify", "1 MB/s"}));
    // A card whose reads stalled: a few megabytes over hours moved, which is no "0 MB/s".
    {
        tarvo::TarvoReport stalled = goodReport();
        stalled.copiedBytes = 2000000;
        stalled.copyFinished = stalled.started.addSecs(3 * 3600);
        EXPECT_EQ(JobCardState::summaryFields(stalled, std::nullopt)[0], (SummaryField {"Copy", "under 1 MB/s"}));
    }
    // A finish that found everything copied only proves the copies: no copy speed, the
    // verification's own.
    r.copiedBytes = 0;
    s = JobCardState::summaryFields(r, std::nullopt);
    EXPECT_EQ(s[0], (SummaryField {"Copy", QString::fromUtf8("\u2014")}));
    EXPECT_EQ(s[1], (SummaryField {"Verify", "1 MB/s"}));
    r.copyFinished = r.started;
    r.verified = false;
    s = JobCardState::summaryFields(r, 125);
    EXPECT_EQ(s[0].value, QString::fromUtf8("\u2014"));
    EXPECT_EQ(s[1].value, "off");
    EXPECT_EQ(s[3].value, Fmt::duration(125));
    // Proxies: camera proxies and quietly skipped clips are not needed.
    r.proxy = tarvo::ProxySettings();
    r.proxy->enabled = true;
    auto clip = [](bool cameraProxy, tarvo::ProxyStatus st, std::optional<QString> note) {
        tarvo::ClipEntry e;
        e.clip.isCameraProxy = cameraProxy;
        e.proxyStatus = st;
        e.proxyNote = note;
        return e;
    };
    r.clips = {clip(false, tarvo::ProxyStatus::done, {}), clip(false, tarvo::ProxyStatus::failed, QString("x")),
               clip(true, tarvo::ProxyStatus::done, {}), clip(false, tarvo::ProxyStatus::skipped, {}),
               clip(false, tarvo::ProxyStatus::skipped, QString("unsupported codec"))};
    EXPECT_EQ(JobCardState::summaryFields(r, 1)[2].value, "1 / 3");
}

TEST(JobsCardStateTexts, FailedRowsAndMore)
{
    tarvo::TarvoReport r = goodReport(0, 2);
    r.files = {
        fileEntry("a", {"failed", "verified"}, {QString("HASH MISMATCH x"), std::nullopt}),
        fileEntry("b", {"failed", "failed"}, {QString("size mismatch"), QString("verify: EIO")}),
        fileEntry("c", {"failed", "failed"}, {tarvo::TarvoEngine::cardChangedWhilePaused, QString("job cancelled")}),
        fileEntry("d", {"failed", "pending"}, {QString("source: gone"), std::nullopt}),
        fileEntry("e", {"failed"}, {QString("ENOSPC")}, std::nullopt),
        fileEntry("f", {"failed", "failed"}, {std::nullopt, QString("MD5 MISMATCH")}),
    };
    const QList<FailedFileRow> rows = JobCardState::failedRows(r, {"A", "B"});
    ASSERT_EQ(rows.size(), 5);
    auto texts = [](const FailedFileRow& row) {
        QStringList t;
        for (const auto& d : row.disks) t << d.text;
        return t.join(" | ");
    };
    EXPECT_EQ(texts(rows[0]), QString::fromUtf8("A \u2014 hash | B \u2713"));
    EXPECT_TRUE(rows[0].disks[1].ok);
    EXPECT_EQ(texts(rows[1]), QString::fromUtf8("A \u2014 size | B \u2014 read"));
    EXPECT_EQ(texts(rows[2]), QString::fromUtf8("A \u2014 card | B \u2014 cancelled"));
    EXPECT_EQ(texts(rows[3]), QString::fromUtf8("A \u2014 card | B \u2014 not copied"));
    EXPECT_EQ(texts(rows[4]), QString::fromUtf8("A \u2014 write | B \u2014 not copied"));
    EXPECT_FALSE(JobCardState::moreFiles(5));
    EXPECT_EQ(JobCardState::moreFiles(6), QString::fromUtf8("\u2026 and 1 more file in the report"));
    EXPECT_EQ(JobCardState::moreFiles(8), QString::fromUtf8("\u2026 and 3 more files in the report"));

    // A source error marks every disk "card".
    r.files = {fileEntry("z", {"pending", "pending"}, {}, QString("EIO"))};
    EXPECT_EQ(texts(JobCardState::failedRows(r, {"A", "B"})[0]), QString::fromUtf8("A \u2014 card | B \u2014 card"));

    // A disk refused before the copy, for two names of the card it would take for one, failed
    // every file for that: its rows say so, not "write".
    const QString refusal = tarvo::Msg::namesDifferOnlyByCase("CLIPS/A.MOV", "CLIPS/a.mov");
    r.files = {fileEntry("CLIPS/A.MOV", {"verified", "failed"}, {std::nullopt, refusal}),
               fileEntry("CLIPS/a.mov", {"verified", "failed"}, {std::nullopt, refusal})};
    for (const FailedFileRow& row : JobCardState::failedRows(r, {"A", "B"}))
        EXPECT_EQ(texts(row), QString::fromUtf8("A \u2713 | B \u2014 letter case"));
}

TEST(JobsCardState, CancelledGetsThumbsButNoSummary)
{
    JobView v = doneView();
    v.status.phase = Phase::cancelled;
    v.report->files[0].destinations[0] = "failed";
    v.thumbs = {ClipThumb {0, "C1", QImage()}};
    v.moreThumbs = 2;
    const JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.kind, Kind::cancelled);
    EXPECT_EQ(s.thumbs.size(), 1);
    EXPECT_EQ(s.moreThumbs, 2);
    EXPECT_TRUE(s.summary.isEmpty());
    EXPECT_TRUE(s.failed.isEmpty());
}

TEST(JobsCardState, ProblemCardListsFailedFiles)
{
    JobView v = doneView();
    v.report->files.clear();
    for (int i = 0; i < 6; ++i) v.report->files << fileEntry("f" + QString::number(i), {"failed", "verified"});
    JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.kind, Kind::problem);
    EXPECT_EQ(s.failed.size(), 5);
    EXPECT_TRUE(s.moreFailed);
    EXPECT_EQ(s.summary.size(), 4);
    v.report->files.removeLast();
    s = JobCardState::make(v);
    EXPECT_EQ(s.failed.size(), 5);
    EXPECT_FALSE(s.moreFailed);
}

TEST(JobsCardStateTexts, Rows)
{
    JobView v;
    v.status = status(Phase::copying);
    EXPECT_TRUE(JobCardState::transferRows(v, {"A"}).isEmpty());
    EXPECT_EQ(JobCardState::fileLine(v.status, std::nullopt), std::make_pair(QString("Copying"), QString()));

    tarvo::ProgressSnapshot c;
    c.totalBytes = 100;
    c.readBytes = 50;
    c.writtenBytes = {40};
    c.verifiedBytes = {10, 20};
    c.totalFiles = 120;
    c.fileIndex = 120;
    c.currentFile = "DCIM/100/C0001.MP4";
    v.status.copy = c;
    v.readRate = 80e6;
    v.destRates = {70e6};
    tarvo::ChainElement card {"Card", "Reader", "USB 3.2 Gen 2, 10 Gb/s", QString("USB 10G"), 1000.0, 250.0, {}, {}};
    v.chain = QList<tarvo::ChainElement> {card};
    QList<TransferRow> rows = JobCardState::transferRows(v, {"A", "B"});
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].name, "Card read");
    EXPECT_EQ(rows[0].rate, "80 MB/s");
    EXPECT_DOUBLE_EQ(rows[0].share, 0.5);
    EXPECT_EQ(rows[0].tooltip, QString::fromUtf8("Card Reader \u2014 USB 3.2 Gen 2, 10 Gb/s"));
    EXPECT_EQ(rows[0].link, QString::fromUtf8("Reader \u00b7 USB 3.2 Gen 2 \u00b7 10 Gb/s"));
    EXPECT_DOUBLE_EQ(*rows[0].linkUse, 0.25);
    EXPECT_EQ(rows[2].rate, JobCardState::noRate);  // no rate yet for the second disk
    EXPECT_DOUBLE_EQ(rows[2].share, 0);
    EXPECT_FALSE(rows[2].tooltip);      // beyond the chain
    EXPECT_EQ(JobCardState::fileLine(v.status, std::nullopt).first, "File 120 / 120");
    EXPECT_EQ(JobCardState::fileLine(v.status, std::nullopt).second, "C0001.MP4");

    v.status.paused = true;
    rows = JobCardState::transferRows(v, {"A"});
    EXPECT_EQ(rows[0].rate, QString::fromUtf8("\u2014"));
    EXPECT_FALSE(rows[0].linkUse);
    EXPECT_DOUBLE_EQ(rows[0].share, 0.5);

    v.status.paused = false;
    v.status.phase = Phase::verifying;
    rows = JobCardState::transferRows(v, {"A", "B"});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].name, "A");
    EXPECT_DOUBLE_EQ(rows[1].share, 0.2);
    EXPECT_EQ(JobCardState::fileLine(v.status, std::nullopt).second, "30 B / 200 B");

    // Verification beside the proxy render.
    v.status.phase = Phase::proxies;
    v.status.verifyInProxy = true;
    EXPECT_TRUE(JobCardState::transferRows(v, {"A", "B"}).isEmpty());
    v.status.verifyTotalByDest = {100, 100};
    v.status.verifyDoneByDest = {50};
    v.verifyRates = {20e6};
    rows = JobCardState::transferRows(v, {"A", "B"});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].rate, "20 MB/s");
    EXPECT_DOUBLE_EQ(rows[0].share, 0.5);
    EXPECT_DOUBLE_EQ(rows[1].share, 0);
}

TEST(JobsCardStateTexts, FileLineTable)
{
    JobStatus s = status(Phase::proxies);
    s.clipIndex = 1;
    s.clipCount = 4;
    s.clipName = "A001C002";
    s.clipFraction = 0.125;
    EXPECT_EQ(JobCardState::fileLine(s, std::nullopt), std::make_pair(QString("Proxy 2 / 4"), QString::fromUtf8("A001C002 \u00b7 13 %")));
    s.clipFraction = 0.124;
    EXPECT_EQ(JobCardState::fileLine(s, std::nullopt).second, QString::fromUtf8("A001C002 \u00b7 12 %"));
    s.phase = Phase::analyzing;
    EXPECT_EQ(JobCardState::fileLine(s, std::nullopt), std::make_pair(QString("Clip 2 / 4"), QString("A001C002")));
    s.phase = Phase::flushing;
    EXPECT_EQ(JobCardState::fileLine(s, std::nullopt).first, "Flushing disk caches");
    s.phase = Phase::reporting;
    EXPECT_EQ(JobCardState::fileLine(s, std::nullopt).first, "Writing the report");
    s.phase = Phase::verifying;
    EXPECT_EQ(JobCardState::fileLine(s, std::nullopt), std::make_pair(QString("Verifying"), QString()));
    // A finish of an interrupted backup completes its verification, and says so.
    s.finishesInterrupted = true;
    EXPECT_EQ(JobCardState::fileLine(s, std::nullopt), std::make_pair(QString("Finishing verification"), QString()));
    s.finishesInterrupted = false;
    s.phase = Phase::finishingVerification;
    EXPECT_EQ(JobCardState::fileLine(s, std::nullopt), std::make_pair(QString("Finishing verification"), QString()));
    s.verifyDone = 1500000;
    s.verifyTotal = 3000000;
    EXPECT_EQ(JobCardState::fileLine(s, std::nullopt).first, "Finishing verification");
    EXPECT_EQ(JobCardState::fileLine(s, std::nullopt).second, Fmt::bytes(1500000) + " / " + Fmt::bytes(3000000));
    // A finish reading its copies back counts the copies read on every disk, as the bytes are
    // counted: four files on two disks are eight copies.
    s.verifyFiles = 8;
    s.verifyFilesDone = 5;
    EXPECT_EQ(JobCardState::fileLine(s, std::nullopt).second,
              QString::fromUtf8("5 / 8 copies \u00b7 ") + Fmt::bytes(1500000) + " / " + Fmt::bytes(3000000));
    s.verifyFiles = 1;
    s.verifyFilesDone = 0;
    EXPECT_EQ(JobCardState::fileLine(s, std::nullopt).second,
              QString::fromUtf8("0 / 1 copy \u00b7 ") + Fmt::bytes(1500000) + " / " + Fmt::bytes(3000000));
}

// The name on the file line stands alone there: one that could turn the line (right-to-left
// letters, a direction control) is isolated, so that the line keeps its left-to-right start; a
// plain one carries no marks.
TEST(JobsCardStateTexts, TheFileLineIsolatesOnlyANameThatCouldTurnIt)
{
    const QString hebrew = QString::fromUtf8("\u05E9\u05D1\u05EA_001.MOV");
    const QString fsi = QString(QChar(0x2068)), pdi = QString(QChar(0x2069));
    const struct {
        QString name;
        QString shown;
    } names[] = {
        {"A001C002.MOV", "A001C002.MOV"},
        {hebrew, fsi + hebrew + pdi},
        {QString::fromUtf8("A001\u202Evom.exe"), fsi + tarvo::Texts::inStoredOrder(QString::fromUtf8("A001\u202Evom.exe")) + pdi},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name.toStdString());
        JobStatus s = status(Phase::analyzing);
        s.clipIndex = 0;
        s.clipCount = 2;
        s.clipName = n.name;
        EXPECT_EQ(JobCardState::fileLine(s, std::nullopt), std::make_pair(QString("Clip 1 / 2"), n.shown));
        s.phase = Phase::proxies;
        s.clipFraction = 0.5;
        EXPECT_EQ(JobCardState::fileLine(s, std::nullopt).second, n.shown + QString::fromUtf8(" \u00b7 50 %"));
        s.phase = Phase::copying;
        tarvo::ProgressSnapshot c;
        c.totalFiles = 2;
        c.currentFile = "CLIPS/" + n.name;
        s.copy = c;
        EXPECT_EQ(JobCardState::fileLine(s, std::nullopt).second, n.shown);
    }
}

// A live row shows a rate only once one is measured: before the first move of its counter (the
// first seconds of a copy, of a verification, of a finish's read-back), and once it stood still
// long enough for its rate to reach nothing, it shows none rather than "0 MB/s"; a rate too small
// to round to a megabyte is "under 1 MB/s".
TEST(JobsCardStateTexts, LiveRowsShowNoRateWhereNothingIsMeasured)
{
    const QString none = JobCardState::noRate;
    const struct {
        const char* what;
        Phase phase;
        bool verifyInProxy;
        double read;
        QList<double> dest;
        QList<double> verify;
        QStringList rates;
    } cases[] = {
        {"a copy's first seconds", Phase::copying, false, 0, {0, 0}, {}, {none, none, none}},
        {"a copy, one disk silent", Phase::copying, false, 80e6, {80e6, 0}, {}, {"80 MB/s", "80 MB/s", none}},
        {"a copy, crawling", Phase::copying, false, 0.3e6, {0.3e6, 0.3e6}, {},
         {"under 1 MB/s", "under 1 MB/s", "under 1 MB/s"}},
        {"a verification's first seconds", Phase::verifying, false, 0, {0, 0}, {}, {none, none}},
        {"the verification beside the proxies, at its start", Phase::proxies, true, 0, {}, {0, 0}, {none, none}},
        {"a finish's read-back, at its start", Phase::finishingVerification, false, 0, {}, {0, 0}, {none, none}},
        {"a finish's read-back", Phase::finishingVerification, false, 0, {}, {150e6, 0}, {"150 MB/s", none}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobView v;
        v.status = status(c.phase);
        v.status.verifyInProxy = c.verifyInProxy;
        tarvo::ProgressSnapshot snap;
        snap.totalBytes = 100;
        snap.writtenBytes = {0, 0};
        snap.verifiedBytes = {0, 0};
        v.status.copy = snap;
        v.status.verifyTotalByDest = {100, 100};
        v.status.verifyDoneByDest = {0, 0};
        v.readRate = c.read;
        v.destRates = c.dest;
        v.verifyRates = c.verify;
        QStringList rates;
        for (const TransferRow& r : JobCardState::transferRows(v, {"A", "B"})) rates << r.rate;
        EXPECT_EQ(rates, c.rates);
    }
}

TEST(JobsCardStateTexts, BrakeSentences)
{
    tarvo::ChainElement card {"Card", "Reader", "USB", QString("USB 5G"), 400.0, 100, {}, {}};
    tarvo::ChainElement d1 {"Disk 1", "SSD", "USB", std::nullopt, std::nullopt, 100, {}, {}};
    tarvo::ChainElement d2 {"Disk 2", "HDD", "USB", QString("USB 480M"), 40.0, 38, {}, {}};
    const QList<tarvo::ChainElement> chain {card, d1, d2};
    EXPECT_EQ(JobCardState::brakeSentence(tarvo::Brake {0, 1, 0.85}, chain, {"A"}),
              "Slowest link: card reader (USB 5G). The disk could go faster.");
    EXPECT_EQ(JobCardState::brakeSentence(tarvo::Brake {0, 1, 0.9}, chain, {"A", "B"}),
              QString::fromUtf8("Slowest link: card reader (USB 5G \u2014 the link is full). The disks could go faster."));
    EXPECT_EQ(JobCardState::brakeSentence(tarvo::Brake {1, 1, std::nullopt}, chain, {"A"}),
              "Slowest link: disk A. The card could be read faster.");
    EXPECT_EQ(JobCardState::brakeSentence(tarvo::Brake {2, 1, 0.95}, chain, {"A"}),
              QString::fromUtf8("Slowest link: disk Disk 2 (USB 480M \u2014 the link is full). The card could be read faster."));
    EXPECT_FALSE(JobCardState::brakeSentence(tarvo::Brake {3, 1, 0.95}, chain, {"A"}));
    EXPECT_FALSE(JobCardState::brakeSentence(tarvo::Brake {-1, 1, 0.95}, chain, {"A"}));
    EXPECT_FALSE(JobCardState::brakeSentence(std::nullopt, chain, {"A"}));
}

TEST(JobsCardStateTexts, Remaining)
{
    EXPECT_EQ(JobCardState::remainingText(Phase::verifying, 3725), QString::fromUtf8("~1:02:05 left \u00b7 verify"));
    EXPECT_FALSE(JobCardState::remainingText(Phase::flushing, 10));
    EXPECT_FALSE(JobCardState::remainingText(Phase::copying, std::nullopt));
    EXPECT_EQ(JobCardState::remainingText(Phase::checking, 42), QString::fromUtf8("~0:42 left \u00b7 check"));
}

// A card that does not answer while the job reads it (the check before an append or a finish,
// the copy) holds the job inside a read of it: the card says so, with no rate of nothing, no time
// left and no card reader named as merely the slowest link. Once the job no longer reads the
// card (the read-back, the proxies) the card's silence changes nothing the job shows.
TEST(JobsCardState, ACardThatDoesNotAnswerWhileTheJobReadsItSaysSo)
{
    struct Case {
        Phase phase;
        bool silent;
        bool said;
    };
    const Case cases[] = {{Phase::copying, true, true},    {Phase::checking, true, true},
                          {Phase::copying, false, false},  {Phase::verifying, true, false},
                          {Phase::proxies, true, false},   {Phase::flushing, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(tarvo::JobStatus::rawValue(c.phase).toStdString() + (c.silent ? " silent" : " answering"));
        JobView v = jobcards::runningView();
        v.status.phase = c.phase;
        v.readRate = 0;
        v.brake = tarvo::Brake {0, 0, 0.0};
        v.cardSilent = c.silent;
        // What the disks got before the card went silent still decays in their windows.
        v.destRates = {12e6, 0.3e6};
        const JobCardState s = JobCardState::make(v);
        EXPECT_EQ(s.kind, Kind::running);
        EXPECT_EQ(s.cardProblem.has_value(), c.said);
        if (c.said) {
            EXPECT_EQ(*s.cardProblem, tarvo::CardExaminer::notAnswering());
            EXPECT_FALSE(s.brake) << s.brake->toStdString();
            EXPECT_FALSE(s.remaining);
            EXPECT_EQ(s.toMap().value("cardProblem").toString(), tarvo::CardExaminer::notAnswering());
            // No row shows a rate: the card gives nothing and the disks get nothing.
            for (const TransferRow& r : s.rows) {
                EXPECT_EQ(r.rate, JobCardState::noRate) << r.name.toStdString();
                if (r.id == 0) EXPECT_FALSE(r.linkUse);
            }
        } else if (c.phase == Phase::copying) {
            // A card that answers and is merely slow is what the card reader's link says.
            ASSERT_TRUE(s.brake);
            EXPECT_TRUE(s.brake->startsWith(QStringLiteral("Slowest link: card reader"))) << s.brake->toStdString();
            ASSERT_FALSE(s.rows.isEmpty());
            EXPECT_EQ(s.rows.first().rate, JobCardState::noRate);
        }
    }
}

// A disk that a call of the running job waits on longer than a disk answers a plain question, in
// the while before the run gives it up (a step before the copy, a write, the flush, the
// read-back's open or a read), is not named as merely the slowest link: the card says which disk
// it waits for, how long so far and when it is given up. One given up says so on its row; a pause
// or a disk that answers changes nothing.
TEST(JobsCardState, ADiskThatKeepsTheRunWaitingIsNamedWithItsWait)
{
    const double limit = tarvo::ChildStat::answerLimit;
    using Wait = tarvo::ProgressSnapshot::DiskWait;
    // The slowest link the meter names, as the card says it while every disk answers.
    const char* slowest = "Slowest link: disk RAID_B (USB 5 Gbit/s \u2014 the link is full). The card could be read faster.";
    struct Case {
        const char* what;
        Phase phase;
        QList<Wait> waits;
        QStringList problems;
        bool paused;
        const char* brake;
    };
    const Case cases[] = {
        {"both answer", Phase::copying, {{0.2, 60}, {1.5, 60}}, {"", ""}, false, slowest},
        {"just under the limit", Phase::copying, {{0, 0}, {limit - 0.01, 60}}, {"", ""}, false, slowest},
        {"the second waited on", Phase::copying, {{0, 0}, {limit + 20.7, 60}}, {"", ""}, false,
         "Waiting for disk RAID_B to answer: 25 s so far. Check the disk and its cable; it is given up after 60 s."},
        {"both waited on", Phase::copying, {{limit, 60}, {59, 60}}, {"", ""}, false,
         "Waiting for disks SHUTTLE_A and RAID_B to answer: 59 s so far. Check the disks and their cables; they are "
         "given up after 60 s."},
        {"a step before the copy, within a look's bound", Phase::copying, {{0, 0}, {5, 5}}, {"", ""}, false,
         "Waiting for disk RAID_B to answer: 5 s so far. Check the disk and its cable; it is given up after 5 s."},
        // The checks before the copy ask within a look's bound: named from half of it.
        {"a look before the copy, half its bound", Phase::copying, {{0, 0}, {3, 5}}, {"", ""}, false,
         "Waiting for disk RAID_B to answer: 3 s so far. Check the disk and its cable; it is given up after 5 s."},
        {"a look before the copy, under half its bound", Phase::copying, {{0, 0}, {2, 5}}, {"", ""}, false, slowest},
        {"in the flush", Phase::flushing, {{0, 0}, {30, 60}}, {"", ""}, false,
         "Waiting for disk RAID_B to answer: 30 s so far. Check the disk and its cable; it is given up after 60 s."},
        {"in the read-back", Phase::verifying, {{12, 60}, {0, 0}}, {"", ""}, false,
         "Waiting for disk SHUTTLE_A to answer: 12 s so far. Check the disk and its cable; it is given up after 60 s."},
        {"the waited one given up", Phase::copying, {{0, 0}, {0, 0}}, {"", tarvo::TarvoEngine::diskHungDuringCopy}, false,
         slowest},
        {"a given-up one still in its call", Phase::verifying, {{0, 0}, {70, 60}}, {"", tarvo::TarvoEngine::diskHungDuringReadBack},
         false, ""},
        {"paused", Phase::copying, {{0, 0}, {30, 60}}, {"", ""}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JobView v = jobcards::runningView();
        v.status.phase = c.phase;
        v.status.paused = c.paused;
        v.status.copy->diskWaits = c.waits;
        v.status.copy->destProblems = c.problems;
        const JobCardState s = JobCardState::make(v);
        EXPECT_EQ(s.kind, Kind::running);
        EXPECT_EQ(s.brake.value_or(QString()), QString::fromUtf8(c.brake));
        EXPECT_EQ(s.toMap().value("brake").toString(), QString::fromUtf8(c.brake));
    }
}

// A card whose copy has handed over its last bytes while a disk still holds the file reads no
// 100 %: the copy is not done until the disk answers.
TEST(JobsCardState, AFileStillOutOnADiskIsNotShownDone)
{
    using Wait = tarvo::ProgressSnapshot::DiskWait;
    const struct {
        const char* what;
        QList<Wait> waits;
        int percent;
    } cases[] = {
        {"every disk answers", {{0, 0}, {0.5, 60}}, 100},
        {"a disk holds the last file", {{0, 0}, {30, 60}}, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobView v = jobcards::runningView();
        v.phaseProgress = 1.0;
        v.status.copy->diskWaits = c.waits;
        const JobCardState s = JobCardState::make(v);
        ASSERT_TRUE(s.percent);
        EXPECT_EQ(*s.percent, c.percent);
    }
}

// A thumbnail's caption and accessible name: a plain clip name as it is (a screen reader reads
// no invisible marks, a copied name names the clip); one that could turn its line isolated.
TEST(JobsCardState, ThumbnailNamesAreIsolatedOnlyWhereTheyCouldTurnTheLine)
{
    JobView v = doneView();
    const QString rtl = QString::fromUtf8("\u05d0\u05d1C002");
    v.thumbs = {ClipThumb {0, "A001C001", QImage()}, ClipThumb {1, rtl, QImage()}};
    const QVariantList thumbs = JobCardState::make(v).toMap().value("thumbs").toList();
    ASSERT_EQ(thumbs.size(), 2);
    EXPECT_EQ(thumbs[0].toMap().value("clip").toString(), "A001C001");
    EXPECT_EQ(thumbs[1].toMap().value("clip").toString(), QChar(0x2068) + rtl + QChar(0x2069));
}

namespace {

// Whatever of the card could tell a user the card is safe: its title, its text, its chips and the
// flags the running card draws its "safe" chips and sentence from.
std::vector<std::string> safeWords(const JobCardState& s)
{
    std::vector<std::string> out;
    for (const QString& t : {s.title, s.text, s.ejectChip ? s.ejectChip->text : QString(),
                             s.formatChip ? s.formatChip->text : QString()})
        if (t.contains(QStringLiteral("safe"), Qt::CaseInsensitive)) out.push_back(t.toStdString());
    if (s.safeWhileRunning) out.push_back("safeWhileRunning");
    if (s.safeFormat) out.push_back("safeFormat");
    return out;
}

} // namespace

// A job that has not ended has no verdict: whatever its steps so far found (the copy verified on
// every disk), a disk may still fail in the reports, the clip pass or the end records. No chip,
// title or sentence of its card says safe, in any step.
TEST(JobsCardState, NothingSaysSafeBeforeTheJobsEnd)
{
    for (const Phase phase : {Phase::checking, Phase::copying, Phase::flushing, Phase::verifying, Phase::reporting,
                              Phase::analyzing, Phase::proxies, Phase::finishingVerification}) {
        SCOPED_TRACE(JobStatus::rawValue(phase).toStdString());
        JobView v = jobcards::runningView();
        v.status.phase = phase;
        v.status.safeToEject = true;
        v.status.safeToFormat = true;
        v.status.copySucceeded = true;
        const JobCardState s = JobCardState::make(v);
        EXPECT_EQ(s.kind, Kind::running);
        EXPECT_EQ(safeWords(s), std::vector<std::string>());
        ASSERT_TRUE(s.ejectChip && s.formatChip);
        EXPECT_EQ(s.ejectChip->text, "Do not eject yet");
        EXPECT_EQ(s.formatChip->text, "Do not format yet");
    }
    // Its end tells the verdict.
    JobView v = doneView();
    const JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.kind, Kind::done);
    ASSERT_TRUE(s.formatChip);
    EXPECT_EQ(s.formatChip->text, "Safe to format");
}

// A step of the job's own after the copy (its reports, its end records, a Finish's reads) held
// on a disk names that disk and how long it has waited, as the copy's wait does: also where the
// status carries no copy at all.
TEST(JobsCardState, AStepHeldAfterTheCopyNamesItsDiskAndItsWait)
{
    using Wait = tarvo::ProgressSnapshot::DiskWait;
    const struct {
        const char* what;
        Phase phase;
        bool copy;
        QList<Wait> waits;
        const char* brake;
    } cases[] = {
        {"the reports", Phase::reporting, true, {{0, 0}, {21.4, 60}},
         "Waiting for disk RAID_B to answer: 21 s so far. Check the disk and its cable; it is given up after 60 s."},
        {"a Finish's read-back, no copy", Phase::finishingVerification, false, {{0, 0}, {42, 60}},
         "Waiting for disk RAID_B to answer: 42 s so far. Check the disk and its cable; it is given up after 60 s."},
        {"the check before a Finish", Phase::checking, false, {{8, 60}, {0, 0}},
         "Waiting for disk SHUTTLE_A to answer: 8 s so far. Check the disk and its cable; it is given up after 60 s."},
        {"the clip pass", Phase::analyzing, false, {{0, 0}, {6, 60}},
         "Waiting for disk RAID_B to answer: 6 s so far. Check the disk and its cable; it is given up after 60 s."},
        {"a look that answers", Phase::reporting, true, {{0, 0}, {1, 60}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobView v = jobcards::runningView();
        v.status.phase = c.phase;
        if (!c.copy) v.status.copy.reset();
        v.status.diskWaits = c.waits;
        v.brake.reset();
        const JobCardState s = JobCardState::make(v);
        EXPECT_EQ(s.brake.value_or(QString()), QString::fromUtf8(c.brake));
    }
}

// A finished backup whose card, put back, holds files no disk has: its card no longer says safe,
// offers no eject, and says why; a finding of no such file leaves the verdict as it was.
TEST(JobsCardState, AFinishedCardPutBackWithFilesOnNoDiskIsNoLongerSafe)
{
    const struct {
        const char* what;
        int64_t onNoDisk;
        bool safe;
        const char* text;
    } cases[] = {
        {"nothing new", 0, true, nullptr},
        {"one new file", 1, false, "The card now holds 1 file that is on no disk \u2014 do not format it before it is copied."},
        {"three", 3, false, "The card now holds 3 files that are on no disk \u2014 do not format it before they are copied."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobView v = doneView();
        v.showEject = true;
        v.filesOnNoDisk = c.onNoDisk;
        const JobCardState s = JobCardState::make(v);
        if (c.safe) {
            EXPECT_EQ(s.kind, Kind::done);
            EXPECT_TRUE(s.showEject);
            continue;
        }
        EXPECT_EQ(s.kind, Kind::problem);
        EXPECT_EQ(safeWords(s), std::vector<std::string>());
        EXPECT_EQ(s.title, "A001 \u2014 don't format the card");
        EXPECT_EQ(s.text, QString::fromUtf8(c.text));
        EXPECT_FALSE(s.showEject);
        ASSERT_TRUE(s.formatChip);
        EXPECT_EQ(s.formatChip->text, "Do not format");
    }
}
