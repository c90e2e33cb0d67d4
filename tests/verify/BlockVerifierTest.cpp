/*
 * Feeds a BlockVerifier from byte arrays in memory and checks what it concludes about each block
 * and about the whole file. A manifest supplies the expected hash of every block; feeds at chosen
 * offsets then move blocks between missing, partial, verified and mismatch, and finish() sums them
 * up. Damaged copies have the original's length, so only the hashes can tell them apart. The tests
 * cover the order, overlap and repetition of feeds, a limited store of partial blocks, lengths
 * that differ from the manifest, and feeding from several threads.
 */
#include "verify/BlockVerifier.h"

#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>

#include <xxhash.h>

#include <atomic>
#include <thread>

using namespace tarvo;
using State = BlockVerifier::State;

namespace {

// Hashes the bytes block by block with XXH3. The length is capped at what remains, so 350 bytes in
// blocks of 100 give four hashes, the last over 50 bytes.
BlockManifest manifestOf(const QByteArray& bytes, int64_t blockSize)
{
    std::vector<uint64_t> blocks;
    for (int64_t at = 0; at < bytes.size(); at += blockSize)
        blocks.push_back(XXH3_64bits(bytes.constData() + at, size_t(std::min<int64_t>(blockSize, bytes.size() - at))));
    auto m = BlockManifest::make(bytes.size(), blockSize, blocks);
    EXPECT_TRUE(m);
    return *m;
}

// Feeds exactly one block as the manifest cuts it, which lets the verifier decide it from a single
// call. For 350 bytes in blocks of 100, block 3 becomes offset 300, length 50. The block must
// start inside the data, or the length turns negative.
void feedBlock(BlockVerifier& v, const QByteArray& bytes, int64_t block)
{
    const int64_t bs = v.manifest().blockSize;
    const int64_t at = block * bs;
    v.feed(at, bytes.constData() + at, std::min<int64_t>(bs, bytes.size() - at));
}

// Same length as the original block, different content.
QByteArray damaged(QByteArray bytes, int64_t at, char x = 0x5a)
{
    bytes[qsizetype(at)] = char(bytes[qsizetype(at)] ^ x);
    return bytes;
}

} // namespace

TEST(BlockVerifier, EmptyFileIsVerified)
{
    // With no blocks there is nothing left to read, so the outcome is verified before any feed.
    // Bytes that arrive anyway count as fed but never as verified.
    BlockVerifier v(*BlockManifest::make(0, 4096, {}));
    EXPECT_EQ(v.finish(), BlockOutcome::verified());
    EXPECT_TRUE(v.missingRanges().empty());
    v.feed(0, "abc", 3);
    EXPECT_EQ(v.fedBytes(), 3);
    EXPECT_EQ(v.verifiedBytes(), 0);
    EXPECT_EQ(v.finish(), BlockOutcome::verified());
}

TEST(BlockVerifier, WholeBlocksInAnyOrder)
{
    const QByteArray data = tarvotest::randomBytes(350, 3); // blocks of 100, the last one 50
    BlockVerifier v(manifestOf(data, 100));
    EXPECT_EQ(v.finish(), BlockOutcome::incomplete());
    feedBlock(v, data, 3);
    feedBlock(v, data, 1);
    // The short block 3 adds 50 bytes and block 1 adds 100.
    EXPECT_EQ(v.verifiedBytes(), 150);
    EXPECT_EQ(v.missingRanges(), (std::vector<ByteRange>{{0, 100}, {200, 100}}));
    EXPECT_EQ(v.finish(), BlockOutcome::incomplete());
    // One feed that spans whole blocks and the file's end settles the rest.
    v.feed(0, data.constData(), data.size());
    EXPECT_EQ(v.finish(), BlockOutcome::verified());
    EXPECT_EQ(v.verifiedBytes(), 350);
    EXPECT_TRUE(v.missingRanges().empty());
    // Blocks 1 and 3 have now been read twice with equal bytes, which is no sign of instability.
    EXPECT_TRUE(v.unstableBlocks().empty());
}

TEST(BlockVerifier, PiecesAssembleInEitherOrderAndAcrossBlocks)
{
    const QByteArray data = tarvotest::randomBytes(300, 4);
    {
        BlockVerifier v(manifestOf(data, 100));
        v.feed(0, data.constData(), 10);
        EXPECT_EQ(v.state(0), State::partial);
        v.feed(10, data.constData() + 10, 90); // touches the first piece
        EXPECT_EQ(v.state(0), State::verified);
    }
    {
        BlockVerifier v(manifestOf(data, 100));
        v.feed(10, data.constData() + 10, 90);
        v.feed(0, data.constData(), 10);
        EXPECT_EQ(v.state(0), State::verified);
    }
    {
        // Ragged feeds as an HTTP client reads: pieces straddle block boundaries and overlap.
        BlockVerifier v(manifestOf(data, 100));
        // Covers bytes 50 to 169. The later feed at 160 repeats 160 to 169, so block 1 completes
        // only if overlapping pieces are joined rather than their lengths added up.
        v.feed(50, data.constData() + 50, 120);  // end of block 0, start of block 1
        v.feed(0, data.constData(), 60);         // overlaps the piece before
        EXPECT_EQ(v.state(0), State::verified);
        EXPECT_EQ(v.state(1), State::partial);
        v.feed(160, data.constData() + 160, 140); // rest of block 1, all of block 2
        EXPECT_EQ(v.finish(), BlockOutcome::verified());
        EXPECT_EQ(v.verifiedBytes(), 300);
    }
    {
        // A wrong piece makes the assembled block a mismatch.
        const QByteArray bad = damaged(data, 30);
        BlockVerifier v(manifestOf(data, 100));
        v.feed(0, bad.constData(), 50);
        v.feed(50, bad.constData() + 50, 50);
        // Blocks 1 and 2 were never fed, yet the outcome is the mismatch: a known wrong block
        // outranks an incomplete file.
        EXPECT_EQ(v.finish(), BlockOutcome::mismatch(0));
        EXPECT_EQ(v.diskHash(0), XXH3_64bits(bad.constData(), 100));
    }
}

TEST(BlockVerifier, NinthPartialEvictsTheLeastRecentlyWritten)
{
    const QByteArray data = tarvotest::randomBytes(1000, 5);
    BlockVerifier v(manifestOf(data, 100));
    // Opens blocks 0 to 7 with 10 bytes each, which fills the eight partial blocks held at once.
    // The feed at 800 opens a ninth and forces one out.
    for (int b = 0; b < 8; ++b) v.feed(b * 100, data.constData() + b * 100, 10);
    v.feed(10, data.constData() + 10, 10); // block 0 written again: block 1 is now the oldest
    v.feed(800, data.constData() + 800, 10);
    EXPECT_EQ(v.state(1), State::missing);
    EXPECT_EQ(v.state(0), State::partial);
    EXPECT_EQ(v.state(8), State::partial);
    // The bytes of block 1 are gone: its tail alone does not complete it.
    v.feed(110, data.constData() + 110, 90);
    EXPECT_EQ(v.state(1), State::partial);
    // The first 10 bytes of block 1 have to be fed again, since the eviction dropped them.
    // Together with the 90 already there they complete it.
    v.feed(100, data.constData() + 100, 10);
    EXPECT_EQ(v.state(1), State::verified);
}

TEST(BlockVerifier, RepeatedReadsAndUnstableBlocks)
{
    const QByteArray data = tarvotest::randomBytes(400, 6);
    // Both changes fall in block 1 but on different bytes, so the block has three distinct hashes:
    // one right and two wrong.
    const QByteArray bad1 = damaged(data, 150);
    const QByteArray bad2 = damaged(data, 151);

    {   // the same correct block twice changes nothing
        BlockVerifier v(manifestOf(data, 100));
        feedBlock(v, data, 1);
        feedBlock(v, data, 1);
        EXPECT_EQ(v.verifiedBytes(), 100);
        EXPECT_TRUE(v.unstableBlocks().empty());
    }
    {   // right, then wrong: a mismatch that is remembered as unstable
        BlockVerifier v(manifestOf(data, 100));
        feedBlock(v, data, 1);
        feedBlock(v, bad1, 1);
        EXPECT_EQ(v.state(1), State::mismatch);
        EXPECT_EQ(v.unstableBlocks(), std::vector<int64_t>{1});
        // The latest whole read decides, so the 100 bytes verified before are taken back.
        EXPECT_EQ(v.verifiedBytes(), 0);
        EXPECT_EQ(v.diskHash(1), XXH3_64bits(bad1.constData() + 100, 100));
    }
    {   // wrong, then right: verified and unstable
        BlockVerifier v(manifestOf(data, 100));
        feedBlock(v, bad1, 1);
        feedBlock(v, data, 1);
        EXPECT_EQ(v.state(1), State::verified);
        // A disk hash is held only while the block mismatches; the right read clears it.
        EXPECT_EQ(v.diskHash(1), std::nullopt);
        EXPECT_EQ(v.unstableBlocks(), std::vector<int64_t>{1});
        EXPECT_EQ(v.verifiedBytes(), 100);
    }
    {   // wrong twice, differently: not unstable, the later disk hash is kept
        BlockVerifier v(manifestOf(data, 100));
        feedBlock(v, bad1, 1);
        feedBlock(v, bad2, 1);
        // Unstable means that a block has read both right and wrong. Two different wrong reads do
        // not qualify.
        EXPECT_TRUE(v.unstableBlocks().empty());
        EXPECT_EQ(v.diskHash(1), XXH3_64bits(bad2.constData() + 100, 100));
        EXPECT_EQ(v.finish(), BlockOutcome::mismatch(1));
        // Block 0 was never fed, and 99 and -1 lie outside the file. All three give no hash
        // instead of failing.
        EXPECT_EQ(v.diskHash(0), std::nullopt);
        EXPECT_EQ(v.diskHash(99), std::nullopt);
        EXPECT_EQ(v.diskHash(-1), std::nullopt);
    }
    {   // pieces of a decided block are ignored
        BlockVerifier v(manifestOf(data, 100));
        feedBlock(v, data, 0);
        feedBlock(v, bad1, 1);
        v.feed(0, bad1.constData(), 50);
        // These two pieces cover block 1 completely with the right bytes, and still it stays a
        // mismatch. Only a feed holding the whole block can change a decision.
        v.feed(100, data.constData() + 100, 50);
        v.feed(150, data.constData() + 150, 50);
        EXPECT_EQ(v.state(0), State::verified);
        EXPECT_EQ(v.state(1), State::mismatch);
        EXPECT_TRUE(v.unstableBlocks().empty());
    }
    {   // the lowest mismatching block is the outcome
        BlockVerifier v(manifestOf(data, 100));
        feedBlock(v, bad1, 1);
        // Byte 399 lies in block 3, so blocks 1 and 3 are both wrong. The damaged array is a
        // temporary that is gone after this statement, so its bytes can be read only during the
        // call.
        v.feed(300, damaged(data, 399).constData() + 300, 100);
        EXPECT_EQ(v.finish(), BlockOutcome::mismatch(1));
    }
}

TEST(BlockVerifier, LengthSeenOnDisk)
{
    const QByteArray data = tarvotest::randomBytes(400, 7);
    BlockVerifier v(manifestOf(data, 100));
    EXPECT_FALSE(v.lengthObserved());
    v.observeLength(400);
    EXPECT_TRUE(v.lengthObserved());
    // The length was seen but equals the manifest's, so there is no differing size to report.
    EXPECT_EQ(v.sizeOnDisk(), std::nullopt);
    feedBlock(v, data, 0);
    v.observeLength(401);
    v.observeLength(400); // a later matching length does not clear the difference
    v.feed(0, data.constData(), data.size());
    // Every block has verified by now, but a differing length outranks that.
    EXPECT_EQ(v.finish(), BlockOutcome::sizeDiffers(401));
    EXPECT_EQ(v.sizeOnDisk(), 401);

    BlockVerifier w(manifestOf(data, 100));
    feedBlock(w, damaged(data, 0), 0);
    w.observeLength(12);
    // The size also outranks the mismatch in block 0.
    EXPECT_EQ(w.finish(), BlockOutcome::sizeDiffers(12));
    // Nothing is verified, so the four blocks join into one range, still measured by the
    // manifest's 400 bytes and not by the 12 seen on disk.
    EXPECT_EQ(w.missingRanges(), (std::vector<ByteRange>{{0, 400}}));
}

TEST(BlockVerifier, MissingRangesJoinAdjacentBlocks)
{
    const QByteArray data = tarvotest::randomBytes(350, 8);
    BlockVerifier v(manifestOf(data, 100));
    feedBlock(v, data, 2);
    // Ranges are offset and length: blocks 0 and 1 join into 200 bytes, and the last one stops at
    // the file's end.
    EXPECT_EQ(v.missingRanges(), (std::vector<ByteRange>{{0, 200}, {300, 50}}));
    // A mismatching and a partial block are still to read.
    feedBlock(v, damaged(data, 0), 0);
    v.feed(100, data.constData() + 100, 5);
    EXPECT_EQ(v.missingRanges(), (std::vector<ByteRange>{{0, 200}, {300, 50}}));
}

TEST(BlockVerifier, FedBytesCountsEverything)
{
    const QByteArray data = tarvotest::randomBytes(250, 9);
    BlockVerifier v(manifestOf(data, 100));
    // 250 bytes of the file and 70 past its end. The surplus counts as fed but does not disturb
    // the last block's hash.
    const QByteArray longer = data + QByteArray(70, 'x');
    v.feed(0, longer.constData(), longer.size());
    v.feed(0, data.constData(), 100);
    v.feed(1000, "zz", 2);     // wholly past the end
    v.feed(-5, "zz", 2);       // ignored
    v.feed(10, "zz", 0);       // ignored
    // The repeated block counts again and so do the 2 bytes past the end; the negative offset and
    // the empty feed add nothing.
    EXPECT_EQ(v.fedBytes(), 320 + 100 + 2);
    EXPECT_EQ(v.finish(), BlockOutcome::verified());
}

TEST(BlockVerifier, MergeJoinsTouchingAndOverlapping)
{
    using I = BlockVerifier::Interval;
    struct Case {
        std::vector<I> in, out;
    };
    // Intervals exclude their end, so 0-10 and 10-20 touch and join, while 0-5 and 6-8 leave byte
    // 5 uncovered and stay apart. An interval inside another must not shorten it, and the last
    // case joins only when the unsorted input is put in order first.
    const std::vector<Case> cases = {
        {{}, {}},
        {{{10, 20}, {0, 10}}, {{0, 20}}},
        {{{0, 5}, {6, 8}}, {{0, 5}, {6, 8}}},
        {{{0, 50}, {10, 20}}, {{0, 50}}},
        {{{30, 40}, {0, 10}, {5, 35}}, {{0, 40}}},
    };
    for (const Case& c : cases) EXPECT_EQ(BlockVerifier::merge(c.in), c.out);
}

TEST(BlockVerifier, HashesAgreeWithXxhsum)
{
    SKIP_WITHOUT_TOOL("xxhsum");
    tarvotest::TempDir tmp;
    const QByteArray data = tarvotest::randomBytes(5000, 10);
    tarvotest::writeFile(tmp.file("block"), data);
    const QStringList hashes = tarvotest::toolHashes("xxhsum", {"-H3"}, {"block"}, tmp.path());
    ASSERT_EQ(hashes.size(), 1);
    // A block size above the 5000 bytes makes the file a single block, so the tool's hash of the
    // whole file is also the block's hash. The tool prints it in hexadecimal.
    const BlockManifest m = *BlockManifest::make(5000, 8192, {hashes[0].toULongLong(nullptr, 16)});
    BlockVerifier v(m);
    v.feed(0, data.constData(), data.size());
    EXPECT_EQ(v.finish(), BlockOutcome::verified());
}

TEST(BlockVerifier, FeedsFromSeveralThreads)
{
    // A reader thread, a read-ahead queue and HTTP connections may feed one verifier at once.
    const QByteArray data = tarvotest::randomBytes(64 * 100 + 30, 11);
    BlockVerifier v(manifestOf(data, 100));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the rest is
        // shared by reference.
        threads.emplace_back([&, t] {
            // Each thread feeds the whole file in its own ragged piece size.
            const int step = 37 + 13 * t;
            // The steps are 37, 50, 63 and 76 bytes, so no piece holds a full block of 100 and
            // blocks are put together from pieces of several threads.
            for (int64_t at = 0; at < data.size(); at += step)
                v.feed(at, data.constData() + at, std::min<int64_t>(step, data.size() - at));
            (void)v.missingRanges();
            (void)v.verifiedBytes();
        });
    }
    // The threads use the verifier and the data by reference, so they must end before the final
    // checks and before either is destroyed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(v.finish(), BlockOutcome::verified());
    EXPECT_EQ(v.verifiedBytes(), data.size());
    EXPECT_TRUE(v.unstableBlocks().empty());
}
