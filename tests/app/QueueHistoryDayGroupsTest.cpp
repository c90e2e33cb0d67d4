// The day groups of the card history that the window reads (today's group and the history tab):
// made once per change of the history or of the date, however often the window reads them.

#include "ModelFixtures.h"

#include "model/AppModel.h"
#include "support/TestSupport.h"

#include "cards/HistoryStore.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

struct DayGroupsSetup {
    tarvotest::TempDir tmp;
    tarvo::LutCatalog luts;
    std::shared_ptr<QDateTime> clock = std::make_shared<QDateTime>(QDate(2026, 12, 13), QTime(15, 30));
    std::unique_ptr<AppModel> model;

    void seed(const QString& name, const QDateTime& finished)
    {
        tarvo::HistoryEntry e(tarvo::HistoryStore::newId(finished), "/media/" + name, name,
                              finished.toString("yyyy-MM-dd"), finished);
        e.success = true;
        e.verified = true;
        e.files = 10;
        e.bytes = 1000000;
        e.destinations << tarvo::HistoryDestination("/media/D1", "/media/D1/" + e.date + "/" + name);
        const tarvo::HistoryStore store(tmp.file("support"), 5, 5000);
        ASSERT_EQ(store.update(e.id, std::nullopt,
                               [e](const auto&) {
                                   return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                                       {e, std::nullopt});
                               }),
                  tarvo::HistoryWrite::written);
    }

    AppModel& make()
    {
        QDir().mkpath(tmp.file("media"));
        // No picker is opened here.
        AppModel::Services s = quietServices(tmp.path(), std::make_shared<MemoryStorage>(), nullptr, &luts);
        s.now = [c = clock] { return *c; };
        model = std::make_unique<AppModel>(s);
        EXPECT_TRUE(waitFor([&] { return model->historyLoaded(); }));
        return *model;
    }
};

int todayRows(AppModel& m)
{
    return int(m.property("todayDay").toMap().value("rows").toList().size());
}

int dayCount(AppModel& m)
{
    return int(m.property("historyDayList").toList().size());
}

} // namespace

TEST(HistoryDayGroups, AreMadeOncePerChangeNotPerRead)
{
    DayGroupsSetup d;
    d.seed("A001", QDateTime(QDate(2026, 12, 13), QTime(9, 12)));
    d.seed("A002", QDateTime(QDate(2026, 12, 13), QTime(11, 48)));
    d.seed("C001", QDateTime(QDate(2026, 12, 12), QTime(18, 20)));
    AppModel& m = d.make();
    if (::testing::Test::HasFatalFailure()) return;

    // The window reads both groups several times per change.
    EXPECT_EQ(todayRows(m), 2);
    EXPECT_EQ(dayCount(m), 2);
    const int built = m.dayGroupBuilds();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(todayRows(m), 2);
        EXPECT_EQ(dayCount(m), 2);
        EXPECT_EQ(m.historyDays().size(), 2);
        ASSERT_TRUE(m.today());
    }
    EXPECT_EQ(m.dayGroupBuilds(), built) << "the rows were made again without a change";

    // A new backup in the history: made again once, with the new row.
    d.seed("A003", QDateTime(QDate(2026, 12, 13), QTime(14, 3)));
    ASSERT_TRUE(waitForSignal(m, &AppModel::historyChanged, [&] { m.loadHistory(); }));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(todayRows(m), 3);
        EXPECT_EQ(dayCount(m), 2);
    }
    EXPECT_EQ(m.dayGroupBuilds(), built + 1);

    // After midnight "today" is another day, even before the tick says so.
    *d.clock = QDateTime(QDate(2026, 12, 14), QTime(0, 5));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(todayRows(m), 0);
        EXPECT_EQ(dayCount(m), 2);
    }
    EXPECT_EQ(m.dayGroupBuilds(), built + 2);
}

// The queue column shows only today's group at start-up; the history tab's groups are put in the
// window's form when that tab reads them, once per change, so that a long history costs the start
// only the rows it shows.
TEST(HistoryDayGroups, TheHistoryTabsRowsAreMadeOnlyWhenItReadsThem)
{
    DayGroupsSetup d;
    d.seed("A001", QDateTime(QDate(2026, 12, 13), QTime(9, 12)));
    d.seed("A002", QDateTime(QDate(2026, 12, 13), QTime(11, 48)));
    d.seed("C001", QDateTime(QDate(2026, 12, 12), QTime(18, 20)));
    d.seed("C002", QDateTime(QDate(2026, 12, 11), QTime(7, 2)));
    AppModel& m = d.make();
    if (::testing::Test::HasFatalFailure()) return;

    const int before = m.historyRowMaps();
    EXPECT_EQ(todayRows(m), 2);
    EXPECT_EQ(m.historyRowMaps() - before, 2) << "the start made the rows of days it does not show";

    // The history tab opens: every day's rows, made once however often it reads them.
    EXPECT_EQ(dayCount(m), 3);
    EXPECT_EQ(dayCount(m), 3);
    EXPECT_EQ(m.historyRowMaps() - before, 2 + 4);
    const QVariantList days = m.property("historyDayList").toList();
    ASSERT_EQ(days.size(), 3);
    EXPECT_EQ(days[0].toMap().value("title").toString(), "Today");
    EXPECT_EQ(days[0].toMap().value("rows").toList().size(), 2);
    EXPECT_EQ(days[2].toMap().value("rows").toList().size(), 1);
}
