/*
 * Drives the summary report from stored card reports to the finished files. The tests write
 * reports into temporary folders, load them with history entries into a SummaryModel, and compare
 * the HTML rendered from it; some go on to save the page and print it as a PDF. The helpers supply
 * a history entry that agrees with a report, a printer that fails on purpose, and a temporary
 * folder that can be inspected afterwards. The clock is an argument, so two saves can share one
 * second and collide on their file names. Page texts are compared literally, so a changed word or
 * tag in the page has to be changed here as well.
 */
#include "foundation/Texts.h"
#include "PdfCheck.h"
#include "Fixtures.h"

#include "foundation/Errors.h"
#include "reports/PDFReport.h"
#include "reports/SummaryReport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(9, 0, 0), QTimeZone::utc());
const QDateTime kNow(QDate(2026, 3, 6), QTime(14, 30, 12), QTimeZone::utc());
const QString kDay = "2026-03-05";

// Copies the facts of a report into a history entry, so that both describe the same backup and a
// load has grounds to join them. The file and byte totals matter once the disk is gone: the card
// then has no report and takes its numbers from here.
HistoryEntry entryFor(const TarvoReport& r, const QString& id)
{
    HistoryEntry e(id, r.source, r.cardName, r.date, r.finished);
    e.success = true;
    e.verified = r.verified;
    e.files = r.files.size();
    e.bytes = r.totalBytes;
    for (const auto& d : r.destinations) e.destinations << HistoryDestination(d.root, d.cardPath);
    return e;
}

// Stands in for the real printer and throws instead of printing. The text of the exception is
// fixed because the save test expects to find it again, word for word, at the end of its log line.
struct Failing : ReportPrinter {
    void writeHTML(const QString&, const QString&, double) const override
    {
        throw TarvoError::failed("PDF: report did not load in 60 s");
    }
};

// Points the temporary folder at a test folder for the lifetime of the object.
class TempScope {
public:
    // The old value is taken in the initialiser list, before the body overwrites the variable; the
    // other way round it would be lost.
    explicit TempScope(const QString& dir) : old_(qgetenv("TMPDIR")) { qputenv("TMPDIR", dir.toUtf8()); }
    // qgetenv gives an empty array for an unset variable and for an empty one, so both are unset
    // again here rather than left as an empty TMPDIR.
    ~TempScope() { old_.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", old_); }

private:
    QByteArray old_;
};

// Hidden entries are listed too, so a leftover whose name starts with a dot would still show up,
// and sorting by name lets callers compare with a fixed list.
QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Gives the same backup three times, twice as a history entry and once as a folder with a trailing
// slash, and expects a single card that carries both the report and the entry.
TEST(Summary, SameCardTwiceIsOneCardAndOnlyTheConnectedDiskIsRead)
{
    tarvotest::TempDir dir;
    // Backed up to two disks; only the second one is here.
    const QString c1 = dir.file("gone/" + kDay + "/A001"), c2 = dir.file("disk2/" + kDay + "/A001");
    // The report lists both destinations but is written to the second one alone, so c1 exists only
    // as a path in the text.
    TarvoReport r = cardReport("A001", kDay, {c1, c2}, kStart, 2);
    writeReport(c2, r);
    const HistoryEntry entry = entryFor(r, "e1");
    // This folder is not created, so there is no local copy of the report to fall back on.
    const QStringList noLocal{dir.file("local")};

    const SummaryModel model = SummaryReport::load(
        {SummaryInput::ofEntry(entry), SummaryInput::ofFolder(c2 + "/"), SummaryInput::ofEntry(entry)}, noLocal);
    ASSERT_EQ(model.cards.size(), 1);
    const SummaryCard& card = model.cards[0];
    EXPECT_EQ(card.source, SummarySource::destination);
    EXPECT_EQ(card.readFrom, c2);
    ASSERT_TRUE(card.entry);
    EXPECT_EQ(card.entry->id, "e1");
    ASSERT_EQ(card.copies.size(), 2);
    // The root is the card path without its day and card folders: gone/2026-03-05/A001 gives gone.
    // This copy is not reachable, so its verified state is taken from the report found on the
    // other disk, and the basis says so.
    EXPECT_EQ(card.copies[0], (SummaryCopy{dir.file("gone"), c1, false, true, "per the report"}));
    // The reachable copy is the one the report was read from, so it needs no basis text.
    EXPECT_EQ(card.copies[1], (SummaryCopy{dir.file("disk2"), c2, true, true, ""}));
    EXPECT_TRUE(card.verified());

    // Nothing reachable and no local copy: the history speaks.
    QDir(dir.file("disk2")).removeRecursively();
    // Differs from the entry in this one flag; verified stays true in it, which shows below that
    // the flag alone withdraws the claim.
    HistoryEntry unfinished = entry;
    unfinished.unfinished = true;
    const SummaryModel away = SummaryReport::load({SummaryInput::ofEntry(entry)}, noLocal);
    EXPECT_EQ(away.cards[0].source, SummarySource::none);
    // Without a record the count of 2 files below can come only from the history entry.
    EXPECT_FALSE(away.cards[0].record);
    EXPECT_EQ(away.cards[0].copies[0].basis, "per the history");
    EXPECT_EQ(away.cards[0].copies[0].verified, true);
    EXPECT_EQ(away.cards[0].files(), 2);
    // An unfinished backup leaves the verified state open: neither yes nor no.
    EXPECT_EQ(SummaryReport::load({SummaryInput::ofEntry(unfinished)}, noLocal).cards[0].copies[0].verified, std::nullopt);
}

TEST(Summary, FolderNotListedInItsReportIsItsFirstCopyAndInputsFromWords)
{
    tarvotest::TempDir dir;
    // The folder was renamed after the backup, and its report knows only a path on another disk.
    // The load has to put the folder it really read in front of the listed one, which makes two
    // copies.
    const QString moved = dir.file("disk/" + kDay + "/A001_moved");
    const TarvoReport r = cardReport("A001", kDay, {"/media/u/OLD/" + kDay + "/A001"}, kStart, 1);
    writeReport(moved, r);
    const SummaryModel model = SummaryReport::load({SummaryInput::ofFolder(moved)}, {dir.file("local")});
    ASSERT_EQ(model.cards[0].copies.size(), 2);
    EXPECT_EQ(model.cards[0].copies[0].root, dir.file("disk"));
    EXPECT_EQ(model.cards[0].copies[0].cardPath, moved);
    // The card takes its name from the folder on disk, not from the report, which still says A001.
    EXPECT_EQ(model.cards[0].name, "A001_moved");

    // A day folder with a card without report gives the cards that have one.
    QDir().mkpath(dir.file("disk/" + kDay + "/B001/_REPORT"));
    HistoryEntry e = entryFor(r, "abc");
    // Words become inputs in their order: "ABC" finds the entry "abc" in spite of the letter case,
    // and the day folder expands to its cards. B001 has an empty _REPORT folder and is passed over
    // without an error, so two inputs remain.
    const auto inputs = SummaryReport::inputs({"ABC", dir.file("disk/" + kDay)}, {e});
    ASSERT_EQ(inputs.size(), 2);
    EXPECT_EQ(inputs[0].kind, SummaryInput::Kind::entry);
    EXPECT_EQ(inputs[1].folder, moved);
    try {
        SummaryReport::inputs({"nothing-here"}, {});
        // Reached only when the call above did not throw; without it a missing error would pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const TarvoError& err) {
        EXPECT_EQ(err.message(), "\"nothing-here\" is neither a card folder nor a backup id in the history.");
    }
    try {
        // The same B001 that is skipped inside a day folder is an error when it is named directly,
        // because then nothing would be left to report on.
        SummaryReport::inputs({dir.file("disk/" + kDay + "/B001")}, {});
        ADD_FAILURE();
    } catch (const TarvoError& err) {
        EXPECT_EQ(err.message(), dir.file("disk/" + kDay + "/B001")
                                     + " is not a card folder with a backup (_REPORT/tarvo_report.json is missing) nor a day folder with cards.");
    }
}

TEST(Summary, HostileNamesAreEscapedInTheHTMLAndIntactInThePDF)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    const QString script = "<script>alert(1)</script>";
    const QString quotes = "Say \"cheese\" & 'bye'";
    // U+202E turns the display of what follows: "gpj.exe" would be seen as "exe.jpg", which hides
    // the real ending.
    const QString rtl = QString::fromUtf8("\u202Egpj.exe");
    const QString longName = QString("L").repeated(300);
    QStringList folders;
    int n = 0;
    for (const QString& name : {script, quotes, rtl, longName}) {
        // The folder names stay simple; the names come from the reports and the history.
        const QString folder = dir.file("disk/" + kDay + QString("/C%1").arg(++n));
        // Starts run from 09:01 to 09:04, rising together with the folder names C1 to C4 and the
        // order of input. The loop further down relies on card i of the model being folder i.
        TarvoReport r = cardReport(name, kDay, {folder}, kStart.addSecs(n * 60), 1);
        r.project = "<b>Proj</b>";
        r.clips = {clip("C" + QString::number(n) + "_" + name, name, 3, name)};
        writeReport(folder, r);
        folders << folder;
    }
    SummaryModel model = SummaryReport::load({SummaryInput::ofFolder(folders[0]), SummaryInput::ofFolder(folders[1]),
                                              SummaryInput::ofFolder(folders[2]), SummaryInput::ofFolder(folders[3])},
                                             {dir.file("local")});
    ASSERT_EQ(model.cards.size(), 4);
    // The names on the page are the cards' folder names; put the hostile names there as well.
    for (int i = 0; i < 4; ++i) model.cards[i].name = QStringList{script, quotes, rtl, longName}[i];
    // Leaves the card with the script name without any copy, so the page also has to cope with a
    // card that has no destinations.
    model.cards[0].copies.clear();

    // The second argument is false for the page on screen, which links its PDF; the link target is
    // hostile too, as it ends up inside a quoted attribute.
    const QString html = SummaryReport::html(model, false, "x\"<y>.pdf", kNow);
    EXPECT_FALSE(html.contains("<script>"));
    EXPECT_FALSE(html.contains("<b>Proj"));
    // The checks for absent tags would also pass if the name had been dropped, so its escaped form
    // has to be found as well.
    EXPECT_TRUE(html.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_TRUE(html.contains("Say &quot;cheese&quot; &amp; 'bye'"));
    EXPECT_TRUE(html.contains("<a href=\"x&quot;&lt;y&gt;.pdf\">PDF</a>"));
    // The override is closed beside it on the page, so the name reads in its stored order.
    EXPECT_TRUE(html.contains(tarvo::Texts::inStoredOrder(rtl)));
    EXPECT_TRUE(html.contains("<b><bdi>" + longName + "</bdi></b>"));
    EXPECT_TRUE(html.contains("<span class=\"sub\">Project: <bdi>&lt;b&gt;Proj&lt;/b&gt;</bdi></span>"));

    const SummaryFiles files = SummaryReport::save(model, dir.file("local"), std::nullopt, kNow, {}, &PDFReport::shared());
    ASSERT_TRUE(files.pdf);
    const QString text = pdfText(*files.pdf);
    QString flat = text;
    // The 300 letters do not fit on one line and come out of pdftotext broken up. With all white
    // space removed they are one run again, and a cut name would still be noticed.
    flat.remove(QRegularExpression("\\s"));
    EXPECT_TRUE(text.contains(script)) << text.toStdString();
    EXPECT_TRUE(text.contains("Say \"cheese\" & 'bye'"));
    EXPECT_TRUE(flat.contains(longName)) << "the long name is printed whole";
    EXPECT_TRUE(text.contains("Summary report — 2026-03-05"));
    // A blank page has no variance; a printed one far more than this, whichever fonts draw it.
    EXPECT_GT(firstPageVariance(*files.pdf), 20.0);
    // To look at the page by hand: KESTRIX_KEEP_PDF=<path>.
    if (qEnvironmentVariableIsSet("KESTRIX_KEEP_PDF")) QFile::copy(*files.pdf, qEnvironmentVariable("KESTRIX_KEEP_PDF"));
}

// No cards at all must still give a complete page. Zero of zero verified does not count as
// success, so the badge asks for attention.
TEST(Summary, EmptyModelPage)
{
    // A PDF name is passed although this is the print page, to show that the flag wins over the
    // name.
    const QString html = SummaryReport::html(SummaryModel{}, true, "r.pdf", kNow);
    EXPECT_TRUE(html.contains("<header><h1>Summary report</h1><span class=\"badge warn\">NEEDS ATTENTION</span>\n<span class=\"sub\">Shooting days: </span></header>"));
    EXPECT_TRUE(html.contains("<div class=\"stat\"><b>0 / 0</b><span>verified cards</span></div>"));
    EXPECT_TRUE(html.contains("<tr><td class=\"nw\"><b>Total</b></td><td class=\"nw\">0 days</td>"));
    EXPECT_FALSE(html.contains("Warnings"));
    EXPECT_FALSE(html.contains("PDF</a>")) << "the print page never links its PDF";
}

// Saves three times within the same second, so that each save meets the files of the one before:
// the plain name, then _2, then _3.
TEST(Summary, SaveNeverOverwritesAndUsesAPrivateTemporaryFolder)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    const QString tmp = dir.file("tmp");
    // A folder with the look of a private temporary one is already there. The saves must neither
    // use it nor clear it away, which is checked at the end.
    QDir().mkpath(tmp + "/tarvo-summary-12345678");
    tarvotest::writeFile(tmp + "/tarvo-summary-12345678/keep.txt", "not ours");
    // Set before the first save, so that whatever the saves leave in the temporary folder can be
    // listed in tmp.
    TempScope scope(tmp);
    const QString local = dir.file("local");
    QStringList log;
    const auto logFn = [&](const QString& l) { log << l; };
    const QString base = SummaryReport::baseName(kNow);
    // The stamp is in local time, so the expected name is worked out the same way; on a machine
    // set to UTC it is 2026-03-06_143012_summary.
    EXPECT_EQ(base, kNow.toLocalTime().toString("yyyy-MM-dd_HHmmss") + "_summary");

    // A picked folder made of blanks counts as none picked: it gives neither extra files nor an
    // error.
    const SummaryFiles first = SummaryReport::save(SummaryModel{}, local, "  \t", kNow, {}, &PDFReport::shared(), logFn);
    EXPECT_EQ(first.html, local + "/summary/" + base + ".html");
    EXPECT_EQ(first.pdf, local + "/summary/" + base + ".pdf");
    EXPECT_FALSE(first.extraHTML || first.extraError);
    EXPECT_TRUE(QString::fromUtf8(tarvotest::readFile(first.html)).contains("<a href=\"" + base + ".pdf\">PDF</a>"));
    EXPECT_TRUE(tarvotest::readFile(*first.pdf).startsWith("%PDF-"));

    // The same second again, with a picked folder: new names everywhere, nothing replaced.
    const QString extra = dir.file("picked");
    QDir().mkpath(extra);
    // Only the PDF name is taken in the picked folder. The page moves to _2 there as well, because
    // page and PDF share one base name.
    tarvotest::writeFile(extra + "/" + base + ".pdf", "someone else's");
    const SummaryFiles second = SummaryReport::save(SummaryModel{}, local, extra + "/", kNow, {}, &PDFReport::shared(), logFn);
    EXPECT_EQ(second.html, local + "/summary/" + base + "_2.html");
    EXPECT_EQ(second.extraHTML, extra + "/" + base + "_2.html");
    EXPECT_EQ(second.extraPDF, extra + "/" + base + "_2.pdf");
    EXPECT_EQ(tarvotest::readFile(extra + "/" + base + ".pdf"), "someone else's");
    // Both places must hold the same PDF, byte for byte.
    EXPECT_EQ(tarvotest::readFile(*second.extraPDF), tarvotest::readFile(*second.pdf));
    EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();

    // A PDF that cannot be made: the page without its link, one log line.
    Failing failing;
    // The failure must not escape from save: the page is still written, under the next free
    // number, and the log names the PDF path that was meant.
    const SummaryFiles third = SummaryReport::save(SummaryModel{}, local, std::nullopt, kNow, {}, &failing, logFn);
    EXPECT_FALSE(third.pdf);
    EXPECT_FALSE(QString::fromUtf8(tarvotest::readFile(third.html)).contains("PDF</a>"));
    EXPECT_EQ(log, QStringList{"summary report PDF " + local + "/summary/" + base + "_3.pdf: PDF: report did not load in 60 s"});

    // Only the folder that was there before is left, untouched.
    EXPECT_EQ(filesIn(tmp), QStringList{"tarvo-summary-12345678"});
    EXPECT_EQ(tarvotest::readFile(tmp + "/tarvo-summary-12345678/keep.txt"), "not ours");
}

// Checks which picked folders are refused and with what words. A day folder and the root of a
// backup disk are allowed; anything inside a card's backup, or on the card itself, is not.
TEST(Summary, PickedFolderChecks)
{
    tarvotest::TempDir dir;
    const QString disk = dir.file("disk");
    const QString day = disk + "/2024-05-01";
    writeReport(day + "/CARD", cardReport("CARD", "2024-05-01", {day + "/CARD"}, kStart));
    // A _REPORT folder directly in the day must not make the day look like a card, as the first
    // check below expects.
    QDir().mkpath(day + "/_REPORT");
    QDir().mkpath(day + "/CARD/sub");
    // There is no report anywhere here. Lying under a folder named like a day is enough to be
    // treated as a possibly interrupted backup.
    QDir().mkpath(dir.file("elsewhere/2024-05-02/notes"));
    QDir().mkpath(dir.file("Card/DCIM"));
    tarvotest::writeFile(dir.file("afile"), "x");

    EXPECT_NO_THROW(SummaryReport::checkTarget(day, {}));
    EXPECT_NO_THROW(SummaryReport::checkTarget(disk + "/", {}));
    struct Case { QString folder; QString message; };
    const QList<Case> cases = {
        {dir.file("missing"), "Folder for the summary report not found: " + dir.file("missing")},
        {dir.file("afile"), "Folder for the summary report not found: " + dir.file("afile")},
        {day + "/CARD/", day + "/CARD is inside the backup folder of a card (even an unfinished or interrupted one) — the summary report is never written into a backup; select another folder."},
        {day + "/CARD/sub", day + "/CARD/sub is inside the backup folder of a card (even an unfinished or interrupted one) — the summary report is never written into a backup; select another folder."},
        {dir.file("elsewhere/2024-05-02/notes"), dir.file("elsewhere/2024-05-02/notes") + " is inside the backup folder of a card (even an unfinished or interrupted one) — the summary report is never written into a backup; select another folder."},
        {dir.file("Card/DCIM"), dir.file("Card/DCIM") + " is on the card — Kestrix never writes to a card."},
    };
    for (const Case& c : cases) {
        try {
            // The card is given as "card" while the folder on disk is "Card"; the folder inside it
            // must be refused all the same. A trailing slash in the input does not appear in the
            // message.
            SummaryReport::checkTarget(c.folder, {dir.file("card")});
            ADD_FAILURE() << c.folder.toStdString();
        } catch (const TarvoError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }

    // A refused folder: nothing written there, the local report stays, the error is returned.
    QStringList log;
    // Without a printer the test needs no PDF engine, and the single log line expected below
    // belongs to the refused folder.
    const SummaryFiles files = SummaryReport::save(SummaryModel{}, dir.file("local"), day + "/CARD", kNow, {}, nullptr,
                                                   [&](const QString& l) { log << l; });
    EXPECT_TRUE(QFileInfo(files.html).isFile());
    EXPECT_FALSE(files.extraHTML);
    ASSERT_TRUE(files.extraError);
    EXPECT_TRUE(files.extraError->endsWith("select another folder."));
    EXPECT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("summary report on " + day + "/CARD: "));
    // Just the two folders made above are there, so nothing was written before the refusal.
    EXPECT_EQ(filesIn(day + "/CARD"), (QStringList{"_REPORT", "sub"}));

    EXPECT_EQ(SummaryReport::freeName(dir.path(), "X_summary"), "X_summary");
    // One of the two endings is enough to block a base name: the PDF blocks the plain name here,
    // and the page blocks _2 below, which leads to _3.
    tarvotest::writeFile(dir.file("X_summary.pdf"), "");
    EXPECT_EQ(SummaryReport::freeName(dir.path(), "X_summary"), "X_summary_2");
    tarvotest::writeFile(dir.file("X_summary_2.html"), "");
    EXPECT_EQ(SummaryReport::freeName(dir.path(), "X_summary"), "X_summary_3");
}

TEST(Summary, PickedFolderOnACameraCardUnlessItIsABackupDisk)
{
    tarvotest::TempDir dir;
    const QString volume = dir.file("vol");
    QDir().mkpath(volume);
    // The mount makes the folder a volume of its own, apart from the disk that holds the temporary
    // folder.
    if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", volume}).exitCode != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    struct Unmount {
        // Declared after dir and therefore destroyed before it: the volume is unmounted before the
        // temporary folder is removed, also when the test ends early.
        QString path;
        ~Unmount() { tarvotest::run("umount", {path}); }
    } unmount{volume};
    QDir().mkpath(volume + "/DCIM/100CANON");
    QDir().mkpath(volume + "/reports");
    try {
        SummaryReport::checkTarget(volume + "/reports", {});
        ADD_FAILURE() << "a camera card takes no summary";
    } catch (const TarvoError& e) {
        EXPECT_EQ(e.message(), volume + "/reports looks like a camera card — Kestrix never writes to a card.");
    }
    // A folder named like a day, two levels down, marks the volume as a backup disk. DCIM is still
    // there, yet the folder refused above is now accepted.
    QDir().mkpath(volume + "/backups/2024-05-01");
    EXPECT_TRUE(SummaryReport::hasTarvoOutput(volume));
    EXPECT_NO_THROW(SummaryReport::checkTarget(volume + "/reports", {}));
}

// Puts two kinds of card on one page, one with a report and three copies and one known only from
// the history, and checks the rows, the header and the warnings that follow.
TEST(Summary, PageRowsForCopiesAndHistoryOnlyCards)
{
    tarvotest::TempDir dir;
    const QString card = dir.file("d1/" + kDay + "/A001");
    TarvoReport r = cardReport("A001", kDay, {card}, kStart, 2);
    // The clips are listed in reverse, so taking the first of the list as the first slate would
    // give the wrong one.
    r.clips = {clip("A001C002", "FX6", 20, "10:00:00:00"), clip("A001C001", "FX6", 10, "09:00:00:00")};
    writeReport(card, r);
    SummaryModel model = SummaryReport::load({SummaryInput::ofFolder(card)}, {});
    // Together with the real copy this makes three, hence the rowspan of 3. One copy is not
    // verified and the other is unknown, and the page must tell the two apart.
    model.cards[0].copies << SummaryCopy{"/r2", "/r2/x", false, false, "per the report"}
                          << SummaryCopy{"/r3", "/r3/x", false, std::nullopt, ""};
    SummaryCard history;
    history.name = "H001";
    history.date = "2026-03-06";
    HistoryEntry e("h", "/media/u/H001", "H001", "2026-03-06", kStart);
    e.success = true;
    e.verified = true;
    // Sizes are counted in thousands: 9000 bytes are printed as 9.00 KB.
    e.files = 9;
    e.bytes = 9000;
    e.project = "Alpha";
    history.entry = e;
    model.cards << history;
    // Differs from "Alpha" in the history by a blank and the letter case. The header must show one
    // project, trimmed, in the spelling of the first card.
    model.cards[0].record->generations[0].report.project = " alpha";

    const QString html = SummaryReport::html(model, false, std::nullopt, kNow);
    EXPECT_TRUE(html.contains("<header><h1>Summary report — <bdi>2026-03-05</bdi> – <bdi>2026-03-06</bdi></h1><span class=\"badge warn\">NEEDS ATTENTION</span>"));
    EXPECT_TRUE(html.contains("<span class=\"sub\">Shooting days: <bdi>2026-03-05</bdi>, <bdi>2026-03-06</bdi></span><span class=\"sub\">Project: <bdi>alpha</bdi></span>"));
    EXPECT_TRUE(html.contains("<td rowspan=\"3\"><b><bdi>A001</bdi></b><div class=\"note\"><bdi>2026-03-05</bdi></div></td>"));
    EXPECT_TRUE(html.contains("<td class=\"warn\">no <span class=\"note\">(per the report)</span></td>"));
    EXPECT_TRUE(html.contains("<td class=\"muted\">unknown</td>"));
    EXPECT_TRUE(html.contains("<td colspan=\"4\" class=\"muted\">the backup's destinations are not known</td>"));
    // What only a report could tell is shown as a dash, while the count, the size and the verified
    // state come from the history.
    EXPECT_TRUE(html.contains("<tr><td class=\"nw\"><b><bdi>H001</bdi></b></td><td class=\"nw\"><bdi>2026-03-06</bdi></td><td class=\"num muted\">—</td>"
                              "<td class=\"num\">9</td><td class=\"num nw\">9.00 KB</td><td class=\"num muted\">—</td>"
                              "<td class=\"muted\">—</td><td class=\"muted\">—</td><td class=\"wrap\">—</td>"
                              "<td class=\"ok\">verified (history)</td><td class=\"warn\">report not available</td></tr>"));
    EXPECT_TRUE(html.contains("<p class=\"sub warn\">1 card has no report available: "));
    // The first slate of the card is its lowest clip number, with its timecode.
    EXPECT_TRUE(html.contains("<td class=\"nw\"><span class=\"mono\"><bdi>09:00:00:00</bdi></span><div class=\"note\"><bdi>A001C001</bdi> · TC</div></td>"));
    // The total row dates its slates when there are two days.
    EXPECT_TRUE(html.contains("<div class=\"note\"><bdi>2026-03-05</bdi> · <bdi>A001C001</bdi> · TC</div>"));
    EXPECT_TRUE(html.contains("<h2 class=\"warn\">Warnings (2)</h2>"));
}
