// The application model's window-wide side against stand-ins for the desktop and the volume list:
// settings saved at once and read at start, the LUT choice and its picker, the pickers, and the
// properties and lists the views read from QML.

#include "ModelAppHarness.h"

#include "model/ModelTypes.h"

#include "settings/SettingsStore.h"

#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using namespace modelapp;

namespace {

TEST(ModelSettings, NothingStoredGivesDefaultsAndWritesNothingUntilAChange)
{
    Harness h;
    AppModel& m = h.make();
    EXPECT_EQ(m.settings().verify, tarvo::AppSettings().verify);
    EXPECT_EQ(h.storage->writes, 0);
    m.setAfterCopy("verify", false);
    ASSERT_EQ(h.storage->writes, 1);
    const tarvo::AppSettings stored = tarvo::SettingsStore::decode(h.storage->stored, h.luts);
    EXPECT_FALSE(stored.verify);
    m.setAfterCopy("analysis", false);
    m.setAfterCopy("proxy", true);
    EXPECT_EQ(h.storage->writes, 3);
    const tarvo::AppSettings again = tarvo::SettingsStore::decode(h.storage->stored, h.luts);
    EXPECT_FALSE(again.analyzeClips);
    EXPECT_TRUE(again.proxy.enabled);
    // Switching a row to what it already is stores nothing.
    m.setAfterCopy("proxy", true);
    EXPECT_EQ(h.storage->writes, 3);
}

TEST(ModelSettings, StoredSettingsAreReadAtStart)
{
    Harness h;
    tarvo::AppSettings s;
    s.verify = false;
    s.appearance = QStringLiteral("light");
    h.storage->stored = *tarvo::SettingsStore::encode(s);
    AppModel& m = h.make();
    EXPECT_FALSE(m.settings().verify);
    EXPECT_EQ(m.colorScheme().toStdString(), "light");
    m.setAppearance("Light");
    EXPECT_EQ(m.colorScheme().toStdString(), "dark");
    m.setAppearance("system");
    EXPECT_EQ(m.colorScheme().toStdString(), "");
}

TEST(ModelSettings, PreviewReadsAndWritesNothing)
{
    Harness h;
    tarvo::AppSettings s;
    s.verify = false;
    h.storage->stored = *tarvo::SettingsStore::encode(s);
    AppModel& m = h.make(true);
    EXPECT_TRUE(m.settings().verify);
    m.setAfterCopy("verify", false);
    EXPECT_EQ(h.storage->writes, 0);
    EXPECT_FALSE(m.historyLoaded());
}

TEST(ModelLut, ChoiceAndPicker)
{
    Harness h;
    h.luts = tarvo::LutCatalog(std::nullopt, {tarvo::BuiltinLut {"slog3", "S-Log3", "Sony", "s.cube", "S-Log3", "", ""}});
    AppModel& m = h.make();
    EXPECT_EQ(m.lutChoice().toStdString(), "auto");
    m.setLutChoice("slog3");
    EXPECT_EQ(m.lutChoice().toStdString(), "slog3");
    m.setLutChoice("none");
    EXPECT_EQ(m.lutChoice().toStdString(), "none");
    // "custom" without a file opens the picker on the next turn; cancelling keeps the choice.
    m.setLutChoice("custom");
    ASSERT_TRUE(waitFor([&] { return h.pickers->titles.contains("Choose a LUT (.cube)"); }));
    EXPECT_EQ(m.lutChoice().toStdString(), "none");
    h.pickers->files.push_back(h.tmp.file("a.cube"));
    EXPECT_TRUE(m.pickLUT());
    EXPECT_EQ(m.lutChoice().toStdString(), "custom");
    EXPECT_EQ(m.settings().proxy.lutPath, std::optional<QString>(h.tmp.file("a.cube")));
    // A stored built-in id that the catalogue no longer has reads as auto.
    tarvo::AppSettings s = m.settings();
    s.proxy.lutMode = tarvo::LutMode::builtin;
    s.proxy.lutBuiltin = QStringLiteral("gone");
    m.setSettings(s);
    EXPECT_EQ(m.lutChoice().toStdString(), "auto");
}

// The views bind to these names: a QML object reads the model's properties and lists.
TEST(ModelQml, PropertiesAndListsReadFromQml)
{
    Harness h;
    const QString a = folder(h.tmp, "media/A001");
    h.volumes->set({volume(a, "A001", true)});
    AppModel& m = h.make();
    registerModelTypes();
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("app", &m);
    QQmlComponent component(&engine);
    component.setData("import QtQml\n"
                      "QtObject {\n"
                      "  property string counts: app.startCounts\n"
                      "  property int cards: app.cards.rowCount()\n"
                      "  property int jobs: app.jobs.rowCount()\n"
                      "  property bool canStart: app.canStart\n"
                      "  property string problem: app.startProblem\n"
                      "  property string shortcut: app.startShortcut\n"
                      "  property int rows: app.afterCopyRows.length\n"
                      "}\n",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("counts").toString().toStdString(), "1 card \u2192 0 disks");
    EXPECT_EQ(object->property("cards").toInt(), 1);
    EXPECT_EQ(object->property("jobs").toInt(), 0);
    EXPECT_FALSE(object->property("canStart").toBool());
    EXPECT_EQ(object->property("problem").toString().toStdString(), "Add a destination disk.");
    EXPECT_EQ(object->property("shortcut").toString().toStdString(), "Ctrl+Enter");
    EXPECT_EQ(object->property("rows").toInt(), 5);
    // A change of the model reaches the binding.
    h.setRoots({folder(h.tmp, "ok")});
    EXPECT_EQ(object->property("counts").toString().toStdString(), "1 card \u2192 1 disk");
    EXPECT_TRUE(object->property("canStart").toBool());
}

TEST(ModelCards, ACardUntickedStaysUntickedWhenItsMountIsMadeAgain)
{
    Harness h;
    AppModel& m = h.make();
    const QString a = folder(h.tmp, "media/CARD_A");
    const QString b = folder(h.tmp, "media/CARD_B");
    const auto cardA = volume(a, QStringLiteral("CARD_A"), true, 64000000000, 16000000000, QStringLiteral("uuid:AAAA-0001"));
    const auto cardB = volume(b, QStringLiteral("CARD_B"), true, 64000000000, 16000000000, QStringLiteral("uuid:BBBB-0002"));
    h.volumes->set({cardA, cardB});
    h.rescan();
    ASSERT_EQ(m.selectedSources(), QSet<QString>({a, b}));
    m.setTicked(a, false);

    // The launchers run again: the cards' mounts go and come back.
    h.volumes->set({});
    h.rescan();
    h.volumes->set({cardA, cardB});
    h.rescan();
    EXPECT_EQ(m.selectedSources(), QSet<QString>({b}));

    // Another card in CARD_A's place is a new card, and is ticked.
    auto other = cardA;
    other.identity = QStringLiteral("uuid:CCCC-0003");
    h.volumes->set({cardB});
    h.rescan();
    h.volumes->set({other, cardB});
    h.rescan();
    EXPECT_EQ(m.selectedSources(), QSet<QString>({a, b}));
}

TEST(ModelPickers, CancelledPickersChangeNothingAndAToolIsStored)
{
    Harness h;
    AppModel& m = h.make();
    const int writes = h.storage->writes;
    m.addDestination();
    m.addManualSource();
    EXPECT_FALSE(m.pickLUT());
    m.pickTool("ffprobe");
    EXPECT_EQ(h.storage->writes, writes);
    EXPECT_TRUE(m.settings().destRoots.isEmpty());
    EXPECT_TRUE(m.manualSources().isEmpty());
    EXPECT_EQ(h.pickers->titles.mid(0, 3),
              QStringList({"Choose a destination folder (root)", "Choose a card or a folder with footage", "Choose a LUT (.cube)"}));
    h.pickers->files.push_back(QStringLiteral("/opt/tools/ffprobe"));
    m.pickTool("ffprobe");
    EXPECT_EQ(m.settings().tools.ffprobe, std::optional<QString>("/opt/tools/ffprobe"));
    ASSERT_TRUE(waitFor([&] { return !m.resolvingTools(); })) << "the tools are looked for off the GUI thread";
    EXPECT_EQ(m.tools().ffprobe, std::optional<QString>("/opt/tools/ffprobe"));
    EXPECT_EQ(h.storage->writes, writes + 1);
}

TEST(ModelPickers, EachPickerOpensWhereItWasLeftElseInTheCardFolderOrHome)
{
    Harness h;
    h.home = h.tmp.file("home");
    QDir().mkpath(h.home);
    AppModel& m = h.make();
    const QString media = h.base().chopped(1);
    QStringList& starts = h.pickers->starts;

    // Nothing mounted, nothing chosen: home, never the program's working folder.
    m.addManualSource();
    m.addDestination();
    EXPECT_EQ(starts, QStringList({h.home, h.home}));

    // A card in the media folder: the card picker opens there, the disk picker still at home.
    // Where a picker opens is worked out off the GUI thread after a rescan (a card came).
    folder(h.tmp, "media/A001");
    h.rescan();
    ASSERT_TRUE(waitFor([&] { return m.pickerStart(PickerKind::source) == media; }));
    m.addManualSource();
    m.addDestination();
    EXPECT_EQ(starts.mid(2), QStringList({media, h.home}));

    // What was picked is where the same picker opens next time; each picker keeps its own.
    const QString footage = folder(h.tmp, "footage/B002");
    const QString disk = folder(h.tmp, "disks/Shuttle");
    h.pickers->folders = {footage, disk};
    m.addManualSource();
    m.addDestination();
    m.addManualSource();
    m.addDestination();
    EXPECT_EQ(starts.mid(4), QStringList({media, h.home, footage, disk}));

    // A folder gone since: back to the card folder, and for the disk picker to home.
    ASSERT_TRUE(QDir(footage).removeRecursively());
    ASSERT_TRUE(QDir(disk).removeRecursively());
    h.rescan();
    ASSERT_TRUE(waitFor([&] {
        return m.pickerStart(PickerKind::source) == media && m.pickerStart(PickerKind::destination) == h.home;
    }));
    m.addManualSource();
    m.addDestination();
    EXPECT_EQ(starts.mid(8), QStringList({media, h.home}));

    // A file picker opens in the folder of the file picked last.
    const QString lut = h.tmp.file("luts/Show.cube");
    tarvotest::writeFile(lut, QByteArray("LUT_3D_SIZE 2\n"));
    h.pickers->files = {lut};
    EXPECT_TRUE(m.pickLUT());
    EXPECT_FALSE(m.pickLUT());
    EXPECT_EQ(starts.mid(10), QStringList({h.home, h.tmp.file("luts")}));
}

} // namespace
