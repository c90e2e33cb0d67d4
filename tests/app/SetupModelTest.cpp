// The setup column's state against stand-ins for the desktop and the volume list: the selection
// kept to listed cards, destinations probed (and an empty mount point left on the system disk
// told apart from the disk), the start rule and its texts, card names through the layout's
// sanitiser, the card lines, the after-copy switches and the start.

#include "ModelAppHarness.h"

#include "cards/HistoryRecorder.h"
#include "copy/Scanner.h"
#include "platform/VolumeFacts.h"
#include "settings/SettingsStore.h"
#include "texts/CardTexts.h"
#include "texts/SetupTexts.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using namespace modelapp;

namespace {

TEST(ModelSettings, VerifyDuringProxyRenderCannotBeSwitchedWhileDisabled)
{
    Harness h;
    AppModel& m = h.make();
    m.setAfterCopy("proxy", false);
    const bool before = m.settings().verifyInProxy;
    m.setAfterCopy("verifyInProxy", !before);
    EXPECT_EQ(m.settings().verifyInProxy, before);
    m.setAfterCopy("proxy", true);
    m.setAfterCopy("verifyInProxy", !before);
    EXPECT_EQ(m.settings().verifyInProxy, !before);
}

TEST(ModelVolumes, NewCardsAreTickedAndAnUntickedCardStaysUnticked)
{
    Harness h;
    const QString a = folder(h.tmp, "media/A001"), b = folder(h.tmp, "media/B001"), disk = folder(h.tmp, "media/T7");
    h.volumes->set({volume(a, "A001", true), volume(disk, "T7", false)});
    AppModel& m = h.make();
    EXPECT_EQ(m.selectedInOrder(), QStringList({a}));
    m.setTicked(a, false);
    h.rescan();
    EXPECT_TRUE(m.selectedInOrder().isEmpty()) << "a card the user unticked is not ticked again while mounted";
    h.volumes->set({volume(a, "A001", true), volume(b, "B001", true), volume(disk, "T7", false)});
    h.rescan();
    EXPECT_EQ(m.selectedInOrder(), QStringList({b}));
    // The disk that is no card became a destination by itself, and is no source.
    EXPECT_EQ(m.settings().destRoots, QStringList({disk}));
    EXPECT_FALSE(m.allSources().contains(disk));
}

// A card listed while no helper process could ask the disks says that it was not checked, not
// that it is no card, and gives no size where none is known (an unknown size is no "0 B"; clips
// a reading counted still say what they are); once the disks can be asked it is listed again by
// the model's own recheck, its tile says what it is, and it is ticked as a card put in now.
TEST(ModelVolumes, ACardThatCouldNotBeAskedIsNotCheckedAndIsAskedAgain)
{
    Harness h;
    const QString a = folder(h.tmp, "media/A001"), b = folder(h.tmp, "media/B001");
    tarvotest::writeFile(b + "/DCIM/100CANON/C0001.MP4", QByteArray(2048, 'c'));
    const auto unasked = [](const QString& path, const char* name) {
        tarvo::VolumeItem v = volume(path, name, false, 0, 0);
        v.unread = v.unasked = true;
        // Nothing was asked: not known to take writes either (so not made a destination).
        v.isWritable = false;
        v.format = QStringLiteral("?");
        return v;
    };
    h.volumes->set({unasked(a, "A001"), unasked(b, "B001")});
    AppModel& m = h.make();
    h.rescan();
    const auto detail = [&](const QString& path) {
        for (int row = 0; row < m.cards()->rowCount(); ++row) {
            const QModelIndex i = m.cards()->index(row, 0);
            if (m.cards()->data(i, m.cards()->roleNames().key("path")).toString() == path)
                return m.cards()->data(i, m.cards()->roleNames().key("detail")).toString();
        }
        return QStringLiteral("<no tile>");
    };
    ASSERT_EQ(m.cards()->rowCount(), 2);
    // What the tiles say once the cards' readings are in, as after any wait.
    ASSERT_TRUE(waitFor([&] {
        return m.insights().contains(a) && m.insights().contains(b) && !m.isInspecting(a) && !m.isInspecting(b);
    }));
    EXPECT_EQ(detail(a).toStdString(), DiskFormat::notCheckedNoHelper.toStdString());
    EXPECT_EQ(detail(b).toStdString(), ("1 clip \u00B7 2.05 KB \u00B7 " + DiskFormat::notCheckedNoHelper).toStdString());
    for (const QString& p : {a, b}) EXPECT_FALSE(detail(p).contains(CardTexts::notACard)) << detail(p).toStdString();
    EXPECT_TRUE(m.selectedInOrder().isEmpty());
    // The helper processes start again: the recheck lists the volumes again by itself.
    h.volumes->set({volume(a, "A001", true), volume(b, "B001", true)});
    m.recheckDisks();
    ASSERT_TRUE(waitFor([&] { return m.rescansPending() == 0 && !detail(a).contains("Not checked"); }))
        << detail(a).toStdString();
    EXPECT_FALSE(detail(a).contains(CardTexts::notACard)) << detail(a).toStdString();
    EXPECT_TRUE(detail(a).contains(QStringLiteral("exFAT"))) << "asked, the card says what it is: " << detail(a).toStdString();
    EXPECT_EQ(m.selectedInOrder(), QStringList({a, b}));
    // Nothing left unasked: the recheck lists nothing again.
    m.recheckDisks();
    EXPECT_EQ(m.rescansPending(), 0);
}

TEST(ModelVolumes, AnUnpluggedCardLeavesTheSelectionAndTheStartBar)
{
    Harness h;
    const QString a = folder(h.tmp, "media/A001"), b = folder(h.tmp, "media/B001");
    const QString dest = folder(h.tmp, "dest");
    h.volumes->set({volume(a, "A001", true), volume(b, "B001", true)});
    AppModel& m = h.make();
    h.setRoots({dest});
    EXPECT_EQ(m.startCounts().toStdString(), "2 cards \u2192 1 disk");
    h.volumes->set({volume(b, "B001", true)});
    h.rescan();
    EXPECT_FALSE(m.selectedSources().contains(a));
    EXPECT_EQ(m.selectedInOrder(), QStringList({b}));
    EXPECT_EQ(m.startCounts().toStdString(), "1 card \u2192 1 disk");
    EXPECT_EQ(m.startSize().toStdString(), " \u00B7 48.0 GB");
}

TEST(ModelVolumes, AutomaticDestinationsAddAWritableDiskOnce)
{
    Harness h;
    const QString card = folder(h.tmp, "media/A001"), disk = folder(h.tmp, "media/T7");
    h.volumes->set({volume(card, "A001", true), volume(disk, "T7", false, 2000000000000, 1000000000000, "uuid:T7")});
    AppModel& m = h.make();
    ASSERT_TRUE(waitFor([&] { return m.settings().destRoots == QStringList({disk}); }));
    h.settle();
    EXPECT_FALSE(m.allSources().contains(disk)) << "a destination disk is no source";
    EXPECT_GT(h.storage->writes, 0);
    // Removing it by hand keeps it from coming back.
    m.removeDestination(disk);
    h.settle();
    EXPECT_TRUE(m.settings().destRoots.isEmpty());
    EXPECT_TRUE(m.settings().ignoredVolumes.contains("uuid:T7"));
    // Adding a folder on it again clears the entry.
    const QString sub = folder(h.tmp, "media/T7/Backups");
    h.pickers->folders.push_back(sub);
    m.addDestination();
    h.settle();
    EXPECT_EQ(m.settings().destRoots, QStringList({sub}));
    EXPECT_FALSE(m.settings().ignoredVolumes.contains("uuid:T7"));
}

// A disk the user removed as a destination is a destination disk, not a card: it is not offered
// in the Cards column, whether it was removed while it did not answer (listed by its name alone)
// or while it answered (listed with its identity).
TEST(ModelVolumes, ARemovedDestinationIsNotOfferedAsACard)
{
    struct Case {
        const char* name;
        std::optional<QString> identityAtRemoval;
        std::optional<QString> identityLater;
    };
    const Case cases[] = {
        {"removed while it did not answer, answering later", std::nullopt, QStringLiteral("uuid:H")},
        {"removed while it did not answer, still not answering", std::nullopt, std::nullopt},
        {"removed while it answered, answering later", QStringLiteral("uuid:H"), QStringLiteral("uuid:H")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const QString card = folder(h.tmp, "media/A001"), good = folder(h.tmp, "media/DEST_A"),
                      dead = folder(h.tmp, "media/DEST_H");
        const auto listed = [&](const std::optional<QString>& identity) {
            tarvo::VolumeItem disk = volume(dead, "DEST_H", false, 2000000000000, 1000000000000, identity);
            // A disk that does not answer is listed by its folder name, not read; what identifies
            // it comes from the mount table and udev's records, which it has without being asked.
            if (!identity) disk = volume(dead, "DEST_H", false, 0, 0);
            disk.diskKey = QStringLiteral("uuid:H");
            return QList<tarvo::VolumeItem>{volume(card, "A001", true), volume(good, "DEST_A", false), disk};
        };
        h.volumes->set(listed(c.identityAtRemoval));
        AppModel& m = h.make();
        h.setRoots({good, dead});
        ASSERT_FALSE(m.allSources().contains(dead));
        m.removeDestination(dead);
        h.settle();
        EXPECT_EQ(m.settings().destRoots, QStringList({good}));
        EXPECT_FALSE(m.allSources().contains(dead)) << "offered as a card right after its removal";
        h.volumes->set(listed(c.identityLater));
        h.rescan();
        EXPECT_EQ(m.allSources(), QStringList({card})) << "offered as a card once listed again";
        EXPECT_EQ(m.cards()->rowCount(), 1);
    }
}

// A removed destination is known by what identifies the disk, never by a label: a card that
// carries the label (or the folder name) of a removed disk is offered, ticked and counted.
TEST(ModelVolumes, ACardIsNeverHiddenByTheLabelOfARemovedDisk)
{
    enum class Removed { whileItHung, withNothingToIdentifyIt, byAnEarlierVersion };
    struct Case {
        const char* name;
        Removed how;
    };
    const Case cases[] = {
        {"removed while it hung (listed by its folder name)", Removed::whileItHung},
        {"removed while nothing identified it", Removed::withNothingToIdentifyIt},
        {"a name entry in settings of an earlier version", Removed::byAnEarlierVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The removed disk and the card later inserted are both mounted at media/FLOWC.
        const QString good = folder(h.tmp, "media/DEST_A"), flowc = folder(h.tmp, "media/FLOWC");
        if (c.how == Removed::byAnEarlierVersion)
            h.storage->stored = QByteArray(R"({"ignoredVolumes":["FLOWC"],"autoDestinations":true})");
        if (c.how != Removed::byAnEarlierVersion) {
            tarvo::VolumeItem disk = volume(flowc, "FLOWC", false, 0, 0);
            if (c.how == Removed::whileItHung) disk.diskKey = QStringLiteral("uuid:DISK");
            h.volumes->set({volume(good, "DEST_A", false), disk});
        }
        AppModel& m = h.make();
        if (c.how != Removed::byAnEarlierVersion) {
            h.setRoots({good, flowc});
            m.removeDestination(flowc);
            h.settle();
            ASSERT_EQ(m.settings().destRoots, QStringList({good}));
            ASSERT_EQ(m.settings().ignoredVolumes.size(), 1);
            if (c.how == Removed::whileItHung) EXPECT_EQ(m.settings().ignoredVolumes.first(), "uuid:DISK");
            // The disk goes.
            h.volumes->set({volume(good, "DEST_A", false)});
            h.rescan();
        } else {
            h.setRoots({good});
        }
        // A card of the same label comes in.
        tarvo::VolumeItem card = volume(flowc, "FLOWC", true, 64000000000, 16000000000, QStringLiteral("uuid:CARD"));
        card.diskKey = QStringLiteral("uuid:CARD");
        h.volumes->set({volume(good, "DEST_A", false), card});
        h.rescan();
        EXPECT_EQ(m.allSources(), QStringList({flowc}));
        EXPECT_EQ(m.cards()->rowCount(), 1);
        EXPECT_EQ(m.selectedInOrder(), QStringList({flowc}));
        EXPECT_EQ(m.startCounts().toStdString(), "1 card \u2192 1 disk");
    }
}

// A disk removed as a destination that holds camera folders is not shown as a card: it is not
// ticked either, so that Start does not count it and it does not come back ticked unseen.
TEST(ModelVolumes, AHiddenDiskIsNeitherTickedNorCounted)
{
    Harness h;
    const QString good = folder(h.tmp, "media/DEST_A"), disk = folder(h.tmp, "media/T7"), card = folder(h.tmp, "media/A001");
    const auto t7 = [&](bool looksLikeCard) {
        tarvo::VolumeItem v = volume(disk, "T7", looksLikeCard, 2000000000000, 1000000000000, QStringLiteral("uuid:T7"));
        v.diskKey = v.identity;
        return v;
    };
    h.volumes->set({volume(good, "DEST_A", false), t7(false), volume(card, "A001", true)});
    AppModel& m = h.make();
    h.setRoots({good, disk});
    m.removeDestination(disk);
    h.settle();
    ASSERT_TRUE(m.settings().ignoredVolumes.contains("uuid:T7"));
    // Unplugged, then plugged in again: a disk with camera folders that the listing has not seen
    // before would be ticked as a new card.
    h.volumes->set({volume(good, "DEST_A", false), volume(card, "A001", true)});
    h.rescan();
    h.volumes->set({volume(good, "DEST_A", false), t7(true), volume(card, "A001", true)});
    h.rescan();
    EXPECT_EQ(m.allSources(), QStringList({card}));
    EXPECT_FALSE(m.selectedSources().contains(disk));
    EXPECT_EQ(m.selectedInOrder(), QStringList({card}));
    EXPECT_EQ(m.startCounts().toStdString(), "1 card \u2192 1 disk");
    // A tick that arrives for it anyway is dropped.
    m.setTicked(disk, true);
    EXPECT_FALSE(m.selectedSources().contains(disk));
}

TEST(ModelDestinations, ProbeFactsAndTheRootNotProbedYet)
{
    Harness h;
    AppModel& m = h.make();
    const QString dest = folder(h.tmp, "dest");
    EXPECT_TRUE(m.destinationInfo(dest).checking);
    EXPECT_FALSE(m.destinationInfo(dest).exists);
    h.setRoots({dest});
    const DestinationStatus s = m.destinationInfo(dest);
    EXPECT_TRUE(s.exists);
    EXPECT_FALSE(s.checking);
    EXPECT_GT(s.total, 0);
    EXPECT_FALSE(s.format.isEmpty());
    EXPECT_EQ(s.connection, std::optional<QString>("USB 3 (5 Gb/s)"));
    ASSERT_EQ(m.destinations()->rowCount(), 1);
    const QString facts = m.destinations()->data(m.destinations()->index(0), DestinationListModel::FactsRole).toString();
    EXPECT_TRUE(facts.contains(" free of ")) << facts.toStdString();
    EXPECT_TRUE(facts.endsWith("USB 3 (5 Gb/s)")) << facts.toStdString();
}

TEST(ModelDestinations, AFileOrAMissingFolderIsNotConnected)
{
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("file"), "x");
    EXPECT_FALSE(AppModel::probe(tmp.file("file")).exists);
    EXPECT_EQ(AppModel::probe(tmp.file("file")).total, 0);
    EXPECT_FALSE(AppModel::probe(tmp.file("missing")).exists);
    EXPECT_FALSE(AppModel::probe(tmp.file("missing")).checking);
    EXPECT_TRUE(AppModel::probe(tmp.path()).exists);
}

// A destination on a removable disk whose disk is not mounted: the folder of the mount point is
// still there on the system disk (an empty folder, or one a program wrote into). It must not pass
// for the disk, or a backup would fill the system disk.
TEST(ModelDestinations, AnEmptyMountPointOnTheSystemDiskIsNotConnected)
{
    Harness h;
    AppModel& m = h.make();
    const QString root = folder(h.tmp, "media/T7/Backups");
    const QString card = folder(h.tmp, "card");
    h.volumes->set({});
    h.pickers->folders.push_back(card);
    m.addManualSource();
    h.setRoots({root});
    ASSERT_TRUE(QFileInfo(root).isDir());
    EXPECT_FALSE(m.destinationInfo(root).exists);
    EXPECT_FALSE(m.canStart());
    EXPECT_EQ(m.startProblem(), std::optional<QString>("Backups is not connected."));
}

TEST(ModelDestinations, ThreeRequestsDuringAProbeGiveOneMore)
{
    Harness h;
    AppModel& m = h.make();
    int probes = 0;
    QObject::connect(&m, &AppModel::destinationsProbed, [&] { ++probes; });
    m.refreshDestinations();
    m.refreshDestinations();
    m.refreshDestinations();
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return probes >= 2; }));
    // Nothing else was asked for: no third probe comes.
    waitFor([&] { return probes > 2; }, 300);
    EXPECT_EQ(probes, 2);
}

// An idle window with a card ticked: the path preview asks the destination disks whether the card
// folder stands there once, and the probe that runs every few seconds asks them nothing again
// while nothing changed; a rescan (a card or disk came or went) does.
TEST(ModelDestinations, TheRepeatedProbeDoesNotAskThePreviewsFoldersAgain)
{
    Harness h;
    const QString card = folder(h.tmp, "media/A001");
    h.volumes->set({volume(card, "A001", true)});
    AppModel& m = h.make();
    const QString dest = folder(h.tmp, "dest");
    h.setRoots({dest});
    ASSERT_EQ(m.selectedInOrder(), QStringList({card}));
    const QString date = m.dateString();
    // Another computer's folder stands there: the preview names the next one.
    QDir().mkpath(dest + "/" + date + "/A001");
    const QString expected = DestinationTile::pathPreview(date, QStringLiteral("A001_2"));
    const auto settled = [&] {
        const QString preview = m.pathPreview();
        return m.folderQuestionsPending() == 0 && preview == expected;
    };
    ASSERT_TRUE(waitFor(settled)) << m.pathPreview().toStdString();
    const int asked = m.folderQuestionsAsked();
    EXPECT_GE(asked, 2);

    for (int tick = 0; tick < 4; ++tick) {
        h.probe();
        EXPECT_EQ(m.pathPreview(), expected);
        ASSERT_TRUE(waitFor([&] { return m.folderQuestionsPending() == 0; }));
        EXPECT_EQ(m.folderQuestionsAsked(), asked) << "probe " << tick << " had the preview ask the disks again";
    }

    h.rescan();
    ASSERT_TRUE(waitFor(settled)) << m.pathPreview().toStdString();
    EXPECT_GT(m.folderQuestionsAsked(), asked) << "a rescan did not have the preview ask again";
}

struct StartCase {
    const char* name;
    bool tick;
    QStringList roots;          // "ok" (an existing folder), "gone" (missing), "unprobed"
    bool terminating;
    bool canStart;
    const char* problem;
};

class ModelStartRule : public testing::TestWithParam<StartCase> {};

TEST_P(ModelStartRule, Table)
{
    const StartCase c = GetParam();
    Harness h;
    const QString card = folder(h.tmp, "media/A001");
    h.volumes->set({volume(card, "A001", true)});
    AppModel& m = h.make();
    if (!c.tick) m.setTicked(card, false);
    QStringList roots;
    for (const QString& r : c.roots) {
        if (r == "ok") roots << folder(h.tmp, "ok");
        if (r == "gone") roots << h.tmp.file("gone");
    }
    h.setRoots(roots);
    if (c.roots.contains("unprobed")) {
        tarvo::AppSettings s = m.settings();
        s.destRoots << h.tmp.file("later");
        // The probe this starts has not come back while the rule is read.
        m.setSettings(s);
    }
    if (c.terminating) {
        auto work = std::make_shared<FakeWork>();
        m.addWork(work);
        m.shouldTerminate();
        m.answerQuit(true);
    }
    EXPECT_EQ(m.canStart(), c.canStart) << c.name;
    EXPECT_EQ(m.startProblemText().toStdString(), c.problem) << c.name;
    EXPECT_EQ(m.startHint().isEmpty(), !c.canStart) << c.name;
    EXPECT_EQ(m.startMessage().toStdString(), c.problem) << c.name;
    if (c.roots.contains("unprobed")) h.probe();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelStartRule,
    testing::Values(StartCase {"nothing ticked", false, {"ok"}, false, false, ""},
                    StartCase {"nothing ticked, no destination", false, {}, false, false, ""},
                    StartCase {"no destination", true, {}, false, false, "Add a destination disk."},
                    StartCase {"connected destination", true, {"ok"}, false, true, ""},
                    StartCase {"missing destination", true, {"ok", "gone"}, false, false, "gone is not connected."},
                    StartCase {"destination not probed yet", true, {"ok", "unprobed"}, false, false, ""},
                    StartCase {"quitting", true, {"ok"}, true, false, ""}));

TEST(ModelStartRule, AMissingLutBlocksOnlyOnceItWasChecked)
{
    Harness h;
    const QString card = folder(h.tmp, "media/A001");
    h.volumes->set({volume(card, "A001", true)});
    AppModel& m = h.make();
    h.setRoots({folder(h.tmp, "ok")});
    ASSERT_TRUE(m.canStart());
    tarvo::AppSettings s = m.settings();
    s.proxy.enabled = true;
    s.proxy.lutMode = tarvo::LutMode::custom;
    s.proxy.lutPath = h.tmp.file("looks/Show.cube");
    m.setSettings(s);
    h.probe();
    EXPECT_EQ(m.startProblemText().toStdString(), "LUT not found: Show.cube \u2014 choose another one or remove it.");
    EXPECT_FALSE(m.canStart());
    tarvotest::writeFile(h.tmp.file("looks/Show.cube"), "LUT_3D_SIZE 2\n");
    h.probe();
    EXPECT_TRUE(m.canStart());
}

TEST(ModelNames, TypedNamesAndLabelsBecomeFolderNamesOnlyThroughTheSanitiser)
{
    Harness h;
    const QString a = folder(h.tmp, "media/A"), b = folder(h.tmp, "media/B"), c = folder(h.tmp, "media/C");
    h.volumes->set({volume(a, "../../etc", true), volume(b, "_REPORT", true), volume(c, "C", true)});
    AppModel& m = h.make();
    tarvo::AppSettings s = m.settings();
    s.naming.suggestFromClips = false;
    m.setSettings(s);
    EXPECT_EQ(m.sourceName(a).toStdString(), ".._.._etc");
    EXPECT_EQ(m.sourceName(b).toStdString(), "_REPORT_");
    m.setCardName(c, " A/B:C\\D ");
    EXPECT_EQ(m.sourceName(c).toStdString(), "A_B_C_D");
    m.setCardName(c, "..");
    EXPECT_EQ(m.sourceName(c).toStdString(), "CARD");
    m.setCardName(c, "   ");
    EXPECT_EQ(m.customName(c), std::nullopt);
    EXPECT_EQ(m.sourceName(c).toStdString(), "C");
    m.setCardName(c, "\tReel 7 ");
    EXPECT_EQ(m.customName(c), std::optional<QString>("Reel 7"));
    // The path preview names the one ticked card's folder.
    m.setTicked(a, false);
    m.setTicked(b, false);
    EXPECT_EQ(m.pathPreview(), QStringLiteral("\u2026/") + m.dateString() + "/Reel 7/");
    m.setTicked(a, true);
    EXPECT_EQ(m.pathPreview(), QStringLiteral("\u2026/") + m.dateString() + "/<card name>/");
}

TEST(ModelNames, ManualFolderDefaultNameAndSize)
{
    Harness h;
    AppModel& m = h.make();
    const QString f = folder(h.tmp, "footage/Day 2 Reel");
    h.pickers->folders.push_back(f);
    m.addManualSource();
    h.pickers->folders.push_back(f);
    m.addManualSource();
    EXPECT_EQ(m.manualSources(), QStringList({f}));
    EXPECT_TRUE(m.selectedSources().contains(f));
    EXPECT_EQ(m.defaultName(f).toStdString(), "Day 2 Reel");
    EXPECT_EQ(m.selectedBytes(), std::nullopt) << "a folder has no volume size";
    EXPECT_EQ(m.startSize().toStdString(), "");
    EXPECT_EQ(h.pickers->titles.first().toStdString(), "Choose a card or a folder with footage");
    m.removeManualSource(f);
    EXPECT_TRUE(m.manualSources().isEmpty());
    EXPECT_TRUE(m.selectedSources().isEmpty());
    EXPECT_EQ(m.selectedBytes(), std::optional<int64_t>(0));
    EXPECT_EQ(m.startCounts().toStdString(), "Pick a card");
}

TEST(ModelDate, CustomDateIsWrittenWithWesternDigits)
{
    Harness h;
    AppModel& m = h.make();
    m.setCustomDate(QDateTime(QDate(2024, 5, 1), QTime(12, 0)));
    EXPECT_EQ(m.dateString().size(), 10);
    m.setUseCustomDate(true);
    EXPECT_EQ(m.dateString().toStdString(), "2024-05-01");
}

TEST(ModelCards, HistoryLineBeforeTheLoadAndClipFactsAfterTheInspection)
{
    Harness h;
    const QString card = folder(h.tmp, "footage/A001");
    tarvotest::writeFile(card + "/A001C001.mov", QByteArray(1500, 'x'));
    tarvotest::writeFile(card + "/A001C002.mov", QByteArray(1500, 'y'));
    AppModel& m = h.make();
    h.pickers->folders.push_back(card);
    m.addManualSource();
    ASSERT_TRUE(waitFor([&] { return m.insights().contains(card); }));
    EXPECT_EQ(m.historyLine(card), std::nullopt) << "a card the history does not know has no line";
    const auto facts = m.clipFacts(card);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->toStdString(), "2 clips \u00B7 3.00 KB");
    ASSERT_EQ(m.cards()->rowCount(), 1);
    EXPECT_EQ(m.cards()->data(m.cards()->index(0), CardListModel::ClipFactsRole).toString(), *facts);
}

TEST(ModelCards, EveryCardReadsCheckingUntilTheHistoryIsLoaded)
{
    Harness h;
    const QString card = folder(h.tmp, "media/A001");
    h.volumes->set({volume(card, "A001", true)});
    QDir().mkpath(h.base());
    // A job writing its record holds the card history: the model's load waits behind it.
    HistoryGate gate(h.tmp.file("support"));
    AppModel m(h.services(), false);
    m.refreshVolumes();
    ASSERT_TRUE(waitFor([&] { return m.allSources().contains(card); }));
    ASSERT_FALSE(m.historyLoaded()) << "the history was read past the held lock";
    const auto line = m.historyLine(card);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->first.toStdString(), "Checking whether the card is already backed up\u2026");
    EXPECT_EQ(m.cards()->data(m.cards()->index(0), CardListModel::HistoryTextRole).toString(), line->first);

    gate.release();
    ASSERT_TRUE(waitFor([&] { return m.historyLoaded() && m.insights().contains(card) && !m.isInspecting(card); }));
    EXPECT_EQ(m.historyLine(card), std::nullopt) << "a card the loaded history does not know has no line";
}

TEST(ModelAnswer, InTimeAndTooLate)
{
    EXPECT_TRUE(AppModel::answer(5, [] { return true; }));
    EXPECT_FALSE(AppModel::answer(5, [] { return false; }));
    // A question that hangs (a disk that does not answer) counts as no; it is released afterwards.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    EXPECT_FALSE(AppModel::answer(0.05, [released] {
        released.wait();
        return true;
    }));
    release->set_value();
}

TEST(ModelHardwareRoles, CardsDestinationsAndByDrive)
{
    Harness h;
    AppModel& m = h.make();
    auto roles = m.hardwareRoles();
    EXPECT_TRUE(roles.cards.isEmpty());
    EXPECT_TRUE(roles.destinations.isEmpty());
    EXPECT_TRUE(roles.byDrive);
    const QString f = folder(h.tmp, "footage/F");
    h.pickers->folders.push_back(f);
    m.addManualSource();
    h.setRoots({folder(h.tmp, "ok"), h.tmp.file("gone")});
    roles = m.hardwareRoles();
    EXPECT_EQ(roles.cards, QStringList({f}));
    EXPECT_EQ(roles.destinations, QStringList({h.tmp.file("ok")}));
    EXPECT_FALSE(roles.byDrive);
}

// A tick that names a card no longer listed (unplugged between the rescan and the click) is no
// card to count or start.
TEST(ModelVolumes, OnlyListedTickedCardsCountAndStart)
{
    Harness h;
    const QString a = folder(h.tmp, "media/A001");
    h.volumes->set({volume(a, "A001", true)});
    AppModel& m = h.make();
    h.setRoots({folder(h.tmp, "ok")});
    m.setSelectedSources({a, h.tmp.file("media/B001")});
    EXPECT_EQ(m.startCounts().toStdString(), "1 card \u2192 1 disk");
    EXPECT_TRUE(m.canStart());
    m.setSelectedSources({h.tmp.file("media/B001")});
    EXPECT_EQ(m.startCounts().toStdString(), "Pick a card");
    EXPECT_FALSE(m.canStart());
    EXPECT_EQ(m.startProblemText().toStdString(), "");
    m.setTicked(h.tmp.file("media/C001"), true);
    EXPECT_FALSE(m.selectedSources().contains(h.tmp.file("media/C001")));
}

// The after-copy switches of the setup column save the whole record at once, and the step's rows
// and line follow.
TEST(ModelSettings, AfterCopyRowsFollowTheSwitches)
{
    Harness h;
    AppModel& m = h.make();
    m.setAfterCopy("proxy", false);
    const QVariantList rows = m.afterCopyRowList();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[1].toMap().value("disabled").toBool(), true);
    EXPECT_EQ(rows[3].toMap().value("value").toString().toStdString(), "off");
    EXPECT_EQ(rows[3].toMap().value("section").toString().toStdString(), "proxy");
    const int before = h.storage->writes;
    m.setAfterCopy("proxy", true);
    EXPECT_EQ(h.storage->writes, before + 1);
    EXPECT_TRUE(tarvo::SettingsStore::decode(h.storage->stored, h.luts).proxy.enabled);
    EXPECT_TRUE(m.afterCopyLine().contains("proxy 1080p"));
}

TEST(ModelStart, StartHandsOnTheTickedCardsOnlyWhenPossible)
{
    Harness h;
    const QString a = folder(h.tmp, "media/A001"), b = folder(h.tmp, "media/B001");
    h.volumes->set({volume(a, "A001", true), volume(b, "B001", true)});
    AppModel& m = h.make();
    QList<QStringList> started;
    QObject::connect(&m, &AppModel::startRequested, [&](const QStringList& cards) { started << cards; });
    m.start();
    EXPECT_TRUE(started.isEmpty()) << "no destination yet";
    h.setRoots({folder(h.tmp, "ok")});
    // A card is started once its inspection has said whether it can be backed up.
    ASSERT_TRUE(waitFor([&] { return !m.isInspecting(a) && !m.isInspecting(b); }));
    m.start();
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started.first(), QStringList({a, b}));
}

// A card that does not fit on a destination blocks Start, with the planner's text in the bar.
TEST(ModelStart, ACardThatDoesNotFitBlocksStart)
{
    Harness h;
    const QString a = folder(h.tmp, "media/A001");
    const QString dest = folder(h.tmp, "ok");
    const DestinationStatus measured = AppModel::probe(dest);
    ASSERT_TRUE(measured.exists);
    // A card whose clip (a sparse file: it takes no room here) is twice the free space of the
    // destination's volume.
    {
        QFile clip(a + "/A001C001.mov");
        ASSERT_TRUE(clip.open(QIODevice::WriteOnly) && clip.resize(measured.free * 2 + 1000));
    }
    h.volumes->set({volume(a, "A001", true, measured.free * 2 + 1000, 1000)});
    AppModel& m = h.make();
    h.setRoots({dest});
    ASSERT_TRUE(waitFor([&] { return m.insights().contains(a); }));
    const auto problems = m.spaceProblems();
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_EQ(problems.first().severity, tarvo::SpaceSeverity::blocking);
    EXPECT_FALSE(m.canStart());
    EXPECT_EQ(m.spaceProblemList().first().toMap().value("blocking").toBool(), true);
    EXPECT_EQ(m.destinations()->data(m.destinations()->index(0), DestinationListModel::SpaceStateRole).toString(),
              QStringLiteral("short"));
    m.setTicked(a, false);
    EXPECT_TRUE(m.spaceProblems().isEmpty());
}

TEST(ModelAppend, NoOfferNoTick)
{
    Harness h;
    const QString a = folder(h.tmp, "media/A001");
    h.volumes->set({volume(a, "A001", true)});
    AppModel& m = h.make();
    ASSERT_TRUE(waitFor([&] { return m.insights().contains(a); }));
    m.setAppend(a, true);
    EXPECT_FALSE(m.appendSelected().contains(a));
    EXPECT_FALSE(m.appendChosen(a));
    EXPECT_EQ(m.appendText(a), std::nullopt);
    EXPECT_EQ(m.appendFolderText(a), std::nullopt);
    EXPECT_FALSE(m.appendIsResume(a));
    EXPECT_TRUE(m.needsDestinations());
}

// Rows that stay keep their place and are not reset when others come and go, so that a card
// name being typed in one row is not lost when another card is plugged in.
TEST(ModelLists, RowsThatStayAreNotReset)
{
    Harness h;
    const QString a = folder(h.tmp, "media/A001"), b = folder(h.tmp, "media/B001"), c = folder(h.tmp, "media/C001");
    h.volumes->set({volume(a, "A001", true), volume(c, "C001", true)});
    AppModel& m = h.make();
    ASSERT_EQ(m.cards()->rowCount(), 2);
    int resets = 0, inserted = 0, removed = 0;
    QObject::connect(m.cards(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(m.cards(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int) {
        ++inserted;
        EXPECT_EQ(first, 1);
    });
    QObject::connect(m.cards(), &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    h.volumes->set({volume(a, "A001", true), volume(b, "B001", true), volume(c, "C001", true)});
    h.rescan();
    EXPECT_EQ(inserted, 1);
    h.volumes->set({volume(b, "B001", true), volume(c, "C001", true)});
    h.rescan();
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(m.cards()->data(m.cards()->index(0), CardListModel::PathRole).toString(), b);
}

// A card the history knows shows the history line of its match once the history is loaded and
// the card inspected; its clip facts count the clips.
TEST(ModelCards, AKnownCardShowsItsHistoryLine)
{
    Harness h;
    const QString card = folder(h.tmp, "footage/A001");
    tarvotest::writeFile(card + "/CLIPS/A001C001.MOV", QByteArray(2000, 'a'));
    tarvotest::writeFile(card + "/CLIPS/A001C002.MOV", QByteArray(2000, 'b'));
    const tarvotest::TimeZone utc("UTC");
    const QDateTime finished(QDate(2025, 3, 14), QTime(10, 30), Qt::UTC);
    tarvo::HistoryEntry e(tarvo::HistoryStore::newId(finished), card, "A001", "2025-03-14", finished);
    e.success = e.verified = true;
    QDir().mkpath(h.tmp.file("dest/2025-03-14/A001"));
    e.destinations = {tarvo::HistoryDestination(h.tmp.file("dest"), h.tmp.file("dest/2025-03-14/A001"))};
    auto [done, list] = tarvo::HistoryRecorder::withCard(e, std::nullopt, tarvo::Scanner::scan(card), std::nullopt);
    const tarvo::HistoryStore store(h.tmp.file("support"), 5, 5000);
    ASSERT_EQ(store.update(done.id, std::nullopt,
                           [done = done, list = list](const auto&) {
                               return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                                   {done, list});
                           }),
              tarvo::HistoryWrite::written);

    AppModel& m = h.make();
    ASSERT_EQ(m.history().value_or(QList<tarvo::HistoryEntry>()).size(), 1);
    h.pickers->folders.push_back(card);
    m.addManualSource();
    ASSERT_TRUE(waitFor([&] { return m.insights().contains(card) && !m.isInspecting(card); }));
    const auto line = m.historyLine(card);
    ASSERT_TRUE(line.has_value());
    // The disk is named as every disk of the window is named; the rest is the line's own.
    const QString disk = tarvo::VolumeFacts::diskName(h.tmp.file("dest"));
    EXPECT_EQ(line->first.toStdString(),
              ("Backed up on 2025-03-14 10:30 to " + disk + " \u2014 verified, safe to format").toStdString());
    EXPECT_EQ(line->second, tarvo::HistoryTone::ok);
    EXPECT_EQ(m.cards()->data(m.cards()->index(0), CardListModel::HistoryTextRole).toString(), line->first);
    EXPECT_EQ(m.clipFacts(card).value_or("").toStdString(), "2 clips \u00B7 4.00 KB");
}

TEST(ModelDestinations, ProbeOfAFolderNamesItsVolumeAndDisk)
{
    tarvotest::TempDir tmp;
    const DestinationStatus s = AppModel::probe(tmp.path());
    EXPECT_TRUE(s.exists);
    EXPECT_FALSE(s.checking);
    EXPECT_EQ(s.connection, std::nullopt);
    EXPECT_EQ(s.volume, std::optional<QString>(tarvo::SpacePlanner::volumeKey(tmp.path())));
    EXPECT_EQ(s.label, std::optional<QString>(tarvo::VolumeFacts::diskName(tmp.path())));
    EXPECT_GE(s.total, s.free);
}

// Saving probes the destinations again only when what the probe looks at changed.
TEST(ModelSettings, OnlyRootsLutOrProxyFolderStartAProbe)
{
    Harness h;
    AppModel& m = h.make();
    int probes = 0;
    QObject::connect(&m, &AppModel::destinationsProbed, [&] { ++probes; });
    m.setAfterCopy("verify", false);
    m.setAppearance("light");
    EXPECT_FALSE(m.probing());
    tarvo::AppSettings s = m.settings();
    s.destRoots << folder(h.tmp, "ok");
    m.setSettings(s);
    EXPECT_TRUE(m.probing());
    ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
    EXPECT_EQ(probes, 1);
    s = m.settings();
    s.proxy.enabled = true;
    s.proxy.extraFolder = h.tmp.file("proxies");
    m.setSettings(s);
    EXPECT_TRUE(m.probing());
    ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
    EXPECT_EQ(m.proxyFolderProblemText().toStdString(), ("Folder for proxies is not available: " + h.tmp.file("proxies")).toStdString());
    EXPECT_FALSE(m.canStart());
}

} // namespace

// The destination timer's round asks disks that all answered again only once its idle while has
// passed: an idle window starts no question child a round. A disk that did not answer is asked
// every round, and a refresh asked for (a mount notice, the user's button) asks at once.
TEST(ModelDestinations, AnIdleRoundAsksNoDiskThatAnswered)
{
    Harness h;
    AppModel::Services s = h.services();
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto silent = std::make_shared<std::atomic<bool>>(false);
    s.probeRoot = [asked, silent](const QString&) {
        ++*asked;
        DestinationStatus st;
        st.exists = !silent->load();
        st.silent = silent->load();
        st.free = st.total = 1 << 30;
        st.format = QStringLiteral("ext4");
        return st;
    };
    s.idleDestinationsEvery = std::chrono::hours(24);
    QDir().mkpath(h.base());
    h.model = std::make_unique<AppModel>(s, false);
    ASSERT_TRUE(waitFor([&] { return h.model->historyLoaded(); }));
    h.settle();
    AppModel& m = *h.model;
    h.setRoots({folder(h.tmp, "media/A"), folder(h.tmp, "media/B")});
    const auto round = [&] {
        m.recheckDisks();
        EXPECT_TRUE(waitFor([&] { return !m.probing(); }));
    };
    const int before = asked->load();
    ASSERT_GE(before, 2);
    for (int i = 0; i < 5; ++i) round();
    EXPECT_EQ(asked->load(), before) << "an idle round asked disks that answered";
    h.probe();
    EXPECT_EQ(asked->load(), before + 2) << "a refresh asked for did not ask";
    silent->store(true);
    h.probe();
    const int silentSince = asked->load();
    round();
    round();
    EXPECT_EQ(asked->load(), silentSince + 4) << "a disk that did not answer was not asked every round";
}
