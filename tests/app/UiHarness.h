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

#include <memory>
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
    // Lets bindings, polish and a frame run.
    void settle() const;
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
};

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
// Clicks the middle of an item that lies inside the window; the window settles afterwards
// unless the caller wants to read it at once. False when the item is none or outside the window.
bool clickItem(const WindowHarness& w, QQuickItem* item, bool settle = true);

struct X11Child {
    QString skip;
    int exitCode = -1;  // -1 when the child did not end in time
    QString out;        // both its outputs
};
X11Child runX11Child(const char* flag, const QString& filter, int timeoutMs, const QStringList& tools = {});

} // namespace uitest
