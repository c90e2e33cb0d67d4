// The window used with the keyboard alone: Tab walks the controls in reading order, the control
// that has the keyboard shows its ring (and only then: never at start or after a click), Space
// and Return press it, and a control reached below the visible part of a page is scrolled into
// view. Driven by key presses on the real window, offscreen.
#include "ModelFixtures.h"
#include "UiHarness.h"
#include "UiImageCompare.h"

#include "model/AppModel.h"
#include "items/KeyboardFocus.h"
#include "items/Theme.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <QFontDatabase>
#include <QTest>
#include <gtest/gtest.h>

using tarvoapp::AppModel;
using tarvoapp::KeyboardFocus;
using namespace modeltest;

namespace {

// Every focus ring of the window that is drawn.
void collectRings(QQuickItem* item, std::vector<QQuickItem*>& out)
{
    // A hidden item ends the search of its whole subtree. Opacity is not looked at: a ring counts
    // as drawn once it and its parents are visible.
    if (!item || !item->isVisible()) return;
    if (item->objectName() == QStringLiteral("focusRing")) out.push_back(item);
    for (QQuickItem* child : item->childItems()) collectRings(child, out);
}

std::vector<QQuickItem*> visibleRings(QQuickWindow* window)
{
    std::vector<QQuickItem*> out;
    // Starts one level above the content item where it has a parent, so that items beside it are
    // searched as well.
    collectRings(window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem(), out);
    return out;
}

// Climbs the visual parents. An item counts as inside itself, and a null item is inside nothing.
bool isInside(QQuickItem* item, QQuickItem* ancestor)
{
    for (QQuickItem* p = item; p; p = p->parentItem())
        if (p == ancestor) return true;
    return false;
}

// The name a test reads a control by: its objectName, else its text.
QString nameOf(QQuickItem* item)
{
    if (!item) return QStringLiteral("(none)");
    if (!item->objectName().isEmpty()) return item->objectName();
    // An item without a text property gives an invalid QVariant and so an empty name, which makes
    // a name comparison fail rather than crash.
    return item->property("text").toString();
}

QPoint centre(QQuickItem* item)
{
    // Scene coordinates are what the mouse click on the window takes. The position is rounded to
    // whole units.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The working screen over the fake model.
class KeyboardWorkingScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(h.load(&error)) << error.toStdString();
    }
    QQuickItem* focused() const { return h.window()->activeFocusItem(); }
    // Presses the key, lets the window settle and only then reads who has the keyboard. Pass
    // Key_Backtab to walk backwards.
    QString tab(Qt::Key key = Qt::Key_Tab)
    {
        QTest::keyClick(h.window(), key);
        h.settle();
        return nameOf(focused());
    }
    uitest::WindowHarness h;
};

// The settings screen over the real model (settings in memory).
class KeyboardSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(tmp.path() + "/media");
        model = std::make_unique<AppModel>(quietServices(tmp.path(), storage, pickers, &luts), false);
        // The history loads in the background. Waiting here keeps that load from finishing in the
        // middle of a test.
        ASSERT_TRUE(waitFor([&] { return model->historyLoaded(); }));
        // A fixed date keeps the tests independent of the day they run on.
        model->setCustomDate(QDateTime(QDate(2026, 12, 13), QTime(9, 0)));
        AppModel* m = model.get();
        // The callback holds a plain pointer to the model, so the model must outlive the harness.
        // Any reply other than now counts as no.
        h = std::make_unique<uitest::WindowHarness>(m, [m] { return m->shouldTerminate() == AppModel::TerminateReply::now; });
        QString error;
        ASSERT_TRUE(h->load(&error)) << error.toStdString();
    }
    // Warnings are read while the harness still exists. The window then goes before the model it
    // is bound to.
    void TearDown() override
    {
        if (h)
            for (const QString& w : h->warnings()) ADD_FAILURE() << "QML warning: " << w.toStdString();
        h.reset();
    }
    // Decodes what was written to storage, not what the model holds, so a test can tell a saved
    // change from one that is only in memory.
    tarvo::AppSettings stored() const { return tarvo::SettingsStore::decode(storage->stored, luts); }
    QQuickItem* focused() const { return h->window()->activeFocusItem(); }
    void click(const QString& objectName)
    {
        // Settles first so that the centre is taken from the finished layout. The ASSERT below
        // leaves only this helper; the calling test goes on.
        h->settle();
        QQuickItem* item = h->item(objectName);
        ASSERT_TRUE(item) << objectName.toStdString();
        QTest::mouseClick(h->window(), Qt::LeftButton, {}, centre(item));
        h->settle();
    }
    QString tab()
    {
        QTest::keyClick(h->window(), Qt::Key_Tab);
        h->settle();
        return nameOf(focused());
    }
    // Tabs until the control named `objectName` has the keyboard; false after a whole round.
    bool tabTo(const QString& objectName, int most = 60)
    {
        // Moves before it compares, so a control that already has the keyboard is found only after
        // a full round.
        for (int i = 0; i < most; ++i)
            if (tab() == objectName) return true;
        return false;
    }

    tarvotest::TempDir tmp;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    // The model's services are given its address: declared before the model, it is destroyed after
    // it.
    tarvo::LutCatalog luts;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<uitest::WindowHarness> h;
};

} // namespace

// KeypadModifier only says which block of keys the press came from, so it does not count as a held
// modifier. Together with Ctrl it still does not press.
TEST(KeyboardFocusRules, ReturnAndKeypadEnterPressOnlyWithoutAModifier)
{
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool presses;
    } cases[] = {
        {Qt::Key_Return, Qt::NoModifier, true},
        {Qt::Key_Enter, Qt::KeypadModifier, true},
        {Qt::Key_Enter, Qt::NoModifier, true},
        // Ctrl+Enter starts the offload: it must never press the focused button as well.
        {Qt::Key_Return, Qt::ControlModifier, false},
        {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false},
        {Qt::Key_Return, Qt::ShiftModifier, false},
        {Qt::Key_Return, Qt::AltModifier, false},
        {Qt::Key_Return, Qt::MetaModifier, false},
        // Space is the button's own key; Tab moves.
        {Qt::Key_Space, Qt::NoModifier, false},
        {Qt::Key_Tab, Qt::NoModifier, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyboardFocus::pressesButton(c.key, c.modifiers), c.presses) << c.key << " " << int(c.modifiers);
}

// The arithmetic behind the rows: bottom 170 plus margin 10 less height 100 gives 80, and top 300
// less 10 gives 290. An item from 300 to 390 needs 110 with both margins, so its middle 345 less
// half the view gives 295.
TEST(KeyboardFocusRules, RevealScrollsAsLittleAsNeededAndStaysInTheContent)
{
    // A view 100 high over content 1000 high, a margin of 10.
    const struct {
        double top, bottom, contentY, expected;
        const char* why;
    } cases[] = {
        {40, 60, 0, 0, "in view: stays"},
        {5, 20, 0, 0, "at the top edge: cannot go above the content"},
        {150, 170, 0, 80, "below: its bottom and the margin come to the view's bottom"},
        {95, 105, 0, 15, "cut by the bottom edge"},
        {300, 320, 400, 290, "above: its top less the margin comes to the view's top"},
        {300, 390, 0, 295, "taller than the view with the margins: centred"},
        {300, 500, 0, 300, "taller than the view: its top"},
        {980, 1000, 0, 900, "at the end: the last position"},
        {10, 30, 900, 0, "at the start: the first position"},
    };
    // Results are held between 0 and content less view, here 1000 - 100 = 900: bottom 1000 would
    // ask for 910 and gets 900. For content 60 high that upper limit would be -40, and the answer
    // must still be 0.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(KeyboardFocus::revealedContentY(c.top, c.bottom, 100, c.contentY, 1000, 10), c.expected) << c.why;
    // Content shorter than the view never scrolls.
    EXPECT_DOUBLE_EQ(KeyboardFocus::revealedContentY(50, 80, 100, 0, 60, 10), 0);
}

TEST_F(KeyboardWorkingScreen, NoRingAtStartNorAfterAClick)
{
    EXPECT_TRUE(visibleRings(h.window()).empty());
    // A check box takes the keyboard on a click, but shows no ring for it.
    QQuickItem* box = h.item(QStringLiteral("autoDestinations"));
    ASSERT_TRUE(box);
    QTest::mouseClick(h.window(), Qt::LeftButton, {}, centre(box));
    h.settle();
    // The focus is checked as well as the missing ring; otherwise a click that did nothing would
    // pass too.
    EXPECT_TRUE(box->hasActiveFocus());
    EXPECT_TRUE(visibleRings(h.window()).empty());
    // The next Tab shows where the keyboard went.
    const QString next = tab();
    const auto rings = visibleRings(h.window());
    ASSERT_EQ(rings.size(), 1u) << next.toStdString();
    EXPECT_TRUE(isInside(rings.front(), focused())) << next.toStdString();
}

TEST_F(KeyboardWorkingScreen, TabWalksTheControlsInReadingOrderEachWithItsRing)
{
    // The walk below expects startButton as a stop, so the model first has to allow a start.
    h.model.set("canStart", true);
    h.settle();
    // The top bar left to right, the setup column top to bottom with the start button last,
    // then the queue column.
    const QStringList expected = {
        "verifyButton", "hardwareButton", "settingsButton",
        "rescanButton", "fromFolder", "rescanDestinations", "addDestination", "autoDestinations", "editSettings",
        "mark_verify", "link_verify", "link_verifyInProxy", "mark_analysis", "link_analysis", "mark_proxy", "link_proxy",
        "link_report", "startButton", "queueTab", "historyTab",
    };
    QStringList walked;
    // One press for each expected name, the first from a window where no ring shows yet. The
    // checks do not stop the loop, so a wrong order is reported as a whole list; the guard keeps
    // front() off an empty vector.
    for (int i = 0; i < expected.size(); ++i) {
        walked << tab();
        const auto rings = visibleRings(h.window());
        EXPECT_EQ(rings.size(), 1u) << walked.last().toStdString();
        if (!rings.empty()) EXPECT_TRUE(isInside(rings.front(), focused())) << walked.last().toStdString();
    }
    EXPECT_EQ(walked, expected);
    // Round again to the top bar; Shift+Tab walks back.
    EXPECT_EQ(tab(), QStringLiteral("verifyButton"));
    // The walk has just wrapped to the first control, so one step back must wrap the other way, to
    // the last.
    EXPECT_EQ(tab(Qt::Key_Backtab), QStringLiteral("historyTab"));
    EXPECT_EQ(tab(Qt::Key_Backtab), QStringLiteral("queueTab"));
    EXPECT_EQ(tab(Qt::Key_Backtab), QStringLiteral("startButton"));
}

TEST_F(KeyboardWorkingScreen, SpaceAndReturnPressTheFocusedButton)
{
    h.model.set("canStart", true);
    h.settle();
    // Looks before it presses, so it stops on the button. Forty presses are two rounds of the
    // twenty stops listed in the test above.
    for (int i = 0; i < 40 && nameOf(focused()) != QStringLiteral("startButton"); ++i) tab();
    ASSERT_EQ(nameOf(focused()), QStringLiteral("startButton"));
    // The counter is read without settling, so the press must reach the model while the key click
    // is being handled.
    QTest::keyClick(h.window(), Qt::Key_Space);
    EXPECT_EQ(h.model.startCalls, 1);
    QTest::keyClick(h.window(), Qt::Key_Return);
    EXPECT_EQ(h.model.startCalls, 2);
    QTest::keyClick(h.window(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(h.model.startCalls, 3);
    // Ctrl+Enter is the window's shortcut: it starts once, not once more through the button.
    QTest::keyClick(h.window(), Qt::Key_Return, Qt::ControlModifier);
    // From 3 to 4: a count of 5 would mean that the shortcut and the focused button had both
    // started.
    EXPECT_EQ(h.model.startCalls, 4);
}

TEST_F(KeyboardSettings, TabReachesTheVerifySwitchAndSpaceAndReturnToggleIt)
{
    // The settings opened and the page chosen with the mouse; from there on the keyboard alone.
    click(QStringLiteral("settingsButton"));
    click(QStringLiteral("settingsNav_verify"));
    ASSERT_EQ(model->settingsSectionName(), QStringLiteral("verify"));
    EXPECT_TRUE(visibleRings(h->window()).empty()) << "no ring after clicks";
    EXPECT_EQ(tab(), QStringLiteral("settingsBack")) << "the header first";
    EXPECT_EQ(tab(), QStringLiteral("settingsDone"));
    EXPECT_EQ(tab(), QStringLiteral("settingsNav_folders")) << "then the sidebar";
    ASSERT_TRUE(tabTo(QStringLiteral("headingSwitch")));
    QQuickItem* sw = focused();
    const auto rings = visibleRings(h->window());
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_TRUE(isInside(rings.front(), sw));

    // Settings are written only on a change, so storage may still be empty here. What must not be
    // there is a stored "off", since the first press is expected to switch it off.
    ASSERT_TRUE(stored().verify || !storage->stored);
    QTest::keyClick(h->window(), Qt::Key_Space);
    h->settle();
    // The model, the storage and the switch are checked separately, as each could lag behind the
    // others.
    EXPECT_FALSE(model->settings().verify);
    EXPECT_FALSE(stored().verify) << "saved at once";
    EXPECT_FALSE(sw->property("checked").toBool());
    QTest::keyClick(h->window(), Qt::Key_Return);
    h->settle();
    EXPECT_TRUE(model->settings().verify);
    EXPECT_TRUE(stored().verify);
    EXPECT_TRUE(sw->property("checked").toBool());
    EXPECT_EQ(visibleRings(h->window()).size(), 1u) << "the switch keeps the keyboard and its ring";
}

TEST_F(KeyboardSettings, SpaceOnASidebarItemOpensItsPageAndTabGoesOn)
{
    click(QStringLiteral("settingsButton"));
    ASSERT_TRUE(tabTo(QStringLiteral("settingsNav_report")));
    QTest::keyClick(h->window(), Qt::Key_Space);
    h->settle();
    EXPECT_EQ(model->settingsSectionName(), QStringLiteral("report"));
    ASSERT_TRUE(tabTo(QStringLiteral("dayReport")));
    // The present value is read first, so the test holds whichever way the default is set.
    const bool before = model->settings().outputs.dayReport;
    QTest::keyClick(h->window(), Qt::Key_Space);
    h->settle();
    EXPECT_EQ(stored().outputs.dayReport, !before);
}

TEST_F(KeyboardSettings, AControlReachedBelowThePageIsScrolledIntoView)
{
    // A small window makes the page overflow; the check of contentHeight below proves that it
    // does.
    h->window()->resize(940, 640);
    click(QStringLiteral("settingsButton"));
    click(QStringLiteral("settingsNav_proxy"));
    ASSERT_EQ(model->settingsSectionName(), QStringLiteral("proxy"));
    QQuickItem* area = h->item(QStringLiteral("settingsScroll"));
    ASSERT_TRUE(area);
    ASSERT_GT(area->property("contentHeight").toReal(), area->height() + 100) << "the page must be taller than the view";
    // Taken once: scrolling moves the content, while the area itself stays where it is in the
    // scene.
    const QRectF view = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
    bool scrolled = false;
    for (int i = 0; i < 80; ++i) {
        const QString name = tab();
        QQuickItem* item = focused();
        if (!item || !isInside(item, area)) {
            // The first press after the click may itself land on settingsBack, so only a later
            // arrival there means the round is complete.
            if (name == QStringLiteral("settingsBack") && i > 0) break;  // a whole round
            continue;
        }
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_TRUE(view.contains(r)) << name.toStdString() << " at " << r.top() << ".." << r.bottom() << " outside "
                                      << view.top() << ".." << view.bottom();
        scrolled = scrolled || area->property("contentY").toReal() > 0;
    }
    // Without this the test would pass on a page where nothing ever had to scroll.
    EXPECT_TRUE(scrolled) << "no control lay below the view";
}

TEST_F(KeyboardSettings, TheFocusedDoneButtonMatchesItsReferenceInDarkAndLight)
{
    // Another font would change the pixels of the button, so the comparison is skipped rather than
    // failed.
    for (const QString& family : {tarvoapp::Theme::textFontFamily, tarvoapp::Theme::monoFontFamily})
        if (!QFontDatabase::hasFamily(family))
            GTEST_SKIP() << family.toStdString() << " is not installed (packages fonts-inter, fonts-jetbrains-mono)";
    click(QStringLiteral("settingsButton"));
    ASSERT_TRUE(tabTo(QStringLiteral("settingsDone")));
    QQuickItem* done = focused();
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The button keeps the keyboard through both rounds; only the colours change, and settling
        // lets them reach the window before the grab.
        model->setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        h->settle();
        const QImage shot = h->grab();
        const qreal dpr = h->window()->effectiveDevicePixelRatio();
        // Eight units are added on each side so that a ring drawn outside the button's own bounds
        // is in the crop.
        const QRectF r = done->mapRectToScene(QRectF(0, 0, done->width(), done->height())).adjusted(-8, -8, 8, 8);
        // Item sizes are in logical units and the grab is in device pixels: at a ratio of 2, a
        // crop 96 wide covers 192 pixels. toAlignedRect rounds outwards, so no edge is cut off.
        const QImage crop = shot.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toAlignedRect());
        const QString problem = uitest::checkAgainstReference(crop, dark ? QStringLiteral("focus-ring-done-dark")
                                                                        : QStringLiteral("focus-ring-done-light"));
        // An empty string means a match. The check does not stop the loop, so light is compared
        // even when dark differs.
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}
