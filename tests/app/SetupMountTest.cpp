// The application model against real mounts: a loop-mounted ext4 card under a mount base appears
// through the mount watcher with its facts and lines and goes when unmounted; a file system
// without a disk of its own never shows as a card; a destination whose disk is unmounted under it
// is not connected, though its folder is still there on the disk below.

#include "ModelFixtures.h"
#include "MountFixtures.h"

#include "model/setup/CardListModel.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

TEST(ModelMounts, ALoopMountedCardComesAndGoesThroughTheMountWatcher)
{
    if (const QString why = mountRefusal(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    const QString base = tmp.file("media") + "/";
    QDir().mkpath(base);
    const QString image = tmp.file("card.img");
    if (const QString why = makeCardImage(tmp, image); !why.isEmpty()) GTEST_SKIP() << why.toStdString();

    LoopDevice loop(image);
    if (loop.device.isEmpty()) GTEST_SKIP() << "no loop device can be attached here";
    AppModel::Services services = realMachine(tmp, base);
    services.roots.udevData = tmp.file("udev");
    ASSERT_TRUE(recordUdev(loop.device, services.roots.udevData));
    AppModel model(services);
    ASSERT_TRUE(waitFor([&] { return model.historyLoaded(); }));
    model.refreshVolumes();
    ASSERT_TRUE(waitFor([&] { return model.rescansPending() == 0; }));
    EXPECT_TRUE(model.volumes().isEmpty());

    // Beside it: a RAM file system and a plain folder under the same base; neither is a card.
    Mounted ram({"-t", "tmpfs", "-o", "size=4m", "tmpfs"}, base + "RAM");
    if (!ram.ok) GTEST_SKIP() << "mounting refused here: " << ram.error.toStdString();
    tarvotest::writeFile(base + "RAM/DCIM/clip.mov", "x");
    QDir().mkpath(base + "Plain/DCIM");

    const QString point = base + "A001";
    Mounted card({"-o", "ro", loop.device}, point);
    if (!card.ok) GTEST_SKIP() << "loop mount refused here: " << card.error.toStdString();

    // No rescan asked for: the mount table's change brings it.
    QElapsedTimer seen;
    seen.start();
    ASSERT_TRUE(waitFor([&] { return model.allSources().contains(point); }, 30000));
    // How long the card took to appear, for the record (never asserted: the machine may be busy).
    RecordProperty("card_listed_after_ms", int(seen.elapsed()));
    std::printf("card listed %lld ms after the mount\n", (long long)seen.elapsed());
    ASSERT_EQ(model.volumes().size(), 1) << "only the card is a volume";
    const tarvo::VolumeItem v = model.volumes().first();
    EXPECT_EQ(v.name.toStdString(), "A001");
    EXPECT_EQ(v.format.toStdString(), "ext4");
    EXPECT_TRUE(v.looksLikeCard);
    EXPECT_GT(v.total, 0);
    EXPECT_TRUE(model.selectedSources().contains(point)) << "a new card is ticked";
    ASSERT_TRUE(waitFor([&] { return model.insights().contains(point); }));
    EXPECT_EQ(model.historyLine(point), std::nullopt) << "a card the history does not know has no line";
    EXPECT_EQ(model.clipFacts(point).value_or("").toStdString().substr(0, 9), "1 clip \u00B7");
    ASSERT_EQ(model.cards()->rowCount(), 1);
    // The tile's facts: the clip facts in place of the used space, then the file system.
    EXPECT_EQ(model.cards()->data(model.cards()->index(0), CardListModel::DetailRole).toString().toStdString(),
              (*model.clipFacts(point) + QStringLiteral(" \u00B7 ext4")).toStdString());
    EXPECT_EQ(model.startCounts().toStdString(), "1 card \u2192 0 disks");

    card.unmount();
    ASSERT_TRUE(waitFor([&] { return !model.allSources().contains(point); }, 30000));
    EXPECT_FALSE(model.selectedSources().contains(point));
    EXPECT_FALSE(model.insights().contains(point));
    EXPECT_EQ(model.startCounts().toStdString(), "Pick a card");
}

// A destination on a disk mounted somewhere that is no mount base (a RAID at /srv/raid, say).
// Unmounted, its folder may still be on the system disk; it must then read as not connected.
TEST(ModelMounts, ADestinationWhoseDiskWasUnmountedIsNotConnected)
{
    if (const QString why = mountRefusal(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    const QString base = tmp.file("media") + "/";
    QDir().mkpath(base);
    const QString point = tmp.file("srv/raid");
    const QString root = point + "/Backups";
    QDir().mkpath(root);   // the folder left on the disk below, as a careless script leaves it
    Mounted disk({"-t", "tmpfs", "-o", "size=4m", "tmpfs"}, point);
    if (!disk.ok) GTEST_SKIP() << "mounting refused here: " << disk.error.toStdString();
    QDir().mkpath(root);

    AppModel::Services s = realMachine(tmp, base);
    s.watchMounts = false;
    AppModel model(s);
    ASSERT_TRUE(waitFor([&] { return model.historyLoaded(); }));
    tarvo::AppSettings settings = model.settings();
    settings.destRoots = {root};
    settings.autoDestinations = false;
    model.setSettings(settings);
    model.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !model.probing() && model.destStatus().contains(root); }));
    EXPECT_TRUE(model.destinationInfo(root).exists);
    EXPECT_EQ(model.destinationInfo(root).format.toStdString(), "tmpfs");

    disk.unmount();
    ASSERT_TRUE(QDir(root).exists());
    model.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !model.probing(); }));
    EXPECT_FALSE(model.destinationInfo(root).exists);
    EXPECT_FALSE(model.destinationInfo(root).checking);
    EXPECT_EQ(model.hardwareRoles().destinations, QStringList());
}

// A card renamed while it stays mounted (e2label on the mounted volume): udev probes the device
// again once the writer closes it and rewrites its record (written here as udev does, to a
// temporary file renamed into place, there being no udev daemon). The tile takes the new name
// without a rescan asked for and without the mount table changing.
TEST(ModelMounts, AVolumeRenamedWhileMountedTakesItsNewName)
{
    if (const QString why = mountRefusal(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    if (!tarvotest::hasTool("e2label")) GTEST_SKIP() << "e2label is not installed (e2fsprogs)";
    tarvotest::TempDir tmp;
    const QString base = tmp.file("media") + "/";
    QDir().mkpath(base);
    const QString image = tmp.file("card.img");
    if (const QString why = makeCardImage(tmp, image); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    LoopDevice loop(image);
    if (loop.device.isEmpty()) GTEST_SKIP() << "no loop device can be attached here";
    AppModel::Services services = realMachine(tmp, base);
    services.roots.udevData = tmp.file("udev");
    ASSERT_TRUE(recordUdev(loop.device, services.roots.udevData));
    AppModel model(services);
    ASSERT_TRUE(waitFor([&] { return model.historyLoaded(); }));

    const QString point = base + "A001";
    Mounted card({"-o", "ro", loop.device}, point);
    if (!card.ok) GTEST_SKIP() << "loop mount refused here: " << card.error.toStdString();
    const auto shownName = [&]() -> QString {
        if (model.volumes().size() != 1 || model.cards()->rowCount() != 1) return QString();
        return model.cards()->data(model.cards()->index(0), CardListModel::NameRole).toString();
    };
    ASSERT_TRUE(waitFor([&] { return shownName() == QStringLiteral("A001"); }, 30000)) << shownName().toStdString();

    const auto relabel = tarvotest::run("e2label", {loop.device, "B002"});
    if (relabel.exitCode != 0) GTEST_SKIP() << "e2label refused: " << relabel.err.toStdString();
    // What udev records once the writer has closed the device.
    const QString staged = tmp.file("staged");
    ASSERT_TRUE(recordUdev(loop.device, staged));
    const QString record = QDir(staged).entryList(QDir::Files).value(0);
    ASSERT_FALSE(record.isEmpty());
    ASSERT_TRUE(tarvotest::readFile(staged + "/" + record).contains("ID_FS_LABEL=B002"));
    ASSERT_TRUE(QFile::remove(services.roots.udevData + "/" + record));
    ASSERT_TRUE(QFile::rename(staged + "/" + record, services.roots.udevData + "/" + record));

    // The watchdog bound only: the new name comes as soon as the record is read.
    EXPECT_TRUE(waitFor([&] { return shownName() == QStringLiteral("B002"); }, 60000))
        << "the tile still reads " << shownName().toStdString();
    EXPECT_EQ(model.volumes().value(0).path, point) << "the same volume, renamed";
}

} // namespace
