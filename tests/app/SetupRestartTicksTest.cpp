// After the program starts again, a card put in comes up ticked or not as it would have within
// the run that backed it up: a card whose backup started is not ticked again; a card never backed
// up is ticked. (These cards are folders, which the history knows by the shape of their files
// alone: a folder with a file added since is a card it does not know.)
#include "JobsHarness.h"

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

TEST(RestartTicks, ACardBackedUpInAnEarlierRunComesUpAsItWouldInThatRun)
{
    JobsHarness h;
    // Of sizes of their own: the history knows a folder by the shape of its files.
    const QString same = h.card("S001", 2, 1000);
    const QString fresh = h.card("F001", 3, 900);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    {
        AppModel& m = h.make();
        h.ready(same, {d1, d2});
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
        m.start();
        ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
        ASSERT_TRUE(h.until([&] { return m.jobItems().back()->isFinished() && !m.anyBusy(); }));
        ASSERT_EQ(m.cardState(*m.jobItems().back()).kind, JobCardState::Kind::done);
    }
    // The program starts again over the same support folder; both cards are in their readers.
    AppModel& m = h.make();
    tarvo::AppSettings st = m.settings();
    st.destRoots = {d1, d2};
    m.setSettings(st);
    h.volumes->set({volume(same, "S001", true), volume(fresh, "F001", true)});
    m.refreshVolumes();
    const QStringList cards = {same, fresh};
    ASSERT_TRUE(waitFor([&] {
        if (m.rescansPending() > 0 || !m.history()) return false;
        for (const QString& card : cards)
            if (m.isInspecting(card) || !m.insights().contains(card)) return false;
        return m.insights().value(same).match.has_value();
    })) << [&] {
        std::string said = "the cards were not read with the history:";
        for (const QString& card : cards) {
            const auto it = m.insights().constFind(card);
            said += " " + card.section('/', -1).toStdString() + "=";
            said += it == m.insights().constEnd() ? "unread" : it->error ? it->error->toStdString() : it->match ? "match" : "no match";
        }
        return said;
    }();

    const struct {
        const char* what;
        QString card;
        bool ticked;
    } cases[] = {
        {"every file verified on the disks", same, false},
        {"never backed up", fresh, true},
    };
    for (const auto& c : cases) EXPECT_EQ(m.selectedSources().contains(c.card), c.ticked) << c.what;
    EXPECT_EQ(m.selectedInOrder(), QStringList({fresh}));

    // The user's own tick stands: a card ticked again is not unticked by a later reading.
    m.setTicked(same, true);
    m.inspect(same);
    ASSERT_TRUE(waitFor([&] { return !m.isInspecting(same); }));
    EXPECT_TRUE(m.selectedSources().contains(same));
}
