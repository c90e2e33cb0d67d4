// The verify card: its record from a verify job's status (a table of states and results), the
// card drawn from that record in a window (what shows, what a screen reader reads, what the
// buttons call), and a real verification of a backed-up folder card with one byte flipped.

#include "VerifyCardHarness.h"

#include "items/Palette.h"
#include "model/queue/VerifyItem.h"
#include "UiImageCompare.h"

#include "backups/VerifyJob.h"
#include "backups/VerifyReport.h"
#include "foundation/Messages.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarvoapp;
using cardtest::Scene;
using State = tarvo::VerifyJob::State;

namespace {

// The calls a verify card makes, recorded.
class FakeVerifyApp : public QObject {
    Q_OBJECT
public:
    // Each call becomes one line, a verb and the id, in the order made. Tests compare the whole
    // list, so a call that is missing, doubled, out of order or for the wrong item fails.
    QStringList calls;
    // Q_INVOKABLE lets QML call the three methods by name at run time. They change nothing the
    // card shows, so a test can go on clicking other buttons after a cancel.
    Q_INVOKABLE void cancelVerify(const QString& id) { calls << "cancel " + id; }
    Q_INVOKABLE void revealVerifyItem(const QString& id) { calls << "reveal " + id; }
    Q_INVOKABLE void openVerifyItemReport(const QString& id) { calls << "report " + id; }
};

// A result in which all the files were checked and match, with the problem lists left empty. The
// counts do not follow the lists: a test that puts one of three files into a list has to lower ok
// to 2 itself.
tarvo::VerifyResult cleanResult(int files = 3)
{
    tarvo::VerifyResult r;
    r.cardPath = "/media/disk1/2026-12-13/A001";
    r.totalFiles = files;
    r.ok = files;
    r.checked = files;
    r.generations = 1;
    r.hashAlgorithms = {"xxh64"};
    return r;
}

// Wraps a result in a finished status. Without a path reportPath stays empty, which the record
// takes as no saved report. The state is set to done whatever the result says, so a cancelled job
// has to overwrite the state after this call.
tarvo::VerifyJob::Status done(tarvo::VerifyResult r, std::optional<QString> report = std::nullopt)
{
    tarvo::VerifyJob::Status s;
    s.state = State::done;
    s.result = std::move(r);
    s.reportPath = std::move(report);
    return s;
}

// Builds the map the card is drawn from, with the name and folder that the tests look for in the
// title and the path. The rate is in bytes per second: 84e6 is shown as 84 MB/s.
QVariantMap record(const tarvo::VerifyJob::Status& s, double rate = 0)
{
    return VerifyItem::cardOf(s, "A001", "/media/disk1/2026-12-13/A001", rate);
}

// The names record and fakeApp are not defined here: each Scene has to supply both in its map of
// values. The id v1 is what comes back in the recorded calls. The narrow card's test replaces the
// text "width: 600" in a copy, so that text has to stay as it is spelled here.
const QByteArray cardQml = R"(
    VerifyCard {
        objectName: "card"
        x: 20; y: 20
        width: 600
        state: record
        app: fakeApp
        itemId: "v1"
    })";

} // namespace

// Runs each status through record() and compares the fields that decide which parts the card
// shows. No window is needed, so a failure here lies in the record and not in the QML.
TEST(VerifyCardRecord, StatesTable)
{
    // A status nobody has touched counts as waiting, which is why no state is set here.
    tarvo::VerifyJob::Status waiting;
    tarvo::VerifyJob::Status running;
    running.state = State::running;
    tarvo::VerifyJob::Status failed;
    failed.state = State::failed;
    failed.error = "The backup folder is gone.";
    tarvo::VerifyResult changed = cleanResult();
    // Lowered together with the entry in the list, so the counts still add up: 2 matching and 1
    // changed make the 3 files.
    changed.ok = 2;
    changed.changed = {"DCIM/C0002.MP4"};
    tarvo::VerifyResult partial = cleanResult();
    partial.cancelled = true;
    partial.checked = 1;
    tarvo::VerifyJob::Status cancelled = done(partial);
    // Has to come after done(), which sets the state to done.
    cancelled.state = State::cancelled;
    // The folder a cancelled backup left: every file it holds matches, but it lacks one.
    tarvo::VerifyResult cutShort = cleanResult(2);
    // Ended early, with 3 files on the card and 2 in the folder. Both files match, so the counts
    // alone would read as verified; the backup's own outcome has to win and give the warning
    // colour.
    cutShort.backup = {tarvo::BackupOutcome::Ended::cancelled, 3, 2};

    // What the record should hold for one status. The colour is a palette name, and an empty one
    // stands for a job that has no result yet.
    struct Case {
        const char* name;
        tarvo::VerifyJob::Status status;
        QString pill;
        bool running;
        bool hasResult;
        QString colour;
        bool hasReport;
        bool canCancel;
    };
    // No file is made at /r.html: hasReport follows from the status carrying a path, not from a
    // look at the disk. A waiting and a running job can be cancelled; the ended ones cannot,
    // whatever their result.
    const Case cases[] = {
        {"waiting", waiting, "Waiting", false, false, "", false, true},
        {"running", running, "Verifying", true, false, "", false, true},
        {"clean", done(cleanResult(), "/r.html"), "Verified", false, true, "success", true, false},
        {"changed", done(changed, "/r.html"), "Problems", false, true, "dangerText", true, false},
        {"failed", failed, "Error", false, true, "dangerText", false, false},
        {"cancelled", cancelled, "Cancelled", false, true, "warn", false, false},
        {"a cancelled backup's folder", done(cutShort, "/r.html"), "Incomplete backup", false, true, "warn", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap m = record(c.status);
        EXPECT_EQ(m["title"].toString(), "Verification A001");
        EXPECT_EQ(m["path"].toString(), "/media/disk1/2026-12-13/A001");
        EXPECT_EQ(m["status"].toString(), c.pill);
        EXPECT_EQ(m["running"].toBool(), c.running);
        // A missing key gives an invalid QVariant, which tells a job with no result apart from one
        // whose result is an empty text.
        EXPECT_EQ(m["result"].isValid(), c.hasResult);
        // A missing key reads as an empty string here, so the waiting and running rows pass
        // whether the colour is left out or empty.
        EXPECT_EQ(m["resultColour"].toString(), c.colour);
        EXPECT_EQ(m["hasReport"].toBool(), c.hasReport);
        EXPECT_EQ(m["canCancel"].toBool(), c.canCancel);
    }
    // A failed job shows its error as the result, without warnings.
    EXPECT_EQ(record(failed)["result"].toString(), "The backup folder is gone.");
    EXPECT_TRUE(record(failed)["warnings"].toStringList().isEmpty());
    // A job cancelled while it ran keeps its partial verdict.
    EXPECT_TRUE(record(cancelled)["result"].toString().startsWith("Verification cancelled after 1 / 3"));
}

// The record carries a colour's name and not its value, so the same record can be drawn in the
// dark and the light theme. Waiting and active share the plain text colour, since neither is a
// verdict.
TEST(VerifyCardRecord, ToneColours)
{
    EXPECT_EQ(VerifyItem::toneColour(tarvo::CardTone::waiting), "text2");
    EXPECT_EQ(VerifyItem::toneColour(tarvo::CardTone::active), "text2");
    EXPECT_EQ(VerifyItem::toneColour(tarvo::CardTone::ok), "success");
    EXPECT_EQ(VerifyItem::toneColour(tarvo::CardTone::warning), "warn");
    EXPECT_EQ(VerifyItem::toneColour(tarvo::CardTone::error), "dangerText");
}

// Follows the fraction from no progress at all to a normal value, with the two edges between them:
// a total of zero and more bytes than the total.
TEST(VerifyCardRecord, ProgressFractionIsHeldBetweenEmptyAndFull)
{
    tarvo::VerifyJob::Status s;
    s.state = State::running;
    // Running, but nothing reported yet: the bar is empty and the line has no file count or rate.
    EXPECT_EQ(record(s)["fraction"].toDouble(), 0.0);
    EXPECT_EQ(record(s)["detail"].toString(), QString::fromUtf8("Verifying\u2026"));
    // The fields are the file, its index from 0, the number of files, the bytes done and the bytes
    // in total. 500 bytes of 0 would be a division by zero.
    s.progress = tarvo::VerifyProgress {"DCIM/C0001.MP4", 0, 3, 500, 0};
    EXPECT_EQ(record(s)["fraction"].toDouble(), 0.0) << "no total: an empty bar";
    // 5000 of 1000 bytes would be a fraction of 5, which would draw the bar past its track.
    s.progress = tarvo::VerifyProgress {"DCIM/C0001.MP4", 2, 3, 5000, 1000};
    EXPECT_EQ(record(s)["fraction"].toDouble(), 1.0) << "more than the total: full, never more";
    // 250 of 1000 bytes is 0.25. The fraction comes from the bytes; going by files, 1 of 1200
    // would give almost nothing.
    s.progress = tarvo::VerifyProgress {"DCIM/C0001.MP4", 1, 1200, 250, 1000};
    EXPECT_DOUBLE_EQ(record(s)["fraction"].toDouble(), 0.25);
    // Index 1 is the second file, so the line says 2. The total is written with a thousands
    // separator.
    EXPECT_TRUE(record(s, 84e6)["detail"].toString().startsWith("Verifying 2 / 1,200 files"));
    EXPECT_TRUE(record(s, 84e6)["detail"].toString().endsWith(" · 84 MB/s"));
}

// Checks the full list first, with its order and wording, and then the cut that the record makes
// for the card.
TEST(VerifyCardRecord, ProblemFilesAreNamedFirstFiveThenAMoreLine)
{
    // The nine files are 2 matching, 2 changed, 1 missing, 1 unreadable and 3 failed at the copy,
    // which leaves 7 problems.
    tarvo::VerifyResult r = cleanResult(9);
    r.ok = 2;
    r.changed = {"DCIM/C0002.MP4", "DCIM/C0003.MP4"};
    r.missing = {"DCIM/C0004.MP4"};
    r.unreadable = {{"DCIM/C0005.MP4", "Input/output error"}};
    r.failedAtCopy = {"DCIM/C0006.MP4", "DCIM/C0007.MP4", "DCIM/C0008.MP4"};
    const QList<VerifyItem::ProblemFile> all = VerifyItem::problemFiles(r);
    ASSERT_EQ(all.size(), 7);
    // The order is fixed by kind: changed, missing, unreadable, failed at the copy. It decides
    // which files are named when the list is cut at five.
    EXPECT_EQ(all[0], (VerifyItem::ProblemFile {"DCIM/C0002.MP4", "doesn't match"}));
    EXPECT_EQ(all[2], (VerifyItem::ProblemFile {"DCIM/C0004.MP4", "missing"}));
    // The reason given is the plain word; the system's error text kept with the file is not part
    // of it.
    EXPECT_EQ(all[3], (VerifyItem::ProblemFile {"DCIM/C0005.MP4", "unreadable"}));
    EXPECT_EQ(all[4], (VerifyItem::ProblemFile {"DCIM/C0006.MP4", "failed during the copy"}));

    const QVariantMap withReport = record(done(r, "/d/_REPORT/A001_verify.html"));
    // Of the 7 problems 5 are named, and the line after them counts the other 2.
    EXPECT_EQ(withReport["files"].toList().size(), 5);
    EXPECT_EQ(withReport["moreFiles"].toString(), QString::fromUtf8("\u2026 and 2 more files in the report"));
    // Without a saved report there is no report to point to.
    EXPECT_EQ(record(done(r))["moreFiles"].toString(), QString::fromUtf8("\u2026 and 2 more files"));

    // Now 2 + 1 + 1 + 1 = 5 problems, exactly the limit, where a comparison that is off by one
    // would add a line about 0 more files.
    r.failedAtCopy = {"DCIM/C0006.MP4"};
    EXPECT_EQ(record(done(r))["files"].toList().size(), 5);
    EXPECT_FALSE(record(done(r))["moreFiles"].isValid()) << "five files need no extra line";
    EXPECT_TRUE(record(done(cleanResult()))["files"].toList().isEmpty());
}

TEST(VerifyCardView, WaitingShowsPillRevealAndCancelOnly)
{
    // Declared before the Scene so that it is destroyed after it: the QML holds a plain pointer to
    // this object.
    FakeVerifyApp app;
    Scene s(cardQml, {{"record", record(tarvo::VerifyJob::Status {})}, {"fakeApp", QVariant::fromValue<QObject*>(&app)}});
    // Stops the test here if the QML did not load, and prints its error; the lines below need the
    // window.
    ASSERT_TRUE(s.window) << s.error.toStdString();
    // contains() on a list compares whole strings, so a name that merely includes the wanted text
    // does not count.
    const QStringList names = s.accessibleNames();
    EXPECT_TRUE(names.contains("Verification A001"));
    EXPECT_TRUE(names.contains("/media/disk1/2026-12-13/A001"));
    EXPECT_TRUE(names.contains("Waiting"));
    EXPECT_TRUE(names.contains("Show in File Manager"));
    EXPECT_TRUE(names.contains("Cancel"));
    EXPECT_FALSE(names.contains("Verification report"));
    // These parts have to be absent from the scene, as a null item is what passes here.
    EXPECT_FALSE(s.item("verifyProgress"));
    EXPECT_FALSE(s.item("verifyResult"));
    EXPECT_FALSE(s.item("verifyReportNote"));

    s.click(s.item("verifyCancelButton"));
    s.click(s.item("verifyRevealButton"));
    // Two clicks, two calls, each with the card's own id.
    EXPECT_EQ(app.calls, (QStringList {"cancel v1", "reveal v1"}));
}

TEST(VerifyCardView, RunningShowsTheBarAndTheProgressLine)
{
    FakeVerifyApp app;
    tarvo::VerifyJob::Status st;
    st.state = State::running;
    st.progress = tarvo::VerifyProgress {"DCIM/C0001.MP4", 0, 3, 250, 1000};
    Scene s(cardQml, {{"record", record(st, 120e6)}, {"fakeApp", QVariant::fromValue<QObject*>(&app)}});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    ASSERT_TRUE(s.item("verifyProgress"));
    QQuickItem* bar = s.item("verifyBar");
    ASSERT_TRUE(bar);
    // 250 of 1000 bytes fills a quarter of the bar, within half a pixel for rounding. It is
    // measured against the bar's real width, so a change of margins does not break it.
    EXPECT_NEAR(bar->property("filled").toDouble(), bar->width() * 0.25, 0.5);
    EXPECT_EQ(bar->height(), 4);
    // The expected line comes from the same record, so this checks that the card shows it
    // unaltered; its wording is checked in the progress test above.
    EXPECT_TRUE(s.accessibleNames().contains(record(st, 120e6)["detail"].toString()));
    EXPECT_TRUE(s.accessibleNames().contains("Verifying"));
}

TEST(VerifyCardView, DoneWithProblemsNamesTheFileAndOpensTheReport)
{
    FakeVerifyApp app;
    tarvo::VerifyResult r = cleanResult();
    r.ok = 2;
    r.changed = {"DCIM/C0002.MP4"};
    // An extra file is no problem file: it leaves the counts alone and becomes a warning line.
    r.extra = {"DCIM/NEW.MP4"};
    // A report kept outside the card folder is what brings up the note, since the user would
    // otherwise look for it inside.
    r.reportInsideCard = false;
    const QVariantMap m = record(done(r, "/media/disk1/2026-12-13/_REPORT/A001_verify.html"));
    Scene s(cardQml, {{"record", m}, {"fakeApp", QVariant::fromValue<QObject*>(&app)}});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    const QStringList names = s.accessibleNames();
    EXPECT_TRUE(names.contains("Problems"));
    EXPECT_TRUE(names.contains(m["result"].toString())) << m["result"].toString().toStdString();
    EXPECT_TRUE(names.contains("DCIM/C0002.MP4"));
    EXPECT_TRUE(names.contains("doesn't match"));
    EXPECT_TRUE(names.contains("1 file extra (not in the MHL)."));
    EXPECT_TRUE(names.contains(m["reportNote"].toString()));
    EXPECT_FALSE(names.contains("Cancel")) << "a finished job cannot be cancelled";
    // The result in the error colour, warnings and the note in the warning colour.
    const Palette& p = Palette::dark();
    // The Scene was given no theme, so these comparisons rely on dark being its default.
    EXPECT_EQ(s.item("verifyResult")->property("color").value<QColor>(), p.dangerText());
    EXPECT_EQ(s.item("verifyWarning")->property("color").value<QColor>(), p.warn());
    EXPECT_EQ(s.item("verifyReportNote")->property("color").value<QColor>(), p.warn());
    // The card keeps its own colours whatever the result.
    EXPECT_EQ(s.item("card")->property("color").value<QColor>(), p.bgHeader());

    s.click(s.item("verifyReportButton"));
    EXPECT_EQ(app.calls, (QStringList {"report v1"}));
}

TEST(VerifyCardView, ACleanResultWithItsReportInsideShowsOnlyTheVerdictAndButtons)
{
    FakeVerifyApp app;
    // cleanResult() leaves reportInsideCard alone, and its default has to mean inside, or the note
    // would appear.
    const QVariantMap m = record(done(cleanResult(), "/media/disk1/2026-12-13/A001/_REPORT/A001_verify.html"));
    Scene s(cardQml, {{"record", m}, {"fakeApp", QVariant::fromValue<QObject*>(&app)}});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    EXPECT_TRUE(s.item("verifyResult"));
    EXPECT_FALSE(s.item("verifyFiles"));
    EXPECT_FALSE(s.item("verifyWarning"));
    EXPECT_FALSE(s.item("verifyReportNote"));
    EXPECT_FALSE(s.item("verifyProgress"));
    EXPECT_EQ(s.item("verifyResult")->property("color").value<QColor>(), Palette::dark().success());
    EXPECT_TRUE(s.item("verifyReportButton"));
    EXPECT_TRUE(s.item("verifyRevealButton"));
    EXPECT_FALSE(s.item("verifyCancelButton"));
}

TEST(VerifyCardView, ACancelledVerifyKeepsItsPartialVerdictWithoutReportOrCancel)
{
    FakeVerifyApp app;
    tarvo::VerifyResult partial = cleanResult();
    partial.cancelled = true;
    partial.checked = 1;
    partial.ok = 1;
    // No report path is given, so the report button has nothing to open and stays away.
    tarvo::VerifyJob::Status st = done(partial);
    st.state = State::cancelled;
    const QVariantMap m = record(st);
    Scene s(cardQml, {{"record", m}, {"fakeApp", QVariant::fromValue<QObject*>(&app)}});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    const QStringList names = s.accessibleNames();
    EXPECT_TRUE(names.contains("Cancelled"));
    EXPECT_TRUE(names.contains(m["result"].toString()));
    EXPECT_EQ(s.item("verifyResult")->property("color").value<QColor>(), Palette::dark().warn());
    EXPECT_FALSE(s.item("verifyReportButton")) << "a cancelled verification writes no report";
    EXPECT_FALSE(s.item("verifyCancelButton"));
    EXPECT_TRUE(s.item("verifyRevealButton"));
    EXPECT_FALSE(s.item("verifyProgress"));
}

TEST(VerifyCardView, ScreenshotsOfAVerifyWithProblemsInDarkAndLight)
{
    tarvo::VerifyResult r = cleanResult(24);
    // 21 matching, 2 changed and 1 missing make 24; the extra file is not counted among them.
    r.ok = 21;
    r.changed = {"DCIM/100CANON/C0002.MP4", "DCIM/100CANON/C0017.MP4"};
    r.missing = {"DCIM/100CANON/C0023.MP4"};
    r.extra = {"DCIM/100CANON/NEW.MP4"};
    r.reportInsideCard = false;
    tarvo::VerifyJob::Status st = done(r, "/media/disk1/2026-12-13/_REPORT/A001_verify_2026-12-13_031500Z.html");
    for (const bool dark : {true, false}) {
        FakeVerifyApp app;
        // The window size is given outright because the picture is compared with a stored one. A
        // new Scene is made for each theme, each with a reference of its own.
        Scene s(cardQml, {{"record", record(st)}, {"fakeApp", QVariant::fromValue<QObject*>(&app)}}, {640, 380}, dark);
        ASSERT_TRUE(s.window) << s.error.toStdString();
        const QImage shot = s.window->grabWindow();
        // An empty text means the picture matches; otherwise it says what differs.
        const QString problem = uitest::checkAgainstReference(shot, dark ? "verify-card-dark" : "verify-card-light");
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}

// Goes the whole way with the real model: back up to one disk, damage one copied clip, verify that
// folder, then read the record and use the card's buttons.
TEST(VerifyCardReal, AFlippedByteEndsWithProblemsNamingTheFileAndItsReportBesideTheCard)
{
    modeltest::JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.card("V001", 3, 200000);
    const QString d1 = h.dest("disk1");
    h.ready(card, {d1});
    // A failed assertion or a skip inside a helper returns from the helper alone, so the test has
    // to look for it and stop itself.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    ASSERT_TRUE(modeltest::waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    // Also waits for the model to be idle, so that nothing is still working on the folder when the
    // clip is changed.
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    ASSERT_EQ(m.cardState(*item).kind, JobCardState::Kind::done) << m.cardState(*item).text.toStdString();
    const QString cardFolder = item->job->plan()->cardPaths().first();
    {
        // The file lives in a block of its own: closing it at the end writes the byte out before
        // the verification reads the clip.
        QFile f(cardFolder + "/DCIM/C0002.MP4");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(1000);
        char c = 0;
        f.getChar(&c);
        // Reading the byte moved the position on to 1001; without going back, the next byte would
        // be overwritten instead.
        f.seek(1000);
        // XOR with a value other than zero changes the byte whatever it was. The length stays the
        // same, so the damage shows in the content and not in the size.
        f.putChar(char(c ^ 0x5a));
    }
    // The answer for the folder picker has to be in place before verifyBackup() asks for it.
    h.pickers->folders.push_back(cardFolder);
    m.verifyBackup();
    ASSERT_TRUE(modeltest::waitFor([&] { return m.verifyItems().size() == 1; }));
    const auto verify = m.verifyItems().front();
    // verifyCard() and the card's itemId take the id in this form, without braces.
    const QString id = verify->id.toString(QUuid::WithoutBraces);
    ASSERT_TRUE(h.until([&] { return verify->isFinished() && !m.anyBusy(); }));

    const QVariantMap rec = m.verifyCard(id);
    EXPECT_EQ(rec["status"].toString(), "Problems");
    EXPECT_EQ(rec["resultColour"].toString(), "dangerText");
    EXPECT_TRUE(rec["result"].toString().startsWith("Mismatch 1 file")) << rec["result"].toString().toStdString();
    ASSERT_EQ(rec["files"].toList().size(), 1);
    EXPECT_EQ(rec["files"].toList()[0].toMap()["path"].toString(), "DCIM/C0002.MP4");
    EXPECT_FALSE(rec["canCancel"].toBool());
    EXPECT_TRUE(rec["hasReport"].toBool());

    // The report: inside the card folder's _REPORT when its history leaves that folder out, else
    // beside the card folder, with a note that says where.
    ASSERT_TRUE(verify->status.reportPath && verify->status.result);
    const QString report = *verify->status.reportPath;
    EXPECT_TRUE(QFile::exists(report)) << report.toStdString();
    const QString folder = verify->status.result->reportInsideCard ? cardFolder + "/_REPORT"
                                                                   : QFileInfo(cardFolder).path() + "/_REPORT";
    EXPECT_EQ(QFileInfo(report).path(), folder);
    EXPECT_TRUE(QFileInfo(report).fileName().startsWith("V001_verify_")) << report.toStdString();
    EXPECT_TRUE(report.endsWith("Z.html"));
    // The note is there exactly when the report lies beside the card folder, so the test holds for
    // either place.
    EXPECT_EQ(rec["reportNote"].isValid(), !verify->status.result->reportInsideCard);

    // The queue's card of the item in a window over the real model: it names the file, and its
    // buttons reach the model.
    Scene s(R"(
    JobCard {
        x: 20; y: 20
        width: 600
        app: model
        itemId: cardId
        kind: "verify"
    })",
            {{"model", QVariant::fromValue<QObject*>(&m)}, {"cardId", id}});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    EXPECT_TRUE(s.accessibleNames().contains("DCIM/C0002.MP4"));
    EXPECT_TRUE(s.accessibleNames().contains("Problems"));
    s.click(s.item("verifyReportButton"));
    // Comparing the whole list also shows that one click opened the report once.
    ASSERT_EQ(h.files->opened, QStringList {report});
    s.click(s.item("verifyRevealButton"));
    // Showing the file may come some time after the click, so it is waited for. With a report
    // saved, the report is what gets shown and not the card folder.
    ASSERT_TRUE(modeltest::waitFor([&] { return !h.files->shown.isEmpty(); }));
    EXPECT_EQ(h.files->shown, QStringList {report});
}

#include "QueueVerifyCardTest.moc"

TEST(VerifyCardView, AFolderACancelledBackupLeftIsNeverShownAsVerified)
{
    FakeVerifyApp app;
    tarvo::VerifyResult r = cleanResult(4);
    // The card had 5 files and the folder holds 4. All 4 match, so the verification itself finds
    // nothing wrong.
    r.backup = {tarvo::BackupOutcome::Ended::cancelled, 5, 4};
    const QVariantMap m = record(done(r));
    Scene s(cardQml, {{"record", m}, {"fakeApp", QVariant::fromValue<QObject*>(&app)}});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    const QStringList names = s.accessibleNames();
    EXPECT_TRUE(names.contains("Incomplete backup"));
    // The check is against the whole name, so this rules out the pill of a clean result, not the
    // word inside a longer sentence.
    EXPECT_FALSE(names.contains("Verified"));
    const QString verdict = m["result"].toString();
    EXPECT_TRUE(verdict.startsWith("The backup of this folder was cancelled: the folder holds 4 of the card's 5 files. "
                                   "The 4 files it holds match"))
        << verdict.toStdString();
    EXPECT_TRUE(names.contains(verdict));
    EXPECT_EQ(s.item("verifyResult")->property("color").value<QColor>(), Palette::dark().warn());
    // Saves a picture for looking at when the variable names a folder; it is not compared with
    // anything, and a failed save goes unnoticed.
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        s.window->grabWindow().save(QString::fromLocal8Bit(dir) + "/verify-card-cut-short.png");
}

// With the report box unticked, a check that found a copy damaged or missing writes its finding to
// the disk all the same: the card's note says so, and where; where the disk took no write, the
// note says the finding could not be written there, never that a report nobody asked for failed.
TEST(VerifyCardView, AFindingWrittenWithoutAReportAskedForIsSaidInTheNote)
{
    tarvo::VerifyResult r = cleanResult();
    r.ok = 2;
    r.changed = {"DCIM/C0002.MP4"};
    const QString html = "/media/disk1/2026-12-13/A001/_REPORT/A001_verify_2026-12-13_031500Z.html";
    tarvo::VerifyJob::Status written = done(r, html);
    // Set in both cases; what tells them apart is a path for the written finding and an error for
    // the refused one.
    written.findingOnly = true;
    tarvo::VerifyJob::Status refused = done(r);
    refused.findingOnly = true;
    refused.reportError = tarvo::Msg::findingNotWritten("open /media/disk1/2026-12-13/A001/_REPORT: Read-only file system");
    struct Case {
        const char* name;
        tarvo::VerifyJob::Status status;
        QString note;
        bool hasReport;
    };
    const Case cases[] = {
        {"written", written, tarvo::Msg::findingWritten(html), true},
        {"on a read-only disk", refused, *refused.reportError, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVerifyApp app;
        const QVariantMap m = record(c.status);
        EXPECT_EQ(m["reportNote"].toString(), c.note);
        EXPECT_EQ(m["hasReport"].toBool(), c.hasReport);
        // The verdict sends the reader to the report only where there is one.
        EXPECT_EQ(m["result"].toString().endsWith(" \u2014 details in the verification report."), c.hasReport)
            << m["result"].toString().toStdString();
        Scene s(cardQml, {{"record", m}, {"fakeApp", QVariant::fromValue<QObject*>(&app)}}, {640, 380});
        ASSERT_TRUE(s.window) << s.error.toStdString();
        EXPECT_TRUE(s.accessibleNames().contains(c.note));
        ASSERT_TRUE(s.item("verifyReportNote"));
        EXPECT_EQ(s.item("verifyReportNote")->property("color").value<QColor>(), Palette::dark().warn());
        EXPECT_EQ(bool(s.item("verifyReportButton")), c.hasReport);
        // Spaces in the case's name become hyphens: "on a read-only disk" is saved as
        // verify-card-finding-on-a-read-only-disk.png.
        if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
            s.window->grabWindow().save(QString::fromLocal8Bit(dir) + "/verify-card-finding-" +
                                        QString(c.name).replace(' ', '-') + ".png");
    }
}

// The card at the narrowest queue column with the long path of a real set's disk: the folder
// verified reads whole on more lines (a path cut in its middle may be another card's folder), and
// so does the card's name in the title, inside the card.
TEST(VerifyCardView, ALongPathReadsWholeInANarrowCard)
{
    FakeVerifyApp app;
    const QString path = "/media/dit/SHUTTLE_BACKUP_EXFAT_2026_SECOND_UNIT/2026-12-13/A001_CAMERA_B_DAY_12_UNIT_2";
    tarvo::VerifyJob::Status st;
    st.state = State::running;
    // Calls cardOf() directly because record() always uses the short name and path.
    QVariantMap m = VerifyItem::cardOf(st, "A001_CAMERA_B_DAY_12_UNIT_2", path, 0);
    QByteArray narrow = cardQml;
    // Changes the copy alone. If the text were not found, nothing would be replaced and the card
    // would be tested at 600 instead of 424.
    narrow.replace("width: 600", "width: 424");
    Scene s(narrow, {{"record", m}, {"fakeApp", QVariant::fromValue<QObject*>(&app)}});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        s.window->grabWindow().save(QString::fromLocal8Bit(dir) + "/verify-card-long-path-narrow.png");
    QQuickItem* shown = s.item("verifyPath");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->property("text").toString(), path);
    EXPECT_FALSE(shown->property("truncated").toBool());
    // More than one line shows that the path really wrapped; at a width where it fits on one line
    // the other checks would prove little.
    EXPECT_GT(shown->property("lineCount").toInt(), 1);
    // A long run without a place to break could stick out sideways without counting as truncated.
    // The half pixel allows for rounding.
    EXPECT_LE(shown->property("contentWidth").toReal(), shown->width() + 0.5);
    EXPECT_FALSE(s.item("verifyTitle")->property("truncated").toBool()) << "the card's name is cut";
    QQuickItem* card = s.item("card");
    // Uses the height of the text and not that of its item, so lines running out below the item
    // are counted too, and maps it to the card's coordinates for the two checks that follow.
    const QRectF inCard = shown->mapRectToItem(card, QRectF(0, 0, shown->width(), shown->property("contentHeight").toReal()));
    EXPECT_LE(inCard.right(), card->width() + 0.5);
    EXPECT_LE(inCard.bottom(), card->height() + 0.5);
}
