// "Verify backup": a healthy backup passes; every kind of damage is found and named; records are
// outside input; reads come from the disk; card folders and checksum lists.

#include "BackupFixture.h"

#include "backups/BackupVerifier.h"
#include "backups/VerifyReport.h"
#include "foundation/CardFolder.h"
#include "foundation/Messages.h"
#include "support/LoopDisk.h"

#include <QDateTime>

#include <sys/stat.h>

using namespace tarvo;
using namespace backuptest;

namespace {

QString firstMhl(const QString& cardPath)
{
    return cardPath + "/ascmhl/" + mhlFiles(cardPath).first();
}

} // namespace

TEST(BackupVerifier, AHealthyBackupPassesAndEveryDamageIsNamed)
{
    const QString a1 = "DCIM/100/A001.MOV";
    const QString a2 = "DCIM/100/A002.MOV";
    struct Case {
        const char* what;
        std::function<void(const QString&)> damage;
        bool success;
        QStringList changed, missing, extra;
        bool chainProblem;
        QString verdict;
    };
    const QList<Case> cases{
        {"healthy", [](const QString&) {}, true, {}, {}, {}, false, "Verified: all 3 files match (ASC MHL, 1 generation, xxHash64)."},
        {"a byte flipped", [&](const QString& cp) { flipByte(cp + "/" + a1, 3 * kChunk + 3); }, false, {a1}, {}, {}, false,
         "Mismatch 1 file, missing 0, unreadable 0"},
        {"a file deleted", [&](const QString& cp) { QFile::remove(cp + "/" + a2); }, false, {}, {a2}, {}, false,
         "Mismatch 0 files, missing 1, unreadable 0"},
        {"a file added", [&](const QString& cp) { tarvotest::writeFile(cp + "/DCIM/EXTRA.MOV", "x"); }, true, {}, {},
         {"DCIM/EXTRA.MOV"}, false, "Verified: all 3 files match"},
        {"a generation edited", [&](const QString& cp) {
             const QString mhl = firstMhl(cp);
             const auto history = MHLReader::read(cp);
             const QString value = history->files.at(a2).hashes.front().value;
             QByteArray x = tarvotest::readFile(mhl);
             x.replace(value.toUtf8(), QByteArray("0000000000000000"));
             tarvotest::writeFile(mhl, x);
         }, false, {a2}, {}, {}, true, "Mismatch 1 file, missing 0, unreadable 0"},
        {"the only generation removed", [&](const QString& cp) { QFile::remove(firstMhl(cp)); }, false, {}, {},
         {a1, a2, "TOP.XML"}, true, "Nothing was compared: the ASC MHL history has no readable generation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Earlier s;
        standardCard(s);
        s.backup();
        const QString cp = s.cardPath(0);
        c.damage(cp);
        QList<VerifyProgress> progress;
        const VerifyResult r = BackupVerifier::verify(cp, kChunk, [&](const VerifyProgress& p) { progress.append(p); });
        EXPECT_EQ(r.success(), c.success);
        EXPECT_EQ(r.changed, c.changed);
        EXPECT_EQ(r.missing, c.missing);
        EXPECT_EQ(r.extra, c.extra);
        EXPECT_EQ(!r.chainProblems.isEmpty(), c.chainProblem) << r.chainProblems.join("\n").toStdString();
        EXPECT_TRUE(r.unreadable.isEmpty());
        EXPECT_EQ(r.basis, "ascmhl");
        EXPECT_FALSE(r.cancelled);
        EXPECT_FALSE(r.unfinished);
        EXPECT_EQ(r.totalFiles, r.checked + r.failedAtCopy.size());
        // The verdict and the problem lines name what was found.
        const auto [verdict, tone] = VerifyReport::summary(r);
        EXPECT_EQ(tone, c.success ? CardTone::ok : CardTone::error) << verdict.toStdString();
        EXPECT_TRUE(verdict.startsWith(c.verdict)) << verdict.toStdString();
        const QStringList lines = VerifyReport::machineLines(r);
        for (const QString& p : c.changed) EXPECT_TRUE(lines.contains("MISMATCH  " + p));
        for (const QString& p : c.missing) EXPECT_TRUE(lines.contains("MISSING   " + p));
        for (const QString& p : c.extra) EXPECT_TRUE(lines.contains("EXTRA     " + p));
        if (c.chainProblem) EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& l) {
            return l.startsWith("CHAIN     ") && l.contains("0001");
        })) << lines.join("\n").toStdString();
        if (c.changed.isEmpty() && c.missing.isEmpty() && !c.chainProblem) {
            EXPECT_EQ(r.ok, 3);
            EXPECT_EQ(r.generations, 1);
            EXPECT_EQ(r.hashAlgorithms, QStringList({"xxh64"}));
            EXPECT_EQ(r.totalBytes, 3 * kChunk + 17 + kChunk + 300);
            EXPECT_EQ(r.bytesRead, r.totalBytes);
            ASSERT_FALSE(progress.isEmpty());
            EXPECT_EQ(progress.last(), (VerifyProgress{"TOP.XML", 2, 3, r.totalBytes, r.totalBytes}));
            EXPECT_TRUE(r.reportInsideCard) << "this history leaves _REPORT out";
        }
    }
}

// The files the records do not name are found below the card folder the run holds, as its files
// were read: what a computer leaves on a disk and a link are no files of the backup's, and a link
// put in the folder's place meanwhile, to a folder that holds other files, lends it none of them.
TEST(BackupVerifier, ExtraFilesAreFoundBelowTheFolderHeld)
{
    Earlier s;
    standardCard(s);
    s.backup();
    const QString cp = s.cardPath(0);
    const QString other = s.cardPath(1);
    tarvotest::writeFile(cp + "/DCIM/.DS_Store", "x");
    tarvotest::writeFile(cp + "/DCIM/._A001.MOV", "x");
    tarvotest::writeFile(cp + "/.Trashes/501/OLD.MOV", "x");
    tarvotest::writeFile(cp + "/DCIM/NEW.MOV", "x");
    tarvotest::writeFile(other + "/DCIM/OTHER.MOV", "x");
    ASSERT_TRUE(QFile::link(other + "/DCIM/OTHER.MOV", cp + "/DCIM/LINKED.MOV"));
    EXPECT_EQ(BackupVerifier::verify(cp, kChunk).extra, QStringList({"DCIM/NEW.MOV"}));

    // The folder moved away while its files are read, and a link to the other copy put at its name.
    bool swapped = false;
    const VerifyResult r = BackupVerifier::verify(cp, kChunk, [&](const VerifyProgress&) {
        if (swapped) return;
        swapped = QDir().rename(cp, cp + "_moved") && QFile::link(other, cp);
    });
    ASSERT_TRUE(swapped);
    EXPECT_EQ(r.extra, QStringList({"DCIM/NEW.MOV"})) << "the other folder's files taken as this one's";
}

TEST(BackupVerifier, TheNewestGenerationRemovedIsNamedAndFails)
{
    Earlier s;
    standardCard(s);
    s.backup();
    s.addFile("DCIM/101/B001.MOV", 999, 7);
    s.append();
    const QString cp = s.cardPath(0);
    const QString second = cp + "/ascmhl/" + mhlFiles(cp).last();
    ASSERT_TRUE(second.contains("0002_"));
    QFile::remove(second);
    const VerifyResult r = BackupVerifier::verify(cp, kChunk);
    EXPECT_EQ(r.ok, 3);
    EXPECT_EQ(r.extra, QStringList({"DCIM/101/B001.MOV"}));
    ASSERT_EQ(r.chainProblems.size(), 1);
    EXPECT_TRUE(r.chainProblems[0].endsWith(QFileInfo(second).fileName()));
    EXPECT_FALSE(r.success());
    EXPECT_EQ(VerifyReport::summary(r),
              std::make_pair(QString("The ASC MHL history is damaged (1 problem) (1 file extra, not in the history) "
                                     "\u2014 the files cannot be proved against it; details in the verification report."),
                             CardTone::error));
    EXPECT_EQ(VerifyReport::warnings(r), QStringList({"1 file extra (not in the MHL).", r.chainProblems[0]}));
}

// A backslash is a character of a name on Linux (a folder card can hold one), never a separator:
// "Verify backup" finds such a file where the history names it, as the ASC MHL reference tool
// does, and the history stays valid against the schema.
TEST(BackupVerifier, ANameWithABackslashIsVerifiedWhereTheHistoryNamesIt)
{
    Earlier s;
    standardCard(s);
    const QStringList odd{"DCIM/100/back\\slash.MOV", "DCIM\\101\\A003.MOV", "\\LEAD.XML"};
    for (int i = 0; i < odd.size(); ++i) s.addFile(odd[i], 700 + i, 20 + uint64_t(i));
    s.addFile("DCIM/101/A003.MOV", 900, 30);   // the name the backslashes would turn it into
    const TarvoReport report = s.backup();
    ASSERT_TRUE(report.safeToFormat());
    const QString cp = s.cardPath(0);
    for (const QString& f : odd) ASSERT_TRUE(QFileInfo(cp + "/" + f).isFile()) << f.toStdString();

    const VerifyResult r = BackupVerifier::verify(cp, kChunk);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.ok, 7);
    EXPECT_EQ(r.missing, QStringList());
    EXPECT_EQ(r.extra, QStringList());
    EXPECT_EQ(r.changed, QStringList());

    // A copy changed under such a name is named by it.
    flipByte(cp + "/" + odd[0], 5);
    const VerifyResult damaged = BackupVerifier::verify(cp, kChunk);
    EXPECT_EQ(damaged.changed, QStringList({odd[0]}));
    EXPECT_EQ(damaged.missing, QStringList());
    EXPECT_EQ(damaged.extra, QStringList());

    const QString other = s.cardPath(1);
    if (schema("ASCMHL.xsd") && tarvotest::hasTool("xmllint")) {
        const auto lint = tarvotest::run("xmllint", {"--noout", "--nonet", "--schema", *schema("ASCMHL.xsd"),
                                                     other + "/ascmhl/" + mhlFiles(other).first()});
        EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
    }
    const auto tool = tarvotest::ascMhlVerify(other);
    if (!tool) GTEST_SKIP() << tarvotest::ascMhlMissing;
    EXPECT_EQ(tool->exitCode, 0) << tool->out.toStdString() << tool->err.toStdString();
    const auto toolDamaged = tarvotest::ascMhlVerify(cp);
    ASSERT_TRUE(toolDamaged);
    EXPECT_EQ(toolDamaged->exitCode, 11) << toolDamaged->out.toStdString();
}

// Blanks at the ends of a name and tabs in it are part of the name: "Verify backup" looks for each
// file under the name the history spells, and " CLIP.MOV" beside "CLIP.MOV" are two files. A
// damaged copy of one is named as changed, as the ASC MHL reference tool finds it, never counted
// as an extra file while the other passes for both.
TEST(BackupVerifier, NamesWithBlanksAtTheirEndsOrTabsAreVerifiedAsWritten)
{
    Earlier s;
    standardCard(s);
    const QStringList odd{"CLIP.MOV", " CLIP.MOV", " lead.txt", "trail ", "DCIM/100/tab\tin.MOV", "DCIM/ 101 /A003.MOV"};
    for (int i = 0; i < odd.size(); ++i) s.addFile(odd[i], 600 + i, 40 + uint64_t(i));
    const TarvoReport report = s.backup();
    ASSERT_TRUE(report.safeToFormat());
    const QString cp = s.cardPath(0);
    for (const QString& f : odd) ASSERT_TRUE(QFileInfo(cp + "/" + f).isFile()) << f.toStdString();

    const VerifyResult r = BackupVerifier::verify(cp, kChunk);
    EXPECT_TRUE(r.success()) << VerifyReport::machineLines(r).join("\n").toStdString();
    EXPECT_EQ(r.ok, 3 + odd.size());
    EXPECT_EQ(r.missing, QStringList());
    EXPECT_EQ(r.extra, QStringList());
    EXPECT_EQ(r.changed, QStringList());

    flipByte(cp + "/ CLIP.MOV", 5);
    const VerifyResult damaged = BackupVerifier::verify(cp, kChunk);
    EXPECT_FALSE(damaged.success());
    EXPECT_EQ(damaged.changed, QStringList({" CLIP.MOV"}));
    EXPECT_EQ(damaged.missing, QStringList());
    EXPECT_EQ(damaged.extra, QStringList());
    EXPECT_EQ(damaged.ok, 2 + odd.size());
    EXPECT_EQ(VerifyReport::summary(damaged).second, CardTone::error);

    const auto tool = tarvotest::ascMhlVerify(s.cardPath(1));
    if (!tool) GTEST_SKIP() << tarvotest::ascMhlMissing;
    EXPECT_EQ(tool->exitCode, 0) << tool->out.toStdString() << tool->err.toStdString();
    const auto toolDamaged = tarvotest::ascMhlVerify(cp);
    ASSERT_TRUE(toolDamaged);
    EXPECT_EQ(toolDamaged->exitCode, 11) << toolDamaged->out.toStdString();
}

TEST(BackupVerifier, ChecksumListsAndNothingToCompare)
{
    Earlier s;
    standardCard(s);
    s.backup();
    const QString cp = s.cardPath(0);
    QDir(cp + "/ascmhl").removeRecursively();

    VerifyResult r = BackupVerifier::verify(cp, kChunk);
    EXPECT_EQ(r.basis, "hashList");
    EXPECT_EQ(r.ok, 3);
    EXPECT_EQ(r.totalBytes, 0);
    EXPECT_TRUE(r.reportInsideCard);
    EXPECT_TRUE(r.success());

    // Lists that name no file prove nothing.
    tarvotest::writeFile(cp + "/_REPORT/CARD01.xxh64", "");
    r = BackupVerifier::verify(cp, kChunk);
    EXPECT_TRUE(r.nothingCompared);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.extra.size(), 3);

    // A history that yields problems and no generation proves nothing either.
    tarvotest::writeFile(cp + "/ascmhl/ascmhl_chain.xml", "<not xml");
    r = BackupVerifier::verify(cp, kChunk);
    EXPECT_EQ(r.basis, "ascmhl");
    EXPECT_EQ(r.generations, 0);
    EXPECT_FALSE(r.chainProblems.isEmpty());
    EXPECT_TRUE(r.nothingCompared);
    EXPECT_FALSE(r.success());

    // No history, no list, no pending verification: nothing to compare against at all.
    QDir(cp + "/ascmhl").removeRecursively();
    for (const QString& n : QDir(cp + "/_REPORT").entryList({"*.xxh64", "*.md5"}, QDir::Files))
        QFile::remove(cp + "/_REPORT/" + n);
    const auto e = refusal([&] { BackupVerifier::verify(cp, kChunk); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), PreflightCode::noHashRecord);
    EXPECT_EQ(e->message(), cp + "/_REPORT has no ASC MHL and no checksum list \u2014 nothing to compare against.");

    // A backup whose verification is pending: unfinished, nothing read.
    editReport(reportFile(cp), [](QJsonObject& o) { o["verifyPending"] = true; });
    r = BackupVerifier::verify(cp, kChunk);
    EXPECT_EQ(r.basis, BackupVerifier::pendingBasis);
    EXPECT_TRUE(r.unfinished);
    EXPECT_EQ(r.totalFiles, 0);
    EXPECT_EQ(r.extra.size(), 3);
}

// Paths in a checksum list are outside input: nothing outside the card folder is read, no link is
// followed, and a FIFO or a device cannot hang the verifier.
TEST(BackupVerifier, RecordsCannotReachOutsideTheCardFolder)
{
    tarvotest::TempDir tmp;
    const QString cp = tmp.file("2024-05-01/CARD");
    tarvotest::writeFile(tmp.file("secret.txt"), "secret");
    tarvotest::writeFile(cp + "/ok.bin", "");
    QDir().mkpath(cp + "/dir");
    QFile::link(tmp.file("secret.txt"), cp + "/link.bin");
    QFile::link(tmp.path(), cp + "/up");
    ASSERT_EQ(::mkfifo(QFile::encodeName(cp + "/fifo.bin").constData(), 0600), 0);
    const QString ef = "ef46db3751d8e999"; // XXH64 of nothing
    tarvotest::writeFile(cp + "/_REPORT/CARD.xxh64",
                         (ef + "  ok.bin\n" + ef + "  ../secret.txt\n" + ef + "  " + tmp.file("secret.txt") + "\n" + ef
                          + "  link.bin\n" + ef + "  up/secret.txt\n" + ef + "  fifo.bin\n" + ef + "  dir\n" + ef
                          + "  /dev/zero\n")
                             .toUtf8());
    const VerifyResult r = BackupVerifier::verify(cp, kChunk);
    EXPECT_EQ(r.ok, 1);
    QStringList refused;
    for (const auto& u : r.unreadable) refused << u.path;
    EXPECT_EQ(refused, QStringList({"../secret.txt", "/dev/zero", tmp.file("secret.txt"), "dir", "fifo.bin", "link.bin",
                                    "up/secret.txt"}));
    for (const auto& u : r.unreadable) {
        if (u.path.startsWith("/") || u.path.startsWith(".."))
            EXPECT_EQ(u.error, "refused: the path lies outside the card folder");
        else
            EXPECT_TRUE(u.error.startsWith("open " + cp + "/" + u.path + ": ")) << u.error.toStdString();
    }
    EXPECT_EQ(r.bytesRead, 0);
    EXPECT_FALSE(r.success());
}

TEST(BackupVerifier, CancellingStopsAtOnce)
{
    Earlier s;
    standardCard(s);
    s.backup();
    VerifyResult r = BackupVerifier::verify(s.cardPath(0), kChunk, {}, [] { return true; });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.checked, 0);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.totalFiles, 3);
    EXPECT_TRUE(r.extra.isEmpty());
    int asked = 0;
    r = BackupVerifier::verify(s.cardPath(0), kChunk, {}, [&] { return ++asked > 3; });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.checked, 1);
    EXPECT_EQ(r.ok + r.changed.size(), 0) << "the file in hand is neither ok nor changed";
}

TEST(BackupVerifier, ACopyChangedOnDiskUnderCachedPagesIsCaught)
{
    tarvotest::LoopDisk disk;
    if (!disk.ok()) GTEST_SKIP() << disk.reason().toStdString();
    Earlier s;
    const QByteArray content = tarvotest::randomBytes(4 * kChunk, 41);
    tarvotest::writeFile(s.card + "/CLIP.MOV", content);
    s.roots = {disk.path("dest")};
    QDir().mkpath(s.roots[0]);
    s.backup();
    ::sync();
    const QString copy = s.cardPath(0) + "/CLIP.MOV";
    ASSERT_EQ(tarvotest::readFile(copy), content);
    ASSERT_TRUE(disk.changeOnDisk(content, 2 * kChunk + 5, char(content[qsizetype(2 * kChunk + 5)] ^ 0x01)));
    ASSERT_EQ(tarvotest::readFile(copy), content) << "the cached pages still hold the copy";
    const VerifyResult r = BackupVerifier::verify(s.cardPath(0), kChunk);
    EXPECT_EQ(r.changed, QStringList({"CLIP.MOV"}));
    EXPECT_FALSE(r.success());
}

TEST(BackupFolders, CardFoldersAndChecksumLists)
{
    tarvotest::TempDir tmp;
    const QString day = tmp.file("2024-05-01");
    for (const QString n : {"B", "a", ".hidden", "A"}) QDir().mkpath(day + "/" + n + "/ascmhl");
    QDir().mkpath(day + "/plain");
    EXPECT_EQ(BackupVerifier::cardFolders(day + "//"), QStringList({day + "/A", day + "/B", day + "/a"}));
    QDir().mkpath(day + "/ascmhl");
    EXPECT_EQ(BackupVerifier::cardFolders(day), QStringList({day}));
    EXPECT_TRUE(BackupVerifier::cardFolders(tmp.file("none")).isEmpty());

    const QString card = tmp.file("C");
    QDir().mkpath(card);
    const auto hashLists = [&card] { return BackupVerifier::hashLists(CardFolder::openCard(card)); };
    EXPECT_FALSE(hashLists());
    tarvotest::writeFile(card + "/_REPORT/tarvo_report_0002.json", "{}");
    EXPECT_FALSE(BackupVerifier::isCardFolder(card));
    tarvotest::writeFile(card + "/_REPORT/._card.xxh64", "x");
    EXPECT_FALSE(hashLists());
    tarvotest::writeFile(card + "/_REPORT/CARD.MD5", "");
    EXPECT_TRUE(BackupVerifier::isCardFolder(card));
    EXPECT_EQ(hashLists()->size(), 0);
    tarvotest::writeFile(card + "/_REPORT/CARD.MD5", "aa  Clip/A.MOV\r\nbad line\nbb A.MOV\ndd  clip/a.mov\n");
    tarvotest::writeFile(card + "/_REPORT/CARD.xxh64", "CC  Clip/A.MOV\n");
    const auto lists = hashLists();
    ASSERT_TRUE(lists);
    // The lists of one file meet; a name that differs only by case is a file of its own.
    ASSERT_EQ(lists->size(), 2);
    EXPECT_EQ((*lists)[0].path, "Clip/A.MOV");
    EXPECT_FALSE((*lists)[0].size);
    ASSERT_EQ((*lists)[0].hashes.size(), 2u);
    EXPECT_EQ((*lists)[0].hashes[0], (MHLHash{"md5", "aa", QString("original")}));
    EXPECT_EQ((*lists)[0].hashes[1], (MHLHash{"xxh64", "CC", QString("original")}));
    EXPECT_EQ((*lists)[1].path, "clip/a.mov");
    EXPECT_EQ((*lists)[1].hashes, (std::vector<MHLHash>{MHLHash{"md5", "dd", QString("original")}}));

    EXPECT_TRUE(BackupVerifier::insideCardFolder("a/b..c/d"));
    EXPECT_FALSE(BackupVerifier::insideCardFolder("a/../../b"));
    EXPECT_FALSE(BackupVerifier::insideCardFolder("/a"));
}
