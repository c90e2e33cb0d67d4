// Appending new clips to an earlier backup, and every refusal of the consistency check and the
// planner, with its text and code.

#include "BackupFixture.h"

#include "backups/BackupVerifier.h"
#include "foundation/Messages.h"
#include "records/MHLReader.h"
#include "support/HeldFolder.h"

#include <QDateTime>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tarvo;
using namespace backuptest;

namespace {

// Returns without a failure when the schema is not there, so a caller has to report the gap
// itself, as the skips at the end of the first test do.
void expectValid(const QString& file, const QString& schemaName)
{
    const auto xsd = schema(schemaName);
    if (!xsd) return;
    const auto r = tarvotest::run("xmllint", {"--noout", "--nonet", "--schema", *xsd, file});
    EXPECT_EQ(r.exitCode, 0) << file.toStdString() << "\n" << r.err.toStdString();
}

// Cuts each line at its first pair of blanks: the hash is on the left and the path on the right,
// so a path that holds two blanks itself stays whole. The map sorts by path and keeps one entry
// per path, the later line winning, so its keys compare directly with a sorted list of names.
QMap<QString, QString> listed(const QString& listPath)
{
    QMap<QString, QString> out;
    for (const QString& line : TarvoReport::listLines(tarvotest::readFile(listPath))) {
        const qsizetype gap = line.indexOf("  ");
        out.insert(line.mid(gap + 2), line.left(gap));
    }
    return out;
}

} // namespace

TEST(AppendPlanner, NewClipsBecomeGenerationTwoOnEveryDestination)
{
    Earlier s;
    standardCard(s);
    s.backup();
    // The clips are added out of path order, B001 before A003, while the plan is expected to list
    // them by path. The odd five bytes make B001 end in a partial chunk.
    s.addFile("DCIM/101/B001.MOV", 2 * kChunk + 5, 11);
    s.addFile("DCIM/100/A003.MOV", 777, 12);

    const AppendPlan plan = s.plan();
    EXPECT_EQ(plan.generation, 2);
    EXPECT_EQ(plan.cardPaths, s.cardPaths());
    EXPECT_EQ(plan.destRoots, s.roots);
    EXPECT_EQ(plan.cardName, s.name);
    EXPECT_FALSE(plan.resuming);
    QStringList newPaths;
    for (const SourceFile& f : plan.newFiles) newPaths << f.relPath;
    EXPECT_EQ(newPaths, QStringList({"DCIM/100/A003.MOV", "DCIM/101/B001.MOV"}));
    // DCIM and DCIM/100 are already on both destinations from the first backup and are still
    // listed: the list names the folders above the new files, not just those that have yet to be
    // made.
    EXPECT_EQ(plan.newDirs, QStringList({"DCIM", "DCIM/100", "DCIM/101"}));
    EXPECT_EQ(plan.unverifiedEarlier, 0);

    TarvoEngine engine(options());
    const TarvoReport report = engine.run(plan.copyPlan());
    // The report of an append holds the files of its own generation, here the two new clips, and
    // not the three from the first backup.
    ASSERT_EQ(report.files.size(), 2);
    for (const auto& f : report.files) EXPECT_EQ(f.destinations, QStringList({"verified", "verified"})) << f.path.toStdString();

    // Kept in sorted order for two reasons: it is compared with the sorted keys of the merged
    // list, and its positions pair each path with the tool's hash at the same index.
    const QStringList all{"DCIM/100/A001.MOV", "DCIM/100/A002.MOV", "DCIM/100/A003.MOV", "DCIM/101/B001.MOV", "TOP.XML"};
    const QStringList xxh = tarvotest::hasTool("xxhsum")
        ? tarvotest::toolHashes("xxhsum", {"-H1"}, all, s.card) : QStringList();
    for (const QString& cp : s.cardPaths()) {
        EXPECT_TRUE(QFileInfo::exists(reportFile(cp, 2))) << cp.toStdString();
        const auto chain = MHLReader::readChain(cp + "/ascmhl");
        // The ASSERT checks leave the test on failure, which is needed here because the next lines
        // dereference the result and index its second entry.
        ASSERT_TRUE(chain);
        ASSERT_EQ(chain->size(), 2u);
        EXPECT_EQ((*chain)[1].seq, 2);
        const auto history = MHLReader::read(cp);
        ASSERT_TRUE(history);
        EXPECT_TRUE(history->chainProblems.isEmpty()) << history->chainProblems.join("\n").toStdString();
        // One merged list names every file of both generations, with the card's own hashes.
        const auto lines = listed(cp + "/_REPORT/" + s.name + ".xxh64");
        EXPECT_EQ(lines.keys(), all);
        // Without xxhsum the list of tool hashes is empty and this loop runs zero times; the skip
        // at the end then says that the comparison was left out.
        for (qsizetype i = 0; i < xxh.size(); ++i) EXPECT_EQ(lines.value(all[i]), xxh[i]) << all[i].toStdString();
        for (const QString& name : mhlFiles(cp)) expectValid(cp + "/ascmhl/" + name, "ASCMHL.xsd");
        expectValid(cp + "/ascmhl/ascmhl_chain.xml", "ASCMHLDirectory.xsd");
        // The whole backup proves itself without the card.
        const VerifyResult v = BackupVerifier::verify(cp, kChunk);
        EXPECT_TRUE(v.success());
        // Three files from the first generation and two from the second.
        EXPECT_EQ(v.ok, 5);
        EXPECT_EQ(v.generations, 2);
    }
    // GTEST_SKIP returns from the test, so the skips come last, when the checks that need no tool
    // have already run. If both sets of tools are missing, only this first reason is shown.
    if (!tarvotest::hasTool("xxhsum")) GTEST_SKIP() << "xxhsum is not installed: lists not cross-checked";
    if (!schema("ASCMHL.xsd") || !tarvotest::hasTool("xmllint"))
        GTEST_SKIP() << "xmllint or the ASC MHL schemas are missing: the history was not validated";
}

TEST(AppendPlanner, ACardWithNothingNewAndAnEmptyCardPlanNoFiles)
{
    Earlier s;
    standardCard(s);
    s.backup();
    AppendPlan plan = s.plan();
    EXPECT_TRUE(plan.newFiles.isEmpty());
    EXPECT_TRUE(plan.newDirs.isEmpty());
    // The number is the one the next generation would get, even when there is nothing to copy into
    // it.
    EXPECT_EQ(plan.generation, 2);
    EXPECT_EQ(plan.hashAlgorithms, QStringList({"xxh64"}));

    // An emptied card gives a plan without files. It differs from a card whose files are all
    // strangers to the backup, which the planner refuses as another card.
    QDir(s.card).removeRecursively();
    QDir().mkpath(s.card);
    plan = s.plan();
    EXPECT_TRUE(plan.newFiles.isEmpty());
}

TEST(AppendPlanner, ConflictLines)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1714557600, Qt::UTC);
    const SourceFile f = SourceFile::fromModified("A/B.MOV", 1000000, t);
    const QString w = AppendPlanner::when(t);
    // The expected text is built from the same instant in local time, so the test holds in
    // whatever time zone it runs.
    EXPECT_EQ(w, t.toLocalTime().toString("MM-dd HH:mm"));
    // Short texts that would look equal give the exact byte counts.
    EXPECT_EQ(AppendPlanner::conflict(f, "Disk", 1000001, t),
              "A/B.MOV: different size or date (card 1000000 B \u00b7 " + w + ", Disk 1000001 B \u00b7 " + w + ")");
    // Here the rounded sizes already differ, 1 MB against 2.5 MB, so the short form stays.
    EXPECT_EQ(AppendPlanner::conflict(f, "Disk", 2500000, t),
              "A/B.MOV: different size or date (card 1 MB \u00b7 " + w + ", Disk 2.5 MB \u00b7 " + w + ")");
}

// Every refusal of the consistency check: its code and its whole text.
TEST(AppendPlanner, EveryRefusalOfTheConsistencyCheck)
{
    Earlier s;
    standardCard(s);
    s.backup();
    const QString a = s.cardPath(0);
    const QString b = s.cardPath(1);
    const QString disk0 = AppendPlanner::disk(a);

    // A second backup of the same card: two generations on one side only.
    Earlier two;
    standardCard(two);
    two.backup();
    two.addFile("NEW.MOV", 100, 9);
    two.append();

    // An empty damage function means that the paths alone cause the refusal. An empty text means
    // that only the code is compared in the loop.
    struct Case {
        const char* what;
        std::function<void()> damage;
        QStringList paths;
        PreflightCode code;
        QString text;
    };
    const QString gone = s.tmp.file("d3/2024-05-01/CARD01");
    const QString bad = s.tmp.file("bad/2024-05-01/CARD01");
    // The order of the cases matters, because they share the same backups and the damage adds up.
    // The folder "bad" is first made empty, then gets a broken report, then a good report without
    // a history. Once the history in b is damaged, the later cases use other folders, and the last
    // one strips the second backup's second destination.
    const QList<Case> cases{
        {"no card folder", {}, {}, PreflightCode::noDestination, "No destination selected."},
        {"below the root", {}, {"/CARD"}, PreflightCode::appendUnavailable, Msg::appendNotACardFolder("/CARD")},
        {"other date", {}, {a, s.tmp.file("d2/2024-05-02/CARD01")}, PreflightCode::appendDiverged,
         Msg::appendDifferentFolders({a, s.tmp.file("d2/2024-05-02/CARD01")})},
        {"not there", {}, {a, gone}, PreflightCode::appendUnavailable,
         "The earlier backup is not available: " + gone + " \u2014 connect the drive, or make a full copy."},
        {"no report", [&] { QDir().mkpath(bad); }, {bad}, PreflightCode::appendNoReport,
         bad + " has no report of the earlier backup (_REPORT/tarvo_report.json) \u2014 cannot append."},
        {"unreadable report", [&] { tarvotest::writeFile(reportFile(bad), "{ not json"); }, {bad},
         PreflightCode::appendNoReport, QString()},
        {"no history", [&] {
             QDir().mkpath(bad);
             // QFile::copy does not overwrite, so the broken report of the case before has to go
             // first. With a good report in place the check gets as far as the missing history.
             QFile::remove(reportFile(bad));
             QFile::copy(reportFile(a), reportFile(bad));
         }, {bad}, PreflightCode::appendNoMhl, bad + " has no ASC MHL (ascmhl/ascmhl_chain.xml) \u2014 cannot append."},
        {"damaged history", [&] {
             const QString mhl = b + "/ascmhl/" + mhlFiles(b).first();
             QByteArray x = tarvotest::readFile(mhl);
             // One added blank leaves the XML well-formed and the file hashes in it as they were.
             // What no longer matches is the hash of this generation file that the chain records.
             x.replace("<hashes>", "<hashes> ");
             tarvotest::writeFile(mhl, x);
         }, {a, b}, PreflightCode::appendMhlDamaged,
         "The ASC MHL history in " + b + " is damaged \u2014 check it with " + Msg::verifyHint() + "; cannot append."},
        {"different generations", {}, {two.cardPath(0), a}, PreflightCode::appendDiverged, QString()},
        {"reports behind the history", [&] {
             // Removes just the reports of generation 2. The reports then end at 1 while the
             // history still counts 2, the two numbers in the expected text.
             for (const QString& n : QDir(two.cardPath(1) + "/_REPORT").entryList({"*_0002.*"}, QDir::Files))
                 QFile::remove(two.cardPath(1) + "/_REPORT/" + n);
         }, {two.cardPath(1)},
         PreflightCode::appendDiverged, Msg::appendReportsMismatch(two.cardPath(1), 1, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.damage) c.damage();
        // Passing no generation asks for an append, which needs a report and a history. Only a
        // TarvoError is turned into a value here; another exception would leave the helper and
        // fail the test.
        const auto e = refusal([&] { AppendPlanner::checkBackup(tarvotest::hereDisks(c.paths), std::nullopt); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), c.code);
        if (!c.text.isEmpty()) EXPECT_EQ(e->message(), c.text);
    }
    // The two texts whose details come from elsewhere.
    tarvotest::writeFile(reportFile(bad), "{ not json");
    // The broken report had to be written again, since the "no history" case put a good one in its
    // place. The text in the brackets is the reader's own, so only what stands before and after it
    // is compared.
    auto e = refusal([&] { AppendPlanner::checkBackup(tarvotest::hereDisks(QStringList{bad}), std::nullopt); });
    EXPECT_TRUE(e->message().startsWith("Cannot read the report of the earlier backup in " + bad + " ("));
    EXPECT_TRUE(e->message().endsWith(") \u2014 cannot append."));
    // The folder given first carries the noun and sets its number, "1 MHL generation"; the others
    // follow with the bare count. The reversed order below begins with "2 MHL generations".
    e = refusal([&] { AppendPlanner::checkBackup(tarvotest::hereDisks(QStringList{a, a, two.cardPath(0)}), std::nullopt); });
    EXPECT_EQ(e->message(), Msg::appendDiverged(disk0 + " has 1 MHL generation, " + disk0 + " 1, "
                                                + AppendPlanner::disk(two.cardPath(0)) + " 2"));
    e = refusal([&] { AppendPlanner::checkBackup(tarvotest::hereDisks(QStringList{two.cardPath(0), a}), std::nullopt); });
    EXPECT_EQ(e->message(), Msg::appendDiverged(AppendPlanner::disk(two.cardPath(0)) + " has 2 MHL generations, "
                                                + disk0 + " 1"));
}

TEST(AppendPlanner, OneBackupWhateverTheCaseAndTrailingSlashes)
{
    Earlier s;
    standardCard(s);
    s.backup();
    // The second folder is renamed on disk to lower case and given with a trailing slash. Both
    // still count as one backup, whereas a different date is refused as diverged.
    const QString lower = s.roots[1] + "/2024-05-01/card01/";
    QDir().rename(s.cardPath(1), s.roots[1] + "/2024-05-01/card01");
    const auto backup = AppendPlanner::checkBackup(tarvotest::hereDisks(QStringList{s.cardPath(0), lower}), std::nullopt);
    // The slash is dropped, but the lower-case spelling is kept, so the path still names the
    // folder that exists.
    EXPECT_EQ(backup.paths[1], s.roots[1] + "/2024-05-01/card01");
    EXPECT_EQ(backup.roots, s.roots);
    EXPECT_EQ(backup.nextGeneration, 2);
    EXPECT_EQ(backup.records.size(), 2);
    // Finishing a first backup asks only that the folders exist.
    const QString fresh = s.tmp.file("x/2024-05-01/CARD01");
    // Generation 1 stands for finishing a first backup. A folder that is missing is refused all
    // the same; once it exists, an empty one is accepted, though an append would refuse it for
    // having no report.
    EXPECT_EQ(refusal([&] { AppendPlanner::checkBackup(tarvotest::hereDisks(QStringList{fresh}), 1); })->code(), PreflightCode::appendUnavailable);
    QDir().mkpath(fresh);
    const auto first = AppendPlanner::checkBackup(tarvotest::hereDisks(QStringList{fresh}), 1);
    EXPECT_EQ(first.nextGeneration, 1);
    ASSERT_EQ(first.records.size(), 1);
    EXPECT_TRUE(first.records[0].generations.isEmpty());
}

// Every refusal of the planner's walk over the card.
TEST(AppendPlanner, EveryRefusalOfThePlanner)
{
    // Both functions take the fixture as an argument because each case gets a fresh backup inside
    // the loop. The text is made after the refusal, so it can read the card and the records as the
    // damage left them.
    struct Case {
        const char* what;
        std::function<void(Earlier&)> damage;
        PreflightCode code;
        std::function<QString(Earlier&)> text;
    };
    const QString rel = "DCIM/100/A002.MOV";
    const QList<Case> cases{
        {"a failed copy left on the disk", [&](Earlier& s) { setState(reportFile(s.cardPath(1)), rel, 1, "failed"); },
         PreflightCode::appendFailedFile,
         [&](Earlier& s) { return Msg::appendFailedFile(rel, AppendPlanner::disk(s.cardPath(1))); }},
        {"a copy missing", [&](Earlier& s) { QFile::remove(s.cardPath(1) + "/" + rel); }, PreflightCode::appendMissingFile,
         [&](Earlier& s) { return Msg::appendMissingFile(AppendPlanner::disk(s.cardPath(1)), rel); }},
        {"only on one destination", [&](Earlier& s) {
             // The entry leaves the report and the copy leaves the disk together. With the entry
             // still there, this would be the missing copy of the case before.
             editReport(reportFile(s.cardPath(1)), [&](QJsonObject& o) {
                 QJsonArray files = o.value("files").toArray();
                 // Removing an entry moves the next one into its place, so the index steps back
                 // once. After a removal at 1 it falls to 0, and the loop's increment returns it
                 // to 1, where the former entry 2 now stands.
                 for (qsizetype i = 0; i < files.size(); ++i)
                     if (files[i].toObject().value("path").toString() == rel) files.removeAt(i--);
                 o["files"] = files;
             });
             QFile::remove(s.cardPath(1) + "/" + rel);
         }, PreflightCode::appendDiverged,
         [&](Earlier& s) { return Msg::appendDiverged(rel + " is only on " + AppendPlanner::disk(s.cardPath(0))); }},
        {"another card", [&](Earlier& s) {
             QDir(s.card).removeRecursively();
             // The card needs at least one file to be taken for another card, since an empty card
             // is planned without a refusal.
             s.addFile("OTHER/X.MOV", 10, 5);
         }, PreflightCode::appendOtherCard, [](Earlier&) { return Msg::appendOtherCard(); }},
        {"a card file that changed", [&](Earlier& s) { s.addFile(rel, kChunk + 1, 2); }, PreflightCode::appendConflict,
         [&](Earlier& s) {
             // The scan lists A001, A002 and TOP.XML in that order, so index 1 is the changed
             // clip, now one byte longer than its record.
             const SourceFile f = Scanner::scan(s.card).files[1];
             const auto rec = CardRecord::load(s.cardPath(0)).files.value(rel);
             // The same line for both destinations (one disk here) is given once.
             QStringList lines{AppendPlanner::conflict(f, AppendPlanner::disk(s.cardPath(0)), rec.file.size, rec.file.modified),
                               AppendPlanner::conflict(f, AppendPlanner::disk(s.cardPath(1)), rec.file.size, rec.file.modified)};
             lines.removeDuplicates();
             return Msg::appendConflict(lines,
                                        "CARD01_2");
         }},
        {"a file no report knows", [&](Earlier& s) {
             // The new clip would land on a path that the first destination already holds and no
             // report lists. The refusal names that destination alone, as the other has no such
             // file.
             s.addFile("NEW.MOV", 10, 8);
             tarvotest::writeFile(s.cardPath(0) + "/NEW.MOV", "x");
         }, PreflightCode::appendConflict, [&](Earlier& s) {
             return Msg::appendConflict({Msg::appendUnknownFile(AppendPlanner::disk(s.cardPath(0)), "NEW.MOV")}, "CARD01_2");
         }},
        {"a temporary name that is taken", [&](Earlier& s) {
             // The temporary name puts a dot before the clip's name and .tarvo-part after it, in
             // the same folder. For A009.MOV that is exactly the name of this other file on the
             // card.
             s.addFile("DCIM/100/.A009.MOV.tarvo-part", 10, 8);
             s.addFile("DCIM/100/A009.MOV", 10, 9);
         }, PreflightCode::appendConflict, [&](Earlier&) {
             return Msg::appendConflict({Msg::appendPartNameTaken("DCIM/100/A009.MOV", "DCIM/100/.A009.MOV.tarvo-part")},
                                        "CARD01_2");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Earlier s;
        standardCard(s);
        s.backup();
        c.damage(s);
        const auto e = refusal([&] { s.plan(); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), c.code);
        EXPECT_EQ(e->message().toStdString(), c.text(s).toStdString());
    }

    Earlier s;
    standardCard(s);
    s.backup();
    // The backup is undamaged, so nothing but the callback can stop the plan. Its first answer of
    // true ends in CancelledError, and no partial plan is returned.
    EXPECT_THROW(AppendPlanner::plan(s.card, tarvotest::hereDisks(s.cardPaths()), QString("ext4"), {}, kChunk, [] { return true; }),
                 CancelledError);
}

TEST(AppendPlanner, TimesCompareWithTheToleranceOfTheirFileSystems)
{
    Earlier s;
    standardCard(s);
    const QString file = s.card + "/TOP.XML";
    // Set before the backup, so that the recorded time has no fraction of a second and the shifts
    // below are exact distances from it.
    const timespec whole[2] = {{1714557600, 0}, {1714557600, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), whole, 0);
    s.backup();
    // Moves the modification time from where it stands now, so successive calls add up; the access
    // time is written back unchanged.
    const auto shift = [&](int64_t seconds) {
        struct stat st {};
        ::stat(QFile::encodeName(file).constData(), &st);
        timespec times[2] = {st.st_atim, st.st_mtim};
        times[1].tv_sec += seconds;
        ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0);
    };
    shift(2);
    EXPECT_NO_THROW(s.plan());
    // Together with the 2 seconds already added this makes 3601. The plan helper names ext4 as the
    // card's file system, and there an offset of about an hour is a conflict.
    shift(3600 - 2 + 1); // one hour and one second from the recorded time
    const auto e = refusal([&] { s.plan(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), PreflightCode::appendConflict);
    // A card that stores local time may be a whole number of hours off, within 2 s; the copies on
    // the destinations are compared with the card's tolerance too.
    shift(-1);
    // 3601 less 1 leaves exactly 3600 seconds, one whole hour, which is accepted once the card is
    // said to be msdos.
    EXPECT_NO_THROW(AppendPlanner::plan(s.card, tarvotest::hereDisks(s.cardPaths()), QString("msdos"), {}, kChunk));
}

// Texts name each destination by its disk name: on a disk without a name, the destination
// folder's own name, so that two destinations on one internal disk read apart (never "/").
TEST(AppendPlanner, TextsNameEachDestinationByItsDiskName)
{
    Earlier s;
    standardCard(s);
    s.backup();
    // The name comes from the root, two levels above the card folder. A trailing slash does not
    // shift those levels, and the folder GONE need not exist.
    const QList<QPair<QString, QString>> cases = {
        {s.cardPath(0), "d1"},
        {s.cardPath(1), "d2"},
        {s.cardPath(1) + "/", "d2"},
        {s.roots[0] + "/2024-01-01/GONE", "d1"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(AppendPlanner::disk(path), name) << path.toStdString();

    const QString rel = "DCIM/100/A002.MOV";
    QFile::remove(s.cardPath(1) + "/" + rel);
    const auto e = refusal([&] { s.plan(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), Msg::appendMissingFile("d2", rel));
}

// The comparison before an append counts the card's bytes, and moves within a large clip as its
// samples are read: a card of a few large clips on a slow reader does not sit at "0 / n files".
TEST(AppendPlanner, TheComparisonCountsTheCardsBytesWithinAClip)
{
    Earlier s;
    s.addFile("CLIP/A.MOV", 60 * kChunk + 3, 1);
    s.addFile("CLIP/B.MOV", 7 * kChunk, 2);
    s.backup();
    // Added after the backup, so it is the one new file; the comparison still counts it among its
    // 3 files and in its bytes.
    s.addFile("CLIP/C.MOV", kChunk + 5, 3);
    const SourceScan scan = Scanner::scan(s.card);
    // The sum comes to 68 chunks and 8 bytes: 60 and 3 for A, 7 for B, 1 and 5 for C.
    int64_t total = 0;
    QList<int64_t> fileStarts; // the bytes counted when each file's comparison begins
    for (const SourceFile& f : scan.files) {
        fileStarts << total;
        total += f.size;
    }
    QList<AppendPlanner::Proof> seen;
    // The empty argument before the progress callback is the place of the cancel callback, so this
    // run cannot be cancelled.
    const AppendPlan plan = AppendPlanner::plan(s.card, tarvotest::hereDisks(s.cardPaths()), QStringLiteral("ext4"), {}, kChunk, {},
                                                [&](const AppendPlanner::Proof& p) { seen << p; });
    ASSERT_EQ(plan.newFiles.size(), 1);
    ASSERT_FALSE(seen.isEmpty());
    // Starts below zero so that a first report of 0 bytes passes. Equal counts in a row are
    // allowed; a count that falls is not.
    int64_t last = -1;
    bool withinAFile = false;
    for (const AppendPlanner::Proof& p : seen) {
        EXPECT_FALSE(p.wholeFiles);
        EXPECT_EQ(p.files, 3);
        EXPECT_EQ(p.bytes, total);
        EXPECT_GE(p.bytesDone, last);
        EXPECT_LE(p.bytesDone, total);
        last = p.bytesDone;
        withinAFile = withinAFile || !fileStarts.contains(p.bytesDone);
    }
    EXPECT_TRUE(withinAFile) << "the count moved only from file to file";
    // The last report has to reach the full count in both bytes and files, so a display fed by it
    // ends complete.
    EXPECT_EQ(seen.last().bytesDone, total);
    EXPECT_EQ(seen.last().filesDone, 3);
}
