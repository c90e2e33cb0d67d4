// The read-back session over real deferred copies: every destination proven block by block, a
// bad byte caught on its destination only, a destination that stops answering given up while the
// others finish, the choice of the primary and the set-up of results.

#include "ReadFaultsFixture.h"
#include "SessionFixture.h"

#include "foundation/VerifyMessages.h"
#include "verify/BlockReads.h"
#include "verify/BlockVerifier.h"
#include "verify/VerifyCommit.h"

#include <QFileInfo>

#include <xxhash.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tarvo;
using namespace sessiontest;
using tarvotest::TempDir;

namespace {

bool allIn(const QList<DestFileResult>& row, FileState state)
{
    for (const DestFileResult& r : row)
        if (r.state != state) return false;
    return true;
}

// A read fault that blocks every read of one path until released: a disk that stops answering.
class Hang {
public:
    Hang(verifytest::TestReadFaults& faults, QString path) : faults_(faults), path_(std::move(path))
    {
        faults_.set(path_, [this] {
            std::unique_lock<std::mutex> g(m_);
            ++entered_;
            cv_.notify_all();
            cv_.wait(g, [this] { return released_; });
        });
    }
    ~Hang()
    {
        release();
        faults_.remove(path_);
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m_);
        released_ = true;
        cv_.notify_all();
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(10), [this] { return entered_ > 0; });
    }

private:
    verifytest::TestReadFaults& faults_;
    QString path_;
    std::mutex m_;
    std::condition_variable cv_;
    int entered_ = 0;
    bool released_ = false;
};

} // namespace

TEST(VerifySessionTest, DeferredCopyIsProvenOnEveryDestination)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 3);
    ASSERT_TRUE(c.report.verifyPending.value_or(false));
    auto session = sessionFor(c);
    EXPECT_EQ(session->primary(), -1);
    EXPECT_TRUE(session->proxyFiles().isEmpty());

    session->startBackground();
    session->startBackground(); // a second call starts nothing
    const VerifySession::Finished done = session->finish(nullptr, {});
    EXPECT_TRUE(done.verified);
    EXPECT_TRUE(done.notes.isEmpty());
    ASSERT_EQ(done.results.size(), 3);
    for (const auto& row : done.results) EXPECT_TRUE(allIn(row, FileState::verified));
    EXPECT_EQ(done.throughCache, (QList<int64_t>{0, 0, 0}));
    // All three destinations live on one device: one reader, destination-major, no fill-in.
    const auto readers = session->readers();
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_TRUE(readers[0]->volume.startsWith("dev:"));
    EXPECT_EQ(readers[0]->dests, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(readers[0]->work.front().first, 0);
    EXPECT_EQ(readers[0]->work.back().first, 2);
    EXPECT_TRUE(readers[0]->done());
    EXPECT_EQ(session->verifiedBytes(), session->toVerify());
    EXPECT_GT(session->toVerify()[0], 0);

    const TarvoReport folded = Verification::withVerification(
        c.report, done.results, done.verified, session->primary(), session->classicWhy(), done.notes,
        QDateTime::currentDateTimeUtc(), 0);
    EXPECT_TRUE(folded.safeToFormat());
    for (const auto& dest : folded.destinations) EXPECT_EQ(dest.verifyMethod, Verification::readBackMethod);
}

TEST(VerifySessionTest, OneChangedByteFailsThatFileOnThatDestinationOnly)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 3);
    const int big = c.fileIndex("BIG.BIN");
    ASSERT_GE(big, 0);
    flipByte(c.destFile(1, "BIG.BIN"), 2 * kBlock + 100);

    auto session = sessionFor(c);
    const VerifySession::Finished done = session->finish(nullptr, {});
    EXPECT_TRUE(done.verified);
    for (int d = 0; d < 3; ++d) {
        for (int f = 0; f < c.report.files.size(); ++f) {
            const DestFileResult& r = done.results[d][f];
            if (d == 1 && f == big) {
                EXPECT_EQ(r.state, FileState::failed);
                ASSERT_TRUE(r.error);
                EXPECT_TRUE(r.error->startsWith("HASH MISMATCH: block 2 dest ")) << r.error->toStdString();
                char source[17];
                std::snprintf(source, sizeof source, "%016llx", (unsigned long long)c.blocks[big][2]);
                EXPECT_TRUE(r.error->endsWith(QStringLiteral(" != source ") + source)) << r.error->toStdString();
            } else {
                EXPECT_EQ(r.state, FileState::verified) << d << " " << f;
            }
        }
    }
    // A file wrong on one destination only leaves no diagnosis note.
    EXPECT_TRUE(done.notes.isEmpty());

    const TarvoReport folded = Verification::withVerification(
        c.report, done.results, done.verified, session->primary(), session->classicWhy(), done.notes,
        QDateTime::currentDateTimeUtc(), 0);
    EXPECT_FALSE(folded.safeToFormat());
    EXPECT_EQ(folded.destinations[1].filesFailed, 1);
    EXPECT_EQ(folded.destinations[0].filesFailed, 0);
    EXPECT_EQ(folded.files[big].destinations, (QStringList{"verified", "failed", "verified"}));
    EXPECT_FALSE(folded.safeToFormatSeconds.has_value());
}

TEST(VerifySessionTest, SameBlockWrongOnTwoDestinationsAsksTheCard)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 3);
    const int big = c.fileIndex("BIG.BIN");
    flipByte(c.destFile(0, "BIG.BIN"), 3 * kBlock + 1);
    flipByte(c.destFile(2, "BIG.BIN"), 3 * kBlock + 1);
    const QString card = c.card;
    const QList<TarvoReport::FileEntry> files = c.report.files;
    auto session = sessionFor(c, std::nullopt, std::nullopt, [card, files](int f, int64_t b) {
        return VerifySession::readCardBlock(card + "/" + files[f].path, b, kBlock);
    });
    const VerifySession::Finished done = session->finish(nullptr, {});
    EXPECT_EQ(done.results[0][big].state, FileState::failed);
    EXPECT_EQ(done.results[1][big].state, FileState::verified);
    EXPECT_EQ(done.results[2][big].state, FileState::failed);
    ASSERT_EQ(done.notes.size(), 1);
    EXPECT_EQ(done.notes[0], VIPMsg::sameBlockWrong("BIG.BIN", 3, "Disk1, Disk3", VIPMsg::cardGivesRecorded()));
}

TEST(VerifySessionTest, SetUpOfResultsAndManifests)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 2);
    TarvoReport report = c.report;
    std::vector<std::vector<uint64_t>> blocks = c.blocks;
    const int empty = c.fileIndex("EMPTY.BIN");
    const int one = c.fileIndex("ONE.BIN");
    const int big = c.fileIndex("BIG.BIN");
    blocks[size_t(empty)] = {};          // size 0, no hash: verified
    blocks[size_t(one)] = {};            // one byte needs one hash: no manifest
    report.files[big].sourceError = "read error"; // written with a source error: pending
    report.files[big].destinations = {"written", "failed"};
    report.files[big].errors = {std::nullopt, QString("write: disk full")};
    auto session = VerifySession::make(report, c.cardPaths, blocks, kBlock, {}, std::nullopt,
                                       {QString("x"), QString("y")}, c.gate, {}, {}, {}, c.folders);
    const auto before = session->results();
    EXPECT_EQ(before[0][one], (DestFileResult{FileState::failed, QString("verify: no block hashes")}));
    EXPECT_EQ(before[0][big].state, FileState::pending);
    EXPECT_EQ(before[1][big], (DestFileResult{FileState::failed, QString("write: disk full")}));
    EXPECT_EQ(before[0][empty].state, FileState::written);
    const auto done = session->finish(nullptr, {});
    EXPECT_EQ(done.results[0][empty].state, FileState::verified);
    EXPECT_EQ(done.results[0][big].state, FileState::pending); // never read
    EXPECT_EQ(done.results[0][one].state, FileState::failed);
}

TEST(VerifySessionTest, PrimaryChoice)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 3, {{"ONE.BIN", "x"}});
    auto make = [&](std::vector<double> rates, std::optional<int> preferred, QList<std::optional<QString>> why) {
        return VerifySession::make(c.report, c.cardPaths, c.blocks, kBlock, rates, preferred, why, c.gate)->primary();
    };
    const std::optional<QString> none;
    const QString reason = "network";
    EXPECT_EQ(make({1, 3, 2}, std::nullopt, {none, none, none}), 1);    // fastest
    EXPECT_EQ(make({2, 2, 1}, std::nullopt, {none, none, none}), 0);    // tie keeps the lower index
    EXPECT_EQ(make({1, 5, 9}, 1, {none, reason, none}), 2);             // preferred has a reason
    EXPECT_EQ(make({1, 5, 9}, 0, {none, none, none}), 0);               // preferred candidate
    EXPECT_EQ(make({}, std::nullopt, {reason, none}), 1);               // beyond the reasons: never
    EXPECT_EQ(make({0, -1}, std::nullopt, {none, none, none}), 0);      // missing rate counts 0
    EXPECT_EQ(make({1, 1, 1}, std::nullopt, {reason, reason, reason}), -1);

    auto s = VerifySession::make(c.report, c.cardPaths, c.blocks, kBlock, {}, std::nullopt, {none, reason}, c.gate);
    EXPECT_EQ(s->classicWhy(), (QList<std::optional<QString>>{none, reason, VIPMsg::classicSecondary()}));
}

TEST(VerifySessionTest, PrimaryLeavesProxyFilesToTheFillIn)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 2);
    auto session = sessionFor(c, QList<std::optional<QString>>{std::nullopt, std::nullopt}, 1);
    ASSERT_EQ(session->primary(), 1);
    EXPECT_EQ(session->proxyFiles(),
              (QSet<QString>{"A001/A001C001.mov", "A001/A001C002.MP4", "BRAW/A002_C001.braw"}));
    auto faults = std::make_shared<verifytest::TestReadFaults>();
    faults->volumeKeyOf = [](int d) { return QStringLiteral("disk%1").arg(d); };
    session->setFaults(faults);
    session->startBackground();
    const auto done = session->finish(nullptr, {});
    EXPECT_TRUE(done.verified);
    for (const auto& row : done.results) EXPECT_TRUE(allIn(row, FileState::verified));
    const auto readers = session->readers();
    ASSERT_EQ(readers.size(), 3u);
    EXPECT_EQ(readers[0]->volume, "disk0");
    EXPECT_FALSE(readers[0]->gated);
    EXPECT_EQ(readers[1]->volume, "disk1");
    EXPECT_TRUE(readers[1]->gated);
    EXPECT_EQ(readers[1]->work.size(), size_t(c.report.files.size() - 3));
    EXPECT_EQ(readers[2]->volume, "fill-in");
    EXPECT_EQ(readers[2]->work.size(), 3u);
    EXPECT_EQ(session->verifiedBytes(), session->toVerify());
}

TEST(VerifySessionTest, HungDestinationIsGivenUpAndTheOthersFinish)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 3);
    auto session = sessionFor(c);
    // No reader is judged while the others still read: a busy machine may hold a healthy one
    // for any time.
    session->readStallTimeout = 600;
    auto faults = std::make_shared<verifytest::TestReadFaults>();
    faults->volumeKeyOf = [](int d) { return QStringLiteral("disk%1").arg(d); };
    session->setFaults(faults);
    const int big = c.fileIndex("BIG.BIN");
    Hang hang(*faults, c.destFile(1, "BIG.BIN"));

    session->startBackground();
    ASSERT_TRUE(hang.waitEntered());
    EXPECT_TRUE(session->currentFiles().contains("BIG.BIN"));
    // The other disks read to their end while the hung one holds its read.
    const auto readers = session->readers();
    ASSERT_EQ(readers.size(), 3u);
    ASSERT_TRUE(eventuallyOrWatchdog([&] { return readers[0]->done() && readers[2]->done(); }));
    EXPECT_FALSE(readers[1]->done());
    // Only the hung reader is left: any silence of its is a stall now.
    session->readStallTimeout = 0;
    VerifySession::Finished done;
    std::atomic<bool> finished{false};
    std::thread finisher([&] {
        done = session->finish(nullptr, {});
        finished = true;
    });
    if (!eventuallyOrWatchdog([&] { return finished.load(); })) {
        hang.release();
        finisher.join();
        FAIL() << "the hung disk was never given up";
    }
    finisher.join();
    EXPECT_TRUE(done.verified);
    EXPECT_FALSE(session->currentFiles().contains("BIG.BIN")); // given up: no longer shown
    EXPECT_TRUE(allIn(done.results[0], FileState::verified));
    EXPECT_TRUE(allIn(done.results[2], FileState::verified));
    // Every file of the hung destination that was not settled yet fails with the hung-disk text.
    int hung = 0;
    for (int f = 0; f < c.report.files.size(); ++f) {
        const DestFileResult& r = done.results[1][f];
        if (r.state == FileState::failed) {
            EXPECT_EQ(r.error, VIPMsg::verifyDiskHung());
            ++hung;
        } else {
            EXPECT_EQ(r.state, FileState::verified);
            EXPECT_LT(f, big); // read before the disk hung
        }
    }
    EXPECT_GE(hung, 1);
    EXPECT_EQ(done.results[1][big], (DestFileResult{FileState::failed, VIPMsg::verifyDiskHung()}));
    ASSERT_EQ(session->readers().size(), 3u);
    EXPECT_TRUE(readers[1]->abandoned());
    EXPECT_TRUE(readers[1]->worker->isGone());

    // A late answer of the hung disk changes nothing.
    hang.release();
    ASSERT_TRUE(eventually([&] { return readers[1]->done(); }));
    EXPECT_EQ(session->results()[1][big].error, VIPMsg::verifyDiskHung());
}

TEST(VerifySessionTest, APauseNotYetReachedDoesNotShieldAHungRead)
{
    // The pause waits for the reader hung inside its read; only giving that reader up lets the
    // job stand, so the stall clock keeps running until it does.
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 2);
    auto session = sessionFor(c);
    // No reader is judged while the other still reads: a busy machine may hold it for any time.
    session->readStallTimeout = 600;
    auto faults = std::make_shared<verifytest::TestReadFaults>();
    faults->volumeKeyOf = [](int d) { return QStringLiteral("disk%1").arg(d); };
    session->setFaults(faults);
    Hang hang(*faults, c.destFile(1, "BIG.BIN"));
    session->startBackground();
    ASSERT_TRUE(hang.waitEntered());
    const auto readers = session->readers();
    ASSERT_EQ(readers.size(), 2u);
    ASSERT_TRUE(eventuallyOrWatchdog([&] { return readers[0]->done(); }));
    c.gate->pause();
    // The hung reader is the only one left: any silence of its is a stall, unless the pause
    // shielded it.
    session->readStallTimeout = 0;

    VerifySession::Finished done;
    std::thread finisher([&] { done = session->finish(nullptr, {}); });
    if (!eventuallyOrWatchdog([&] { return readers[1]->abandoned(); })) {
        hang.release();
        c.gate->resume();
        finisher.join();
        FAIL() << "the pause that waits for the hung reader shielded it";
    }
    EXPECT_TRUE(c.gate->isPaused());
    // Nobody is busy any more: the pause has come about.
    EXPECT_TRUE(eventually([&] { return c.gate->busyCount() == 0; }));

    c.gate->resume();
    finisher.join();
    EXPECT_TRUE(allIn(done.results[0], FileState::verified));
    EXPECT_EQ(done.results[1][c.fileIndex("BIG.BIN")].error, VIPMsg::verifyDiskHung());
    hang.release();
    ASSERT_TRUE(eventually([&] { return readers[1]->done(); }));
}

TEST(VerifySessionTest, CancelStopsTheReadersAndLeavesFilesWritten)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 2);
    auto session = sessionFor(c);
    auto faults = std::make_shared<verifytest::TestReadFaults>();
    faults->volumeKeyOf = [](int d) { return QStringLiteral("disk%1").arg(d); };
    session->setFaults(faults);
    Hang hang(*faults, c.destFile(0, "BIG.BIN"));
    session->startBackground();
    ASSERT_TRUE(hang.waitEntered());
    std::atomic<bool> cancel{false};
    VerifySession::Finished done;
    std::thread finisher([&] { done = session->finish(nullptr, [&] { return cancel.load(); }); });
    cancel = true;
    ASSERT_TRUE(eventually([&] { return session->isStopped(); }));
    hang.release(); // the read comes back; the reader stops at its next block
    finisher.join();
    EXPECT_FALSE(done.verified);
    EXPECT_TRUE(done.notes.isEmpty());
    EXPECT_EQ(done.results[0][c.fileIndex("BIG.BIN")].state, FileState::written);
    session->startBackground(); // stopped: nothing more
    session->close();
}

TEST(VerifySessionTest, ReadCardBlock)
{
    TempDir tmp;
    const QByteArray bytes = tarvotest::randomBytes(250, 3);
    tarvotest::writeFile(tmp.file("f"), bytes);
    EXPECT_EQ(VerifySession::readCardBlock(tmp.file("f"), 0, 100), XXH3_64bits(bytes.constData(), 100));
    EXPECT_EQ(VerifySession::readCardBlock(tmp.file("f"), 2, 100), XXH3_64bits(bytes.constData() + 200, 50));
    EXPECT_EQ(VerifySession::readCardBlock(tmp.file("f"), 0, 0), XXH3_64bits(nullptr, 0));
    EXPECT_EQ(VerifySession::readCardBlock(tmp.file("missing"), 0, 100), std::nullopt);
}

TEST(VerifySessionTest, CancelWhilePausedStillGivesUpAHungDestination)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 2);
    auto session = sessionFor(c);
    // No limit a busy machine could reach while the reads move; once the one read is held at
    // the gate, any silence counts as a stall.
    session->readStallTimeout = 600;
    auto faults = std::make_shared<verifytest::TestReadFaults>();
    faults->volumeKeyOf = [](int d) { return QStringLiteral("disk%1").arg(d); };
    session->setFaults(faults);
    Hang hang(*faults, c.destFile(1, "BIG.BIN"));
    session->startBackground();
    ASSERT_TRUE(hang.waitEntered());
    session->readStallTimeout = 0;
    c.gate->pause();
    // Cancelled while paused: finish must not wait for the hung read for ever.
    const auto done = session->finish(nullptr, [] { return true; });
    EXPECT_FALSE(done.verified);
    const auto readers = session->readers();
    EXPECT_TRUE(readers[1]->abandoned());
    c.gate->resume();
    hang.release();
    ASSERT_TRUE(eventually([&] { return readers[1]->done(); }));
}
