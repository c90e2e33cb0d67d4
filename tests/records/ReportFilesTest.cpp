/*
 * Checks how the records of a card are built, written to disk and read back. Backup::copy lays the
 * same bytes on a source card and in a card folder and returns the report that
 * ReportBuilder::build makes of them, while other tests build a plan by hand or alter a fixed
 * report from reportfixtures. The report is then written or committed through a held folder, and
 * the tests compare the files under _REPORT and ascmhl, the exceptions and the loaded CardRecord.
 * Tests that touch the disk do so in a temporary folder of their own, so no state passes between
 * them. Order matters inside a test: generation 1 is written before generation 2 appends to its
 * list, and a pending verification has to be cleared before commit.
 */
#include "ReportFixtures.h"

#include "copy/Plan.h"
#include "copy/ReportBuilder.h"
#include "foundation/Errors.h"
#include "foundation/Hashing.h"
#include "foundation/IO.h"
#include "records/CardRecord.h"
#include "support/TestSupport.h"
#include "support/HeldFolder.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace tarvotest;
using reportfixtures::utc;

namespace {

// What a run learns of its disks as it takes them: a root that is not there tells nothing.
ReportBuilder::RunFacts runFacts(const TarvoPlan& plan)
{
    ReportBuilder::RunFacts facts;
    facts.sourceFilesystem = IO::filesystemType(plan.source);
    // Adds one entry per root, in the order of plan.destRoots. A missing root still takes its
    // place as nullopt, because leaving it out would shift the facts of later disks onto the wrong
    // destination.
    for (const QString& root : plan.destRoots)
        facts.destinations.append(QFileInfo(root).isDir() ? std::optional(ReportBuilder::DiskFacts{IO::filesystemType(root), std::nullopt})
                                                          : std::nullopt);
    return facts;
}

// The digest as the reports spell it, 16 hex digits. It uses the same XXH64Stream as copy(), so
// comparing the two proves that the right file's hash reached the right entry; the algorithm
// itself is checked by the xxhsum tool.
QString xxh(const QByteArray& bytes)
{
    XXH64Stream s;
    s.update(bytes.constData(), size_t(bytes.size()));
    return hex64(s.digest());
}

// A card folder <root>/2024-05-01/A001 holding the given files, and the report of copying them
// there as generation `generation`.
struct Backup {
    // Must stay the first member: members are initialised in the order they are declared, root is
    // made from dir, and cardPath from root.
    TempDir dir;
    QString root = dir.file("dest");
    QString cardPath = root + "/2024-05-01/A001";

    // Both sides get their bytes straight from `files`, so no copy engine runs here. The hashes
    // come from memory and each result is simply declared verified, which is true because source
    // and destination were written from the same value.
    TarvoReport copy(const QMap<QString, QByteArray>& files, int generation)
    {
        SourceScan scan;
        scan.root = dir.file("card");
        QList<std::optional<uint64_t>> hashes;
        QList<std::optional<QString>> errors;
        QList<DestFileResult> results;
        // A QMap is walked in key order, so entry 0 of the report is the file with the smallest
        // path. Each turn appends once to scan.files, hashes, errors and results, and build()
        // relies on the same index meaning the same file in all four.
        for (auto it = files.begin(); it != files.end(); ++it) {
            writeFile(scan.root + "/" + it.key(), it.value());
            writeFile(cardPath + "/" + it.key(), it.value());
            scan.files.append(SourceFile(it.key(), it.value().size(), 1700000000, 0));
            XXH64Stream s;
            s.update(it.value().constData(), size_t(it.value().size()));
            hashes.append(s.digest());
            errors.append(std::nullopt);
            results.append(DestFileResult{FileState::verified, std::nullopt});
        }
        // Day, card name and root have to agree with cardPath above: the plan puts its card folder
        // at root/2024-05-01/A001, exactly where the loop wrote the files.
        TarvoPlan plan(scan.root, scan, "2024-05-01", "A001", {root});
        plan.generation = generation;
        // The results hold one inner list per destination, here a single one. The `true` says that
        // the copies were read back, so only the state verified counts as OK.
        return ReportBuilder::build(plan, hashes, errors, {results}, true,
                                  utc("2024-05-01T10:00:00Z"), utc("2024-05-01T10:00:05Z"),
                                  utc("2024-05-01T10:00:09Z"), runFacts(plan));
    }
    QString report(const QString& name) const { return cardPath + "/_REPORT/" + name; }
};

} // namespace

TEST(ReportFilesTest, NamesPerGeneration)
{
    EXPECT_EQ(TarvoReport::jsonName(1), "tarvo_report.json");
    EXPECT_EQ(TarvoReport::jsonName(0), "tarvo_report.json");
    EXPECT_EQ(TarvoReport::textName(1), "tarvo_report.txt");
    EXPECT_EQ(TarvoReport::htmlName("A001", 1), "A001_report.html");
    EXPECT_EQ(TarvoReport::pdfName("A001", 1), "A001_report.pdf");
    EXPECT_EQ(TarvoReport::jsonName(2), "tarvo_report_0002.json");
    EXPECT_EQ(TarvoReport::textName(2), "tarvo_report_0002.txt");
    EXPECT_EQ(TarvoReport::htmlName("A001", 2), "A001_report_0002.html");
    EXPECT_EQ(TarvoReport::pdfName("A001", 2), "A001_report_0002.pdf");
    // Four digits are a minimum width, not a limit: 2 is padded to 0002, while 12345 is written in
    // full instead of being cut. Generations 0 and 1 both take the names without a number.
    EXPECT_EQ(TarvoReport::jsonName(12345), "tarvo_report_12345.json");
}

// The road of a card: first backup, checked with xxhsum, then an append that merges the lists.
TEST(ReportFilesTest, FirstBackupAndAppendLeaveCheckableReportsAndLists)
{
    SKIP_WITHOUT_TOOL("xxhsum");
    Backup b;
    // A name with a blank and a file of no bytes are included because both must survive a round
    // trip through the list, which separates hash and path by blanks.
    const QMap<QString, QByteArray> first{{"DCIM/A001.mov", randomBytes(70000, 1)},
                                          {"DCIM/A002 copy.mov", randomBytes(1000, 2)},
                                          {"DCIM/empty.txt", QByteArray()}};
    const TarvoReport g1 = b.copy(first, 1);
    EXPECT_EQ(g1.files[0].xxh64, xxh(first.first()));
    g1.write(tarvotest::heldFolder(b.cardPath), true);

    for (const char* name : {"tarvo_report.json", "tarvo_report.txt", "A001_report.html", "A001.xxh64"})
        EXPECT_TRUE(QFileInfo::exists(b.report(name))) << name;
    EXPECT_FALSE(QFileInfo::exists(b.report("A001.md5")));
    EXPECT_TRUE(QDir(b.cardPath + "/ascmhl").exists());
    EXPECT_TRUE(readFile(b.report("A001_report.html")).contains("A001"));
    EXPECT_EQ(readFile(b.report("tarvo_report.txt")), g1.summary().toUtf8());
    EXPECT_EQ(TarvoReport::read(b.report("tarvo_report.json")), g1);

    // Runs in the card folder, not in _REPORT, because the paths in the list are relative to the
    // card folder.
    RunResult check = run("xxhsum", {"-c", "_REPORT/A001.xxh64"}, b.cardPath);
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    const QByteArray list1 = readFile(b.report("A001.xxh64"));
    EXPECT_EQ(TarvoReport::listLines(list1).size(), 3);

    // An append: generation 2 adds one file and never replaces a file of generation 1.
    const TarvoReport g2 = b.copy({{"DCIM/A003.mov", randomBytes(5000, 3)}}, 2);
    g2.write(tarvotest::heldFolder(b.cardPath), true);
    for (const char* name : {"tarvo_report_0002.json", "tarvo_report_0002.txt", "A001_report_0002.html"})
        EXPECT_TRUE(QFileInfo::exists(b.report(name))) << name;
    const QByteArray list2 = readFile(b.report("A001.xxh64"));
    // The append must keep the earlier list byte for byte as its beginning and add only the new
    // line: 3 lines of generation 1 plus 1 of generation 2 make 4.
    EXPECT_TRUE(list2.startsWith(list1));
    EXPECT_EQ(TarvoReport::listLines(list2).size(), 4);
    EXPECT_TRUE(list2.endsWith("  DCIM/A003.mov\n"));
    check = run("xxhsum", {"-c", "_REPORT/A001.xxh64"}, b.cardPath);
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();

    EXPECT_THROW(g2.write(tarvotest::heldFolder(b.cardPath), true), FileExists);   // a generation is written once

    // Loading joins both generations: 3 files from the first report and 1 from the second give 4.
    const CardRecord record = CardRecord::load(b.cardPath, std::nullopt, std::optional<QString>());
    EXPECT_EQ(record.generations.size(), 2);
    EXPECT_EQ(record.files.size(), 4);
    EXPECT_TRUE(record.verified());
    EXPECT_EQ(record.highestReportNumber, 2);
}

TEST(ReportFilesTest, BuildFillsEntriesFromThePlan)
{
    TempDir dir;
    SourceScan scan;
    scan.root = dir.path();
    // The last two numbers are the modification time in seconds and nanoseconds. For a.mov,
    // 1700000000 s and 500000000 ns become 1700000000500 ms in the report, so the fraction is not
    // lost.
    scan.files = {SourceFile("a.mov", 10, 1700000000, 500000000), SourceFile("b.mov", 20, 1, 0),
                  SourceFile("c.mov", 30, 1, 0)};
    scan.skipped = {".Trashes"};
    // The second root does not exist, so runFacts has nothing to tell of it and its filesystem
    // appears as "?" in the report. The destination is still listed.
    TarvoPlan plan(dir.path(), scan, "2024-05-01", "A001", {dir.path(), dir.file("gone")});
    plan.generation = 3;
    plan.project = "Feature";
    // The outer list runs over destinations, the inner one over files. Without a read-back,
    // written counts as OK: the first disk has written, written, failed, so 2 OK and 1 failed; the
    // second has written, pending, verified, so 2 OK, as pending is not one of them.
    const QList<QList<DestFileResult>> results{
        {{FileState::written, {}}, {FileState::written, {}}, {FileState::failed, QString("disk full")}},
        {{FileState::written, {}}, {FileState::pending, {}}, {FileState::verified, {}}}};
    // The hash 0x1f must be padded to 16 digits. The missing hash of b.mov stays missing and comes
    // with its source error, never as a hash of zeros.
    const TarvoReport r = ReportBuilder::build(plan, {0x1f, std::nullopt, 2}, {{}, QString("read error"), {}},
                                             results, false, utc("2024-05-01T10:00:00Z"),
                                             utc("2024-05-01T10:00:05Z"), utc("2024-05-01T10:00:05Z"), runFacts(plan));
    EXPECT_EQ(r.files[0].xxh64, "000000000000001f");
    EXPECT_EQ(r.files[0].modified.toMSecsSinceEpoch(), 1700000000500LL);
    EXPECT_FALSE(r.files[1].xxh64);
    EXPECT_EQ(r.files[1].sourceError, "read error");
    // The report turns the results round: each file carries one state and one error per
    // destination, in destination order. c.mov failed on the first disk and was verified on the
    // second.
    EXPECT_EQ(r.files[2].destinations, (QStringList{"failed", "verified"}));
    EXPECT_EQ(r.files[2].errors, (QList<std::optional<QString>>{QString("disk full"), std::nullopt}));
    EXPECT_EQ(r.destinations[0].filesOK, 2);
    EXPECT_EQ(r.destinations[0].filesFailed, 1);
    EXPECT_EQ(r.destinations[1].filesOK, 2);
    EXPECT_FALSE(r.destinations[0].verifyMethod);
    EXPECT_EQ(r.destinations[1].filesystem, "?");
    EXPECT_EQ(r.destinations[0].cardPath, dir.path() + "/2024-05-01/A001");
    EXPECT_EQ(r.generation, 3);
    EXPECT_EQ(r.project, "Feature");
    // 10 + 20 + 30: a file that could not be read still counts towards the totals.
    EXPECT_EQ(r.totalBytes, 60);
    EXPECT_EQ(r.totalFiles, 3);
    EXPECT_EQ(r.skipped, QStringList{".Trashes"});
    EXPECT_TRUE(r.clips.isEmpty());

    // Read back counts written as failed; no destination gives empty lists.
    const TarvoReport checked = ReportBuilder::build(plan, {0, 0, 0}, {{}, {}, {}}, results, true,
                                                   r.started, r.copyFinished, r.finished, runFacts(plan));
    EXPECT_EQ(checked.destinations[0].filesOK, 0);
    EXPECT_EQ(checked.destinations[0].verifyMethod, "read-back");
    plan.destRoots.clear();
    plan.generation = 1;
    const TarvoReport none = ReportBuilder::build(plan, {0, 0, 0}, {{}, {}, {}}, {}, true, r.started,
                                                r.copyFinished, r.finished, runFacts(plan));
    EXPECT_TRUE(none.destinations.isEmpty());
    EXPECT_TRUE(none.files[0].destinations.isEmpty() && none.files[0].errors.isEmpty());
    // A first backup carries no generation number in its report, whereas the 3 set earlier was
    // kept.
    EXPECT_FALSE(none.generation);
}

TEST(ReportFilesTest, CreateRefusesAnyExistingFileAndOverwriteReplaces)
{
    TempDir dir;
    const QString card = dir.file("2024-05-01/A001");
    TarvoReport r = reportfixtures::plainReport();
    r.generation = 2;
    // Only the HTML name is taken. The JSON and text names are free, so a writer that checked each
    // file just before writing it could leave part of a set behind.
    writeFile(card + "/_REPORT/A001_report_0002.html", "old");
    try {
        r.writeReports(tarvotest::heldFolder(card), true);
        FAIL() << "no FileExists";
    } catch (const FileExists& e) {
        EXPECT_EQ(e.path, card + "/_REPORT/A001_report_0002.html");
    }
    // All names are checked before the first write, so a refused set leaves none of its files.
    EXPECT_FALSE(QFileInfo::exists(card + "/_REPORT/tarvo_report_0002.json"));
    EXPECT_FALSE(QFileInfo::exists(card + "/_REPORT/tarvo_report_0002.txt"));

    r.writeReports(tarvotest::heldFolder(card), false);
    EXPECT_NE(readFile(card + "/_REPORT/A001_report_0002.html"), "old");
    EXPECT_EQ(readFile(card + "/_REPORT/tarvo_report_0002.json"), r.jsonData());

    // A card folder that disappeared is made again.
    QDir(card).removeRecursively();
    r.write(tarvotest::heldFolder(card), false);
    EXPECT_EQ(TarvoReport::read(card + "/_REPORT/tarvo_report_0002.json"), r);
}

TEST(ReportFilesTest, ReadAndCommitFailures)
{
    TempDir dir;
    try {
        TarvoReport::read(dir.file("missing.json"));
        FAIL();
    } catch (const IOError& e) {
        EXPECT_EQ(e.code, ENOENT);
    }
    writeFile(dir.file("x.json"), "not json");
    EXPECT_THROW(TarvoReport::read(dir.file("x.json")), RecordDecodeError);

    // A FIFO or a folder under a report's name is refused at once, never waited on.
    const QString card = dir.file("fifo");
    QDir().mkpath(card + "/_REPORT");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here, so a plain open would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(card + "/_REPORT/tarvo_report.json").constData(), 0600), 0);
    try {
        TarvoReport::read(card + "/_REPORT/tarvo_report.json");
        FAIL() << "a FIFO was read";
    } catch (const IOError& e) {
        EXPECT_EQ(e.code, EINVAL);
    }
    const CardRecord fromFifo = CardRecord::load(card, std::nullopt, std::optional<QString>());
    EXPECT_TRUE(fromFifo.error.has_value());
    // An entry that is there but cannot be read is an error, which the record keeps apart from a
    // report that is missing.
    EXPECT_FALSE(fromFifo.reportMissing);
    EXPECT_TRUE(fromFifo.generations.isEmpty());
    QDir().mkpath(dir.file("folder.json"));
    try {
        TarvoReport::read(dir.file("folder.json"));
        FAIL() << "a folder was read";
    } catch (const IOError& e) {
        EXPECT_EQ(e.code, EISDIR);
    }

    TarvoReport r = reportfixtures::plainReport();
    r.verifyPending = true;
    try {
        r.commit(tarvotest::heldFolder(dir.file("card")));
        FAIL();
    } catch (const TarvoError& e) {
        EXPECT_EQ(e.description(), "A report whose verification is still pending is never committed.");
    }
    // The refusal comes before any write, so neither reports nor a history are left behind.
    EXPECT_TRUE(QDir(dir.file("card")).isEmpty());
}

// A card name read from a report on a disk must never steer a write out of _REPORT.
TEST(ReportFilesTest, UnsafeCardNamesAreRefusedBeforeAnyWrite)
{
    TempDir dir;
    const QString card = dir.file("day/A001");
    // A C string ends at its first zero character, so passed on as a path this name would be cut
    // to "A001" and point at another card's files.
    const QString nul = QString("A001") + QChar(0) + "x";
    for (const QString& name : {QString("../../escape"), QString("a/b"), QString(".."),
                                QString(" A001"), QString("_REPORT"), nul, QString()}) {
        TarvoReport r = reportfixtures::plainReport();
        r.cardName = name;
        EXPECT_THROW(r.writeReports(tarvotest::heldFolder(card), false), TarvoError) << name.toStdString();
        // Also with its files made once beforehand, as a run writes them into each card folder.
        EXPECT_THROW(r.writeReports(tarvotest::heldFolder(card), false, r.texts()), TarvoError) << name.toStdString();
        EXPECT_THROW(r.writeHashLists(tarvotest::heldFolder(card), false), TarvoError);
        EXPECT_THROW(r.pdfPath(card), TarvoError);
        EXPECT_THROW(TarvoReport::healHashList(tarvotest::heldFolder(card), name), TarvoError);
        try {
            r.write(tarvotest::heldFolder(card), true);
        } catch (const TarvoError& e) {
            EXPECT_TRUE(e.description().contains(card)) << e.description().toStdString();
        }
    }
    // Hidden entries are listed too: not even an empty _REPORT may remain after the refusals.
    EXPECT_EQ(QDir(card).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList{});

    TarvoReport ok = reportfixtures::plainReport();
    ok.cardName = "A001_2";
    EXPECT_EQ(ok.pdfPath(card), card + "/_REPORT/A001_2_report.pdf");
}

TEST(ReportFilesTest, CommitAddsWhatIsMissingAndNeverASecondHistoryGeneration)
{
    TempDir dir;
    const QString card = dir.file("2024-05-01/A001");
    TarvoReport r = reportfixtures::plainReport();
    r.destinations[0].cardPath = card;
    r.verified = false;
    r.verifyPending = true;
    r.write(tarvotest::heldFolder(card), false);                                  // the pending reports only
    EXPECT_FALSE(QFileInfo::exists(card + "/ascmhl"));
    EXPECT_FALSE(QFileInfo::exists(card + "/_REPORT/A001.xxh64"));

    r.verifyPending.reset();
    r.verified = true;
    r.commit(tarvotest::heldFolder(card));
    const QStringList history = QDir(card + "/ascmhl").entryList({"*.mhl"}, QDir::Files);
    EXPECT_EQ(history.size(), 1);
    // The commit also replaced the pending JSON, written under the same name, with the final
    // verdict.
    EXPECT_EQ(TarvoReport::read(card + "/_REPORT/tarvo_report.json"), r);
    EXPECT_EQ(readFile(card + "/_REPORT/A001.xxh64"), "00000000000000ff  A001.mov\n");

    r.commit(tarvotest::heldFolder(card));                                        // again: nothing new in the history
    EXPECT_EQ(QDir(card + "/ascmhl").entryList({"*.mhl"}, QDir::Files), history);
    // The list is merged, not blindly extended: committing the same file twice still leaves one
    // line for it.
    EXPECT_EQ(readFile(card + "/_REPORT/A001.xxh64"), "00000000000000ff  A001.mov\n");

    // Without hash records and without createNew a later generation is overwritten in place.
    r.generation = 3;
    writeFile(card + "/_REPORT/tarvo_report_0003.json", "old");
    r.write(tarvotest::heldFolder(card), false);
    EXPECT_EQ(readFile(card + "/_REPORT/tarvo_report_0003.json"), r.jsonData());
}
