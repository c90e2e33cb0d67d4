// The summary page keeps its own words in order around names that hold a right-to-left override:
// in the slate cells (clip, then "time-of-day TC") and in the warnings (card, then its date), where
// words follow a name inside one cell. Checked on the printed page itself, through pdftotext.

#include "Fixtures.h"
#include "PdfCheck.h"

#include "reports/PDFReport.h"
#include "reports/SummaryReport.h"
#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QChar kOverride(0x202E);
const QDateTime kStart(QDate(2026, 3, 5), QTime(9, 0, 0), QTimeZone::utc());
const QDateTime kNow(QDate(2026, 3, 6), QTime(14, 30, 12), QTimeZone::utc());
const QString kDay = "2026-03-05";

// Two cards of one day, their clips and a failed file named with an override; an ALEXA, so that
// the slate cells end in "time-of-day TC".
SummaryModel hostileSummary(const tarvotest::TempDir& dir)
{
    QList<SummaryInput> inputs;
    for (const QString& name : {QString("A001"), QString("B001")}) {
        const QString card = dir.path() + "/disk/" + kDay + "/" + name + kOverride + "x";
        TarvoReport r = cardReport(name + kOverride + "x", kDay, {card}, kStart, 3);
        r.files[0].path = QString("Clips/F") + kOverride + "vom.exe";
        r.files[0].destinations = {"failed"};
        r.verified = false;
        r.clips = {clip(name + "C001" + kOverride + "vom", "ALEXA Mini", 10, "01:00:00:00"),
                   clip(name + "C002" + kOverride + "vom", "ALEXA Mini", 5, "01:00:10:00")};
        writeReport(card, r);
        inputs << SummaryInput::ofFolder(card);
    }
    return SummaryReport::load(inputs, {dir.file("local")});
}

} // namespace

// On the page every name sits in a bdi element, as on the card and day pages: the Unicode
// isolates of plain text are not used there.
TEST(SummaryNames, ThePageIsolatesNamesInBdiElements)
{
    tarvotest::TempDir dir;
    const SummaryModel model = hostileSummary(dir);
    ASSERT_EQ(model.cards.size(), 2);
    const QString page = SummaryReport::html(model, true, std::nullopt, kNow);
    // The override inside the name is closed beside it: the name reads in its stored order.
    EXPECT_TRUE(page.contains("<bdi>A001C001" + QString(kOverride) + QChar(0x202C) + "vom</bdi> · time-of-day TC"))
        << page.toStdString();
    EXPECT_FALSE(page.contains(QChar(0x2068))) << "names isolated by the characters of plain text";
    EXPECT_EQ(tarvotest::unisolatedDirectionControl(page), QString());
}

TEST(SummaryNames, ThePrintedPageKeepsItsOwnWordsInOrder)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    const SummaryModel model = hostileSummary(dir);
    ASSERT_EQ(model.cards.size(), 2);
    const QString pdf = dir.file("summary.pdf");
    PDFReport::shared().writeHTML(SummaryReport::html(model, true, std::nullopt, kNow), pdf, 60);
    const QString text = pdfText(pdf);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.contains("time-of-day TC")) << text.toStdString();
    EXPECT_FALSE(text.contains("CT yad-fo-emit")) << text.toStdString();
    EXPECT_TRUE(text.contains("file failed")) << text.toStdString();
    EXPECT_FALSE(text.contains("deliaf elif")) << text.toStdString();
}
