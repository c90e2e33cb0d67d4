// Every record of a backup on every disk tells the verdict the job ended with, also when a disk is
// given up in the report step. The disk (the FUSE gate) holds the look at its card PDF: the job
// gives it up within its bound and ends with the other disk verified, and that disk's records
// (JSON, text, HTML and the card PDF written before the disk was given up) name the failed disk
// and none says the card is safe. The held disk keeps the reports it wrote before it held, which
// said what was known then; once it answers again, the next job that reaches it writes them again
// from the verdict, its card PDF too.

#include "JobFixture.h"

#include "foundation/AppSupport.h"
#include "platform/DiskDoor.h"
#include "records/RecordsOwed.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

constexpr int heldFor = 3 * 60 * 1000;
constexpr double stallTime = 2;

// Every record of the card folder tells that the second disk failed, and none that the card is
// safe: the JSON (by its own keys as well), the text, the HTML and the PDF.
void expectRecordsTellTheFailure(const QString& cardPath)
{
    SCOPED_TRACE(cardPath.toStdString());
    const QString dir = cardPath + "/_REPORT/";
    const QByteArray json = tarvotest::readFile(dir + TarvoReport::jsonName(1));
    const TarvoReport r = TarvoReport::fromJson(QJsonDocument::fromJson(json).object());
    ASSERT_EQ(r.destinations.size(), 2);
    EXPECT_FALSE(r.destinations[0].failure);
    EXPECT_TRUE(r.destinations[1].failure) << json.toStdString();
    EXPECT_FALSE(r.safeToFormat());
    EXPECT_FALSE(r.safeToFormatSeconds);
    const QString text = QString::fromUtf8(tarvotest::readFile(dir + TarvoReport::textName(1)));
    EXPECT_TRUE(text.startsWith(QString::fromUtf8("OFFLOAD REPORT \u2014 FAILED"))) << text.toStdString();
    for (const QString& page : {dir + TarvoReport::htmlName("A001", 1), dir + TarvoReport::pdfName("A001", 1)}) {
        SCOPED_TRACE(page.toStdString());
        ASSERT_TRUE(QFileInfo(page).isFile());
        const QString html = QString::fromUtf8(tarvotest::readFile(page));
        EXPECT_TRUE(html.contains("<span class=\"badge bad\">FAILED</span>")) << html.left(3000).toStdString();
        EXPECT_FALSE(html.contains("safe to eject", Qt::CaseInsensitive)) << html.left(3000).toStdString();
        EXPECT_FALSE(html.contains("safe to format after", Qt::CaseInsensitive));
    }
}

} // namespace

TEST(JobGivenUpRecords, ADiskGivenUpInTheReportStepLeavesEveryRecordTellingTheVerdict)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    JobSetup s;
    const QString good = s.tmp.file("DEST_A");
    const QString gated = s.tmp.file("DEST_G");
    const QString backing = s.tmp.file("backing");
    QDir().mkpath(good);
    QDir().mkpath(backing);
    tarvotest::GateCard gate(backing, gated, s.tmp.file("hold"), tarvotest::GateCard::Stall::count,
                             "getattr =/2024-05-01/A001/_REPORT/A001_report.pdf", 1, true);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();

    JobConfig config = s.config();
    config.destRoots = {good, gated};
    config.analyzeClips = false;
    {
        auto job = s.job(config);
        job->engine().options.stallTimeout = stallTime;
        deaddisk::Watchdog watchdog(gate, heldFor);
        job->run();
        const bool waited = watchdog.fired();
        watchdog.stop();
        EXPECT_FALSE(waited) << "the job waited on the held disk";
        ASSERT_TRUE(gate.waitStalled(0)) << "the look at the card PDF was never held";
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.safeToFormat);
        ASSERT_EQ(st.diskFailures.size(), 2);
        EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
        EXPECT_FALSE(st.diskFailures[1].isEmpty());
    }
    // The good disk: its card PDF, printed before the other disk was given up, tells it as well.
    expectRecordsTellTheFailure(good + "/2024-05-01/A001");

    // The held disk answers again. What it wrote before it held said what was known then.
    gate.release();
    ASSERT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(gated); }, 60000));
    gate.settle();
    const QString heldCard = backing + "/2024-05-01/A001";
    ASSERT_TRUE(QFileInfo(heldCard + "/_REPORT/" + TarvoReport::jsonName(1)).isFile());

    // The next job that reaches that disk (a backup of another card onto the same disks) writes
    // its records again from the verdict first.
    tarvotest::writeFile(s.tmp.file("card2") + "/DCIM/100CANON/IMG_0002.CR3", tarvotest::randomBytes(kChunk + 3, 5));
    JobConfig next = config;
    next.source = s.tmp.file("card2");
    next.cardName = QStringLiteral("B002");
    auto later = s.job(next);
    later->run();
    EXPECT_EQ(later->status().phase, P::done) << later->status().error.value_or("").toStdString();
    expectRecordsTellTheFailure(heldCard);
    // Taken once: nothing is owed there any more.
    EXPECT_TRUE(RecordsOwed::at(AppSupport::folder(), gated).isEmpty());
}
