// The card PDF of a backup a Finish found a copy of bad tells it, as pdftotext reads it: the run
// stopped in its reports (one disk's PDF written, saying the card was verified, the other's not),
// one byte of a copy changed on the second disk, then Finish: both disks' PDFs name that disk
// failed and that file, and neither says the card is verified or safe to format.

#include "PdfCheck.h"

#include "copy/Manifest.h"
#include "job/JobFixture.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarvo;
using namespace reportstest;

namespace {

// The card folder as a run stopped before its end leaves it: its manifest closes no generation.
void dropEndRecords(const QString& cardPath)
{
    const QString path = ManifestFile::path(cardPath);
    QByteArray kept;
    for (const QByteArray& line : tarvotest::readFile(path).split('\n'))
        if (!line.isEmpty() && !line.contains("\"end\""))
            kept += line + '\n';
    tarvotest::writeFile(path, kept);
}

} // namespace

TEST(FindingPdf, TheCardPdfsAfterAFinishFoundACopyChangedSayThatDiskFailed)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    jobtest::JobSetup s;
    JobConfig c = s.config();
    c.analyzeClips = false;
    {
        auto job = s.job(c);
        job->printer = &PDFReport::shared();
        onWorker([&] { job->run(); });
        ASSERT_TRUE(job->status().safeToFormat) << job->status().warning.value_or("").toStdString();
    }
    const QString pdfName = "/_REPORT/" + TarvoReport::pdfName("A001", 1);
    ASSERT_TRUE(pdfText(s.cardPaths()[0] + pdfName).simplified().contains("safe to eject and format"));
    // Stopped after the first disk's PDF: the second has none, neither manifest closes the run,
    // and this computer keeps no word of it.
    ASSERT_TRUE(QFile::remove(s.cardPaths()[1] + pdfName));
    for (const QString& cardPath : s.cardPaths())
        dropEndRecords(cardPath);
    ASSERT_TRUE(QDir(s.history).removeRecursively());
    const QString changed = QStringLiteral("PRIVATE/M4ROOT/CLIP/C0002.MP4");
    {
        QFile f(s.cardPaths()[1] + "/" + changed);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(100));
        ASSERT_TRUE(f.putChar('\x7f'));
    }

    c.appendInto = s.cardPaths();
    auto finish = s.job(c);
    finish->printer = &PDFReport::shared();
    onWorker([&] { finish->run(); });
    EXPECT_FALSE(finish->status().safeToFormat);
    for (const QString& cardPath : s.cardPaths()) {
        SCOPED_TRACE(cardPath.toStdString());
        const QString text = pdfText(cardPath + pdfName);
        ASSERT_FALSE(text.isEmpty()) << "no PDF report";
        const QString flat = text.simplified();
        EXPECT_TRUE(flat.contains("FAILED")) << text.toStdString();
        EXPECT_TRUE(flat.contains("d2 failed: " + changed + " no longer matches")) << text.toStdString();
        EXPECT_TRUE(flat.contains("do not format the card")) << text.toStdString();
        EXPECT_FALSE(flat.contains("safe to eject", Qt::CaseInsensitive)) << text.toStdString();
        EXPECT_FALSE(flat.contains("safe to format", Qt::CaseInsensitive)) << text.toStdString();
        EXPECT_FALSE(flat.contains("VERIFIED")) << text.toStdString();
    }
}
