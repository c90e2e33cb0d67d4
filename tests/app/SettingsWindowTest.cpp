// The settings screen in the real window over the real model (fake volumes, settings in memory,
// scripted pickers): reached by Ctrl+, and left by Back, Done and Escape; every page reached by
// the sidebar; a control clicked is saved at once and the window follows; the decoders page
// finds tools by the engine's own rule; the custom date's field and month grid.
#include "ModelFixtures.h"
#include "UiHarness.h"
#include "UiImageCompare.h"

#include "hardware/HwTest.h"
#include "model/AppModel.h"
#include "model/HardwareModel.h"
#include "items/Palette.h"
#include "model/SettingsModel.h"
#include "items/Theme.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFontDatabase>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <iostream>

using tarvoapp::AppModel;
using namespace modeltest;

namespace {

// Drives the window with real mouse and key events and reads the result in four places: the items
// by object name, the nodes a screen reader sees, the painted picture, and the settings decoded
// from the storage.
class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(tmp.path() + "/media");
        AppModel::Services s = quietServices(tmp.path(), storage, pickers, &luts);
        // The engine's own rule over no search folders: a tool is found only where it is chosen,
        // and only when that file may be run.
        s.resolveTools = [](const tarvo::ExternalTools& t) { return t.resolved({}, {}); };
        // The hardware window's check answers what the test has put ready.
        s.hardwareSetup = [this](tarvoapp::HardwareModel::Setup& setup) {
            setup.check = [this](const QStringList&, const QStringList&, bool, int64_t, const tarvo::PortNames&, bool,
                                 const tarvo::HwTest::CancelQuery&) { return nextCheck; };
        };
        model = std::make_unique<AppModel>(s, false);
        ASSERT_TRUE(waitFor([&] { return model->historyLoaded(); }));
        // A fixed day, so that the pictures do not change with the date.
        model->setCustomDate(QDateTime(QDate(2026, 12, 13), QTime(9, 0)));
        AppModel* m = model.get();
        // The callback turns the model's answer to shouldTerminate() into a yes or no; a reply
        // other than `now` reads as no.
        h = std::make_unique<uitest::WindowHarness>(m, [m] { return m->shouldTerminate() == AppModel::TerminateReply::now; });
        QString error;
        ASSERT_TRUE(h->load(&error)) << error.toStdString();
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp has failed, and then the harness may not have been made.
        if (h) {
            for (const QString& w : h->warnings())
                if (!w.contains(QStringLiteral("SettingsProxyPage.qml"))) ADD_FAILURE() << "QML warning: " << w.toStdString();
        }
        // The window goes before the model that its QML is bound to.
        h.reset();
    }

    tarvo::AppSettings stored() const { return tarvo::SettingsStore::decode(storage->stored, luts); }

    QPoint centre(QQuickItem* item) const
    {
        // An item's own coordinates start at its top left corner, while the mouse events need a
        // position in the window, so the middle is mapped to the scene and rounded to whole
        // pixels.
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void click(QQuickItem* item)
    {
        // A fatal failure in a helper ends the helper and not the test that called it, so the test
        // goes on and may report further failures that follow from this one.
        ASSERT_TRUE(item);
        QTest::mouseClick(h->window(), Qt::LeftButton, {}, centre(item));
        h->settle();
    }
    void clickNamed(const QString& objectName)
    {
        // The step before may have changed the page, so the window is left to settle first and the
        // item is looked up by name afterwards, not kept from earlier.
        h->settle();
        QQuickItem* item = h->item(objectName);
        ASSERT_TRUE(item) << objectName.toStdString();
        click(item);
    }
    // The first visible node a screen reader reads with this role and name.
    std::optional<uitest::AccessibleNode> node(QAccessible::Role role, const QString& name) const
    {
        // Used where a text or button is known by what it says. A role and a name together tell a
        // heading from another element with the same words.
        for (const auto& n : h->accessibleNodes())
            if (n.role == role && n.name == name) return n;
        return std::nullopt;
    }
    void clickNode(QAccessible::Role role, const QString& name)
    {
        h->settle();
        const auto n = node(role, name);
        // When the name isn't found, the roles and names that are there go to the error output,
        // which mostly shows at once how the label differs.
        if (!n) for (const auto& x : h->accessibleNodes()) std::cerr << x.role << " " << x.name.toStdString() << "\n";
        ASSERT_TRUE(n) << name.toStdString();
        QTest::mouseClick(h->window(), Qt::LeftButton, {}, n->rect.center());
        h->settle();
    }
    void openSettings()
    {
        // The screen opens on the folders page even when it was left from another one; the test
        // that goes round three times through the report page relies on this.
        QTest::keyClick(h->window(), Qt::Key_Comma, Qt::ControlModifier);
        h->settle();
        ASSERT_EQ(model->settingsSectionName(), QStringLiteral("folders"));
    }
    // Types a text into the item with the keyboard focus, key by key.
    void type(const QString& text)
    {
        // Goes through Latin-1, which is enough for the digits and hyphens of a date.
        for (const QChar c : text) QTest::keyClick(h->window(), c.toLatin1());
    }
    // Asks for the heading role, so the entry of the same name in the sidebar does not count as
    // the page being shown.
    bool hasHeading(const QString& title) const { return node(QAccessible::Heading, title).has_value(); }
    QString textOf(const QString& objectName) const
    {
        QQuickItem* item = h->item(objectName);
        // A missing item gives an empty text, so a comparison with the expected words fails
        // instead of crashing the test.
        return item ? item->property("text").toString() : QString();
    }

    tarvo::HwTestResult nextCheck;
    tarvotest::TempDir tmp;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    tarvo::LutCatalog luts;
    std::unique_ptr<AppModel> model;
    // Declared after the model, and so destroyed before it if it is still there.
    std::unique_ptr<uitest::WindowHarness> h;
};

} // namespace

TEST_F(SettingsWindow, EveryPageIsReachedFromTheSidebar)
{
    openSettings();
    EXPECT_TRUE(hasHeading("Folders"));
    EXPECT_TRUE(hasHeading("Settings"));
    // Exactly one item is marked, the current one.
    const auto marked = [&] {
        // Collects the marked entries instead of asking for one, so that a comparison with a list
        // of one catches both a missing mark and a second one.
        QStringList out;
        for (const char* key : {"folders", "verify", "analysis", "proxy", "report", "decoders", "hardware"})
            if (QQuickItem* item = h->item(QStringLiteral("settingsNav_") + key); item && item->property("current").toBool())
                out << QString::fromLatin1(key);
        return out;
    };
    EXPECT_EQ(marked(), QStringList {"folders"});
    // The screen starts on the folders page, so that page is put last: by then it has been left,
    // and the click has to bring it back.
    const struct {
        const char* key;
        const char* heading;   // none for the proxy page, which another file draws
    } pages[] = {{"verify", "Verify"},    {"analysis", "Analysis"}, {"report", "Report"}, {"decoders", "Decoders"},
                 {"hardware", "Hardware"}, {"proxy", nullptr},       {"folders", "Folders"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.key);
        // A click right of the title counts too: the whole row is the item.
        QQuickItem* item = h->item(QStringLiteral("settingsNav_") + p.key);
        ASSERT_TRUE(item);
        QTest::mouseClick(h->window(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() - 6, item->height() / 2)).toPoint());
        h->settle();
        EXPECT_EQ(model->settingsSectionName(), QString::fromLatin1(p.key));
        EXPECT_EQ(marked(), QStringList {QString::fromLatin1(p.key)});
        if (p.heading) {
            EXPECT_TRUE(hasHeading(QString::fromUtf8(p.heading)));
        }
    }
    // The loop has ended on the folders page, so the heading of an earlier page must be gone.
    EXPECT_FALSE(hasHeading("Verify")) << "one page at a time";
    // No page warns; the proxy page may be absent from this build, and only then may its loader say so.
    const bool proxyPage = QFile::exists(QStringLiteral(":/qt/qml/Kestrix/settings/SettingsProxyPage.qml"));
    // A path that starts with ":/" is looked up in the resources built into the program. With the
    // proxy page built in, its warnings fail the test here like those of the other pages, although
    // TearDown lets them pass.
    for (const QString& w : h->warnings())
        if (proxyPage || !w.contains(QStringLiteral("SettingsProxyPage.qml"))) ADD_FAILURE() << w.toStdString();
}

TEST_F(SettingsWindow, BackDoneAndEscapeLeaveAndKeepTheChanges)
{
    // The three rounds share one window and one storage. Each compares with the value it found, so
    // it does not matter that dayReport is flipped back and forth from one round to the next.
    for (const char* way : {"back", "done", "escape"}) {
        SCOPED_TRACE(way);
        openSettings();
        clickNamed(QStringLiteral("settingsNav_report"));
        const bool before = model->settings().outputs.dayReport;
        clickNamed(QStringLiteral("dayReport"));
        // Checked before the screen is left: the click itself saves, and leaving by any of the
        // three ways is not what does it.
        EXPECT_EQ(stored().outputs.dayReport, !before);
        if (QString::fromLatin1(way) == "back") clickNamed(QStringLiteral("settingsBack"));
        else if (QString::fromLatin1(way) == "done") clickNamed(QStringLiteral("settingsDone"));
        else QTest::keyClick(h->window(), Qt::Key_Escape);
        h->settle();
        EXPECT_EQ(model->settingsSectionName(), QString());
        EXPECT_TRUE(h->item(QStringLiteral("setupColumn")));
        EXPECT_EQ(model->settings().outputs.dayReport, !before) << "leaving keeps every change";
    }
}

TEST_F(SettingsWindow, ControlsAreSavedAtOnceAndTheWindowFollows)
{
    // The pixel at (700, 20) lies on a plain part of the header, so its colour tells which palette
    // the window is painted with. It is read from the grabbed picture, which shows that the change
    // has reached the screen and not just the setting.
    openSettings();
    // Appearance, live: the header takes the other palette's colour at once.
    EXPECT_EQ(QColor(h->grab().pixel(700, 20)), tarvoapp::Palette::dark().bgHeader());
    clickNode(QAccessible::Button, "Light");
    EXPECT_EQ(stored().appearance, QStringLiteral("light"));
    EXPECT_EQ(QColor(h->grab().pixel(700, 20)), tarvoapp::Palette::light().bgHeader());
    clickNode(QAccessible::Button, "System");
    EXPECT_EQ(stored().appearance, QStringLiteral("system"));
    // With "system" chosen the window follows the system from light to dark without a new click or
    // save.
    h->theme()->setSystemDark(true);
    EXPECT_EQ(QColor(h->grab().pixel(700, 20)), tarvoapp::Palette::dark().bgHeader());
    clickNode(QAccessible::Button, "Dark");
    EXPECT_EQ(stored().appearance, QStringLiteral("dark"));
    // The counterpart: with "dark" chosen, the system turning light must not change the header.
    h->theme()->setSystemDark(false);
    EXPECT_EQ(QColor(h->grab().pixel(700, 20)), tarvoapp::Palette::dark().bgHeader());

    // Check boxes of the folders page.
    clickNamed(QStringLiteral("oneJobAtATime"));
    EXPECT_TRUE(stored().oneJobAtATime);
    clickNamed(QStringLiteral("suggestFromClips"));
    EXPECT_FALSE(stored().naming.suggestFromClips);
    clickNamed(QStringLiteral("autoDestinationsSetting"));
    EXPECT_FALSE(stored().autoDestinations);

    // The verify page: its heading switch, the warning it brings, and the primary-drive picker
    // that waits for "during proxies".
    clickNamed(QStringLiteral("settingsNav_verify"));
    EXPECT_FALSE(node(QAccessible::StaticText, "Without verification you can't be sure the data on the disk is good."));
    clickNamed(QStringLiteral("headingSwitch"));
    EXPECT_FALSE(stored().verify);
    EXPECT_TRUE(node(QAccessible::StaticText, "Without verification you can't be sure the data on the disk is good."));
    // The switch follows the setting also when it changes elsewhere after a click.
    model->setAfterCopy(QStringLiteral("verify"), true);
    h->settle();
    // Verification was turned on from outside after the switch had been clicked. The switch has to
    // show the new state, and the next click has to start from it and turn verification off, not
    // repeat what the last click did.
    EXPECT_TRUE(h->item(QStringLiteral("headingSwitch"))->property("checked").toBool());
    EXPECT_FALSE(node(QAccessible::StaticText, "Without verification you can't be sure the data on the disk is good."));
    clickNamed(QStringLiteral("headingSwitch"));
    EXPECT_FALSE(h->item(QStringLiteral("headingSwitch"))->property("checked").toBool());
    // The primary drive can be chosen although verification as a whole is off. What blocks it is
    // "during proxies": once that is off, the click on the other choice leaves "first" in the
    // storage.
    clickNode(QAccessible::Button, "First destination");
    EXPECT_EQ(stored().verifyPrimary, QStringLiteral("first"));
    clickNamed(QStringLiteral("verifyInProxy"));
    EXPECT_FALSE(stored().verifyInProxy);
    clickNode(QAccessible::Button, "Fastest in the copy");
    EXPECT_EQ(stored().verifyPrimary, QStringLiteral("first")) << "the picker is disabled";
    // Taken just before the click, so the earlier saves of this test do not count.
    const int writes = storage->writes;
    clickNamed(QStringLiteral("saveVerifyReport"));
    EXPECT_FALSE(model->saveVerifyReport());
    EXPECT_EQ(storage->writes, writes) << "the report choice lives only while the program runs";

    // The analysis page: switching analysis and proxies off takes the tools notice away.
    clickNamed(QStringLiteral("settingsNav_analysis"));
    const QString toolsNotice = QStringLiteral(
        "ffmpeg/ffprobe not found \u2014 thumbnails and proxies will be skipped, copy and verification will run.");
    // The notice is expected because the fixture searches no folders and no tool has been chosen,
    // so neither program is found.
    EXPECT_TRUE(node(QAccessible::StaticText, toolsNotice));
    // The same object name now stands for the switch of the analysis page. Proxies are off in a
    // new settings record, so with analysis off nothing asks for the tools and the notice goes.
    clickNamed(QStringLiteral("headingSwitch"));
    EXPECT_FALSE(stored().analyzeClips);
    EXPECT_FALSE(node(QAccessible::StaticText, toolsNotice));
}

TEST_F(SettingsWindow, HeadingSwitchesAreLabelledWithTheStateTheyShow)
{
    openSettings();
    const struct {
        const char* page;
        bool on;  // as a new settings record has it
    } pages[] = {{"verify", true}, {"analysis", true}, {"proxy", false}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        clickNamed(QStringLiteral("settingsNav_") + p.page);
        // Looked up after the page has changed, because the pages use the same name for their own
        // heading switch.
        QQuickItem* sw = h->item(QStringLiteral("headingSwitch"));
        ASSERT_TRUE(sw);
        EXPECT_EQ(sw->property("checked").toBool(), p.on);
        // The label is compared with the state before and after the click, so a label that is
        // fixed, or that names what a click would do, fails on one of the two.
        EXPECT_EQ(textOf("headingSwitch"), p.on ? QStringLiteral("On") : QStringLiteral("Off"));
        click(sw);
        EXPECT_EQ(sw->property("checked").toBool(), !p.on);
        EXPECT_EQ(textOf("headingSwitch"), p.on ? QStringLiteral("Off") : QStringLiteral("On"));
    }
    // Each click has landed in the setting of its own page: the two that start on are now off, and
    // proxies, which start off, are on.
    EXPECT_FALSE(stored().verify);
    EXPECT_FALSE(stored().analyzeClips);
    EXPECT_TRUE(stored().proxy.enabled);
}

TEST_F(SettingsWindow, TheReportCheckBoxSitsOnTheMiddleOfVerifyBackup)
{
    openSettings();
    clickNamed(QStringLiteral("settingsNav_verify"));
    QQuickItem* button = h->item(QStringLiteral("verifyBackupButton"));
    QQuickItem* check = h->item(QStringLiteral("saveVerifyReport"));
    ASSERT_TRUE(button && check);
    // The 17-pixel box of the check box.
    QQuickItem* box = nullptr;
    // The box has no object name, so it is searched for by its size. The search goes level by
    // level through the child items and takes the first of 17 by 17 pixels, leaving out the check
    // box itself.
    QList<QQuickItem*> queue {check};
    while (!queue.isEmpty() && !box) {
        QQuickItem* it = queue.takeFirst();
        if (it != check && it->width() == 17 && it->height() == 17) box = it;
        queue << it->childItems();
    }
    ASSERT_TRUE(box);
    const qreal buttonMiddle = button->mapToScene(QPointF(0, button->height() / 2)).y();
    // 8.5 is half of the 17 pixels, so the two middles are compared in window coordinates, with
    // half a pixel allowed for rounding.
    EXPECT_NEAR(box->mapToScene(QPointF(0, 8.5)).y(), buttonMiddle, 0.5);
    // And a click on its label still flips it.
    const QPointF label = check->mapToScene(QPointF(check->width() - 10, check->height() / 2));
    // Ten pixels in from the right end is on the label and away from the box. The choice starts
    // on, so one click turns it off.
    QTest::mouseClick(h->window(), Qt::LeftButton, {}, label.toPoint());
    h->settle();
    EXPECT_FALSE(model->saveVerifyReport());
}

TEST_F(SettingsWindow, DecodersListFiveToolsAndFindAChosenProgram)
{
    openSettings();
    clickNamed(QStringLiteral("settingsNav_decoders"));
    const QStringList keys {"ffmpeg", "ffprobe", "brawDecoder", "redline", "artCmd"};
    // Nothing is chosen and no folder is searched, so a program installed on the machine does not
    // show up here either.
    for (const QString& key : keys) EXPECT_EQ(textOf("toolPath_" + key), QStringLiteral("not found")) << key.toStdString();
    EXPECT_TRUE(node(QAccessible::StaticText,
                     "Canon Cinema RAW Light and Sony X-OCN are copied and verified; proxies for them can't be made on "
                     "Linux yet."));

    // Small programs in a folder the user picks from.
    const QString folder = tmp.file("decoders");
    QDir().mkpath(folder);
    // Writes a small script and sets its rights: 0755 when it may be run, 0600 when not. In
    // neither case can the group or others write to the file, so the execute bit is the difference
    // that counts.
    const auto script = [&](const QString& name, bool executable) {
        const QString path = folder + "/" + name;
        tarvotest::writeFile(path, "#!/bin/sh\necho fake\n");
        QFile::setPermissions(path, executable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                     QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                     QFileDevice::ReadOther | QFileDevice::ExeOther
                                               : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    };
    const QString braw = script("braw-decode", true);
    const QString probe = script("ffprobe", false);

    pickers->files.push_back(braw);
    clickNamed(QStringLiteral("choose_brawDecoder"));
    // The choice is saved with the click, before the search for the tools has ended; the row
    // follows later.
    EXPECT_EQ(stored().tools.brawDecoder, braw);
    // Found without a restart: the rows are looked up off the GUI thread, so the test waits for
    // the row to change rather than for a time.
    EXPECT_TRUE(uitest::waitUntil([&] { return textOf("toolPath_brawDecoder") == braw; }, "the chosen decoder's row"))
        << textOf("toolPath_brawDecoder").toStdString();
    QQuickItem* rowItem = h->item(QStringLiteral("tool_brawDecoder"));
    ASSERT_TRUE(rowItem);
    EXPECT_TRUE(rowItem->property("found").toBool());

    // A file that may not be run is kept in the settings but not used.
    pickers->files.push_back(probe);
    clickNamed(QStringLiteral("choose_ffprobe"));
    // The choice and the tool in use are two things: the path stays in the settings, and the row
    // goes on saying "not found" because the engine's rule does not take a file without the
    // execute bit.
    EXPECT_EQ(stored().tools.ffprobe, probe);
    EXPECT_EQ(textOf("toolPath_ffprobe"), QStringLiteral("not found"));

    // Cancelling the picker changes nothing.
    const int writes = storage->writes;
    // Both scripted files have been used, so the picker has no answer left, which counts as
    // cancelling.
    clickNamed(QStringLiteral("choose_ffmpeg"));
    EXPECT_EQ(storage->writes, writes);
    EXPECT_EQ(textOf("toolPath_ffmpeg"), QStringLiteral("not found"));
}

TEST_F(SettingsWindow, CustomDateFieldAndMonthGrid)
{
    openSettings();
    // Read while the custom date is still off, so it is the program's own date that the structure
    // line must show first.
    const QString today = model->dateString();
    EXPECT_EQ(textOf("structureLine"), "<disk>/" + today + "/<card name>/");
    EXPECT_EQ(h->item(QStringLiteral("customDateField")), nullptr) << "hidden while the custom date is off";
    clickNamed(QStringLiteral("customDate"));
    EXPECT_TRUE(model->useCustomDate());
    // Ticking the box takes up the date that SetUp put into the model, so the field starts filled
    // and not empty.
    EXPECT_EQ(textOf("structureLine"), QStringLiteral("<disk>/2026-12-13/<card name>/"));

    // Typed.
    QQuickItem* field = h->item(QStringLiteral("customDateField"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("2026-12-13"));
    click(field);
    // Selecting the old text first makes the typed date replace it; otherwise the keys would be
    // added to what is there.
    QTest::keyClick(h->window(), Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("2025-03-14"));
    QTest::keyClick(h->window(), Qt::Key_Return);
    h->settle();
    EXPECT_EQ(model->dateString(), QStringLiteral("2025-03-14"));
    EXPECT_EQ(textOf("structureLine"), QStringLiteral("<disk>/2025-03-14/<card name>/"));

    // A text that is no date is refused, with the reason under the field.
    QTest::keyClick(h->window(), Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("2025-02-30"));
    // Enter is what brings the reason: while typing, an unfinished or wrong date is passed over in
    // silence.
    QTest::keyClick(h->window(), Qt::Key_Return);
    h->settle();
    EXPECT_EQ(model->dateString(), QStringLiteral("2025-03-14"));
    EXPECT_TRUE(node(QAccessible::StaticText,
                     "\u201C2025-02-30\u201D is not a date. Type it as yyyy-MM-dd, for example 2025-03-14."));
    // No settings record has been written in this test so far, neither by ticking the box nor by
    // the dates typed.
    EXPECT_EQ(storage->stored, std::nullopt) << "the custom date is never saved";

    // The month grid opens on the month of the date; a day clicked is taken and closes it.
    clickNamed(QStringLiteral("monthGridButton"));
    // The grid is a popup, which in Qt Quick is an object but not an item, so it is looked up
    // among the window's child objects. "opened" turns true once the popup is fully shown, and
    // clicks before that could miss.
    QObject* popup = h->window()->findChild<QObject*>(QStringLiteral("monthGrid"));
    ASSERT_TRUE(popup);
    ASSERT_TRUE(waitFor([&] { return popup->property("opened").toBool(); }));
    h->settle();
    // The month comes from the last date that was taken, March 14, and not from the refused text
    // that was typed after it.
    EXPECT_EQ(textOf("monthTitle"), QStringLiteral("March 2025"));
    // The picture depends on the fonts, so it is compared just where both are installed. The rest
    // of the test does not need them and goes on without.
    if (QFontDatabase::hasFamily(tarvoapp::Theme::textFontFamily) && QFontDatabase::hasFamily(tarvoapp::Theme::monoFontFamily)) {
        const QString problem = uitest::checkAgainstReference(h->grab(), QStringLiteral("settings-month-grid-dark"));
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
    clickNamed(QStringLiteral("nextMonth"));
    EXPECT_EQ(textOf("monthTitle"), QStringLiteral("April 2025"));
    clickNamed(QStringLiteral("day_2025-04-22"));
    EXPECT_EQ(model->dateString(), QStringLiteral("2025-04-22"));
    EXPECT_TRUE(waitFor([&] { return !popup->property("visible").toBool(); }));
    // Picking a good day also takes away the reason left by the refused text.
    EXPECT_FALSE(node(QAccessible::StaticText,
                      "\u201C2025-02-30\u201D is not a date. Type it as yyyy-MM-dd, for example 2025-03-14."));
    h->settle();
    EXPECT_EQ(h->item(QStringLiteral("customDateField"))->property("text").toString(), QStringLiteral("2025-04-22"));

    // Escape with the grid open closes only the grid; the next Escape leaves the screen.
    clickNamed(QStringLiteral("monthGridButton"));
    ASSERT_TRUE(waitFor([&] { return popup->property("opened").toBool(); }));
    // Sent once the grid is fully open, so that the key goes to the grid and not to the screen
    // behind it.
    QTest::keyClick(h->window(), Qt::Key_Escape);
    h->settle();
    EXPECT_TRUE(waitFor([&] { return !popup->property("visible").toBool(); }));
    EXPECT_EQ(model->settingsSectionName(), QStringLiteral("folders"));
    QTest::keyClick(h->window(), Qt::Key_Escape);
    h->settle();
    EXPECT_EQ(model->settingsSectionName(), QString());
}

// The date field selects in the palette's accent colour, not in the style's default blue.
TEST_F(SettingsWindow, TheDateFieldSelectsInTheAccentColour)
{
    // Set before the screen is opened, since the field exists only while the custom date is on.
    model->setUseCustomDate(true);
    openSettings();
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        model->setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        h->settle();
        QQuickItem* field = h->item(QStringLiteral("customDateField"));
        ASSERT_TRUE(field);
        // The focus and the selection are made anew for each palette, because a selection has to
        // be on the screen for its colour to be measured.
        click(field);
        QTest::keyClick(h->window(), Qt::Key_A, Qt::ControlModifier);
        h->settle();
        const QColor accent = tarvoapp::Palette::of(dark ? tarvoapp::Palette::Scheme::dark : tarvoapp::Palette::Scheme::light)
                                  .accentBar();
        EXPECT_EQ(field->property("selectionColor").value<QColor>(), accent);
        const QRectF r = field->mapRectToScene(QRectF(0, 0, field->width(), field->height()));
        // The property alone does not show what is painted, so the pixels of the field close to
        // the accent colour are counted in the grabbed picture. The margin of 8 leaves room for
        // small differences in colour.
        EXPECT_GT(uitest::pixelsNear(h->grab(), r, accent, 8), 50) << "the selected date lies on the accent colour";
    }
}

TEST_F(SettingsWindow, ADateTypedAndLeftWithoutEnterIsKept)
{
    for (const char* way : {"done", "escape", "page"}) {
        SCOPED_TRACE(way);
        model->setUseCustomDate(true);
        // Puts the old date back for each round. Without this the second round would start with
        // 2025-03-14 from the first and pass even if the typed text were lost.
        model->setCustomDate(QDateTime(QDate(2026, 12, 13), QTime(9, 0)));
        openSettings();
        QQuickItem* field = h->item(QStringLiteral("customDateField"));
        ASSERT_TRUE(field);
        click(field);
        QTest::keyClick(h->window(), Qt::Key_A, Qt::ControlModifier);
        type(QStringLiteral("2025-03-14"));
        // No Enter is sent before leaving: the date must have been taken by the typing itself or
        // by the leaving.
        if (QString::fromLatin1(way) == "done") clickNamed(QStringLiteral("settingsDone"));
        else if (QString::fromLatin1(way) == "escape") QTest::keyClick(h->window(), Qt::Key_Escape);
        else clickNamed(QStringLiteral("settingsNav_verify"));
        h->settle();
        EXPECT_EQ(model->dateString(), QStringLiteral("2025-03-14"));
        // Changing the page leaves the settings open, so they are closed here for the next round
        // to open them on the folders page. After Done and Escape they are closed already.
        model->setSettingsSectionName(QString());
        h->settle();
    }
}

TEST_F(SettingsWindow, HardwarePageShowsTheLastCheckAndAsksForTheWindow)
{
    openSettings();
    clickNamed(QStringLiteral("settingsNav_hardware"));
    // The saved check is read in the background, so the test waits for the text instead of reading
    // it once.
    ASSERT_TRUE(waitFor([&] { return textOf("lastCheck") == QStringLiteral("Not checked yet"); }));
    // The signal is named in text form and looked up at run time. If the window had no such
    // signal, the count would stay at 0 and the check below would fail.
    QSignalSpy asked(h->window(), SIGNAL(hardwareRequested()));
    clickNamed(QStringLiteral("checkPortsButton"));
    // The button just asks; opening the hardware window is left to whoever listens to the signal.
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(model->settingsSectionName(), QStringLiteral("hardware")) << "the screen stays";
}

TEST_F(SettingsWindow, HardwarePageFollowsACheckThatEndsWhileItIsShown)
{
    openSettings();
    clickNamed(QStringLiteral("settingsNav_hardware"));
    // The first reading has to be over before the check runs, so that the line seen afterwards
    // comes from the check.
    ASSERT_TRUE(waitFor([&] { return model->hardware()->loaded(); }));
    h->settle();
    EXPECT_EQ(textOf("lastCheck"), QStringLiteral("Not checked yet"));

    // The hardware window (open beside the main window) runs a check; the page stays open.
    nextCheck.time = QDateTime(QDate(2026, 12, 13), QTime(9, 30));
    nextCheck.advice = {{tarvo::AdviceKind::warning, QStringLiteral("slow port")}};
    bool done = false;
    // Connected before the run, so that the end can't be missed. The window is the context object,
    // which ends the connection when the window goes.
    QObject::connect(model->hardware(), &tarvoapp::HardwareModel::checkFinished, h->window(), [&] { done = true; });
    model->hardware()->run(false);
    ASSERT_TRUE(waitFor([&] { return done; }));
    h->settle();
    EXPECT_EQ(textOf("lastCheck"), QStringLiteral("Last check Dec 13, 2026 9:30 \u00B7 1 warning"));
    EXPECT_EQ(model->settingsSectionName(), QStringLiteral("hardware"));
}

// Every visible text item below `item` whose drawn text runs past the window's right edge.
static void textsPastTheEdge(QQuickItem* item, int right, QStringList& out)
{
    // A hidden item hides what is below it too, so the whole branch is left out. This also covers
    // a null item, such as a page that was not found.
    if (!item || !item->isVisible()) return;
    const QVariant contentWidth = item->property("contentWidth");
    if (item->inherits("QQuickText") && contentWidth.isValid()) {
        // contentWidth is the width of the text as laid out, which can be larger than the item
        // when the text does not wrap. Measuring the item alone would miss such a text. Half a
        // pixel over the edge is allowed for rounding.
        const QPointF end = item->mapToScene(QPointF(contentWidth.toReal(), 0));
        if (end.x() > right + 0.5) out << item->property("text").toString();
    }
    for (QQuickItem* child : item->childItems()) textsPastTheEdge(child, right, out);
}

TEST_F(SettingsWindow, OnTheNarrowestWindowEveryTextWrapsInsideThePage)
{
    // With the custom date on, its field and button are on the folders page and are measured along
    // with the rest.
    model->setUseCustomDate(true);
    openSettings();
    h->window()->resize(h->window()->minimumSize());
    h->settle();
    for (const char* page : {"folders", "verify", "analysis", "proxy", "report", "decoders", "hardware"}) {
        SCOPED_TRACE(page);
        model->setSettingsSectionName(QString::fromLatin1(page));
        h->settle();
        QStringList past;
        // The walk starts at the loader of the page, so the texts of the sidebar and the header
        // are not part of this check.
        textsPastTheEdge(h->item(QStringLiteral("settingsPageLoader")), h->window()->width(), past);
        EXPECT_TRUE(past.isEmpty()) << past.join(QStringLiteral(" | ")).toStdString();
    }
}

TEST_F(SettingsWindow, PagesMatchTheReferencesInDarkAndLight)
{
    // Text drawn with a substitute font differs from the references on every page, so without both
    // fonts the whole test is skipped instead of failing for that reason.
    for (const QString& family : {tarvoapp::Theme::textFontFamily, tarvoapp::Theme::monoFontFamily}) {
        if (!QFontDatabase::hasFamily(family))
            GTEST_SKIP() << family.toStdString() << " is not installed (packages fonts-inter, fonts-jetbrains-mono)";
    }
    // Uses the fixed day from SetUp. Otherwise the structure line would show the current date and
    // the folders page would match its reference on one day only.
    model->setUseCustomDate(true);
    openSettings();
    for (const char* page : {"folders", "verify", "analysis", "proxy", "report", "decoders", "hardware"}) {
        model->setSettingsSectionName(QString::fromLatin1(page));
        // This page fills in its line after a reading in the background; a picture taken too early
        // could lack the text.
        if (QString::fromLatin1(page) == "hardware")
            ASSERT_TRUE(waitFor([&] { return textOf("lastCheck") == QStringLiteral("Not checked yet"); }));
        for (const bool dark : {true, false}) {
            SCOPED_TRACE(std::string(page) + (dark ? " dark" : " light"));
            model->setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            h->settle();
            const QImage shot = h->grab();
            // Gives names such as "settings-folders-dark", one reference per page and palette.
            const QString name = QStringLiteral("settings-") + page + (dark ? "-dark" : "-light");
            const QString problem = uitest::checkAgainstReference(shot, name);
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
            const tarvoapp::Palette& p = dark ? tarvoapp::Palette::dark() : tarvoapp::Palette::light();
            // Three points on plain areas are also compared with the palette itself. If a palette
            // colour is changed, this tells whether the window follows it, apart from whether the
            // references have been renewed.
            EXPECT_EQ(QColor(shot.pixel(700, 20)), p.bgHeader()) << "header";
            EXPECT_EQ(QColor(shot.pixel(100, 800)), p.panel()) << "sidebar";
            EXPECT_EQ(QColor(shot.pixel(1340, 880)), p.bg()) << "page area";
        }
    }
}

TEST_F(SettingsWindow, EscapeWithADropDownOpenClosesOnlyTheDropDown)
{
    // Opens the proxy page straight through the model, since the way there by keyboard and sidebar
    // is covered by other tests.
    model->setSettingsSectionName(QStringLiteral("proxy"));
    h->settle();
    QQuickItem* picker = h->item(QStringLiteral("lutPicker"));
    ASSERT_TRUE(picker);
    click(picker);
    // The list of a drop-down is an object of its own, reached through the picker's "popup"
    // property. The test waits until it is fully open, so that the first Escape goes to the list
    // and just the second one to the screen.
    auto* popup = picker->property("popup").value<QObject*>();
    ASSERT_TRUE(popup);
    ASSERT_TRUE(waitFor([&] { return popup->property("opened").toBool(); }));
    QTest::keyClick(h->window(), Qt::Key_Escape);
    h->settle();
    EXPECT_TRUE(waitFor([&] { return !popup->property("visible").toBool(); }));
    EXPECT_EQ(model->settingsSectionName(), QStringLiteral("proxy"));
    QTest::keyClick(h->window(), Qt::Key_Escape);
    h->settle();
    EXPECT_EQ(model->settingsSectionName(), QString());
}
