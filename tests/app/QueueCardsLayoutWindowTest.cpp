// The queue column in the real window over the real model with two backups: a finished card
// that must not be formatted (copied without verification) below a card whose copy runs, held at
// the gate. The finished card keeps its layout while the running card above it changes: its icon
// stays in its headline, its chips above the report buttons.
#include "JobsHarness.h"
#include "UiHarness.h"
#include "UiImageCompare.h"

#include "texts/JobCardText.h"

#include <QDir>
#include <cmath>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

QRectF sceneRect(const QQuickItem* item)
{
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

QQuickItem* shownIn(QQuickItem* root, const char* name)
{
    const auto all = uitest::shownItems(root, QString::fromLatin1(name));
    return all.empty() ? nullptr : all.front();
}

// The finished card's parts where a person sees them: the icon beside the title and text, the
// chips below them, the list of failed files (where there is one) below the chips, the figures
// line below them, the buttons at the foot; nothing of one lies over another.
void expectLaidOut(QQuickItem* card, const char* when)
{
    SCOPED_TRACE(when);
    QQuickItem* icon = shownIn(card, "problemIcon");
    QQuickItem* title = shownIn(card, "problemTitle");
    QQuickItem* text = shownIn(card, "problemText");
    QQuickItem* chips = shownIn(card, "problemChips");
    QQuickItem* figures = shownIn(card, "problemSummary");
    QQuickItem* report = shownIn(card, "reportButton");
    ASSERT_TRUE(icon && title && text && chips && figures && report);
    const QRectF c = sceneRect(card), i = sceneRect(icon), t = sceneRect(title), x = sceneRect(text),
                 ch = sceneRect(chips), f = sceneRect(figures), r = sceneRect(report);
    // Heights that follow the content.
    EXPECT_GT(t.height(), 0);
    EXPECT_GT(ch.height(), 0);
    EXPECT_GE(c.height(), (r.bottom() - c.top()) - 0.5) << "the card is shorter than its content";
    // The headline: the icon beside the title, inside the headline's rows.
    const qreal headTop = t.top(), headBottom = ch.bottom();
    EXPECT_GE(i.top(), headTop - 0.5) << "icon " << i.top() << " above the headline " << headTop;
    EXPECT_LE(i.bottom(), headBottom + 0.5) << "icon " << i.bottom() << " below the headline " << headBottom;
    EXPECT_LE(i.right(), t.left()) << "the icon beside the title";
    EXPECT_LE(std::abs(i.top() - t.top()), 4) << "the icon beside the title's first line, not sunk below it";
    // Title, text, chips, figures and buttons one below the other.
    EXPECT_LE(t.bottom(), x.top() + 0.5);
    EXPECT_LE(x.bottom(), ch.top() + 0.5);
    EXPECT_LE(ch.bottom(), f.top() + 0.5) << "the chips run into the figures line";
    if (QQuickItem* failed = shownIn(card, "failedList")) {
        const QRectF l = sceneRect(failed);
        EXPECT_LE(ch.bottom(), l.top() + 0.5) << "the chips " << ch.bottom() << " drop onto the failed files " << l.top();
        EXPECT_LE(i.bottom(), l.top() + 0.5) << "the icon runs into the failed files";
        EXPECT_LE(l.bottom(), f.top() + 0.5) << "the failed files run into the figures line";
        EXPECT_LE(c.left(), l.left());
        EXPECT_LE(l.right(), c.right());
        // The file's row: its path and each disk's state inside the list, the path still shown.
        for (QQuickItem* part : uitest::shownItems(failed, QStringLiteral("failedPath"))) {
            const QRectF p = sceneRect(part);
            EXPECT_GE(p.width(), 40) << "the failed file's path is squeezed out of its row";
            EXPECT_LE(l.left() - 0.5, p.left());
        }
        for (QQuickItem* part : uitest::shownItems(failed, QStringLiteral("failedDisk"))) {
            const QRectF d = sceneRect(part);
            EXPECT_LE(d.right(), l.right() + 0.5) << "a disk's state hangs out of the list: "
                                                  << part->property("text").toString().toStdString();
        }
    }
    // The pills themselves, where they are drawn: inside their row below the text, above the
    // failed files, the figures line and the buttons.
    const auto pills = uitest::shownItems(chips, QStringLiteral("verdictPill"));
    EXPECT_EQ(pills.size(), 2u) << "the card shows both pills";
    QList<QQuickItem*> buttons;
    for (const char* name : {"reportButton", "revealButton", "proxyButton"})
        for (QQuickItem* b : uitest::shownItems(card, QString::fromLatin1(name))) buttons << b;
    for (QQuickItem* pill : pills) {
        const QRectF p = sceneRect(pill);
        const std::string what = pill->property("text").toString().toStdString() + " at " + std::to_string(p.top()) + ".."
                                 + std::to_string(p.bottom());
        EXPECT_GT(p.height(), 0) << what;
        EXPECT_GE(p.top(), ch.top() - 0.5) << what << " above its row " << ch.top();
        EXPECT_LE(p.bottom(), ch.bottom() + 0.5) << what << " below its row " << ch.bottom();
        EXPECT_LE(x.bottom(), p.top() + 0.5) << what << " over the card's text";
        EXPECT_LE(p.bottom(), f.top() + 0.5) << what << " drops onto the figures line at " << f.top();
        EXPECT_FALSE(p.intersects(f)) << what << " over the figures line";
        if (QQuickItem* failed = shownIn(card, "failedList"))
            EXPECT_LE(p.bottom(), sceneRect(failed).top() + 0.5) << what << " over the failed files";
        for (QQuickItem* b : buttons)
            EXPECT_FALSE(p.intersects(sceneRect(b))) << what << " over the button " << b->objectName().toStdString();
    }
    EXPECT_LE(i.bottom(), f.top() + 0.5) << "the icon runs into the figures line";
    EXPECT_LE(f.bottom(), r.top() + 0.5) << "the figures line runs into the buttons";
    EXPECT_FALSE(ch.intersects(r)) << "the chips lie behind the Report button";
    EXPECT_LE(r.bottom(), c.bottom() + 0.5) << "the buttons hang out of the card";
}

// Card history and back to Queue, as a person clicks them: the queue's cards are made again and
// drawn anew. Gives the finished card as it is then.
QQuickItem* overTheHistoryAndBack(const uitest::WindowHarness& w)
{
    QQuickItem* root = w.window()->contentItem();
    EXPECT_TRUE(uitest::clickItem(w, shownIn(root, "historyTab"))) << "no Card history tab to click";
    EXPECT_TRUE(uitest::waitUntil([&] { return shownIn(root, "problemCard") == nullptr; }, "the Card history tab"));
    EXPECT_TRUE(uitest::clickItem(w, shownIn(root, "queueTab"))) << "no Queue tab to click";
    EXPECT_TRUE(uitest::waitUntil([&] { return shownIn(root, "problemCard") != nullptr; }, "the Queue tab again"));
    w.settle();
    return shownIn(root, "problemCard");
}

void saveShot(const uitest::WindowHarness& w, QQuickItem* around, const QString& name)
{
    const QImage shot = w.grab();
    const qreal dpr = w.window()->effectiveDevicePixelRatio();
    const QRectF r = sceneRect(around).adjusted(-8, -8, 8, 8);
    QDir().mkpath(uitest::artifactFolder());
    shot.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toAlignedRect())
        .save(uitest::artifactFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

TEST(QueueCardsLayoutWindow, ADoNotFormatCardBelowARunningOneKeepsItsLayout)
{
    JobsHarness h;
    AppModel& m = h.make();
    // Copied without verification: the card is finished, safe to eject, and must not be formatted.
    tarvo::AppSettings st = m.settings();
    st.verify = false;
    m.setSettings(st);
    const QString small = h.card("N001", 2, 1000);
    if (small.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    const auto gated = h.gatedCard("N002", 2, 40 * 1024 * 1024);
    if (!gated) return;
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    h.ready(small, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;

    uitest::WindowHarness w(&m);
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto first = m.jobItems().front();
    ASSERT_TRUE(h.until([&] { return first->isFinished(); }));
    m.tick();
    w.settle();
    QQuickItem* finished = shownIn(w.window()->contentItem(), "problemCard");
    ASSERT_TRUE(finished) << uitest::readNames(w).join(" | ").toStdString();
    expectLaidOut(finished, "alone in the queue");
    saveShot(w, finished, QStringLiteral("dont-format-card-alone"));

    // The second card starts and runs above it.
    h.pickers->folders.push_back(gated->path);
    m.addManualSource();
    ASSERT_TRUE(waitFor([&] { return !m.probing() && m.insights().contains(gated->path); }));
    m.setTicked(small, false);
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 2u; }));
    std::shared_ptr<JobItem> running;
    for (const auto& j : m.jobItems())
        if (j != first) running = j;
    ASSERT_TRUE(running);
    ASSERT_TRUE(h.until([&] {
        w.settle();
        return (running->progress.isRunning() && shownIn(w.window()->contentItem(), "runningCard")) || running->isFinished();
    }));
    ASSERT_FALSE(running->isFinished()) << "the copy ended while its card was held at the gate";
    // A few status ticks of the running card, each re-read by the window.
    for (int i = 0; i < 3; ++i) {
        m.tick();
        w.settle();
    }
    QQuickItem* runningCard = shownIn(w.window()->contentItem(), "runningCard");
    finished = shownIn(w.window()->contentItem(), "problemCard");
    ASSERT_TRUE(runningCard && finished) << uitest::readNames(w).join(" | ").toStdString();
    EXPECT_LE(sceneRect(runningCard).bottom(), sceneRect(finished).top()) << "the running card above the finished one";
    expectLaidOut(finished, "below a running card");
    saveShot(w, finished, QStringLiteral("dont-format-card-below-running"));
    saveShot(w, w.window()->contentItem(), QStringLiteral("dont-format-card-below-running-window"));
    finished = overTheHistoryAndBack(w);
    ASSERT_TRUE(finished);
    expectLaidOut(finished, "below a running card, after Queue, Card history, Queue");
    saveShot(w, w.window()->contentItem(), QStringLiteral("dont-format-card-below-running-after-tabs"));

    // At the narrowest window the texts wrap; the card grows with them.
    w.window()->resize(w.window()->minimumSize());
    ASSERT_TRUE(uitest::waitUntil([&] { return w.window()->size() == w.window()->minimumSize(); }, "the narrowest window"));
    m.tick();
    w.settle();
    finished = shownIn(w.window()->contentItem(), "problemCard");
    ASSERT_TRUE(finished);
    expectLaidOut(finished, "below a running card, narrowest window");
    saveShot(w, w.window()->contentItem(), QStringLiteral("dont-format-card-below-running-narrow"));

    gated->release();
    ASSERT_TRUE(h.until([&] { return running->isFinished() && !m.anyBusy(); }));
    m.tick();
    w.settle();
    for (QQuickItem* card : uitest::shownItems(w.window()->contentItem(), QStringLiteral("problemCard")))
        expectLaidOut(card, "both finished");
    ASSERT_TRUE(overTheHistoryAndBack(w));
    for (QQuickItem* card : uitest::shownItems(w.window()->contentItem(), QStringLiteral("problemCard")))
        expectLaidOut(card, "both finished, after Queue, Card history, Queue");
    saveShot(w, w.window()->contentItem(), QStringLiteral("dont-format-cards-after-tabs"));
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}

// A card that must not be ejected yet (a file failed on one disk: its row lists the file) that
// ends while the next backup starts and runs above it, and after that backup ends: the chips stay
// in the headline above the failed file's row, at every width.
TEST(QueueCardsLayoutWindow, ADoNotEjectCardBelowARunningOneKeepsItsLayout)
{
    JobsHarness h;
    AppModel& m = h.make();
    const auto first = h.gatedCard("E001", 2, 4 * 1024 * 1024);
    if (!first) return;
    const auto second = h.gatedCard("E002", 2, 40 * 1024 * 1024);
    if (!second) return;
    // Long disk names: the card's text takes several lines, as a disk's failure with the run's note does.
    const QString d1 = h.dest("SHUTTLE_A_OF_THE_SECOND_UNIT_CAMERA_DEPARTMENT_FOR_THE_NIGHT_SHOOT"),
                  d2 = h.dest("SHUTTLE_B_OF_THE_SECOND_UNIT_CAMERA_DEPARTMENT_FOR_THE_NIGHT_SHOOT");
    h.ready(first->path, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    h.pickers->folders.push_back(second->path);
    m.addManualSource();
    ASSERT_TRUE(waitFor([&] { return !m.probing() && m.insights().contains(second->path); }));
    m.setTicked(first->path, true);
    m.setTicked(second->path, true);
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();

    uitest::WindowHarness w(&m);
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    // Both backups join the queue; the second waits for the disks the first writes to.
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 2u; }));
    std::shared_ptr<JobItem> failing, running;
    for (const auto& j : m.jobItems())
        (j->job->config().source == first->path ? failing : running) = j;
    ASSERT_TRUE(failing && running);
    ASSERT_TRUE(h.heldAtTheLastClip(failing, 2));
    // While the last clip is held, a folder takes its name on the first disk: the copy cannot be
    // put in its place there, and that file fails on that disk alone.
    const auto plan = failing->job->plan();
    ASSERT_TRUE(plan);
    ASSERT_TRUE(QDir().mkpath(plan->cardPaths().at(0) + "/DCIM/" + clipName(2)));
    m.tick();
    w.settle();
    first->release();
    // The first ends while the second starts and runs above it.
    ASSERT_TRUE(h.until([&] {
        w.settle();
        return failing->isFinished() && ((running->progress.isRunning() && shownIn(w.window()->contentItem(), "runningCard")) ||
                                         running->isFinished());
    }));
    ASSERT_FALSE(running->isFinished()) << "the copy ended while its card was held at the gate";
    ASSERT_FALSE(failing->status().safeToEject) << "the failed file did not keep the card in";
    for (int i = 0; i < 3; ++i) {
        m.tick();
        w.settle();
    }
    QQuickItem* runningCard = shownIn(w.window()->contentItem(), "runningCard");
    QQuickItem* card = shownIn(w.window()->contentItem(), "problemCard");
    ASSERT_TRUE(runningCard && card) << uitest::readNames(w).join(" | ").toStdString();
    ASSERT_TRUE(shownIn(card, "failedList")) << "the card lists no failed file";
    EXPECT_LE(sceneRect(runningCard).bottom(), sceneRect(card).top()) << "the running card above the finished one";
    expectLaidOut(card, "below a running card");
    saveShot(w, card, QStringLiteral("dont-eject-card-below-running"));
    saveShot(w, w.window()->contentItem(), QStringLiteral("dont-eject-card-below-running-window"));
    card = overTheHistoryAndBack(w);
    ASSERT_TRUE(card);
    expectLaidOut(card, "below a running card, after Queue, Card history, Queue");
    saveShot(w, w.window()->contentItem(), QStringLiteral("dont-eject-card-below-running-after-tabs"));

    // At the narrowest window the texts wrap; the card grows with them.
    w.window()->resize(w.window()->minimumSize());
    ASSERT_TRUE(uitest::waitUntil([&] { return w.window()->size() == w.window()->minimumSize(); }, "the narrowest window"));
    m.tick();
    w.settle();
    card = shownIn(w.window()->contentItem(), "problemCard");
    ASSERT_TRUE(card);
    expectLaidOut(card, "below a running card, narrowest window");
    saveShot(w, card, QStringLiteral("dont-eject-card-below-running-narrow"));

    // The copy above ends: the card keeps its layout.
    second->release();
    ASSERT_TRUE(h.until([&] { return running->isFinished() && !m.anyBusy(); }));
    m.tick();
    w.settle();
    card = shownIn(w.window()->contentItem(), "problemCard");
    ASSERT_TRUE(card);
    expectLaidOut(card, "after the copy above ended");
    saveShot(w, card, QStringLiteral("dont-eject-card-after-running-ended"));
    card = overTheHistoryAndBack(w);
    ASSERT_TRUE(card);
    expectLaidOut(card, "no running card, after Queue, Card history, Queue");
    saveShot(w, w.window()->contentItem(), QStringLiteral("dont-eject-card-after-tabs"));
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}

namespace {

// Every item below `item` (itself included) that a person sees: shown, not transparent, of some
// size.
void seenItems(QQuickItem* item, std::vector<QQuickItem*>& out)
{
    if (!item || !item->isVisible() || item->opacity() <= 0) return;
    if (item->width() > 0 && item->height() > 0) out.push_back(item);
    for (QQuickItem* child : item->childItems()) seenItems(child, out);
}

// Where an item is, for a failure's message.
std::string where(QQuickItem* item)
{
    const QRectF r = sceneRect(item);
    const QString text = item->property("text").toString();
    return (item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName())
               .toStdString() +
           (text.isEmpty() ? std::string() : " \"" + text.toStdString() + "\"") + " at " + std::to_string(r.left()) +
           ".." + std::to_string(r.right());
}

// The queue's cards, and everything drawn on them, and "Clear finished" lie inside the queue
// column, left and right: nothing is cut at its edge.
void expectInsideTheColumn(const uitest::WindowHarness& w, const char* when)
{
    SCOPED_TRACE(when);
    QQuickItem* root = w.window()->contentItem();
    QQuickItem* column = shownIn(root, "queueColumn");
    ASSERT_TRUE(column);
    // The column as far as the window shows it.
    QRectF c = sceneRect(column);
    EXPECT_LE(c.right(), w.window()->width() + 0.5) << "the queue column runs out of the window";
    c.setRight(std::min<qreal>(c.right(), w.window()->width()));
    QQuickItem* clear = shownIn(root, "clearFinished");
    ASSERT_TRUE(clear) << "no Clear finished button: " << uitest::readNames(w).join(" | ").toStdString();
    EXPECT_LE(sceneRect(clear).right(), c.right() + 0.5) << where(clear) << ", the column ends at " << c.right();
    EXPECT_GE(sceneRect(clear).left(), c.left() - 0.5) << where(clear);
    int cards = 0;
    for (const char* name : {"doneCard", "problemCard", "runningCard", "waitingCard", "verifyCard"}) {
        for (QQuickItem* card : uitest::shownItems(root, QString::fromLatin1(name))) {
            ++cards;
            std::vector<QQuickItem*> seen;
            seenItems(card, seen);
            for (QQuickItem* item : seen) {
                const QRectF r = sceneRect(item);
                EXPECT_LE(r.right(), c.right() + 0.5)
                    << "on the " << name << ": " << where(item) << ", the column ends at " << c.right();
                EXPECT_GE(r.left(), c.left() - 0.5) << "on the " << name << ": " << where(item);
            }
        }
    }
    EXPECT_GE(cards, 3) << uitest::readNames(w).join(" | ").toStdString();
}

} // namespace

// The window at its narrowest with the cards a day's work leaves: a finished card safe to format,
// one copied without verification, and a copy under way above them. The setup column was dragged
// to its widest before: it gives way, and the queue column keeps its own width inside the window,
// showing each card and "Clear finished" whole.
TEST(QueueCardsLayoutWindow, AtTheNarrowestWindowTheCardsAndClearFinishedFitTheColumn)
{
    JobsHarness h;
    AppModel& m = h.make();
    const QString verified = h.card("V001", 2, 1000);
    if (verified.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    const QString unverified = h.card("N001", 2, 1000);
    const auto gated = h.gatedCard("R001", 2, 40 * 1024 * 1024);
    if (!gated) return;
    // Disk names of a real set: the cards' paths and failure lines take their room.
    const QString d1 = h.dest("SHUTTLE_A_SECOND_UNIT"), d2 = h.dest("SHUTTLE_B_SECOND_UNIT");
    h.ready(verified, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;

    uitest::WindowHarness w(&m);
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    ASSERT_TRUE(h.until([&] { return m.jobItems().front()->isFinished(); }));

    tarvo::AppSettings st = m.settings();
    st.verify = false;
    m.setSettings(st);
    h.pickers->folders.push_back(unverified);
    m.addManualSource();
    ASSERT_TRUE(waitFor([&] { return !m.probing() && m.insights().contains(unverified); }));
    m.setTicked(verified, false);
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 2u; }));
    ASSERT_TRUE(h.until([&] {
        for (const auto& j : m.jobItems())
            if (!j->isFinished()) return false;
        return true;
    }));

    h.pickers->folders.push_back(gated->path);
    m.addManualSource();
    ASSERT_TRUE(waitFor([&] { return !m.probing() && m.insights().contains(gated->path); }));
    m.setTicked(unverified, false);
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 3u; }));
    std::shared_ptr<JobItem> running;
    for (const auto& j : m.jobItems())
        if (!j->isFinished()) running = j;
    ASSERT_TRUE(running);
    ASSERT_TRUE(h.until([&] {
        w.settle();
        return (running->progress.isRunning() && shownIn(w.window()->contentItem(), "runningCard")) || running->isFinished();
    }));
    ASSERT_FALSE(running->isFinished()) << "the copy ended while its card was held at the gate";

    // The divider dragged as far right as it goes, as a person gives the cards' names more room.
    QQuickItem* setup = shownIn(w.window()->contentItem(), "setupColumn");
    ASSERT_TRUE(setup);
    const QPoint grip = setup->mapToScene(QPointF(setup->width() + 2, setup->height() / 2)).toPoint();
    QTest::mousePress(w.window(), Qt::LeftButton, {}, grip);
    for (int x = grip.x(); x <= grip.x() + 120; x += 10) QTest::mouseMove(w.window(), QPoint(x, grip.y()));
    QTest::mouseRelease(w.window(), Qt::LeftButton, {}, QPoint(grip.x() + 120, grip.y()));
    w.settle();
    ASSERT_GT(setup->width(), 440) << "the divider did not move";

    w.window()->resize(w.window()->minimumSize());
    ASSERT_TRUE(uitest::waitUntil([&] { return w.window()->size() == w.window()->minimumSize(); }, "the narrowest window"));
    for (int i = 0; i < 3; ++i) {
        m.tick();
        w.settle();
    }
    QDir().mkpath(uitest::artifactFolder());
    w.grab().save(uitest::artifactFolder() + QStringLiteral("/queue-narrowest-window.png"));
    expectInsideTheColumn(w, "a copy under way above two finished cards");

    gated->release();
    ASSERT_TRUE(h.until([&] { return running->isFinished() && !m.anyBusy(); }));
    m.tick();
    w.settle();
    w.grab().save(uitest::artifactFolder() + QStringLiteral("/queue-narrowest-window-finished.png"));
    expectInsideTheColumn(w, "three finished cards");
    // The setup column keeps its own minimum; the window wide again gives it the width it was
    // dragged to.
    EXPECT_GE(setup->width(), 380);
    w.window()->resize(1360, 900);
    w.settle();
    EXPECT_GT(setup->width(), 440);
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}
