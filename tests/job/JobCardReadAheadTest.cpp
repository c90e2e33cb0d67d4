// A card that stops answering inside a file the copy reads ahead (a small file, read by one of
// the read-ahead's lanes while the run copies a large clip before it): a cancel ends the run
// while that read still hangs. The run never waits for a read of the card it no longer needs, as
// it never waits for a disk given up; the lane gives its buffer back once the card answers.
#include "JobFixture.h"

#include "support/DeadDisk.h"
#include "support/GateCard.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;

TEST(JobCardReadAhead, ACancelEndsTheRunWhileAReadAheadOfTheCardHangs)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    JobSetup s;
    // Read ahead while the run copies C0001.MP4 (40 chunks) before it.
    tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.XML", tarvotest::randomBytes(4000, 9));
    tarvotest::GateCard gate(s.card, s.tmp.file("gated"), s.tmp.file("hold"), tarvotest::GateCard::Stall::reads,
                             QStringLiteral("C0003.XML"), 0);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    deaddisk::Watchdog dog(gate, deaddisk::watchdogMs);

    JobConfig c = s.config();
    c.source = s.tmp.file("gated");
    c.analyzeClips = false;
    auto job = s.job(c);
    std::atomic<bool> ended {false};
    std::thread run([&] {
        job->runCopy();
        ended = true;
    });
    const bool held = gate.waitStalled(120000);
    job->cancel();
    // The run ends with the card's read still held: only the watchdog would let that read go.
    const bool endedWhileHeld = tarvotest::pollUntil([&] { return ended.load() || dog.fired(); }, deaddisk::watchdogMs + 60000)
                                && ended.load() && !dog.fired();
    gate.release();
    run.join();
    dog.stop();
    ASSERT_TRUE(held) << gate.log().toStdString();
    EXPECT_TRUE(endedWhileHeld) << "the cancelled run waited for the card's read ahead to come back";
    EXPECT_EQ(job->status().phase, JobStatus::Phase::cancelled);
}
