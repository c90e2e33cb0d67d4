// A backup killed after the first disk's PDF report, its copies proven, is finished: Finish keeps
// the PDF that is there byte for byte and writes only the one missing, with the clip pictures the
// run made (from the HTML report the run wrote beside it, or made again from the copies when
// that page is gone), and removes what the killed run left half-written beside its records
// (its hidden temporary files), and nothing else.

#include "PdfCheck.h"

#include "job/JobFixture.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

using namespace tarvo;
using namespace reportstest;

namespace {

const QString day = QStringLiteral("2024-05-01");

// Prints through the real printer, then calls `after` with the path written.
class ThenPrinter : public ReportPrinter {
public:
    std::function<void(const QString&)> after;
    void writeHTML(const QString& html, const QString& path, double timeout) const override
    {
        PDFReport::shared().writeHTML(html, path, timeout);
        if (after)
            after(path);
    }
};

QString pdfOf(const QString& cardPath)
{
    return cardPath + "/_REPORT/" + TarvoReport::pdfName("A001", 1);
}

// The images of a PDF as pdfimages lists them (its table after the two header lines); -1 when the
// tool fails.
int imagesIn(const QString& pdf)
{
    const tarvotest::RunResult r = tarvotest::run("pdfimages", {"-list", pdf});
    if (r.exitCode != 0)
        return -1;
    const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    return std::max<int>(0, int(lines.size()) - 2);
}

// The hidden files below a folder whose names end in ".tmp", relative to it.
QStringList tmpFilesUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.endsWith(".tmp"))
            found.append(QDir(folder).relativeFilePath(p));
    }
    found.sort();
    return found;
}

} // namespace

// The child: a backup with its clips described, stopped once the first disk's PDF report is
// written.
TEST(FinishKeepsReportsChild, StopsAfterTheFirstPdf)
{
    const QByteArray base = qgetenv("KESTRIX_TEST_JOB_KILL");
    if (base.isEmpty())
        GTEST_SKIP() << "runs only as the child of the FinishKeepsReports test";
    const QString folder = QFile::decodeName(base);
    JobConfig c(folder + "/card", {folder + "/d1", folder + "/d2"});
    c.cardName = "A001";
    c.date = day;
    c.historyFolder = folder + "/history";
    c.dayReport = false;
    c.analyzeClips = true;
    c.proxy.enabled = false;
    TarvoOptions o = TarvoJob::optionsFor(c);
    o.chunkSize = jobtest::kChunk;
    o.bufferCount = 4;
    o.allowSameDevice = true;
    o.allowSourceVolume = true;
    auto job = TarvoJob::make(c, o);
    job->onVerifySession = [](const std::shared_ptr<VerifySession>& session) {
        session->setFaults(std::make_shared<jobtest::OwnDisks>());
    };
    job->deferVerifyOverride = false;
    ThenPrinter printer;
    job->afterPDFReport = [&folder](const QString&) { jobtest::stopForTheKill(folder); };
    job->printer = &printer;
    onWorker([&] { job->run(); });
    ADD_FAILURE() << "the job was to be killed";
}

TEST(FinishKeepsReports, FinishWritesOnlyTheMissingPdfWithTheClipPicturesAndClearsTheKilledRunsTemporaries)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    if (!tarvotest::haveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    const bool pdfimages = tarvotest::hasTool("pdfimages");
    if (!pdfimages)
        std::cout << "pdfimages (poppler-utils) is not installed: the pictures in the PDF are not counted\n";
    const struct {
        const char* what;
        // The HTML reports the run wrote (which hold its clip pictures) are gone before the finish.
        bool htmlGone;
    } cases[] = {
        {"the pictures taken from the run's HTML report", false},
        {"the HTML reports gone: the pictures made again from the copies", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        jobtest::JobSetup s;
        ASSERT_TRUE(tarvotest::makeClip(s.card + "/CLIPS/A001C001.mov", {}, 2.0));
        ASSERT_TRUE(jobtest::killJobChild(s, "FinishKeepsReportsChild.*", "first-pdf"));
        const QStringList paths = s.cardPaths();
        ASSERT_TRUE(QFileInfo::exists(pdfOf(paths[0])));
        ASSERT_FALSE(QFileInfo::exists(pdfOf(paths[1])));
        const QByteArray kept = tarvotest::readFile(pdfOf(paths[0]));
        const int keptImages = pdfimages ? imagesIn(pdfOf(paths[0])) : 0;
        if (pdfimages)
            ASSERT_GT(keptImages, 0) << "the run's own PDF shows no clip picture";

        // What a kill in the middle of a write leaves: the hidden temporary file of the PDF copied
        // onto the second disk, and of a record written anew on the first. Files of other names
        // are not ours, and neither is anything outside the record folders.
        const QStringList ours = {paths[1] + "/_REPORT/.A001_report.pdf.0123456789ab.tmp",
                                  paths[0] + "/_REPORT/.tarvo_report.json.a0b1c2d3e4f5.tmp",
                                  paths[0] + "/ascmhl/.ascmhl_chain.xml.00ff00ff00ff.new.tmp"};
        const QStringList others = {paths[0] + "/_REPORT/.A001_report.pdf.tmp",
                                    paths[1] + "/_REPORT/notes.0123456789ab.tmp"};
        for (const QString& p : ours + others)
            tarvotest::writeFile(p, "half a file");
        if (k.htmlGone) {
            for (const QString& path : paths)
                ASSERT_TRUE(QFile::remove(path + "/_REPORT/" + TarvoReport::htmlName("A001", 1)));
        }

        JobConfig c = s.config();
        c.analyzeClips = false;
        c.appendInto = paths;
        auto finish = s.job(c);
        finish->printer = &PDFReport::shared();
        onWorker([&] { finish->run(); });
        const JobStatus st = finish->status();
        EXPECT_EQ(st.phase, JobStatus::Phase::done) << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();

        // The PDF that was there is kept as it was; the one written now is a PDF of the card with
        // its clip pictures.
        EXPECT_TRUE(tarvotest::readFile(pdfOf(paths[0])) == kept) << "the PDF report that was there was written again";
        const QString written = pdfOf(paths[1]);
        ASSERT_TRUE(QFileInfo::exists(written));
        EXPECT_TRUE(tarvotest::readFile(written).startsWith("%PDF-"));
        if (pdfimages)
            EXPECT_EQ(imagesIn(written), keptImages);

        // Only the temporary files of our writers are gone.
        for (const QString& p : ours)
            EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
        for (const QString& p : others)
            EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
        EXPECT_EQ(tmpFilesUnder(paths[0]).join(", ").toStdString(), "_REPORT/.A001_report.pdf.tmp");
        EXPECT_EQ(tmpFilesUnder(paths[1]).join(", ").toStdString(), "_REPORT/notes.0123456789ab.tmp");
    }
}
