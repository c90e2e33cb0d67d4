// Hashers chosen by algorithm name, cross-checked against xxhsum, md5sum, sha1sum and the C4 ids
// of the ASC MHL reference tool.

#include "foundation/HashAlgo.h"

#include "support/TestSupport.h"

#include <QFile>

#include <algorithm>

using namespace tarvo;
using namespace tarvotest;

namespace {

// Feeds the bytes in slices of the given size and returns the finished value.
QString hashByName(const QString& name, const QByteArray& data, int64_t slice)
{
    auto h = HashAlgo::make(name);
    // A name without a hasher gives a marker that equals no hash, so a comparison fails instead of
    // dereferencing null.
    if (!h) return QStringLiteral("<none>");
    // The slice must be above zero or the loop never advances. Empty data skips the loop, so the
    // value is then that of a hasher never fed.
    for (int64_t pos = 0; pos < data.size(); pos += slice)
        h->update(data.constData() + pos, std::min<int64_t>(slice, data.size() - pos));
    return h->value();
}

} // namespace

TEST(HashAlgoTest, NamesLabelsAndComparison)
{
    EXPECT_EQ(HashAlgo::known(), (QStringList{"xxh64", "md5", "sha1", "xxh3", "xxh128", "c4"}));
    for (const QString& name : HashAlgo::known()) EXPECT_NE(HashAlgo::make(name), nullptr) << name.toStdString();
    EXPECT_NE(HashAlgo::make("SHA1"), nullptr);
    EXPECT_EQ(HashAlgo::make("sha256"), nullptr);
    EXPECT_EQ(HashAlgo::make(""), nullptr);

    EXPECT_EQ(HashAlgo::label("XXH128"), "xxHash128");
    EXPECT_EQ(HashAlgo::label("xxh64"), "xxHash64");
    EXPECT_EQ(HashAlgo::label("sha1"), "SHA-1");
    EXPECT_EQ(HashAlgo::label("C4"), "C4");
    // A name that is not known comes back as it was given, letter case included.
    EXPECT_EQ(HashAlgo::label("Sha256"), "Sha256");

    EXPECT_TRUE(HashAlgo::equal("xxh64", "ABCDEF", "abcdef"));
    EXPECT_TRUE(HashAlgo::equal("MD5", "ABCDEF", "abcdef"));
    EXPECT_FALSE(HashAlgo::equal("xxh64", "abcdef", "abcdee"));
    // C4 ids use upper and lower case as different digits, so they are compared exactly, while hex
    // values ignore case. The algorithm's own name ignores case for both.
    EXPECT_FALSE(HashAlgo::equal("c4", "c4abcD", "c4abcd"));
    EXPECT_FALSE(HashAlgo::equal("C4", "c4abcD", "c4abcd"));
    EXPECT_TRUE(HashAlgo::equal("c4", "c4abcD", "c4abcD"));
}

TEST(HashAlgoTest, EmptyInputs)
{
    EXPECT_EQ(hashByName("xxh64", {}, 1), "ef46db3751d8e999");
    EXPECT_EQ(hashByName("xxh3", {}, 1), "2d06800538d394c2");
    EXPECT_EQ(hashByName("sha1", {}, 1), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Every name's hasher against the independent tools over a table of sizes, each fed both whole
// and in odd slices.
TEST(HashAlgoTest, AgreesWithIndependentTools)
{
    SKIP_WITHOUT_TOOL("xxhsum");
    SKIP_WITHOUT_TOOL("md5sum");
    SKIP_WITHOUT_TOOL("sha1sum");

    // Empty, one byte, a 4096 boundary and one past it, 20603 bytes, and one byte over 16 MiB.
    const QList<int64_t> sizes = {0, 1, 4096, 4097, 5 * 4096 + 123, (int64_t(16) << 20) + 1};
    TempDir dir;
    QStringList files;
    QList<QByteArray> datas;
    for (int i = 0; i < sizes.size(); ++i) {
        // A fixed seed per file keeps the data the same from run to run and different between
        // files.
        datas << randomBytes(sizes[i], 200 + uint64_t(i));
        files << QStringLiteral("f%1").arg(i);
        writeFile(dir.file(files.last()), datas.last());
    }

    struct Tool {
        QString algo;
        QString program;
        QStringList options;
    };
    const QList<Tool> tools = {
        {"xxh64", "xxhsum", {"-H64"}}, {"xxh3", "xxhsum", {"-H3"}}, {"xxh128", "xxhsum", {"-H128"}},
        {"md5", "md5sum", {}},         {"sha1", "sha1sum", {}},
    };
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.algo.toStdString());
        // Hashes are matched to files by position, so the count is checked before any is indexed.
        const QStringList expected = toolHashes(tool.program, tool.options, files, dir.path());
        ASSERT_EQ(expected.size(), files.size());
        for (int i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE(sizes[i]);
            // An empty file would give a slice of 0, hence the lower limit of 1.
            EXPECT_EQ(hashByName(tool.algo, datas[i], std::max<int64_t>(1, datas[i].size())).toStdString(),
                      expected[i].toStdString());
            // 1000 does not divide 4096, so that file arrives as four full slices and one of 96
            // bytes.
            EXPECT_EQ(hashByName(tool.algo, datas[i], 1000).toStdString(), expected[i].toStdString());
        }
    }
}

TEST(HashAlgoTest, C4AgreesWithReferenceVectors)
{
    const auto vectors = c4Vectors();
    ASSERT_FALSE(vectors.isEmpty()) << "c4-vectors.txt is missing";
    int checked = 0;
    for (const auto& [content, id] : vectors) {
        // One byte at a time, the hardest slicing for a hasher that buffers its input.
        EXPECT_EQ(hashByName("C4", content, 1).toStdString(), id.toStdString());
        ++checked;
    }
    // Guards against a vector list that was read only in part and would pass with little checked.
    EXPECT_GE(checked, 4);
}
