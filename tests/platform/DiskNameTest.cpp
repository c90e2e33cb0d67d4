#include "platform/VolumeFacts.h"
#include "platform/Unanswering.h"

#include "platform/FakeVolumes.h"
#include "support/TestSupport.h"

#include "platform/DiskDoor.h"

#include <QDir>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tarvo;
using tarvotest::FakeVolumes;

TEST(DiskName, NamesDisksAndFolders)
{
    FakeVolumes f;
    for (const QString& d : {f.card + "/Backups", f.raid + "/Backups", f.raid + "/RAID", f.plain + "/Backups",
                             f.t7 + "/Backups"})
        QDir().mkpath(d);
    const QList<QPair<QString, QString>> cases = {
        {f.card, "CARD ONE"},
        {f.card + "/", "CARD ONE"},
        {f.card + "/Backups", "Backups (CARD ONE)"},
        {f.raid, "RAID"},                        // mounted as "RAID 1", named by its label
        {f.raid + "/Backups", "Backups (RAID)"},
        {f.raid + "/RAID", "RAID"},
        {f.t7, "T7"},
        {f.t7 + "/Backups/", "Backups (T7)"},
        {f.base + "Gone", "Gone"},               // not mounted: the folder under the base
        {f.base + "Gone/Backups", "Backups (Gone)"},
        {f.plain + "/Backups", "Backups"},       // the root file system has no name here
        {f.plain + "/Nothing/Backups", "Backups"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(VolumeFacts::diskName(in, f.roots), out) << in.toStdString();
}

TEST(DiskName, RootFolderOfTheMachine)
{
    FakeVolumes f;
    EXPECT_EQ(VolumeFacts::diskName("/", f.roots), "/");
    f.udev("259:900", "E:ID_FS_LABEL=system\n");
    EXPECT_EQ(VolumeFacts::diskName("/", f.roots), "system");
    QDir().mkpath(f.plain + "/Backups");
    EXPECT_EQ(VolumeFacts::diskName(f.plain + "/Backups", f.roots), "Backups (system)");
}

// A disk the process knows not to answer is not asked: it keeps the name its door last answered
// (one disk is never named two ways in one run), and one never answered is named from its path
// alone (its folder under the mount base, not the label only the disk can tell); once it answers
// again it is asked again.
TEST(DiskName, ADiskKnownNotToAnswerKeepsTheNameItLastAnswered)
{
    FakeVolumes f;
    QDir().mkpath(f.raid + "/Backups");
    ASSERT_EQ(VolumeFacts::diskName(f.raid + "/Backups", f.roots), "Backups (RAID)");
    Unanswering::mark(f.raid);
    EXPECT_EQ(VolumeFacts::diskName(f.raid + "/Backups", f.roots), "Backups (RAID)");
    // Never answered for this path: its text alone.
    EXPECT_EQ(VolumeFacts::diskName(f.raid, f.roots), "RAID 1");
    EXPECT_EQ(VolumeFacts::diskName(f.t7 + "/Backups", f.roots), "Backups (T7)");
    Unanswering::forget(f.raid + "/Backups");
    f.udev("259:903", "E:ID_FS_LABEL=RAID NEW\n");
    EXPECT_EQ(VolumeFacts::diskName(f.raid + "/Backups", f.roots), "Backups (RAID NEW)");
}

// A disk whose door is busy with a step (a job's long call) keeps the name its door last
// answered, not one made from its path.
TEST(DiskName, ADiskWhoseDoorIsBusyKeepsTheNameItLastAnswered)
{
    FakeVolumes f;
    QDir().mkpath(f.raid + "/Backups");
    ASSERT_EQ(VolumeFacts::diskName(f.raid + "/Backups", f.roots), "Backups (RAID)");
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, leave = false;
    std::thread step([&] {
        DiskDoor::of(f.raid + "/Backups")->ask([&] {
            std::unique_lock g(m);
            inside = true;
            cv.notify_all();
            cv.wait(g, [&] { return leave; });
        }, 600);
    });
    {
        std::unique_lock g(m);
        cv.wait(g, [&] { return inside; });
    }
    EXPECT_EQ(VolumeFacts::diskName(f.raid + "/Backups", f.roots), "Backups (RAID)");
    {
        std::lock_guard g(m);
        leave = true;
    }
    cv.notify_all();
    step.join();
}
