// One job card over the real application model during a real backup onto two destinations: the
// card follows the job from running to done, its Pause and Resume hold and release the copy, and
// its Report and Show in File Manager buttons reach the files on the first destination.
#include "JobCardsFixtures.h"
#include "JobsHarness.h"

#include "job/QueueRules.h"

#include <QUrl>
#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

QString loadedFile(const jobcards::CardScene& s)
{
    QQuickItem* loader = s.item(QStringLiteral("jobCardLoader"));
    return loader ? loader->property("source").toUrl().fileName() : QString();
}

} // namespace

TEST(JobCardsRealModel, TheCardFollowsABackupAndItsButtonsReachTheJob)
{
    JobsHarness h;
    AppModel& m = h.make();
    const auto gated = h.gatedCard("E001", 1, 40 * 1024 * 1024);
    if (!gated) return;
    const QString card = gated->path;
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    h.ready(card, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    const QByteArray id = item->id.toString(QUuid::WithoutBraces).toLatin1();
    jobcards::CardScene s(R"(
    JobCard {
        objectName: "jobCard"
        x: 20
        y: 20
        width: 580
        app: fakeApp
        itemId: ")" + id + R"("
        kind: "job"
    })", {620, 900}, false, &m);
    ASSERT_TRUE(s.window) << s.error.toStdString();

    ASSERT_TRUE(h.until([&] { return loadedFile(s) != "WaitingCard.qml" || item->isFinished(); }));
    ASSERT_EQ(loadedFile(s), "RunningCard.qml") << "the copy is held at the gate";
    QQuickItem* pause = s.item("pauseButton");
    ASSERT_TRUE(pause);
    EXPECT_EQ(pause->property("text").toString(), "Pause");
    s.click(pause);
    // The read in flight comes back; the pause takes hold at the next block.
    gated->release();
    ASSERT_TRUE(h.until([&] { return item->status().pauseHeld || item->isFinished(); }));
    ASSERT_FALSE(item->isFinished()) << "the pause did not hold the copy";
    s.settle();
    EXPECT_EQ(s.item("pauseButton")->property("text").toString(), "Resume");
    ASSERT_TRUE(s.item("pauseLine"));
    EXPECT_TRUE(s.accessibleNames().contains("E001"));

    s.click(s.item("pauseButton"));
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    s.settle();
    ASSERT_EQ(loadedFile(s), "DoneCard.qml") << m.cardState(*item).text.toStdString();
    EXPECT_TRUE(s.item("doneTitle")->property("text").toString().endsWith(QString::fromUtf8(" \u2014 safe to format")));
    const QStringList names = s.accessibleNames();
    for (const char* n : {"Safe to eject", "Safe to format", "Report", "Show in File Manager"})
        EXPECT_TRUE(names.contains(n)) << n;
    EXPECT_FALSE(s.item("ejectButton")) << "a folder card is never ejected";

    const auto plan = item->job->plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->cardPaths().size(), 2);
    s.click(s.item("revealButton"));
    ASSERT_TRUE(waitFor([&] { return !h.files->shown.isEmpty(); }));
    EXPECT_EQ(h.files->shown, QStringList {plan->cardPaths().first()});
    s.click(s.item("reportButton"));
    ASSERT_TRUE(waitFor([&] { return !h.files->opened.isEmpty(); }));
    EXPECT_EQ(h.files->opened.last(), tarvo::QueueRules::reportPath(plan->cardPaths().first(), plan->cardName));
}
