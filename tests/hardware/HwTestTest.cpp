// The hardware check: roles and targets, measuring (same-volume destinations, failures, a stop in
// the middle), its advice notes, and the results file with older and damaged files.

#include "hardware/FakeSysfs.h"
#include "hardware/Machines.h"
#include "hardware/Printers.h"

#include "foundation/IO.h"
#include "foundation/Json.h"
#include "hardware/Bench.h"
#include "hardware/HwTest.h"
#include "platform/Mounts.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <sys/mount.h>

using namespace tarvo;
using tarvotest::FakeSysfs;

namespace {

QStringList roleNames(const std::vector<HwTest::Role>& roles)
{
    QStringList out;
    for (const auto& r : roles) out.append(r.role);
    return out;
}

QStringList adviceTexts(const std::vector<Advice>& advice)
{
    QStringList out;
    for (const auto& a : advice) out.append(a.text);
    return out;
}

// A tmpfs for a card, so that a card and a destination are on different volumes.
class CardVolume {
public:
    explicit CardVolume(const QString& dir) : dir_(dir)
    {
        QDir().mkpath(dir_);
        mounted_ = ::mount("tmpfs", QFile::encodeName(dir_).constData(), "tmpfs", 0, "size=16m") == 0;
    }
    ~CardVolume()
    {
        if (mounted_) ::umount2(QFile::encodeName(dir_).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    QString dir_;
    bool mounted_ = false;
};

} // namespace

TEST(HwTest, RolesAndTargets)
{
    EXPECT_EQ(roleNames(HwTest::roles({"/c"}, {"/d1", "/d2"}, false)),
              QStringList({"Card", "Destination 1", "Destination 2"}));
    EXPECT_EQ(roleNames(HwTest::roles({"/c1", "/c2"}, {}, false)), QStringList({"Card 1", "Card 2"}));

    tarvotest::TempDir tmp;
    FakeSysfs sys(tmp.file("sys"));
    const QStringList devices = tarvotest::buildMachine(sys, tarvotest::Machine::hubWithTwoDisks);
    HwTest::Machine machine{tarvotest::mountAll(sys.root(), tmp.file("media"), devices, {"SHOOT_A", "SHOOT_B"})};
    machine.roots.mountBases = {tmp.file("media") + "/"};
    // Existing destination folders are kept; with no card and none left, every volume by drive.
    QDir().mkpath(tmp.file("dest"));
    const auto kept = HwTest::targets({}, {tmp.file("dest"), tmp.file("gone")}, false, machine);
    EXPECT_EQ(kept.destinations, QStringList{tmp.file("dest")});
    EXPECT_FALSE(kept.byDrive);
    const auto all = HwTest::targets({}, {tmp.file("gone")}, false, machine);
    EXPECT_TRUE(all.byDrive);
    EXPECT_EQ(all.destinations, QStringList({tmp.file("media/SHOOT_A"), tmp.file("media/SHOOT_B")}));
    EXPECT_EQ(roleNames(HwTest::roles({}, all.destinations, true, machine)), QStringList({"SHOOT_A", "SHOOT_B"}));
    EXPECT_EQ(HwTest::volumeName(tmp.file("media/SHOOT_A/day1"), machine), "day1");

    // A check by drive on the fake machine: its links, its connectors, and its advice.
    const HwTestResult r = HwTest::run({}, all.destinations, false, 0, std::nullopt, true, {}, machine);
    ASSERT_EQ(r.drives.size(), 2u);
    EXPECT_EQ(r.drives[0].role, "SHOOT_A");
    EXPECT_EQ(r.drives[0].link.describe(r.connectors, std::nullopt),
              "Samsung Portable SSD T7 \u2014 USB 3 (5 Gb/s), port 1 \u203A 1");
    EXPECT_EQ(r.connectors.size(), 8u);
    EXPECT_TRUE(r.measurements.empty());
    EXPECT_EQ(adviceTexts(r.advice).first(),
              "SHOOT_A, SHOOT_B share one controller (USB controller xHCI Host Controller) \u2014 they split its bandwidth.");
}

TEST(HwTest, VolumeDeviceOfAFolderNotYetMade)
{
    tarvotest::TempDir tmp;
    EXPECT_EQ(HwTest::volumeDevice(tmp.file("a/b/c")), HwTest::volumeDevice(tmp.path()));
    EXPECT_TRUE(HwTest::sameVolume(tmp.file("new"), tmp.path()));
    EXPECT_FALSE(HwTest::volumeDevice(""));
}

TEST(HwTest, MeasuresEachDriveAndGoesOnAfterAFailure)
{
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("d2"));
    // Destination 1 cannot be written (its folder is gone); destination 2 is measured.
    const HwTestResult r = HwTest::run({}, {tmp.file("d1"), tmp.file("d2")}, true, 2 * 1024 * 1024, std::nullopt,
                                       false, [] { return false; });
    ASSERT_EQ(r.measurements.size(), 2u);
    EXPECT_EQ(r.measurements[0], (DriveMeasurement{"Destination 1", tmp.file("d1"), std::nullopt, std::nullopt}));
    EXPECT_TRUE(r.measurements[1].writeMBps);
    EXPECT_TRUE(r.measurements[1].readMBps);
    EXPECT_TRUE(QDir(tmp.file("d2")).entryList(QDir::Hidden | QDir::Files).isEmpty());
    EXPECT_TRUE(adviceTexts(r.advice).join("\n").contains("Estimated offload speed with this setup: "));
}

TEST(HwTest, StopsWhileTheSecondDriveIsMeasured)
{
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("d1"));
    QDir().mkpath(tmp.file("d2"));
    CancelFlag flag;
    const QString secondFile = Bench::benchFilePath(tmp.file("d2"));
    const auto query = [&] {
        if (QFile::exists(secondFile)) flag.cancel();
        return flag.isCancelled();
    };
    const HwTestResult r = HwTest::run({}, {tmp.file("d1"), tmp.file("d2")}, true, 4 * 1024 * 1024, std::nullopt,
                                       false, query);
    EXPECT_TRUE(flag.isCancelled());
    ASSERT_EQ(r.measurements.size(), 1u);
    EXPECT_EQ(r.measurements[0].role, "Destination 1");
    EXPECT_EQ(r.drives.size(), 2u);
    EXPECT_FALSE(QFile::exists(secondFile));
}

TEST(HwTest, CardsAndSameVolumeDestinations)
{
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("card/DCIM/empty.mov"), {});
    QDir().mkpath(tmp.file("dest"));
    // A destination on the card's volume is not written to, and the advice says why.
    const HwTestResult r = HwTest::run({tmp.file("card")}, {tmp.file("dest")}, true, 1024 * 1024, std::nullopt, false, {});
    ASSERT_EQ(r.measurements.size(), 2u);
    EXPECT_EQ(r.measurements[0].readMBps, 0.0);   // a card of empty files reads at 0, kept as 0
    EXPECT_EQ(r.measurements[1], (DriveMeasurement{"Destination 1", tmp.file("dest"), std::nullopt, std::nullopt}));
    EXPECT_EQ(adviceTexts(r.advice).first(),
              "Destination 1 is on the same volume as Card \u2014 nothing is written to a card, so writing is not "
              "measured; pick another destination drive.");
    EXPECT_EQ(r.advice.front().kind, AdviceKind::warning);
    EXPECT_FALSE(adviceTexts(r.advice).join("\n").contains("Estimated"));   // 0 MB/s is not an estimate
    // A card folder without files gives a measurement without speeds.
    QDir().mkpath(tmp.file("blank"));
    const HwTestResult blank = HwTest::run({tmp.file("blank")}, {}, true, 1024 * 1024, std::nullopt, false, {});
    ASSERT_EQ(blank.measurements.size(), 1u);
    EXPECT_FALSE(blank.measurements[0].readMBps);
}

TEST(HwTest, TheSameVolumeRuleReadsTheMachinesMountTable)
{
    // Card and destination sit in one folder of the real disk, but the machine's mount table puts
    // them on two devices: the check must judge by the machine it is given, so the destination
    // is written, not skipped as if it were on the card.
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("card/DCIM/A001.MOV"), tarvotest::randomBytes(1024 * 1024, 5));
    QDir().mkpath(tmp.file("dest"));
    const QString table = QStringLiteral("20 1 0:1 / / rw - ext4 /dev/vda rw\n"
                                         "21 20 8:17 / %1 rw - exfat /dev/sdb1 rw\n"
                                         "22 20 8:33 / %2 rw - ext4 /dev/sdc1 rw\n")
                              .arg(tmp.file("card"), tmp.file("dest"));
    tarvotest::writeFile(tmp.file("mountinfo"), table.toUtf8());
    HwTest::Machine machine;
    machine.roots.mountinfo = tmp.file("mountinfo");
    machine.roots.sys = tmp.file("no-sys");
    const HwTestResult r = HwTest::run({tmp.file("card")}, {tmp.file("dest")}, true, 1024 * 1024, std::nullopt, false,
                                       {}, machine);
    ASSERT_EQ(r.measurements.size(), 2u);
    EXPECT_TRUE(r.measurements[1].writeMBps);
    EXPECT_FALSE(adviceTexts(r.advice).join("\n").contains("same volume"));
}

TEST(HwTest, CardOnItsOwnVolumeIsReadAndDestinationWritten)
{
    tarvotest::TempDir tmp;
    CardVolume card(tmp.file("card"));
    if (!card.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    tarvotest::writeFile(tmp.file("card/DCIM/A001.MOV"), tarvotest::randomBytes(3 * 1024 * 1024, 4));
    QDir().mkpath(tmp.file("dest"));
    const HwTestResult r = HwTest::run({tmp.file("card")}, {tmp.file("dest")}, true, 2 * 1024 * 1024, std::nullopt, false, {});
    ASSERT_EQ(r.measurements.size(), 2u);
    EXPECT_TRUE(r.measurements[0].readMBps);
    EXPECT_FALSE(r.measurements[0].writeMBps);
    EXPECT_TRUE(r.measurements[1].writeMBps);
    EXPECT_FALSE(adviceTexts(r.advice).join("\n").contains("same volume"));
}

// A destination with less free space than the test file is still measured, with a file that
// leaves room on it: a disk late in a shooting day is never filled by a speed test, and its
// speeds do not go missing without a word.
TEST(HwTest, ADestinationWithLessRoomThanTheTestFileIsMeasuredWithoutFillingIt)
{
    tarvotest::TempDir tmp;
    CardVolume dest(tmp.file("dest"));   // 16 MB
    if (!dest.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const int64_t freeBefore = Mounts::space(tmp.file("dest"))->free;
    const HwTestResult r = HwTest::run({}, {tmp.file("dest")}, true, 64 * 1024 * 1024, std::nullopt, false, {});
    ASSERT_EQ(r.measurements.size(), 1u);
    EXPECT_TRUE(r.measurements[0].writeMBps);
    EXPECT_TRUE(r.measurements[0].readMBps);
    EXPECT_TRUE(QDir(tmp.file("dest")).entryList(QDir::Hidden | QDir::Files).isEmpty());
    EXPECT_EQ(Mounts::space(tmp.file("dest"))->free, freeBefore);
}

TEST(HwTest, ResultsFileRoundTripAndOldOrDamagedFiles)
{
    tarvotest::TempDir tmp;
    HwTestResult r;
    r.time = QDateTime::fromSecsSinceEpoch(1'740'837'909, Qt::UTC);
    UsbLink usb;
    usb.controllerId = "/devices/pci0000:00/0000:00:14.0";
    usb.controllerName = "USB controller xHCI Host Controller";
    usb.connectorId = usb.controllerId + "#2";
    usb.connectorPort = 2;
    usb.port = 2;
    usb.link = UsbLinkSpeed::superSpeed;
    usb.capable = UsbLinkSpeed::superPlus;
    usb.hubs = {UsbHubRef{"loc:02100000", "USB3.2 Hub"}};
    r.drives = {RoleLink{"Card", DriveLink{"/media/u/CARD", StorageBus::usb, "Reader", usb}},
                RoleLink{"Destination 1", DriveLink{"/media/u/D", StorageBus::sata, "", std::nullopt}}};
    UsbConnector c;
    c.id = usb.connectorId;
    c.label = "port 2";
    c.altIds = {usb.controllerId + "#6"};
    r.connectors = {c};
    r.measurements = {DriveMeasurement{"Card", "/media/u/CARD", 85.5, std::nullopt},
                      DriveMeasurement{"Destination 1", "/media/u/D", std::nullopt, std::nullopt}};
    r.advice = {Advice{AdviceKind::tip, "Free fast ports: port 2."}};

    const QString path = tmp.file("support/sub/hwtest.json");
    HwTest::save(r, path);
    EXPECT_EQ(HwTest::load(path), r);
    const QByteArray text = tarvotest::readFile(path);
    EXPECT_TRUE(text.contains("\"time\" : \"2025-03-01T14:05:09Z\""));
    EXPECT_LT(text.indexOf("\"advice\""), text.indexOf("\"connectors\""));
    EXPECT_LT(text.indexOf("\"measurements\""), text.indexOf("\"time\""));
    const auto saved = Json::parseObject(text);
    ASSERT_TRUE(saved);
    const QJsonObject second = saved->value("measurements").toArray().at(1).toObject();
    EXPECT_FALSE(second.contains("readMBps"));
    EXPECT_FALSE(second.contains("writeMBps"));

    // An older file without connectors, a file that is not JSON, a result with a bad advice kind
    // or an unknown bus, and no file at all: no saved check.
    QJsonObject older = *saved;
    older.remove("connectors");
    tarvotest::writeFile(tmp.file("older.json"), Json::pretty(older));
    EXPECT_FALSE(HwTest::load(tmp.file("older.json")));
    tarvotest::writeFile(tmp.file("damaged.json"), text.left(text.size() / 2));
    EXPECT_FALSE(HwTest::load(tmp.file("damaged.json")));
    QJsonObject badKind = *saved;
    badKind.insert("advice", QJsonArray{QJsonObject{{"kind", 7}, {"text", "x"}}});
    tarvotest::writeFile(tmp.file("kind.json"), Json::pretty(badKind));
    EXPECT_FALSE(HwTest::load(tmp.file("kind.json")));
    EXPECT_FALSE(HwTest::load(tmp.file("missing.json")));
    // A save replaces the whole file.
    r.advice.clear();
    HwTest::save(r, path);
    EXPECT_EQ(HwTest::load(path)->advice.size(), 0u);
}

TEST(HwTest, DefaultPathIsInTheSupportFolder)
{
    tarvotest::TempDir tmp;
    qputenv("KESTRIX_SETTINGS_DIR", tmp.path().toUtf8());
    EXPECT_EQ(HwTest::defaultPath(), tmp.path() + "/hwtest.json");
    qunsetenv("KESTRIX_SETTINGS_DIR");
}

// The check of a machine given by its mount table tells volumes apart by that table, not by the
// folders of the machine the check runs on (here all on one file system).
TEST(HwTest, SameVolumeFollowsTheMachinesMountTable)
{
    tarvotest::TempDir tmp;
    FakeSysfs sys(tmp.file("sys"));
    const QStringList devices = tarvotest::buildMachine(sys, tarvotest::Machine::hubWithTwoDisks);
    HwTest::Machine machine{tarvotest::mountAll(sys.root(), tmp.file("media"), devices, {"SHOOT_A", "SHOOT_B"})};
    machine.roots.mountBases = {tmp.file("media") + "/"};
    const QString a = tmp.file("media/SHOOT_A"), b = tmp.file("media/SHOOT_B");

    EXPECT_FALSE(HwTest::sameVolume(a, b, machine));
    EXPECT_TRUE(HwTest::sameVolume(a + "/not/made/yet", a, machine));

    const auto sameVolumeNotes = [&](const QString& card, const QString& destination) {
        const HwTestResult r = HwTest::run({card}, {destination}, false, 0, std::nullopt, false, {}, machine);
        return adviceTexts(r.advice).filter("same volume");
    };
    EXPECT_EQ(sameVolumeNotes(a, b), QStringList());
    EXPECT_EQ(sameVolumeNotes(a, a + "/backup").size(), 1);
}
