// A card file changed in one block in its middle, with its size kept and its time set back, on
// every path that would trust an earlier record of it instead of the card:
// - a finish of a backup killed during the copy (a complete file, and a part file continued from
//   its checkpoint) or while its verification was pending reads every such file again in full,
//   copies the changed ones again to every destination, and the backup ends safe with the card's
//   new bytes on both disks;
// - an append, which relies on the earlier backup for files it leaves alone, finds the change with
//   samples spread over the file and refuses, as for any file whose content differs.

#include "BackupFixture.h"

#include "backups/BackupVerifier.h"
#include "copy/Manifest.h"
#include "foundation/Messages.h"
#include "support/HeldFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo;
using namespace backuptest;

namespace {

// One byte of the card file changed in block `block`, its size and times kept.
void changeBlockKeepingTime(const QString& path, int64_t block)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    QByteArray bytes = tarvotest::readFile(path);
    const int64_t at = block * kChunk + 1234;
    ASSERT_LT(at, bytes.size());
    bytes[qsizetype(at)] = char(bytes[qsizetype(at)] ^ 0x20);
    tarvotest::writeFile(path, bytes);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
}

// A first backup killed inside B.MOV: A.MOV complete with its record, B.MOV a part file with a
// checkpoint, C.MOV never reached.
void killedDuringTheCopy(Earlier& s)
{
    s.addFile("A.MOV", 10 * kChunk + 7, 1);
    s.addFile("B.MOV", 40 * kChunk + 5, 2);
    s.addFile("C.MOV", 2 * kChunk, 3);
    // Large files are synced on their own, so their records do not wait for the end of the run.
    TarvoOptions o = copytest::smallOptions();
    TarvoEngine engine(o);
    auto faults = std::make_shared<copytest::Faults>();
    faults->crashAfter = [](int file, int64_t block) { return file == 1 && block == 21; };
    engine.setFaults(faults);
    EXPECT_THROW(engine.run(TarvoPlan(s.card, Scanner::scan(s.card), s.date, s.name, s.roots)), SimulatedCrash);
    for (const QString& cp : s.cardPaths()) {
        const QList<ManifestRecord> m = ManifestFile::read(cp);
        ASSERT_TRUE(ManifestFile::files(m, 1).contains("A.MOV")) << cp.toStdString();
        ASSERT_GE(ManifestFile::parts(m, 1).value("B.MOV").blocks.size(), 16u) << cp.toStdString();
        ASSERT_FALSE(QFileInfo::exists(cp + "/B.MOV"));
    }
}

// A first backup whose verification was left pending, as a job killed beside its clip pass leaves
// it: every file complete with its record.
void verificationPending(Earlier& s)
{
    s.addFile("A.MOV", 12 * kChunk + 5, 1);
    s.addFile("B.MOV", 3 * kChunk, 2);
    TarvoOptions o = options();
    o.deferVerify = true;
    TarvoEngine engine(o);
    const TarvoReport r = engine.run(TarvoPlan(s.card, Scanner::scan(s.card), s.date, s.name, s.roots));
    ASSERT_TRUE(r.verifyPending.value_or(false));
}

void expectCopiesAreTheCard(const Earlier& s)
{
    for (const SourceFile& f : Scanner::scan(s.card).files)
        for (const QString& cp : s.cardPaths())
            EXPECT_TRUE(tarvotest::readFile(cp + "/" + f.relPath) == tarvotest::readFile(s.card + "/" + f.relPath))
                << cp.toStdString() << " holds another " << f.relPath.toStdString();
}

} // namespace

TEST(ChangedSince, AFinishCopiesAgainWhatChangedAndAnAppendRefusesIt)
{
    enum class Path { killedInCopy, verificationPending, append };
    struct Case {
        const char* name;
        Path path;
        QStringList changed;        // card files changed in their middle block
        std::vector<int64_t> block; // the block changed in each (beyond the first and the last)
    };
    const Case cases[] = {
        // A complete file, and a part file within the blocks its checkpoint holds.
        {"killed during the copy", Path::killedInCopy, {"A.MOV", "B.MOV"}, {5, 9}},
        {"killed with the verification pending", Path::verificationPending, {"A.MOV"}, {6}},
        {"append new clips only", Path::append, {"DCIM/100/A001.MOV"}, {17}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Earlier s;
        switch (c.path) {
        case Path::killedInCopy: killedDuringTheCopy(s); break;
        case Path::verificationPending: verificationPending(s); break;
        case Path::append:
            s.addFile("DCIM/100/A001.MOV", 40 * kChunk + 17, 1);
            s.addFile("TOP.XML", 300, 3);
            s.backup();
            s.addFile("DCIM/100/A002.MOV", 2 * kChunk, 9);
            break;
        }
        if (HasFatalFailure()) return;
        QList<QByteArray> before;
        if (c.path == Path::append)
            for (const QString& cp : s.cardPaths()) before.append(tarvotest::readFile(cp + "/" + c.changed[0]));
        for (size_t k = 0; k < c.block.size(); ++k) changeBlockKeepingTime(s.card + "/" + c.changed[qsizetype(k)], c.block[k]);

        if (c.path == Path::append) {
            const auto e = refusal([&] { s.plan(); });
            ASSERT_TRUE(e) << "the append trusted a changed file";
            EXPECT_EQ(e->code(), PreflightCode::appendConflict);
            EXPECT_TRUE(e->message().contains(c.changed[0] + ": different content, same size and date (card, "))
                << e->message().toStdString();
            // Nothing was written over the backup.
            for (int d = 0; d < 2; ++d)
                EXPECT_TRUE(tarvotest::readFile(s.cardPath(d) + "/" + c.changed[0]) == before[d]);
            continue;
        }

        const AppendPlan plan = s.plan();
        ASSERT_TRUE(plan.resuming);
        EXPECT_EQ(plan.changedOnCard, c.changed);
        EXPECT_GT(plan.provedBytes, 0);
        for (const QString& f : c.changed) {
            const qsizetype i = std::find_if(plan.newFiles.cbegin(), plan.newFiles.cend(),
                                             [&](const SourceFile& n) { return n.relPath == f; })
                - plan.newFiles.cbegin();
            ASSERT_LT(i, plan.newFiles.size()) << f.toStdString();
            EXPECT_FALSE((*plan.known)[i]) << f.toStdString();
            EXPECT_FALSE((*plan.resume)[i]) << f.toStdString();
            EXPECT_EQ((*plan.write)[i], QList<bool>({true, true})) << f.toStdString();
        }

        TarvoEngine engine(options());
        const TarvoReport report = engine.run(plan.copyPlan());
        EXPECT_EQ(engine.resumedBytes(), 0);
        for (const auto& f : report.files)
            EXPECT_EQ(f.destinations, QStringList({"verified", "verified"})) << f.path.toStdString();
        EXPECT_TRUE(report.safeToFormat());
        expectCopiesAreTheCard(s);
        for (const QString& cp : s.cardPaths()) {
            const VerifyResult v = BackupVerifier::verify(cp, kChunk);
            EXPECT_TRUE(v.success()) << cp.toStdString();
        }
        if (!tarvotest::hasTool("xxhsum")) continue;
        const QStringList card = tarvotest::toolHashes("xxhsum", {"-H1"}, c.changed, s.card);
        for (const QString& cp : s.cardPaths()) EXPECT_EQ(tarvotest::toolHashes("xxhsum", {"-H1"}, c.changed, cp), card);
    }
}

// The card as the interrupted run left it: nothing is copied again, the part file goes on from its
// checkpoint, and the whole read covers what the records vouch for, once.
TEST(ChangedSince, AnUnchangedCardIsTakenFromTheRecordsAfterOneWholeRead)
{
    Earlier s;
    killedDuringTheCopy(s);
    if (HasFatalFailure()) return;
    const auto checkpoint = ManifestFile::parts(ManifestFile::read(s.cardPath(0)), 1).value("B.MOV");
    int64_t lastDone = -1, total = -1;
    AppendPlanner::Proof last;
    const AppendPlan plan = AppendPlanner::plan(s.card, tarvotest::hereDisks(s.cardPaths()), QStringLiteral("ext4"), {}, kChunk, {},
                                                [&](const AppendPlanner::Proof& p) {
                                                    if (!p.wholeFiles) return;
                                                    EXPECT_GE(p.bytesDone, lastDone);
                                                    EXPECT_LE(p.filesDone, p.files);
                                                    lastDone = p.bytesDone;
                                                    total = p.bytes;
                                                    last = p;
                                                });
    EXPECT_TRUE(plan.changedOnCard.isEmpty());
    const int64_t expected = (10 * kChunk + 7) + int64_t(checkpoint.blocks.size()) * kChunk;
    EXPECT_EQ(plan.provedBytes, expected);
    EXPECT_EQ(total, expected);
    EXPECT_EQ(lastDone, expected);
    // Both files the records vouch for (the one complete, the one with a checkpoint) are read.
    EXPECT_EQ(last.files, 2);
    EXPECT_EQ(last.filesDone, 2);
    ASSERT_EQ(plan.newFiles.size(), 3);
    EXPECT_TRUE((*plan.known)[0]);
    EXPECT_TRUE((*plan.resume)[1]);

    TarvoEngine engine(options());
    const TarvoReport report = engine.run(plan.copyPlan());
    EXPECT_EQ(engine.resumedBytes(), int64_t(checkpoint.blocks.size()) * kChunk);
    EXPECT_TRUE(report.safeToFormat());
    expectCopiesAreTheCard(s);
}

// A finish that finds a copy the interrupted run had finished replaced by a link, or cut short,
// names the disk and the copy, and says the card's file changed only where it really did (it is
// no longer what the run recorded of it).
TEST(ChangedSince, AFinishBlamesTheCopyOrTheCardForWhatReallyChanged)
{
    enum class Harm { link, cutShort, cardChanged };
    const struct {
        const char* what;
        Harm harm;
    } cases[] = {
        {"the copy on d1 replaced by a link", Harm::link},
        {"the copy on d1 cut short", Harm::cutShort},
        {"the card's file rewritten with another size", Harm::cardChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Earlier s;
        killedDuringTheCopy(s);
        if (HasFatalFailure()) return;
        const QString copy = s.cardPath(0) + "/A.MOV";
        const int64_t cardSize = QFileInfo(s.card + "/A.MOV").size();
        switch (c.harm) {
        case Harm::link:
            ASSERT_TRUE(QFile::remove(copy));
            ASSERT_EQ(::symlink(QFile::encodeName(s.card + "/A.MOV").constData(), QFile::encodeName(copy).constData()), 0);
            break;
        case Harm::cutShort:
            ASSERT_EQ(::truncate(QFile::encodeName(copy).constData(), 3 * kChunk), 0);
            break;
        case Harm::cardChanged:
            s.addFile("A.MOV", 11 * kChunk, 9);
            break;
        }
        const auto e = refusal([&] { AppendPlanner::plan(s.card, tarvotest::hereDisks(s.cardPaths()), QStringLiteral("ext4"), {}, kChunk); });
        ASSERT_TRUE(e) << "the finish took the copy";
        EXPECT_EQ(e->code(), PreflightCode::appendConflict);
        const QString text = e->message();
        switch (c.harm) {
        case Harm::link:
            EXPECT_TRUE(text.contains(Msg::finishCopyIsLink("d1", "A.MOV"))) << text.toStdString();
            EXPECT_FALSE(text.contains("changed on the card")) << text.toStdString();
            break;
        case Harm::cutShort:
            EXPECT_TRUE(text.contains(Msg::finishCopyShorter("d1", "A.MOV", 3 * kChunk, cardSize))) << text.toStdString();
            EXPECT_FALSE(text.contains("changed on the card")) << text.toStdString();
            break;
        case Harm::cardChanged:
            EXPECT_TRUE(text.contains(Msg::finishChangedFile("d1", "A.MOV"))) << text.toStdString();
            EXPECT_TRUE(text.contains(Msg::finishChangedFile("d2", "A.MOV"))) << text.toStdString();
            break;
        }
    }
}

namespace {

// The interrupted run's every record of a file gone, as a kill between the copy's rename and its
// record leaves it.
void dropRecordsOf(const QString& cardPath, const QString& relPath)
{
    const QString path = ManifestFile::path(cardPath);
    QByteArray kept;
    for (const QByteArray& line : tarvotest::readFile(path).split('\n'))
        if (!line.isEmpty() && !line.contains("\"" + relPath.toUtf8() + "\""))
            kept += line + '\n';
    tarvotest::writeFile(path, kept);
}

} // namespace

// A copy cut short where it stood (as a crash leaves one: the card file's date, fewer bytes) with
// no record of the interrupted run to compare the card with: the card's file did not change, so
// the finish names the copy on its disk, never "changed on the card"; the start record's listing
// of the card, when there is one, tells the card's file from the copy as a record does.
TEST(ChangedSince, ACopyCutShortWithoutARecordIsBlamedOnItsDisk)
{
    enum class Listing { none, asTheCardIs, otherSize };
    const struct {
        const char* what;
        Listing listing;
        bool cardChanged;
    } cases[] = {
        {"no start record", Listing::none, false},
        {"the start record lists the card file as it is", Listing::asTheCardIs, false},
        {"the start record lists the card file with another size", Listing::otherSize, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Earlier s;
        killedDuringTheCopy(s);
        if (HasFatalFailure()) return;
        for (const QString& cp : s.cardPaths()) dropRecordsOf(cp, "A.MOV");
        const QString copy = s.cardPath(0) + "/A.MOV";
        const QString onCard = s.card + "/A.MOV";
        const int64_t cardSize = QFileInfo(onCard).size();
        ASSERT_EQ(::truncate(QFile::encodeName(copy).constData(), 3 * kChunk), 0);
        {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(onCard).constData(), &st), 0);
            const timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0), 0);
        }
        std::optional<QList<SourceFile>> listing;
        if (c.listing != Listing::none) {
            listing = Scanner::scan(s.card).files;
            if (c.listing == Listing::otherSize)
                for (SourceFile& f : *listing)
                    if (f.relPath == "A.MOV") f.size += 1000;
        }
        const auto e = refusal([&] {
            AppendPlanner::plan(s.card, tarvotest::hereDisks(s.cardPaths()), QStringLiteral("ext4"), {}, kChunk, {}, {}, listing);
        });
        ASSERT_TRUE(e) << "the finish took the copy";
        EXPECT_EQ(e->code(), PreflightCode::appendConflict);
        const QString text = e->message();
        if (c.cardChanged) {
            EXPECT_TRUE(text.contains(Msg::finishChangedFile("d1", "A.MOV"))) << text.toStdString();
        } else {
            EXPECT_TRUE(text.contains(Msg::finishCopyShorter("d1", "A.MOV", 3 * kChunk, cardSize))) << text.toStdString();
            EXPECT_FALSE(text.contains("changed on the card")) << text.toStdString();
        }
    }
}
