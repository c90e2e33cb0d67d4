// A "Verify backup" started below a column of finished cards is seen: on a real X server, the
// window over the real model opens the Queue tab when the picker closes and scrolls the column
// until the verify card, and then its result (which lands below the finished cards), lies in
// view. The parent starts this program again under xvfb-run with only the X11 part selected.

#include "JobsHarness.h"
#include "UiHarness.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

using uitest::shownItems;

namespace {

constexpr const char* childFlag = "KESTRIX_VERIFYVIEW_X11_CHILD";

QRectF sceneRect(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The shown verify card lies whole inside the queue column's viewport.
bool verifyCardInView(const uitest::WindowHarness& w, QString* where)
{
    const auto scrolls = shownItems(w.window()->contentItem(), "queueScroll");
    const auto verifyCards = shownItems(w.window()->contentItem(), "verifyCard");
    if (scrolls.size() != 1u || verifyCards.size() != 1u) {
        *where = QString("%1 queue lists, %2 verify cards shown").arg(scrolls.size()).arg(verifyCards.size());
        return false;
    }
    const QRectF view = sceneRect(scrolls.front()), card = sceneRect(verifyCards.front());
    *where = QString("card %1..%2, view %3..%4").arg(card.top()).arg(card.bottom()).arg(view.top()).arg(view.bottom());
    return card.height() > 0 && card.top() >= view.top() - 1 && card.bottom() <= view.bottom() + 1;
}

} // namespace

TEST(VerifyInViewX11, TheVerifyCardIsBroughtIntoViewOnABareXServer)
{
    const uitest::X11Child child = uitest::runX11Child(childFlag, QStringLiteral("VerifyInViewOnX11.*"), 600000);
    if (!child.skip.isEmpty()) GTEST_SKIP() << child.skip.toStdString();
    const QString& out = child.out;
    ASSERT_NE(child.exitCode, -1) << "the X11 run did not end: " << out.toStdString();
    if (out.contains(QStringLiteral("[  SKIPPED ]"))) GTEST_SKIP() << out.toStdString();
    EXPECT_EQ(child.exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
}

TEST(VerifyInViewOnX11, AVerifyStartedBelowFinishedCardsComesIntoViewWithItsResult)
{
    if (!qEnvironmentVariableIsSet(childFlag)) GTEST_SKIP() << "runs inside the Xvfb child only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    JobsHarness h;
    AppModel& m = h.make();
    const QString d1 = h.dest("disk1");
    // Enough finished cards that the column scrolls.
    for (int i = 1; i <= 5; ++i) {
        const QString card = h.card(QString("S%1").arg(i, 3, 10, QChar('0')), 1, 4000);
        h.ready(card, {d1});
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    }
    uitest::WindowHarness w(&m);
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    w.window()->resize(1200, 720);
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 5u; }));
    ASSERT_TRUE(h.until([&] {
        for (const auto& j : m.jobItems())
            if (!j->isFinished()) return false;
        return !m.anyBusy() && m.dayReportsRunning() == 0;
    }));
    m.tick();
    w.settle();
    const auto scrolls = shownItems(w.window()->contentItem(), "queueScroll");
    ASSERT_EQ(scrolls.size(), 1u);
    const QQuickItem* flick = scrolls.front()->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(flick);
    ASSERT_GT(flick->property("contentHeight").toDouble(), flick->height() + 200) << "the column does not scroll";

    // The user reads the card history, then verifies the backup of the first card.
    m.setQueueTabName("history");
    w.settle();
    h.pickers->folders.push_back(m.jobItems().front()->job->plan()->cardPaths().first());
    m.verifyBackup();
    ASSERT_TRUE(waitFor([&] { return m.verifyItems().size() == 1; }));
    const auto verify = m.verifyItems().front();
    ASSERT_TRUE(h.until([&] { return verify->isFinished() && !m.anyBusy(); }));
    EXPECT_EQ(m.queueTabName(), "queue") << "the check the user asked for is shown on the Queue tab";
    QString where;
    EXPECT_TRUE(waitFor([&] {
        m.tick();
        w.settle();
        return verifyCardInView(w, &where);
    }, 20000)) << where.toStdString();
    EXPECT_TRUE(m.verifyCard(verify->id.toString(QUuid::WithoutBraces))["status"].toString() == "Verified");
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        w.grab().save(QString::fromLocal8Bit(dir) + "/verify-card-brought-into-view.png");
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}
