// The job cards in the real window over the real model: two cards backed up onto two
// destination disks, the first paused from its card while the second waits behind it, then both
// done, with "Show in File Manager" pressed on a done card.
#include "JobsHarness.h"
#include "UiHarness.h"

#include "job/QueueRules.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

std::vector<QQuickItem*> shown(QQuickItem* root, const QString& name)
{
    std::vector<QQuickItem*> out;
    if (!root || !root->isVisible()) return out;
    if (root->objectName() == name) out.push_back(root);
    for (QQuickItem* c : root->childItems()) {
        const auto more = shown(c, name);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

QStringList names(const uitest::WindowHarness& w)
{
    QStringList out;
    for (const auto& n : w.accessibleNodes()) out << n.name;
    return out;
}

// Clicks the middle of an item that lies inside the window, where it lies once it holds still.
bool click(const uitest::WindowHarness& w, QQuickItem* item)
{
    return uitest::clickItem(w, item);
}

} // namespace

TEST(JobCardsWindow, TwoCardsRunWaitAndFinishInTheQueueColumn)
{
    JobsHarness h;
    AppModel& m = h.make();
    const auto gated = h.gatedCard("F001", 1, 40 * 1024 * 1024);
    if (!gated) return;
    const QString a = gated->path;
    const QString b = h.card("F002", 2, 1000);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    if (a.isEmpty() || b.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    h.ready(a, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    h.pickers->folders.push_back(b);
    m.addManualSource();
    ASSERT_TRUE(waitFor([&] { return m.insights().contains(b); }));
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();

    uitest::WindowHarness w(&m);
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 2u; }));
    const auto big = m.jobItems()[0];
    const auto small = m.jobItems()[1];
    ASSERT_EQ(big->job->config().source, a) << "the cards start in the order they were added";

    // The first card runs; the second waits.
    ASSERT_TRUE(h.until([&] {
        w.settle();
        return !shown(w.window()->contentItem(), "runningCard").empty() || big->isFinished();
    }));
    ASSERT_FALSE(big->isFinished()) << "the copy ended while its card was held at the gate";
    ASSERT_EQ(shown(w.window()->contentItem(), "waitingCard").size(), 1u);
    ASSERT_TRUE(click(w, w.item("pauseButton"))) << "the running card's Pause lies in the window";
    // The read in flight comes back; the pause takes hold at the next block.
    gated->release();
    ASSERT_TRUE(h.until([&] { return big->status().pauseHeld || big->isFinished(); }));
    ASSERT_FALSE(big->isFinished()) << "the pause did not hold the copy";
    m.tick();
    w.settle();
    {
        const QStringList n = names(w);
        for (const char* want : {"F001", "F002", "Resume", "Cancel"})
            EXPECT_TRUE(n.contains(want)) << want << "\n" << n.join(" | ").toStdString();
        EXPECT_TRUE(n.contains(tarvo::PausedQueue::waitingText)) << "the waiting card says what it waits for";
        EXPECT_TRUE(std::any_of(n.begin(), n.end(), [](const QString& s) { return s.startsWith("Paused"); }));
    }

    // Resume from the card; both finish and show their done cards.
    ASSERT_TRUE(click(w, w.item("pauseButton")));
    ASSERT_TRUE(h.until([&] { return big->isFinished() && small->isFinished() && !m.anyBusy(); }));
    m.tick();
    w.settle();
    const auto done = shown(w.window()->contentItem(), "doneCard");
    ASSERT_EQ(done.size(), 2u) << names(w).join(" | ").toStdString();
    EXPECT_TRUE(shown(w.window()->contentItem(), "runningCard").empty());
    EXPECT_TRUE(shown(w.window()->contentItem(), "waitingCard").empty());
    const QStringList n = names(w);
    EXPECT_TRUE(n.contains(QString::fromUtf8("F001 \u2014 safe to format"))) << n.join(" | ").toStdString();
    EXPECT_TRUE(n.contains(QString::fromUtf8("F002 \u2014 safe to format")));

    // "Show in File Manager" on the first done card in the column that lies in the window.
    const auto reveal = shown(w.window()->contentItem(), "revealButton");
    ASSERT_EQ(reveal.size(), 2u);
    QQuickItem* pressed = nullptr;
    for (QQuickItem* r : reveal)
        if (click(w, r)) {
            pressed = r;
            break;
        }
    ASSERT_TRUE(pressed) << "a done card's buttons lie in the window";
    ASSERT_TRUE(waitFor([&] { return !h.files->shown.isEmpty(); }));
    ASSERT_EQ(h.files->shown.size(), 1);
    QStringList firstFolders;
    for (const auto& item : {big, small}) firstFolders << item->job->plan()->cardPaths().first();
    EXPECT_TRUE(firstFolders.contains(h.files->shown.first())) << h.files->shown.first().toStdString();
    EXPECT_TRUE(h.files->shown.first().startsWith(d1)) << "the card folder on the first destination";
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}
