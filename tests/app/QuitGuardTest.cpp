// Closing the main window goes through the quit decision: the close goes ahead only when the
// decision says to end now; otherwise the window stays and the decision takes it from there.
#include "desktop/QuitGuard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWindow>

#include <functional>

#include <gtest/gtest.h>

using namespace tarvoapp;

TEST(QuitGuard, TheWindowClosesOnlyWhenTheDecisionSaysNow)
{
    const struct {
        const char* what;
        std::function<bool()> decision;
        bool closes;
    } cases[] = {
        {"nothing busy", [] { return true; }, true},
        {"a backup runs: asked, refused", [] { return false; }, false},
        {"no decision wired", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWindow window;
        QuitGuard guard(c.decision);
        window.installEventFilter(&guard);
        QCloseEvent close;
        QCoreApplication::sendEvent(&window, &close);
        EXPECT_EQ(close.isAccepted(), c.closes);
        EXPECT_EQ(guard.asked(), 1);
        // Other events pass untouched and ask nothing.
        QEvent other(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window, &other);
        EXPECT_EQ(guard.asked(), 1);
    }
}
