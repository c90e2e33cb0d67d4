// The hardware window over the real model on the engine's fake machine: one window however often
// it is asked for, what it shows as a screen reader reads it, its Close, the measuring button
// around a copy and its confirmation, and screenshots in dark and light.
#include "HardwareFixtures.h"
#include "PlainTextCheck.h"
#include "UiHarness.h"
#include "UiImageCompare.h"

#include "hardware/Printers.h"
#include "model/HardwareModel.h"
#include "items/Palette.h"
#include "items/Theme.h"

#include <QAccessible>
#include <QDirIterator>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using tarvoapp::AppModel;
using tarvoapp::HardwareModel;
using namespace modeltest;

namespace {

struct Node {
    QString name;
    QAccessible::Role role;
};

void collect(QAccessibleInterface* iface, std::vector<Node>& out, int depth)
{
    if (!iface || depth > 64 || iface->state().invisible) return;
    const QString name = iface->text(QAccessible::Name);
    if (!name.isEmpty()) out.push_back({name, iface->role()});
    for (int i = 0; i < iface->childCount(); ++i) collect(iface->child(i), out, depth + 1);
}

// The window's nodes as a screen reader finds them.
std::vector<Node> nodes(QQuickWindow* window)
{
    std::vector<Node> out;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window);
    if (iface)
        for (int i = 0; i < iface->childCount(); ++i) collect(iface->child(i), out, 0);
    return out;
}

QStringList named(const std::vector<Node>& list, QAccessible::Role role)
{
    QStringList out;
    for (const Node& n : list)
        if (n.role == role) out << n.name;
    return out;
}

class HardwareWindow : public ::testing::Test {
protected:
    // The machine lives under `base`: a fixed folder for the screenshots (paths show in them).
    void start(const QString& base, std::function<void(HardwareModel::Setup&)> adjust = {}, bool roles = true)
    {
        QDir(base).removeRecursively();
        base_ = base;
        machine = std::make_unique<hwtest::FakeMachine>(base);
        model = std::make_unique<AppModel>(
            hwtest::services(machine->roots, base + "/support", storage, pickers, std::move(adjust)));
        ASSERT_TRUE(waitFor([&] { return model->historyLoaded(); }));
        if (roles) hwtest::useRoles(*model, *pickers, {machine->card()}, {machine->ssd()});
        AppModel* m = model.get();
        h = std::make_unique<uitest::WindowHarness>(m, [this, m] {
            ++quitAsked;
            return m->shouldTerminate() == AppModel::TerminateReply::now;
        });
        QString error;
        ASSERT_TRUE(h->load(&error)) << error.toStdString();
        hw = model->hardware();
        ASSERT_TRUE(hwtest::loaded(*hw));
    }
    void TearDown() override
    {
        h.reset();
        model.reset();
        if (!base_.isEmpty()) QDir(base_).removeRecursively();
    }
    QQuickWindow* hardwareWindow() const
    {
        return qobject_cast<QQuickWindow*>(h->window()->property("hardwareWindow").value<QObject*>());
    }
    int hardwareWindows() const
    {
        int n = 0;
        for (QWindow* w : QGuiApplication::allWindows())
            if (w->objectName() == QLatin1String("hardwareWindow")) ++n;
        return n;
    }
    QQuickItem* item(const QString& name) const
    {
        QQuickWindow* w = hardwareWindow();
        if (!w) return nullptr;
        if (QQuickItem* found = uitest::findItem(w->contentItem(), name)) return found;
        return uitest::findItem(w->contentItem()->parentItem(), name);
    }
    void click(const QString& name)
    {
        QQuickItem* target = item(name);
        ASSERT_TRUE(target) << name.toStdString();
        // Disabled items too: a click on one must change nothing.
        ASSERT_TRUE(uitest::clickWhenSteady(hardwareWindow(), target, {}, 60000, false));
        settle();
    }
    void settle() const
    {
        h->settle();
        uitest::settleWindow(hardwareWindow());
    }
    // Opens the window with Ctrl+U and waits for its check on open.
    void openAndWait()
    {
        bool done = false;
        const auto c = QObject::connect(hw, &HardwareModel::checkFinished, [&] { done = true; });
        QTest::keyClick(h->window(), Qt::Key_U, Qt::ControlModifier);
        ASSERT_TRUE(hardwareWindow());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(hardwareWindow(), 20000));
        ASSERT_TRUE(waitFor([&] { return done; }));
        QObject::disconnect(c);
        settle();
    }

    QString base_;
    std::unique_ptr<hwtest::FakeMachine> machine;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<uitest::WindowHarness> h;
    HardwareModel* hw = nullptr;
    int quitAsked = 0;
};

} // namespace

TEST_F(HardwareWindow, OpensOnceFromEveryEntryAndShowsTheFakeMachine)
{
    tarvotest::TempDir tmp;
    start(tmp.file("machine"));
    EXPECT_EQ(hardwareWindows(), 0) << "made on the first request";
    // No check held yet: no dot on the top bar's button, and its tool tip only offers the check.
    QQuickItem* button = h->item("hardwareButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->property("dot").value<QColor>().alpha(), 0);
    EXPECT_EQ(button->property("toolTip").toString(), "Check USB ports and disks (Ctrl+U)");
    openAndWait();
    EXPECT_TRUE(hardwareWindow()->isVisible());
    EXPECT_EQ(hardwareWindow()->title(), "Hardware \u2014 USB ports and disks");
    EXPECT_EQ(hardwareWindow()->width(), 860);
    EXPECT_EQ(hardwareWindow()->height(), 700);

    // Ctrl+U again, the top bar's button and the settings page's request: the same window, and no
    // new check (it is only raised).
    int checks = 0;
    QObject::connect(hw, &HardwareModel::checkFinished, [&] { ++checks; });
    QTest::keyClick(h->window(), Qt::Key_U, Qt::ControlModifier);
    QTest::mouseClick(h->window(), Qt::LeftButton, {},
                      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    Q_EMIT model->hardwareWindowRequested();
    settle();
    EXPECT_EQ(hardwareWindows(), 1);
    EXPECT_FALSE(hw->busy());
    EXPECT_EQ(checks, 0);

    // What a screen reader reads: the sections, the drives, the advice and the ports.
    const auto list = nodes(hardwareWindow());
    if (qEnvironmentVariableIsSet("KESTRIX_DUMP_NODES"))
        for (const Node& n : list) qInfo() << n.role << n.name;
    // Headings read as static text here.
    const QStringList headings = named(list, QAccessible::StaticText);
    EXPECT_TRUE(headings.contains("Connections"));
    EXPECT_TRUE(headings.contains("Advice"));
    EXPECT_TRUE(headings.contains("Speed"));
    EXPECT_TRUE(headings.contains("USB ports"));
    EXPECT_EQ(headings.count("USB controller xHCI Host Controller"), 2) << "one heading per controller";
    const QStringList texts = named(list, QAccessible::StaticText);
    EXPECT_TRUE(texts.contains("Card"));
    EXPECT_TRUE(texts.contains("Destination 1"));
    EXPECT_TRUE(texts.contains(machine->card()));
    EXPECT_TRUE(texts.contains("Samsung Portable SSD T7 \u2014 USB 3 (5 Gb/s), USB controller xHCI Host Controller (1) "
                               "\u00B7 port 1"));
    EXPECT_TRUE(texts.contains("Card, Destination 1 share one controller (USB controller xHCI Host Controller) "
                               "\u2014 they split its bandwidth."));
    EXPECT_TRUE(texts.contains("SD Reader \u2014 USB 3 (5 Gb/s)"));
    EXPECT_TRUE(texts.contains("Linux doesn't know where a port physically is \u2014 name it (e.g. \u201Cfront "
                               "left\u201D) and the name is used everywhere."));
    const QStringList buttons = named(list, QAccessible::Button);
    for (const char* b : {"Measure speed\u2026", "Check again", "Close"}) EXPECT_TRUE(buttons.contains(b)) << b;
    EXPECT_FALSE(buttons.contains("Stop")) << "only while a check runs";
    EXPECT_TRUE(named(list, QAccessible::CheckBox).contains("Show internal ports"));
    EXPECT_FALSE(named(list, QAccessible::EditableText).isEmpty()) << "a name field per port";

    // The top bar's button now tells the last check: no warnings, a dot in the success colour.
    EXPECT_TRUE(button->property("toolTip").toString().startsWith("Last check "));
    EXPECT_TRUE(button->property("toolTip").toString().contains(" \u00B7 no warnings \u2014 Check USB ports"));
    EXPECT_EQ(button->property("dot").value<QColor>(), tarvoapp::Palette::dark().success());
}

// A device names itself: its product string is shown as it reads, never bold, never as a picture
// loaded from the disk.
TEST_F(HardwareWindow, ADeviceStringWithTagsShowsAsItReads)
{
    tarvotest::TempDir tmp;
    const QString product = QStringLiteral("<b>SD</b><img src=\"file://") + tmp.file("x.png") + QStringLiteral("\">");
    const QString base = tmp.file("machine");
    start(base);
    int written = 0;
    for (QDirIterator it(machine->sys.root(), {QStringLiteral("product")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        if (tarvotest::readFile(path).trimmed() != "SD Reader") continue;
        tarvotest::writeFile(path, product.toUtf8() + "\n");
        ++written;
    }
    ASSERT_EQ(written, 1);
    openAndWait();
    QQuickItem* shown = uitest::textItem(hardwareWindow()->contentItem(), product + QStringLiteral(" \u2014 USB 3 (5 Gb/s)"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->property("textFormat").toInt(), 0);
    EXPECT_EQ(uitest::markupTexts(hardwareWindow()->contentItem()).join(u'\n').toStdString(), "");
}

// The window may be made as small as its content needs, 680 by 480, and there its sections still
// scroll above a whole bottom bar.
TEST_F(HardwareWindow, ItsMinimumIsTheSizeItsContentNeeds)
{
    tarvotest::TempDir tmp;
    start(tmp.file("machine"));
    openAndWait();
    QQuickWindow* w = hardwareWindow();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->minimumSize(), QSize(680, 480));
    w->resize(w->minimumSize());
    settle();
    EXPECT_EQ(w->size(), QSize(680, 480));
    for (const char* name : {"checkAgainButton", "closeButton"}) {
        QQuickItem* b = item(name);
        ASSERT_TRUE(b) << name;
        const QRectF r = b->mapRectToScene(QRectF(0, 0, b->width(), b->height()));
        EXPECT_TRUE(QRectF(0, 0, w->width(), w->height()).contains(r)) << name;
    }
}

TEST_F(HardwareWindow, CloseClosesTheHardwareWindowNotTheFocusedMainWindow)
{
    tarvotest::TempDir tmp;
    start(tmp.file("machine"));
    openAndWait();
    // The keyboard is in the main window.
    h->window()->requestActivate();
    QTest::qWaitForWindowActive(h->window(), 5000);
    click("closeButton");
    EXPECT_FALSE(hardwareWindow()->isVisible());
    EXPECT_TRUE(h->window()->isVisible()) << "the main window stays";
    EXPECT_EQ(quitAsked, 0) << "closing the hardware window never asks to quit";

    // Opened again: the same window, with a fresh check on open.
    bool done = false;
    QObject::connect(hw, &HardwareModel::checkFinished, [&] { done = true; });
    QTest::keyClick(h->window(), Qt::Key_U, Qt::ControlModifier);
    EXPECT_TRUE(hardwareWindow()->isVisible());
    EXPECT_EQ(hardwareWindows(), 1);
    ASSERT_TRUE(waitFor([&] { return done; })) << "reopening runs the check on open";

    // Quitting by closing the main window takes the hardware window along.
    h->window()->close();
    settle();
    EXPECT_EQ(quitAsked, 1);
    EXPECT_FALSE(h->window()->isVisible());
    EXPECT_FALSE(hardwareWindow()->isVisible());
}

TEST_F(HardwareWindow, MeasuringIsRefusedDuringACopyAndAskedFirstOtherwise)
{
    tarvotest::TempDir tmp;
    auto measured = std::make_shared<std::atomic<int>>(0);
    start(tmp.file("machine"), [measured](HardwareModel::Setup& s) {
        const auto real = s.check;
        const tarvo::HwTest::Machine machine = s.machine;
        s.check = [measured, machine](const QStringList& cards, const QStringList& dests, bool measure, int64_t,
                                      const tarvo::PortNames& names, bool byDrive, const tarvo::HwTest::CancelQuery& q) {
            if (measure) ++*measured;
            // The fake machine's links, never a real measurement.
            return tarvo::HwTest::run(cards, dests, false, 0, names, byDrive, q, machine);
        };
    });
    openAndWait();
    QQuickItem* measure = item("measureButton");
    ASSERT_TRUE(measure);
    EXPECT_TRUE(measure->isEnabled());

    // A copy runs: the button is off and says why.
    auto copy = std::make_shared<FakeWork>();
    model->addWork(copy);
    model->tick();
    settle();
    EXPECT_FALSE(measure->isEnabled());
    QQuickItem* hint = item("measureHint");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->property("text").toString(),
              "No measuring during a copy \u2014 the test writes up to 1 GB to the destinations.");
    EXPECT_TRUE(item("checkAgainButton")->isEnabled()) << "a quick check stays possible";
    hw->run(true);
    EXPECT_FALSE(hw->busy());
    copy->state = QStringLiteral("done");
    copy->busy = false;
    model->tick();
    settle();
    ASSERT_TRUE(measure->isEnabled());

    // The confirmation lists the destinations; Cancel starts nothing, Measure starts the measuring.
    click("measureButton");
    ASSERT_TRUE(hw->askMeasure());
    QQuickItem* question = item("measureQuestion");
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->property("text").toString().contains("   " + machine->ssd() + "\n"));
    click("measureCancel");
    EXPECT_FALSE(hw->askMeasure());
    EXPECT_FALSE(hw->busy());
    click("measureButton");
    bool done = false;
    QObject::connect(hw, &HardwareModel::checkFinished, [&] { done = true; });
    click("measureConfirm");
    EXPECT_FALSE(hw->askMeasure());
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(measured->load(), 1);
}

TEST_F(HardwareWindow, MatchesTheReferencesInDarkAndLight)
{
    for (const QString& family : {tarvoapp::Theme::textFontFamily, tarvoapp::Theme::monoFontFamily})
        if (!QFontDatabase::hasFamily(family))
            GTEST_SKIP() << family.toStdString() << " is not installed (packages fonts-inter, fonts-jetbrains-mono)";
    // A fixed folder: the volume paths show in the window.
    start(QDir::tempPath() + "/kestrix-hardware-window");
    openAndWait();
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        model->setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        settle();
        const QImage shot = hardwareWindow()->grabWindow();
        const QString problem = uitest::checkAgainstReference(
            shot, dark ? QStringLiteral("hardware-window-dark") : QStringLiteral("hardware-window-light"));
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        const QColor bg = tarvoapp::StandardColours::of(dark).window;
        EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() - 4)), bg) << "the window's own colour";
    }
}

TEST_F(HardwareWindow, ClosingTheWindowStopsItsCheckAndStopShowsWhileOneRuns)
{
    struct Hold {
        std::atomic<bool> running{false};
        std::atomic<bool> stopped{false};
    };
    auto hold = std::make_shared<Hold>();
    tarvotest::TempDir tmp;
    start(tmp.file("machine"), [hold](HardwareModel::Setup& s) {
        s.check = [hold](const QStringList&, const QStringList&, bool, int64_t, const tarvo::PortNames&, bool,
                         const tarvo::HwTest::CancelQuery& cancelled) {
            hold->running = true;
            while (!cancelled()) QThread::msleep(2);
            hold->stopped = true;
            return tarvo::HwTestResult{};
        };
    });
    QTest::keyClick(h->window(), Qt::Key_U, Qt::ControlModifier);
    ASSERT_TRUE(hardwareWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hardwareWindow(), 20000));
    ASSERT_TRUE(waitFor([&] { return hold->running.load(); }));
    settle();
    QQuickItem* stop = item("stopButton");
    ASSERT_TRUE(stop) << "Stop shows while a check runs";
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(item("checkAgainButton")->isEnabled());
    EXPECT_FALSE(item("measureButton")->isEnabled());
    EXPECT_EQ(item("hardwareStatus")->property("text").toString(), "Checking connections\u2026");

    bool done = false;
    QObject::connect(hw, &HardwareModel::checkFinished, [&] { done = true; });
    click("closeButton");
    EXPECT_FALSE(hardwareWindow()->isVisible());
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(hold->stopped) << "closing the window stops its check";
    EXPECT_FALSE(hw->lastTest());
}

// The same on a real X server (Xvfb), where the keyboard focus is the X server's: the parent
// starts this program again under xvfb-run with only the X11 tests selected.
TEST(HardwareWindowX11, RunsUnderXvfb)
{
    const uitest::X11Child child = uitest::runX11Child("KESTRIX_UI_X11_CHILD", QStringLiteral("HardwareWindowOnX11.*"), 300000);
    if (!child.skip.isEmpty()) GTEST_SKIP() << child.skip.toStdString();
    const QString& out = child.out;
    ASSERT_NE(child.exitCode, -1) << "the X11 run did not end: " << out.toStdString();
    EXPECT_EQ(child.exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("SKIPPED"))) << out.toStdString();
}

class HardwareWindowOnX11 : public HardwareWindow {};

TEST_F(HardwareWindowOnX11, TwiceCtrlUIsOneWindowAndCloseLeavesTheFocusedMainWindow)
{
    if (!qEnvironmentVariableIsSet("KESTRIX_UI_X11_CHILD")) GTEST_SKIP() << "runs inside the Xvfb child only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    tarvotest::TempDir tmp;
    start(tmp.file("machine"));
    h->window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h->window(), 20000));
    openAndWait();
    QTest::keyClick(h->window(), Qt::Key_U, Qt::ControlModifier);
    settle();
    EXPECT_EQ(hardwareWindows(), 1);
    EXPECT_EQ(hardwareWindow()->size(), QSize(860, 700));

    // The keyboard goes back to the main window; Close still closes the hardware window only.
    h->window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h->window(), 20000));
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == h->window(); }, 20000));
    click("closeButton");
    EXPECT_FALSE(hardwareWindow()->isVisible());
    EXPECT_TRUE(h->window()->isVisible());
    EXPECT_EQ(quitAsked, 0);
}
