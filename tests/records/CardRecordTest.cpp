#include "ReportFixtures.h"

#include "foundation/CardFolder.h"
#include "records/CardRecord.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace tarvotest;
using reportfixtures::utc;

namespace {

const std::optional<std::optional<QString>> noSerial = std::optional<QString>();

TarvoReport::FileEntry entry(const QString& path, QStringList states,
                             std::optional<QString> sourceError = std::nullopt)
{
    QList<std::optional<QString>> errors;
    for (int i = 0; i < states.size(); ++i) errors.append(std::nullopt);
    return TarvoReport::FileEntry(path, 10, utc("2024-04-30T08:00:00Z"), QString("1111111111111111"),
                                  std::nullopt, std::nullopt, sourceError, states, errors,
                                  std::nullopt);
}

// A report of one generation whose destinations are the given card folders.
TarvoReport report(const QStringList& cardPaths, const QList<TarvoReport::FileEntry>& files,
                   std::optional<int> generation, bool verified, const char* started)
{
    QList<TarvoReport::Destination> dests;
    for (const QString& p : cardPaths) dests.append(TarvoReport::Destination(p.section('/', 0, -3), p, "ext4", 1, 0));
    TarvoReport r("A001", "2024-05-01", "/media/card", "exfat", utc(started), utc(started),
                  utc(started), verified, int(files.size()), 10 * files.size(), dests, files, {});
    r.generation = generation;
    return r;
}

void put(const QString& cardPath, const QString& name, const TarvoReport& r)
{
    writeFile(cardPath + "/_REPORT/" + name, r.jsonData());
}

} // namespace

TEST(CardRecordTest, ThreeGenerationsMergedWithPendingWrittenAndVerifiedStates)
{
    TempDir dir;
    const QString card = dir.file("dest/2024-05-01/A001");
    put(card, "tarvo_report.json",
        report({card}, {entry("Clip/A001.MOV", {"verified"}), entry("A.mov", {"verified"})},
               std::nullopt, true, "2024-05-01T10:00:00Z"));
    put(card, "tarvo_report_0002.json",
        report({card}, {entry("Clip/A001.MOV", {"written"}), entry("B.mov", {"written"}), entry("a.mov", {"written"})}, 2, false,
               "2024-05-02T10:00:00Z"));
    // The third generation went to a second folder too, but recorded no state there yet.
    const QString other = dir.file("other/2024-05-01/A001");
    TarvoReport third = report({card, other}, {entry("C.mov", {"written"})}, 3, false, "2024-05-03T10:00:00Z");
    third.verifyPending = true;
    third.project = " \t Feature\u00A0 ";
    put(card, "tarvo_report_0003.json", third);
    writeFile(card + "/_REPORT/A001_report_0003.html", "x");

    const CardRecord all = CardRecord::load(card, std::nullopt, noSerial);
    ASSERT_EQ(all.generations.size(), 3);
    EXPECT_EQ(all.generations[0].generation, 1);
    EXPECT_EQ(all.generations[2].generation, 3);
    EXPECT_EQ(all.highestReportNumber, 3);
    // Keyed by the path as written: a.mov beside A.mov is a file of its own.
    ASSERT_EQ(all.files.size(), 5);
    const RecordedFile& clip = all.files.value("Clip/A001.MOV");
    EXPECT_EQ(clip.generation, 2);
    EXPECT_EQ(clip.file.path, "Clip/A001.MOV");
    EXPECT_EQ(CardRecord::stateOf(clip, card, 0), "written");
    EXPECT_EQ(CardRecord::stateOf(all.files.value("A.mov"), card, 0), "verified");
    EXPECT_EQ(all.files.value("A.mov").generation, 1);
    EXPECT_EQ(CardRecord::stateOf(all.files.value("a.mov"), card, 0), "written");
    EXPECT_EQ(all.files.value("a.mov").generation, 2);
    EXPECT_FALSE(all.files.contains("clip/a001.mov"));
    EXPECT_EQ(CardRecord::stateOf(all.files.value("C.mov"), card + "/", 1), "written");
    EXPECT_EQ(CardRecord::stateOf(all.files.value("C.mov"), other, 0), "pending");
    EXPECT_EQ(CardRecord::stateOf(all.files.value("C.mov"), dir.file("unknown"), 1), "pending");
    EXPECT_TRUE(CardRecord::readBack(all.files.value("A.mov"), card, std::nullopt));
    EXPECT_FALSE(CardRecord::readBack(all.files.value("B.mov"), card, std::nullopt));
    EXPECT_FALSE(CardRecord::readBack(all.files.value("C.mov"), card, std::nullopt));
    EXPECT_TRUE(all.verifyPending());
    EXPECT_FALSE(all.verified());
    EXPECT_TRUE(all.failedFiles().isEmpty());
    EXPECT_EQ(all.project(), "Feature");
    EXPECT_EQ(all.started(), utc("2024-05-01T10:00:00Z"));
    EXPECT_EQ(all.finished(), utc("2024-05-03T10:00:00Z"));
    EXPECT_EQ(all.folderName(), "A001");
    EXPECT_EQ(all.clips.size(), 5);            // detected from the file entries, merged by path as written
    EXPECT_EQ(all.clips[0].clip.path, "A.mov");

    const CardRecord two = CardRecord::load(card, 2, noSerial);
    EXPECT_EQ(two.generations.size(), 2);
    EXPECT_EQ(two.highestReportNumber, 2);
    EXPECT_EQ(two.files.size(), 4);
    EXPECT_FALSE(two.verifyPending());
    EXPECT_FALSE(two.project());
}

TEST(CardRecordTest, ReportNumbersNamesAndProblems)
{
    TempDir dir;
    const QString card = dir.file("A001");
    EXPECT_TRUE(CardRecord::load(card, std::nullopt, noSerial).reportMissing);

    put(card, "tarvo_report.json", report({card}, {entry("a.mov", {"verified"})}, std::nullopt, true,
                                          "2024-05-01T10:00:00Z"));
    writeFile(card + "/_REPORT/tarvo_report_0004.txt", "text only");
    put(card, "TARVO_REPORT_0002.JSON", report({card}, {entry("b.mov", {"verified"})}, std::nullopt,
                                               true, "2024-05-01T11:00:00Z"));
    put(card, "tarvo_report_0003.json", report({card}, {entry("c.mov", {"verified"})}, 5, true,
                                               "2024-05-01T12:00:00Z"));
    CardRecord r = CardRecord::load(card, std::nullopt, noSerial);
    ASSERT_EQ(r.generations.size(), 3);
    EXPECT_EQ(r.generations[1].generation, 2);
    EXPECT_EQ(r.generations[2].generation, 5);
    EXPECT_EQ(r.highestReportNumber, 5);
    EXPECT_TRUE(r.verified());

    writeFile(card + "/_REPORT/tarvo_report_0006.json", "{ broken");
    r = CardRecord::load(card, std::nullopt, noSerial);
    ASSERT_EQ(r.problems.size(), 1);
    EXPECT_TRUE(r.problems[0].startsWith("tarvo_report_0006.json: "));
    EXPECT_EQ(r.generations.size(), 3);
    EXPECT_FALSE(r.verified());
    EXPECT_EQ(r.highestReportNumber, 6);

    // A file entry without states in a report with destinations makes the report invalid.
    put(card, "tarvo_report.json", report({card}, {entry("a.mov", {})}, std::nullopt, true,
                                          "2024-05-01T10:00:00Z"));
    r = CardRecord::load(card, std::nullopt, noSerial);
    EXPECT_EQ(r.error, "the list of files or destinations is missing");
    EXPECT_TRUE(r.generations.isEmpty() && r.files.isEmpty() && r.clips.isEmpty());
    EXPECT_FALSE(r.verified());
}

// Generations that are not there: without the first report the folder holds no backup, even
// when later reports exist; a gap between later ones is no problem.
TEST(CardRecordTest, MissingGenerations)
{
    TempDir dir;
    const QString card = dir.file("A001");
    put(card, "tarvo_report_0002.json", report({card}, {entry("b.mov", {"verified"})}, 2, true,
                                               "2024-05-01T11:00:00Z"));
    const CardRecord orphan = CardRecord::load(card, std::nullopt, noSerial);
    EXPECT_TRUE(orphan.reportMissing);
    EXPECT_TRUE(orphan.generations.isEmpty() && orphan.files.isEmpty());
    EXPECT_EQ(orphan.highestReportNumber, 0);
    EXPECT_FALSE(orphan.verified());

    QFile::remove(card + "/_REPORT/tarvo_report_0002.json");
    put(card, "tarvo_report.json", report({card}, {entry("a.mov", {"verified"})}, std::nullopt, true,
                                          "2024-05-01T10:00:00Z"));
    put(card, "tarvo_report_0003.json", report({card}, {entry("c.mov", {"verified"})}, 3, true,
                                               "2024-05-01T12:00:00Z"));
    const CardRecord gap = CardRecord::load(card, std::nullopt, noSerial);
    EXPECT_FALSE(gap.reportMissing);
    ASSERT_EQ(gap.generations.size(), 2);
    EXPECT_EQ(gap.generations[1].generation, 3);
    EXPECT_EQ(gap.highestReportNumber, 3);
    EXPECT_TRUE(gap.problems.isEmpty());
    EXPECT_TRUE(gap.verified());
    EXPECT_EQ(gap.files.value("c.mov").generation, 3);
}

TEST(CardRecordTest, WhichColumnIsThisFolder)
{
    const QStringList paths{"/media/a/d/A001", "/media/b/d/A001", "/media/c/d/A001"};
    TarvoReport r = report(paths, {entry("x.mov", {"verified", "written", "failed"})}, std::nullopt,
                           true, "2024-05-01T10:00:00Z");
    EXPECT_EQ(CardRecord::destinationIndex(r, "/media/b/./d//A001/", 0), 1);
    // A folder whose name differs only by case is another folder: found by its place alone.
    EXPECT_EQ(CardRecord::destinationIndex(r, "/media/B/d/A001", 0), 0);
    EXPECT_EQ(CardRecord::destinationIndex(r, "/media/B/d/A001", 2), 2);
    EXPECT_EQ(CardRecord::destinationIndex(r, "/elsewhere", 7), 2);
    EXPECT_EQ(CardRecord::destinationIndex(r, "/elsewhere", -1), 0);
    EXPECT_EQ(CardRecord::columnOf(r, "/media/c/d/A001", std::nullopt), 2);
    EXPECT_EQ(CardRecord::columnOf(r, "/elsewhere", std::nullopt), -1);

    // A verified report: "failed" counts as done for its folder, "written" does not.
    RecordedFile f{r.files[0], 1, r};
    EXPECT_TRUE(CardRecord::readBack(f, "/media/c/d/A001", std::nullopt));
    EXPECT_FALSE(CardRecord::readBack(f, "/media/b/d/A001", std::nullopt));

    // Once serials are recorded, a folder is found by serial only; none given tests every state.
    r.destinations[0].volumeSerial = "AAAA-0001";
    r.destinations[1].volumeSerial = "AAAA-0001";
    f.report = r;
    EXPECT_EQ(CardRecord::columnOf(r, "/media/a/d/A001", std::nullopt), -1);
    EXPECT_FALSE(CardRecord::readBack(f, "/media/c/d/A001", std::nullopt));
    EXPECT_EQ(CardRecord::columnOf(r, "/media/a/d/A001", QString("BBBB-0002")), -1);

    // Two destinations on one serial with the same folder below the root: ambiguous, so -1.
    r.destinations[1].cardPath = r.destinations[0].cardPath;
    EXPECT_EQ(CardRecord::columnOf(r, "/media/a/d/A001", QString("AAAA-0001")), -1);
    // One candidate: only its state counts.
    r.destinations[1].volumeSerial = "CCCC-0003";
    f.report = r;
    EXPECT_EQ(CardRecord::columnOf(r, "/media/a/d/A001", QString("AAAA-0001")), 0);
    EXPECT_TRUE(CardRecord::readBack(f, "/media/a/d/A001", QString("AAAA-0001")));
    EXPECT_FALSE(CardRecord::readBack(f, "/media/a/d/A001", QString("CCCC-0003")));
}

TEST(CardRecordTest, OnePassOverManyFilesGivesEachReportItsOwnColumn)
{
    // One pass (a check, a report) works each report's column out once and reuses it for the
    // files that share it: files of reports that differ in their destinations' folders or
    // serials, or that are asked with another serial, each get the answer they get alone.
    const QStringList paths{"/media/a/d/A001", "/media/b/d/A001"};
    const QList<TarvoReport::FileEntry> files{entry("x.mov", {"verified", "written"}),
                                              entry("y.mov", {"written", "verified"})};
    TarvoReport plain = report(paths, files, std::nullopt, false, "2024-05-01T10:00:00Z");
    TarvoReport swapped = report({paths[1], paths[0]}, files, 2, false, "2024-05-02T10:00:00Z");
    TarvoReport serials = plain;
    serials.destinations[0].volumeSerial = "AAAA-0001";
    serials.destinations[1].volumeSerial = "BBBB-0002";
    TarvoReport otherSerials = serials;
    otherSerials.destinations[0].volumeSerial = "BBBB-0002";
    otherSerials.destinations[1].volumeSerial = "AAAA-0001";
    // The same destinations as `plain`, as another report read from its own file holds them.
    TarvoReport sameAsPlain = report(paths, files, 3, false, "2024-05-03T10:00:00Z");

    QList<RecordedFile> recorded;
    for (const TarvoReport* r : {&plain, &swapped, &serials, &otherSerials, &sameAsPlain, &plain, &swapped})
        for (const auto& f : r->files) recorded.append(RecordedFile{f, 1, *r});
    for (const QString& here : paths) {
        for (const std::optional<QString>& serial :
             {std::optional<QString>(), std::optional<QString>("AAAA-0001"), std::optional<QString>("BBBB-0002")}) {
            CardRecord::Columns pass(here);
            for (const RecordedFile& f : recorded) {
                SCOPED_TRACE((here + " " + serial.value_or("-") + " " + f.file.path).toStdString());
                EXPECT_EQ(pass.of(f.report, serial), CardRecord::columnOf(f.report, here, serial));
                EXPECT_EQ(pass.readBack(f, serial), CardRecord::readBack(f, here, serial));
            }
        }
    }
    // Spot checks of the answers themselves.
    CardRecord::Columns pass(paths[1]);
    EXPECT_EQ(pass.of(plain, std::nullopt), 1);
    EXPECT_EQ(pass.of(swapped, std::nullopt), 0);
    EXPECT_EQ(pass.of(sameAsPlain, std::nullopt), 1);
    EXPECT_EQ(pass.of(serials, std::nullopt), -1);
}

TEST(CardRecordTest, VerificationMissingOnAnotherDestination)
{
    TempDir dir;
    const QString a = dir.file("a/2024-05-01/A001"), b = dir.file("b/2024-05-01/A001");
    const QList<TarvoReport::FileEntry> files{entry("x.mov", {"verified", "failed"}),
                                              entry("y.mov", {"verified", "verified"})};
    TarvoReport here = report({a, b}, files, std::nullopt, true, "2024-05-01T10:00:00Z");
    put(a, "tarvo_report.json", here);
    TarvoReport there = here;
    there.verified = false;
    there.verifyPending = true;
    put(b, "tarvo_report.json", there);

    const CardRecord r = CardRecord::load(a, std::nullopt, noSerial);
    EXPECT_TRUE(r.incomplete);
    EXPECT_FALSE(r.verified());

    there.started = there.started.addSecs(60);   // another run: does not count
    put(b, "tarvo_report.json", there);
    EXPECT_FALSE(CardRecord::load(a, std::nullopt, noSerial).incomplete);

    put(b, "tarvo_report.json", here);
    EXPECT_EQ(BackupState::of({a, b}), BackupState(1, 0));
    EXPECT_EQ(CardRecord::load(a, std::nullopt, noSerial).failedFiles(), QStringList{"x.mov"});
}

// The records of a destination are read through the card folder held: a link put at its path
// since (the folder moved away, or its report folder replaced) leads the read nowhere, where a
// read by the path follows it to records of some other folder.
TEST(CardRecordTest, AFolderHeldIsReadThroughItNeverThroughALinkPutInItsPlace)
{
    TempDir dir;
    const QString card = dir.file("root/2024-05-01/A001");
    const QString other = dir.file("root/2024-05-01/B001");
    put(card, "tarvo_report.json", report({card}, {entry("a.mov", {"verified"})}, std::nullopt, true,
                                          "2024-05-01T10:00:00Z"));
    put(other, "tarvo_report.json", report({card}, {entry("b.mov", {"verified"})}, std::nullopt, true,
                                           "2024-05-01T11:00:00Z"));
    const CardFolder held = CardFolder::openCard(card);

    // The card folder moved away and a link to another folder put at its path.
    ASSERT_TRUE(QFile::rename(card, dir.file("root/2024-05-01/moved")));
    ASSERT_TRUE(QFile::link(other, card));
    EXPECT_TRUE(CardRecord::load(card, std::nullopt, noSerial).files.contains("b.mov"));
    const CardRecord kept = CardRecord::load(held, std::nullopt, noSerial);
    ASSERT_EQ(kept.generations.size(), 1);
    EXPECT_TRUE(kept.files.contains("a.mov"));
    EXPECT_FALSE(kept.files.contains("b.mov"));
    EXPECT_THROW(CardFolder::openCard(card), IOError);

    // Its report folder replaced by a link to the other folder's: nothing is read there, and the
    // record says why instead of standing for the copies.
    const QString moved = dir.file("root/2024-05-01/moved");
    ASSERT_TRUE(QFile::rename(moved + "/_REPORT", moved + "/_REPORT.old"));
    ASSERT_TRUE(QFile::link(other + "/_REPORT", moved + "/_REPORT"));
    const CardRecord linked = CardRecord::load(held, std::nullopt, noSerial);
    EXPECT_TRUE(linked.generations.isEmpty());
    EXPECT_TRUE(linked.files.isEmpty());
    ASSERT_TRUE(linked.error.has_value());
    EXPECT_TRUE(linked.error->contains("symbolic link")) << linked.error->toStdString();
    EXPECT_FALSE(linked.verified());
}

// A backup's state is read from each disk through its card folder opened inside the disk's call:
// a link put at the card folder's path (here to another card's folder, whose records hold a failed
// file) is refused, never read as this backup's records, where a read by the path followed it.
TEST(CardRecordTest, BackupStateNeverFollowsALinkAtTheCardFolder)
{
    TempDir dir;
    const QString card = dir.file("root/2024-05-01/A001");
    const QString other = dir.file("root/2024-05-01/B001");
    put(card, "tarvo_report.json", report({card}, {entry("a.mov", {"verified"})}, std::nullopt, true,
                                          "2024-05-01T10:00:00Z"));
    put(other, "tarvo_report.json", report({card}, {entry("b.mov", {"failed"})},
                                           std::nullopt, true, "2024-05-01T11:00:00Z"));
    EXPECT_EQ(BackupState::of({card}), BackupState(0, 0));
    EXPECT_EQ(BackupState::of({other}), BackupState(1, 0));

    ASSERT_TRUE(QFile::rename(card, dir.file("root/2024-05-01/moved")));
    ASSERT_TRUE(QFile::link(other, card));
    // By the path, the link leads to the other card's records.
    EXPECT_EQ(CardRecord::load(card, std::nullopt, noSerial).failedFiles(), QStringList{"b.mov"});
    EXPECT_EQ(BackupState::of({card}), BackupState(0, 0));
}
