// One backup is told once. The program told to quit while a backup writes its reports (a closed
// terminal's SIGHUP, SIGQUIT: Quit without a question) ends that backup as a backup ends: after a
// restart Today lists it once, verified, with no cancelled backup beside it, and the card's tile
// says nothing of a cancelled one. A backup whose copies are proven and whose reports were cut
// short (a kill) is listed once, "reports unfinished", and its tile offers Finish, which writes
// what is missing on every disk.
#include "JobsHarness.h"
#include "UiHarness.h"

#include "cards/HistoryStore.h"
#include "cards/LeftBehind.h"
#include "copy/Manifest.h"
#include "records/Report.h"

#include <QFileInfo>

#include <QTest>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace tarvoapp;
using namespace modeltest;

namespace {

// Writes the page as the "PDF"; the first print waits until the test lets it go.
class HeldPrinter : public tarvo::ReportPrinter {
public:
    void writeHTML(const QString& html, const QString& path, double) const override
    {
        {
            std::unique_lock guard(lock_);
            printing_ = true;
            // Bounded: a test that never lets it go fails on its own wait, not here.
            changed_.wait_for(guard, std::chrono::minutes(5), [&] { return released_; });
        }
        tarvotest::writeFile(path, html.toUtf8());
    }
    bool printing() const
    {
        std::lock_guard guard(lock_);
        return printing_;
    }
    void release()
    {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable bool printing_ = false;
    bool released_ = false;
};

bool windowSays(const uitest::WindowHarness& w, const QString& text)
{
    for (const auto& n : w.accessibleNodes())
        if (n.name.contains(text) && !n.rect.isEmpty()) return true;
    return false;
}

QString pdfOf(const QString& cardPath)
{
    return cardPath + "/_REPORT/" + tarvo::TarvoReport::pdfName(QFileInfo(cardPath).fileName(), 1);
}

} // namespace

TEST(QueueOneStory, AQuitDuringTheReportsLeavesOneBackupAndKilledReportsAreFinishedFromTheTile)
{
    JobsHarness h;
    // The day reports are printed on a queue of the program's that outlives this test: their
    // printer must outlive it too, so it is never freed.
    HeldPrinter& printer = *new HeldPrinter;
    h.printer = &printer;
    const QString card = h.card("R001", 3, 2 * 1024 * 1024);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    QStringList cardPaths;
    {
        AppModel& m = h.make();
        // The clip pass on, as the window starts a backup by default: the reports come after it.
        tarvo::AppSettings st = m.settings();
        st.analyzeClips = true;
        m.setSettings(st);
        h.ready(card, {d1, d2});
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
        m.start();
        ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
        const auto item = m.jobItems().front();
        ASSERT_TRUE(h.until([&] { return printer.printing() || item->isFinished(); }));
        ASSERT_FALSE(item->isFinished()) << "the backup ended before its reports";
        cardPaths = item->job->plan()->cardPaths();
        // The terminal closes: Quit, without a question, while the first PDF report is printed.
        bool ended = false;
        QObject::connect(&m, &AppModel::terminateNow, [&] { ended = true; });
        EXPECT_EQ(m.quitWithoutQuestion(), AppModel::TerminateReply::cancel);
        printer.release();
        ASSERT_TRUE(h.until([&] { return ended; })) << "the quit did not end by itself";
        EXPECT_EQ(item->job->status().phase, tarvo::JobStatus::Phase::done);
    }
    ASSERT_EQ(cardPaths.size(), 2);
    for (const QString& path : cardPaths) {
        EXPECT_TRUE(QFile::exists(pdfOf(path))) << path.toStdString();
        EXPECT_TRUE(tarvo::ManifestFile::closes(tarvo::ManifestFile::read(path), 1)) << path.toStdString();
    }
    EXPECT_TRUE(tarvo::LeftBehind::load(h.tmp.file("support")).isEmpty());

    {
        // The program starts again: one backup, verified, and nothing cancelled.
        AppModel& m = h.make();
        h.ready(card, {d1, d2});
        if (::testing::Test::HasFatalFailure()) return;
        const auto today = m.today();
        ASSERT_TRUE(today);
        ASSERT_EQ(today->rows.size(), 1);
        EXPECT_EQ(today->rows[0].status, "\u2713 2 copies verified \u00b7 safe to format");
        EXPECT_FALSE(today->summary.contains("cancelled")) << today->summary.toStdString();
        const auto line = m.historyLine(card);
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->first.endsWith(" \u2014 verified, safe to format")) << line->first.toStdString();
        EXPECT_FALSE(line->first.contains("cancelled")) << line->first.toStdString();
    }

    // A run killed after the first disk's PDF report: the history holds its copies proven and its
    // reports unfinished, the second disk has no PDF report.
    const tarvo::HistoryStore store(h.tmp.file("support"), 5.0, 5000);
    const QList<tarvo::HistoryEntry> entries = store.load();
    ASSERT_EQ(entries.size(), 1);
    ASSERT_EQ(store.update(entries[0].id, std::nullopt,
                           [](const std::optional<tarvo::HistoryEntry>& e) {
                               tarvo::HistoryEntry entry = *e;
                               entry.reportsUnfinished = true;
                               return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                                   {entry, std::nullopt});
                           }),
              tarvo::HistoryWrite::written);
    ASSERT_TRUE(QFile::remove(pdfOf(cardPaths[1])));

    AppModel& m = h.make();
    h.ready(card, {d1, d2});
    if (::testing::Test::HasFatalFailure()) return;
    const auto today = m.today();
    ASSERT_TRUE(today);
    ASSERT_EQ(today->rows.size(), 1);
    EXPECT_EQ(today->rows[0].status, "! 2 copies verified \u00b7 reports unfinished");
    const auto line = m.historyLine(card);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->first.endsWith(" \u2014 verified, but its reports are unfinished; it can be finished"))
        << line->first.toStdString();
    EXPECT_EQ(line->second, tarvo::HistoryTone::warning);
    EXPECT_EQ(m.appendText(card).value_or(""), "Finish interrupted backup (writes its reports)");

    // The window: the tile's line, its Finish, and Today's one row.
    AppModel* model = &m;
    uitest::WindowHarness ui(model, [model] { return model->shouldTerminate() == AppModel::TerminateReply::now; });
    QString error;
    ASSERT_TRUE(ui.load(&error)) << error.toStdString();
    ASSERT_TRUE(waitFor([&] {
        ui.settle();
        return windowSays(ui, "verified, but its reports are unfinished");
    })) << "the card's tile does not say its reports are unfinished";
    ASSERT_TRUE(waitFor([&] {
        ui.settle();
        return windowSays(ui, "2 copies verified \u00b7 reports unfinished");
    })) << "Today does not list the backup with its reports unfinished";
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        ui.grab().save(QString::fromLocal8Bit(dir) + "/reports-unfinished-tile.png");
    QQuickItem* button = ui.item(QStringLiteral("appendButton"));
    ASSERT_TRUE(button) << "the tile shows no Finish button";
    EXPECT_EQ(button->property("text").toString(), "Finish");
    QTest::mouseClick(ui.window(), Qt::LeftButton, {}, button->mapToScene(QPointF(8, button->height() / 2)).toPoint());
    ui.settle();
    ASSERT_TRUE(m.appendChosen(card));
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();
    QTest::keyClick(ui.window(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(h.until([&] { return m.jobItems().size() == 1 && m.jobItems()[0]->isFinished(); }))
        << "Ctrl+Enter started no finish";
    const tarvo::JobStatus done = m.jobItems()[0]->job->status();
    EXPECT_EQ(done.phase, tarvo::JobStatus::Phase::done) << done.error.value_or("").toStdString();
    EXPECT_TRUE(done.safeToFormat) << done.warning.value_or("").toStdString();
    for (const QString& path : cardPaths) EXPECT_TRUE(QFile::exists(pdfOf(path))) << path.toStdString();
    ASSERT_TRUE(h.until([&] {
        const auto t = m.today();
        return t && t->rows.size() == 1 && t->rows[0].status == "\u2713 2 copies verified \u00b7 safe to format";
    })) << "Today does not list the finished backup once, verified";
    ASSERT_TRUE(waitFor([&] {
        ui.settle();
        return windowSays(ui, "2 copies verified \u00b7 safe to format");
    }));
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        ui.grab().save(QString::fromLocal8Bit(dir) + "/reports-finished-from-the-tile.png");
}
