#include "verify/BlockReads.h"

#include "ReadFaultsFixture.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "support/TestSupport.h"
#include "support/LoopDisk.h"

#include <QDir>
#include <QFile>

#include <xxhash.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using namespace tarvo;
using State = BlockVerifier::State;

namespace {

constexpr int64_t kBlock = 8192; // a multiple of the direct-read alignment

BlockManifest manifestOf(const QByteArray& bytes, int64_t blockSize)
{
    std::vector<uint64_t> blocks;
    for (int64_t at = 0; at < bytes.size(); at += blockSize)
        blocks.push_back(XXH3_64bits(bytes.constData() + at, size_t(std::min<int64_t>(blockSize, bytes.size() - at))));
    return *BlockManifest::make(bytes.size(), blockSize, blocks);
}

// Changes one byte of a file in place (through the page cache; direct reads see it, since the
// kernel writes dirty pages back before a direct read of their range).
void patchByte(const QString& path, int64_t at, char value)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(&value, 1), 1);
    f.close();
}

struct ReadRun {
    BlockReads::Completion completion;
    std::vector<int64_t> reads; // byte count of every read
};

ReadRun readAll(const QString& path, BlockVerifier& v, BlockReads::ReadFaults* faults = nullptr)
{
    ReadRun run;
    run.completion =
        BlockReads::complete(path, v, nullptr, nullptr, [&](int64_t n) { run.reads.push_back(n); }, faults);
    return run;
}

} // namespace

TEST(BlockReads, ReadsEveryMissingBlockFromDisk)
{
    tarvotest::TempDir tmp;
    const QByteArray data = tarvotest::randomBytes(3 * kBlock + 100, 21);
    tarvotest::writeFile(tmp.file("clip.mov"), data);
    BlockVerifier v(manifestOf(data, kBlock));
    // Block 1 came through the tap already: it is not read again.
    v.feed(kBlock, data.constData() + kBlock, kBlock);

    const ReadRun run = readAll(tmp.file("clip.mov"), v);
    EXPECT_EQ(run.completion.outcome, BlockOutcome::verified());
    EXPECT_FALSE(run.completion.throughCache);
    EXPECT_EQ(run.reads, (std::vector<int64_t>{kBlock, kBlock, 100}));
    EXPECT_TRUE(v.lengthObserved());
    EXPECT_EQ(BlockReads::result(v, run.completion.outcome), (DestFileResult{FileState::verified, std::nullopt}));

    // Nothing left to read: the file is not even opened again.
    QFile::remove(tmp.file("clip.mov"));
    EXPECT_EQ(readAll(tmp.file("clip.mov"), v).completion.outcome, BlockOutcome::verified());
}

TEST(BlockReads, EmptyFileAndMissingFile)
{
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("empty"), "");
    BlockVerifier empty(*BlockManifest::make(0, kBlock, {}));
    const ReadRun run = readAll(tmp.file("empty"), empty);
    EXPECT_EQ(run.completion.outcome, BlockOutcome::verified());
    EXPECT_TRUE(run.reads.empty());
    EXPECT_FALSE(run.completion.throughCache);

    BlockVerifier v(manifestOf("abc", kBlock));
    try {
        readAll(tmp.file("missing"), v);
        FAIL() << "no error";
    } catch (const IOError& e) {
        EXPECT_EQ(e.op, "open");
        EXPECT_EQ(e.path, tmp.file("missing"));
        EXPECT_EQ(e.code, ENOENT);
    }
    EXPECT_EQ(v.finish(), BlockOutcome::incomplete());
}

TEST(BlockReads, BlockSizesThatCannotBeReadDirect)
{
    // A block size that is no multiple of the device block is read buffered, evicted around
    // every read; the result is the same.
    tarvotest::TempDir tmp;
    const QByteArray data = tarvotest::randomBytes(2550, 22);
    tarvotest::writeFile(tmp.file("f"), data);
    ::sync();
    BlockVerifier v(manifestOf(data, 1000));
    const ReadRun run = readAll(tmp.file("f"), v);
    EXPECT_EQ(run.completion.outcome, BlockOutcome::verified());
    EXPECT_EQ(run.reads, (std::vector<int64_t>{1000, 1000, 550}));
    EXPECT_FALSE(run.completion.throughCache);
}

TEST(BlockReads, MismatchOnBothReadsFailsWithTheBlock)
{
    verifytest::TestReadFaults faults;
    tarvotest::TempDir tmp;
    const QByteArray card = tarvotest::randomBytes(4 * kBlock, 23);
    QByteArray dest = card;
    dest[qsizetype(3 * kBlock + 17)] = char(dest[qsizetype(3 * kBlock + 17)] ^ 1);
    const QString path = tmp.file("A001.mov");
    tarvotest::writeFile(path, dest);

    int hookCalls = 0;
    faults.set(path, [&] { ++hookCalls; });
    BlockVerifier v(manifestOf(card, kBlock));
    const ReadRun run = readAll(path, v, &faults);
    // Four blocks in the first pass, block 3 once more in the second.
    EXPECT_EQ(hookCalls, 5);
    EXPECT_EQ(run.reads.size(), 5u);
    EXPECT_EQ(run.completion.outcome, BlockOutcome::mismatch(3));
    EXPECT_TRUE(v.unstableBlocks().empty());
    const uint64_t diskHash = XXH3_64bits(dest.constData() + 3 * kBlock, kBlock);
    EXPECT_EQ(v.diskHash(3), diskHash);

    const DestFileResult r = BlockReads::result(v, run.completion.outcome);
    EXPECT_EQ(r.state, FileState::failed);
    EXPECT_EQ(r.error.value_or(""), "HASH MISMATCH: block 3 dest " + hex64(diskHash) + " != source "
                                         + hex64(v.manifest().blocks[3]));
}

TEST(BlockReads, ResultTexts)
{
    // Hashes with leading zeros keep all sixteen digits.
    BlockVerifier v(*BlockManifest::make(4 * 10, 10, {1, 2, 3, 0xcd}));
    const char junk[10] = {};
    v.feed(30, junk, 10);
    ASSERT_EQ(v.diskHash(3), XXH3_64bits(junk, 10));
    EXPECT_EQ(BlockReads::result(v, BlockOutcome::mismatch(3)).error.value_or(""),
              "HASH MISMATCH: block 3 dest " + QString::asprintf("%016llx", (unsigned long long)XXH3_64bits(junk, 10))
                  + " != source 00000000000000cd");
    // A block with no disk hash gives zeros.
    EXPECT_EQ(BlockReads::result(v, BlockOutcome::mismatch(0)).error.value_or(""),
              "HASH MISMATCH: block 0 dest 0000000000000000 != source 0000000000000001");
    EXPECT_EQ(BlockReads::result(v, BlockOutcome::sizeDiffers(12)),
              (DestFileResult{FileState::failed, QString("size mismatch: 12 != 40")}));
    EXPECT_EQ(BlockReads::result(v, BlockOutcome::incomplete()), (DestFileResult{FileState::written, std::nullopt}));
}

TEST(BlockReads, ABlockThatReadsWrongOnceIsReadAgain)
{
    verifytest::TestReadFaults faults;
    tarvotest::TempDir tmp;
    const QByteArray card = tarvotest::randomBytes(4 * kBlock, 24);
    const QString path = tmp.file("A002.mov");
    tarvotest::writeFile(path, card);

    // The hook runs before every block: block 1 reads wrong in the first pass only.
    int calls = 0;
    faults.set(path, [&] {
        ++calls;
        if (calls == 2) patchByte(path, kBlock + 5, char(card[qsizetype(kBlock + 5)] ^ 0x40));
        if (calls == 3) patchByte(path, kBlock + 5, card[qsizetype(kBlock + 5)]);
    });
    BlockVerifier v(manifestOf(card, kBlock));
    const ReadRun run = readAll(path, v, &faults);
    EXPECT_EQ(calls, 5); // the second pass read only block 1
    EXPECT_EQ(run.completion.outcome, BlockOutcome::verified());
    EXPECT_EQ(v.unstableBlocks(), std::vector<int64_t>{1});
    EXPECT_EQ(BlockReads::result(v, run.completion.outcome).state, FileState::verified);
}

TEST(BlockReads, SizeDifferenceEndsAfterOnePass)
{
    verifytest::TestReadFaults faults;
    tarvotest::TempDir tmp;
    const QByteArray card = tarvotest::randomBytes(3 * kBlock, 25);
    struct Case {
        const char* name;
        QByteArray onDisk;
        int64_t hookCalls;
    };
    QByteArray longerWrong = card + QByteArray(10, 'x');
    longerWrong[5] = char(longerWrong[5] ^ 1);
    const std::vector<Case> cases = {
        {"shorter", card.left(qsizetype(2 * kBlock + 5)), 3}, // block 2 reads short; the range ends there
        {"longer, block 0 wrong", longerWrong, 3},
        {"truncated to nothing", QByteArray(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.file(c.name);
        tarvotest::writeFile(path, c.onDisk);
        int calls = 0;
        faults.set(path, [&] { ++calls; });
        BlockVerifier v(manifestOf(card, kBlock));
        const ReadRun run = readAll(path, v, &faults);
        EXPECT_EQ(calls, c.hookCalls);
        EXPECT_EQ(run.completion.outcome, BlockOutcome::sizeDiffers(c.onDisk.size()));
        EXPECT_EQ(BlockReads::result(v, run.completion.outcome).error.value_or(""),
                  "size mismatch: " + QString::number(c.onDisk.size()) + " != " + QString::number(card.size()));
    }
}

TEST(BlockReads, StopsBeforeTheNextBlockWhenAsked)
{
    tarvotest::TempDir tmp;
    const QByteArray data = tarvotest::randomBytes(4 * kBlock, 26);
    tarvotest::writeFile(tmp.file("f"), data);

    for (const bool viaBeforeBlock : {false, true}) {
        SCOPED_TRACE(viaBeforeBlock);
        BlockVerifier v(manifestOf(data, kBlock));
        int asked = 0;
        auto stopAtThird = [&] { return ++asked >= 3; };
        std::function<bool()> before, cancelled;
        if (viaBeforeBlock) before = [&] { return !stopAtThird(); };
        else cancelled = stopAtThird;
        int64_t reads = 0;
        EXPECT_THROW(BlockReads::complete(tmp.file("f"), v, before, cancelled, [&](int64_t) { ++reads; }),
                     CancelledError);
        EXPECT_EQ(reads, 2);
        EXPECT_EQ(v.verifiedBytes(), 2 * kBlock);
        EXPECT_EQ(v.finish(), BlockOutcome::incomplete());
        // Called again later, it reads only what is still missing.
        const ReadRun rest = readAll(tmp.file("f"), v);
        EXPECT_EQ(rest.completion.outcome, BlockOutcome::verified());
        EXPECT_EQ(rest.reads.size(), 2u);
    }
}

TEST(BlockReads, AReadThatBlocksHoldsOnlyItsOwnThread)
{
    // A disk that stops answering is stood in for by a hook that blocks: the reader thread hangs
    // while every other thread can still look at the verifier, and the caller can give it up and
    // stop it; once the read comes back it ends at its next block.
    verifytest::TestReadFaults faults;
    tarvotest::TempDir tmp;
    const QByteArray data = tarvotest::randomBytes(4 * kBlock, 27);
    const QString path = tmp.file("hung.mov");
    tarvotest::writeFile(path, data);

    std::mutex m;
    std::condition_variable cv;
    bool hanging = false, release = false;
    int calls = 0;
    faults.set(path, [&] {
        std::unique_lock<std::mutex> lock(m);
        if (++calls != 2) return;
        hanging = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    auto v = std::make_shared<BlockVerifier>(manifestOf(data, kBlock));
    std::atomic<bool> stop{false};
    std::atomic<int64_t> progress{0};
    auto reader = std::async(std::launch::async, [&] {
        return BlockReads::complete(path, *v, nullptr, [&] { return stop.load(); },
                                    [&](int64_t n) { progress += n; }, &faults);
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return hanging; });
    }
    // The verifier's lock is free while the read hangs.
    EXPECT_EQ(v->verifiedBytes(), kBlock);
    EXPECT_EQ(v->missingRanges(), (std::vector<ByteRange>{{kBlock, 3 * kBlock}}));
    EXPECT_EQ(progress.load(), kBlock);
    stop = true;
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // The block in hand is read and fed; the stop is seen before the next one.
    EXPECT_THROW(reader.get(), CancelledError);
    EXPECT_EQ(v->verifiedBytes(), 2 * kBlock);
}

TEST(BlockReads, ATapMayFeedTheSameVerifierMeanwhile)
{
    tarvotest::TempDir tmp;
    const QByteArray data = tarvotest::randomBytes(64 * kBlock + 123, 28);
    tarvotest::writeFile(tmp.file("f"), data);
    BlockVerifier v(manifestOf(data, kBlock));
    std::thread tap([&] {
        for (int64_t at = data.size(); at > 0;) {
            const int64_t n = std::min<int64_t>(5000, at);
            at -= n;
            v.observeAndFeed(data.size(), at, data.constData() + at, n);
        }
    });
    const ReadRun run = readAll(tmp.file("f"), v);
    tap.join();
    EXPECT_EQ(run.completion.outcome, BlockOutcome::verified());
    EXPECT_EQ(v.finish(), BlockOutcome::verified());
    EXPECT_EQ(v.verifiedBytes(), data.size());
}

// --- Reads that must come from the disk, not from the page cache ---------------------------------

using tarvotest::LoopDisk;

TEST(BlockReads, ACopyThatDiffersOnDiskFromItsCachedPagesIsCaught)
{
    verifytest::TestReadFaults faults;
    LoopDisk disk;
    if (!disk.ok()) GTEST_SKIP() << disk.reason().toStdString();

    const QByteArray card = tarvotest::randomBytes(4 * kBlock, 29);
    struct Case {
        const char* name;
        bool refuseDirect;    // as on a file system without O_DIRECT
        bool pinPages;        // the cached pages are mapped by someone and cannot be evicted
        bool caught;
        bool throughCache;
    };
    const std::vector<Case> cases = {
        {"direct", false, false, true, false},
        {"direct, pages pinned in memory", false, true, true, false},
        {"buffered, evicted first", true, false, true, false},
        // Nothing can get past pages that stay in memory: the result says so.
        {"buffered, pages pinned in memory", true, true, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        faults.directRefused = c.refuseDirect;
        QByteArray content = card;
        content[0] = char(n++); // every file unique in the image
        const QString path = disk.path(QString::number(n) + ".mov");
        tarvotest::writeFile(path, content);
        ::sync();
        const BlockManifest manifest = manifestOf(content, kBlock);
        // Its pages are in the cache now, and locked there: on a machine short of memory the
        // kernel would otherwise be free to drop them before the disk changes beneath them.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        void* map = ::mmap(nullptr, size_t(content.size()), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
        ::close(fd);
        ASSERT_NE(map, MAP_FAILED);
        ASSERT_EQ(::mlock(map, size_t(content.size())), 0) << strerror(errno);

        // The disk now holds a different byte in block 2; the cache still holds the right one.
        ASSERT_TRUE(disk.changeOnDisk(content, 2 * kBlock + 9, char(content[qsizetype(2 * kBlock + 9)] ^ 0x10)));
        ASSERT_EQ(tarvotest::readFile(path), content) << "the cached pages should still be the copy's";

        // Pages that nothing pins may go; pinned ones stay mapped through the read.
        if (!c.pinPages) {
            ::munmap(map, size_t(content.size()));
            map = nullptr;
        }
        BlockVerifier v(manifest);
        const ReadRun run = readAll(path, v, &faults);
        if (map) ::munmap(map, size_t(content.size()));

        if (c.caught) {
            EXPECT_EQ(run.completion.outcome, BlockOutcome::mismatch(2));
            EXPECT_EQ(BlockReads::result(v, run.completion.outcome).state, FileState::failed);
        } else {
            EXPECT_EQ(run.completion.outcome, BlockOutcome::verified());
        }
        EXPECT_EQ(run.completion.throughCache, c.throughCache);
    }
}

TEST(BlockReads, BufferedReadsComeFromTheDiskEveryTime)
{
    // Block sizes that are no multiple of a page are read through the page cache; each read must
    // still reach the disk, also for a block whose page an earlier read brought into memory.
    verifytest::TestReadFaults faults;
    LoopDisk disk;
    if (!disk.ok()) GTEST_SKIP() << disk.reason().toStdString();
    const QByteArray content = tarvotest::randomBytes(5000, 30);
    const QString path = disk.path("odd.mov");
    tarvotest::writeFile(path, content);
    ::sync();
    int calls = 0;
    bool changed = false;
    // Before block 1 is read (its bytes sit in the page the read of block 0 loaded), the disk
    // changes beneath the cache.
    faults.set(path, [&] {
        if (++calls == 2) changed = disk.changeOnDisk(content, 1500, char(content[1500] ^ 0x04));
    });
    BlockVerifier v(manifestOf(content, 1000));
    const ReadRun run = readAll(path, v, &faults);
    ASSERT_TRUE(changed);
    EXPECT_EQ(run.completion.outcome, BlockOutcome::mismatch(1));
    EXPECT_FALSE(run.completion.throughCache);
}
