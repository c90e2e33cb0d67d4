// Speed measurements through the hardware window's model on real file systems: a loop-mounted
// destination is measured and the result saved where the settings page reads it, and a backup
// started during a measurement stops it without saving it.
#include "HardwareFixtures.h"
#include "MountFixtures.h"

#include "hardware/Printers.h"
#include "model/HardwareModel.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>

using namespace tarvoapp;
using namespace modeltest;

namespace {

// Connects before calling `action`, so an end signalled from inside the call itself is still seen.
// The handler writes to a local by reference, hence the disconnect on both outcomes; false means
// 120 seconds passed without an end, twice the limit of `hwtest::check`.
bool checkEnds(HardwareModel& hw, const std::function<void()>& action)
{
    bool done = false;
    const auto c = QObject::connect(&hw, &HardwareModel::checkFinished, [&] { done = true; });
    action();
    const bool ok = waitFor([&] { return done; }, 120000);
    QObject::disconnect(c);
    return ok;
}

} // namespace

TEST(HardwareMeasure, ALoopMountedDestinationIsMeasuredSavedAndReadBackForTheSettingsPage)
{
    if (const QString why = mountRefusal(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    const QString image = tmp.file("dest.img");
    {
        QFile f(image);
        // 64 << 20 is 67,108,864 bytes. The block closes the file before mkfs.ext4 opens it by
        // path.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(64 << 20));
    }
    if (tarvotest::run("mkfs.ext4", {"-q", "-F", "-L", "SHUTTLE", image}).exitCode != 0)
        GTEST_SKIP() << "mkfs.ext4 refused here";
    LoopDevice loop(image);
    if (loop.device.isEmpty()) GTEST_SKIP() << "no loop device here";
    // Declared after `loop`, so it is destroyed first: the file system goes before the device
    // under it.
    Mounted dest({loop.device}, tmp.file("media/SHUTTLE"));
    if (!dest.ok) GTEST_SKIP() << "mounting refused: " << dest.error.toStdString();
    // The destination is a folder inside the volume, not the mount point, and the measured row
    // must name this folder as its root.
    QDir().mkpath(dest.point + "/backup");
    const QString root = dest.point + "/backup";

    AppModel::Services s = realMachine(tmp, tmp.file("media") + "/");
    auto pickers = std::make_shared<ScriptedPickers>();
    s.pickers = pickers;
    s.watchMounts = false;
    // Small enough for the image; the check moves this much per drive.
    s.hardwareSetup = [](HardwareModel::Setup& setup) { setup.bytesPerDevice = 8 << 20; };
    auto model = std::make_unique<AppModel>(s);
    ASSERT_TRUE(waitFor([&] { return model->historyLoaded(); }));
    // With no card and one destination, the measurement must give exactly one row.
    hwtest::useRoles(*model, *pickers, {}, {root});
    HardwareModel* hw = model->hardware();
    ASSERT_TRUE(hwtest::loaded(*hw));
    int saves = 0;
    // A failed save adds 100, so the exact counts below fail on it instead of taking it for a
    // success.
    QObject::connect(hw, &HardwareModel::saved, [&](bool ok) { saves += ok ? 1 : 100; });
    // The quick check is saved too while nothing measured is saved.
    ASSERT_TRUE(hwtest::check(*hw));
    // The end of the check and the end of the save are separate signals, so the save needs its own
    // wait.
    ASSERT_TRUE(waitFor([&] { return saves > 0; }));
    ASSERT_EQ(saves, 1);
    ASSERT_TRUE(hw->canMeasure()) << hw->measureHint().toStdString();

    // Uses the longer wait of `checkEnds`, because real data is written and read here.
    ASSERT_TRUE(checkEnds(*hw, [&] { hw->run(true); }));
    ASSERT_EQ(hw->measurements().size(), 1u);
    const MeasureRow row = hw->measurements()[0];
    EXPECT_EQ(row.role, "Destination 1");
    EXPECT_EQ(row.root, root);
    EXPECT_TRUE(row.write.endsWith(" MB/s")) << row.write.toStdString();
    EXPECT_TRUE(row.read.endsWith(" MB/s")) << row.read.toStdString();
    // Hidden and system files are listed as well, so a leftover test file with a dot name would
    // also show.
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList())
        << "the test file is gone";
    ASSERT_TRUE(waitFor([&] { return saves > 1; }));
    // One for the quick check and one for the measurement; a failed second save would give 101.
    EXPECT_EQ(saves, 2);

    // Saved as the engine reads it back, and what a new start of the application shows.
    const QString path = tmp.file("support") + "/hwtest.json";
    const auto saved = tarvo::HwTest::load(path);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->measurements.size(), 1u);
    // The speed is optional, so its presence is tested before its value.
    EXPECT_TRUE(saved->measurements[0].writeMBps && *saved->measurements[0].writeMBps > 0);
    EXPECT_EQ(saved, hw->lastTest());
    // Copied out while the first model still exists, to compare with what the second one reads
    // from disk.
    const QString summary = hw->summary();
    model.reset();

    // The same temporary folder stands for a restart: this model runs no check, so what it shows
    // can only come from the saved file.
    auto again = std::make_unique<AppModel>(realMachine(tmp, tmp.file("media") + "/"));
    HardwareModel* read = again->hardware();
    ASSERT_TRUE(hwtest::loaded(*read));
    EXPECT_EQ(read->lastTest(), saved);
    EXPECT_EQ(read->summary(), summary);
    EXPECT_TRUE(read->summary().startsWith("Last check ")) << read->summary().toStdString();
    again.reset();
    // Both models are gone by now; a file still open on the volume would make a plain unmount fail
    // as busy.
    dest.unmount();
}

TEST(HardwareMeasure, ABackupStartStopsARunningMeasurementWhichIsNotSaved)
{
    tarvotest::TempDir tmp;
    QStringList mounts;
    // Set up before the mounts, so it also runs when a skip or a failed assertion leaves the test
    // early. A mount point enters the list only once its mount succeeded, and `-l` detaches it
    // even while it is in use.
    const auto cleanup = qScopeGuard([&] {
        for (const QString& m : mounts) tarvotest::run("umount", {"-l", m});
    });
    const QString cardFs = tmp.file("cardfs"), destFs = tmp.file("dest");
    QDir().mkpath(cardFs);
    QDir().mkpath(destFs);
    if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=64m", "tmpfs", cardFs}).exitCode != 0)
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    mounts << cardFs;
    if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=512m", "tmpfs", destFs}).exitCode != 0)
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    mounts << destFs;
    const QString card = cardFs + "/A001";
    tarvotest::writeFile(card + "/DCIM/C0001.MP4", QByteArray(200000, 'x'));

    // A measurement that runs until it is stopped.
    struct Hold {
        std::atomic<bool> running{false};
        std::atomic<bool> stopped{false};
    };
    // The check holds its own reference, and the flags are atomic because it runs beside the
    // thread that waits on them.
    auto hold = std::make_shared<Hold>();
    AppModel::Services s = realMachine(tmp, tmp.file("media") + "/");
    auto pickers = std::make_shared<ScriptedPickers>();
    s.pickers = pickers;
    s.watchMounts = false;
    s.summaryRoot = tmp.file("summaries");
    JobItem::ChainSource chain;
    chain.resolve = [](const QString&) { return tarvo::DriveLink{}; };
    chain.connectors = [] { return std::vector<tarvo::UsbConnector>{}; };
    s.chainSource = chain;
    s.hardwareSetup = [hold](HardwareModel::Setup& setup) {
        setup.check = [hold](const QStringList&, const QStringList& dests, bool measure, int64_t,
                             const tarvo::PortNames&, bool, const tarvo::HwTest::CancelQuery& cancelled) {
            tarvo::HwTestResult r;
            r.time = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
            // A quick check returns at once with only a time; only a measurement stays in the loop
            // below.
            if (!measure) return r;
            hold->running = true;
            while (!cancelled()) QThread::msleep(2);
            hold->stopped = true;
            // The partial result has no read speed and a write speed of 120, so there is something
            // measured that could wrongly be saved.
            r.measurements.push_back({QStringLiteral("Destination 1"), dests.value(0), std::nullopt, 120.0});
            return r;
        };
    };
    auto model = std::make_unique<AppModel>(s);
    AppModel& m = *model;
    ASSERT_TRUE(waitFor([&] { return m.historyLoaded(); }));
    hwtest::useRoles(m, *pickers, {card}, {destFs});
    m.refreshDestinations();
    // The start depends on the card's contents being known, so wait until probing is over and the
    // card has its insight.
    ASSERT_TRUE(waitFor([&] { return !m.probing() && m.insights().contains(card); }));
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();

    HardwareModel* hw = m.hardware();
    ASSERT_TRUE(hwtest::loaded(*hw));
    bool done = false;
    QObject::connect(hw, &HardwareModel::checkFinished, [&] { done = true; });
    // Runs without a quick check before it.
    hw->run(true);
    ASSERT_TRUE(waitFor([&] { return hold->running.load(); }));

    m.start();
    ASSERT_TRUE(waitFor([&] { return done; }));
    // Set only after the cancel query returned true, so this shows that the start reached the
    // check itself.
    EXPECT_TRUE(hold->stopped);
    EXPECT_EQ(hw->status(), "Measurement stopped \u2014 showing what was measured.");
    EXPECT_FALSE(hw->lastTest()) << "a stopped measurement is not the last check";
    // Draining the queue first lets a save that was wrongly queued reach the disk before the file
    // is looked for.
    EXPECT_TRUE(hw->stopAndWait(20));
    EXPECT_FALSE(QFile::exists(tmp.file("support") + "/hwtest.json")) << "nothing saved";

    // The backup itself runs to its end.
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    ASSERT_TRUE(waitFor([&] {
        // The test drives the model itself, with one tick for each poll, until the job is finished
        // and nothing is busy.
        m.tick();
        return item->isFinished() && !m.anyBusy();
    }, 120000));
    // The signal handler refers to `done`, which is declared after the model and would otherwise
    // be destroyed before it.
    model.reset();
}
