#include "PdfCheck.h"
#include "Fixtures.h"

#include "foundation/Errors.h"
#include "foundation/FileLock.h"
#include "foundation/IO.h"
#include "reports/DayReport.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"
#include "support/HeldFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(9, 0, 0), QTimeZone::utc());
const QString kDay = "2026-03-05";

// A backup of `name` into <root>/2026-03-05/<name>.
QString backup(const QString& root, const QString& name, int files = 2, int minutes = 0)
{
    const QString card = root + "/" + kDay + "/" + name;
    TarvoReport r = cardReport(name, kDay, {card}, kStart.addSecs(minutes * 60), files);
    r.clips = {clip(name + "C001", "FX6", 10), clip(name + "C002", " fx6 ", 5)};
    writeReport(card, r);
    return card;
}

// Prints nothing; remembers what another process could do with the day lock meanwhile.
struct LockProbe : ReportPrinter {
    QString lockFile;
    mutable int otherProcessExit = -2;
    void writeHTML(const QString&, const QString& path, double) const override
    {
        // A second process asks for the same lock and gives up after 0.3 s.
        otherProcessExit = tarvotest::run("flock", {"-w", "0.3", lockFile, "true"}).exitCode;
        tarvotest::writeFile(path, "%PDF-1.4 probe");
    }
};

struct Failing : ReportPrinter {
    void writeHTML(const QString&, const QString&, double) const override
    {
        throw TarvoError::failed("PDF: printing did not finish");
    }
};

} // namespace

TEST(DayReport, SecondCardOfTheDayJoinsTheRebuiltReportAndItsPDF)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    const QString a = backup(dir.path(), "A001");
    QStringList log;
    const auto logFn = [&](const QString& l) { log << l; };
    const auto held = [&](const QString& card) { return CardFolder::open(dir.path(), card); };
    QStringList written = DayReportService::afterJob({held(a)}, &PDFReport::shared(), logFn);
    ASSERT_EQ(written, QStringList{dir.path() + "/2026-03-05/_REPORT/2026-03-05_day_report.html"});
    EXPECT_FALSE(QString::fromUtf8(tarvotest::readFile(written[0])).contains("B001"));

    const QString b = backup(dir.path(), "B001", 3, 30);
    written = DayReportService::afterJob({held(b), held(b + "/")}, &PDFReport::shared(), logFn);
    ASSERT_EQ(written.size(), 1) << "two card paths of one day folder give one report";
    EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
    const QString html = QString::fromUtf8(tarvotest::readFile(written[0]));
    EXPECT_TRUE(html.contains("<tr><td><bdi>A001</bdi></td>"));
    EXPECT_TRUE(html.contains("<tr><td><bdi>B001</bdi></td>"));
    EXPECT_TRUE(html.contains("<div class=\"stat\"><b>2</b><span>cards</span></div>"));
    EXPECT_TRUE(html.contains("<div class=\"stat\"><b>5</b><span>files</span></div>"));
    EXPECT_TRUE(html.contains("ALL VERIFIED"));
    EXPECT_TRUE(html.contains("<td class=\"wrap\"><bdi>FX6</bdi></td>")) << "cameras trimmed, duplicates dropped";

    const QString pdf = dir.path() + "/2026-03-05/_REPORT/2026-03-05_day_report.pdf";
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains("Day report — 2026-03-05")) << text.toStdString();
    EXPECT_TRUE(text.contains("A001"));
    EXPECT_TRUE(text.contains("B001"));
    // A blank page has no variance; a printed one far more than this, whichever fonts draw it.
    EXPECT_GT(firstPageVariance(pdf), 20.0);
    // To look at the page by hand: KESTRIX_KEEP_PDF=<path>.
    if (qEnvironmentVariableIsSet("KESTRIX_KEEP_PDF")) QFile::copy(pdf, qEnvironmentVariable("KESTRIX_KEEP_PDF"));
}

TEST(DayReport, DayLockIsHeldThroughTheWholeRebuild)
{
    if (!tarvotest::hasTool("flock")) GTEST_SKIP() << "flock is not installed";
    tarvotest::TempDir dir;
    const QString card = backup(dir.path(), "A001");
    const QString day = dir.path() + "/" + kDay;
    LockProbe probe;
    probe.lockFile = Locks::day(day);
    const QString html = DayReportService::regenerate(card, 5, &probe);
    EXPECT_EQ(html, day + "/_REPORT/2026-03-05_day_report.html");
    EXPECT_EQ(probe.otherProcessExit, 1) << "another process must not get the lock while the PDF is made";
    EXPECT_EQ(tarvotest::run("flock", {"-n", probe.lockFile, "true"}).exitCode, 0) << "released afterwards";
}

TEST(DayReport, WaitsForAnotherProcessThenGivesUpWithTheBusyText)
{
    if (!tarvotest::hasTool("flock")) GTEST_SKIP() << "flock is not installed";
    tarvotest::TempDir dir;
    backup(dir.path(), "A001");
    const QString day = dir.path() + "/" + kDay;
    const QString marker = dir.file("holding");
    // The lock folder of a fresh home does not exist until a lock is first taken.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Locks::day(day)).path()));
    QProcess other;
    other.start("flock", {Locks::day(day), "sh", "-c", "touch '" + marker + "'; sleep 1"});
    ASSERT_TRUE(other.waitForStarted());
    // waitForFinished, not a sleep: it also sees the other process end (a refused lock).
    while (!QFileInfo::exists(marker) && other.state() == QProcess::Running) other.waitForFinished(10);
    ASSERT_TRUE(QFileInfo::exists(marker)) << "the other process never took the lock";

    try {
        DayReportService::regenerate(day, 0.2, nullptr);
        ADD_FAILURE() << "the lock is taken";
    } catch (const TarvoError& e) {
        EXPECT_EQ(e.message(), "Another job is creating the day report in " + day + " right now — try again in a moment.");
    }
    EXPECT_FALSE(QFileInfo::exists(day + "/_REPORT/2026-03-05_day_report.html"));
    // With time enough it waits for the other process and then writes.
    EXPECT_EQ(DayReportService::regenerate(day, 10, nullptr), day + "/_REPORT/2026-03-05_day_report.html");
    other.waitForFinished();
}

TEST(DayReport, RefusesFoldersThatCannotTakeADayReport)
{
    tarvotest::TempDir dir;
    const QString day = dir.path() + "/2026-03-05";
    QDir().mkpath(day + "/EMPTY");
    tarvotest::writeFile(day + "/plain.txt", "x");
    const QString cardLike = dir.path() + "/2026-03-06";
    QDir().mkpath(cardLike);
    writeReport(cardLike + "/_REPORT", cardReport("R", "2026-03-06", {cardLike + "/_REPORT"}, kStart));
    backup(dir.path() + "/other", "A001");
    QDir().rename(dir.path() + "/other/2026-03-05/A001", cardLike + "/A001");

    struct Case { QString path; QString message; };
    const QList<Case> cases = {
        {dir.file("missing"), "Day folder not found: " + dir.file("missing")},
        {day + "/plain.txt", "Day folder not found: " + day + "/plain.txt"},
        {"/", "/ is the root of a disk, not a day folder — select a day folder on a destination (<destination>/<date>) or a card in it."},
        {"/proc/", "/proc is the root of a disk, not a day folder — select a day folder on a destination (<destination>/<date>) or a card in it."},
        {cardLike, "Day folder " + cardLike + " has a card named \"_REPORT\" — the day report would be written into it, so it is not created."},
        {day + "/EMPTY", "Folder " + day + "/EMPTY has no card with a report — select a day folder on a destination (<destination>/<date>)."},
    };
    for (const Case& c : cases) {
        try {
            DayReport::checkDay(c.path);
            ADD_FAILURE() << c.path.toStdString();
        } catch (const TarvoError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    EXPECT_FALSE(QFileInfo::exists(cardLike + "/_REPORT/2026-03-06_day_report.html"));
}

TEST(DayReport, RowsAndProblemsOfEveryKindOfFolder)
{
    tarvotest::TempDir dir;
    const QString day = dir.path() + "/" + kDay;
    // A verified card with LUTs and a project.
    TarvoReport good = cardReport("A002", kDay, {day + "/A002"}, kStart);
    good.project = "Alpha";
    good.clips = {clip("A002C001", "FX6", 10), clip("A002C002", "FX6", 10)};
    good.clips[0].lut = LutUse{"builtin", "rec", "Rec709", "why", std::nullopt};
    good.clips[1].lut = LutUse{"builtin", "logc", "LogC", "why", std::nullopt};
    writeReport(day + "/A002", good);
    // One append to it since: its own generation beside the first.
    TarvoReport appended = good;
    appended.generation = 2;
    writeReport(day + "/A002", appended);
    // Pending verification with seven failed files.
    TarvoReport pending = cardReport("A010", kDay, {day + "/A010"}, kStart, 8);
    pending.project = "alpha";
    pending.verified = false;
    pending.verifyPending = true;
    for (int i = 0; i < 7; ++i) pending.files[i].destinations = {"failed"};
    pending.clips = {clip("A010C001", "FX6", 0)};
    pending.clips[0].info->duration.reset();
    pending.clips[0].lut = LutUse{"builtin", "rec", "Rec709", "why", std::nullopt};
    writeReport(day + "/A010", pending);
    // A copy that is running: _REPORT without report; a folder that is no card; an unreadable report.
    QDir().mkpath(day + "/B001/_REPORT");
    QDir().mkpath(day + "/Notes");
    tarvotest::writeFile(day + "/C001/_REPORT/tarvo_report.json", "{ not json");
    QDir().mkpath(day + "/_report");
    QDir().mkpath(day + "/.hidden");

    const DayModel model = DayReport::load(day);
    QStringList names;
    for (const auto& f : model.folders) names << f.name();
    EXPECT_EQ(names, (QStringList{"A002", "A010", "B001", "C001", "Notes"}));
    EXPECT_EQ(model.verifiedCards(), 1);
    EXPECT_EQ(model.project(), "Alpha");

    const auto problems = DayReport::problems(model);
    ASSERT_EQ(problems.size(), 4);
    QStringList shown;
    // Plain names as they are: no isolate where a name cannot turn the line.
    for (int i = 1; i <= 5; ++i) shown << QString("Clips/A010C00%1.mov").arg(i);
    // The folder's only disk is this one: the files failed here.
    EXPECT_EQ(problems[0], (DayReport::Problem{"A010", "7 files failed on this disk: " + shown.join(", ") + ", …", true}));
    EXPECT_EQ(problems[1].text, "the verification with the proxies is still running, or was interrupted — do not format the card yet");
    EXPECT_EQ(problems[2], (DayReport::Problem{"B001", "no report (running, or it was interrupted)", false}));
    EXPECT_TRUE(problems[3].text.startsWith("cannot read the report (")) << problems[3].text.toStdString();
    EXPECT_TRUE(problems[3].bad);

    const QString html = DayReport::html(model, false);
    EXPECT_TRUE(html.contains("NEEDS ATTENTION"));
    EXPECT_TRUE(html.contains("<span class=\"sub\">Project: <bdi>Alpha</bdi></span>"));
    EXPECT_TRUE(html.contains("<td class=\"warn\">VERIFYING</td><td class=\"num bad\">7</td>"));
    EXPECT_TRUE(html.contains("<tr><td><bdi>Notes</bdi></td><td colspan=\"12\" class=\"muted\">other folder (no report)</td></tr>"));
    EXPECT_TRUE(html.contains("<tr><td><bdi>C001</bdi></td><td colspan=\"12\" class=\"warn\">cannot read the report</td></tr>"));
    EXPECT_TRUE(html.contains("<h2 class=\"warn\">Problems (4)</h2>"));
    // Rec709 on two clips and LogC on one: counts first.
    EXPECT_TRUE(html.contains("<tr><td><bdi>Rec709</bdi></td><td class=\"num\">2</td></tr>\n<tr><td><bdi>LogC</bdi></td><td class=\"num\">1</td></tr>"));
    // A clip without duration: an em dash in its row; the total still a duration.
    EXPECT_TRUE(html.contains("<td class=\"num\">1</td><td class=\"num\">—</td>"));
    // Appends count the appends, not the generations: one for the card appended to once, none
    // for a card backed up once.
    const auto row = [&](const QString& card) {
        const qsizetype at = html.indexOf("<bdi>" + card + "</bdi>");
        return at < 0 ? QString() : html.mid(at, html.indexOf("</tr>", at) - at + 5);
    };
    EXPECT_TRUE(row("A002").endsWith("<td class=\"num\">1</td></tr>")) << row("A002").toStdString();
    EXPECT_TRUE(row("A010").endsWith("<td class=\"num\">—</td></tr>")) << row("A010").toStdString();
    EXPECT_TRUE(html.contains("Appends: how many times new files were appended to the card's first backup."));
}

TEST(DayReport, FailedPDFIsLoggedAndLeavesTheOldOneWithoutPrinterNothingIsPrinted)
{
    tarvotest::TempDir dir;
    const QString card = backup(dir.path(), "A001");
    const QString pdf = dir.path() + "/2026-03-05/_REPORT/2026-03-05_day_report.pdf";
    IO::mkdirs(dir.path() + "/2026-03-05/_REPORT");
    tarvotest::writeFile(pdf, "%PDF-old");
    QStringList log;
    Failing failing;
    EXPECT_NO_THROW(DayReport::write(CardFolder::open(dir.path(), dir.path() + "/2026-03-05"), &failing,
                                     [&](const QString& l) { log << l; }));
    EXPECT_EQ(log, QStringList{"day report PDF " + dir.path() + "/2026-03-05/_REPORT: PDF: printing did not finish"});
    EXPECT_EQ(tarvotest::readFile(pdf), "%PDF-old");
    DayReportService::regenerate(card, 5, nullptr);
    EXPECT_EQ(tarvotest::readFile(pdf), "%PDF-old");

    // A card path whose destination is gone is skipped without a word.
    log.clear();
    const CardFolder gone = tarvotest::heldFolder(dir.file("gone/2026-03-05/A001"));
    ASSERT_TRUE(QDir(dir.file("gone")).removeRecursively());
    EXPECT_TRUE(DayReportService::afterJob({gone}, nullptr, [&](const QString& l) { log << l; }).isEmpty());
    EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
}

// A day folder where something leads to another card's records: a card folder whose "_REPORT" is
// a link to the verified card's, and a link standing as a card folder of the day. Read by their
// paths, both showed the other card's verified backup as their own; read through the day folder
// held, neither is taken for a verified card.
TEST(DayReport, LinksToAnotherCardsRecordsAreNotItsRecords)
{
    tarvotest::TempDir dir;
    const QString a = backup(dir.path(), "A001");
    const QString day = dir.path() + "/" + kDay;
    QDir().mkpath(day + "/B001");
    ASSERT_TRUE(QFile::link(a + "/_REPORT", day + "/B001/_REPORT"));
    ASSERT_TRUE(QFile::link(a, day + "/B002"));

    const DayModel model = DayReport::load(day);
    QStringList names;
    for (const DayCard& card : model.folders) names << card.name();
    EXPECT_EQ(names, (QStringList{"A001", "B001"})) << "a link is no card folder of the day";
    EXPECT_EQ(model.verifiedCards(), 1);
    EXPECT_FALSE(model.allVerified());
    ASSERT_EQ(model.folders.size(), 2);
    const DayCard& linked = model.folders[1];
    EXPECT_TRUE(linked.isCard) << "shown as a card without records, never left out";
    EXPECT_TRUE(linked.record.generations.isEmpty());
    EXPECT_NE(linked.copy().kind, CopyState::Kind::verified);
}
