// "Verify backup" of a backup on a disk that answers its first calls and then holds one read for
// good (the FUSE gate counting each call, holding the first read of a copy): the verification
// ends by itself within its bound, in words that name the disk, and writes nothing; the disk's
// door stays held, so that a second verification waits behind that read within its own bound and
// reads nothing beside it; once the held read comes back, nothing of the given-up verification
// follows it on the disk.

#include "backups/VerifyJob.h"
#include "foundation/Messages.h"
#include "job/JobFixture.h"
#include "platform/DiskDoor.h"
#include "support/GateCard.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarvo;

TEST(VerifyHeldDisk, AReadThatNeverReturnsEndsTheVerificationInWordsAndNothingFollowsIt)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    jobtest::JobSetup s;
    tarvotest::writeFile(s.card + "/CLIPS/A001C001.MOV", tarvotest::randomBytes(3 * jobtest::kChunk + 17, 1));
    tarvotest::writeFile(s.card + "/CLIPS/A001C002.MOV", tarvotest::randomBytes(2 * jobtest::kChunk + 5, 2));
    const QString good = s.tmp.file("DEST_T");
    const QString gated = s.tmp.file("DEST_G");
    const QString backing = s.tmp.file("backing");
    QDir().mkpath(good);
    QDir().mkpath(backing);
    tarvotest::GateCard gate(backing, gated, s.tmp.file("hold"), tarvotest::GateCard::Stall::count, {}, 0, false);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    {
        JobConfig c = s.config();
        c.destRoots = {good, gated};
        auto job = s.job(c);
        job->run();
        ASSERT_TRUE(job->status().safeToFormat) << job->status().error.value_or("").toStdString();
    }
    const QString card = gated + "/2024-05-01/A001";
    ASSERT_TRUE(QFileInfo::exists(card + "/CLIPS/A001C002.MOV"));

    // Once the records are read, the first read of a copy holds.
    ASSERT_TRUE(gate.arm(1, "read /2024-05-01/A001/CLIPS/"));
    gate.hold();
    VerifyJob job(card, true);
    job.stallTimeout = 2;
    job.run();
    ASSERT_TRUE(gate.waitStalled(60000)) << gate.calls().join('\n').toStdString();
    const VerifyJob::Status st = job.currentStatus();
    EXPECT_EQ(st.state, VerifyJob::State::failed);
    EXPECT_EQ(st.error.value_or("").toStdString(), Msg::diskNotAnswering(card, 2).toStdString());
    EXPECT_FALSE(st.result);
    EXPECT_EQ(VerifyJobView::tone(st), CardTone::error);
    EXPECT_TRUE(DiskDoor::heldAt(card));

    // A second verification of that disk waits behind the read given up, within its own bound, and
    // is told the disk did not answer in it: the read is still out, and nothing is read beside it.
    VerifyJob again(card, true);
    again.stallTimeout = 1;
    again.run();
    EXPECT_EQ(again.currentStatus().state, VerifyJob::State::failed);
    EXPECT_EQ(again.currentStatus().error.value_or("").toStdString(), Msg::diskNotAnswering(card, 1).toStdString());

    // The read comes back: the door opens, and the verification given up reads no further and
    // writes no report.
    const QString heldFile = tarvotest::gateCall(gate.heldCall()).path;
    gate.release();
    ASSERT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(card); }, 60000)) << "the door stayed held";
    gate.settle();
    int releasedAt = 0;
    const QList<tarvotest::GateCall> calls = tarvotest::gateCalls(gate.calls(), &releasedAt);
    ASSERT_GE(releasedAt, 0);
    // The held read's own file may be closed, and the folders it held open let go.
    for (int i = releasedAt; i < calls.size(); ++i)
        EXPECT_TRUE(calls[i].path == heldFile || calls[i].op == "releasedir")
            << "after the release: " << calls[i].op.toStdString() << " " << calls[i].path.toStdString();
    const QStringList written = QDir(backing + "/2024-05-01/A001/_REPORT").entryList({"A001_verify_*"});
    EXPECT_TRUE(written.isEmpty()) << written.join(", ").toStdString();
}
