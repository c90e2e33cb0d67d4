// The verification report of an earlier backup (verdicts, texts, files where they belong, hostile
// names escaped) and the "Verify backup" job with its view texts.

#include "BackupFixture.h"

#include "backups/VerifyJob.h"
#include "backups/VerifyReport.h"
#include "cards/LaterFinding.h"
#include "foundation/CardFolder.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace tarvo;
using namespace backuptest;

namespace {

// A result in which every file matched: ok, totalFiles and checked all get the same count, and a
// test then changes only what it is about. The fixed start and the 10 seconds to the finish are
// what the expected file stamps and times further down are worked out from.
VerifyResult result(int ok = 3)
{
    VerifyResult r("/media/Backup/2026-03-14/A001");
    r.started = QDateTime(QDate(2026, 3, 14), QTime(9, 5, 7), Qt::UTC);
    r.finished = r.started.addSecs(10);
    r.generations = 1;
    r.hashAlgorithms = {"xxh64"};
    r.ok = ok;
    r.totalFiles = ok;
    r.checked = ok;
    return r;
}

} // namespace

// Each case compares the whole sentence, so the order in which the verdict weighs its findings is
// fixed too. A mismatch, a failure at the copy and a damaged history each give an error, an
// unfinished or cancelled check a warning, and extra files on their own only add a clause in
// brackets and leave the tone ok.
TEST(VerifyReport, Verdicts)
{
    const QString basis = "ASC MHL, 1 generation, xxHash64";
    struct Case {
        const char* what;
        std::function<void(VerifyResult&)> set;
        QString text;
        CardTone tone;
        QString badge;
    };
    const QList<Case> cases{
        {"one file", [](VerifyResult& r) { r.ok = 1; }, "Verified: the file matches (" + basis + ").", CardTone::ok, "VERIFIED"},
        {"no file in a real history", [](VerifyResult& r) { r.ok = 0; }, "Verified: all 0 files match (" + basis + ").",
         CardTone::ok, "VERIFIED"},
        {"extra files only", [](VerifyResult& r) { r.extra = {"x"}; },
         "Verified: all 3 files match (" + basis + ") (1 file extra, not in the history).", CardTone::ok, "VERIFIED"},
        {"many extra files, checksum lists", [](VerifyResult& r) { r.basis = "hashList"; r.hashAlgorithms = {"md5"};
                                                                   // Two things change with the checksum lists: the
                                                                   // basis names no generation count, and the extra
                                                                   // files are "not in the checksum list" instead of
                                                                   // "not in the history". 1500 files also show the
                                                                   // thousands separator, as 1,500.
                                                                   r.extra = QStringList(1500, "x"); },
         "Verified: all 3 files match (checksum list, MD5) (1,500 files extra, not in the checksum list).", CardTone::ok,
         "VERIFIED"},
        {"extra files beside a mismatch", [](VerifyResult& r) { r.changed = {"a"}; r.extra = {"x", "y"}; },
         "Mismatch 1 file, missing 0, unreadable 0 (2 files extra, not in the history) \u2014 details in the "
         "verification report.",
         CardTone::error, "PROBLEMS FOUND"},
        {"extra files beside failures at the copy", [](VerifyResult& r) { r.failedAtCopy = {"a"}; r.extra = {"x"}; },
         "Cannot verify: 1 file already failed during the copy and the record has no valid checksum (1 file extra, not "
         "in the history) \u2014 details in the verification report.",
         CardTone::error, "PROBLEMS FOUND"},
        {"extra files of an unfinished backup", [](VerifyResult& r) { r.unfinished = true; r.extra = {"x"}; },
         VerifyReport::unfinishedText + " The files with a written record match (3, " + basis
             + ") (1 file extra, not in the history).",
         CardTone::warning, "UNFINISHED"},
        {"extra files beside a damaged history", [](VerifyResult& r) { r.chainProblems = {"p"}; r.extra = {"x"}; },
         "The ASC MHL history is damaged (1 problem) (1 file extra, not in the history) \u2014 the files cannot be "
         "proved against it; details in the verification report.",
         CardTone::error, "PROBLEMS FOUND"},
        {"a history that names no file beside files", [](VerifyResult& r) { r.ok = 0; r.nothingCompared = true;
                                                                            // The "2 files" of the text are these two: where the
                                                                            // history names nothing, whatever the folder holds
                                                                            // counts as extra. The later case without extra
                                                                            // files and with no generation gets the other
                                                                            // reason, that no generation is readable.
                                                                            r.extra = {"x", "y"}; },
         "Nothing was compared: the ASC MHL history names no file while the card folder holds 2 files \u2014 the backup "
         "is not verified; details in the verification report.",
         CardTone::error, "NOTHING COMPARED"},
        {"missing only", [](VerifyResult& r) { r.missing = {"a"}; },
         "Mismatch 0 files, missing 1, unreadable 0 \u2014 details in the verification report.", CardTone::error,
         "PROBLEMS FOUND"},
        {"failed at the copy only", [](VerifyResult& r) { r.failedAtCopy = {"a"}; },
         "Cannot verify: 1 file already failed during the copy and the record has no valid checksum \u2014 details in the "
         "verification report.",
         CardTone::error, "PROBLEMS FOUND"},
        {"unfinished", [](VerifyResult& r) { r.unfinished = true; },
         VerifyReport::unfinishedText + " The files with a written record match (3, " + basis + ").", CardTone::warning,
         "UNFINISHED"},
        {"cancelled", [](VerifyResult& r) { r.cancelled = true; r.checked = 1; },
         "Verification cancelled after 1 / 3 files", CardTone::warning, "CANCELLED"},
        {"gone with problems", [](VerifyResult& r) { r.changed = QStringList(1234, "f"); r.folderGone = true; },
         "Mismatch 1,234 files, missing 0, unreadable 0 \u2014 details in the verification report. The backup folder "
         "disappeared \u2014 the disk may have been disconnected.",
         CardTone::error, "PROBLEMS FOUND"},
        {"nothing compared", [](VerifyResult& r) { r.ok = 0; r.generations = 0; r.nothingCompared = true; },
         "Nothing was compared: the ASC MHL history has no readable generation \u2014 the backup is not verified; "
         "details in the verification report.",
         CardTone::error, "NOTHING COMPARED"},
        {"empty checksum lists", [](VerifyResult& r) { r.ok = 0; r.basis = "hashList"; r.nothingCompared = true; },
         "Nothing was compared: the checksum lists name no file \u2014 the backup is not verified; details in the "
         "verification report.",
         CardTone::error, "NOTHING COMPARED"},
        {"a damaged history", [](VerifyResult& r) { r.chainProblems = {"ASC MHL generation 0001 does not match the chain."}; },
         "The ASC MHL history is damaged (1 problem) \u2014 the files cannot be proved against it; details in the "
         "verification report.",
         CardTone::error, "PROBLEMS FOUND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VerifyResult r = result();
        // Applied to a fresh result of three matching files, so a count a case leaves alone stays
        // 3, as in "1 / 3 files" of the cancelled one.
        c.set(r);
        EXPECT_EQ(VerifyReport::summary(r), std::make_pair(c.text, c.tone));
        EXPECT_EQ(VerifyReport::badge(r).first, c.badge);
    }
}

TEST(VerifyReport, TextsNumbersAndNames)
{
    VerifyResult r = result();
    // Names are shown in a form of their own whatever the case they are stored in: XXH64 here and
    // xxh64 in the verdicts above both read xxHash64, while md5 there reads MD5.
    r.hashAlgorithms = {"XXH64", "SHA256"};
    r.generations = 2;
    EXPECT_EQ(VerifyReport::basis(r), "ASC MHL, 2 generations, xxHash64 + SHA256");
    // The generation count is still 2 but belongs to the ASC MHL history alone, so it drops out of
    // the text. With no algorithm named, the text ends after the comma.
    r.basis = "hashList";
    r.hashAlgorithms.clear();
    EXPECT_EQ(VerifyReport::basis(r), "checksum list, ");
    // Digits are grouped in threes from the right. 999 is too short for a separator, and the sign
    // of -1000 stays outside the grouping.
    EXPECT_EQ(VerifyReport::n(1234567), "1,234,567");
    EXPECT_EQ(VerifyReport::n(999), "999");
    EXPECT_EQ(VerifyReport::n(-1000), "-1,000");

    // The result is still one of checksum lists from the lines above, which is why the extra files
    // are reported against the checksum list. The warnings come in a fixed order: extra files,
    // superseded failures, chain problems.
    r.extra = {"x", "y"};
    r.failedSuperseded = {"s"};
    r.chainProblems = {"chain text"};
    EXPECT_EQ(VerifyReport::warnings(r),
              QStringList({"2 files extra (not in the checksum list).",
                           "1 file has the record \"failed during the copy\" in the newest generation \u2014 verified "
                           "against an older valid generation.",
                           "chain text"}));
    r.unreadable = {{"u", "read u: boom"}};
    // Where the warnings count files, these lines name each one: the two extra files make one
    // warning above and two EXTRA lines here. An unreadable file carries its error after the path.
    EXPECT_EQ(VerifyReport::machineLines(r), QStringList({"ERROR     u: read u: boom", "EXTRA     x", "EXTRA     y",
                                                          "FAILED-SUPERSEDED  s", "CHAIN     chain text"}));

    // File names: the stamp is the start in UTC; trailing slashes change nothing.
    r = result();
    // The slashes must be dropped before the card's name is taken from the path; otherwise the
    // name A001 in the files below would come out empty.
    r.cardPath += "//";
    EXPECT_EQ(VerifyReport::stamp(r), "2026-03-14_090507");
    EXPECT_EQ(VerifyReport::htmlPath(r), "/media/Backup/2026-03-14/A001/_REPORT/A001_verify_2026-03-14_090507Z.html");
    EXPECT_EQ(VerifyReport::jsonPath(r), "/media/Backup/2026-03-14/A001/_REPORT/tarvo_verify_2026-03-14_090507Z.json");
    // Outside the card folder the JSON file takes the card's name in place of "tarvo". The _REPORT
    // folder there lies beside every card folder of that date, so A001 and A002 checked in the
    // same second still get files of their own.
    r.reportInsideCard = false;
    EXPECT_EQ(VerifyReport::jsonPath(r), "/media/Backup/2026-03-14/_REPORT/A001_verify_2026-03-14_090507Z.json");
    EXPECT_EQ(VerifyReport::pdfPath(r), "/media/Backup/2026-03-14/_REPORT/A001_verify_2026-03-14_090507Z.pdf");
    r.finished = r.started;
    // Nothing to measure: no rate, not "0 MB/s"; the stored report writes "-" there.
    EXPECT_EQ(VerifyReport::speed(r), "-");
    // The duration is passed in and not taken from the result's times. For the missing rate this
    // line has the long dash, where the stored report above has the hyphen.
    EXPECT_EQ(VerifyReport::cliSummary(r, 0), "Verified 3 files (0 B) in 0:00 (\u2014) \u2014 all OK.");
    r.bytesRead = 3725000000;
    r.missing = {"m"};
    // Fractions of a second are dropped: 3725.9 s is 1 hour, 2 minutes and 5 seconds. The rate is
    // 3,725,000,000 bytes over that time, just under 1,000,000 bytes a second, and rounds to 1
    // MB/s.
    EXPECT_EQ(VerifyReport::cliSummary(r, 3725.9),
              "Verified 3 files (3.7 GB) in 1:02:05 (1 MB/s) \u2014 PROBLEMS FOUND: mismatch 0, missing 1, unreadable 0, "
              "failed during the copy 0, extra 0.");
}

TEST(VerifyReport, WrittenWhereItBelongsWithHostileNamesEscaped)
{
    tarvotest::TempDir tmp;
    // Holds each character HTML has to escape in text or a quoted attribute, and a slash, which
    // some JSON writers put out as "\/". The page must show the name escaped, while the JSON must
    // give it back unchanged.
    const QString hostile = "A&B/<script>\"x\".mov";
    VerifyResult r = result();
    r.cardPath = tmp.file("2026-03-14/A001");
    r.changed = {hostile};
    r.unreadable = {{"<u>", "open <u>: No such file"}};
    r.failedAtCopy = {"f"};

    auto w = VerifyReport::write(r, true);
    EXPECT_TRUE(w.inside);
    EXPECT_EQ(w.json, tmp.file("2026-03-14/A001/_REPORT/tarvo_verify_2026-03-14_090507Z.json"));
    EXPECT_EQ(w.html, tmp.file("2026-03-14/A001/_REPORT/A001_verify_2026-03-14_090507Z.html"));
    EXPECT_FALSE(QFileInfo::exists(VerifyReport::pdfPath(r))) << "no printer was given";

    const QString page = QString::fromUtf8(tarvotest::readFile(w.html));
    EXPECT_TRUE(page.contains("A&amp;B/&lt;script&gt;&quot;x&quot;.mov"));
    // The name stands between U+2068 and U+2069, which isolate its writing direction: a name with
    // right-to-left letters cannot reorder the dash and the error text after it. The error text is
    // escaped as well, since it repeats the name.
    EXPECT_TRUE(page.contains("\u2068&lt;u&gt;\u2069 \u2014 open &lt;u&gt;: No such file"));
    EXPECT_FALSE(page.contains("<script>"));
    EXPECT_FALSE(page.contains("<u>"));
    EXPECT_TRUE(page.startsWith("<!doctype html>\n"));
    EXPECT_TRUE(page.contains("<span class=\"badge bad\">PROBLEMS FOUND</span>"));

    const QJsonObject o = QJsonDocument::fromJson(tarvotest::readFile(w.json)).object();
    EXPECT_EQ(o.value("changed").toArray().first().toString(), hostile);
    // The default is true, so a document without the key fails here instead of passing as a false.
    EXPECT_FALSE(o.value("success").toBool(true));
    EXPECT_EQ(o.value("started").toString(), "2026-03-14T09:05:07Z");
    EXPECT_EQ(o.value("tool").toString(), "tarvo");
    EXPECT_EQ(o.value("version").toString(), "0.7.0");
    EXPECT_EQ(o.value("unreadable").toArray().first().toObject(), (QJsonObject{{"error", "open <u>: No such file"}, {"path", "<u>"}}));
    // Both spellings of a slash are valid JSON; the document keeps the plain one, so a path can be
    // searched for in the file as it is written on the disk.
    EXPECT_FALSE(tarvotest::readFile(w.json).contains("\\/"));

    // The same report again fails on its JSON file and changes nothing.
    EXPECT_THROW(VerifyReport::write(r, false), FileExists);

    // Beside the card folder when the history must not be disturbed.
    r.reportInsideCard = false;
    // The start time, and with it the stamp, is the same as before. Only the other folder and file
    // name keep this write from meeting the files of the first one.
    w = VerifyReport::write(r, false);
    EXPECT_EQ(w.json, tmp.file("2026-03-14/_REPORT/A001_verify_2026-03-14_090507Z.json"));
    EXPECT_TRUE(QFileInfo::exists(w.html));

    // A link standing for the card folder's report folder never carries the report elsewhere.
    VerifyResult linked = result();
    // A card folder of its own, because A001 already has a real _REPORT folder where the link
    // would have to go.
    linked.cardPath = tmp.file("2026-03-14/A002");
    QDir().mkpath(linked.cardPath);
    QDir().mkpath(tmp.file("elsewhere"));
    QFile::link(tmp.file("elsewhere"), linked.cardPath + "/_REPORT");
    EXPECT_THROW(VerifyReport::write(linked, false), IOError);
    // The error alone would not be enough: the write must stop before a single file has gone
    // through the link.
    EXPECT_TRUE(QDir(tmp.file("elsewhere")).isEmpty());

    r.cancelled = true;
    // The message is compared because this result's report is already there from the write above,
    // so some error would come in any case. The text shows that the cancelled state is what
    // stopped it.
    try {
        VerifyReport::write(r, false);
        ADD_FAILURE() << "a cancelled result was written";
    } catch (const TarvoError& e) {
        EXPECT_EQ(e.message(), "A cancelled verification writes no report.");
    }
}

TEST(VerifyJob, RunsReportsAndCancels)
{
    Earlier s;
    standardCard(s);
    s.backup();
    // A printer that writes what it is given, to show where the print goes.
    struct Printer : ReportPrinter {
        // Stores the HTML text itself under the print's path. The "PDF" of these tests is
        // therefore a text file, and its content shows which page the job handed over.
        void writeHTML(const QString& html, const QString& path, double) const override
        {
            tarvotest::writeFile(path, html.toUtf8());
        }
    };
    const auto printer = std::make_shared<Printer>();

    // A cancel before the run takes effect at once, and the run that follows leaves no result
    // behind.
    VerifyJob cancelled(s.cardPath(0), true, printer);
    cancelled.cancel();
    EXPECT_EQ(cancelled.currentStatus().state, VerifyJob::State::cancelled);
    cancelled.run();
    EXPECT_FALSE(cancelled.currentStatus().result);

    // The slash at the end must reach neither the card's name nor the report path, which is
    // compared below without a doubled slash.
    VerifyJob job(s.cardPath(0) + "/", true, printer);
    EXPECT_EQ(job.cardName(), "CARD01");
    EXPECT_EQ(VerifyJobView::title(job.cardName()), "Verification CARD01");
    EXPECT_EQ(VerifyJobView::detail(std::nullopt, 0), "Verifying\u2026");
    job.run();
    auto st = job.currentStatus();
    EXPECT_EQ(st.state, VerifyJob::State::done);
    ASSERT_TRUE(st.result);
    EXPECT_EQ(VerifyJobView::statusText(st), "Verified");
    EXPECT_EQ(VerifyJobView::tone(st), CardTone::ok);
    ASSERT_TRUE(st.reportPath);
    EXPECT_TRUE(QFileInfo::exists(*st.reportPath));
    EXPECT_TRUE(st.reportPath->startsWith(s.cardPath(0) + "/_REPORT/CARD01_verify_"));
    EXPECT_FALSE(VerifyJobView::reportNote(st));
    // The print has the report's own name with another ending, so its path can be had from the one
    // in the status.
    QString print = *st.reportPath;
    print.replace(".html", ".pdf");
    EXPECT_TRUE(tarvotest::readFile(print).contains("@media") || tarvotest::readFile(print).startsWith("<!doctype html>"));
    EXPECT_EQ(VerifyJobView::result(st)->second, CardTone::ok);
    ASSERT_TRUE(st.progress);
    // The last progress stays in the status after the run, and it must reach exactly 1.0 or the
    // bar would stop short of a finished check.
    EXPECT_DOUBLE_EQ(VerifyJobView::fraction(st.progress), 1.0);
    EXPECT_TRUE(VerifyJobView::detail(st.progress, 2e6).startsWith("Verifying 3 / 3 files \u00b7 "));
    EXPECT_TRUE(VerifyJobView::detail(st.progress, 2e6).endsWith(" \u00b7 2 MB/s"));

    // A report that cannot be written (a plain file stands where its folder goes) leaves the
    // verdict standing.
    Earlier blocked;
    standardCard(blocked);
    blocked.backup();
    // Only the report folder is taken away. The history in ascmhl is untouched, so the files still
    // verify and the report is the one thing that fails.
    QDir(blocked.cardPath(0) + "/_REPORT").removeRecursively();
    tarvotest::writeFile(blocked.cardPath(0) + "/_REPORT", "in the way");
    VerifyJob noFolder(blocked.cardPath(0), true);
    QStringList reportLines;
    // Has to be set before run, since the lines are handed over while the job works.
    noFolder.log = [&](const QString& l) { reportLines << l; };
    noFolder.run();
    st = noFolder.currentStatus();
    EXPECT_EQ(st.state, VerifyJob::State::done);
    EXPECT_EQ(VerifyJobView::statusText(st), "Verified");
    ASSERT_TRUE(st.reportError);
    EXPECT_TRUE(st.reportError->startsWith("Could not write the report: mkdir " + blocked.cardPath(0) + "/_REPORT: "));
    EXPECT_EQ(VerifyJobView::reportNote(st), st.reportError);
    // The log has a lead of its own, so the one of the panel's text is cut off by its length:
    // "Could not write the report: mkdir …" becomes "verify report: mkdir …".
    EXPECT_EQ(reportLines, QStringList({"verify report: " + st.reportError->mid(QString("Could not write the report: ").size())}));
    EXPECT_FALSE(st.reportPath);

    // Nothing to compare against: the job fails with the verifier's text.
    tarvotest::TempDir empty;
    // A folder with neither a history nor a checksum list is a failed job with an error and no
    // verdict. A checksum list that names no file is different: that job is done, with a result
    // that compared nothing, as a later test has it.
    QDir().mkpath(empty.file("_REPORT"));
    VerifyJob failing(empty.path(), false);
    QStringList lines;
    failing.log = [&](const QString& l) { lines << l; };
    failing.run();
    st = failing.currentStatus();
    EXPECT_EQ(st.state, VerifyJob::State::failed);
    EXPECT_EQ(VerifyJobView::statusText(st), "Error");
    EXPECT_EQ(VerifyJobView::result(st)->second, CardTone::error);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "verify: " + *st.error);

    // Cancelled during the run: the verifier's cancelled result is kept, no report.
    VerifyJob during(s.cardPath(0), true, printer);
    // The run is on its own thread so that the cancel can meet it at work; the join makes the
    // status below final. Whether there is a result is not checked here: a cancel that arrives
    // before the run begins leaves none, as in the first job of this test.
    std::thread t([&] { during.run(); });
    during.cancel();
    t.join();
    st = during.currentStatus();
    EXPECT_EQ(st.state, VerifyJob::State::cancelled);
    EXPECT_FALSE(st.reportPath);
    EXPECT_FALSE(st.reportError);
}

TEST(VerifyJob, ViewFractionsAndTexts)
{
    // The last two numbers are the bytes done and the bytes in all. A total of 0 gives 0.0 and no
    // division by zero, and 20 of 10 bytes is held at 1.0.
    EXPECT_EQ(VerifyJobView::fraction(VerifyProgress{"a", 0, 1, 10, 0}), 0.0);
    EXPECT_EQ(VerifyJobView::fraction(VerifyProgress{"a", 0, 1, 20, 10}), 1.0);
    // The file number counts from 0 inside and from 1 on the panel, so the first file under way
    // reads 1 / 1,234.
    EXPECT_EQ(VerifyJobView::detail(VerifyProgress{"a", 0, 1234, 0, 0}, 0),
              "Verifying 1 / 1,234 files \u00b7 0 B / 0 B \u00b7 \u2014"); // nothing measured yet
    // Filled by hand without a job, to reach each state directly. "Done" only says the run came to
    // its end; the text and tone come from the flags of the result.
    VerifyJob::Status s;
    s.state = VerifyJob::State::done;
    s.result = result();
    s.result->unfinished = true;
    EXPECT_EQ(VerifyJobView::statusText(s), "Unfinished");
    EXPECT_EQ(VerifyJobView::tone(s), CardTone::warning);
    s.result->unfinished = false;
    s.result->nothingCompared = true;
    EXPECT_EQ(VerifyJobView::statusText(s), "Nothing compared");
    EXPECT_EQ(VerifyJobView::tone(s), CardTone::error);
    // A finished status without a result must not read as verified, so it falls to "Problems".
    s.result.reset();
    EXPECT_EQ(VerifyJobView::statusText(s), "Problems");
    s.reportPath = "/x/_REPORT/A_verify.html";
    s.result = result();
    // The result is a clean success, and the panel still has something to say: the report lies
    // beside the card folder, where a reader would not look first, so the note gives its path.
    s.result->reportInsideCard = false;
    EXPECT_EQ(VerifyJobView::reportNote(s), VerifyReport::reportOutsideNote("/x/_REPORT/A_verify.html"));
}

namespace {

// The folder mounted read-only over itself for as long as it lives (root only): a disk that takes
// no write, as one mounted read-only does.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : folder_(QFile::encodeName(folder))
    {
        // Mounting needs root, and for root a folder without write permission would be no
        // obstacle, so changing the permissions could not stand in for the mount.
        if (::geteuid() != 0) {
            reason_ = "needs root to mount a folder read-only";
            return;
        }
        // A bind mount takes no read-only flag in the same call: Linux ignores it there. The
        // folder is first bound over itself and then remounted read-only, which touches this mount
        // alone and not the file system beneath.
        if (::mount(folder_.constData(), folder_.constData(), nullptr, MS_BIND, nullptr) != 0) {
            reason_ = QString("mounting is not permitted here: ") + strerror(errno);
            return;
        }
        // Set before the remount is tried: if that fails, the bind mount is already there and the
        // destructor has to take it down.
        mounted_ = true;
        if (::mount(nullptr, folder_.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            reason_ = QString("a read-only remount is not permitted here: ") + strerror(errno);
    }
    ~ReadOnlyFolder()
    {
        if (mounted_) ::umount2(folder_.constData(), 0);
    }
    // A copy would unmount the folder a second time, or while the first object still counts on it.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    // Why the folder is not read-only; none when it is.
    std::optional<QString> notReadOnly() const
    {
        // An empty reason means both mounts went through. A caller has to ask, because the
        // constructor reports a failure in no other way.
        return reason_.isEmpty() ? std::nullopt : std::optional<QString>(reason_);
    }

private:
    QByteArray folder_;
    QString reason_;
    bool mounted_ = false;
};

// The verification reports (JSON documents) in a card folder's report folder and beside it.
QStringList verificationDocuments(const QString& cardPath)
{
    // The pattern fits both names a report can have, tarvo_verify_… in the card folder and
    // CARD01_verify_… beside it, and leaves out the backup's own report. The path must not end in
    // a slash, or its parent would come out as the card folder itself. A folder that does not
    // exist adds nothing.
    QStringList out;
    for (const QString& folder : {cardPath + "/_REPORT", QFileInfo(cardPath).path() + "/_REPORT"})
        for (const QString& name : QDir(folder).entryList({"*_verify_*Z.json"}, QDir::Files))
            out << folder + "/" + name;
    return out;
}

} // namespace

// "Verify backup" with the report box unticked writes a report only where it found a copy
// damaged, missing or unreadable: the finding stays on the disk for the day report any computer
// makes from it, and the panel says so; a disk that takes no write has the panel say the finding
// could not be written there. Any other check writes nothing and says nothing of a report nobody
// asked for; a ticked box writes the report whatever the check finds.
TEST(VerifyJob, WithTheBoxUntickedOnlyAFindingOfDamageIsWritten)
{
    const QString clip = "DCIM/100/A002.MOV";
    struct Case {
        const char* what;
        std::function<void(const QString&)> change;
        bool readOnly;
        bool ticked;
        bool written;
        // The note beneath the verdict, from the report's path or the write's failure.
        std::function<std::optional<QString>(const VerifyJob::Status&)> note;
    };
    const auto none = [](const VerifyJob::Status&) { return std::optional<QString>(); };
    const auto findingWritten = [](const VerifyJob::Status& st) {
        return std::optional<QString>(Msg::findingWritten(st.reportPath.value_or("")));
    };
    const auto findingNotWritten = [](const VerifyJob::Status& st) -> std::optional<QString> {
        // When the error is not the expected one, the text returned matches no note, so the
        // comparison in the loop fails and shows what was there.
        if (!st.reportError || !st.reportError->startsWith("The finding could not be written to the disk ("))
            return QString("not a finding that could not be written");
        return st.reportError;
    };
    const auto nothingToCompare = [](const QString& cp) {
        // Leaves one checksum list with no line in it. Something to read is still there, so the
        // job ends as done with nothing compared and does not fail for want of any record.
        QDir(cp + "/ascmhl").removeRecursively();
        tarvotest::writeFile(cp + "/_REPORT/CARD01.xxh64", "");
        QFile::remove(cp + "/_REPORT/CARD01.md5");
    };
    const QList<Case> cases{
        {"every copy matches", {}, false, false, false, none},
        {"a copy changed", [&](const QString& cp) { flipByte(cp + "/" + clip, 5); }, false, false, true, findingWritten},
        {"a copy missing", [&](const QString& cp) { QFile::remove(cp + "/" + clip); }, false, false, true,
         findingWritten},
        {"nothing compared", nothingToCompare, false, false, false, none},
        {"every copy matches on a read-only disk", {}, true, false, false, none},
        {"nothing compared on a read-only disk", nothingToCompare, true, false, false, none},
        {"a copy changed on a read-only disk", [&](const QString& cp) { flipByte(cp + "/" + clip, 5); }, true, false,
         false, findingNotWritten},
        {"every copy matches, the box ticked", {}, false, true, true, none},
        {"every copy matches on a read-only disk, the box ticked", {}, true, true, false,
         [](const VerifyJob::Status& st) -> std::optional<QString> {
             if (!st.reportError || !st.reportError->startsWith("Could not write the report: "))
                 return QString("not a report that could not be written");
             return st.reportError;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Earlier s;
        standardCard(s);
        s.backup();
        const QString cp = s.cardPath(0);
        // The change has to come before the mount below, which would refuse it. Cases that leave
        // the copy as it is have no function to call.
        if (k.change) k.change(cp);
        // Declared after the backup's folders, so it is destroyed before them: the mount is gone
        // by the time the temporary folder is cleared away.
        std::optional<ReadOnlyFolder> readOnly;
        if (k.readOnly) {
            // The whole first disk and not only the card folder, so that a report beside the card
            // folder is refused as well.
            readOnly.emplace(s.roots[0]);
            if (const auto why = readOnly->notReadOnly()) {
                std::cout << "[  SKIPPED ] " << k.what << ": " << why->toStdString() << "\n";
                // Only this case is passed over. Skipping in the manner of the test library would
                // leave the function and drop the cases after it.
                continue;
            }
        }
        // A printer that writes what it is given, to show whether a print is made.
        struct Printer : ReportPrinter {
            void writeHTML(const QString& html, const QString& path, double) const override
            {
                tarvotest::writeFile(path, html.toUtf8());
            }
        };
        // The printer is there in every case, so a missing print is owed to the unticked box and
        // not to the want of a printer.
        VerifyJob job(cp, k.ticked, std::make_shared<Printer>());
        job.run();
        const VerifyJob::Status st = job.currentStatus();
        ASSERT_EQ(st.state, VerifyJob::State::done) << st.error.value_or("").toStdString();
        ASSERT_TRUE(st.result);
        const QStringList documents = verificationDocuments(cp);
        EXPECT_EQ(documents.size(), k.written ? 1 : 0) << documents.join(", ").toStdString();
        EXPECT_EQ(st.reportPath.has_value(), k.written);
        // True also where the write failed: the changed copy on the read-only disk has no report,
        // yet the status must say it was a finding, or the panel would word the error as that of a
        // report asked for.
        EXPECT_EQ(st.findingOnly, !k.ticked && VerifyReport::damagedCopies(*st.result) > 0);
        const std::optional<QString> note = k.note(st);
        EXPECT_EQ(VerifyJobView::reportNote(st), note) << VerifyJobView::reportNote(st).value_or("(none)").toStdString();
        if (!note) EXPECT_FALSE(st.reportError) << st.reportError->toStdString();
        // The verdict sends the reader to a report only where there is one.
        const QString verdict = VerifyJobView::result(st)->first;
        // Holds in both directions. A check that compared nothing and wrote no report must leave
        // the reference out, and so must a ticked success, which has a report but no problems to
        // look up in it.
        EXPECT_EQ(verdict.contains("details in the verification report"),
                  st.reportPath.has_value() && !st.result->success())
            << verdict.toStdString();
        // What the disk keeps of a finding is what the day report of any computer reads.
        if (k.written && !st.result->success()) {
            // Read from the disk without the job's help. A changed copy and a missing one both
            // count as one damaged file.
            const std::optional<HistoryCheck> onDisk = LaterFinding::onDisk(CardFolder::openCard(cp));
            ASSERT_TRUE(onDisk);
            EXPECT_FALSE(onDisk->proved);
            EXPECT_EQ(onDisk->damaged, 1);
        }
        // A print only of a report asked for.
        EXPECT_EQ(st.reportPath && QFileInfo::exists(QString(*st.reportPath).replace(".html", ".pdf")),
                  k.ticked && k.written);
    }
}

// The JSON document Verify backup writes is the one the later finding reads: every finding read
// back from the disk is what the check found, by the shared names and keys.
TEST(VerifyReport, TheDocumentWrittenIsTheFindingReadBack)
{
    struct Case {
        const char* what;
        std::function<void(VerifyResult&)> change;
        bool inside;
    };
    const QList<Case> cases{
        {"a folder proved, the report in its own report folder", [](VerifyResult&) {}, true},
        {"two changed, one missing, one unreadable, the report beside the folder",
         [](VerifyResult& r) {
             r.changed = {"DCIM/A.MOV", "DCIM/B.MOV"};
             r.missing = {"DCIM/C.MOV"};
             r.unreadable = {VerifyResult::Unreadable{"DCIM/D.MOV", "read: Input/output error"}};
         },
         false},
        {"a copy that failed at the backup only", [](VerifyResult& r) { r.failedAtCopy = {"DCIM/E.MOV"}; }, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        tarvotest::TempDir tmp;
        VerifyResult r = result();
        // Laid out as disk, date and card, so that the report beside the card folder falls in the
        // date's own _REPORT folder inside the temporary one.
        r.cardPath = tmp.file("DEST/2026-03-14/A001");
        QDir().mkpath(r.cardPath);
        r.reportInsideCard = k.inside;
        k.change(r);
        VerifyReport::write(r, false);
        // The reader is given only the card folder and not where the report went, so it has to
        // find the document in either place.
        const std::optional<HistoryCheck> read = LaterFinding::onDisk(CardFolder::openCard(r.cardPath));
        ASSERT_TRUE(read) << "the finding written is not found again";
        // The time is that of the finish, 09:05:17, while the file name carries the start,
        // 09:05:07. It must therefore come from the document and not from the name.
        EXPECT_EQ(read->checked, r.finished);
        EXPECT_EQ(read->proved, r.success());
        EXPECT_EQ(read->damaged, VerifyReport::damagedCopies(r));
        EXPECT_EQ(read->cardPath, r.cardPath);
    }
}
