// Whole-file and block hashes of the one-pass hasher, cross-checked against xxhsum and md5sum.

#include "foundation/Hashing.h"
#include "foundation/IO.h"

#include "support/TestSupport.h"

#include <QStringList>

#include <algorithm>
#include <map>

using namespace tarvo;
using namespace tarvotest;

namespace {

MultiHasher::Result hashInSlices(const QByteArray& data, int64_t blockSize, int64_t slice,
                                 HashKinds kinds = HashKinds::xxh64, bool xxh128 = false)
{
    // The block size is fixed here, while the slice only sets how the bytes arrive; the two need
    // not line up.
    MultiHasher hasher(kinds, blockSize, xxh128);
    for (int64_t pos = 0; pos < data.size(); pos += slice)
        hasher.update(data.constData() + pos, std::min<int64_t>(slice, data.size() - pos));
    return hasher.finish();
}

} // namespace

TEST(HashKindsTest, XXH64IsAlwaysAMember)
{
    // Bit 1 stands for XXH64 and is set whatever value comes in, so 0 becomes 1 and 2 becomes 3.
    EXPECT_EQ(HashKinds(0).rawValue, 1);
    EXPECT_EQ(HashKinds(2).rawValue, 3);
    EXPECT_EQ(HashKinds().rawValue, 1);
    // The md5 constant already carries the XXH64 bit, so it is the same value as both.
    EXPECT_EQ(HashKinds::md5, HashKinds::both);
    // Taking 1 from 3 leaves 2, and the forced bit makes it 3 again: XXH64 cannot be removed.
    EXPECT_EQ((HashKinds::both - HashKinds::xxh64).rawValue, 3);
    EXPECT_EQ((HashKinds::both - HashKinds::md5).rawValue, 1);
    EXPECT_EQ((HashKinds::both ^ HashKinds::xxh64).rawValue, 3);
    // 3 ^ 3 is 0, which the forced bit turns into 1.
    EXPECT_EQ((HashKinds::both ^ HashKinds::both).rawValue, 1);
    EXPECT_EQ((HashKinds::xxh64 & HashKinds::md5).rawValue, 1);
    EXPECT_EQ((HashKinds::xxh64 | HashKinds::md5).rawValue, 3);
    HashKinds k = HashKinds::xxh64;
    k.insert(HashKinds::md5);
    EXPECT_EQ(k, HashKinds::both);
    // Removing everything still leaves XXH64.
    k.remove(HashKinds::both);
    EXPECT_EQ(k.rawValue, 1);
    EXPECT_TRUE(HashKinds::both.contains(HashKinds::xxh64));
    EXPECT_FALSE(HashKinds::xxh64.contains(HashKinds::md5));
}

TEST(HashKindsTest, FromSettingsAndNames)
{
    EXPECT_EQ(HashKinds::fromSetting(QStringLiteral("both")), HashKinds::both);
    // The setting is matched exactly, letter case included, and anything but "both" falls back to
    // XXH64 alone. The names read further down ignore case.
    EXPECT_EQ(HashKinds::fromSetting(QStringLiteral("Both")), HashKinds::xxh64);
    EXPECT_EQ(HashKinds::fromSetting(QStringLiteral("md5")), HashKinds::xxh64);
    EXPECT_EQ(HashKinds::fromSetting(std::nullopt), HashKinds::xxh64);

    EXPECT_EQ(HashKinds::from(QStringList{"XXH64", "MD5"}), HashKinds::both);
    EXPECT_EQ(HashKinds::from(QStringList{"xxh64"}), HashKinds::xxh64);
    EXPECT_EQ(HashKinds::from(QStringList{}), HashKinds::xxh64);
    EXPECT_EQ(HashKinds::from(std::nullopt), HashKinds::xxh64);

    EXPECT_EQ(HashKinds::both.names(), (QStringList{"xxh64", "md5"}));
    EXPECT_EQ(HashKinds::xxh64.names(), QStringList{"xxh64"});
}

TEST(FileHashesTest, HexFormsAndEquality)
{
    FileHashes h;
    EXPECT_FALSE(h.xxh64Hex());
    EXPECT_FALSE(h.md5Hex());
    h.xxh64 = 0x1f;
    h.md5 = QByteArray::fromHex("00ff10");
    // Padded with zeros to 16 digits, so 0x1f does not come out as "1f".
    EXPECT_EQ(*h.xxh64Hex(), "000000000000001f");
    EXPECT_EQ(*h.md5Hex(), "00ff10");
    EXPECT_EQ(hexBytes(QByteArray()), "");

    FileHashes other = h;
    EXPECT_EQ(h, other);
    other.xxh128 = QStringLiteral("00");
    EXPECT_FALSE(h == other); // absent equals absent only
    // The high half comes first, and each half is padded to 16 digits; without the padding, the
    // zeros between the halves would be lost.
    EXPECT_EQ(hex128(1, 0xabc), "00000000000000010000000000000abc");
}

TEST(MultiHasherTest, EmptyFile)
{
    MultiHasher hasher(HashKinds::both, 4096, true);
    // A null pointer with length 0 and a negative length both add nothing, so the hashes below are
    // those of empty input.
    hasher.update(nullptr, 0);
    hasher.update("x", -1);
    const auto r = hasher.finish();
    // An empty file has no blocks at all, not one empty block.
    EXPECT_TRUE(r.blocks.empty());
    EXPECT_EQ(*r.hashes.xxh64Hex(), "ef46db3751d8e999");
    EXPECT_EQ(*r.hashes.md5Hex(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(*r.hashes.xxh128, "99aa06d3014798d86001c324468d497f");
}

TEST(MultiHasherTest, SlicingDoesNotChangeTheResult)
{
    const int64_t bs = 1000;
    // Sizes on both sides of a block boundary, where a block closed too early or too late would
    // show.
    for (const int64_t size : {int64_t(1), bs - 1, bs, bs + 1, 3 * bs, 3 * bs + 1, 7 * bs + 333}) {
        SCOPED_TRACE(size);
        const QByteArray data = randomBytes(size, uint64_t(size));
        const auto whole = hashInSlices(data, bs, size, HashKinds::both, true);
        // The division rounds up: 3000 bytes give 3 blocks, 3001 give (3001 + 999) / 1000 = 4.
        EXPECT_EQ(int64_t(whole.blocks.size()), (size + bs - 1) / bs);
        // Slices of 999 and 1001 drift across the block boundaries, and one of 2003 spans more
        // than two blocks in a single update.
        for (const int64_t slice : {int64_t(1), int64_t(7), bs - 1, bs, bs + 1, 2 * bs + 3}) {
            SCOPED_TRACE(slice);
            const auto sliced = hashInSlices(data, bs, slice, HashKinds::both, true);
            EXPECT_EQ(sliced.hashes, whole.hashes);
            EXPECT_EQ(sliced.blocks, whole.blocks);
        }
    }
}

TEST(MultiHasherTest, OnlyTheKindsAskedFor)
{
    // Uses the default kinds, so MD5 and XXH128 must stay absent instead of being empty values.
    const auto r = hashInSlices(QByteArray("abc"), 16, 3);
    EXPECT_TRUE(r.hashes.xxh64);
    EXPECT_FALSE(r.hashes.md5);
    EXPECT_FALSE(r.hashes.xxh128);
    EXPECT_EQ(*r.hashes.xxh64Hex(), "44bc2cf5ad770999");
}

// Every hash of the hasher against the independent tools, over a table of sizes around the
// block boundaries: small blocks fed in slices that straddle them, and one 16 MiB block fed in
// whole chunks as the copy feeds it.
TEST(MultiHasherTest, AgreesWithXxhsumAndMd5sum)
{
    SKIP_WITHOUT_TOOL("xxhsum");
    SKIP_WITHOUT_TOOL("md5sum");

    struct Case {
        int64_t size;
        int64_t blockSize;
        int64_t slice;
    };
    // With slices of 1000, the fifth one runs from byte 4000 to 5000 and so crosses the block
    // boundary at 4096.
    const int64_t small = 4096;
    const int64_t mib16 = int64_t(16) << 20;
    const std::vector<Case> cases = {
        {0, small, 1000},
        {1, small, 1000},
        {small, small, 1000},
        {small + 1, small, 1000},
        {5 * small + 123, small, 1000},
        {mib16 + 1, mib16, mib16},
    };

    TempDir dir;
    QStringList files;
    QStringList blockFiles;
    std::vector<MultiHasher::Result> results;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QByteArray data = randomBytes(c.size, 100 + i);
        const QString name = QStringLiteral("f%1").arg(i);
        writeFile(dir.file(name), data);
        files << name;
        results.push_back(hashInSlices(data, c.blockSize, c.slice, HashKinds::both, true));
        ASSERT_EQ(int64_t(results.back().blocks.size()), (c.size + c.blockSize - 1) / c.blockSize);
        // Writes each block as a file of its own, so that the tool can hash it alone. An empty
        // file adds none.
        for (int64_t b = 0; b * c.blockSize < c.size; ++b) {
            const QString blockName = QStringLiteral("f%1.b%2").arg(i).arg(b);
            // mid stops at the end of the data: the last block of the 20603-byte case starts at
            // 20480 and has 123 bytes.
            writeFile(dir.file(blockName), data.mid(b * c.blockSize, c.blockSize));
            blockFiles << blockName;
        }
    }

    const QStringList x64 = toolHashes("xxhsum", {"-H64"}, files, dir.path());
    const QStringList x128 = toolHashes("xxhsum", {"-H128"}, files, dir.path());
    const QStringList md5 = toolHashes("md5sum", {}, files, dir.path());
    // Blocks are hashed with 64-bit XXH3, unlike the whole file, so they are checked against
    // another mode of the tool.
    const QStringList x3 = toolHashes("xxhsum", {"-H3"}, blockFiles, dir.path());
    ASSERT_EQ(x64.size(), files.size());
    ASSERT_EQ(x128.size(), files.size());
    ASSERT_EQ(md5.size(), files.size());
    ASSERT_EQ(x3.size(), blockFiles.size());

    // Runs on across all cases, because blockFiles is one flat list in the order the blocks were
    // written.
    qsizetype nextBlock = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].size);
        const auto& r = results[i];
        EXPECT_EQ(r.hashes.xxh64Hex()->toStdString(), x64[i].toStdString());
        EXPECT_EQ(r.hashes.xxh128->toStdString(), x128[i].toStdString());
        EXPECT_EQ(r.hashes.md5Hex()->toStdString(), md5[i].toStdString());
        for (uint64_t block : r.blocks) {
            SCOPED_TRACE(blockFiles[nextBlock].toStdString());
            EXPECT_EQ(hex64(block).toStdString(), x3[nextBlock].toStdString());
            ++nextBlock;
        }
    }
    // Every block file must have been compared; a result with too few blocks would otherwise pass
    // unseen.
    EXPECT_EQ(nextBlock, blockFiles.size());
}
