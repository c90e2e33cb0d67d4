// Verification of the primary destination from the reads of the proxy render: HTTP taps read by
// curl and by a real ffmpeg, pre-reads of RAW clips, and cancel and pause reaching a pre-read.

#include "ReadFaultsFixture.h"
#include "SessionFixture.h"

#include "foundation/VerifyMessages.h"
#include "verify/BlockReads.h"
#include "verify/BlockVerifier.h"
#include "verify/RangeServer.h"
#include "support/HeldFolder.h"
#include "verify/VerifyCommit.h"
#include "verify/VerifyInProxy.h"
#include "media/ClipDetector.h"

#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tarvo;
using namespace sessiontest;
using tarvotest::TempDir;

namespace {

const QList<std::optional<QString>> bothCandidates{std::nullopt, std::nullopt};

Clip clipOf(const QString& path, ClipFormat format, int64_t bytes)
{
    return Clip{QFileInfo(path).completeBaseName(), path, format, {path}, bytes, false};
}

// A read fault that counts the block reads of one path and stops at the given one until released.
class StopAt {
public:
    StopAt(verifytest::TestReadFaults& faults, QString path, int at) : faults_(faults), path_(std::move(path)), at_(at)
    {
        faults_.set(path_, [this] {
            std::unique_lock<std::mutex> g(m_);
            ++count_;
            cv_.notify_all();
            if (count_ == at_) cv_.wait(g, [this] { return released_; });
        });
    }
    ~StopAt()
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
    bool waitReached()
    {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(10), [this] { return count_ >= at_; });
    }
    int count()
    {
        std::lock_guard<std::mutex> g(m_);
        return count_;
    }

private:
    verifytest::TestReadFaults& faults_;
    QString path_;
    int at_;
    std::mutex m_;
    std::condition_variable cv_;
    int count_ = 0;
    bool released_ = false;
};

QMap<QString, QByteArray> rawCard()
{
    QMap<QString, QByteArray> files = standardCard();
    files["BRAW/A002_C001.braw"] = tarvotest::randomBytes(40 * kBlock + 9, 77);
    return files;
}

} // namespace

TEST(VerifyInProxyTest, WhichClipsGetALease)
{
    SKIP_WITHOUT_TOOL("curl");
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 2);
    auto session = sessionFor(c, bothCandidates, 0);
    ASSERT_EQ(session->primary(), 0);
    const int mov = c.fileIndex("A001/A001C001.mov");
    const Clip movClip = clipOf("A001/A001C001.mov", ClipFormat::video, c.report.files[mov].size);

    EXPECT_EQ(session->prepare(movClip, 1), nullptr);                     // not the primary
    EXPECT_EQ(session->prepare(clipOf("A001/A001C003.avi", ClipFormat::video, 1), 0), nullptr);
    EXPECT_EQ(session->prepare(clipOf("NOPE.mov", ClipFormat::video, 1), 0), nullptr);

    auto lease = session->prepare(movClip, 0);
    ASSERT_NE(lease, nullptr);
    ASSERT_TRUE(lease->url().has_value());
    EXPECT_TRUE(lease->url()->endsWith("/A001C001.mov"));
    EXPECT_EQ(session->openTaps(), 1);
    EXPECT_EQ(session->tapsServed(), 1);

    // The renderer's reads verify the file on the way.
    const auto got = tarvotest::run("curl", {"-s", "-f", *lease->url()});
    EXPECT_EQ(got.exitCode, 0);
    EXPECT_EQ(got.out, tarvotest::readFile(c.destFile(0, "A001/A001C001.mov")));
    EXPECT_GE(lease->activity()(), c.report.files[mov].size);
    auto verifier = session->existingVerifier(0, mov);
    ASSERT_NE(verifier, nullptr);
    EXPECT_TRUE(verifier->finish().isVerified());

    lease->end();
    lease->end(); // releases once
    EXPECT_EQ(session->openTaps(), 0);
    EXPECT_EQ(session->verifiedBytes()[0], c.report.files[mov].size);
    // The URL is gone with the lease.
    EXPECT_NE(tarvotest::run("curl", {"-s", "-f", *lease->url()}).exitCode, 0);

    // Dropping a lease without end() releases it.
    {
        auto second = session->prepare(movClip, 0);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(session->openTaps(), 1);
    }
    EXPECT_EQ(session->openTaps(), 0);

    const auto done = session->finish(nullptr, {});
    EXPECT_TRUE(done.verified);
    EXPECT_EQ(done.results[0][mov].state, FileState::verified);
    EXPECT_EQ(session->prepare(movClip, 0), nullptr); // after finish
    session->close();
}

// A card holding A001/A.mov and A001/a.mov: the clip a.mov is tapped from its own copy and verifies
// a.mov, never A.mov; the read-back leaves both to the proxy pass, each under its own name.
TEST(VerifyInProxyTest, NamesThatDifferOnlyByCaseAreTappedEachFromItsOwnCopy)
{
    SKIP_WITHOUT_TOOL("curl");
    TempDir tmp;
    QMap<QString, QByteArray> files;
    files["A001/A.mov"] = tarvotest::randomBytes(3 * kBlock + 10, 31);
    files["A001/a.mov"] = tarvotest::randomBytes(2 * kBlock + 7, 32);
    const Copied c = deferredCopy(tmp, 2, files);
    auto session = sessionFor(c, bothCandidates, 0);
    ASSERT_EQ(session->primary(), 0);
    EXPECT_EQ(session->proxyFiles(), (QSet<QString>{"A001/A.mov", "A001/a.mov"}));
    const int upper = c.fileIndex("A001/A.mov");
    const int lower = c.fileIndex("A001/a.mov");
    ASSERT_TRUE(upper >= 0 && lower >= 0 && upper != lower);

    auto lease = session->prepare(clipOf("A001/a.mov", ClipFormat::video, c.report.files[lower].size), 0);
    ASSERT_NE(lease, nullptr);
    ASSERT_TRUE(lease->url().has_value());
    const auto got = tarvotest::run("curl", {"-s", "-f", *lease->url()});
    EXPECT_EQ(got.exitCode, 0);
    EXPECT_EQ(got.out, files["A001/a.mov"]);
    lease->end();
    auto verifier = session->existingVerifier(0, lower);
    ASSERT_NE(verifier, nullptr);
    EXPECT_TRUE(verifier->finish().isVerified());
    EXPECT_EQ(session->existingVerifier(0, upper), nullptr) << "A.mov was not read";

    const auto done = session->finish(nullptr, {});
    EXPECT_TRUE(done.verified);
    EXPECT_EQ(done.results[0][lower].state, FileState::verified);
    EXPECT_EQ(done.results[0][upper].state, FileState::verified);
    session->close();
}

TEST(VerifyInProxyTest, OpenTapsHoldTheGatedReader)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 1);
    auto session = sessionFor(c, QList<std::optional<QString>>{std::nullopt}, 0);
    const int mov = c.fileIndex("A001/A001C001.mov");
    const int mp4 = c.fileIndex("A001/A001C002.MP4");
    auto a = session->prepare(clipOf("A001/A001C001.mov", ClipFormat::video, 1), 0);
    auto b = session->prepare(clipOf("A001/A001C002.MP4", ClipFormat::video, 1), 0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(session->openTaps(), 2);
    session->startBackground();
    const auto readers = session->readers();
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_TRUE(readers[0]->gated);
    ASSERT_TRUE(eventually([&] { return readers[0]->waiting(); }));
    EXPECT_EQ(session->verifiedBytes()[0], 0);
    a->end();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(session->verifiedBytes()[0], 0); // one tap still open
    b->end();
    const auto done = session->finish(nullptr, {});
    for (const auto& r : done.results[0]) EXPECT_EQ(r.state, FileState::verified);
    EXPECT_EQ(done.results[0][mov].state, FileState::verified); // by the fill-in
    EXPECT_EQ(done.results[0][mp4].state, FileState::verified);
    session->close();
}

TEST(VerifyInProxyTest, PreReadVerifiesARawClipBeforeTheRender)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 2);
    auto session = sessionFor(c, bothCandidates, 1);
    const int raw = c.fileIndex("BRAW/A002_C001.braw");
    const Clip clip = clipOf("BRAW/A002_C001.braw", ClipFormat::braw, c.report.files[raw].size);
    auto lease = session->prepare(clip, 1);
    ASSERT_NE(lease, nullptr);
    EXPECT_FALSE(lease->url().has_value());
    EXPECT_EQ(session->results()[1][raw].state, FileState::verified);
    EXPECT_EQ(session->results()[0][raw].state, FileState::written);
    EXPECT_EQ(session->openTaps(), 0);
    EXPECT_TRUE(session->readers().empty()); // pre-readers are not listed
    lease->end();
    // Already verified: no lease, no thread.
    EXPECT_EQ(session->prepare(clip, 1), nullptr);
    const auto done = session->finish(nullptr, {});
    EXPECT_EQ(done.results[0][raw].state, FileState::verified);
}

TEST(VerifyInProxyTest, CancelReachesAPreReadInProgress)
{
    // Both ways a cancel arrives: the session stopped (quit), or the caller's cancel test.
    for (const bool viaStop : {true, false}) {
        TempDir tmp;
        const Copied c = deferredCopy(tmp, 1, rawCard());
        auto session = sessionFor(c, QList<std::optional<QString>>{std::nullopt}, 0);
        const int raw = c.fileIndex("BRAW/A002_C001.braw");
        auto faults = std::make_shared<verifytest::TestReadFaults>();
        session->setFaults(faults);
        StopAt stop(*faults, c.destFile(0, "BRAW/A002_C001.braw"), 2);

        std::shared_ptr<VerifySession::Lease> lease;
        std::atomic<bool> cancelled{false};
        std::atomic<bool> returned{false};
        std::thread pass([&] {
            lease = session->prepare(clipOf("BRAW/A002_C001.braw", ClipFormat::braw, 1), 0,
                                     [&] { return cancelled.load(); });
            returned = true;
        });
        ASSERT_TRUE(stop.waitReached());
        if (viaStop)
            session->stop();
        else
            cancelled = true;
        // prepare returns while the pre-reader is still inside its read.
        ASSERT_TRUE(eventually([&] { return returned.load(); }));
        pass.join();
        EXPECT_NE(lease, nullptr);
        EXPECT_EQ(session->openTaps(), 0);
        stop.release();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(stop.count(), 2); // the pre-reader read no further block
        EXPECT_EQ(session->results()[0][raw].state, FileState::written);
    }
}

TEST(VerifyInProxyTest, PauseReachesAPreReadInProgress)
{
    TempDir tmp;
    const Copied c = deferredCopy(tmp, 1, rawCard());
    auto session = sessionFor(c, QList<std::optional<QString>>{std::nullopt}, 0);
    // No pre-read counts as stalled before the pause has reached it: on a busy machine the steps
    // up to the pause may take longer than the short time-out below.
    session->stallTimeout = 600;
    const int raw = c.fileIndex("BRAW/A002_C001.braw");
    auto faults = std::make_shared<verifytest::TestReadFaults>();
    session->setFaults(faults);
    StopAt stop(*faults, c.destFile(0, "BRAW/A002_C001.braw"), 2);

    std::atomic<bool> returned{false};
    // Asked once in every round of the wait for the pre-read, before it is judged.
    std::atomic<int> rounds{0};
    const auto job = c.gate->work(); // the proxy pass's own worker, idle while it only waits
    std::thread pass([&] {
        session->prepare(clipOf("BRAW/A002_C001.braw", ClipFormat::braw, 1), 0, [&] {
            ++rounds;
            return false;
        }, job);
        returned = true;
    });
    ASSERT_TRUE(stop.waitReached());
    c.gate->pause();
    stop.release();
    // The pre-reader holds at the gate after the block it was reading, and the job stands.
    ASSERT_TRUE(eventually([&] { return c.gate->holding() == 1; }));
    EXPECT_TRUE(c.gate->isHeld());
    // A paused pre-read is waiting, not stalled: not even when any silence counts as a stall.
    // Two whole rounds of the wait judge it so (or it has returned, given up).
    session->stallTimeout = 0;
    const int seen = rounds.load();
    ASSERT_TRUE(eventually([&] { return returned.load() || rounds.load() >= seen + 2; }));
    EXPECT_EQ(stop.count(), 2);
    EXPECT_FALSE(returned.load());
    // Once it goes on, a block that a busy machine reads slowly is not a stall either.
    session->stallTimeout = 600;
    c.gate->resume();
    pass.join();
    EXPECT_EQ(stop.count(), 41);
    EXPECT_EQ(session->results()[0][raw].state, FileState::verified);
    EXPECT_TRUE(job->isBusy());
    job->leave();
}

TEST(VerifyInProxyTest, FfmpegReadsThePrimaryThroughTheServer)
{
    SKIP_WITHOUT_TOOL("ffmpeg");
    TempDir tmp;
    const QString work = tmp.file("gen");
    QDir().mkpath(work);
    auto make = [&](const QString& name, const QStringList& extra) {
        QStringList args{"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=25", "-t", "3",
                         "-c:v", "mpeg4", "-q:v", "2"};
        args += extra;
        args << work + "/" + name;
        const auto r = tarvotest::run("ffmpeg", args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    };
    make("A001C001.mov", {});
    make("A001C002.mp4", {"-movflags", "+faststart"});
    QMap<QString, QByteArray> files;
    files["CLIPS/A001C001.mov"] = tarvotest::readFile(work + "/A001C001.mov");
    files["CLIPS/A001C002.mp4"] = tarvotest::readFile(work + "/A001C002.mp4");
    files["META/info.xml"] = tarvotest::randomBytes(3 * kBlock + 1, 5);
    ASSERT_GT(files["CLIPS/A001C001.mov"].size(), 2 * kBlock);
    const Copied c = deferredCopy(tmp, 2, files);

    auto session = sessionFor(c, bothCandidates, 0);
    ASSERT_EQ(session->primary(), 0);
    session->startBackground();
    const QList<Clip> clips = ClipDetector::detect(Scanner::scan(c.card).files);
    int leases = 0;
    for (const Clip& clip : clips) {
        auto lease = session->prepare(clip, 0);
        if (!lease) continue;
        ASSERT_TRUE(lease->url());
        ++leases;
        const auto r = tarvotest::run("ffmpeg", {"-nostdin", "-v", "error", "-i", *lease->url(), "-f", "null", "-"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_GT(lease->activity()(), 0);
        const int f = c.fileIndex(clip.path);
        auto verifier = session->existingVerifier(0, f);
        ASSERT_NE(verifier, nullptr);
        EXPECT_GT(verifier->verifiedBytes(), 0) << "the render's reads verified blocks";
        EXPECT_FALSE(verifier->finish().isMismatch());
        lease->end();
    }
    EXPECT_EQ(leases, 2);
    EXPECT_EQ(session->tapsServed(), 2);

    const auto done = session->finish(nullptr, {});
    ASSERT_TRUE(done.verified);
    for (const auto& row : done.results)
        for (const auto& r : row) EXPECT_EQ(r.state, FileState::verified);
    // The other destination was read back in the background; the primary's clips were filled in.
    bool fillIn = false, other = false;
    for (const auto& reader : session->readers()) {
        fillIn |= reader->volume == "fill-in";
        other |= std::find(reader->dests.begin(), reader->dests.end(), 1) != reader->dests.end();
    }
    EXPECT_TRUE(fillIn);
    EXPECT_TRUE(other);
    EXPECT_EQ(session->verifiedBytes(), session->toVerify());

    const TarvoReport folded = Verification::withVerification(
        c.report, done.results, true, session->primary(), session->classicWhy(), done.notes,
        QDateTime::currentDateTimeUtc(), 0);
    EXPECT_EQ(folded.destinations[0].verifyMethod, Verification::verifyInProxyMethod);
    EXPECT_EQ(folded.destinations[0].verifyNote, std::nullopt);
    EXPECT_EQ(folded.destinations[1].verifyMethod, Verification::readBackMethod);
    EXPECT_EQ(folded.destinations[1].verifyNote, VIPMsg::classicSecondary());
    const auto outcome = Verification::commit(folded, tarvotest::heldFolders(c.cardPaths));
    EXPECT_TRUE(outcome.committed());
    const TarvoReport onDisk = TarvoReport::read(c.cardPaths[0] + "/_REPORT/tarvo_report.json");
    EXPECT_EQ(onDisk.destinations[0].verifyMethod, Verification::verifyInProxyMethod);
    EXPECT_TRUE(onDisk.safeToFormat());
    session->close();
}
