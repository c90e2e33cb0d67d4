// The start shortcut on a real X server without a window manager, as a person types it: Ctrl+Return
// and Ctrl+Enter (the keypad's) start the ticked cards, through X's own keyboard (xdotool). The
// parent starts this program again under xvfb-run with only the X11 part selected.

#include "JobsHarness.h"
#include "UiHarness.h"

#include "desktop/DesktopAlerts.h"
#include "texts/Shortcuts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

constexpr const char* childFlag = "KESTRIX_JOBSRUN_X11_CHILD";

// Types a key combination on the X server's keyboard, to whichever window has the X focus.
bool typeKeys(const QString& keys)
{
    return tarvotest::run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}).exitCode == 0;
}

// xdotool's name of the key that a shortcut of the window is bound to.
QString xdotoolKeys(const QString& shortcut)
{
    QString keys = QKeySequence(shortcut).toString(QKeySequence::PortableText);
    keys.replace(QStringLiteral("Ctrl+"), QStringLiteral("ctrl+"));
    keys.replace(QStringLiteral("Enter"), QStringLiteral("KP_Enter"));
    return keys;
}

} // namespace

TEST(JobsRunX11, TheStartShortcutWorksOnABareXServer)
{
    const uitest::X11Child child = uitest::runX11Child(childFlag, QStringLiteral("JobsRunOnX11.*"), 600000, {QStringLiteral("xdotool")});
    if (!child.skip.isEmpty()) GTEST_SKIP() << child.skip.toStdString();
    const QString& out = child.out;
    ASSERT_NE(child.exitCode, -1) << "the X11 run did not end: " << out.toStdString();
    if (out.contains(QStringLiteral("[  SKIPPED ]"))) GTEST_SKIP() << out.toStdString();
    EXPECT_EQ(child.exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
}

TEST(JobsRunOnX11, CtrlReturnAndCtrlEnterStartTheTickedCards)
{
    if (!qEnvironmentVariableIsSet(childFlag)) GTEST_SKIP() << "runs inside the Xvfb child only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    JobsHarness h;
    AppModel& m = h.make();
    const QString first = h.card("K001", 2, 4000);
    const QString second = h.card("K002", 2, 4000);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    if (first.isEmpty() || second.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    h.ready(first, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;

    uitest::WindowHarness w(&m, [&] { return m.shouldTerminate() == AppModel::TerminateReply::now; });
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    // The pointer rests over the window, as it does when a person has just looked at the cards;
    // nothing is clicked.
    const QPoint centre = w.window()->geometry().center();
    ASSERT_EQ(tarvotest::run("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y())}).exitCode, 0);
    w.settle();

    ASSERT_TRUE(typeKeys(xdotoolKeys(Shortcuts::startReturn)));
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }, 20000))
        << "Ctrl+Return started nothing; the window is " << (w.window()->isActive() ? "" : "not ") << "active";
    EXPECT_EQ(m.jobItems().front()->job->config().source, first);
    ASSERT_TRUE(h.until([&] { return m.jobItems().front()->isFinished() && !m.anyBusy(); }));
    // The queue column shows the done card, under the title its state gives.
    const JobCardState done = m.cardState(*m.jobItems().front());
    EXPECT_EQ(done.kind, JobCardState::Kind::done) << done.text.toStdString();
    EXPECT_TRUE(waitFor([&] {
        for (const auto& n : w.accessibleNodes())
            if (n.role == QAccessible::Grouping && n.name == done.title) return true;
        return false;
    })) << "no card titled " << done.title.toStdString() << " in the window";

    // A question of ours comes and goes (a file picker, an alert): without a window manager
    // nobody hands the activation back to the window when it closes.
    QTimer::singleShot(0, [] {
        auto answer = std::make_shared<std::function<void()>>();
        *answer = [answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (!box->buttons().isEmpty()) box->buttons().first()->click();
                return;
            }
            QTimer::singleShot(50, *answer);
        };
        (*answer)();
    });
    EXPECT_EQ(DesktopAlerts().ask("A question", "", {"OK"}), 0);
    w.settle();

    // The keypad's Enter, the key the shortcut's own text names.
    h.pickers->folders.push_back(second);
    m.addManualSource();
    ASSERT_TRUE(waitFor([&] { return m.insights().contains(second) && m.canStart(); }));
    ASSERT_TRUE(typeKeys(xdotoolKeys(Shortcuts::start)));
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 2u; }, 20000)) << "Ctrl+Enter started nothing";
    EXPECT_EQ(m.jobItems().back()->job->config().source, second);
    ASSERT_TRUE(h.until([&] { return m.jobItems().back()->isFinished() && !m.anyBusy(); }));
}
