// The finder of an interrupted generation and the per-file decisions of finishing it.

#include "BackupFixture.h"
#include "support/HeldFolder.h"

#include "backups/ResumePlanner.h"
#include "copy/DestWriter.h"
#include "copy/Manifest.h"
#include "foundation/IO.h"
#include "foundation/VerifyMessages.h"

using namespace tarvo;
using namespace backuptest;

namespace {

constexpr int64_t kBlock = 4096;
constexpr int64_t kSecs = 1714557600;

QStringList hashes(int count, uint64_t from = 1)
{
    std::vector<uint64_t> v;
    for (int i = 0; i < count; ++i) v.push_back(from + uint64_t(i));
    return ManifestRecord::hex(v);
}

ManifestRecord fileRecord(const QString& path, int64_t size, int64_t secs, const QString& xxh, int64_t blockSize = kBlock)
{
    return ManifestRecord::make("file", 2, path, size, secs, xxh, blockSize, 0,
                                hashes(int(BlockManifest::countFor(size, blockSize))));
}

ManifestRecord partRecord(const QString& path, int64_t size, QStringList blocks, int64_t blockSize = kBlock)
{
    return ManifestRecord::make("part", 2, path, size, kSecs, std::nullopt, blockSize, 0, std::move(blocks));
}

const SourceFile clip("A/CLIP.MOV", 10 * kBlock, kSecs, 250000000);

} // namespace

// A copy at the final name is taken from the records only where a record of this version of the
// card file stands for it; any other copy there is marked unheld, for the planner to prove
// against the card.
TEST(ResumeDecisions, TrustedRecordsHashOnlyAndWrites)
{
    const QString h = "0123456789abcdef";
    struct Case {
        const char* what;
        QList<ManifestRecord> d0, d1;
        QList<bool> present;
        QList<bool> localTime;
        bool known, hashOnly;
        QList<bool> unheld;
    };
    const QList<Case> cases{
        {"records stand on both", {fileRecord("A/CLIP.MOV", clip.size, kSecs, h)}, {fileRecord("A/CLIP.MOV", clip.size, kSecs, h)},
         {true, true}, {false, false}, true, false, {false, false}},
        {"a hash text in another case", {fileRecord("A/CLIP.MOV", clip.size, kSecs, h)},
         {fileRecord("A/CLIP.MOV", clip.size, kSecs, h.toUpper())}, {true, true}, {false, false}, false, true,
         {false, false}},
        {"another block size", {fileRecord("A/CLIP.MOV", clip.size, kSecs, h)},
         {fileRecord("A/CLIP.MOV", clip.size, kSecs, h, 2 * kBlock)}, {true, true}, {false, false}, false, true,
         {false, false}},
        // The run was stopped between the rename of the second copy and its record.
        {"only a checkpoint on one", {fileRecord("A/CLIP.MOV", clip.size, kSecs, h)}, {partRecord("A/CLIP.MOV", clip.size, hashes(3))},
         {true, true}, {false, false}, false, true, {false, true}},
        {"no record on either", {}, {}, {true, true}, {false, false}, false, true, {true, true}},
        // Records of a name that differs only by case are another file's (a case-sensitive card
        // holds both): they stand for nothing here.
        {"records of a name in another case", {fileRecord("a/clip.mov", clip.size, kSecs, h)},
         {fileRecord("A/clip.mov", clip.size, kSecs, h)}, {true, true}, {false, false}, false, true, {true, true}},
        {"absent on one, unrecorded on the other", {}, {fileRecord("A/CLIP.MOV", clip.size, kSecs, h)},
         {true, false}, {false, false}, false, false, {true, false}},
        {"an hour off, local time", {fileRecord("A/CLIP.MOV", clip.size, kSecs + 3600, h)},
         {fileRecord("A/CLIP.MOV", clip.size, kSecs, h)}, {true, true}, {true, false}, true, false, {false, false}},
        {"an hour off, UTC", {fileRecord("A/CLIP.MOV", clip.size, kSecs + 3600, h)},
         {fileRecord("A/CLIP.MOV", clip.size, kSecs, h)}, {true, true}, {false, false}, false, true, {true, false}},
        // The card file changed since the interrupted copy: a second later, or another size, is
        // another version, and its record is never trusted.
        {"the card file touched since", {fileRecord("A/CLIP.MOV", clip.size, kSecs + 1, h)},
         {fileRecord("A/CLIP.MOV", clip.size, kSecs + 1, h)}, {true, true}, {false, false}, false, true, {true, true}},
        {"the card file of another size", {fileRecord("A/CLIP.MOV", clip.size + 1, kSecs, h)},
         {fileRecord("A/CLIP.MOV", clip.size + 1, kSecs, h)}, {true, true}, {false, false}, false, true, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Unfinished u(2, {c.d0, c.d1}, std::nullopt, std::nullopt);
        const auto d = ResumePlanner::decide(u, tarvotest::hereDisks(QStringList{"/nowhere/a", "/nowhere/b"}), {clip}, {c.present}, c.localTime, kBlock);
        ASSERT_EQ(d.write.size(), 1);
        EXPECT_EQ(d.write[0], QList<bool>({!c.present[0], !c.present[1]}));
        EXPECT_EQ(d.known[0].has_value(), c.known);
        if (c.known) {
            EXPECT_EQ(*d.known[0], c.d0[0]);
        }
        EXPECT_EQ(d.hashOnly[0], c.hashOnly);
        ASSERT_EQ(d.unheld.size(), 1);
        EXPECT_EQ(d.unheld[0], c.unheld);
        EXPECT_FALSE(d.resume[0]);
    }
    const Unfinished none(2, {{}, {}}, std::nullopt, std::nullopt);
    const auto empty = ResumePlanner::decide(none, tarvotest::hereDisks(QStringList{"/a", "/b"}), {}, {}, {false, false}, kBlock);
    EXPECT_TRUE(empty.write.isEmpty() && empty.known.isEmpty() && empty.hashOnly.isEmpty() && empty.resume.isEmpty());
}

TEST(ResumeDecisions, PartFilesContinueFromTheBlocksEveryWriterAgreesOn)
{
    tarvotest::TempDir tmp;
    const QStringList cards{tmp.file("a"), tmp.file("b")};
    const QString part = DestWriter::partName(clip.relPath);
    const auto partFile = [&](int d, int64_t size) { tarvotest::writeFile(cards[d] + "/" + part, QByteArray(size, 'x')); };
    QStringList other = hashes(10);
    other[6] = hashes(1, 99)[0];

    struct Case {
        const char* what;
        QStringList b0, b1;
        int64_t size0, size1;
        QList<bool> present;
        int64_t blockSize;
        std::optional<size_t> blocks; // none: written from the start
    };
    const QList<Case> cases{
        {"six leading blocks agree", hashes(10), other, 10 * kBlock, 10 * kBlock, {false, false}, kBlock, 6},
        {"the first block differs", hashes(10), hashes(10, 50), 10 * kBlock, 10 * kBlock, {false, false}, kBlock, std::nullopt},
        {"a part file one byte short", hashes(10), hashes(10), 10 * kBlock, 10 * kBlock - 1, {false, false}, kBlock,
         std::nullopt},
        {"only the second destination writes", hashes(2, 70), hashes(4), 0, 4 * kBlock, {true, false}, kBlock, 4},
        {"another block size than the copy's", hashes(10), hashes(10), 10 * kBlock, 10 * kBlock, {false, false},
         2 * kBlock, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        partFile(0, c.size0);
        partFile(1, c.size1);
        const Unfinished u(2, {{partRecord("A/CLIP.MOV", clip.size, c.b0)}, {partRecord("A/CLIP.MOV", clip.size, c.b1)}},
                           std::nullopt, std::nullopt);
        const auto d = ResumePlanner::decide(u, tarvotest::hereDisks(cards), {clip}, {c.present}, {false, false}, c.blockSize);
        EXPECT_FALSE(d.known[0]);
        EXPECT_FALSE(d.hashOnly[0]);
        ASSERT_EQ(d.resume[0].has_value(), c.blocks.has_value());
        if (c.blocks) {
            EXPECT_EQ(d.resume[0]->blocks.size(), *c.blocks);
            EXPECT_EQ(d.resume[0]->path, "A/CLIP.MOV");
        }
    }
    // A checkpoint of an earlier version of the card file is never continued.
    partFile(0, 10 * kBlock);
    partFile(1, 10 * kBlock);
    const SourceFile touched("A/CLIP.MOV", clip.size, kSecs + 1, 0);
    const Unfinished u(2, {{partRecord("A/CLIP.MOV", clip.size, hashes(10))}, {partRecord("A/CLIP.MOV", clip.size, hashes(10))}},
                       std::nullopt, std::nullopt);
    EXPECT_TRUE(ResumePlanner::decide(u, tarvotest::hereDisks(cards), {clip}, {{false, false}}, {false, false}, kBlock).resume[0]);
    EXPECT_FALSE(ResumePlanner::decide(u, tarvotest::hereDisks(cards), {touched}, {{false, false}}, {false, false}, kBlock).resume[0]);
}

TEST(ResumeDecisions, OwnsAndMentions)
{
    const Unfinished u(2, {{partRecord("A/CLIP.MOV", clip.size, hashes(2))}, {fileRecord("X.MOV", 5, kSecs, "1")}},
                       std::nullopt, std::nullopt);
    EXPECT_FALSE(u.owns(0, clip, -1, false));
    EXPECT_TRUE(u.owns(0, clip, clip.size, false));
    EXPECT_FALSE(u.owns(1, clip, clip.size, false));
    // Ownership of a finished file allows the file-time tolerance; trusting its record does not.
    EXPECT_TRUE(u.owns(0, SourceFile("A/CLIP.MOV", clip.size, kSecs + 1, 0), clip.size, false));
    EXPECT_TRUE(u.mentions(SourceFile("X.MOV", 999, 0, 0)));
    // A name that differs only by case is another card file, of which nothing was recorded.
    EXPECT_FALSE(u.mentions(SourceFile("x.mov", 5, kSecs, 0)));
    EXPECT_FALSE(u.owns(0, SourceFile("a/clip.mov", clip.size, kSecs, 0), clip.size, false));
    EXPECT_FALSE(u.mentions(SourceFile("Y.MOV", 5, kSecs, 0)));
}

TEST(ResumeFinder, FindsTheOpenGenerationOrRefusesDisagreement)
{
    Earlier s;
    standardCard(s);
    s.backup();
    const QString a = s.cardPath(0);
    const QString b = s.cardPath(1);
    EXPECT_FALSE(ResumePlanner::find(tarvotest::hereDisks(QStringList{})));
    EXPECT_FALSE(ResumePlanner::find(tarvotest::hereDisks(QStringList{a, b})));
    EXPECT_EQ(ResumePlanner::committed(tarvotest::heldFolder(a)), 1);
    EXPECT_EQ(ResumePlanner::reportPath(a, 1), a + "/_REPORT/tarvo_report.json");
    EXPECT_EQ(ResumePlanner::reportPath(a, 7), a + "/_REPORT/tarvo_report_0007.json");

    // A copy of generation 2 that began on A only: B holds nothing of it and agrees.
    ManifestFile::append(tarvotest::heldFolder(a), {fileRecord("NEW.MOV", 5, kSecs, "0000000000000001")});
    auto u = ResumePlanner::find(tarvotest::hereDisks(QStringList{a, b}));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->generation(), 2);
    EXPECT_FALSE(u->report());
    EXPECT_FALSE(u->fixedFiles());
    EXPECT_EQ(u->files()[0].size(), 1);
    EXPECT_TRUE(u->files()[1].isEmpty());

    // B holding a settled report of 2 that its history does not list does not agree.
    QFile::copy(reportFile(b, 1), reportFile(b, 2));
    auto e = refusal([&] { ResumePlanner::find(tarvotest::hereDisks(QStringList{a, b})); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), PreflightCode::appendDiverged);
    EXPECT_EQ(e->message(), VIPMsg::resumeDiverged(b, 2));
    QFile::remove(reportFile(b, 2));

    // The verification of the last committed generation never ended: generation 1 is open, and
    // its file list is fixed.
    editReport(reportFile(b, 1), [](QJsonObject& o) { o["verifyIncomplete"] = true; });
    e = refusal([&] { ResumePlanner::find(tarvotest::hereDisks(QStringList{a, b})); });
    ASSERT_TRUE(e) << "A's open generation is 2, B's 1";
    u = ResumePlanner::find(tarvotest::hereDisks(QStringList{b}));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->generation(), 1);
    ASSERT_TRUE(u->fixedFiles());
    EXPECT_TRUE(u->fixedFiles()->contains("DCIM/100/A001.MOV"));
}
