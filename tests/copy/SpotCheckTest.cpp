// The blocks of a card file read again before a record of it is trusted. An append reads samples
// that are spread over the whole file whatever the block size (a recorded hash covers a whole
// block, so a sample is a whole block); a finish reads every recorded block.

#include "CopyFixture.h"

#include "copy/SpotCheck.h"
#include "foundation/Hashing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace tarvo;
using copytest::kChunk;

namespace {

constexpr int64_t MiB = 1024 * 1024;

std::vector<uint64_t> blocksOf(const QByteArray& bytes, int64_t blockSize = kChunk)
{
    MultiHasher hasher(HashKinds::xxh64, blockSize);
    hasher.update(bytes.constData(), bytes.size());
    return hasher.finish().blocks;
}

// One byte of the file flipped in place at `at` (flipping it again puts it back), its
// modification time set back to what it was.
void changeKeepingTime(const QString& path, int64_t at)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    ASSERT_LT(at, int64_t(st.st_size));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    char byte = 0;
    ASSERT_TRUE(f.getChar(&byte));
    ASSERT_TRUE(f.seek(at));
    ASSERT_TRUE(f.putChar(char(byte ^ 0x5a)));
    f.close();
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
}

} // namespace

TEST(SpotCheckSamples, TheBlocksReadAgain)
{
    struct Case {
        int64_t count;
        int64_t blockSize;
        int64_t budget;
        std::vector<int64_t> blocks;
    };
    const Case cases[] = {
        {0, 16 * MiB, 8 * MiB, {}},
        {1, 16 * MiB, 8 * MiB, {0}},
        {3, 16 * MiB, 8 * MiB, {0, 1, 2}},
        // Blocks larger than the budget: still five spread between the first and the last.
        {100, 16 * MiB, 8 * MiB, {0, 16, 33, 49, 66, 82, 99}},
        {100, 4 * MiB, 8 * MiB, {0, 16, 33, 49, 66, 82, 99}},
        {100, 16 * MiB, 0, {0, 16, 33, 49, 66, 82, 99}},
        {7, 16 * MiB, 8 * MiB, {0, 1, 2, 3, 4, 5, 6}},
        {8, 16 * MiB, 8 * MiB, {0, 1, 2, 3, 4, 5, 7}},
        // Small blocks: as many as the budget holds, an odd number of them.
        {1000, 1 * MiB, 8 * MiB, {0, 124, 249, 374, 499, 624, 749, 874, 999}},
        {11, kChunk, 8 * MiB, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpotCheck::blocksToRead(c.count, c.blockSize, c.budget), c.blocks)
            << c.count << " x " << c.blockSize << " within " << c.budget;
}

// Over a grid of files: the first, the last and the middle block are always read, more than the
// first and the last whenever the file has more, in order, each once, and within the budget
// wherever the budget holds more than the fewest samples.
TEST(SpotCheckSamples, SamplesAreSpreadOverEveryFile)
{
    using Sizes = std::initializer_list<int64_t>;
    for (const int64_t blockSize : Sizes{4096, kChunk, 1 * MiB, 16 * MiB, 64 * MiB}) {
        for (const int64_t budget : Sizes{0, 8 * MiB, 64 * MiB}) {
            for (const int64_t count : Sizes{2, 3, 6, 7, 8, 9, 40, 41, 128, 1001, 65536}) {
                SCOPED_TRACE(testing::Message() << count << " x " << blockSize << " within " << budget);
                const std::vector<int64_t> b = SpotCheck::blocksToRead(count, blockSize, budget);
                ASSERT_FALSE(b.empty());
                EXPECT_EQ(b.front(), 0);
                EXPECT_EQ(b.back(), count - 1);
                EXPECT_TRUE(std::adjacent_find(b.begin(), b.end(), std::greater_equal<>()) == b.end());
                EXPECT_TRUE(std::binary_search(b.begin(), b.end(), (count - 1) / 2));
                EXPECT_GE(int64_t(b.size()), std::min<int64_t>(count, SpotCheck::minSpread + 2));
                const int64_t between = int64_t(b.size()) - 2;
                if (between > SpotCheck::minSpread) {
                    EXPECT_LE(between * blockSize, budget);
                }
                // No stretch of more than a sixth of the file (and a block) goes unread.
                for (size_t k = 1; k < b.size(); ++k) EXPECT_LE(b[k] - b[k - 1], (count - 1) / 6 + 1);
            }
        }
    }
}

// The tester's card: large blocks against a smaller budget, one byte changed in the middle block
// with the size and time kept. The samples catch it, and so does the whole read.
TEST(SpotCheckSamples, AFileChangedInItsMiddleBlockIsCaught)
{
    tarvotest::TempDir tmp;
    const QString path = tmp.file("C0003.MOV");
    const int64_t count = 41;
    const QByteArray original = tarvotest::randomBytes(40 * kChunk + 321, 12);
    const std::vector<uint64_t> blocks = blocksOf(original);
    ASSERT_EQ(int64_t(blocks.size()), count);
    // The budget is half a block, as 8 MiB is of 16 MiB blocks.
    const int64_t budget = kChunk / 2;

    tarvotest::writeFile(path, original);
    EXPECT_TRUE(SpotCheck::matches(path, original.size(), kChunk, blocks, budget));
    EXPECT_TRUE(SpotCheck::matchesAll(path, original.size(), kChunk, blocks));
    changeKeepingTime(path, 20 * kChunk + 77);
    EXPECT_FALSE(SpotCheck::matches(path, original.size(), kChunk, blocks, budget));
    EXPECT_FALSE(SpotCheck::matchesAll(path, original.size(), kChunk, blocks));
}

// The whole read finds one changed byte in any block, among a part file's checkpointed blocks
// too, and reads exactly the recorded bytes; a stop asked by the progress ends it unmatched.
TEST(SpotCheckWhole, EveryRecordedBlockIsReadAndCompared)
{
    tarvotest::TempDir tmp;
    const QString path = tmp.file("A.MOV");
    // Blocks of 64 KiB are read 256 at a time: this file takes two requests and a short third.
    const QByteArray original = tarvotest::randomBytes(520 * kChunk + 5, 3);
    const std::vector<uint64_t> blocks = blocksOf(original);
    const std::vector<uint64_t> leading(blocks.begin(), blocks.begin() + 300);

    struct Case {
        int64_t at;             // the byte changed, -1 for none
        bool whole;             // the file's record, else the checkpoint of its first 300 blocks
        bool same;
    };
    const Case cases[] = {
        {-1, true, true},
        {-1, false, true},
        {0, true, false},
        {256 * kChunk, true, false},          // the first byte of the second request
        {511 * kChunk + kChunk - 1, true, false},
        {520 * kChunk + 4, true, false},       // the short last block
        {299 * kChunk + 9, false, false},      // the last checkpointed block
        {300 * kChunk, false, true},           // past the checkpoint: not recorded, not compared
    };
    tarvotest::writeFile(path, original);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at << (c.whole ? " whole" : " checkpoint"));
        if (c.at >= 0) changeKeepingTime(path, c.at);
        const std::vector<uint64_t>& recorded = c.whole ? blocks : leading;
        int64_t read = 0;
        EXPECT_EQ(SpotCheck::matchesAll(path, original.size(), kChunk, recorded,
                                        [&](int64_t n) {
                                            read += n;
                                            return true;
                                        }),
                  c.same);
        if (c.same) {
            EXPECT_EQ(read, SpotCheck::bytesOfAll(original.size(), kChunk, int64_t(recorded.size())));
        }
        if (c.at >= 0) changeKeepingTime(path, c.at);
    }
    ASSERT_EQ(tarvotest::readFile(path), original);
    EXPECT_EQ(SpotCheck::bytesOfAll(original.size(), kChunk, int64_t(blocks.size())), original.size());
    EXPECT_EQ(SpotCheck::bytesOfAll(original.size(), kChunk, 300), 300 * kChunk);

    int calls = 0;
    EXPECT_FALSE(SpotCheck::matchesAll(path, original.size(), kChunk, blocks, [&](int64_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    // Another size, no file, more blocks than the size holds.
    EXPECT_FALSE(SpotCheck::matchesAll(path, original.size() + 1, kChunk, blocks));
    EXPECT_FALSE(SpotCheck::matchesAll(tmp.file("missing"), original.size(), kChunk, blocks));
    EXPECT_FALSE(SpotCheck::matchesAll(path, original.size(), 2 * kChunk, blocks));
    tarvotest::writeFile(tmp.file("EMPTY"), {});
    EXPECT_TRUE(SpotCheck::matchesAll(tmp.file("EMPTY"), 0, kChunk, blocksOf({})));
}
