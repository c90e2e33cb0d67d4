// A Quit during a copy keeps the files the copy finished. The card's tile says, before the
// program ends and after it starts again, how many finished files stay where, and that the next
// backup goes to a new folder beside them; the card history still holds no record of the
// cancelled backup, and Today counts it apart from the cards, as the day report does.
#include "JobsHarness.h"
#include "UiHarness.h"

#include "cards/HistoryStore.h"
#include "cards/LeftBehind.h"
#include "reports/DayReport.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

const QString leftNote = "A cancelled backup of this card left 2 finished files";

bool windowSays(const uitest::WindowHarness& w, const QString& start)
{
    for (const auto& n : w.accessibleNodes())
        if (n.name.contains(start) && !n.rect.isEmpty()) return true;
    return false;
}

} // namespace

// Made-up files with the clip pass off, or real clips with the program's defaults (clip analysis,
// the day report), as a fresh user quits and starts again.
class LeftBehindRestart : public MadeUpOrDefaults {};

TEST_P(LeftBehindRestart, TheTileSaysWhatAQuitBackupLeftAfterARestart)
{
    JobsHarness h;
    constexpr int files = 3;
    const auto held = h.gatedCard("R001", files, 4 * 1024 * 1024, GetParam());
    if (!held) return;
    GatedCard& gated = *held;
    const QString card = gated.path;
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    QStringList cardPaths;
    {
        AppModel& m = h.make(GetParam());
        h.ready(card, {d1, d2});
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
        m.start();
        ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
        const auto item = m.jobItems().front();
        ASSERT_TRUE(h.heldAtTheLastClip(item, files));
        cardPaths = item->job->plan()->cardPaths();
        // Quit, answered "Quit": the job is cancelled and the program ends once it cleaned up.
        bool ended = false;
        QObject::connect(&m, &AppModel::terminateNow, [&] { ended = true; });
        ASSERT_EQ(m.shouldTerminate(), AppModel::TerminateReply::cancel);
        ASSERT_TRUE(m.quitAsking());
        m.answerQuit(true);
        gated.release();
        ASSERT_TRUE(h.until([&] { return ended; })) << "the quit did not end by itself";
        // The tile reads the backup as running until the card history, read again after its end,
        // has come; the quit does not wait for that read (with the defaults it comes after it).
        std::optional<std::pair<QString, tarvo::HistoryTone>> before;
        EXPECT_TRUE(h.until([&] {
            before = m.historyLine(card);
            return before && before->first.contains(leftNote);
        })) << (before ? before->first.toStdString() : "no line");
    }

    // The program starts again over the same support folder; the card is put in again.
    AppModel& m = h.make(GetParam());
    h.ready(card, {d1, d2});
    if (::testing::Test::HasFatalFailure()) return;
    const auto line = m.historyLine(card);
    ASSERT_TRUE(line) << "the tile says nothing of the folder the cancelled backup left";
    EXPECT_EQ(line->second, tarvo::HistoryTone::warning);
    const QString expected = leftNote + " (";
    EXPECT_TRUE(line->first.startsWith(expected)) << line->first.toStdString();
    EXPECT_TRUE(line->first.endsWith(" \u2014 this backup goes to a new folder beside it.")) << line->first.toStdString();
    // The rule stands: the card history holds no record of the cancelled backup.
    const tarvo::HistoryStore store(h.tmp.file("support"), 5.0, 5000);
    EXPECT_TRUE(store.load().isEmpty());
    // Today counts the cancelled backup apart from the cards, as the day report of a disk does.
    const auto today = m.today();
    ASSERT_TRUE(today);
    EXPECT_EQ(today->summary, "0 cards \u00b7 0 B \u00b7 1 cancelled");
    // And lists it where it counts it, with what each disk holds.
    ASSERT_EQ(today->rows.size(), 1);
    EXPECT_EQ(today->rows[0].cardName, "R001");
    EXPECT_TRUE(today->rows[0].status.startsWith("! cancelled \u00b7 2 of 3 files on ")) << today->rows[0].status.toStdString();
    EXPECT_EQ(today->rows[0].status.count("2 of 3 files on "), 2) << today->rows[0].status.toStdString();
    const QList<tarvo::LeftFolder> note = tarvo::LeftBehind::load(h.tmp.file("support"));
    ASSERT_EQ(note.size(), 1);
    ASSERT_EQ(note[0].disks.size(), 2);
    for (const tarvo::LeftDisk& d : note[0].disks) EXPECT_EQ(d.files, 2) << d.root.toStdString();
    const tarvo::DayTally day = tarvo::DayReport::load(tarvo::parentFolder(cardPaths[0])).tally();
    EXPECT_EQ(day.cards, 0);
    EXPECT_EQ(day.cancelled, 1);

    // The window shows it on the card's tile.
    AppModel* model = &m;
    uitest::WindowHarness w(model, [model] { return model->shouldTerminate() == AppModel::TerminateReply::now; });
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    ASSERT_TRUE(waitFor([&] {
        w.settle();
        return windowSays(w, leftNote);
    })) << "the card's tile does not show the note";
    ASSERT_TRUE(waitFor([&] {
        w.settle();
        return windowSays(w, "cancelled \u00b7 2 of 3 files on ");
    })) << "Today lists no row for the cancelled backup";
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        w.grab().save(QString::fromLocal8Bit(dir) + "/left-behind-after-restart.png");
}

INSTANTIATE_TEST_SUITE_P(MadeUpAndDefaults, LeftBehindRestart, testing::Values(Settings::madeUp, Settings::defaults),
                         settingsName);
