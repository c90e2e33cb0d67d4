// A backup in progress here, through the real model and window: its card history entry says
// "unfinished" while it runs (its start record does, so that a run killed midway can be finished,
// and a finish goes on from the same entry), and the card history is read again in the middle of
// the run. The card's tile, Today's row and the card history's row say the backup runs, and none
// offers Finish, Append or putting it aside; at the end the card reads as backed up. The window's
// part runs on a real X server: the parent starts this program again under xvfb-run with only
// that part selected.

#include "JobsHarness.h"
#include "UiHarness.h"
#include "UiImageCompare.h"

#include "cards/HistoryStore.h"
#include "copy/CopyFaults.h"
#include "job/Job.h"
#include "texts/CardTexts.h"
#include "texts/QueueTexts.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

using uitest::shownItems;

namespace {

constexpr const char* childFlag = "KESTRIX_RUNNINGCARD_X11_CHILD";
// A clip beyond the gate's first megabyte: the run is held in its last clip until released.
constexpr qint64 clipSize = 3 * 1024 * 1024;
const QString day = QStringLiteral("2026-12-13");

// Dies after the first block of the card's second clip, as a killed process would.
class DieInTheSecondClip : public tarvo::CopyFaults {
public:
    bool crashAfterBlock(int file, int64_t) override { return file == 1; }
};

// What the card history on this computer holds of the card, as written.
std::optional<tarvo::HistoryEntry> storedEntry(const QString& supportFolder, const QString& cardName)
{
    for (const tarvo::HistoryEntry& e : tarvo::HistoryStore(supportFolder, 5, 5000).peek())
        if (e.cardName == cardName) return e;
    return std::nullopt;
}

// Today's row of the card, as the window reads it.
QVariantMap todayRow(AppModel& m, const QString& cardName)
{
    const QVariantList rows = m.todayDayMap().value(QStringLiteral("rows")).toList();
    for (const QVariant& r : rows)
        if (r.toMap().value(QStringLiteral("cardName")).toString() == cardName) return r.toMap();
    return {};
}

// A card on the gate backed up to two disks of its own, its run held in its last clip: a new
// backup, or the finish of a backup killed in its second clip. The card history is read again once
// the run's entry stands in it, and the card read again with it.
struct HeldRun {
    JobsHarness h;
    std::unique_ptr<GatedCard> gated;
    QString card;
    QStringList roots;
    std::shared_ptr<JobItem> item;
    QString entryId;

    // False (skipped or failed) where it could not be made.
    // `readAgain`: the test reads the card history again itself once the run's entry stands in it;
    // without it, what the window reads by itself.
    // `settings`: made-up ones over made-up files, or the defaults over real clips (the killed
    // backup then ran with the clip pass and the day report on, as a fresh user's does).
    bool start(const QString& name, bool finish, bool readAgain = true, Settings settings = Settings::madeUp)
    {
        gated = h.gatedCard(name, 3, clipSize, settings);
        if (!gated) return false;
        card = gated->path;
        roots = {h.dest(QStringLiteral("disk1")), h.dest(QStringLiteral("disk2"))};
        if (h.mounts.size() < 2) {
            [] { GTEST_SKIP() << "mounting tmpfs destinations is refused here"; }();
            return false;
        }
        if (finish) {
            tarvo::JobConfig c(card, roots);
            c.cardName = name;
            c.date = day;
            c.historyFolder = h.tmp.file(QStringLiteral("support"));
            if (settings == Settings::madeUp) {
                c.analyzeClips = false;
                c.dayReport = false;
            }
            auto killed = tarvo::TarvoJob::make(c);
            killed->engine().setFaults(std::make_shared<DieInTheSecondClip>());
            // The killed run reads ahead into the last clip before it dies, and its end waits for
            // that read: a real clip is held at its very first read, so the gate lets this run
            // through and holds again for the run that finishes it.
            gated->release();
            killed->run();
            gated->gate->hold();
            EXPECT_EQ(killed->status().error.value_or(QString()), QStringLiteral("simulated crash"));
            if (killed->status().error.value_or(QString()) != QStringLiteral("simulated crash")) return false;
        }
        AppModel& m = h.make(settings);
        h.ready(card, roots);
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return false;
        if (finish) {
            EXPECT_TRUE(m.appendIsResume(card)) << "the killed backup is offered to be finished";
            m.setAppend(card, true);
            EXPECT_TRUE(m.appendChosen(card));
        }
        m.start();
        EXPECT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
        if (m.jobItems().size() != 1u) return false;
        item = m.jobItems().front();
        EXPECT_EQ(item->job->config().appendInto.has_value(), finish);
        // The run at work, and its entry on this computer: the start record of a new backup, the
        // killed run's record for a finish.
        std::optional<tarvo::HistoryEntry> stored;
        EXPECT_TRUE(h.until([&] {
            stored = storedEntry(h.tmp.file(QStringLiteral("support")), name);
            return (stored && stored->unfinished && !item->cardFolders.isEmpty()
                    && item->status().phase != tarvo::JobStatus::Phase::waiting)
                   || item->isFinished();
        }));
        if (!stored || item->isFinished()) {
            ADD_FAILURE() << "the run ended while its card was held at the gate";
            return false;
        }
        entryId = stored->id;
        if (!readAgain) return true;
        // The card history read again in the middle of the run, and the card with it.
        m.loadHistory();
        EXPECT_TRUE(h.until([&] {
            if (!m.history()) return false;
            bool there = false;
            const QList<tarvo::HistoryEntry> history = *m.history();
            for (const tarvo::HistoryEntry& e : history) there = there || e.id == entryId;
            const auto insight = m.insights().constFind(card);
            return there && !m.isInspecting(card) && insight != m.insights().constEnd() && insight->match
                   && insight->match->entry.id == entryId;
        })) << "the card was not read again with the history";
        EXPECT_FALSE(item->isFinished()) << "the run is held at the gate";
        return !::testing::Test::HasFatalFailure() && !item->isFinished();
    }

    // Lets the run go and waits for its end and everything after it.
    bool end()
    {
        gated->release();
        return h.until([&] { return item->isFinished() && !h.model->anyBusy() && h.model->dayReportsRunning() == 0; });
    }
};

struct RunningCase {
    const char* what;
    bool finish;
    Settings settings = Settings::madeUp;
};

class RunningBackupShown : public ::testing::TestWithParam<RunningCase> {};

} // namespace

// The model: the card's line, its append offer and choice, the start's question, Today's row and
// putting the entry aside, while the run goes on; and after it, the card as backed up.
TEST_P(RunningBackupShown, ARunInProgressReadsAsRunningAndOffersNoFinishAppendOrPuttingAside)
{
    if (GetParam().settings == Settings::defaults && !tarvotest::haveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed: no real clips, no clip analysis";
    HeldRun r;
    const QString name = GetParam().finish ? QStringLiteral("F001") : QStringLiteral("N001");
    if (!r.start(name, GetParam().finish, true, GetParam().settings)) return;
    AppModel& m = *r.h.model;

    const auto line = m.historyLine(r.card);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->first, CardTexts::runningJobCard(name, false));
    EXPECT_FALSE(line->first.contains(QStringLiteral("can be finished"))) << line->first.toStdString();
    EXPECT_EQ(line->second, tarvo::HistoryTone::neutral);
    EXPECT_FALSE(m.appendText(r.card)) << m.appendText(r.card)->toStdString();
    // Chosen before, or chosen now: a finish of the running backup is not taken.
    m.setAppend(r.card, true);
    EXPECT_FALSE(m.appendChosen(r.card));

    const QVariantMap row = todayRow(m, name);
    ASSERT_FALSE(row.isEmpty()) << "Today has no row of the card";
    EXPECT_EQ(row.value("status").toString(), RunningBackup::runningStatus);
    EXPECT_FALSE(row.value("canDismiss").toBool());
    EXPECT_FALSE(row.value("selectable").toBool());
    // Today's line counts it as running, not as unfinished.
    const QString summary = m.todayDayMap().value(QStringLiteral("summary")).toString();
    EXPECT_TRUE(summary.contains(QStringLiteral("1 running"))) << summary.toStdString();
    EXPECT_FALSE(summary.contains(QStringLiteral("unfinished"))) << summary.toStdString();
    // Put aside anyway (a stale button): the entry stays as it is.
    m.dismissHistoryEntry(r.entryId);
    m.loadHistory();
    ASSERT_TRUE(r.h.until([&] { return !m.isInspecting(r.card) && m.history(); }));
    EXPECT_FALSE(storedEntry(r.h.tmp.file("support"), name)->dismissed);

    ASSERT_TRUE(r.end()) << "the run did not end";
    EXPECT_EQ(r.item->status().phase, tarvo::JobStatus::Phase::done) << r.item->status().error.value_or("").toStdString();
    EXPECT_TRUE(r.item->status().safeToFormat);
    std::optional<std::pair<QString, tarvo::HistoryTone>> after;
    EXPECT_TRUE(waitFor([&] {
        after = m.historyLine(r.card);
        return after && after->first.contains(QStringLiteral("safe to format"));
    })) << (after ? after->first.toStdString() : "no line");
    EXPECT_FALSE(m.appendText(r.card));
    EXPECT_TRUE(todayRow(m, name).value("status").toString().contains(QStringLiteral("verified")))
        << todayRow(m, name).value("status").toString().toStdString();
    EXPECT_TRUE(waitFor([&] {
        return m.todayDayMap().value(QStringLiteral("summary")).toString().endsWith(QStringLiteral("all verified"));
    })) << m.todayDayMap().value(QStringLiteral("summary")).toString().toStdString();
}

// A new backup has its row in Today, as running, while it runs: the window reads the history
// again once the run's start record is in it, not only at the run's end.
TEST(RunningBackupToday, ANewBackupHasItsRunningRowInTodayWhileItRuns)
{
    HeldRun r;
    const QString name = QStringLiteral("T001");
    if (!r.start(name, false, false)) return;
    AppModel& m = *r.h.model;
    EXPECT_TRUE(r.h.until([&] { return todayRow(m, name).value("status").toString() == RunningBackup::runningStatus; }))
        << "Today has no running row of the card: " << todayRow(m, name).value("status").toString().toStdString();
    EXPECT_FALSE(r.item->isFinished()) << "the run is held at the gate";
    ASSERT_TRUE(r.end()) << "the run did not end";
}

INSTANTIATE_TEST_SUITE_P(Runs, RunningBackupShown,
                         ::testing::Values(RunningCase {"a new backup", false},
                                           RunningCase {"the finish of a killed backup", true},
                                           RunningCase {"a new backup", false, Settings::defaults},
                                           RunningCase {"the finish of a killed backup", true, Settings::defaults}),
                         [](const ::testing::TestParamInfo<RunningCase>& info) {
                             return std::string(info.param.finish ? "Finish" : "NewBackup")
                                    + (info.param.settings == Settings::defaults ? "DefaultsRealClips" : "");
                         });

// The card's tile in the list reads what the model says of its backup as the backup moves on by
// itself: queued, it waits its turn; then it runs. A view reads a row again only when the list
// says the row changed, so what it shows is what the row read at the list's last word of it.
TEST(RunningCardLine, TheCardsTileFollowsItsBackupFromWaitingToRunning)
{
    JobsHarness h;
    const QString name = QStringLiteral("W001");
    const auto gated = h.gatedCard(name, 3, clipSize);
    if (!gated) return;
    const QStringList roots = {h.dest(QStringLiteral("disk1")), h.dest(QStringLiteral("disk2"))};
    AppModel& m = h.make();
    h.ready(gated->path, roots);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    CardListModel* cards = m.cards();
    const auto rowOf = [&] {
        for (int i = 0; i < cards->rowCount(); ++i)
            if (cards->data(cards->index(i), CardListModel::PathRole).toString() == gated->path) return i;
        return -1;
    };
    ASSERT_GE(rowOf(), 0);
    // What a view shows of the card's line: read when the list announces a change of its row.
    QString shown;
    const auto read = [&] {
        const int row = rowOf();
        if (row >= 0) shown = cards->data(cards->index(row), CardListModel::HistoryTextRole).toString();
    };
    read();
    QObject::connect(cards, &QAbstractItemModel::dataChanged, cards, [&](const QModelIndex& from, const QModelIndex& to) {
        const int row = rowOf();
        if (row >= from.row() && row <= to.row()) read();
    });
    QObject::connect(cards, &QAbstractItemModel::rowsInserted, cards, read);
    QObject::connect(cards, &QAbstractItemModel::modelReset, cards, read);

    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    const std::shared_ptr<JobItem> item = m.jobItems().front();
    // Started, the job waits its turn for a moment: its card says so.
    EXPECT_EQ(shown, CardTexts::runningJobCard(name, true));
    // It runs, held at the gate in its last clip.
    ASSERT_TRUE(h.until([&] { return item->status().phase == tarvo::JobStatus::Phase::copying || item->isFinished(); }));
    ASSERT_FALSE(item->isFinished()) << "the run ended while its card was held at the gate";
    EXPECT_TRUE(h.until([&] { return shown == CardTexts::runningJobCard(name, false); }, 20000))
        << "the card's tile still reads: " << shown.toStdString();
    EXPECT_FALSE(item->isFinished());
    gated->release();
    EXPECT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy() && m.dayReportsRunning() == 0; }));
}

TEST(RunningCardX11, TheWindowShowsARunningBackupAsRunningOnABareXServer)
{
    const uitest::X11Child child = uitest::runX11Child(childFlag, QStringLiteral("RunningCardOnX11.*"), 600000);
    if (!child.skip.isEmpty()) GTEST_SKIP() << child.skip.toStdString();
    const QString& out = child.out;
    ASSERT_NE(child.exitCode, -1) << "the X11 run did not end: " << out.toStdString();
    if (out.contains(QStringLiteral("[  SKIPPED ]"))) GTEST_SKIP() << out.toStdString();
    EXPECT_EQ(child.exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
}

namespace {

// The texts of the shown items of that object name.
QStringList shownTexts(const uitest::WindowHarness& w, const char* name)
{
    QStringList out;
    for (QQuickItem* i : shownItems(w.window()->contentItem(), QString::fromLatin1(name)))
        out << i->property("text").toString();
    return out;
}

void keepShot(const uitest::WindowHarness& w, const QString& name)
{
    QString dir = qEnvironmentVariable("KESTRIX_SHOTS");
    if (dir.isEmpty()) dir = uitest::artifactFolder();
    QDir().mkpath(dir);
    w.grab().save(dir + QLatin1Char('/') + name);
}

} // namespace

// The window as a person reads it on a real X server, with a finish held in its copy and the card
// history read again: the card's tile says the backup runs and shows no Finish; Today and the Card
// history tab (clicked) show its row as running, with no button to put it aside.
TEST(RunningCardOnX11, AFinishInProgressReadsAsRunningOnTheTileTodayAndTheCardHistory)
{
    if (!qEnvironmentVariableIsSet(childFlag)) GTEST_SKIP() << "runs inside the Xvfb child only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    HeldRun r;
    if (!r.start(QStringLiteral("F001"), true)) return;
    AppModel& m = *r.h.model;
    uitest::WindowHarness w(&m);
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    w.window()->resize(1400, 900);
    m.tick();
    w.settle();

    const QString running = CardTexts::runningJobCard(QStringLiteral("F001"), false);
    EXPECT_TRUE(shownTexts(w, "cardHistory").contains(running)) << shownTexts(w, "cardHistory").join(" | ").toStdString();
    EXPECT_TRUE(shownItems(w.window()->contentItem(), "appendButton").empty()) << "the tile offers Finish";
    EXPECT_TRUE(shownTexts(w, "historyStatus").contains(RunningBackup::runningStatus))
        << shownTexts(w, "historyStatus").join(" | ").toStdString();
    EXPECT_TRUE(shownItems(w.window()->contentItem(), "historyDismiss").empty()) << "Today offers to put it aside";
    for (const QString& status : shownTexts(w, "historyStatus"))
        EXPECT_FALSE(status.contains(QStringLiteral("unfinished"))) << status.toStdString();
    // Today's line counts it running, not unfinished.
    const QStringList summary = shownTexts(w, "todaySummary");
    ASSERT_EQ(summary.size(), 1) << summary.join(" | ").toStdString();
    EXPECT_TRUE(summary.first().contains(QStringLiteral("1 running"))) << summary.first().toStdString();
    EXPECT_FALSE(summary.first().contains(QStringLiteral("unfinished"))) << summary.first().toStdString();
    keepShot(w, QStringLiteral("window-running-finish-queue.png"));

    QQuickItem* root = w.window()->contentItem();
    ASSERT_TRUE(uitest::clickItem(w, shownItems(root, "historyTab").empty() ? nullptr : shownItems(root, "historyTab").front()))
        << "no Card history tab to click";
    ASSERT_TRUE(uitest::waitUntil([&] { return m.queueTabName() == QStringLiteral("history"); }, "the Card history tab"));
    w.settle();
    EXPECT_TRUE(shownTexts(w, "historyStatus").contains(RunningBackup::runningStatus))
        << shownTexts(w, "historyStatus").join(" | ").toStdString();
    EXPECT_TRUE(shownItems(root, "historyDismiss").empty()) << "the card history offers to put it aside";
    keepShot(w, QStringLiteral("window-running-finish-history.png"));
    ASSERT_TRUE(uitest::clickItem(w, shownItems(root, "queueTab").empty() ? nullptr : shownItems(root, "queueTab").front()))
        << "no Queue tab to click";

    ASSERT_TRUE(r.end()) << "the run did not end";
    m.tick();
    std::optional<std::pair<QString, tarvo::HistoryTone>> after;
    EXPECT_TRUE(waitFor([&] {
        after = m.historyLine(r.card);
        return after && after->first.contains(QStringLiteral("safe to format"));
    })) << (after ? after->first.toStdString() : "no line");
    w.settle();
    EXPECT_TRUE(shownItems(root, "appendButton").empty()) << "the finished card offers Finish";
    keepShot(w, QStringLiteral("window-running-finish-ended.png"));
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}

// A card ticked again while its backup runs is no new card to place: the space check counts what
// its job still has to write, never the whole card once more on top of what the job has already
// taken of the disks. Before, a disk with room for the card read "Not enough space" on its tile
// and above Start for as long as the copy ran.
TEST(RunningCardSpace, ACardTickedAgainWhileItsBackupRunsIsNotCountedTwice)
{
    JobsHarness h;
    const QString name = QStringLiteral("S001");
    const auto gated = h.gatedCard(name, 3, clipSize);
    if (!gated) return;
    // Two disks with room for the card and its reserve, not for two of it.
    QStringList roots;
    for (const QString& disk : {QStringLiteral("tight1"), QStringLiteral("tight2")}) {
        const QString dir = h.tmp.file(disk);
        QDir().mkpath(dir);
        if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=150m", "tmpfs", dir}).exitCode != 0)
            GTEST_SKIP() << "mounting tmpfs destinations is refused here";
        h.mounts << dir;
        roots << dir;
    }
    AppModel& m = h.make();
    h.ready(gated->path, roots);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(m.spaceProblems().isEmpty()) << m.spaceProblems().first().text.toStdString();
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    const std::shared_ptr<JobItem> item = m.jobItems().front();
    // It runs, held at the gate in its last clip, having written the others.
    ASSERT_TRUE(h.until([&] {
        m.tick();
        const tarvo::JobStatus s = item->status();
        return (s.phase == tarvo::JobStatus::Phase::copying && s.copy && !s.copy->writtenBytes.isEmpty() &&
                s.copy->writtenBytes[0] >= 2 * clipSize) ||
               item->isFinished();
    }));
    ASSERT_FALSE(item->isFinished()) << "the run ended while its card was held at the gate";
    // The disks as they are now, with what the copy wrote.
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !m.probing(); }));

    m.setTicked(gated->path, true);
    ASSERT_TRUE(m.selectedSources().contains(gated->path));
    m.tick();
    for (const tarvo::SpaceProblem& p : m.spaceProblems())
        EXPECT_NE(p.severity, tarvo::SpaceSeverity::blocking) << p.text.toStdString();
    EXPECT_EQ(m.selectedBytes().value_or(-1), 0) << "the running card counted in the disks' bars";
    gated->release();
    EXPECT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy() && m.dayReportsRunning() == 0; }));
}
