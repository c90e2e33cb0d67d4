// The verdict of a backed-up card in Today's rows and in the card history, in the real window at
// 1600 pixels wide and at its narrowest: every verdict is read in full on its row (it says whether
// the card may be formatted), however long it is, and so is the line of its files and disks (the
// disks say where the card is); no row runs into the next.
#include "UiHarness.h"
#include "UiImageCompare.h"

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QQuickItem>
#include <gtest/gtest.h>

namespace {

// Verdicts as the history writes them, the longest kinds among them.
const QStringList verdicts = {
    QString::fromUtf8("\u2713 2 copies verified \u00b7 safe to format"),
    QString::fromUtf8("! not verified \u00b7 do not format"),
    QString::fromUtf8("\u2715 Verify backup later: 3 files damaged on SHUTTLE-A \u00b7 verified at the backup"),
    QString::fromUtf8("\u2715 Verified on RAID-B; SHUTTLE-A failed: DCIM/100CANON/C0042.MP4: No space left on device"),
    QString::fromUtf8("\u2715 Copied to RAID-B and TRAVEL-C; SHUTTLE-A failed: the disk stopped answering while "
                      "DCIM/100CANON/C0042.MP4 was written (Input/output error)"),
};

// The files and the disks of each row, as the history writes them: a disk's name is the last part
// of its folder, and long ones are common.
const QStringList details = {
    QString::fromUtf8("48 files \u00b7 SHUTTLE-A, RAID-B"),
    QString::fromUtf8("3 files \u00b7 RAID_SHUTTLE_01, BACKUP_B"),
    QString::fromUtf8("212 files \u00b7 RAID_SHUTTLE_01, BACKUP_B, TRAVEL_C \u00b7 project Night shoot"),
    QString::fromUtf8("1 file \u00b7 SAMSUNG_T7_SHIELD_2TB, LACIE_RUGGED_SSD_PRO_4TB"),
    QString::fromUtf8("1204 files \u00b7 DIT_CART_RAID_PRIMARY_VOLUME_2026"),
};

QVariantMap day(const QString& idPrefix)
{
    QVariantList rows;
    for (int i = 0; i < verdicts.size(); ++i)
        rows << QVariantMap {{"id", idPrefix + QString::number(i)},
                             {"cardName", QStringLiteral("A%1_C001").arg(i + 1, 3, 10, QLatin1Char('0'))},
                             {"detail", details[i]},
                             {"size", "128 GB"},
                             {"time", "14:03"},
                             {"status", verdicts[i]},
                             {"tone", i == 0 ? "success" : i == 1 ? "warn" : "dangerText"},
                             {"canDismiss", false}};
    return {{"title", "Today"}, {"summary", QStringLiteral("5 cards")}, {"rows", rows}};
}

// Each shown row's text of the item `name` stands whole inside its row: one of `texts` each.
void expectWholeTexts(const uitest::WindowHarness& h, const QString& name, const QStringList& texts)
{
    SCOPED_TRACE(name.toStdString());
    const auto rows = uitest::shownItems(h.window()->contentItem(), QStringLiteral("historyRow"));
    ASSERT_EQ(rows.size(), size_t(texts.size()));
    QStringList seen;
    for (QQuickItem* row : rows) {
        QQuickItem* status = uitest::findItem(row, name);  // the verdict, or the files and disks
        ASSERT_TRUE(status);
        const QString text = status->property("text").toString();
        seen << text;
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(status->property("truncated").toBool());
        EXPECT_LE(status->property("contentWidth").toReal(), status->width() + 0.5);
        // It wraps between its words, never inside one: each word fits on a line of its own.
        const QFontMetricsF metrics(status->property("font").value<QFont>());
        for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            EXPECT_LE(metrics.horizontalAdvance(word), status->width() + 0.5) << "broken inside: " << word.toStdString();
        const QRectF inRow = status->mapRectToItem(row, QRectF(0, 0, status->width(), status->property("contentHeight").toReal()));
        EXPECT_GE(inRow.top(), -0.5);
        EXPECT_LE(inRow.bottom(), row->height() + 0.5) << "the text runs past its row";
        // And on screen: the part of the window the row leaves it.
        const QRectF shown = status->mapRectToScene(QRectF(0, 0, status->width(), status->height()));
        EXPECT_LE(shown.right(), h.window()->width() + 0.5);
    }
    for (const QString& v : texts) EXPECT_TRUE(seen.contains(v)) << v.toStdString();
}

// Every shown row's verdict and its files and disks stand whole inside their row, and the rows
// follow one another.
void expectWholeVerdicts(const uitest::WindowHarness& h, const char* where)
{
    SCOPED_TRACE(where);
    for (const auto& [name, texts] : {std::pair {"historyStatus", verdicts}, std::pair {"historyDetail", details}})
        expectWholeTexts(h, QString::fromLatin1(name), texts);
}

void saveShot(const uitest::WindowHarness& h, const QString& name)
{
    QDir().mkpath(uitest::artifactFolder());
    h.grab().save(uitest::artifactFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Today's and the card history's rows at a window `width` pixels wide (0: the narrowest the
// window allows), each read in full, and a shot of each named after `shot`.
void expectRowsReadWholeAt(int width, const QString& shot)
{
    uitest::WindowHarness h;
    h.model.todayDay = day(QStringLiteral("today-"));
    h.model.historyDayList = {day(QStringLiteral("history-"))};
    QString error;
    ASSERT_TRUE(h.load(&error)) << error.toStdString();
    if (width == 0) width = h.window()->minimumWidth();
    ASSERT_GT(width, 0);
    h.window()->resize(width, std::max(h.window()->minimumHeight(), 1000));
    ASSERT_TRUE(uitest::waitUntil([&] { return h.window()->width() == width; }, "the window at its width"));
    h.settle();
    expectWholeVerdicts(h, "Today");
    saveShot(h, shot.arg(QStringLiteral("today")));

    h.model.set("queueTab", QStringLiteral("history"));
    h.settle();
    expectWholeVerdicts(h, "card history");
    saveShot(h, shot.arg(QStringLiteral("history")));
}

} // namespace

TEST(HistoryVerdictWindow, TodaysAndTheHistorysVerdictsAreReadInFullAt1600PixelsWide)
{
    expectRowsReadWholeAt(1600, QStringLiteral("history-verdicts-%1-1600"));
}

// At the narrowest the window allows, the queue column is about half as wide: the verdicts and the
// disks wrap onto more lines, and every row grows to hold them.
TEST(HistoryVerdictWindow, TodaysAndTheHistorysRowsAreReadInFullInTheNarrowestWindow)
{
    expectRowsReadWholeAt(0, QStringLiteral("history-rows-%1-narrowest"));
}
