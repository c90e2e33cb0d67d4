// A card whose names differ only by letter case (A.MOV beside a.mov, as an ext4 folder card or any
// case-sensitive card holds them): each name is a file of its own wherever a backup is read again,
// by Verify backup from the ASC MHL history or from the checksum lists, and by the append planner.

#include "BackupFixture.h"

#include "backups/BackupVerifier.h"
#include "backups/VerifyReport.h"
#include "records/CardRecord.h"
#include "records/MHLReader.h"

using namespace tarvo;
using namespace backuptest;

namespace {

const QString kUpper = QStringLiteral("CLIPS/A.MOV");
const QString kLower = QStringLiteral("CLIPS/a.mov");

// A card of five files, two of them named alike but for letter case, with other sizes and bytes.
void casedCard(Earlier& s)
{
    s.addFile(kUpper, 2 * kChunk + 11, 21);
    s.addFile(kLower, kChunk + 5, 22);
    s.addFile("CLIPS/B.MOV", 700, 23);
    s.addFile("Readme.txt", 40, 24);
    s.addFile("readme.TXT", 41, 25);
}

QStringList paths(const QList<SourceFile>& files)
{
    QStringList out;
    for (const SourceFile& f : files) out << f.relPath;
    return out;
}

} // namespace

// Verify backup counts every file of the card and reads each name; a damaged A.MOV is named as
// changed, from the history and from the checksum lists alike, and a.mov beside it still matches.
TEST(CaseNames, VerifyBackupReadsEachNameAndNamesTheDamagedOne)
{
    Earlier s;
    casedCard(s);
    const TarvoReport report = s.backup();
    ASSERT_EQ(report.files.size(), 5);
    const QString cp = s.cardPath(0);
    ASSERT_TRUE(QFileInfo::exists(cp + "/" + kUpper) && QFileInfo::exists(cp + "/" + kLower))
        << "the temporary folder is not on a case-sensitive file system";

    const auto history = MHLReader::read(cp);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->files.size(), 5u);
    ASSERT_TRUE(history->record(kUpper) && history->record(kLower));
    EXPECT_EQ(history->record(kUpper)->size, 2 * kChunk + 11);
    EXPECT_EQ(history->record(kLower)->size, kChunk + 5);
    EXPECT_FALSE(history->record("CLIPS/A.mov")) << "a name in another case is no record";
    EXPECT_EQ(CardRecord::load(cp).files.size(), 5);

    VerifyResult r = BackupVerifier::verify(cp, kChunk);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.totalFiles, 5);
    EXPECT_EQ(r.ok, 5);
    EXPECT_TRUE(r.extra.isEmpty()) << r.extra.join(", ").toStdString();
    EXPECT_TRUE(VerifyReport::summary(r).first.startsWith("Verified: all 5 files match"))
        << VerifyReport::summary(r).first.toStdString();

    flipByte(cp + "/" + kUpper, kChunk + 3);
    r = BackupVerifier::verify(cp, kChunk);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.totalFiles, 5);
    EXPECT_EQ(r.ok, 4);
    EXPECT_EQ(r.changed, QStringList{kUpper});
    EXPECT_TRUE(r.missing.isEmpty());
    EXPECT_TRUE(VerifyReport::summary(r).first.startsWith("Mismatch 1 file, missing 0, unreadable 0"))
        << VerifyReport::summary(r).first.toStdString();

    // The checksum lists name both files too, and prove the same without the history.
    const QByteArray list = tarvotest::readFile(cp + "/_REPORT/" + s.name + ".xxh64");
    EXPECT_TRUE(list.contains("  " + kUpper.toUtf8() + "\n") && list.contains("  " + kLower.toUtf8() + "\n"))
        << list.toStdString();
    QDir(cp + "/ascmhl").removeRecursively();
    r = BackupVerifier::verify(cp, kChunk);
    EXPECT_EQ(r.basis, "hashList");
    EXPECT_EQ(r.totalFiles, 5);
    EXPECT_EQ(r.ok, 4);
    EXPECT_EQ(r.changed, QStringList{kUpper});

    // The other disk's copies are whole: every name matches there.
    r = BackupVerifier::verify(s.cardPath(1), kChunk);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.ok, 5);
}

// A file that differs from a backed-up one only by letter case is a file of its own: new on the
// card, it is appended; already backed up beside its namesake, each is compared with its own
// record, and only what is new is copied.
TEST(CaseNames, AppendTakesNamesThatDifferOnlyByCaseAsTwoFiles)
{
    {
        SCOPED_TRACE("a.mov new beside a backed-up A.MOV");
        Earlier s;
        s.addFile(kUpper, 2 * kChunk + 11, 21);
        s.addFile("CLIPS/B.MOV", 700, 23);
        s.backup();
        s.addFile(kLower, kChunk + 5, 22);
        const AppendPlan plan = s.plan();
        EXPECT_EQ(paths(plan.newFiles), QStringList{kLower});
        const TarvoReport report = s.append();
        ASSERT_EQ(report.files.size(), 1);
        EXPECT_EQ(report.files[0].destinations, QStringList({"verified", "verified"}));
        for (const QString& cp : s.cardPaths()) {
            EXPECT_EQ(tarvotest::readFile(cp + "/" + kUpper), tarvotest::readFile(s.card + "/" + kUpper));
            EXPECT_EQ(tarvotest::readFile(cp + "/" + kLower), tarvotest::readFile(s.card + "/" + kLower));
            const VerifyResult v = BackupVerifier::verify(cp, kChunk);
            EXPECT_TRUE(v.success());
            EXPECT_EQ(v.ok, 3);
            EXPECT_EQ(v.generations, 2);
        }
    }
    {
        SCOPED_TRACE("both backed up, one more file new");
        Earlier s;
        casedCard(s);
        s.backup();
        s.addFile("CLIPS/C.MOV", 300, 26);
        const AppendPlan plan = s.plan();
        EXPECT_EQ(paths(plan.newFiles), QStringList{"CLIPS/C.MOV"});
        EXPECT_EQ(plan.unverifiedEarlier, 0);
        s.append();
        const VerifyResult v = BackupVerifier::verify(s.cardPath(0), kChunk);
        EXPECT_TRUE(v.success());
        EXPECT_EQ(v.ok, 6);
    }
}
