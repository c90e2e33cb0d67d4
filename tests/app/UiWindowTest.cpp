// The main window as a user meets it: size, texts, colours, shortcuts, the quit question and the
// message alert; offscreen here, and the same window under Xvfb in a child process.
#include "UiHarness.h"
#include "UiImageCompare.h"

#include "items/Palette.h"
#include "texts/Shortcuts.h"
#include "items/Theme.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

using tarvoapp::Palette;
using namespace uitest;

namespace {

// Gives each test a freshly loaded window on the harness's own fake model, h.model. Tests set its
// properties, and read its counters to see which calls the window made.
class UiWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(h.load(&error)) << error.toStdString();
    }
    // A text field in the window, holding the keyboard focus.
    QQuickItem* focusTextField()
    {
        // The component is made in the window's own engine, from source given inline, which is why
        // its URL is empty.
        QQmlComponent c(qmlEngine(h.window()));
        c.setData("import QtQuick\nimport QtQuick.Controls.Basic\nTextField { objectName: \"probeField\"; width: 200 }", QUrl());
        // create() returns null when the source does not load, and the cast passes that on.
        // Callers must check the result before using it.
        auto* field = qobject_cast<QQuickItem*>(c.create());
        if (!field) return nullptr;
        // Two parents are needed. The QObject parent makes the window delete the field, which
        // otherwise belongs to the caller; the item parent puts it into the scene, without which
        // it could not take the focus.
        field->setParent(h.window());
        field->setParentItem(h.window()->contentItem());
        field->forceActiveFocus();
        h.settle();
        return field;
    }
    // Polls a condition while qWait() keeps the event loop running, so the window can go on
    // working. A condition that already holds returns at once, without a wait.
    bool waitFor(const std::function<bool()>& done, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) QTest::qWait(20);
        // The condition is asked once more, so a change during the last 20 ms wait still counts as
        // success.
        return done();
    }
    static QColor pixel(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }
    WindowHarness h;
};

// Gathers the names for one role without regard to order. Duplicates are kept, which the alert
// test needs when it expects "Kestrix" twice.
std::multiset<QString> names(const std::vector<AccessibleNode>& nodes, QAccessible::Role role)
{
    std::multiset<QString> out;
    for (const auto& n : nodes)
        if (n.role == role) out.insert(n.name);
    return out;
}

} // namespace

// Pins the opening geometry, from which the pixel positions in the colour test follow.
TEST_F(UiWindow, OpensAtItsSizeWithItsMinimum)
{
    EXPECT_EQ(h.window()->title(), QStringLiteral("Kestrix"));
    EXPECT_EQ(h.window()->width(), 1360);
    EXPECT_EQ(h.window()->height(), 900);
    EXPECT_EQ(h.window()->minimumSize(), QSize(940, 640));
    QQuickItem* setup = h.item(QStringLiteral("setupColumn"));
    QQuickItem* queue = h.item(QStringLiteral("queueColumn"));
    ASSERT_TRUE(setup && queue);
    EXPECT_EQ(setup->width(), 400);
    // The columns and the 5 pixel grip fill the window exactly: 1360 - 400 - 5 leaves 955 for the
    // queue.
    EXPECT_EQ(queue->width(), 1360 - 400 - 5);  // less the divider's grip
}

// At 940 wide the limits still fit together: with a grip of 5, a setup column of 380 leaves 555
// for the queue, and a queue of 520 leaves room for at most 415.
TEST_F(UiWindow, AtTheMinimumSizeBothColumnsKeepTheirMinimumWidths)
{
    h.window()->resize(940, 640);
    h.settle();
    QQuickItem* setup = h.item(QStringLiteral("setupColumn"));
    QQuickItem* queue = h.item(QStringLiteral("queueColumn"));
    ASSERT_TRUE(setup && queue);
    EXPECT_GE(setup->width(), 380);
    EXPECT_LE(setup->width(), 460);
    EXPECT_GE(queue->width(), 520);
    // The other extreme: the setup column must stop at 460, so the rest of the extra width has to
    // go to the queue.
    h.window()->resize(2400, 900);
    h.settle();
    EXPECT_LE(setup->width(), 460);
    EXPECT_GE(setup->width(), 380);
}

// Compares all texts and buttons of the window on the fake model. The same two lists stand in
// UiRealModelTest.cpp, so a changed text has to be changed in both places.
TEST_F(UiWindow, EmptyWindowReadsTheProductsOwnTexts)
{
    const auto nodes = h.accessibleNodes();
    EXPECT_EQ(names(nodes, QAccessible::StaticText),
              (std::multiset<QString>{QStringLiteral("Kestrix"), QStringLiteral("Pick a card"),
                                      QStringLiteral("Insert a card into the reader"), QStringLiteral("It shows up here automatically."),
                                      QStringLiteral("Add two disks \u2014 each card is written to both at once."),
                                      QStringLiteral("xxHash64"), QStringLiteral("needs Verify and Proxy"),
                                      QStringLiteral("3 frames / clip"), QStringLiteral("off"),
                                      QStringLiteral("PDF \u00B7 HTML \u00B7 ASC MHL"),
                                      QStringLiteral("ffmpeg/ffprobe not found \u2014 thumbnails and proxies will be skipped, copy and verification will run."),
                                      // The empty queue: its steps, title and hint.
                                      QStringLiteral("Card"), QStringLiteral("No disk chosen"), QStringLiteral("Verify"),
                                      QStringLiteral("Analysis"), QStringLiteral("Report"), QStringLiteral("No offload yet"),
                                      QStringLiteral("Pick a card and destinations on the left, then press Ctrl+Enter.")}));
    EXPECT_EQ(names(nodes, QAccessible::Button),
              (std::multiset<QString>{QStringLiteral("Rescan connected disks"), QStringLiteral("From folder\u2026"),
                                      QStringLiteral("Add disk"), QStringLiteral("Check free space and connections again"),
                                      QStringLiteral("Edit settings"),
                                      // Each after-copy row's link (its mark is a check box).
                                      QStringLiteral("Verify (read back)"), QStringLiteral("Verify during proxy render"),
                                      QStringLiteral("Clip analysis & thumbnails"), QStringLiteral("Proxy"), QStringLiteral("Report"),
                                      QStringLiteral("Verify backup"), QStringLiteral("Hardware"),
                                      QStringLiteral("Settings (Ctrl+,)"), QStringLiteral("Start offload"),
                                      // The queue column's tabs.
                                      QStringLiteral("Queue"), QStringLiteral("Card history")}));
    // Each after-copy row's mark, read as a check box.
    const std::multiset<QString> boxes = names(nodes, QAccessible::CheckBox);
    for (const char* label : {"Verify (read back)", "Verify during proxy render", "Clip analysis & thumbnails", "Proxy", "Report"})
        EXPECT_EQ(boxes.count(QString::fromUtf8(label)), 1u) << label;
    // The product name is also the tool bar's accessible name; the role keeps it apart from the
    // static text.
    EXPECT_EQ(names(nodes, QAccessible::ToolBar), (std::multiset<QString>{QStringLiteral("Kestrix")}));
    // No job: no pill.
    for (const auto& n : nodes) EXPECT_FALSE(n.name.contains(QStringLiteral("queued"))) << n.name.toStdString();
}

// The three numbers are running, paused and waiting, in the order pillText() takes them. Setting
// them back to zero must remove the text again.
TEST_F(UiWindow, QueuePillFollowsTheCounts)
{
    h.model.set("queueCounts", QVariantList{1, 1, 0});
    h.settle();
    EXPECT_EQ(names(h.accessibleNodes(), QAccessible::StaticText).count(QStringLiteral("Running 1 offload · 1 paused")), 1u);
    h.model.set("queueCounts", QVariantList{0, 0, 0});
    h.settle();
    EXPECT_EQ(names(h.accessibleNodes(), QAccessible::StaticText).count(QStringLiteral("Running 1 offload · 1 paused")), 0u);
}

// Probes one point in each coloured area, in both schemes. The points rely on the opening size: x
// 200 lies in the 400 wide setup column, x 402 in the grip from 400 to 405, and x 900 in the
// queue.
TEST_F(UiWindow, ColoursComeFromThePaletteOfTheScheme)
{
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        h.model.set("colorScheme", dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const Palette& p = dark ? Palette::dark() : Palette::light();
        const QImage shot = h.grab();
        // A picture of another size would put the probes in the wrong places, so the test stops
        // here if the size is off.
        ASSERT_EQ(shot.size(), QSize(1360, 900) * h.window()->effectiveDevicePixelRatio());
        EXPECT_EQ(pixel(shot, 200, 600), p.panel()) << "setup column";
        EXPECT_EQ(pixel(shot, 900, 600), p.bg()) << "queue column";
        // Nothing has set canStart, so the Start button is disabled and shows the raised fill, not
        // the accent.
        EXPECT_EQ(pixel(shot, 30, 870), p.raised()) << "disabled start button";
        EXPECT_EQ(pixel(shot, 600, 20), p.bgHeader()) << "top bar";
        EXPECT_EQ(pixel(shot, 600, 53), p.line()) << "top bar's rule";
        EXPECT_EQ(pixel(shot, 402, 600), p.line()) << "divider";
        EXPECT_EQ(pixel(shot, 22, 27), p.accent()) << "product mark";
    }
}

// An empty scheme leaves the choice to the theme's system flag, which is then set both ways while
// the window stays open.
TEST_F(UiWindow, AppearanceSystemFollowsTheDesktop)
{
    h.model.set("colorScheme", QString());  // the setting "system": no preference
    h.theme()->setSystemDark(true);
    EXPECT_EQ(pixel(h.grab(), 600, 20), Palette::dark().bgHeader());
    h.theme()->setSystemDark(false);
    EXPECT_EQ(pixel(h.grab(), 600, 20), Palette::light().bgHeader());
}

// A focused text field gets key presses before the window's shortcuts could be taken for granted,
// so the field must have the focus when the keys are sent.
TEST_F(UiWindow, ShortcutsWorkWithTheFocusInATextField)
{
    QQuickItem* field = focusTextField();
    ASSERT_TRUE(field);
    ASSERT_TRUE(field->hasActiveFocus());
    // SIGNAL() looks the signal up by name at run time, which works for one that the window's C++
    // class does not declare.
    QSignalSpy hardware(h.window(), SIGNAL(hardwareRequested()));

    QTest::keyClick(h.window(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(h.model.verifyCalls, 1);
    QTest::keyClick(h.window(), Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(hardware.count(), 1);

    // Start only while the model allows it; both Enter keys.
    QTest::keyClick(h.window(), Qt::Key_Return, Qt::ControlModifier);
    // The shortcut was pressed while canStart was still false, so nothing may start.
    EXPECT_EQ(h.model.startCalls, 0);
    h.model.set("canStart", true);
    h.settle();
    // The focus is given again after the model change, so that the Enter keys are tried under the
    // same condition as the earlier ones.
    field->forceActiveFocus();
    QTest::keyClick(h.window(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(h.window(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    // Return and the keypad's Enter are different keys to Qt, and each must count once.
    EXPECT_EQ(h.model.startCalls, 2);
    EXPECT_EQ(field->property("text").toString(), QString()) << "the keys reached the text field";

    QTest::keyClick(h.window(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(h.model.settingsSection, QStringLiteral("folders"));
    h.settle();
    EXPECT_EQ(h.item(QStringLiteral("setupColumn")), nullptr) << "the working screen is gone, not hidden";
    ASSERT_TRUE(h.item(QStringLiteral("settingsBack")));
}

// Reads the bound sequences from the live window and compares them with the constants, so a key
// written by hand in the QML would be noticed.
TEST_F(UiWindow, ShortcutConstantsAreTheOnesBound)
{
    // A shortcut object that is not found gives an empty list, so the comparison fails with a
    // message and no null pointer is used.
    const auto seqs = [&](const char* name) {
        QObject* s = h.window()->findChild<QObject*>(QString::fromLatin1(name));
        return s ? s->property("sequences").toStringList() : QStringList();
    };
    EXPECT_EQ(seqs("settingsShortcut"), QStringList{tarvoapp::Shortcuts::settings});
    EXPECT_EQ(seqs("hardwareShortcut"), QStringList{tarvoapp::Shortcuts::hardware});
    EXPECT_EQ(seqs("verifyShortcut"), QStringList{tarvoapp::Shortcuts::verifyBackup});
    // Start has two sequences, and the list comparison also fixes their order.
    EXPECT_EQ(seqs("startShortcut"), (QStringList{tarvoapp::Shortcuts::start, tarvoapp::Shortcuts::startReturn}));
    EXPECT_EQ(seqs("quitShortcut"), QStringList{tarvoapp::Shortcuts::quit});
}

// Tries the two ways out, Ctrl+Q and closing the window, while busy, and then Ctrl+Q when idle.
// terminateAsked grows by one each time, so the model is asked even when no question follows.
TEST_F(UiWindow, QuitAsksOnlyWhileAJobIsBusy)
{
    QQuickItem* field = focusTextField();
    ASSERT_TRUE(field);
    // Busy: Ctrl+Q asks and the window stays.
    h.model.busy = true;
    QTest::keyClick(h.window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(h.model.terminateAsked, 1);
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("keepRunning")) != nullptr; }));
    EXPECT_TRUE(h.window()->isVisible());
    const auto nodes = h.accessibleNodes();
    const auto buttons = names(nodes, QAccessible::Button);
    EXPECT_EQ(buttons.count(QStringLiteral("Quit")), 1u);
    EXPECT_EQ(buttons.count(QStringLiteral("Keep running")), 1u);
    EXPECT_EQ(names(nodes, QAccessible::StaticText).count(QStringLiteral("Files in progress are deleted; finished files stay.")), 1u);
    QQuickItem* keep = h.item(QStringLiteral("keepRunning"));
    ASSERT_TRUE(keep);
    QTest::mouseClick(h.window(), Qt::LeftButton, {}, keep->mapToScene(QPointF(keep->width() / 2, keep->height() / 2)).toPoint());
    // Exactly one answer must arrive, and false stands for "keep running".
    EXPECT_EQ(h.model.quitAnswers, 1);
    EXPECT_FALSE(h.model.lastQuitAnswer);
    // The old question has to be gone before the next one is provoked; otherwise the later wait
    // could find the leftover button.
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("keepRunning")) == nullptr; }));

    // Busy: closing the window asks too.
    h.window()->close();
    // close() is turned down while work is busy: the model has been asked a second time and the
    // window is still visible.
    EXPECT_EQ(h.model.terminateAsked, 2);
    EXPECT_TRUE(h.window()->isVisible());
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("keepRunning")) != nullptr; }));
    // Answered on the model directly, as the button was tried above. This clears the question
    // before the idle case.
    h.model.answerQuit(false);

    // Idle: no question, the window closes.
    h.model.busy = false;
    QTest::keyClick(h.window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(h.model.terminateAsked, 3);
    EXPECT_FALSE(h.model.quitAsking);
    EXPECT_TRUE(waitFor([&] { return !h.window()->isVisible(); }));
}

// Shows four alerts in a row and dismisses them by mouse, Escape, Return and keypad Enter. Each
// round waits until the OK button is gone, so the next wait cannot find the old one.
TEST_F(UiWindow, MessageAlertShowsTheMessageAndOkClearsIt)
{
    h.model.set("message", QStringLiteral("The destination is full."));
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("messageOk")) != nullptr; }));
    auto nodes = h.accessibleNodes();
    EXPECT_EQ(names(nodes, QAccessible::StaticText).count(QStringLiteral("Kestrix")), 2u);  // bar and alert title
    EXPECT_EQ(names(nodes, QAccessible::StaticText).count(QStringLiteral("The destination is full.")), 1u);
    EXPECT_EQ(names(nodes, QAccessible::Button).count(QStringLiteral("OK")), 1u);
    QQuickItem* ok = h.item(QStringLiteral("messageOk"));
    QTest::mouseClick(h.window(), Qt::LeftButton, {}, ok->mapToScene(QPointF(ok->width() / 2, ok->height() / 2)).toPoint());
    EXPECT_TRUE(h.model.message.isEmpty());
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("messageOk")) == nullptr; }));

    // A new message afterwards shows the alert again; Escape dismisses it too.
    h.model.set("message", QStringLiteral("Could not create the day report: no space"));
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("messageOk")) != nullptr; }));
    QTest::keyClick(h.window(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return h.model.message.isEmpty(); }));
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("messageOk")) == nullptr; }));

    // OK is drawn as the default button: Return, and Enter on the keypad, press it at once.
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"Return", Qt::Key_Return, Qt::NoModifier}, {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.what);
        h.model.set("message", QStringLiteral("The card was ejected."));
        ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("messageOk")) != nullptr; }));
        // Lets the alert finish opening before the key is sent, because no click or focus call
        // precedes it here.
        h.settle();
        QTest::keyClick(h.window(), k.key, k.modifiers);
        // hasMessage is checked and not the text, since an empty text can be a message too.
        EXPECT_TRUE(waitFor([&] { return !h.model.hasMessage; }, 5000));
        ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("messageOk")) == nullptr; }));
    }
}

// A message told while another window has the keyboard (a report that no program here opens,
// from a click whose program never came): the alert is not left waiting behind, holding the
// window's keys. Its window comes to the front with the keyboard, the alert lies above everything
// in it with OK focused, and the Start keys pressed then answer the alert rather than being lost;
// once it is gone they start as before.
TEST_F(UiWindow, TheMessageAlertComesToTheFrontAndTakesTheStartKeys)
{
    // Starting is allowed from the outset. Without that, the check for no started offload would
    // pass even if the keys went past the alert.
    h.model.set("canStart", true);
    h.settle();
    QQuickWindow other;
    other.setTitle(QStringLiteral("another window"));
    other.resize(300, 200);
    other.show();
    other.requestActivate();
    // The other window must really have the keyboard first, or the later focus check would prove
    // nothing.
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == &other; })) << "the other window never got the keyboard";

    h.model.set("message", QStringLiteral("The report was written to /media/A/2026-12-15/A001/A001_report.html; "
                                          "no program here opens web pages."));
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("messageOk")) != nullptr; }));
    h.settle();
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == h.window(); }))
        << "the alert's window stays behind the window that had the keyboard";
    QQuickItem* ok = h.item(QStringLiteral("messageOk"));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(waitFor([&] { return ok->hasActiveFocus(); })) << "OK does not have the keyboard";
    // Above everything in the window: what lies under OK's middle is OK (or a part of it).
    const QPointF middle = ok->mapToScene(QPointF(ok->width() / 2, ok->height() / 2));
    QQuickItem* top = nullptr;
    // Walks the item tree in drawing order and remembers the last hit, which is the topmost one.
    // Hidden or fully transparent items are left out with all their children. Items that take no
    // mouse buttons are not recorded, but their children are still visited. It is a std::function
    // so that it can call itself.
    std::function<void(QQuickItem*)> deepest = [&](QQuickItem* item) {
        if (!item->isVisible() || item->opacity() <= 0) return;
        if (item->contains(item->mapFromScene(middle)) && item->acceptedMouseButtons() != Qt::NoButton) top = item;
        QList<QQuickItem*> children = item->childItems();
        // Siblings are visited by rising z, and the stable sort keeps the given order for equal
        // values. With z of 1, 0 and 0, the two zeros come first in their order and the 1 last, so
        // the 1 wins.
        std::stable_sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
        for (QQuickItem* c : children) deepest(c);
    };
    // Starts one level above the content item if there is one, so that items lying beside the
    // content, as an overlay may, are searched too.
    deepest(h.window()->contentItem()->parentItem() ? h.window()->contentItem()->parentItem() : h.window()->contentItem());
    ASSERT_TRUE(top);
    // The hit may be a part inside the button, so a descendant of OK counts as well.
    EXPECT_TRUE(top == ok || ok->isAncestorOf(top)) << "under OK's middle lies " << top->metaObject()->className() << " "
                                                    << top->objectName().toStdString();
    const QImage shot = h.grab();
    // The folder is made first because QImage::save() does not create folders. The picture is kept
    // for a person to look at; no check here depends on it.
    QDir().mkpath(artifactFolder());
    shot.save(artifactFolder() + QStringLiteral("/message-alert-on-top.png"));

    // Ctrl+Enter with the alert open answers it, and starts nothing under it.
    QTest::keyClick(h.window(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return !h.model.hasMessage; }, 5000)) << "Ctrl+Enter was swallowed by the alert";
    EXPECT_EQ(h.model.startCalls, 0) << "the Start keys started an offload behind the alert";
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("messageOk")) == nullptr; }));
    h.settle();
    // The same kind of key press now has to reach the model, which shows that the alert gave the
    // shortcuts back.
    QTest::keyClick(h.window(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(h.model.startCalls, 1) << "the Start keys do nothing once the alert is gone";
}

// Whether the alert is open hangs on hasMessage and not on the text, so an empty message still has
// to be shown and dismissed.
TEST_F(UiWindow, AnEmptyMessageStillOpensTheAlert)
{
    h.model.set("message", QString());
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("messageOk")) != nullptr; }));
    auto nodes = h.accessibleNodes();
    EXPECT_EQ(names(nodes, QAccessible::Button).count(QStringLiteral("OK")), 1u);
    QQuickItem* ok = h.item(QStringLiteral("messageOk"));
    QTest::mouseClick(h.window(), Qt::LeftButton, {}, ok->mapToScene(QPointF(ok->width() / 2, ok->height() / 2)).toPoint());
    EXPECT_FALSE(h.model.hasMessage);
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("messageOk")) == nullptr; }));
}

// Clicks two top bar buttons and checks the call that reaches the model. The settings button is 34
// by 34, so (17, 17) is its middle.
TEST_F(UiWindow, TopBarButtonsCallTheModel)
{
    QQuickItem* verify = h.item(QStringLiteral("verifyButton"));
    QQuickItem* settings = h.item(QStringLiteral("settingsButton"));
    ASSERT_TRUE(verify && settings);
    EXPECT_EQ(settings->width(), 34);
    EXPECT_EQ(settings->height(), 34);
    QTest::mouseClick(h.window(), Qt::LeftButton, {}, verify->mapToScene(QPointF(verify->width() / 2, 17)).toPoint());
    EXPECT_EQ(h.model.verifyCalls, 1);
    QTest::mouseClick(h.window(), Qt::LeftButton, {}, settings->mapToScene(QPointF(17, 17)).toPoint());
    EXPECT_EQ(h.model.settingsSection, QStringLiteral("folders"));
}

// The same window on a real X server (Xvfb): the parent starts this program again under
// xvfb-run with only the X11 tests selected.
TEST(UiWindowX11, RunsUnderXvfb)
{
    // The filter matches the UiWindowOnX11 tests but not this one, which belongs to UiWindowX11.
    // The child therefore never starts a child of its own.
    const uitest::X11Child child = uitest::runX11Child("KESTRIX_UI_X11_CHILD", QStringLiteral("UiWindowOnX11.*"), 300000);
    if (!child.skip.isEmpty()) GTEST_SKIP() << child.skip.toStdString();
    const QString& out = child.out;
    // An exit code of -1 means that the run did not end, so the test stops before judging the
    // result.
    ASSERT_NE(child.exitCode, -1) << "the X11 run did not end: " << out.toStdString();
    EXPECT_EQ(child.exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
    // gtest also ends with exit code 0 when a test was skipped, so the output has to be searched
    // for that word.
    EXPECT_FALSE(out.contains(QStringLiteral("SKIPPED"))) << out.toStdString();
}

// Repeats the main checks on a real X display. It is a plain TEST with its own harness, so the
// child guard runs before any window is made.
TEST(UiWindowOnX11, WindowSizeTextsAndShortcuts)
{
    // In a normal run the variable is not set, and the test steps aside. Being set by the parent
    // is what selects the X11 run.
    if (!qEnvironmentVariableIsSet("KESTRIX_UI_X11_CHILD")) GTEST_SKIP() << "runs inside the Xvfb child only";
    // Makes sure that Qt really uses X11; on the offscreen platform the checks below would say
    // nothing new.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    WindowHarness h;
    QString error;
    ASSERT_TRUE(h.load(&error)) << error.toStdString();
    EXPECT_EQ(h.window()->size(), QSize(1360, 900));
    EXPECT_EQ(h.window()->minimumSize(), QSize(940, 640));
    EXPECT_EQ(names(h.accessibleNodes(), QAccessible::Button).count(QStringLiteral("Verify backup")), 1u);
    QQmlComponent c(qmlEngine(h.window()));
    c.setData("import QtQuick\nimport QtQuick.Controls.Basic\nTextField { width: 200 }", QUrl());
    auto* field = qobject_cast<QQuickItem*>(c.create());
    ASSERT_TRUE(field);
    // As in focusTextField(), the window both owns the field and shows it.
    field->setParent(h.window());
    field->setParentItem(h.window()->contentItem());
    // On a window system an item gets the keyboard only when its window is active, so activation
    // is asked for before the focus.
    h.window()->requestActivate();
    field->forceActiveFocus();
    h.settle();
    QTest::keyClick(h.window(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(h.model.verifyCalls, 1);
    QTest::keyClick(h.window(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(h.model.settingsSection, QStringLiteral("folders"));
    // The screen as X shows it: the window's background where the settings screen is.
    const QImage shot = h.grab();
    // No scheme was set in this test, so the dark background is what a fresh window shows.
    EXPECT_EQ(QColor(shot.pixel(700, 600)), Palette::dark().bg());
}

// Takes the start bar from disabled, through its texts and warnings, to enabled, changing nothing
// but the model's properties.
TEST_F(UiWindow, StartBarShowsTheModelsTextsAndEnablesWithCanStart)
{
    QQuickItem* start = h.item(QStringLiteral("startButton"));
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->height(), 48);
    // The button is 48 high, so y 24 is half way down. The click hits it, but while it is disabled
    // the model must not be called.
    QTest::mouseClick(h.window(), Qt::LeftButton, {}, start->mapToScene(QPointF(20, 24)).toPoint());
    EXPECT_EQ(h.model.startCalls, 0);

    h.model.set("selectedCount", 3);
    h.model.set("startCounts", QStringLiteral("3 cards → 2 disks"));
    h.model.set("startSize", QStringLiteral(" · 128 GB"));
    h.model.set("startEstimateText", QStringLiteral("about 12 min"));
    // One problem blocks and the other does not; the texts of both must be readable.
    h.model.set("spaceProblems", QVariantList{QVariantMap{{"text", "B001 does not fit on Shuttle."}, {"blocking", true}},
                                              QVariantMap{{"text", "Little room left on Raid."}, {"blocking", false}}});
    h.model.set("startMessage", QStringLiteral("Add a destination disk."));
    h.model.set("startMessageIsProblem", true);
    h.settle();
    const auto texts = names(h.accessibleNodes(), QAccessible::StaticText);
    for (const char* t : {"3 cards → 2 disks", " · 128 GB", "about 12 min", "B001 does not fit on Shuttle.",
                          "Little room left on Raid.", "Add a destination disk."})
        EXPECT_EQ(texts.count(QString::fromUtf8(t)), 1u) << t;
    QQuickItem* message = h.item(QStringLiteral("startMessage"));
    ASSERT_TRUE(message);
    // startMessageIsProblem is what calls for the danger colour. The scheme was not set, so the
    // dark palette applies.
    EXPECT_EQ(message->property("color").value<QColor>(), Palette::dark().dangerText());

    // Clears the message and allows the start in one go, then expects the message item to be
    // absent from the window and not merely empty.
    h.model.set("startMessage", QString());
    h.model.set("canStart", true);
    h.model.set("startHint", tarvoapp::Shortcuts::start);
    h.model.set("startButtonTitle", QStringLiteral("Add to queue"));
    h.settle();
    EXPECT_EQ(h.item(QStringLiteral("startMessage")), nullptr) << "no message takes no space";
    EXPECT_TRUE(start->isEnabled());
    const auto nodes = h.accessibleNodes();
    EXPECT_EQ(names(nodes, QAccessible::Button).count(QStringLiteral("Add to queue")), 1u);
    EXPECT_EQ(names(nodes, QAccessible::StaticText).count(QStringLiteral("Ctrl+Enter")), 1u);
    // The same point as the first click, on the same item; now that the button is enabled, the
    // model counts one start.
    QTest::mouseClick(h.window(), Qt::LeftButton, {}, start->mapToScene(QPointF(20, 24)).toPoint());
    EXPECT_EQ(h.model.startCalls, 1);
}
