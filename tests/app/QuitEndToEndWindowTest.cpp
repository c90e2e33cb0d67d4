// Quitting during a copy in the real window over the real model, the way the program is wired:
// Ctrl+Q closes the window, the quit guard on the window asks the model's quit decision, the
// question's buttons are pressed where a screen reader finds them, and the quit ends by itself
// once the cancelled job has cleaned up.
#include "JobsHarness.h"
#include "UiHarness.h"

#include "texts/ShortcutKeys.h"
#include "texts/Shortcuts.h"

#include <QKeySequence>
#include <QTest>
#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

using uitest::readNames;

namespace {

std::optional<uitest::AccessibleNode> nodeNamed(const uitest::WindowHarness& w, const QString& name,
                                                std::optional<QAccessible::Role> role = std::nullopt)
{
    for (const auto& n : w.accessibleNodes())
        if (n.name == name && (!role || n.role == *role) && !n.rect.isEmpty()) return n;
    return std::nullopt;
}

// Clicks the middle of the button a screen reader names so, when it lies inside the window.
bool clickButton(const uitest::WindowHarness& w, const QString& name)
{
    const auto node = nodeNamed(w, name, QAccessible::Button);
    if (!node) return false;
    const QPoint centre = node->rect.center();
    if (!QRect(0, 0, w.window()->width(), w.window()->height()).contains(centre)) return false;
    QTest::mouseClick(w.window(), Qt::LeftButton, {}, centre);
    w.settle();
    return true;
}

// The quit shortcut, typed on the window the way the keyboard sends it.
void typeQuit(const uitest::WindowHarness& w)
{
    const QKeyCombination keys = QKeySequence(Shortcuts::quit)[0];
    QTest::keyClick(w.window(), keys.key(), keys.keyboardModifiers());
    w.settle();
}

QString clip(int i) { return "/DCIM/" + clipName(i); }

} // namespace

// Made-up files with the clip pass off, or real clips with the program's defaults (clip analysis,
// the day report), as a fresh user quits.
class JobsEndToEndQuit : public MadeUpOrDefaults {};

TEST_P(JobsEndToEndQuit, CtrlQDuringACopyAsksKeepRunningKeepsTheJobQuitEndsItKeepingFinishedFiles)
{
    JobsHarness h;
    AppModel& m = h.make(GetParam());
    constexpr int files = 3;
    // The last clip is held at the gate (made up: after its first megabyte; a real clip at its
    // first read): the copy is under way while the question is asked and answered, on any machine.
    const auto held = h.gatedCard("R001", files, 8 * 1024 * 1024, GetParam());
    if (!held) return;
    GatedCard& gated = *held;
    const QString card = gated.path;
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    h.ready(card, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;

    // The window as the program sets it up: closing it goes through the quit decision, and a
    // confirmed quit ends when the model says nothing is busy any more.
    uitest::WindowHarness w(&m, [&] { return m.shouldTerminate() == AppModel::TerminateReply::now; });
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    bool ended = false;
    QObject::connect(&m, &AppModel::terminateNow, [&] { ended = true; });

    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    ASSERT_TRUE(h.heldAtTheLastClip(item, files));
    m.tick();
    w.settle();
    const QStringList cardPaths = item->job->plan()->cardPaths();
    QStringList finishedBefore;
    for (const QString& cardPath : cardPaths)
        for (int i = 1; i < files; ++i) finishedBefore << cardPath + clip(i);

    // Ctrl+Q: the window stays, the question shows with its two answers.
    typeQuit(w);
    ASSERT_TRUE(m.quitAsking());
    EXPECT_TRUE(w.window()->isVisible()) << "the close was refused while the question is open";
    ASSERT_TRUE(waitFor([&] {
        w.settle();
        return nodeNamed(w, m.quitQuestion()).has_value();
    })) << readNames(w).join(" | ").toStdString();
    EXPECT_TRUE(nodeNamed(w, m.quitNote()));
    ASSERT_TRUE(clickButton(w, m.keepRunningButton())) << readNames(w).join(" | ").toStdString();
    EXPECT_FALSE(m.quitAsking());
    EXPECT_FALSE(item->job->isCancelled()) << "Keep running keeps the job";
    EXPECT_FALSE(m.terminating());
    EXPECT_FALSE(ended);
    EXPECT_TRUE(w.window()->isVisible());
    EXPECT_FALSE(nodeNamed(w, m.quitQuestion())) << "the question has gone";

    // Ctrl+Q again and Quit: the job is cancelled, cleans up, and the quit goes ahead by itself.
    typeQuit(w);
    ASSERT_TRUE(m.quitAsking());
    ASSERT_TRUE(waitFor([&] {
        w.settle();
        return nodeNamed(w, m.quitButton(), QAccessible::Button).has_value();
    }));
    ASSERT_TRUE(clickButton(w, m.quitButton())) << readNames(w).join(" | ").toStdString();
    EXPECT_TRUE(item->job->isCancelled());
    // The cancelled copy winds down once the card's read in flight comes back.
    gated.release();
    ASSERT_TRUE(h.until([&] { return ended; }, 120000)) << "the quit did not end by itself";
    EXPECT_EQ(m.cardState(*item).kind, JobCardState::Kind::cancelled);

    // Finished files stay whole; nothing half-written remains.
    for (const QString& path : finishedBefore) {
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        const QString rel = path.mid(path.indexOf("/DCIM/"));
        EXPECT_EQ(tarvotest::readFile(path), tarvotest::readFile(card + rel)) << path.toStdString();
    }
    for (const QString& root : {d1, d2})
        EXPECT_TRUE(partFiles(root).isEmpty()) << partFiles(root).join(", ").toStdString();
    EXPECT_TRUE(h.alerts->sounds.isEmpty()) << "no sound while quitting";
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(MadeUpAndDefaults, JobsEndToEndQuit, testing::Values(Settings::madeUp, Settings::defaults),
                         settingsName);
