// Opening a picker never asks a disk on the GUI thread: where it opens is worked out ahead of
// time, and a disk that does not answer leaves the picker opening where it was last known to be.
#include "ModelFixtures.h"

#include "model/PickerStart.h"

#include <QThread>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using tarvoapp::PickerKind;
using tarvoapp::PickerStarts;

namespace {

// A disk that does not answer until the test lets it; a question asked on the test's own thread
// is noted and answered at once, so a fault fails the test instead of hanging it.
struct SlowDisk {
    std::thread::id guiThread = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
    int askedOnGui = 0;
    QStringList folders;

    bool isFolder(const QString& path)
    {
        std::unique_lock lock(mutex);
        if (std::this_thread::get_id() == guiThread) {
            ++askedOnGui;
            return folders.contains(path);
        }
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --waiting;
        return folders.contains(path);
    }
    bool waitUntilAsked()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(2), [&] { return waiting > 0; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

} // namespace

TEST(PickerStarts, APickerOpensWhileTheDiskIsStillBeingAskedAndLaterUsesTheAnswer)
{
    auto disk = std::make_shared<SlowDisk>();
    disk->folders = {"/home/dit", "/media/dit"};
    const auto isFolder = [disk](const QString& p) { return disk->isFolder(p); };
    PickerStarts starts("/home/dit", {"/media/dit/"}, isFolder, isFolder);

    starts.refresh();
    ASSERT_TRUE(disk->waitUntilAsked());
    // The disk has not answered: the card picker opens at home, at once.
    EXPECT_EQ(starts.start(PickerKind::source), QStringLiteral("/home/dit"));
    EXPECT_EQ(starts.start(PickerKind::destination), QStringLiteral("/home/dit"));

    // A folder picked a moment ago is where its picker opens next, while the disk still hangs.
    starts.remember(PickerKind::destination, "/srv/shoot");
    EXPECT_EQ(starts.start(PickerKind::destination), QStringLiteral("/srv/shoot"));

    disk->release();
    ASSERT_TRUE(modeltest::waitFor([&] { return starts.start(PickerKind::source) == QStringLiteral("/media/dit"); }));
    // "/srv/shoot" is not a folder on this disk: once it has answered, the picker opens at home.
    ASSERT_TRUE(modeltest::waitFor([&] { return starts.start(PickerKind::destination) == QStringLiteral("/home/dit"); }));
    EXPECT_EQ(disk->askedOnGui, 0) << "the disk was asked on the GUI thread";
}

TEST(PickerStarts, EachPickerSaysWhatTakingTheFolderDoes)
{
    namespace PickerStart = tarvoapp::PickerStart;
    EXPECT_EQ(PickerStart::acceptLabel(PickerKind::verifyBackup), QStringLiteral("Verify"));
    EXPECT_EQ(PickerStart::acceptLabel(PickerKind::dayReport), QStringLiteral("Day report"));
    EXPECT_EQ(PickerStart::acceptLabel(PickerKind::summaryReport), QStringLiteral("Save here"));
    for (PickerKind k : {PickerKind::source, PickerKind::destination, PickerKind::proxyFolder, PickerKind::lut, PickerKind::tool})
        EXPECT_TRUE(PickerStart::acceptLabel(k).isEmpty()) << int(k);
}
