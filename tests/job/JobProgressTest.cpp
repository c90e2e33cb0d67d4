#include "job/JobProgress.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace tarvo;
using P = JobStatus::Phase;

namespace {

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(seconds * 1000));
}

constexpr int64_t kChunk = 64 * 1024;

JobStatus copying(int64_t read, QList<int64_t> written, int64_t total = 1000000000)
{
    JobStatus s;
    s.phase = P::copying;
    ProgressSnapshot snap;
    snap.totalBytes = total;
    snap.readBytes = read;
    snap.writtenBytes = std::move(written);
    snap.currentFile = "/card/CLIP/C0012.MP4";
    s.copy = snap;
    return s;
}

} // namespace

TEST(JobProgress, RatesOverTheLastSecondsTimeLeftAndPause)
{
    JobProgress p(t0);
    auto meter = std::make_shared<BrakeMeter>(kChunk, 4, std::vector<std::optional<double>>{std::nullopt, std::nullopt}, 0.5);
    p.attachBrakeMeter(meter);
    p.update(copying(0, {0, 0}), at(1));
    EXPECT_EQ(p.readRate(), 0);
    EXPECT_EQ(p.destRates(), (QList<double>{0, 0}));
    EXPECT_FALSE(p.eta());

    p.update(copying(100000000, {100000000, 50000000}), at(2));
    EXPECT_DOUBLE_EQ(p.readRate(), 100000000);
    p.update(copying(150000000, {150000000, 40000000}), at(2.2)); // too soon: nothing changes
    EXPECT_DOUBLE_EQ(p.readRate(), 100000000);
    p.update(copying(150000000, {150000000, 40000000}, 950000000), at(3));
    EXPECT_DOUBLE_EQ(p.readRate(), 75000000); // 150 MB over the 2 s since the first reading
    EXPECT_DOUBLE_EQ(p.destRates()[1], 0); // a counter that went back is counted afresh
    // Two seconds of a copy promise no time left yet (its time left is measured further below).
    EXPECT_FALSE(p.eta());
    // The second disk's count started afresh: nothing measured of it yet, which is no "0 MB/s".
    EXPECT_EQ(p.detailText(), QString("Card 75 MB/s \u00b7 D1 75 MB/s \u00b7 D2 \u2014 \u00b7 C0012.MP4"));

    EXPECT_GT(meter->sampleCount(), 0u);
    JobStatus paused = copying(200000000, {200000000, 40000000});
    paused.paused = true;
    paused.pauseStep = "file A002C003.MOV";
    p.update(paused, at(4));
    EXPECT_EQ(p.readRate(), 0);
    EXPECT_EQ(p.destRates(), (QList<double>{0, 0}));
    EXPECT_FALSE(p.eta());
    EXPECT_FALSE(p.brake());
    EXPECT_EQ(meter->sampleCount(), 0u);
    EXPECT_EQ(p.statusText(), "Pausing");
    EXPECT_EQ(p.pauseText(), QString("Pausing (finishing file A002C003.MOV\u2026)"));
    paused.pauseHeld = true;
    p.update(paused, at(5));
    EXPECT_EQ(p.statusText(), "Paused");
    EXPECT_EQ(p.pauseText(), QString("Paused \u2014 Resume continues with the next file."));
    p.update(copying(300000000, {300000000, 100000000}), at(6)); // same phase, rates start afresh
    EXPECT_EQ(p.readRate(), 0);
}

TEST(JobProgress, VerifyingMeasuresTheSlowestDestination)
{
    JobProgress p(t0);
    JobStatus s;
    s.phase = P::verifying;
    ProgressSnapshot snap;
    snap.totalBytes = 1000;
    snap.verifiedBytes = {0, 0};
    s.copy = snap;
    p.update(s, at(1));
    s.copy->verifiedBytes = {300, 100};
    p.update(s, at(2));
    EXPECT_DOUBLE_EQ(p.readRate(), 100);
    EXPECT_DOUBLE_EQ(p.phaseProgress(), 0.2);
}

TEST(JobProgress, Texts)
{
    EXPECT_EQ(JobProgress::etaText(-5), "0:00");
    EXPECT_EQ(JobProgress::etaText(59.9), "0:59");
    EXPECT_EQ(JobProgress::etaText(3599), "59:59");
    EXPECT_EQ(JobProgress::etaText(3600), "1:00:00");
    EXPECT_EQ(JobProgress::etaText(90061), "25:01:01");

    JobProgress p(t0);
    JobStatus s;
    s.phase = P::flushing;
    p.update(s, at(1));
    EXPECT_EQ(p.detailText(), QString("Flushing disk caches\u2026"));
    s.phase = P::proxies;
    s.clipIndex = 2;
    s.clipCount = 12;
    s.clipFraction = 0.456;
    s.clipName = "B001";
    p.update(s, at(2));
    EXPECT_EQ(p.detailText(), QString("Proxy 3/12 \u00b7 B001 \u00b7 46%"));
    s.phase = P::done;
    s.copySucceeded = false;
    p.update(s, at(3));
    EXPECT_EQ(p.statusText(), "Error");
    EXPECT_TRUE(p.isError());
    EXPECT_EQ(p.tone(), CardTone::error);
    ASSERT_TRUE(p.stage2Elapsed());
    EXPECT_DOUBLE_EQ(*p.stage2Elapsed(), 1);

    JobStatus empty;
    empty.paused = true;
    empty.phase = P::copying;
    EXPECT_EQ(JobProgress::pauseText(empty), QString("Pausing\u2026"));
    EXPECT_EQ(JobProgress::cancellingText(P::proxies), QString("Cancelling \u2014 stopping the clip in progress\u2026"));
    EXPECT_EQ(JobProgress::cancellingText(P::done), QString("Cancelling\u2026"));

    TarvoReport r;
    r.started = t0;
    r.copyFinished = t0;
    r.finished = t0.addSecs(2);
    r.totalBytes = 420000000;
    r.verified = true;
    EXPECT_EQ(JobProgress::summaryText(r), QString("copy \u2014 \u00b7 verify 210 MB/s"));
}

TEST(JobProgress, ChipsAndChime)
{
    JobStatus s;
    s.phase = P::done;
    s.safeToEject = true;
    s.safeToFormat = true;
    auto [eject, format] = JobProgress::chips(s, false, 2);
    EXPECT_EQ(eject, (CardChip{"Safe to eject", CardTone::waiting}));
    EXPECT_EQ(format, (CardChip{"Safe to format after checking defects", CardTone::warning}));
    std::tie(eject, format) = JobProgress::chips(s, true, 2);
    EXPECT_EQ(eject, (CardChip{"Safe to eject", CardTone::ok}));
    EXPECT_EQ(format, (CardChip{"Safe to format", CardTone::ok}));
    EXPECT_TRUE(JobProgress::chime(s));
    s.warning = "x";
    EXPECT_FALSE(JobProgress::chime(s));

    s.phase = P::finishingVerification;
    s.safeToFormat = false;
    std::tie(eject, format) = JobProgress::chips(s, false, 0);
    EXPECT_EQ(format, (CardChip{"Verifying\u2026", CardTone::waiting}));
    s.phase = P::waiting;
    s.safeToEject = false;
    std::tie(eject, format) = JobProgress::chips(s, false, 0);
    EXPECT_EQ(eject, (CardChip{"Do not eject", CardTone::error}));
    EXPECT_EQ(format, (CardChip{"Do not format", CardTone::error}));
}

namespace {

JobStatus checking(bool whole, int64_t filesDone, int64_t files, int64_t bytesDone = 0, int64_t bytes = 0)
{
    JobStatus s;
    s.phase = P::checking;
    s.check = JobStatus::Check{whole, filesDone, files, bytesDone, bytes};
    return s;
}

} // namespace

// Before an append or a finish copies, the card's files are compared with the backup (counted in
// files), then a finish reads again the files it takes from the interrupted run (counted in
// bytes): each part shows its progress and a time left of its own.
TEST(JobProgress, TheCheckBeforeAnAppendOrAFinishShowsItsProgressAndTimeLeft)
{
    JobProgress p(t0);
    p.update(checking(false, 0, 400), at(1));
    EXPECT_TRUE(p.isRunning());
    EXPECT_EQ(p.tone(), CardTone::active);
    EXPECT_FALSE(p.eta());
    p.update(checking(false, 100, 400), at(2));
    EXPECT_DOUBLE_EQ(p.phaseProgress(), 0.25);
    ASSERT_TRUE(p.eta());
    EXPECT_DOUBLE_EQ(*p.eta(), 3);
    EXPECT_EQ(p.detailText(), QString("Comparing with the earlier backup \u00b7 100 / 400 files \u00b7 0:03 left"));

    // Comparing a card of few large clips counts their bytes: the first clip's samples move it.
    JobProgress clips(t0);
    clips.update(checking(false, 0, 7, 0, 1000000000), at(1));
    clips.update(checking(false, 0, 7, 300000000, 1000000000), at(2));
    EXPECT_DOUBLE_EQ(clips.phaseProgress(), 0.3);
    ASSERT_TRUE(clips.eta());
    EXPECT_EQ(clips.detailText(),
              QString("Comparing with the earlier backup \u00b7 0 / 7 files \u00b7 300 MB / 1.00 GB \u00b7 0:02 left"));

    // The whole reads: a new rate, in bytes.
    p.update(checking(true, 0, 10, 0, 1000000000), at(3));
    EXPECT_DOUBLE_EQ(p.phaseProgress(), 0);
    EXPECT_FALSE(p.eta());
    p.update(checking(true, 2, 10, 200000000, 1000000000), at(5));
    EXPECT_DOUBLE_EQ(p.phaseProgress(), 0.2);
    ASSERT_TRUE(p.eta());
    EXPECT_DOUBLE_EQ(*p.eta(), 8);
    EXPECT_EQ(p.detailText(),
              QString("Reading the card's files again \u00b7 2 / 10 files \u00b7 200 MB / 1.00 GB "
                      "\u00b7 0:08 left"));
    // The copies no record stands for are read with the card's files: the words say so, as the
    // figures count them.
    JobStatus withCopies = checking(true, 2, 10, 200000000, 1000000000);
    withCopies.check->copies = true;
    EXPECT_EQ(JobProgress::checkLabel(*withCopies.check), QString("Reading the card's files and their copies again"));
    EXPECT_EQ(JobProgress::cancellingText(P::checking),
              QString("Cancelling \u2014 stopping the check of the earlier backup; nothing was copied\u2026"));

    // The copy after it starts its own time left.
    p.update(copying(0, {0, 0}), at(6));
    EXPECT_FALSE(p.eta());
}

// Between the end of the check and the job's next step (the space check, the records of a backup
// with nothing new), and before the check has figures, the card claims no time left: not the
// "~0:00" of a check that has ended, while the job still works.
TEST(JobProgress, NoTimeLeftIsClaimedWhileTheCheckDoesNotKnowIt)
{
    JobProgress p(t0);
    JobStatus before;
    before.phase = P::checking;
    p.update(before, at(1));
    EXPECT_FALSE(p.eta());
    p.update(checking(false, 0, 400), at(2));
    p.update(checking(false, 200, 400), at(3));
    ASSERT_TRUE(p.eta());
    p.update(checking(false, 400, 400), at(4));
    EXPECT_DOUBLE_EQ(p.phaseProgress(), 1);
    EXPECT_FALSE(p.eta());
    for (int i = 0; i < 8; ++i) {
        p.update(checking(false, 400, 400), at(5 + i));
        EXPECT_FALSE(p.eta());
    }
    // A check without figures (as a job left it once it was planned) claims none either.
    p.update(checking(false, 200, 400), at(20));
    p.update(checking(false, 300, 400), at(21));
    ASSERT_TRUE(p.eta());
    p.update(before, at(22));
    EXPECT_FALSE(p.eta());
    EXPECT_EQ(p.detailText(), QString("Checking the earlier backup\u2026"));
}

// A card or disk that stops answering leaves the rate decaying towards nothing: no time left is
// promised once nothing has moved for a while, in the copy as in the check.
TEST(JobProgress, NoTimeLeftWhileNothingMoves)
{
    struct Case {
        const char* name;
        std::function<JobStatus(int64_t)> at;
    };
    const QList<Case> cases{
        {"copy", [](int64_t n) { return copying(n, {n, n}); }},
        {"check", [](int64_t n) { return checking(true, 0, 3, n, 1000000000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobProgress p(t0);
        // A copy's time left is shown once it has been measured for a while.
        const double m = JobProgress::etaMeasuredSeconds;
        p.update(c.at(0), at(1));
        p.update(c.at(100000000), at(2 + m));
        ASSERT_TRUE(p.eta());
        // Stalled, but not for long: the time left stays.
        p.update(c.at(100000000), at(3 + m));
        p.update(c.at(100000000), at(2 + m + JobProgress::stalledSeconds));
        EXPECT_TRUE(p.eta());
        p.update(c.at(100000000), at(3 + m + JobProgress::stalledSeconds));
        EXPECT_FALSE(p.eta());
        for (int i = 0; i < 100; ++i)
            p.update(c.at(100000000), at(4 + m + JobProgress::stalledSeconds + i));
        EXPECT_FALSE(p.eta());
        // It moves again: a time left again.
        p.update(c.at(150000000), at(200));
        EXPECT_TRUE(p.eta());
    }
}

// A destination given up during the copy stands still for good: the read-back's rate and time
// left follow the destinations still in the run, and the slowest link never names the disk that
// failed.
TEST(JobProgress, ADestinationGivenUpHoldsNeitherTheRateNorTheSlowestLink)
{
    {
        JobProgress p(t0);
        JobStatus s;
        s.phase = P::verifying;
        ProgressSnapshot snap;
        snap.totalBytes = 1000000000;
        snap.verifiedBytes = {0, 0};
        snap.destProblems = {"", ""};
        s.copy = snap;
        s.copy->totalBytes = 10000000000;
        p.update(s, at(1));
        s.copy->verifiedBytes = {3000000000, 100000000};
        s.copy->destProblems = {"", "the disk stopped responding"};
        p.update(s, at(11));
        EXPECT_DOUBLE_EQ(p.readRate(), 300000000);
        ASSERT_TRUE(p.eta());
        EXPECT_NEAR(*p.eta(), 7000.0 / 300.0, 1e-9);
    }
    {
        JobProgress p(t0);
        p.attachBrakeMeter(std::make_shared<BrakeMeter>(
            kChunk, 4, std::vector<std::optional<double>>{std::nullopt, std::nullopt, std::nullopt}, 1.0));
        // Disk 2 lags far behind: it is the slowest link.
        for (int i = 0; i <= 4; ++i)
            p.update(copying(int64_t(i) * 40 * kChunk, {int64_t(i) * 40 * kChunk, int64_t(i) * 5 * kChunk}), at(1 + i * 0.5));
        ASSERT_TRUE(p.brake());
        EXPECT_EQ(p.brake()->element, 2);
        // Then it is given up: the copy goes on to disk 1 alone.
        for (int i = 5; i <= 9; ++i) {
            JobStatus s = copying(int64_t(i) * 40 * kChunk, {int64_t(i) * 40 * kChunk, 20 * kChunk});
            s.copy->destProblems = {"", "the disk stopped responding"};
            p.update(s, at(1 + i * 0.5));
            if (p.brake()) EXPECT_NE(p.brake()->element, 2) << i;
        }
    }
}

// The summary counts what this run copied over this run's time: a finish or an append copies part
// of the card, a cancelled backup stops part-way.
TEST(JobProgress, TheSummaryCountsOnlyThisRunsBytes)
{
    TarvoReport r;
    r.started = t0;
    r.copyFinished = at(10);
    r.finished = at(20);
    r.verified = true;
    r.totalBytes = 1280000000;
    EXPECT_EQ(JobProgress::summaryText(r), QString("copy 128 MB/s \u00b7 verify 128 MB/s"));
    r.copiedBytes = 100000000;
    r.readBackBytes = 50000000;
    EXPECT_EQ(JobProgress::summaryText(r), QString("copy 10 MB/s \u00b7 verify 5 MB/s"));
}

// A finish takes the files an interrupted run completed instead of copying them: they count as
// done in the bar, and the time left counts only what is still to copy.
TEST(JobProgress, WhatAFinishTakesFromTheInterruptedRunIsNotLeftToCopy)
{
    JobProgress p(t0);
    JobStatus s = copying(0, {0, 0});
    s.copy->takenBytes = 600000000;
    p.update(s, at(1));
    EXPECT_DOUBLE_EQ(p.phaseProgress(), 0.6);
    s.copy->readBytes = 100000000;
    s.copy->writtenBytes = {100000000, 100000000};
    p.update(s, at(11));
    EXPECT_DOUBLE_EQ(p.phaseProgress(), 0.7);
    EXPECT_DOUBLE_EQ(p.readRate(), 10000000);
    ASSERT_TRUE(p.eta());
    EXPECT_DOUBLE_EQ(*p.eta(), 30);
}

// A copy whose blocks go into the disks' caches in bursts and then wait for the caches to be
// written out moves far faster in a burst than it goes on average. The time left is never
// promised from such a burst: none in the copy's first seconds, and once shown it is never far
// below the truth. The figure of the last seconds alone (left / the window's rate) is shown
// beside it to say the pattern really misleads that figure.
TEST(JobProgress, TheTimeLeftIsNeverPromisedFromABurst)
{
    struct Case {
        const char* name;
        double burstRate;    // bytes per second while a burst lasts
        double burstSeconds; // how long each burst lasts
        double waitSeconds;  // then nothing moves for this long (less than a stall)
    };
    const QList<Case> cases{
        {"bursts of 2 s into a cache, 4.5 s of waiting", 60e6, 2.0, 4.5},
        {"bursts of 1 s, 4 s of waiting", 150e6, 1.0, 4.0},
        {"short bursts, short waits", 40e6, 0.5, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double period = c.burstSeconds + c.waitSeconds;
        const double average = c.burstRate * c.burstSeconds / period;
        const int64_t total = int64_t(average * 420); // a seven-minute copy
        const auto movedBy = [&](double t) {
            const double whole = std::floor(t / period);
            const double in = std::min(t - whole * period, c.burstSeconds);
            return std::min<int64_t>(total, int64_t((whole * c.burstSeconds + in) * c.burstRate));
        };
        JobProgress p(t0);
        double worst = 1, windowWorst = 1;
        for (double t = 0.33; t < 400; t += 0.33) {
            const int64_t moved = movedBy(t);
            p.update(copying(moved, {moved, moved}, total), at(t));
            // The truth: what is left, at the copy's average rate.
            const double truth = double(total - moved) / average;
            if (t < JobProgress::etaMeasuredSeconds) {
                EXPECT_FALSE(p.eta()) << t;
                continue;
            }
            if (p.readRate() > 0) windowWorst = std::min(windowWorst, double(total - moved) / p.readRate() / truth);
            if (p.eta()) worst = std::min(worst, *p.eta() / truth);
        }
        // Never a promise of much less than the time the copy really takes, and never less than
        // the last seconds alone would have promised.
        EXPECT_GT(worst, 0.7);
        EXPECT_LT(windowWorst, worst);
    }
}

// The copy's figure is as far as its slowest disk still in the copy: a card read to its end while
// a disk has written none of it is not 100 %; a disk given up no longer holds the figure back.
TEST(JobProgress, TheCopyIsNotDoneWhileADiskStillWrites)
{
    const struct {
        const char* name;
        int64_t read;
        QList<int64_t> written;
        QStringList problems;
        double progress;
    } rows[] = {
        {"both disks with the reader", 400, {400, 400}, {}, 0.4},
        {"the card read, one disk behind", 1000, {1000, 0}, {}, 0},
        {"the card read, one disk half way", 1000, {1000, 500}, {}, 0.5},
        {"a disk ahead of nothing", 300, {1000, 1000}, {}, 0.3},
        {"the disk behind given up", 1000, {1000, 0}, {"", "the disk stopped responding during the copy"}, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        JobProgress p(t0);
        JobStatus s = copying(r.read, r.written, 1000);
        s.copy->destProblems = r.problems;
        p.update(s, at(1));
        EXPECT_DOUBLE_EQ(p.phaseProgress(), r.progress);
    }
}
