// Names on the day and summary pages (cards, folders, disks, clips, cameras, projects, failed
// files in the notes) are isolated, so that a right-to-left override in one cannot turn the
// page's own words around it.

#include "Fixtures.h"
#include "PdfCheck.h"

#include "records/HTMLReport.h"
#include "reports/DayReport.h"
#include "reports/PDFReport.h"
#include "reports/SummaryReport.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QChar kOverride(0x202E);
const QDateTime kStart(QDate(2026, 3, 5), QTime(9, 0, 0), QTimeZone::utc());
const QDateTime kNow(QDate(2026, 3, 6), QTime(14, 30, 12), QTimeZone::utc());
const QString kDay = "2026-03-05";

QString hostile(const QString& start)
{
    return start + kOverride + "vom.exe";
}

} // namespace

TEST(ReportNames, DayAndSummaryPagesIsolateEveryName)
{
    tarvotest::TempDir dir;
    const QString day = dir.path() + "/" + hostile("disk") + "/" + kDay;
    QStringList folders;
    for (const QString& name : {hostile("A001"), hostile("B001")}) {
        const QString card = day + "/" + name;
        TarvoReport r = cardReport(name, kDay, {card}, kStart, 3);
        r.project = hostile("Project");
        r.files[0].destinations = {"failed"};
        r.verified = false;
        r.clips = {clip(hostile("C001"), hostile("Camera"), 10, "01:00:00:00"),
                   clip(hostile("C002"), hostile("Camera"), 5, "01:00:10:00")};
        r.clips[0].lut = LutUse{"builtin", "rec", hostile("Look"), "why", std::nullopt};
        writeReport(card, r);
        folders << card;
    }

    const DayModel dayModel = DayReport::load(day);
    SummaryModel summary = SummaryReport::load({SummaryInput::ofFolder(folders[0]), SummaryInput::ofFolder(folders[1])},
                                               {dir.file("local")});
    ASSERT_EQ(summary.cards.size(), 2);
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"day report", DayReport::html(dayModel, false, kNow)},
        {"printed day report", DayReport::html(dayModel, true, kNow)},
        {"summary report", SummaryReport::html(summary, false, std::nullopt, kNow)},
        {"printed summary report", SummaryReport::html(summary, true, std::nullopt, kNow)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.text.contains(kOverride));
        EXPECT_EQ(tarvotest::unisolatedDirectionControl(c.text), QString());
    }
    // The notes name the failed files, each isolated.
    const auto problems = DayReport::problems(dayModel);
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_EQ(tarvotest::unisolatedDirectionControl(problems[0].text), QString()) << problems[0].text.toStdString();
}

// What the printed page shows, read back from the PDF by an independent tool: the names read in
// the order they are stored, the override inside them turning nothing, not even the name itself.
TEST(ReportNames, ANameWithAnOverrideReadsInItsStoredOrderInThePdf)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    const QString card = dir.path() + "/disk/" + kDay + "/A001";
    TarvoReport r = cardReport(hostile("A001"), kDay, {card}, kStart, 3);
    r.clips = {clip(hostile("C001"), "Camera", 10, "01:00:00:00")};
    // A thumbnail, so that the clip's name stands beside a picture as it does in the window.
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");
    r.clips[0].thumbnails = {Thumbnail{jpeg, "01:00:05:00"}};
    const QString pdf = dir.file("report.pdf");
    PDFReport::shared().writeHTML(HTMLReport::render(r, true, kNow), pdf, 60);
    // The text in the order the glyphs stand on the page; the direction controls have no glyph.
    QString text;
    for (const QChar c : pdfText(pdf))
        if (c.category() != QChar::Other_Format) text += c;
    for (const char* name : {"A001", "C001"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(text.contains(QString(name) + "vom.exe")) << text.toStdString();
        EXPECT_FALSE(text.contains(QString(name) + "exe.mov")) << "drawn reversed: " << text.toStdString();
    }
    // Kept to be looked at when asked for.
    if (const QString keep = qEnvironmentVariable("KESTRIX_KEEP_PDF"); !keep.isEmpty()) QFile::copy(pdf, keep);
}
