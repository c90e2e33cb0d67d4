// A finish or an append never takes a card file's size and date for its bytes: where it would
// rely on what an earlier run recorded of a file, it reads blocks of the card file again (an
// append samples them, a finish reads them all) and compares them with the recorded block hashes. And a first backup stopped before it recorded
// anything is finished by copying the card again.

#include "BackupFixture.h"
#include "support/HeldFolder.h"

#include "backups/BackupVerifier.h"
#include "backups/ResumePlanner.h"
#include "copy/DestWriter.h"
#include "copy/Manifest.h"
#include "copy/SpotCheck.h"
#include "foundation/Hashing.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace tarvo;
using namespace backuptest;

namespace {

// The block hashes of bytes, as the copy records them.
std::vector<uint64_t> blocksOf(const QByteArray& bytes, int64_t blockSize = kChunk)
{
    MultiHasher hasher(HashKinds::xxh64, blockSize);
    hasher.update(bytes.constData(), bytes.size());
    return hasher.finish().blocks;
}

// Writes other bytes of the same length into the file and gives it back its time, as `touch -r`
// with a copy of the file taken before would.
void rewriteKeepingSizeAndTime(const QString& path, uint64_t seed)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    const QByteArray before = tarvotest::readFile(path);
    QByteArray after = tarvotest::randomBytes(before.size(), seed);
    ASSERT_NE(after, before);
    tarvotest::writeFile(path, after);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
}

void expectCopiesAreTheCard(const Earlier& s, const QStringList& files)
{
    for (const QString& cp : s.cardPaths())
        for (const QString& f : files)
            EXPECT_EQ(tarvotest::readFile(cp + "/" + f), tarvotest::readFile(s.card + "/" + f))
                << cp.toStdString() << " " << f.toStdString();
}

// A first backup whose verification was left for later: every file is complete on every
// destination with its manifest record, and the report says the verification is pending.
void pendingBackup(Earlier& s)
{
    TarvoOptions o = options();
    o.deferVerify = true;
    TarvoEngine engine(o);
    const TarvoReport r = engine.run(TarvoPlan(s.card, Scanner::scan(s.card), s.date, s.name, s.roots));
    ASSERT_TRUE(r.verifyPending.value_or(false));
}

} // namespace

TEST(SpotCheck, TheBlocksReadAgain)
{
    struct Case {
        int64_t count;
        int64_t blockSize;
        std::vector<int64_t> blocks;
    };
    const int64_t MiB = 1024 * 1024;
    const Case cases[] = {
        {0, kChunk, {}},
        {1, kChunk, {0}},
        {2, kChunk, {0, 1}},
        {3, kChunk, {0, 1, 2}},
        // Small blocks: the first, the last and as many spread between as the budget holds.
        {11, kChunk, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {1000, 1 * MiB, {0, 124, 249, 374, 499, 624, 749, 874, 999}},
        // Blocks as large as the budget or larger: still five spread between (a hash covers its
        // whole block, so a sample is a whole block).
        {100, 4 * MiB, {0, 16, 33, 49, 66, 82, 99}},
        {100, 16 * MiB, {0, 16, 33, 49, 66, 82, 99}},
        {50, 2 * MiB, {0, 8, 16, 24, 32, 40, 49}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpotCheck::blocksToRead(c.count, c.blockSize), c.blocks) << c.count << " x " << c.blockSize;
}

TEST(SpotCheck, ADifferenceInABlockReadAgainIsFound)
{
    tarvotest::TempDir tmp;
    const QString path = tmp.file("A.MOV");
    const QByteArray original = tarvotest::randomBytes(10 * kChunk + 123, 4);
    const std::vector<uint64_t> blocks = blocksOf(original);
    ASSERT_EQ(blocks.size(), 11u);

    tarvotest::writeFile(path, original);
    EXPECT_TRUE(SpotCheck::matches(path, original.size(), kChunk, blocks));
    // The checkpointed leading blocks of a part file.
    EXPECT_TRUE(SpotCheck::matches(path, original.size(), kChunk, {blocks.begin(), blocks.begin() + 5}));
    EXPECT_TRUE(SpotCheck::matches(path, original.size(), kChunk, {}));

    // One byte changed in a block that is read again: the first, one between, the short last one.
    for (const int64_t at : {int64_t(7), 4 * kChunk + 9, 10 * kChunk + 100}) {
        QByteArray changed = original;
        changed[qsizetype(at)] = char(changed[qsizetype(at)] ^ 0x01);
        tarvotest::writeFile(path, changed);
        EXPECT_FALSE(SpotCheck::matches(path, original.size(), kChunk, blocks)) << at;
    }
    // Within the checkpointed blocks, its last one is read again.
    QByteArray changed = original;
    changed[qsizetype(4 * kChunk + 1)] = char(changed[qsizetype(4 * kChunk + 1)] ^ 0x01);
    tarvotest::writeFile(path, changed);
    EXPECT_FALSE(SpotCheck::matches(path, original.size(), kChunk, {blocks.begin(), blocks.begin() + 5}));

    // Another size, no file, blocks that do not fit the size.
    tarvotest::writeFile(path, original + "x");
    EXPECT_FALSE(SpotCheck::matches(path, original.size(), kChunk, blocks));
    EXPECT_FALSE(SpotCheck::matches(tmp.file("missing"), original.size(), kChunk, blocks));
    tarvotest::writeFile(path, original);
    EXPECT_FALSE(SpotCheck::matches(path, original.size(), 2 * kChunk, blocks));
    // An empty file has no block to differ in.
    tarvotest::writeFile(tmp.file("EMPTY"), {});
    EXPECT_TRUE(SpotCheck::matches(tmp.file("EMPTY"), 0, kChunk, blocksOf({})));
}

// Killed before the first manifest record: no report, no ASC MHL, no record; only the card
// folders, a part file and a copy that reached its final name. The finish copies the card again
// into the same folders and proves every copy.
TEST(FinishFromScratch, ABackupStoppedBeforeItsFirstRecordIsCopiedAgain)
{
    Earlier s;
    standardCard(s);
    const SourceScan scan = Scanner::scan(s.card);
    for (int d = 0; d < 2; ++d) {
        // Half of a part file, with bytes that are not the card's.
        tarvotest::writeFile(s.cardPath(d) + "/" + DestWriter::partName("DCIM/100/A001.MOV"),
                             tarvotest::randomBytes(kChunk, 77));
    }
    // A copy that got its final name on the first destination only, before any record.
    const SourceFile& top = scan.files[2];
    ASSERT_EQ(top.relPath, "TOP.XML");
    tarvotest::writeFile(s.cardPath(0) + "/TOP.XML", tarvotest::readFile(s.card + "/TOP.XML"));
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(top.mtimeSec), long(top.mtimeNsec)}};
    ::utimensat(AT_FDCWD, QFile::encodeName(s.cardPath(0) + "/TOP.XML").constData(), times, 0);

    AppendPlan plan;
    ASSERT_NO_THROW(plan = s.plan());
    EXPECT_TRUE(plan.resuming);
    EXPECT_EQ(plan.generation, 1);
    EXPECT_EQ(plan.later, 0);
    ASSERT_EQ(plan.newFiles.size(), 3);
    ASSERT_TRUE(plan.write && plan.known && plan.hashOnly && plan.resume);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE((*plan.known)[i]);
        EXPECT_FALSE((*plan.resume)[i]);
    }
    EXPECT_EQ((*plan.write)[0], QList<bool>({true, true}));
    EXPECT_EQ((*plan.write)[2], QList<bool>({false, true}));

    TarvoEngine engine(options());
    const TarvoReport report = engine.run(plan.copyPlan());
    ASSERT_EQ(report.files.size(), 3);
    for (const auto& f : report.files)
        EXPECT_EQ(f.destinations, QStringList({"verified", "verified"})) << f.path.toStdString();
    EXPECT_TRUE(report.safeToFormat());
    expectCopiesAreTheCard(s, {"DCIM/100/A001.MOV", "DCIM/100/A002.MOV", "TOP.XML"});
    for (const QString& cp : s.cardPaths()) {
        EXPECT_TRUE(BackupVerifier::verify(cp, kChunk).success()) << cp.toStdString();
        EXPECT_FALSE(QFileInfo::exists(cp + "/" + DestWriter::partName("DCIM/100/A001.MOV")));
    }
}

// A folder with a report of its own is no stopped first backup: it is still refused as before.
TEST(FinishFromScratch, AFolderWithAnUnreadableReportIsStillRefused)
{
    Earlier s;
    standardCard(s);
    for (const QString& cp : s.cardPaths())
        tarvotest::writeFile(cp + "/_REPORT/tarvo_report_0002.json", "{");
    const auto e = refusal([&] { s.plan(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), PreflightCode::appendNoReport);
}

// Killed while its verification was pending, then a card file rewritten with its old size and
// time: the finish reads the card file again, finds other bytes and copies the file again over
// the stale copies, instead of proving those copies against the old record.
TEST(CardReadAgain, AFileCompletedBeforeTheKillButRewrittenSinceIsCopiedAgain)
{
    Earlier s;
    s.addFile("CLIP/A001.MOV", 12 * kChunk + 5, 1);
    s.addFile("CLIP/A002.MOV", 2 * kChunk, 2);
    s.addFile("TOP.XML", 300, 3);
    pendingBackup(s);
    rewriteKeepingSizeAndTime(s.card + "/CLIP/A001.MOV", 91);
    rewriteKeepingSizeAndTime(s.card + "/TOP.XML", 92);

    const AppendPlan plan = s.plan();
    ASSERT_TRUE(plan.resuming);
    ASSERT_EQ(plan.newFiles.size(), 3);
    ASSERT_TRUE(plan.known && plan.replace);
    EXPECT_FALSE((*plan.known)[0]);
    EXPECT_TRUE((*plan.known)[1]);
    EXPECT_FALSE((*plan.known)[2]);
    EXPECT_EQ(*plan.replace, QList<bool>({true, false, true}));
    EXPECT_EQ((*plan.write)[0], QList<bool>({true, true}));
    EXPECT_FALSE((*plan.hashOnly)[0]);

    TarvoEngine engine(options());
    const TarvoReport report = engine.run(plan.copyPlan());
    for (const auto& f : report.files)
        EXPECT_EQ(f.destinations, QStringList({"verified", "verified"})) << f.path.toStdString();
    EXPECT_TRUE(report.safeToFormat());
    const QStringList files{"CLIP/A001.MOV", "CLIP/A002.MOV", "TOP.XML"};
    expectCopiesAreTheCard(s, files);
    if (!tarvotest::hasTool("xxhsum")) GTEST_SKIP() << "xxhsum is not installed";
    const QStringList card = tarvotest::toolHashes("xxhsum", {"-H1"}, files, s.card);
    ASSERT_EQ(card.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(report.files[i].xxh64.value_or(""), card[i]) << files[i].toStdString();
    for (const QString& cp : s.cardPaths()) {
        EXPECT_EQ(tarvotest::toolHashes("xxhsum", {"-H1"}, files, cp), card);
        EXPECT_TRUE(BackupVerifier::verify(cp, kChunk).success());
    }
}

// The checkpointed blocks of a part file came from the card as it was: when the card file's
// blocks differ now, the part file is not continued but written from its start.
TEST(CardReadAgain, APartFileIsContinuedOnlyWhileTheCardStillHoldsItsBlocks)
{
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "the card file rewritten since" : "the card file as it was");
        Earlier s;
        s.addFile("A.MOV", 10 * kChunk + 7, 1);
        const QByteArray original = tarvotest::readFile(s.card + "/A.MOV");
        const SourceFile f = Scanner::scan(s.card).files[0];
        const std::vector<uint64_t> all = blocksOf(original);
        const QStringList six = ManifestRecord::hex({all.begin(), all.begin() + 6});
        for (int d = 0; d < 2; ++d) {
            tarvotest::writeFile(s.cardPath(d) + "/" + DestWriter::partName("A.MOV"), original.left(6 * kChunk));
            ManifestFile::append(tarvotest::heldFolder(s.cardPath(d)), {ManifestRecord::make("part", 1, "A.MOV", f.size, f.mtimeSec,
                                                                      std::nullopt, kChunk, 0, six)});
        }
        if (rewritten) rewriteKeepingSizeAndTime(s.card + "/A.MOV", 93);

        const AppendPlan plan = s.plan();
        ASSERT_EQ(plan.newFiles.size(), 1);
        ASSERT_TRUE(plan.resume);
        EXPECT_EQ((*plan.resume)[0].has_value(), !rewritten);

        TarvoEngine engine(options());
        const TarvoReport report = engine.run(plan.copyPlan());
        EXPECT_EQ(engine.resumedBytes(), rewritten ? 0 : 6 * kChunk);
        EXPECT_EQ(report.files[0].destinations, QStringList({"verified", "verified"}));
        expectCopiesAreTheCard(s, {"A.MOV"});
    }
}

// An append relies on the earlier backup for every card file of the same size and date: one whose
// bytes differ from what the backup proved is a conflict, and nothing is written over the backup.
TEST(CardReadAgain, AnAppendStopsAtACardFileThatDiffersFromTheBackup)
{
    Earlier s;
    standardCard(s);
    s.backup();
    const QByteArray backedUp = tarvotest::readFile(s.cardPath(0) + "/DCIM/100/A001.MOV");
    s.addFile("DCIM/100/A003.MOV", 2 * kChunk, 9);
    ASSERT_NO_THROW(s.plan());

    rewriteKeepingSizeAndTime(s.card + "/DCIM/100/A001.MOV", 94);
    const auto e = refusal([&] { s.plan(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), PreflightCode::appendConflict);
    EXPECT_TRUE(e->message().contains("DCIM/100/A001.MOV: different content, same size and date (card, "))
        << e->message().toStdString();
    EXPECT_FALSE(e->message().contains("A002")) << e->message().toStdString();
    for (const QString& cp : s.cardPaths())
        EXPECT_EQ(tarvotest::readFile(cp + "/DCIM/100/A001.MOV"), backedUp);
}
