/*
 * Runs a TapFile over real files in a temporary folder and checks both what its reads return and
 * what its BlockVerifier concludes from them. The usual path is random bytes written and flushed
 * to disk, a manifest of block hashes built from the same bytes in memory, then a verifier shared
 * with the tap under test. As the manifest comes from memory and not from the file, a file
 * truncated or patched on disk shows up as a difference. The concurrency tests hold a disk read
 * open through the beforeDiskRead hook and a latch, so that a second reader or a disposal can
 * arrive while it is in flight.
 */
#include "verify/TapFile.h"

#include "foundation/CacheProbe.h"
#include "foundation/Errors.h"
#include "media/Clip.h"
#include "support/TestSupport.h"
#include "verify/BlockVerifier.h"

#include <QFile>

#include <xxhash.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using namespace tarvo;

namespace {

// Hashes each block separately with XXH3, the last one over only the bytes that remain: 798777
// bytes in blocks of 262144 give three full blocks and one of 12345. Empty input gives no hashes.
BlockManifest tapManifest(const QByteArray& bytes, int64_t blockSize)
{
    std::vector<uint64_t> blocks;
    for (int64_t at = 0; at < bytes.size(); at += blockSize)
        blocks.push_back(XXH3_64bits(bytes.constData() + at, size_t(std::min<int64_t>(blockSize, bytes.size() - at))));
    return *BlockManifest::make(bytes.size(), blockSize, blocks);
}

// A destination copy as the copy engine leaves it: written and on the disk, so its pages can be
// pushed out of memory.
void writeDurably(const QString& path, const QByteArray& bytes)
{
    tarvotest::writeFile(path, bytes);
    // A descriptor opened for reading is enough here, because fsync flushes the file's dirty pages
    // whichever descriptor wrote them. Pages still dirty would stay in memory when the cache is
    // asked to drop them.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
}

// Changes bytes of a file in place and flushes them (direct reads see them).
void patch(const QString& path, int64_t at, const QByteArray& bytes)
{
    // Opened without O_TRUNC, so the rest of the file and its length stay as they were and only
    // the content differs from the manifest.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.constData(), size_t(bytes.size()), at), bytes.size());
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
}

// Reads from offset 0 until a read returns 0. The offset moves by the full step whatever the read
// returned, so a short read anywhere but at the end would leave a gap and fail the caller's
// comparison. That makes it also a check that reads are filled across block boundaries.
QByteArray readAll(TapFile& tap, int64_t step)
{
    QByteArray out;
    QByteArray chunk(int(step), '\0');
    for (int64_t at = 0;; at += step) {
        const int64_t n = tap.read(at, chunk.data(), step);
        if (n == 0) break;
        out.append(chunk.constData(), int(n));
    }
    return out;
}

// Holds every disk read of one block until opened.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Counts arrivals, not threads still held, and never goes down.
    int entered = 0;
    void wait()
    {
        std::unique_lock l(m);
        ++entered;
        // The one condition variable serves both predicates, so arrivals wake everyone:
        // waitEntered looks at the count, while held readers see that the latch is still closed
        // and sleep again.
        cv.notify_all();
        cv.wait(l, [&] { return open; });
    }
    void waitEntered(int n)
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return entered >= n; });
    }
    void release()
    {
        std::lock_guard l(m);
        // Stays open from here on, so later disk reads pass through without stopping.
        open = true;
        cv.notify_all();
    }
};

} // namespace

// The format is decisive first: a braw clip named .mov is still preRead, and an unknown format
// named .mov gets none. Only for video does the extension choose, and its case doesn't matter, as
// MOV and Mxf show.
TEST(TapRegistry, ModeByFormatAndExtension)
{
    struct Case {
        ClipFormat format;
        const char* path;
        TapMode mode;
    } cases[] = {
        {ClipFormat::video, "A001/A001C001.MOV", TapMode::http},
        {ClipFormat::video, "clip.mp4", TapMode::http},
        {ClipFormat::video, "clip.Mxf", TapMode::http},
        {ClipFormat::video, "clip.mkv", TapMode::none},
        {ClipFormat::video, "clip", TapMode::none},
        {ClipFormat::braw, "clip.mov", TapMode::preRead},
        {ClipFormat::r3d, "A001.RDM/A001_001.R3D", TapMode::preRead},
        {ClipFormat::arriraw, "clip.mxf", TapMode::preRead},
        {ClipFormat::canonRaw, "clip.crm", TapMode::none},
        {ClipFormat::unknown, "clip.mov", TapMode::none},
    };
    for (const Case& c : cases) {
        Clip clip;
        clip.path = c.path;
        clip.format = c.format;
        EXPECT_EQ(TapRegistry::mode(clip), c.mode) << c.path;
    }
}

TEST(TapFile, SequentialReadsReadEachBlockOnceAndVerifyIt)
{
    tarvotest::TempDir tmp;
    const int64_t block = 256 * 1024;
    const QByteArray bytes = tarvotest::randomBytes(3 * block + 12345, 7);
    writeDurably(tmp.file("clip.mov"), bytes);
    auto verifier = std::make_shared<BlockVerifier>(tapManifest(bytes, block));
    {
        TapFile tap(tmp.file("clip.mov"), verifier);
        EXPECT_EQ(tap.length(), bytes.size());
        EXPECT_EQ(tap.blockCount(), 4);
        // The length is reported to the verifier on construction, before any read.
        EXPECT_TRUE(verifier->lengthObserved());

        EXPECT_EQ(readAll(tap, 64 * 1024), bytes);
        // Every block came from the disk once (read-ahead included) and was judged whole.
        EXPECT_EQ(tap.fromDisk(), bytes.size());
        EXPECT_EQ(verifier->fedBytes(), bytes.size());
        EXPECT_EQ(verifier->verifiedBytes(), bytes.size());
        EXPECT_EQ(verifier->finish(), BlockOutcome::verified());

        // Cache hits and reads at or past the end cost no disk read.
        char c = 0;
        EXPECT_EQ(tap.read(bytes.size() - 1, &c, 1), 1);
        EXPECT_EQ(c, bytes.back());
        EXPECT_EQ(tap.read(bytes.size(), &c, 1), 0);
        EXPECT_EQ(tap.read(bytes.size() + 100, &c, 1), 0);
        EXPECT_EQ(tap.fromDisk(), bytes.size());
    }
}

TEST(TapFile, BlockSizeOffTheDirectAlignmentStillReadsPastTheCache)
{
    tarvotest::TempDir tmp;
    const int64_t block = 5000;
    const QByteArray bytes = tarvotest::randomBytes(7 * block + 999, 8);
    writeDurably(tmp.file("clip.mov"), bytes);
    auto verifier = std::make_shared<BlockVerifier>(tapManifest(bytes, block));
    TapFile tap(tmp.file("clip.mov"), verifier);
    // Steps of 3000 over blocks of 5000 make reads straddle blocks: the second covers 3000 to 5999
    // and needs the end of block 0 and the start of block 1.
    EXPECT_EQ(readAll(tap, 3000), bytes);
    EXPECT_EQ(verifier->finish(), BlockOutcome::verified());
}

TEST(TapFile, EvictedBlockIsReadAgainAndAChangeMarksItUnstable)
{
    tarvotest::TempDir tmp;
    const int64_t block = 4096;
    const QByteArray bytes = tarvotest::randomBytes(10 * block, 9);
    writeDurably(tmp.file("clip.mov"), bytes);
    auto verifier = std::make_shared<BlockVerifier>(tapManifest(bytes, block));
    TapFile tap(tmp.file("clip.mov"), verifier);

    char c = 0;
    for (int64_t k = 0; k <= 6; ++k) ASSERT_EQ(tap.read(k * block, &c, 1), 1);
    EXPECT_EQ(verifier->state(0), BlockVerifier::State::verified);

    // Seven distinct blocks have been used since block 0: it is out of the cache. Asking for it
    // again reads the disk again, which now gives other bytes.
    patch(tmp.file("clip.mov"), 10, "changed");
    const int64_t before = tap.fromDisk();
    ASSERT_EQ(tap.read(0, &c, 1), 1);
    // A lower bound, since read-ahead may add other blocks to the count.
    EXPECT_GE(tap.fromDisk(), before + block);
    // The later read overrides the earlier verified state, and the block is also listed as
    // unstable because its two reads disagreed.
    EXPECT_EQ(verifier->state(0), BlockVerifier::State::mismatch);
    EXPECT_EQ(verifier->unstableBlocks(), std::vector<int64_t>{0});
}

TEST(TapFile, TwoReadersOfOneUncachedBlockCauseOneDiskRead)
{
    tarvotest::TempDir tmp;
    // The file is exactly one block long, so there is no further block whose read-ahead could add
    // to the disk read count.
    const int64_t block = 64 * 1024;
    const QByteArray bytes = tarvotest::randomBytes(block, 10);
    writeDurably(tmp.file("clip.mov"), bytes);
    auto verifier = std::make_shared<BlockVerifier>(tapManifest(bytes, block));
    TapFile tap(tmp.file("clip.mov"), verifier);
    Latch latch;
    std::atomic<int> diskReads{0};
    struct SlowDisk : TapFile::Faults {
        Latch& latch;
        std::atomic<int>& reads;
        SlowDisk(Latch& latch, std::atomic<int>& reads) : latch(latch), reads(reads) {}
        void beforeDiskRead(int64_t) override
        {
            ++reads;
            latch.wait();
        }
    } slow(latch, diskReads);
    tap.setFaults(&slow);

    QByteArray a(int(block), '\0'), b(int(block), '\0');
    std::thread first([&] { EXPECT_EQ(tap.read(0, a.data(), block), block); });
    // Makes sure the first reader is inside its disk read before the second starts. A second disk
    // read would also pass through the hook and raise the count to 2.
    latch.waitEntered(1);
    std::thread second([&] { EXPECT_EQ(tap.read(0, b.data(), block), block); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the second reader start waiting
    latch.release();
    first.join();
    second.join();
    EXPECT_EQ(diskReads.load(), 1);
    EXPECT_EQ(a, bytes);
    EXPECT_EQ(b, bytes);
    EXPECT_EQ(tap.fromDisk(), block);
}

TEST(TapFile, DisposalCancelsWaitersAndClosesAfterTheReadInFlight)
{
    tarvotest::TempDir tmp;
    const int64_t block = 64 * 1024;
    const QByteArray bytes = tarvotest::randomBytes(2 * block, 11);
    writeDurably(tmp.file("clip.mov"), bytes);
    auto verifier = std::make_shared<BlockVerifier>(tapManifest(bytes, block));
    auto tap = std::make_shared<TapFile>(tmp.file("clip.mov"), verifier);
    Latch latch;
    struct FirstBlockWaits : TapFile::Faults {
        Latch& latch;
        explicit FirstBlockWaits(Latch& latch) : latch(latch) {}
        void beforeDiskRead(int64_t k) override
        {
            // Only block 0 is held, so a read of block 1 neither stops here nor counts as an
            // arrival for waitEntered.
            if (k == 0) latch.wait();
        }
    } waits(latch);
    tap->setFaults(&waits);

    std::atomic<int> cancelled{0};
    auto reader = [&] {
        char c = 0;
        try {
            tap->read(0, &c, 1);
        } catch (const CancelledError&) {
            ++cancelled;
        }
    };
    std::thread inFlight(reader);
    latch.waitEntered(1);
    std::thread waiting(reader);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    tap->dispose();
    // Joined while the latch is still closed: this returns only if disposal itself ends the wait,
    // without the disk read having finished.
    waiting.join();
    EXPECT_EQ(cancelled.load(), 1);
    // The disk read still holds the descriptor.
    EXPECT_FALSE(tap->isReleased());
    latch.release();
    inFlight.join();
    // The read in flight is cancelled too, although its disk read was allowed to complete.
    EXPECT_EQ(cancelled.load(), 2);
    EXPECT_TRUE(tap->isReleased());

    char c = 0;
    EXPECT_THROW(tap->read(0, &c, 1), CancelledError);
}

TEST(TapFile, TruncatedCopyGivesShortReadsAndASizeDifference)
{
    tarvotest::TempDir tmp;
    const int64_t block = 8192;
    const QByteArray bytes = tarvotest::randomBytes(4 * block, 12);
    writeDurably(tmp.file("clip.mov"), bytes.left(int(block + block / 2)));
    auto verifier = std::make_shared<BlockVerifier>(tapManifest(bytes, block));
    TapFile tap(tmp.file("clip.mov"), verifier);
    // The file holds 12288 of the manifest's 32768 bytes, so steps of 4096 give three full reads
    // and then 0, with no error.
    EXPECT_EQ(readAll(tap, 4096), bytes.left(int(block + block / 2)));
    EXPECT_EQ(verifier->state(0), BlockVerifier::State::verified);
    // The outcome carries the length found on disk, even though block 0 was verified on its own.
    EXPECT_EQ(verifier->finish(), BlockOutcome::sizeDiffers(block + block / 2));
}

TEST(TapFile, RefusedWhenReadsWouldComeFromMemory)
{
    tarvotest::TempDir tmp;
    const QByteArray bytes = tarvotest::randomBytes(64 * 1024, 13);
    writeDurably(tmp.file("clip.mov"), bytes);
    auto verifier = std::make_shared<BlockVerifier>(tapManifest(bytes, 4096));
    // A file that can't be opened is refused with the same exception as one that can't be read
    // past the cache.
    EXPECT_THROW(TapFile(tmp.file("missing.mov"), verifier), TapRefused);

    // Locked pages cannot be pushed out of memory.
    const int fd = ::open(QFile::encodeName(tmp.file("clip.mov")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* map = ::mmap(nullptr, size_t(bytes.size()), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    // Locking can fail under the process's memory lock limit, which says nothing about TapFile, so
    // the test is skipped then.
    if (::mlock(map, size_t(bytes.size())) != 0) {
        ::munmap(map, size_t(bytes.size()));
        ::close(fd);
        GTEST_SKIP() << "mlock not permitted";
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    // Checks that the lock really keeps pages resident after the request to drop them. With none
    // left in memory there would be no reason for a refusal, and the expectation below would fail
    // wrongly.
    if (CacheProbe::residentPages(tmp.file("clip.mov"))->resident == 0) {
        ::munmap(map, size_t(bytes.size()));
        ::close(fd);
        GTEST_SKIP() << "mlock does not hold pages here (sanitizer build)";
    }
    EXPECT_THROW(TapFile(tmp.file("clip.mov"), verifier), TapRefused);
    ::munlock(map, size_t(bytes.size()));
    ::munmap(map, size_t(bytes.size()));
    ::close(fd);
}

TEST(TapFile, DescriptorsAreCloseOnExec)
{
    tarvotest::TempDir tmp;
    const QByteArray bytes = tarvotest::randomBytes(8192, 14);
    writeDurably(tmp.file("clip.mov"), bytes);
    auto verifier = std::make_shared<BlockVerifier>(tapManifest(bytes, 4096));
    TapFile tap(tmp.file("clip.mov"), verifier);
    const QByteArray target = QFile::encodeName(tmp.file("clip.mov"));
    int found = 0;
    // Finds the tap's descriptors from outside by comparing each link in /proc/self/fd with the
    // file's path, starting after the three standard streams. It goes on after a match, so that
    // every descriptor on the file in this range is checked.
    for (int fd = 3; fd < 1024; ++fd) {
        char link[4096];
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(proc.constData(), link, sizeof link);
        // readlink doesn't terminate its result, so the length has to come from n; numbers that
        // aren't open give -1 and are passed over.
        if (n <= 0 || QByteArray(link, int(n)) != target) continue;
        ++found;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    }
    // Without this the test would pass even if no descriptor had matched the path.
    EXPECT_GE(found, 1);
}
