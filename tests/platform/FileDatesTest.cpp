// The step in which each file system keeps modification times, and the comparison of a date a
// disk shows with the date it was given, within that step.

#include "platform/ExfatFuseVolume.h"
#include "platform/FileTimes.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tarvo;

namespace {
constexpr int64_t ms = FileTimes::perSecond / 1000;
constexpr int64_t s = FileTimes::perSecond;
constexpr int64_t h = FileTimes::perHour;
} // namespace

TEST(FileDates, StepOfEachFileSystem)
{
    struct Case { const char* kernel; const char* real; int64_t step; };
    const Case cases[] = {
        {"ext4", "", 1},            {"xfs", "", 1},              {"btrfs", "", 1},
        {"exfat", "", 10 * ms},     {"fuseblk", "exfat", s},     {"fuse.exfat", "exfat", s},
        {"vfat", "", 2 * s},        {"msdos", "", 2 * s},        {"fuseblk", "ntfs", 1},
        {"ntfs3", "", 1},           {"hfsplus", "", s},          {"EXFAT", "", 10 * ms},
        // Not known, or a FUSE driver of a type whose kernel driver keeps nanoseconds: the
        // coarsest step of the disks a copy goes to.
        {"fuseblk", "fuseblk", 2 * s}, {"nfs4", "", 2 * s},     {"fuse.sshfs", "sshfs", 2 * s},
        {"fuseblk", "ext4", 2 * s}, {"", "", 2 * s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileTimes::resolution(QString::fromLatin1(c.kernel), QString::fromLatin1(c.real)), c.step)
            << c.kernel << " " << c.real;
}

TEST(FileDates, KeptWithinTheStep)
{
    // 2024-05-01T10:20:31.123456700Z: an odd second with a fraction, as cameras write them.
    const int64_t given = FileTimes::unixEpoch + 1714558831LL * s + 1234567;
    const int64_t even = given - s - 1234567;   // FAT: cut to the even second below
    struct Case { const char* what; int64_t shown; int64_t step; bool local; bool kept; };
    const Case cases[] = {
        {"ext4 exact", given, 1, false, true},
        {"ext4 one tick off", given - 1, 1, false, false},
        {"ext4 a second off", given + s, 1, false, false},
        {"exFAT cut to 10 ms", given - 34567, 10 * ms, false, true},
        {"exFAT 10 ms off", given - 10 * ms, 10 * ms, false, false},
        {"FUSE exFAT cut to the second", given - 1234567, s, false, true},
        {"FAT even second below", even, 2 * s, false, true},
        {"FAT even second above", even + 2 * s, 2 * s, false, true},
        {"FAT two seconds off", given - 2 * s, 2 * s, false, false},
        {"FAT local time, 2 h off", even + 2 * h, 2 * s, true, true},
        {"FAT local time, 14 h off", even - 14 * h, 2 * s, true, true},
        {"FAT local time, 15 h off", even - 15 * h, 2 * s, true, false},
        {"FAT 2 h off, not local", even + 2 * h, 2 * s, false, false},
        {"FAT local time, 90 min off", given + 90 * 60 * s, 2 * s, true, false},
        {"the time of the copy", given + 400LL * 24 * h, s, false, false},
        {"a step below one tick counts as one", given, 0, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTimes::kept(c.shown, given, c.step, c.local), c.kept) << c.what;
        EXPECT_EQ(FileTimes::kept(given, c.shown, c.step, c.local), c.kept) << c.what << " (reversed)";
    }
}

// What a FUSE exFAT disk really does with a date: it takes both times, keeps whole seconds, and
// its step says so.
TEST(FileDates, FuseExfatKeepsWholeSecondsOfBothTimes)
{
    tarvotest::ExfatFuseVolume vol;
    if (!vol.ready()) GTEST_SKIP() << vol.why().toStdString();
    const QString path = vol.file("A001.MOV");
    tarvotest::writeFile(path, "clip");
    EXPECT_EQ(FileTimes::resolutionAt(vol.file("")), s);

    const timespec when{1714558831, 123456700};
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const timespec both[2] = {when, when};
    ASSERT_EQ(::futimens(fd, both), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    EXPECT_TRUE(FileTimes::kept(FileTimes::ticks(st.st_mtim), FileTimes::ticks(when), FileTimes::resolutionAt(path),
                                false));
    EXPECT_EQ(st.st_mtim.tv_sec, when.tv_sec);
}
