// What the status tick costs the queue's cards: a row of the job list is re-read only when its
// work changed, a card in the list re-reads its record on its own item or its row and not on every
// announcement of the model, a finished backup's row stays still over ticks of the real model, and
// a tick announces only the values that changed, never the model as a whole.
#include "JobCardsFixtures.h"
#include "JobsHarness.h"
#include "ModelFixtures.h"

#include "model/queue/JobListModel.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

// The rows that the spy's dataChanged signals covered, each counted once per signal.
int rowsReread(const QSignalSpy& spy)
{
    int rows = 0;
    for (const QList<QVariant>& args : spy)
        rows += args.at(1).value<QModelIndex>().row() - args.at(0).value<QModelIndex>().row() + 1;
    return rows;
}

int revision(const JobListModel& list, int row) { return list.data(list.index(row), JobListModel::RevisionRole).toInt(); }

} // namespace

TEST(JobsTick, ATickRereadsOnlyRowsWhoseWorkChanged)
{
    auto running = std::make_shared<FakeWork>();
    auto finished = std::make_shared<FakeWork>();
    auto waiting = std::make_shared<FakeWork>();
    running->what = finished->what = waiting->what = QStringLiteral("job");
    running->state = QStringLiteral("copying");
    finished->state = QStringLiteral("done");
    finished->busy = false;
    waiting->state = QStringLiteral("waiting");
    const std::vector<std::shared_ptr<WorkItem>> work {finished, running, waiting};
    JobListModel list;
    list.refresh(work);
    ASSERT_EQ(list.rowCount(), 3);
    QSignalSpy spy(&list, &QAbstractItemModel::dataChanged);
    const int first = revision(list, 0);

    struct Step {
        const char* what;
        std::function<void()> change;
        JobListModel::Reread reread;
        int rows;  // rows re-read by the refresh
    };
    const std::vector<Step> steps {
        {"a tick with nothing changed", [] {}, JobListModel::Reread::changedRows, 0},
        {"another such tick", [] {}, JobListModel::Reread::changedRows, 0},
        {"the running job goes on verifying", [&] { running->state = QStringLiteral("verifying"); },
         JobListModel::Reread::changedRows, 3},
        {"a tick after it", [] {}, JobListModel::Reread::changedRows, 0},
        {"the finished job's end is handled (busy flips)", [&] { finished->busy = true; }, JobListModel::Reread::changedRows, 3},
        {"the model announces a change", [] {}, JobListModel::Reread::everyRow, 3},
        {"a tick after that", [] {}, JobListModel::Reread::changedRows, 0},
    };
    int bumps = 0;
    for (const Step& s : steps) {
        spy.clear();
        s.change();
        list.refresh(work, s.reread);
        EXPECT_EQ(rowsReread(spy), s.rows) << s.what;
        if (s.rows > 0) ++bumps;
        // Every row's revision moves when the rows are re-read, so a card in the list re-reads.
        for (int row = 0; row < list.rowCount(); ++row) EXPECT_EQ(revision(list, row), first + bumps) << s.what;
    }
}

// A card in the queue's list follows its item and its row; the model's announcements alone (the
// status tick) leave it alone. A card outside a list still follows the model.
TEST(JobsTick, ACardInTheListRereadsOnItsRowNotOnEveryAnnouncement)
{
    jobcards::CardScene s(R"(
    JobCard {
        objectName: "jobCard"
        width: 580
        app: fakeApp
        itemId: "job-1"
        kind: "job"
        revision: 4
    })");
    ASSERT_TRUE(s.window) << s.error.toStdString();
    s.app.set("job-1", jobcards::record(jobcards::waitingView(false)));
    s.settle();
    const int reads = s.app.reads;
    for (int tick = 0; tick < 5; ++tick) s.app.announceState();
    s.settle();
    EXPECT_EQ(s.app.reads, reads) << "the model's announcements alone re-read nothing";
    QQuickItem* card = s.item("jobCard");
    ASSERT_TRUE(card);
    card->setProperty("revision", 5);
    s.settle();
    EXPECT_EQ(s.app.reads, reads + 1) << "the row's new revision re-reads the record";
    Q_EMIT s.app.jobItemChanged("job-1");
    s.settle();
    EXPECT_EQ(s.app.reads, reads + 2) << "the card's own item re-reads it";
}

// A finished backup in the real model: ticks while it stays in the queue re-read neither its
// row nor any other.
TEST(JobsTick, AFinishedBackupsRowStaysStillOverTicks)
{
    JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.card("F001", 2, 200000);
    const auto item = h.startOnTwoDisks(card);
    if (!item) return;
    ASSERT_TRUE(h.until([&] { return item->isFinished() && m.dayReportsRunning() == 0 && !m.anyBusy(); }));
    m.tick();  // the end is in the rows

    QSignalSpy rows(m.jobs(), &QAbstractItemModel::dataChanged);
    QSignalSpy ticks(&m, &AppModel::stateChanged);
    QSignalSpy queue(&m, &AppModel::queueChanged);
    QSignalSpy start(&m, &AppModel::startChanged);
    QSignalSpy itemChanges(item.get(), &JobItem::changed);
    for (int i = 0; i < 6; ++i) m.tick();
    EXPECT_EQ(ticks.count(), 0) << "a tick never announces the whole model";
    EXPECT_EQ(queue.count(), 0) << "nothing of the queue changed";
    EXPECT_EQ(start.count(), 0) << "nothing of the start changed";
    EXPECT_EQ(rowsReread(rows), 0);
    EXPECT_EQ(itemChanges.count(), 0);
    ASSERT_EQ(m.jobs()->rowCount(), 1);
}

// A copy held under way: its ticks announce nothing (its card follows its own item); its end is
// announced to what shows the queue, and the window's values read then say so.
TEST(JobsTick, TicksAnnounceOnlyWhatChanged)
{
    JobsHarness h;
    AppModel& m = h.make();
    const auto gated = h.gatedCard(QStringLiteral("T001"), 3, 2 * 1024 * 1024);
    if (!gated) return;
    const auto item = h.startOnTwoDisks(gated->path);
    if (!item) return;
    // Copying, and held inside the last clip until released: the queue's state stays as it is.
    ASSERT_TRUE(h.until([&] { return item->status().phase == tarvo::JobStatus::Phase::copying; }));
    m.tick();
    EXPECT_EQ(m.queueCounts(), (AppModel::QueueCounts {1, 0, 0}));
    EXPECT_TRUE(m.copyRunning());

    QSignalSpy state(&m, &AppModel::stateChanged);
    QSignalSpy queue(&m, &AppModel::queueChanged);
    QSignalSpy start(&m, &AppModel::startChanged);
    QSignalSpy copying(&m, &AppModel::copyRunningChanged);
    for (int i = 0; i < 6; ++i) m.tick();
    EXPECT_EQ(state.count(), 0) << "a tick never announces the whole model";
    EXPECT_EQ(queue.count(), 0);
    EXPECT_EQ(start.count(), 0);
    EXPECT_EQ(copying.count(), 0);

    gated->release();
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    m.tick();
    EXPECT_GE(queue.count(), 1) << "the end of the backup reaches the queue's counts";
    EXPECT_GE(copying.count(), 1) << "and whether a copy runs";
    EXPECT_EQ(m.property("queueCounts").toList(), (QVariantList {0, 0, 0}));
    EXPECT_FALSE(m.property("copyRunning").toBool());
    EXPECT_FALSE(m.property("anyBusy").toBool());
}
