/*
 * Prints HTML pages to PDF through the web engine and checks the files that come out, mostly by
 * reading their text back with pdftotext. The tests cover printing from the GUI thread and from
 * workers, pages too large or too wide for the simple path, and prints that fail over an existing
 * document. The engine needs the GUI thread, so tests that print from a worker keep this thread
 * handling events until the worker is done. The last test runs a whole verification job and
 * compares its result with the files it leaves in the report folder.
 */
#include "PdfCheck.h"
#include "Fixtures.h"

#include "backups/BackupFixture.h"
#include "backups/VerifyJob.h"
#include "backups/VerifyReport.h"
#include "foundation/Errors.h"
#include "records/HTMLReport.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(13, 0, 0), QTimeZone::utc());

// A small card report whose card name and clip name differ, though "A001" is also the start of
// "A001C001"; finding the clip name in the PDF is therefore the stronger check.
TarvoReport sampleReport()
{
    TarvoReport r = cardReport("A001", "2026-03-05", {"/mnt/d1/2026-03-05/A001"}, kStart, 3);
    r.clips = {clip("A001C001", "ALEXA Mini", 12.5, "10:00:00:00")};
    return r;
}

QStringList hiddenFiles(const QString& dir)
{
    // QDir::Hidden adds hidden files to the listing but does not leave out the ordinary ones, so
    // the filter on a leading dot is what narrows it. A folder with only r.pdf gives an empty
    // list.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).filter(QRegularExpression("^\\."));
}

// Runs of blanks and line breaks as one space: pdftotext breaks lines where the page does.
QString oneLine(const QString& text) { return text.simplified(); }

// Replaces the engine's output after printing, so a failed print can be staged while the page
// itself loads normally. An empty `with` stands for an engine that returned nothing.
struct Corrupt : PDFReport::Faults {
    QByteArray with;
    void printed(QByteArray& pdf) const override { pdf = with; }
};

} // namespace

TEST(PDFReport, CardReportPrintsWithItsTextsAndAVisiblePage)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    const QString pdf = dir.file("A001_report.pdf");
    // The last argument is the time limit in seconds.
    PDFReport::shared().writeHTML(HTMLReport::render(sampleReport(), true), pdf, 60);

    EXPECT_TRUE(tarvotest::readFile(pdf).startsWith("%PDF-"));
    EXPECT_EQ(QFileInfo(pdf).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther)
        << "a report is readable like any other file, not 0600";
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains("A001")) << text.toStdString();
    EXPECT_TRUE(text.contains("A001C001")) << text.toStdString();
    // A blank page has no variance; a printed one far more than this, whichever fonts draw it.
    EXPECT_GT(firstPageVariance(pdf), 20.0);
    EXPECT_TRUE(hiddenFiles(dir.path()).isEmpty()) << hiddenFiles(dir.path()).join(",").toStdString();
}

TEST(PDFReport, WorkerThreadAndGuiThreadGiveTheSameDocument)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    // Rendered once, with a fixed time, so both prints start from the same string and a difference
    // can only come from the thread that asked.
    const QString html = HTMLReport::render(sampleReport(), true, kStart);
    PDFReport::shared().writeHTML(html, dir.file("gui.pdf"), 60);
    onWorker([&] { PDFReport::shared().writeHTML(html, dir.file("worker.pdf"), 60); });
    // The extracted text is compared rather than the bytes, since a PDF can carry its creation
    // time.
    EXPECT_EQ(pdfText(dir.file("gui.pdf")), pdfText(dir.file("worker.pdf")));
    // Two empty texts would also be equal, so the comparison above proves nothing without this.
    EXPECT_FALSE(pdfText(dir.file("worker.pdf")).isEmpty());
}

TEST(PDFReport, SeveralWorkersAtOnceEachGetTheirOwnDocument)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 3; ++i) {
        // `i` is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([&, i] {
            try {
                PDFReport::shared().writeHTML(QString("<html><body><h1>Page number %1</h1></body></html>").arg(i),
                                              dir.file(QString("p%1.pdf").arg(i)), 60);
            } catch (...) {
                // An exception that left the thread function would end the whole test program, so
                // it is counted here and checked on the main thread.
                ++failures;
            }
            // Counted after a failure too; otherwise the event loop below would wait forever for
            // the third thread.
            ++done;
        });
    }
    while (done < 3) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Joining comes only after the loop has seen all three finish: a join any earlier would block
    // this thread while workers still need its events.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pdfText(dir.file(QString("p%1.pdf").arg(i))).contains(QString("Page number %1").arg(i)));
}

TEST(PDFReport, LargePageIsLoadedFromAFile)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    // Over the 2 MB that a data: URL can carry: a long comment, then the visible ending.
    QString html = "<html><body><!--" + QString(3 * 1024 * 1024, 'x') + "--><p>End of the long page</p></body></html>";
    PDFReport::shared().writeHTML(html, dir.file("big.pdf"), 60);
    EXPECT_TRUE(pdfText(dir.file("big.pdf")).contains("End of the long page"));
}

TEST(PDFReport, FailedPrintNeverReplacesAGoodPDF)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    const QString pdf = dir.file("r.pdf");
    PDFReport::shared().writeHTML("<html><body><p>The good one</p></body></html>", pdf, 60);
    // The exact bytes are kept, so that even a rewrite with the same visible text would show up in
    // the comparisons below.
    const QByteArray good = tarvotest::readFile(pdf);
    ASSERT_TRUE(good.startsWith("%PDF-"));

    // The engine answers with nothing (its failure), or with bytes that are no PDF.
    for (const QByteArray& bad : {QByteArray(), QByteArray("<html>not a pdf</html>")}) {
        Corrupt faults;
        faults.with = bad;
        try {
            // A separate printer takes the faults, leaving the shared one unaffected. It holds a
            // pointer to `faults`, which therefore has to outlive the call.
            PDFReport(&faults).writeHTML("<html><body><p>The bad one</p></body></html>", pdf, 60);
            ADD_FAILURE() << "a failed print must throw";
        } catch (const TarvoError& e) {
            EXPECT_EQ(e.message(), "PDF: printing did not finish");
        }
        EXPECT_EQ(tarvotest::readFile(pdf), good);
    }

    // Out of time before the page loaded.
    try {
        // A tenth of a millisecond is too short for the page to load; the message gives whole
        // seconds, hence "0 s".
        PDFReport::shared().writeHTML("<html><body><p>Late</p></body></html>", pdf, 0.0001);
        ADD_FAILURE() << "a page that does not load in time must throw";
    } catch (const TarvoError& e) {
        EXPECT_EQ(e.message(), "PDF: report did not load in 0 s");
    }
    EXPECT_EQ(tarvotest::readFile(pdf), good);
    // Checked after all three failures: none of them may leave a dot file beside the document.
    EXPECT_TRUE(hiddenFiles(dir.path()).isEmpty());
}

TEST(PDFReport, WideTableIsShrunkToThePageWidth)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    QString cells;
    // Numbers are padded to two digits, giving col00wide to col39wide. With no wrapping allowed,
    // the row cannot get narrower by breaking text, so only scaling can make it fit.
    for (int i = 0; i < 40; ++i) cells += QString("<td>col%1wide</td>").arg(i, 2, 10, QChar('0'));
    const QString html = "<html><body><table style=\"white-space:nowrap\"><tr>" + cells + "</tr></table></body></html>";
    PDFReport::shared().writeHTML(html, dir.file("wide.pdf"), 60);
    const QString text = pdfText(dir.file("wide.pdf"));
    // The last column is on the page, not cut off.
    EXPECT_TRUE(text.contains("col39wide")) << text.toStdString();
    // The columns must not have been carried over to a second page either.
    EXPECT_EQ(pageCount(dir.file("wide.pdf")), 1);
}

TEST(PDFReport, VerificationOfAnEarlierBackupPrintsBesideItsPageAndDocument)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    backuptest::Earlier s;
    backuptest::standardCard(s);
    s.backup();
    // One copy changed on the first destination since the backup: the report names it.
    tarvotest::writeFile(s.cardPath(0) + "/DCIM/100/A002.MOV", tarvotest::randomBytes(backuptest::kChunk, 99));

    VerifyJob job(s.cardPath(0), true, std::make_shared<const PDFReport>());
    QStringList log;
    // The job's log lines are collected only to explain a missing PDF in the assertion below.
    job.log = [&](const QString& line) { log << line; };
    // The job runs on a worker thread, as in the application, while this thread prints.
    onWorker([&] { job.run(); });
    const VerifyJob::Status st = job.currentStatus();
    // These are assertions that stop the test, because the lines after them dereference the result
    // and the report path.
    ASSERT_EQ(st.state, VerifyJob::State::done) << st.error.value_or("").toStdString();
    ASSERT_TRUE(st.result);
    ASSERT_TRUE(st.reportPath) << st.reportError.value_or("").toStdString();
    EXPECT_EQ(st.result->changed, QStringList{"DCIM/100/A002.MOV"});

    // One stamp, taken from the result, names the page, the JSON record and the PDF, so the three
    // can be matched to the same check.
    const QString stamp = VerifyReport::stamp(*st.result);
    const QString dir = s.cardPath(0) + "/_REPORT/";
    EXPECT_EQ(*st.reportPath, dir + "CARD01_verify_" + stamp + "Z.html");
    EXPECT_TRUE(QFileInfo::exists(dir + "tarvo_verify_" + stamp + "Z.json"));
    const QString pdf = dir + "CARD01_verify_" + stamp + "Z.pdf";
    ASSERT_TRUE(QFileInfo::exists(pdf)) << log.join("\n").toStdString();
    EXPECT_TRUE(tarvotest::readFile(pdf).startsWith("%PDF-"));

    const QString text = oneLine(pdfText(pdf));
    const QString verdict = VerifyReport::summary(*st.result).first;
    EXPECT_TRUE(verdict.startsWith("Mismatch 1 file, missing 0, unreadable 0")) << verdict.toStdString();
    // Both sides go through oneLine, since the verdict may be broken across lines on the page.
    EXPECT_TRUE(text.contains(oneLine(verdict))) << text.toStdString();
    EXPECT_TRUE(text.contains("DCIM/100/A002.MOV")) << text.toStdString();
    EXPECT_TRUE(text.contains("Verification CARD01")) << text.toStdString();
    EXPECT_TRUE(hiddenFiles(dir).isEmpty()) << hiddenFiles(dir).join(",").toStdString();
}
