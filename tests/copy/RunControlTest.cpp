// Pausing, resuming, cancelling, a card swapped during a pause, a hung destination, and a run
// stopped hard inside a large file and continued from its checkpoints.

#include "CopyFixture.h"

#include "copy/DestWriter.h"
#include "copy/Manifest.h"
#include "foundation/Hashing.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"

#include <QDirIterator>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace tarvo;
using namespace copytest;
using tarvotest::TempDir;
using namespace std::chrono_literals;

namespace {

// Asks the condition about every 5 ms until it holds or the limit has passed, 10 s unless the
// caller gives another. A timeout only comes back as false, so a test that depends on the
// condition has to assert the result itself.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 10s)
{
    // The steady clock does not move when the system time is set, so the limit stays a true length
    // of time.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts.
    return pred();
}

// A write that never returns until released: a destination that stops answering. Its state lives
// on the heap, since the hung writer thread may still be inside it when the test is done.
struct HungWrite {
    // Shared between two threads, hence the atomics: the hook sets entered and returned, the test
    // sets release. While returned is false after entered, the write is still being held.
    struct State {
        std::atomic<bool> entered{false}, release{false}, returned{false};
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    // Builds a beforeWriteOf hook that holds the write of one file on one destination. Other pairs
    // of destination and file pass at once, so the sound destination is not slowed.
    std::function<void(int, int)> at(int dest, int file) const
    {
        // The lambda takes its own shared pointer and not `this`: the state stays alive as long as
        // a hook does, even when the HungWrite object is already gone.
        return [state = state, dest, file](int d, int i) {
            if (d != dest || i != file) return;
            state->entered = true;
            while (!state->release) std::this_thread::sleep_for(1ms);
            state->returned = true;
        };
    }
    // The stall clock of `dest`: an hour ahead while the write is held.
    std::function<double(int)> aheadAt(int dest) const
    {
        // With the write held, `dest` reads 3600 s ahead; before it is entered, after its release
        // and for the other destinations the answer is 0. A stall is thus seen without waiting for
        // a real timeout.
        return [state = state, dest](int d) { return d == dest && state->entered && !state->release ? 3600.0 : 0.0; };
    }
    // Lets the write come back and waits until it has.
    void finish() const
    {
        // The release has to come first, since the hook sets returned only after leaving its loop.
        // The result of the wait is dropped: after 10 s the test goes on and its next checks
        // decide.
        state->release = true;
        waitFor([&] { return state->returned.load(); });
    }
};

// A card and two destination roots under one temporary folder. The order of the members matters:
// they are initialised as declared, `card` and `roots` need `tmp`, and `files` needs `card`.
// Moving `tmp` down would use it before it exists.
struct CardSetup {
    TempDir tmp;
    QString card = tmp.file("card");
    QMap<QString, QByteArray> files = makeCard(card);
    QStringList roots{tmp.file("d1"), tmp.file("d2")};
    CardSetup()
    {
        for (const QString& r : roots) QDir().mkpath(r);
    }
    // Spells out the date and card name that the plan is expected to use, so a change of either in
    // planFor has to be followed here.
    QString cardPath(int d) const { return roots[d] + "/2024-05-01/CARD01"; }
};

} // namespace

// The run goes on its own thread because it stands still at the pause. The test thread waits until
// the gate says held, looks at the disks in that state, then resumes and expects a complete,
// verified copy.
TEST(CopyRunControl, PauseTakesHoldBetweenFilesAfterFlushingAndResumeFinishes)
{
    CardSetup s;
    TarvoEngine engine(smallOptions());
    auto engineFaults = noReports(engine);
    const TarvoPlan plan = planFor(s.card, s.roots);
    // Requested in the middle of file 2: that file is finished first.
    engineFaults->afterChunk = [&](int i) {
        if (i == 2) engine.pauses()->pause();
    };
    auto result = std::async(std::launch::async, [&] { return engine.run(plan); });
    ASSERT_TRUE(waitFor([&] { return engine.pauses()->isHeld(); }));
    for (int i = 0; i <= 2; ++i) {
        const QString rel = plan.scan.files[i].relPath;
        for (int d = 0; d < 2; ++d) EXPECT_TRUE(QFileInfo::exists(s.cardPath(d) + "/" + rel)) << rel.toStdString();
    }
    // The other half of the claim: the pause asked for during file 2 holds before file 3 appears
    // under its final name.
    EXPECT_FALSE(QFileInfo::exists(s.cardPath(0) + "/" + plan.scan.files[3].relPath));
    EXPECT_TRUE(partFilesUnder(s.tmp.path()).isEmpty());
    // The files finished so far were flushed with their records before the job stood still.
    const auto records = ManifestFile::files(ManifestFile::read(s.cardPath(0)), 1);
    for (int i = 0; i <= 2; ++i) EXPECT_TRUE(records.contains(plan.scan.files[i].relPath));
    // Gives the pause a length that can be measured, so that copyPausedSeconds below is more than
    // zero.
    std::this_thread::sleep_for(150ms);
    engine.pauses()->resume();
    const TarvoReport report = result.get();
    EXPECT_TRUE(report.verified);
    for (const auto& entry : report.files)
        for (const QString& st : entry.destinations) EXPECT_EQ(st, "verified");
    EXPECT_GT(report.copyPausedSeconds.value_or(0), 0.0);
}

// Cancels from inside the copy of one large file and checks the three states this leaves: files
// before it are written, the file in hand is failed, and files after it are pending.
TEST(CopyRunControl, CancelStopsTheFileInHandAndLeavesNoPartFiles)
{
    CardSetup s;
    TarvoEngine engine(smallOptions());
    auto engineFaults = noReports(engine);
    const TarvoPlan plan = planFor(s.card, s.roots);
    int big = -1;
    // The file is found by its name, so the test does not depend on where the scan puts it.
    for (int i = 0; i < plan.scan.files.size(); ++i)
        if (plan.scan.files[i].relPath.endsWith("C0001.MP4")) big = i;
    engineFaults->afterChunk = [&](int i) {
        if (i == big) engine.cancel();
    };
    const TarvoReport report = engine.run(plan);
    EXPECT_FALSE(report.verified);
    // A cancelled run is not one that merely waits for its read-back, so it must not be marked as
    // pending verification.
    EXPECT_FALSE(report.verifyPending.value_or(false));
    // The cancel counts as one error for the file in hand. It is not counted once per destination,
    // nor again for the files that were not started.
    EXPECT_EQ(engine.snapshot().errors, 1);
    for (int i = 0; i < report.files.size(); ++i) {
        const auto& entry = report.files[i];
        if (i < big) {
            // "written" and not "verified": the cancel ends the run before the read-back of the
            // files that were already complete.
            EXPECT_EQ(entry.destinations.value(0), "written");
        } else if (i == big) {
            EXPECT_EQ(entry.sourceError.value_or(""), "cancelled");
            EXPECT_EQ(entry.destinations.value(0), "failed");
            // A failure on the reading side is passed on to the destination's error with the
            // prefix "source: ", which tells it from a fault of the disk itself.
            EXPECT_EQ(entry.errors.value(1).value_or(""), "source: cancelled");
        } else {
            EXPECT_EQ(entry.sourceError.value_or(""), "cancelled");
            EXPECT_EQ(entry.destinations.value(0), "pending");
        }
    }
    EXPECT_TRUE(partFilesUnder(s.tmp.path()).isEmpty());
}

// Nothing calls resume here: the cancel alone has to wake the held run. The pause is asked for
// before file 1, so file 0 is complete and the rest are reported as cancelled.
TEST(CopyRunControl, CancelDuringAPauseEndsTheRun)
{
    CardSetup s;
    TarvoEngine engine(smallOptions());
    auto engineFaults = noReports(engine);
    engineFaults->beforeFile = [&](int i) {
        if (i == 1) engine.pauses()->pause();
    };
    auto result = std::async(std::launch::async, [&] { return engine.run(planFor(s.card, s.roots)); });
    ASSERT_TRUE(waitFor([&] { return engine.pauses()->isHeld(); }));
    engine.cancel();
    // The wait is bounded so that a run still stuck at the gate shows up as a failed assertion
    // before get() is called.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const TarvoReport report = result.get();
    EXPECT_EQ(report.files[0].destinations.value(0), "written");
    for (int i = 1; i < report.files.size(); ++i) EXPECT_EQ(report.files[i].sourceError.value_or(""), "cancelled");
    EXPECT_TRUE(partFilesUnder(s.tmp.path()).isEmpty());
}

// Swaps the card's identity while the run is held, once for good and once with the old identity
// returning after a few questions. In the first case the files from number 3 on must be refused;
// in the second the run must carry on as if nothing had happened.
TEST(CopyRunControl, ACardSwappedDuringAPauseIsNotCopiedFurther)
{
    for (const bool comesBack : {false, true}) {
        SCOPED_TRACE(comesBack ? "identity comes back" : "another card");
        CardSetup s;
        TarvoEngine engine(smallOptions());
        auto engineFaults = noReports(engine);
        // The identity is set by the test and asked for by the run, which is on another thread, so
        // both sides take this lock.
        std::mutex m;
        QString identity = "uuid:A";
        int asksAfterSwap = 0;
        engine.options.cardIdentity = [&](const QString&) -> std::optional<QString> {
            std::lock_guard<std::mutex> g(m);
            // The counter moves only after the swap and only in the case where the card comes
            // back. Questions one and two are answered "uuid:B"; the third turns the identity back
            // and already answers "uuid:A". The engine must therefore ask again before it gives
            // the card up.
            if (identity == "uuid:B" && comesBack && ++asksAfterSwap >= 3) identity = "uuid:A";
            return identity;
        };
        engineFaults->beforeFile = [&](int i) {
            if (i == 3) engine.pauses()->pause();
        };
        const TarvoPlan plan = planFor(s.card, s.roots);
        auto result = std::async(std::launch::async, [&] { return engine.run(plan); });
        ASSERT_TRUE(waitFor([&] { return engine.pauses()->isHeld(); }));
        {
            std::lock_guard<std::mutex> g(m);
            // Changed while the run is held and before resume, so no answer given after the pause
            // can still be the old one by accident of timing. The inner block frees the lock
            // before the run goes on.
            identity = "uuid:B";
        }
        engine.pauses()->resume();
        const TarvoReport report = result.get();
        EXPECT_EQ(engine.cardChanged(), !comesBack);
        for (int i = 0; i < report.files.size(); ++i) {
            const auto& entry = report.files[i];
            if (i < 3 || comesBack) {
                // Files 0 to 2 were copied before the pause and are still verified when the card
                // is gone for good: their read-back concerns the copies.
                EXPECT_EQ(entry.destinations.value(0), "verified") << i;
            } else {
                EXPECT_EQ(entry.sourceError.value_or(""), TarvoEngine::cardChangedWhilePaused);
                EXPECT_EQ(entry.destinations.value(0), "pending");
                EXPECT_EQ(entry.destinations.value(1), "pending");
            }
        }
        // Here each refused file is an error of its own, unlike a cancel: with 10 files on the
        // card, 7 errors would be counted.
        EXPECT_EQ(engine.snapshot().errors, comesBack ? 0 : int(plan.scan.files.size()) - 3);
    }
}

// Holds one destination in the middle of the large file until the reader has no buffer left, then
// cancels. The reader must notice the cancel while it waits for a buffer, not only between chunks.
TEST(CopyRunControl, AHungDestinationDoesNotKeepCancelWaitingForABuffer)
{
    CardSetup s;
    TarvoEngine engine(smallOptions());
    auto engineFaults = noReports(engine);
    const TarvoPlan plan = planFor(s.card, s.roots);
    int big = -1;
    for (int i = 0; i < plan.scan.files.size(); ++i)
        if (plan.scan.files[i].relPath.endsWith("C0001.MP4")) big = i;
    // Set and read on different threads. `release` stays false until the error has been seen,
    // which proves that the reader did not need the write to return.
    std::atomic<bool> hung{false}, release{false};
    engineFaults->beforeWriteOf = [&](int d, int i) {
        if (d == 1 && i == big) {
            hung = true;
            while (!release) std::this_thread::sleep_for(1ms);
        }
    };
    auto result = std::async(std::launch::async, [&] { return engine.run(plan); });
    ASSERT_TRUE(waitFor([&] { return hung.load(); }));
    // Every buffer is now held by the hung destination: the reader waits for one.
    std::this_thread::sleep_for(200ms);
    engine.cancel();
    // The reader leaves its wait and fails the file while the destination still hangs.
    EXPECT_TRUE(waitFor([&] { return engine.snapshot().errors == 1; }, 5s));
    release = true;
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const TarvoReport report = result.get();
    EXPECT_EQ(report.files[big].sourceError.value_or(""), "cancelled");
    EXPECT_TRUE(partFilesUnder(s.tmp.path()).isEmpty());
}

// Stops a run in the middle of a file by an exception, takes the checkpoints out of the manifests,
// and lets a second engine finish the same part files. The result must equal an uninterrupted copy
// in bytes, whole hash and block hashes.
TEST(CopyRunControl, AHardStopInsideALargeFileResumesFromItsLastCheckpoint)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    const QByteArray big = tarvotest::randomBytes(20 * kChunk + 999, 99);
    tarvotest::writeFile(card + "/CLIP/BIG.MOV", big);
    tarvotest::writeFile(card + "/A.MOV", tarvotest::randomBytes(1000, 5));
    const QStringList roots{tmp.file("d1"), tmp.file("d2")};
    for (const QString& r : roots) QDir().mkpath(r);

    TarvoOptions options = smallOptions();
    // 2 to the power of 40 bytes, 1 TiB: the file of 20 chunks and 999 bytes stays far below the
    // threshold.
    options.fullSyncThreshold = 1LL << 40;
    TarvoEngine first(options);
    auto firstFaults = noReports(first);
    const TarvoPlan plan = planFor(card, roots);
    // The crash hook and the resuming plan below both pick the large file by index 1, so the scan
    // order is made certain first.
    ASSERT_EQ(plan.scan.files[1].relPath, "CLIP/BIG.MOV");
    firstFaults->crashAfter = [](int i, int64_t b) { return i == 1 && b == 13; };
    EXPECT_THROW(first.run(plan), SimulatedCrash);

    // Taken from the plan the engine really used, since the second run has to write into exactly
    // these folders.
    const QStringList cardPaths = first.plan()->cardPaths();
    QList<PartCheckpoint> checkpoints;
    for (const QString& cp : cardPaths) {
        EXPECT_TRUE(QFileInfo::exists(cp + "/CLIP/" + DestWriter::partName("BIG.MOV")));
        const auto parts = ManifestFile::parts(ManifestFile::read(cp), 1);
        ASSERT_TRUE(parts.contains("CLIP/BIG.MOV"));
        checkpoints.append(parts.value("CLIP/BIG.MOV"));
    }
    // The stop comes at block 13 but the manifest vouches for 12: what was written after the last
    // checkpoint is not relied on.
    ASSERT_EQ(checkpoints[0].blocks.size(), 12u);
    // The resuming plan holds one checkpoint per file, not per destination. The first can stand
    // for both only because they are equal.
    ASSERT_EQ(checkpoints[0], checkpoints[1]);

    // The plan that finishes the interrupted copy: only the large file, from its checkpoint.
    SourceScan rest;
    rest.root = card;
    rest.files = {plan.scan.files[1]};
    rest.dirs = {"CLIP"};
    TarvoPlan resume(card, rest, plan.date, first.plan()->cardName, roots);
    // Append mode with fixed card paths sends the second run into the existing folders, where the
    // part files lie.
    resume.mode = PlanMode::append;
    resume.fixedCardPaths = cardPaths;
    resume.resuming = true;
    // One entry for each file of the scan, in the same order. The large file was number 1 in the
    // first run and is number 0 here.
    resume.resume = QList<std::optional<PartCheckpoint>>{checkpoints[0]};
    TarvoEngine second(options);
    auto secondFaults = noReports(second);
    const TarvoReport report = second.run(resume);

    EXPECT_EQ(second.resumedBytes(), 12 * kChunk);
    // Read from the card are 20 chunks + 999 bytes less 12 chunks, that is 8 chunks + 999 bytes.
    EXPECT_EQ(second.snapshot().readBytes, big.size() - 12 * kChunk) << "checkpointed bytes come from the part file";
    // The expected hashes are worked out from the whole content in memory, so they show whether
    // the resumed run joined the kept blocks and the new ones correctly.
    MultiHasher h(HashKinds::xxh64, kChunk);
    h.update(big);
    const auto expected = h.finish();
    ASSERT_EQ(report.files.size(), 1);
    EXPECT_EQ(report.files[0].xxh64.value_or(""), hex64(*expected.hashes.xxh64));
    EXPECT_EQ(second.blocks(0), expected.blocks);
    for (const QString& cp : cardPaths) {
        EXPECT_EQ(tarvotest::readFile(cp + "/CLIP/BIG.MOV"), big);
        const auto files = ManifestFile::files(ManifestFile::read(cp), 1);
        EXPECT_EQ(files.value("CLIP/BIG.MOV").xxh64.value_or(""), hex64(*expected.hashes.xxh64));
    }
    EXPECT_EQ(report.files[0].destinations, QStringList({"verified", "verified"}));
    EXPECT_TRUE(partFilesUnder(tmp.path()).isEmpty());
}

// Offers a part file of two chunks with a checkpoint that is wrong in one respect per case. The
// engine must then drop the checkpoint and copy the whole file from the card.
TEST(CopyRunControl, ACheckpointThatDoesNotMatchIsIgnored)
{
    // The two deltas default to zero, so a case names only what it changes and the rest of its
    // checkpoint stays right.
    struct Case {
        const char* name;
        int64_t blockSize;
        bool wrongHash;
        int64_t sizeDelta = 0;
        int64_t timeDelta = 0;
    };
    for (const Case& c : {Case{"other block size", 2 * kChunk, false}, Case{"part file differs", kChunk, true},
                          Case{"source size differs", kChunk, false, 1}, Case{"source time differs", kChunk, false, 0, 2}}) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const QByteArray bytes = tarvotest::randomBytes(3 * kChunk + 3, 11);
        tarvotest::writeFile(tmp.file("card/A.MOV"), bytes);
        const QString cardPath = tmp.file("d1/2024-05-01/X");
        // The part file holds the true first two chunks in all cases. A refusal can therefore come
        // only from the checkpoint that is laid beside it.
        tarvotest::writeFile(cardPath + "/" + DestWriter::partName("A.MOV"), bytes.left(2 * kChunk));
        // Hashed in the block size of the case: the same two chunks give two blocks of kChunk, or
        // a single block of 2 * kChunk.
        MultiHasher h(HashKinds::xxh64, c.blockSize);
        h.update(bytes.left(2 * kChunk));
        TarvoPlan plan = planFor(tmp.file("card"), {tmp.file("d1")}, "X");
        PartCheckpoint cp{"A.MOV", bytes.size() + c.sizeDelta,
                          QDateTime::fromSecsSinceEpoch(plan.scan.files[0].mtimeSec + c.timeDelta, Qt::UTC),
                          c.blockSize, h.finish().blocks};
        // Flips the lowest bit of the second block's hash. This needs a case with the block size
        // kChunk, since with 2 * kChunk there is no second block.
        if (c.wrongHash) cp.blocks[1] ^= 1;
        plan.mode = PlanMode::append;
        plan.fixedCardPaths = QStringList{cardPath};
        plan.resume = QList<std::optional<PartCheckpoint>>{cp};
        TarvoEngine engine(smallOptions());
        auto engineFaults = noReports(engine);
        const TarvoReport report = engine.run(plan);
        // Zero also where just the second block is wrong: the first block, though it matches, is
        // not kept either.
        EXPECT_EQ(engine.resumedBytes(), 0);
        EXPECT_EQ(engine.snapshot().readBytes, bytes.size());
        EXPECT_EQ(report.files[0].destinations.value(0), "verified");
        EXPECT_EQ(tarvotest::readFile(cardPath + "/A.MOV"), bytes);
    }
}

// The scan is made by hand with folders and no files, so laying out the folders is the only step
// that can refuse the destinations.
TEST(CopyRunControl, ACardFolderThatCannotBeFilledIsGivenBack)
{
    TempDir tmp;
    QDir().mkpath(tmp.file("card"));
    const QStringList roots{tmp.file("d1"), tmp.file("d2")};
    for (const QString& r : roots) QDir().mkpath(r);
    SourceScan scan;
    scan.root = tmp.file("card");
    // A folder name no file system takes: the card folders cannot be laid out. Each disk is
    // refused in words, and keeps nothing of the card.
    const QString tooLong = QString(300, QLatin1Char('x'));
    // The parent comes before its child: DCIM can be made and the name of 300 characters then
    // fails inside it, so there is something to give back.
    scan.dirs = {"DCIM", "DCIM/" + tooLong};
    TarvoEngine engine(smallOptions());
    auto engineFaults = noReports(engine);
    engine.run(TarvoPlan(tmp.file("card"), scan, "2024-05-01", "E", roots));
    // The refusals are asked of the engine, one for each destination in the order of the roots.
    const std::vector<std::optional<QString>> refusals = engine.refusals();
    ASSERT_EQ(refusals.size(), size_t(roots.size()));
    for (int d = 0; d < roots.size(); ++d)
        EXPECT_EQ(refusals[size_t(d)].value_or("").toStdString(),
                  Msg::folderNotMade(roots[d] + "/2024-05-01/E/DCIM/" + tooLong, ENAMETOOLONG).toStdString());
    // Hidden entries are listed too, so a leftover whose name starts with a dot would show. A date
    // folder that is not there at all lists as empty and passes as well.
    for (const QString& r : roots)
        EXPECT_TRUE(QDir(r + "/2024-05-01").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty())
            << r.toStdString();
}

// Three runs without a read-back: a card with folders but no files, a copy with verification off,
// and one whose verification is put off until later.
TEST(CopyRunControl, NoFilesNoVerifyAndDeferredVerify)
{
    TempDir tmp;
    QDir().mkpath(tmp.file("card"));
    QDir().mkpath(tmp.file("d1"));
    SourceScan empty;
    empty.root = tmp.file("card");
    empty.dirs = {"DCIM"};
    TarvoEngine engine(smallOptions());
    auto engineFaults = noReports(engine);
    const TarvoReport none = engine.run(TarvoPlan(tmp.file("card"), empty, "2024-05-01", "E", {tmp.file("d1")}));
    EXPECT_TRUE(QFileInfo(tmp.file("d1/2024-05-01/E/DCIM")).isDir());
    EXPECT_TRUE(none.files.isEmpty());

    makeCard(tmp.file("card2"));
    for (const bool defer : {false, true}) {
        TarvoOptions o = smallOptions();
        // Both options follow `defer`: false means no verification is wanted, true means it is
        // wanted but not in this run. The card names "N" and "D" keep the two copies apart on the
        // same destination.
        o.verify = defer;
        o.deferVerify = defer;
        TarvoEngine e(o);
        auto eFaults = noReports(e);
        const TarvoReport r = e.run(planFor(tmp.file("card2"), {tmp.file("d1")}, defer ? "D" : "N"));
        EXPECT_FALSE(r.verified);
        // The only difference between the two reports: the files read "written" in both, but the
        // deferred run says that its verification is still owed.
        EXPECT_EQ(r.verifyPending.value_or(false), defer);
        for (const auto& entry : r.files) EXPECT_EQ(entry.destinations.value(0), "written");
        for (int64_t v : e.snapshot().verifiedBytes) EXPECT_EQ(v, 0);
    }
}

// Cancels while destination 1 is held in the write of file 3. The run must return without that
// write, and the late return of the write must not alter the finished result.
TEST(CopyRunControl, CancelWithAHungDestinationEndsPromptlyAndFailsIt)
{
    CardSetup s;
    TarvoOptions options = smallOptions();
    options.stallTimeout = 3600; // only the cancel may end the wait here
    TarvoEngine engine(options);
    auto engineFaults = noReports(engine);
    const TarvoPlan plan = planFor(s.card, s.roots);
    HungWrite hung;
    engineFaults->beforeWriteOf = hung.at(1, 3);
    auto result = std::async(std::launch::async, [&] { return engine.run(plan); });
    ASSERT_TRUE(waitFor([&] { return hung.state->entered.load(); }));
    engine.cancel();
    // The run ends while the write still hangs.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    // Proves that the run did not end because the write came back.
    EXPECT_FALSE(hung.state->returned.load());
    const TarvoReport report = result.get();
    EXPECT_FALSE(report.verified);
    for (int i = 0; i < report.files.size(); ++i) {
        const auto& entry = report.files[i];
        if (i < 3) EXPECT_EQ(entry.destinations.value(0), "written") << i;
        // Destination 1 fails for all files, also for files 0 to 2 that came before the held
        // write: a disk that hung at the cancel is not credited with any copy.
        EXPECT_EQ(entry.destinations.value(1), "failed") << i;
        EXPECT_EQ(entry.errors.value(1).value_or(""), TarvoEngine::diskHungAtCancel) << i;
    }
    // Nobody is left registered at the pause gate.
    EXPECT_EQ(engine.pauses()->busyCount(), 0);
    hung.finish();
    // The late answer changes nothing, and leaves no part file behind on the sound destination.
    EXPECT_TRUE(partFilesUnder(s.roots[0]).isEmpty());
    EXPECT_EQ(engine.snapshot().phase, ProgressSnapshot::Phase::done);
}

// Holds a write on destination 1 with its stall clock set ahead. Here run() is called on the
// test's own thread: it can return only if the engine gives that destination up, because the write
// is released much later.
TEST(CopyRunControl, ADestinationThatStopsAnsweringIsGivenUpAndTheOthersFinish)
{
    // The held write's stall clock runs an hour ahead (a disk that stopped answering long ago);
    // the sound destination keeps the product's limit, which no write of a busy machine reaches.
    CardSetup s;
    TarvoOptions options = smallOptions();
    options.stallTimeout = TarvoOptions().stallTimeout;
    TarvoEngine engine(options);
    // Plain faults in place of noReports, as this test looks for the report files.
    auto engineFaults = std::make_shared<Faults>();
    engine.setFaults(engineFaults);
    const TarvoPlan plan = planFor(s.card, s.roots);
    HungWrite hung;
    engineFaults->beforeWriteOf = hung.at(1, 4);
    engineFaults->stallAheadOf = hung.aheadAt(1);
    const TarvoReport report = engine.run(plan);
    EXPECT_TRUE(hung.state->entered.load());
    // The report counts as verified although destination 1 failed for every file, so a caller has
    // to look at the single destinations to learn that one is missing.
    EXPECT_TRUE(report.verified);
    for (const auto& entry : report.files) {
        EXPECT_EQ(entry.destinations.value(0), "verified") << entry.path.toStdString();
        EXPECT_EQ(entry.destinations.value(1), "failed") << entry.path.toStdString();
        EXPECT_EQ(entry.errors.value(1).value_or(""), "the disk stopped responding during the copy");
    }
    EXPECT_EQ(engine.pauses()->busyCount(), 0);
    // The sound destination got its reports; the hung one is not written to again.
    EXPECT_TRUE(QFileInfo::exists(s.cardPath(0) + "/_REPORT/tarvo_report.json"));
    EXPECT_FALSE(QFileInfo::exists(s.cardPath(1) + "/_REPORT/tarvo_report.json"));
    // Its part file is removed by a child process, while the write in this process still hangs
    // (this disk answers others), and the write that comes back late brings none back.
    EXPECT_TRUE(tarvotest::pollUntil([&] { return partFilesUnder(s.cardPath(1)).isEmpty(); }, 120000))
        << partFilesUnder(s.cardPath(1)).join(", ").toStdString();
    // Still held after the part file is gone, so it was not the returning write that tidied up.
    EXPECT_FALSE(hung.state->returned.load());
    hung.finish();
    EXPECT_TRUE(partFilesUnder(s.cardPath(1)).isEmpty());
    for (auto it = s.files.begin(); it != s.files.end(); ++it)
        EXPECT_EQ(tarvotest::readFile(s.cardPath(0) + "/" + it.key()), it.value());
}

// The poller starts before the run and ends after it, so the getters are also asked before there
// is any result and once the results are complete.
TEST(CopyRunControl, ResultsCanBePolledWhileTheRunWrites)
{
    // Every getter of the engine, asked from another thread all through a run (race-free under
    // ThreadSanitizer).
    CardSetup s;
    TarvoEngine engine(smallOptions());
    auto engineFaults = noReports(engine);
    const TarvoPlan plan = planFor(s.card, s.roots);
    std::atomic<bool> done{false};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        while (!done) {
            const ProgressSnapshot snap = engine.snapshot();
            const auto blocks = engine.fileBlocks();
            const auto rates = engine.writeRates();
            const auto atStart = engine.cardAtStart();
            const bool changed = engine.cardChanged();
            const int64_t resumed = engine.resumedBytes();
            const auto first = engine.blocks(0);
            const auto used = engine.plan();
            const auto warnings = engine.spaceWarnings();
            EXPECT_FALSE(changed);
            EXPECT_EQ(resumed, 0);
            // A bound that holds at any moment of this run: the bytes read from the card do not
            // pass the size of the scan.
            EXPECT_LE(snap.readBytes, plan.scan.totalBytes());
            (void)blocks, (void)rates, (void)atStart, (void)first, (void)used, (void)warnings;
            ++polls;
        }
    });
    // Holds the run after each chunk until one more round of polling is done, so the getters
    // really overlap with the copy. The limit of 1 s lets the run go on if the poller is slow.
    engineFaults->afterChunk = [&](int) {
        const int before = polls.load();
        waitFor([&] { return polls.load() > before; }, 1s);
    };
    const TarvoReport report = engine.run(plan);
    // Has to be set before the join, since the poller leaves its loop only on this flag.
    done = true;
    poller.join();
    EXPECT_TRUE(report.verified);
    EXPECT_EQ(engine.fileBlocks().size(), size_t(plan.scan.files.size()));
    EXPECT_EQ(engine.writeRates().size(), 2u);
}

// Crashes and resumes a copy whose file name is 251 + 4 = 255 bytes long. Both runs must arrive at
// the same part name, or the second would not find what the first left.
TEST(CopyRunControl, ACardFileWithTheLongestNameIsCopiedAndResumed)
{
    // 255 bytes: the usual part name would be 12 bytes past what the file system takes.
    TempDir tmp;
    const QString card = tmp.file("card");
    const QString name = QString(251, QLatin1Char('L')) + ".MOV";
    const QByteArray bytes = tarvotest::randomBytes(10 * kChunk + 77, 41);
    tarvotest::writeFile(card + "/CLIP/" + name, bytes);
    const QStringList roots{tmp.file("d1")};
    QDir().mkpath(roots[0]);
    TarvoOptions options = smallOptions();
    options.fullSyncThreshold = 1LL << 40;

    TarvoEngine first(options);
    auto firstFaults = noReports(first);
    const TarvoPlan plan = planFor(card, roots);
    // The card holds a single file, so the block count alone picks the moment of the stop.
    firstFaults->crashAfter = [](int, int64_t b) { return b == 6; };
    EXPECT_THROW(first.run(plan), SimulatedCrash);
    const QString cardPath = first.plan()->cardPaths().first();
    // partName is given the path with its folder here, and the result is joined to the card
    // folder.
    EXPECT_TRUE(QFileInfo::exists(cardPath + "/" + DestWriter::partName("CLIP/" + name)));
    const auto parts = ManifestFile::parts(ManifestFile::read(cardPath), 1);
    ASSERT_TRUE(parts.contains("CLIP/" + name));

    // The whole plan is reused, as its one file is the interrupted one. The card name and folder
    // come from the plan the first engine used.
    TarvoPlan resume = plan;
    resume.cardName = first.plan()->cardName;
    resume.mode = PlanMode::append;
    resume.fixedCardPaths = QStringList{cardPath};
    resume.resuming = true;
    resume.resume = QList<std::optional<PartCheckpoint>>{parts.value("CLIP/" + name)};
    TarvoEngine second(options);
    auto secondFaults = noReports(second);
    const TarvoReport report = second.run(resume);
    // More than zero is enough: had the part file not been recognised under its name, nothing
    // would have been resumed.
    EXPECT_GT(second.resumedBytes(), 0) << "the part file was found again";
    EXPECT_EQ(report.files[0].destinations.value(0), "verified");
    EXPECT_EQ(tarvotest::readFile(cardPath + "/CLIP/" + name), bytes);
    EXPECT_TRUE(partFilesUnder(tmp.path()).isEmpty());
}
