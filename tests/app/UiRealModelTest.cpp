// The main window bound to the real view model (on fake volumes and storage): it loads without a
// QML warning, reads the same texts, and its shortcuts and quit question reach the model.
#include "ModelFixtures.h"
#include "UiHarness.h"
#include "UiImageCompare.h"

#include "model/AppModel.h"
#include "items/Palette.h"
#include "items/Theme.h"
#include "support/TestSupport.h"

#include <QFontDatabase>
#include <QTest>
#include <gtest/gtest.h>

using tarvoapp::AppModel;
using namespace modeltest;

namespace {

// Runs the real AppModel on fakes: each test gets its own temporary folder, storage, volumes and
// window. The member order matters, since C++ destroys members from last to first: the window
// harness goes before the model, and the model before the LUT catalog it was given a bare pointer
// to.
class UiRealModel : public ::testing::Test {
protected:
    // The services must be complete before the model is built from them, and the history must be
    // loaded before the window binds to the model. A failed ASSERT here ends SetUp(), and gtest
    // then leaves out the test body.
    void SetUp() override
    {
        QDir().mkpath(tmp.path() + "/media");
        AppModel::Services s;
        s.roots.mountBases = {tmp.path() + "/media/"};
        s.supportFolder = tmp.file("support");
        s.settingsStorage = storage;
        s.pickers = std::make_shared<ScriptedPickers>();
        // The lambda holds its own shared pointer to the fake, so it does not reach through the
        // fixture. Both pointers lead to one object, so what a test puts in with volumes->set() is
        // what the next scan returns.
        auto v = volumes;
        s.listVolumes = [v](const QStringList& roots) { return v->scan(roots); };
        s.connectionOf = [](const QString&) { return std::optional<QString>(); };
        s.cameraLabel = [](const tarvo::CardInsight&, const tarvo::ExternalTools&) { return std::optional<QString>(); };
        // The tools come back as they were given, so this hook looks up nothing on the machine.
        // The empty-window test expects the line saying that ffmpeg/ffprobe were not found.
        s.resolveTools = [](const tarvo::ExternalTools& t) { return t; };
        // Only the address is handed over; the fixture keeps the catalog and must outlive the
        // model's use of it.
        s.luts = &luts;
        // With watching and timers off, the tests bring about changes themselves, as the
        // mounted-card test does with refreshVolumes().
        s.watchMounts = false;
        s.timers = false;
        model = std::make_unique<AppModel>(s, false);
        ASSERT_TRUE(waitFor([&] { return model->historyLoaded(); }));
        // A fixed day, so that the path preview of the screenshots does not change with the date.
        model->setCustomDate(QDateTime(QDate(2026, 12, 13), QTime(9, 0)));
        model->setUseCustomDate(true);
        AppModel* m = model.get();
        // The harness needs a plain yes or no: the reply "now" lets the window close, and any
        // other reply keeps it open. The lambda holds a bare model pointer, so the harness must
        // not outlive the model.
        h = std::make_unique<uitest::WindowHarness>(m, [m] { return m->shouldTerminate() == AppModel::TerminateReply::now; });
        QString error;
        ASSERT_TRUE(h->load(&error)) << error.toStdString();
    }
    // The window goes while the model it is bound to still exists. gtest calls this even when
    // SetUp() failed halfway, and reset() on an empty pointer does nothing.
    void TearDown() override { h.reset(); }

    tarvotest::TempDir tmp;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
    tarvo::LutCatalog luts;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<uitest::WindowHarness> h;
};

// Collects the names of the nodes with one role. A multiset forgets the reading order but keeps
// duplicates: two buttons called "Queue" give a count of 2, so a doubled text fails a comparison.
// A node without a name goes in as an empty string and shows up as well.
std::multiset<QString> names(const std::vector<uitest::AccessibleNode>& nodes, QAccessible::Role role)
{
    std::multiset<QString> out;
    for (const auto& n : nodes)
        if (n.role == role) out.insert(n.name);
    return out;
}

} // namespace

// Checks the empty window in three ways: the whole picture against a stored reference, single
// pixels against the palette, and the names a screen reader gets. A missing font skips all three,
// the names included.
TEST_F(UiRealModel, EmptyWindowMatchesTheReferencesInDarkAndLight)
{
    // The references were drawn with the window's fonts; without them every text differs.
    for (const QString& family : {tarvoapp::Theme::textFontFamily, tarvoapp::Theme::monoFontFamily})
        if (!QFontDatabase::hasFamily(family))
            GTEST_SKIP() << family.toStdString() << " is not installed (packages fonts-inter, fonts-jetbrains-mono)";
    // A new settings record says "dark".
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        model->setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const tarvoapp::Palette& p = dark ? tarvoapp::Palette::dark() : tarvoapp::Palette::light();
        // One picture serves both the reference check and the pixel probes, so they judge the same
        // frame. The probes name the area whose colour is wrong, where the comparison speaks for
        // the whole picture.
        const QImage shot = h->grab();
        // The comparison returns a description of the difference; an empty string means the
        // picture matches.
        const QString problem = uitest::checkAgainstReference(
            shot, dark ? QStringLiteral("empty-window-dark") : QStringLiteral("empty-window-light"));
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        EXPECT_EQ(QColor(shot.pixel(600, 20)), p.bgHeader()) << "top bar";
        EXPECT_EQ(QColor(shot.pixel(900, 600)), p.bg()) << "queue column";
        EXPECT_EQ(QColor(shot.pixel(300, 740)), p.panel()) << "setup column";
        EXPECT_EQ(QColor(shot.pixel(22, 27)), p.accent()) << "product mark";
    }
    // Every text of the empty window, as a screen reader reads it.
    const auto nodes = h->accessibleNodes();
    // The whole set is compared, so an extra button fails as surely as a missing one. A button
    // added to the empty window has to be added here too.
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
    // The after-copy labels are read once as a button and once as a check box. Splitting by role
    // is what lets the count of 1 hold for both.
    const std::multiset<QString> boxes = names(nodes, QAccessible::CheckBox);
    for (const char* label : {"Verify (read back)", "Verify during proxy render", "Clip analysis & thumbnails", "Proxy", "Report"})
        EXPECT_EQ(boxes.count(QString::fromUtf8(label)), 1u) << label;
    // "Report" appears here for the queue's step, apart from the button and the check box of the
    // same name above.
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
    EXPECT_EQ(names(nodes, QAccessible::Heading),
              (std::multiset<QString>{QStringLiteral("1 · Cards"), QStringLiteral("2 · Destinations"),
                                      QStringLiteral("3 · After copy")}));
}

// Changes the appearance of an open window and looks at one pixel of the top bar after each
// change; nothing is loaded again in between.
TEST_F(UiRealModel, AppearanceSettingRecoloursTheWindowAtOnce)
{
    model->setAppearance(QStringLiteral("light"));
    EXPECT_EQ(QColor(h->grab().pixel(600, 20)), tarvoapp::Palette::light().bgHeader());
    // The window was light until now, so the dark pixel that follows shows that the theme's system
    // flag is being read. Turning the flag off again rules out a colour that merely stuck.
    model->setAppearance(QStringLiteral("system"));
    h->theme()->setSystemDark(true);
    EXPECT_EQ(QColor(h->grab().pixel(600, 20)), tarvoapp::Palette::dark().bgHeader());
    h->theme()->setSystemDark(false);
    EXPECT_EQ(QColor(h->grab().pixel(600, 20)), tarvoapp::Palette::light().bgHeader());
}

// Goes into the settings by keyboard and back by mouse, checking the model's section name at once
// and the window's items after settle().
TEST_F(UiRealModel, SettingsShortcutAndBack)
{
    QTest::keyClick(h->window(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(model->settingsSectionName(), QStringLiteral("folders"));
    h->settle();
    QQuickItem* back = h->item(QStringLiteral("settingsBack"));
    ASSERT_TRUE(back);
    // mouseClick() wants window coordinates, so the middle of the item is mapped to the scene
    // first. An unscaled item of 100 by 30 at (20, 10) is clicked at (70, 25).
    QTest::mouseClick(h->window(), Qt::LeftButton, {}, back->mapToScene(QPointF(back->width() / 2, back->height() / 2)).toPoint());
    // An empty section name means that no settings section is open, which is why the setup column
    // is looked for next.
    EXPECT_EQ(model->settingsSectionName(), QString());
    h->settle();
    EXPECT_TRUE(h->item(QStringLiteral("setupColumn")));
}

// Follows one piece of fake work from busy to idle, pressing Ctrl+Q in both states. Keeping it
// running must withdraw the question, leave the window open and cancel nothing.
TEST_F(UiRealModel, QuitAsksWhileWorkIsBusyAndKeepRunningKeepsTheWindow)
{
    auto work = std::make_shared<FakeWork>();
    model->addWork(work);
    QTest::keyClick(h->window(), Qt::Key_Q, Qt::ControlModifier);
    // The question's items may appear later than the key press, so the test waits for the button.
    // The ASSERT also guards the pointer used for the click below.
    ASSERT_TRUE(waitFor([&] { return h->item(QStringLiteral("keepRunning")) != nullptr; }));
    EXPECT_TRUE(h->window()->isVisible());
    const auto nodes = h->accessibleNodes();
    EXPECT_EQ(names(nodes, QAccessible::StaticText).count(QStringLiteral("An offload is running. Quit anyway?")), 1u);
    EXPECT_EQ(names(nodes, QAccessible::StaticText).count(QStringLiteral("Files in progress are deleted; finished files stay.")), 1u);
    EXPECT_EQ(names(nodes, QAccessible::Button).count(QStringLiteral("Quit")), 1u);
    QQuickItem* keep = h->item(QStringLiteral("keepRunning"));
    QTest::mouseClick(h->window(), Qt::LeftButton, {}, keep->mapToScene(QPointF(keep->width() / 2, keep->height() / 2)).toPoint());
    EXPECT_FALSE(model->quitAsking());
    // Answering "keep running" must not reach the work as a cancel.
    EXPECT_EQ(work->cancels.load(), 0);
    EXPECT_TRUE(h->window()->isVisible());

    // Nothing busy: the window closes without a question.
    work->busy = false;
    // The same key takes the same path through shouldTerminate(); only the busy flag differs, and
    // now the reply lets the window close.
    QTest::keyClick(h->window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(model->quitAsking());
    EXPECT_TRUE(waitFor([&] { return !h->window()->isVisible(); }));
}

// Follows a card from the volume scan to a tile in the window, then a click on the tile back into
// the model's selection.
TEST_F(UiRealModel, AMountedCardGetsATileThatTicksThroughTheModel)
{
    const QString card = tmp.path() + "/media/A001";
    QDir().mkpath(card);
    // The fake must hold the card before the refresh starts, because the refresh reads it through
    // listVolumes.
    volumes->set({volume(card, QStringLiteral("A001"), true)});
    // The refresh is passed in as a callable instead of being started first, since a signal sent
    // before anyone listened would be missed.
    ASSERT_TRUE(waitForSignal(*model, &AppModel::volumesApplied, [&] { model->refreshVolumes(); }));
    h->settle();
    EXPECT_EQ(h->item(QStringLiteral("emptyCard")), nullptr) << "the empty card goes when a card is listed";
    const auto nodes = h->accessibleNodes();
    EXPECT_EQ(names(nodes, QAccessible::Grouping).count(QStringLiteral("A001")), 1u);
    QQuickItem* tick = h->item(QStringLiteral("cardTick"));
    ASSERT_TRUE(tick);
    // The test does not assume whether a new card starts out ticked; it checks that the click
    // turns the state round. If it was not selected before, both the model and the tick must say
    // selected afterwards.
    const bool before = model->selectedSourceList().contains(card);
    // The click lands 8 pixels from the left edge at half height, not in the middle of the item.
    QTest::mouseClick(h->window(), Qt::LeftButton, {}, tick->mapToScene(QPointF(8, tick->height() / 2)).toPoint());
    h->settle();
    EXPECT_EQ(model->selectedSourceList().contains(card), !before);
    EXPECT_EQ(tick->property("checked").toBool(), !before);
}
