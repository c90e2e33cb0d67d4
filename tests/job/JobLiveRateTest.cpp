// The speeds and the time left a running card shows are those of the bytes actually moved over the
// last seconds. A card reader hands its bytes over in whole blocks (16 MiB by default), far fewer
// than the window polls the job: a slow card moves one block every second or two, so most polls
// see nothing new and the next one sees a whole block. The speed shown must still be the card's
// steady speed, and the time left follow from it.
//
// The clock is the test's: every poll comes with the time the test gives it, so no figure depends
// on how fast this machine runs.

#include "JobFixture.h"

#include "job/JobProgress.h"

#include <QFileInfo>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

using namespace tarvo;
using P = JobStatus::Phase;

namespace {

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(std::llround(seconds * 1000)));
}

// The bytes a steady transfer has handed over by time t: whole blocks of `block` bytes, one every
// block / rate seconds, starting `lag` seconds after zero, never more than `total`.
int64_t movedBy(double t, double rate, int64_t block, int64_t total, double lag = 0)
{
    if (t <= lag) return 0;
    const int64_t blocks = int64_t(std::floor((t - lag) * rate / double(block)));
    return std::min(total, blocks * block);
}

struct Transfer {
    const char* name;
    P phase;
    double rate;    // bytes per second
    int64_t block;  // bytes handed over at once
    double poll;    // seconds between two polls of the window
    double jitter;  // every other poll comes this much later
};

JobStatus statusAt(const Transfer& c, double t, int64_t total)
{
    JobStatus s;
    s.phase = c.phase;
    ProgressSnapshot snap;
    snap.totalBytes = total;
    const int64_t moved = movedBy(t, c.rate, c.block, total);
    if (c.phase == P::copying) {
        snap.readBytes = moved;
        // The disks write each block a little after it was read.
        snap.writtenBytes = {movedBy(t, c.rate, c.block, total, 0.05), movedBy(t, c.rate, c.block, total, 0.12)};
    } else {
        snap.verifiedBytes = {moved, movedBy(t, c.rate, c.block, total, 0.2)};
    }
    snap.destProblems = {"", ""};
    snap.currentFile = "/card/CLIP/A001C003.MOV";
    s.copy = snap;
    return s;
}

} // namespace

// A card that steadily gives 10.4 MB/s in 16 MiB blocks, a read-back throttled to 15.6 MB/s, a fast
// disk, and polls that come late: the speed of the card, of each disk and the time left stay within
// a few per cent of the truth at every poll once the first seconds are measured.
TEST(JobLiveRate, TheSpeedShownIsTheSteadySpeedOfTheBytesMoved)
{
    const int64_t mib16 = 16 << 20;
    const QList<Transfer> cases{
        {"slow card", P::copying, 10.4e6, mib16, 0.33, 0},
        {"slow card, late polls", P::copying, 10.4e6, mib16, 0.33, 0.21},
        {"slow read-back", P::verifying, 15.6e6, mib16, 0.33, 0},
        {"slow read-back, late polls", P::verifying, 15.6e6, mib16, 0.25, 0.4},
        {"fast disks", P::copying, 420e6, mib16, 0.33, 0.05},
        {"USB 2 card", P::copying, 45e6, mib16, 0.33, 0.1},
        {"small blocks", P::copying, 40e6, 1 << 20, 0.33, 0.1},
    };
    for (const Transfer& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t total = int64_t(c.rate * 400);
        JobProgress p(t0);
        double t = 0;
        int polls = 0;
        double worstRate = 0, worstDisk = 0, worstEta = 0;
        QString worstText;
        while (t < 90) {
            t += c.poll + (polls++ % 2 ? c.jitter : 0);
            p.update(statusAt(c, t, total), at(t));
            if (t < 12) continue;  // the first seconds say little of a card that moves a block a second
            const double rateError = std::abs(p.readRate() - c.rate) / c.rate;
            if (rateError > worstRate) {
                worstRate = rateError;
                worstText = p.detailText();
            }
            for (double r : p.destRates()) worstDisk = std::max(worstDisk, std::abs(r - c.rate) / c.rate);
            ASSERT_TRUE(p.eta()) << t;
            const int64_t moved = c.phase == P::copying ? p.status().copy->readBytes
                                                        : std::min(p.status().copy->verifiedBytes[0],
                                                                   p.status().copy->verifiedBytes[1]);
            const double truth = double(total - moved) / c.rate;
            // Half a block of the time left is what no poll can know (the block under way).
            worstEta = std::max(worstEta, std::abs(*p.eta() - truth) - 0.5 * double(c.block) / c.rate) / truth;
        }
        EXPECT_LT(worstRate, 0.06) << worstText.toStdString();
        EXPECT_LT(worstDisk, 0.06);
        EXPECT_LT(worstEta, 0.06);
    }
}

// The first block is measured over the time since the copy was first seen, not over the last poll:
// a figure of the card's size, never a multiple of it (the first poll comes a moment after the
// copy began, so the block may have been under way a little longer than is seen).
TEST(JobLiveRate, TheFirstBlockGivesNoMultipleOfTheSpeed)
{
    const Transfer c{"slow card", P::copying, 10.4e6, 16 << 20, 0.33, 0};
    JobProgress p(t0);
    // The first block arrives 1.61 s in; the polls before it see nothing, the one at 1.65 s sees it.
    for (int i = 0; i <= 5; ++i) {
        const double t = i * c.poll;
        p.update(statusAt(c, t, 1000000000), at(t));
        EXPECT_LE(p.readRate(), c.rate * 1.25) << t;
    }
    EXPECT_GT(p.status().copy->readBytes, 0);
    EXPECT_GT(p.readRate(), c.rate * 0.8);
}

// A card that stops answering: its speed never rises, falls to nothing within the window, and no
// time left is promised.
TEST(JobLiveRate, ACardThatStopsAnsweringFallsToNothing)
{
    const Transfer c{"slow card", P::copying, 10.4e6, 16 << 20, 0.33, 0};
    const int64_t total = 4000000000;
    JobProgress p(t0);
    double t = 0;
    while (t < 30) {
        t += 0.33;
        p.update(statusAt(c, t, total), at(t));
    }
    EXPECT_NEAR(p.readRate(), c.rate, c.rate * 0.06);
    const JobStatus stuck = statusAt(c, 30, total);
    while (t < 60) {
        t += 0.33;
        p.update(stuck, at(t));
        EXPECT_LE(p.readRate(), c.rate * 1.03) << t;
        if (t > 30 + JobProgress::stalledSeconds + 1) EXPECT_FALSE(p.eta()) << t;
    }
    EXPECT_EQ(p.readRate(), 0);
    EXPECT_FALSE(p.eta());
}

namespace {

// Holds the copy after every block it read, until the test lets the next one go.
class BlockGate : public CopyFaults {
public:
    void afterChunkRead(int) override
    {
        std::unique_lock g(m_);
        ++held_;
        cv_.notify_all();
        cv_.wait(g, [&] { return released_ >= held_ || open_; });
    }
    // Waits until the copy holds after its n-th block (counted from 1); false when it did not.
    bool heldAfter(int n)
    {
        std::unique_lock g(m_);
        return cv_.wait_for(g, std::chrono::seconds(120), [&] { return held_ >= n; });
    }
    void release()
    {
        std::lock_guard g(m_);
        ++released_;
        cv_.notify_all();
    }
    void open()
    {
        std::lock_guard g(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int held_ = 0;
    int released_ = 0;
    bool open_ = false;
};

bool within(const std::function<bool()>& done)
{
    for (int i = 0; i < 120000 / 5; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

// Through a real copy: the test lets the copy read one block every five polls of 0.33 s and polls
// the job's own status at those times. Card and disks show one block per 1.65 s, and the time left
// is what is left at that speed.
TEST(JobLiveRate, ARealCopyShowsTheBytesItMovedPerSecond)
{
    tarvotest::TempDir tmp;
    const QString card = tmp.file("card");
    const int blocks = 60;
    tarvotest::writeFile(card + "/CLIP/A001C001.MOV", tarvotest::randomBytes(blocks * jobtest::kChunk, 7));
    const QStringList roots{tmp.file("d1"), tmp.file("d2")};
    for (const QString& r : roots) QDir().mkpath(r);
    JobConfig config(card, roots);
    config.cardName = QStringLiteral("A001");
    config.date = QStringLiteral("2024-05-01");
    config.historyFolder = tmp.file("history");
    config.dayReport = false;
    config.analyzeClips = false;
    TarvoOptions o = TarvoJob::optionsFor(config);
    o.chunkSize = jobtest::kChunk;
    o.bufferCount = 4;
    o.allowSameDevice = true;
    o.allowSourceVolume = true;
    o.fullSyncThreshold = 1LL << 40;
    auto job = TarvoJob::make(config, o);
    jobtest::FakePrinter printer;
    job->printer = &printer;
    auto gate = std::make_shared<BlockGate>();
    job->engine().setFaults(gate);
    auto run = std::async(std::launch::async, [&] { return job->run(); });
    struct Opened {
        std::shared_ptr<BlockGate> gate;
        ~Opened() { gate->open(); }
    } opened{gate};

    const double poll = 0.33;
    const int pollsPerBlock = 5;
    const double truth = double(jobtest::kChunk) / (poll * pollsPerBlock);
    JobProgress p(t0);
    double t = 0;
    int n = 1;
    ASSERT_TRUE(gate->heldAfter(n));
    QStringList wrong;
    for (int i = 1; n < blocks - 1; ++i) {
        if (i % pollsPerBlock == 0) {
            gate->release();
            ++n;
            ASSERT_TRUE(gate->heldAfter(n));
            // Both disks have written what was read before the poll looks.
            ASSERT_TRUE(within([&] {
                const JobStatus s = job->status();
                return s.copy && s.copy->writtenBytes.size() == 2 && s.copy->writtenBytes[0] == s.copy->readBytes &&
                       s.copy->writtenBytes[1] == s.copy->readBytes;
            }));
        }
        t += poll;
        const JobStatus s = job->status();
        ASSERT_EQ(s.phase, P::copying);
        ASSERT_EQ(s.copy->readBytes, n * jobtest::kChunk);
        p.update(s, at(t));
        if (t < 12) continue;
        const auto off = [&](double r) { return std::abs(r - truth) / truth > 0.06; };
        bool bad = off(p.readRate());
        for (double r : p.destRates()) bad = bad || off(r);
        const double left = double(s.copy->totalBytes - s.copy->readBytes) / truth;
        bad = bad || !p.eta() || std::abs(*p.eta() - left) > 0.06 * left + poll * pollsPerBlock;
        if (bad)
            wrong << QString::number(t, 'f', 2) + ": " + p.detailText() + " (truth " +
                         JobProgress::etaText(left) + " left)";
    }
    EXPECT_EQ(wrong, QStringList()) << "steady " << truth << " B/s";
    gate->open();
    run.get();
    EXPECT_EQ(job->status().phase, P::done) << job->status().error.value_or("").toStdString();
}
