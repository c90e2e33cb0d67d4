#pragma once
// Loads the main window over a fake model, offscreen (or on whatever platform the process runs),
// and finds its items the way a screen reader does.
#include "UiFakeModel.h"

#include "desktop/QuitGuard.h"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvoapp {
class Theme;
}

namespace uitest {

struct AccessibleNode {
    QString name;
    QAccessible::Role role;
    QRect rect;  // in window coordinates
};

class WindowHarness {
public:
    // Binds the window to `app`, or to the harness's own fake model; `terminateNow` is the quit
    // decision (the fake model's by default).
    explicit WindowHarness(QObject* app = nullptr, std::function<bool()> terminateNow = {});
    ~WindowHarness();
    bool load(QString* error);
    QQuickWindow* window() const { return window_; }
    tarvoapp::Theme* theme() const { return theme_; }
    FakeAppModel model;

    // Every visible node of the window's accessible tree with a name.
    std::vector<AccessibleNode> accessibleNodes() const;
    // The first visible item whose objectName is `name`, searched through childItems().
    QQuickItem* item(const QString& name) const;
    // Brings the window to rest (see settleWindow), also waiting until `busy` (when set) answers
    // false: what the window shows next comes from outside it, e.g. a model's rescan.
    void settle() const;
    void setBusy(std::function<bool()> busy) { busy_ = std::move(busy); }
    const std::function<bool()>& busy() const { return busy_; }
    // The window rendered offscreen.
    QImage grab() const;
    // Every warning of the QML engine since the window was loaded.
    const QStringList& warnings() const { return warnings_; }

private:
    QObject* app_;
    std::unique_ptr<tarvoapp::QuitGuard> guard_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
    tarvoapp::Theme* theme_ = nullptr;
    QStringList warnings_;
    std::function<bool()> busy_;
};

// Runs the GUI thread's events until `done` answers true. The bound is a safety net only, far
// beyond what a busy machine needs; a failure says what was waited for.
::testing::AssertionResult waitUntil(const std::function<bool()>& done, const std::string& what = "the condition",
                                     int boundMs = 60000);

// Brings a window to rest: its pending events handled, then frames rendered until two in a row
// find every shown item where the frame before left it, no QML timer runs and `busy` (when given)
// answers false. Each frame runs the polish of the items first, so that layouts that depend on
// each other have all been laid out. A window that is not shown has its events handled only.
// False when it was still moving after `boundMs`, and the test fails there, naming what kept
// moving (the item and its two places, the running Timer, or the busy condition).
bool settleWindow(QQuickWindow* window, const std::function<bool()>& busy = {}, int boundMs = 20000);

// Waits until `item` is shown (it and every parent visible), enabled and at rest with its window,
// and gives its middle in window coordinates as it is at that moment: the place a click must go
// to at once, before events run again.
// Without `enabled`, a disabled item is waited for as well (a click that must change nothing).
::testing::AssertionResult steadyCentre(QQuickWindow* window, QQuickItem* item, QPoint* at,
                                        const std::function<bool()>& busy = {}, int boundMs = 60000,
                                        bool enabled = true);
// The same wait, then a left click there; the window settles afterwards.
::testing::AssertionResult clickWhenSteady(QQuickWindow* window, QQuickItem* item,
                                           const std::function<bool()>& busy = {}, int boundMs = 60000,
                                           bool enabled = true);
::testing::AssertionResult clickWhenSteady(const WindowHarness& w, QQuickItem* item, int boundMs = 60000,
                                           bool enabled = true);

// Two test clicks in a row at one place must not make a double click: the test clock moves on by
// the platform's double-click interval (it moves by its own 500 ms after every release already,
// which a platform with a longer interval would not outlast). Moves no real time.
void noDoubleClick();

QQuickItem* findItem(QQuickItem* root, const QString& objectName);

// The X11 half of a window test: this test program started again under xvfb-run on the xcb
// platform, with the variable `flag` set to 1, limited to `filter`. It is skipped, with the reason,
// inside that child already, under the thread sanitizer (the X client libraries are not built for
// it) and without xvfb-run or one of `tools`.
// Items of that object name that are shown (they and every parent visible).
std::vector<QQuickItem*> shownItems(QQuickItem* root, const QString& name);
// What a screen reader reads in the window, in order.
QStringList readNames(const WindowHarness& w);
// The shown button of that object name whose accessible name is that text, as a screen reader
// finds it; none when there is no such button.
QQuickItem* buttonNamed(const WindowHarness& w, const QString& objectName, const QString& text);
// Clicks the middle of an item that lies inside the window, once it is shown, enabled and at rest,
// at its place at that moment; the window settles afterwards unless the caller wants to read it at
// once. False when the item is none, never came to be shown and enabled, or lies outside the window.
bool clickItem(const WindowHarness& w, QQuickItem* item, bool settle = true);

struct X11Child {
    QString skip;
    int exitCode = -1;  // -1 when the child did not end in time
    QString out;        // both its outputs
};
X11Child runX11Child(const char* flag, const QString& filter, int timeoutMs, const QStringList& tools = {});

} // namespace uitest
