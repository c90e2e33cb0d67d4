// The disk and hash speed tests: what they read and write, their errors, that the write test
// leaves nothing behind and never touches what it did not create, and that on a loop-mounted ext4
// disk the bytes they count go to and come from the device.

#include "hardware/Printers.h"

#include "foundation/CacheProbe.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "hardware/Bench.h"
#include "support/LoopDisk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sys/mount.h>
#include <unistd.h>

using namespace tarvo;
using tarvotest::DeviceBytes;
using tarvotest::deviceBytes;

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * 1024;

QStringList leftovers(const QString& dir)
{
    return QDir(dir).entryList({".tarvo-bench-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

} // namespace

TEST(Bench, LabelsAndRates)
{
    EXPECT_EQ(Bench::blockLabel(16'777'216), "16 MB");
    EXPECT_EQ(Bench::blockLabel(65'536), "64 KB");
    EXPECT_EQ(Bench::blockLabel(1'048'575), "1023 KB");
    EXPECT_EQ(Bench::blockLabel(1'500'000), "1 MB");
    EXPECT_EQ((Bench::Line{"x", 100, 0}.rate()), QString::fromUtf8("\u2014"));
    EXPECT_EQ((Bench::Line{"x", 0, 1}.rate()), QString::fromUtf8("\u2014"));
    EXPECT_EQ((Bench::Line{"x", 150'000'000, 1}.rate()), "150 MB/s");
    const Bench::Line h = Bench::hash(1 * MiB);
    EXPECT_EQ(h.label, "xxh64 in RAM");
    EXPECT_EQ(h.bytes, 8 * MiB);
}

TEST(Bench, ReadsLargestFilesFirstUpToTheLimit)
{
    tarvotest::TempDir card;
    tarvotest::writeFile(card.file("DCIM/A001.MOV"), tarvotest::randomBytes(100 * KiB, 1));
    tarvotest::writeFile(card.file("DCIM/A002.MOV"), tarvotest::randomBytes(40 * KiB, 2));
    tarvotest::writeFile(card.file("DCIM/A003.MOV"), tarvotest::randomBytes(10 * KiB, 3));
    const auto never = [] { return false; };
    // A limit below one block still reads one block of the largest file.
    auto lines = Bench::read(card.path(), 1, {64 * KiB}, never);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].bytes, 64 * KiB);
    EXPECT_EQ(lines[0].label, "read  64 KB");
    // A largest file shorter than a block: reading goes on with the next file.
    lines = Bench::read(card.path(), 120 * KiB, {128 * KiB}, never);
    EXPECT_EQ(lines[0].bytes, 140 * KiB);
    // Less than the limit in all: everything once. Two block sizes: two lines.
    lines = Bench::read(card.path(), 1 * MiB, {4 * KiB, 1 * MiB}, never);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].bytes, 150 * KiB);
    EXPECT_EQ(lines[1].bytes, 150 * KiB);
    EXPECT_EQ(lines[1].label, "read  1 MB");
    // A single file alone, up to the limit; an unaligned block size still reads every byte.
    EXPECT_EQ(Bench::read(card.file("DCIM/A002.MOV"), 1 * MiB, {1'500'000}, never)[0].bytes, 40 * KiB);
}

TEST(Bench, ReadErrors)
{
    tarvotest::TempDir tmp;
    try {
        Bench::read(tmp.file("missing"), 1, {4096}, {});
        FAIL() << "no error";
    } catch (const IOError& e) {
        EXPECT_EQ(e.op, "open");
        EXPECT_EQ(e.code, ENOENT);
    }
    QDir().mkpath(tmp.file("empty"));
    try {
        Bench::read(tmp.file("empty"), 1, {4096}, {});
        FAIL() << "no error";
    } catch (const TarvoError& e) {
        EXPECT_EQ(e.code(), PreflightCode::noFilesToRead);
        EXPECT_EQ(e.message(), "No files to read in " + tmp.file("empty") + ".");
    }
    tarvotest::writeFile(tmp.file("zeros/a"), {});
    tarvotest::writeFile(tmp.file("zeros/b"), {});
    const auto lines = Bench::read(tmp.file("zeros"), 1 * MiB, {4096}, {});
    EXPECT_EQ(lines[0].bytes, 0);
    EXPECT_GT(lines[0].seconds, 0.0); // the time was taken, though nothing was read
    tarvotest::writeFile(tmp.file("one/a"), QByteArray(64 * KiB, 'x'));
    int calls = 0;
    EXPECT_THROW(Bench::read(tmp.file("one"), 1 * MiB, {4096}, [&] { return ++calls > 3; }), CancelledError);
}

TEST(Bench, WriteLeavesNothingBehind)
{
    tarvotest::TempDir dest;
    const auto never = [] { return false; };
    // Whole blocks and an unaligned tail.
    auto lines = Bench::write(dest.path(), 5 * MiB + 1000, 1 * MiB, never);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].label, "write 1 MB");
    EXPECT_EQ(lines[0].bytes, 5 * MiB + 1000);
    EXPECT_EQ(lines[1].label, "read  1 MB + xxh64");
    EXPECT_EQ(lines[1].bytes, 5 * MiB + 1000);
    EXPECT_TRUE(leftovers(dest.path()).isEmpty());
    lines = Bench::write(dest.path(), 0, 1 * MiB, never);
    EXPECT_EQ(lines[0].bytes, 0);
    EXPECT_EQ(lines[1].bytes, 0);
    EXPECT_TRUE(leftovers(dest.path()).isEmpty());
    // Cancelled before it starts: nothing is made; in the middle: nothing is left.
    EXPECT_THROW(Bench::write(dest.path(), 4 * MiB, 1 * MiB, [] { return true; }), CancelledError);
    EXPECT_TRUE(leftovers(dest.path()).isEmpty());
    int calls = 0;
    EXPECT_THROW(Bench::write(dest.path(), 8 * MiB, 1 * MiB, [&] { return ++calls > 4; }), CancelledError);
    EXPECT_TRUE(leftovers(dest.path()).isEmpty());
    calls = 0;
    EXPECT_THROW(Bench::write(dest.path(), 2 * MiB, 1 * MiB, [&] { return ++calls > 4; }), CancelledError);
    EXPECT_TRUE(leftovers(dest.path()).isEmpty());
}

TEST(Bench, WriteNeverFollowsOrRemovesWhatItDidNotCreate)
{
    tarvotest::TempDir dest;
    tarvotest::writeFile(dest.file("victim"), "keep me");
    const QString benchFile = Bench::benchFilePath(dest.path());
    ASSERT_EQ(::symlink("victim", QFile::encodeName(benchFile).constData()), 0);
    try {
        Bench::write(dest.path(), 1 * MiB, 1 * MiB, {});
        FAIL() << "no error";
    } catch (const IOError& e) {
        EXPECT_EQ(e.op, "open");
        EXPECT_EQ(e.path, benchFile);
        EXPECT_EQ(e.code, EEXIST);
    }
    EXPECT_TRUE(QFileInfo(benchFile).isSymLink());
    EXPECT_EQ(tarvotest::readFile(dest.file("victim")), "keep me");
    QFile::remove(benchFile);
    try {
        Bench::write(dest.file("no-such-folder"), 1 * MiB, 1 * MiB, {});
        FAIL() << "no error";
    } catch (const IOError& e) {
        EXPECT_EQ(e.op, "open");
        EXPECT_EQ(e.path, Bench::benchFilePath(dest.file("no-such-folder")));
    }
}

TEST(Bench, FullDiskFailsAndCleansUp)
{
    tarvotest::TempDir tmp;
    const QString mnt = tmp.file("small");
    QDir().mkpath(mnt);
    if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    bool threw = false;
    try {
        Bench::write(mnt, 8 * MiB, 1 * MiB, {});
    } catch (const IOError& e) {
        threw = true;
        EXPECT_EQ(e.op, "write");
        EXPECT_EQ(e.code, ENOSPC);
    }
    EXPECT_TRUE(threw);
    EXPECT_TRUE(leftovers(mnt).isEmpty());
    ::umount2(QFile::encodeName(mnt).constData(), MNT_DETACH);
}

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// What the figures stand for, not how fast a shared disk is (that is bench/SpeedTestBench): every
// byte a disk test counts went to or came from the device, also for a file that sits in the page
// cache, the file it writes is gone afterwards, and each figure is the bytes it moved over a time
// that lies within the call.
TEST(Bench, DiskTestsMeasureTheDeviceAndNotTheCache)
{
    tarvotest::LoopDisk disk(400 * MiB);
    if (!disk.ok()) GTEST_SKIP() << disk.reason().toStdString();
    if (deviceBytes(disk.device()).read < 0) GTEST_SKIP() << "no /sys/block statistics for " << disk.device().toStdString();
    const QString mnt = disk.mountPoint();
    const int64_t size = 48 * MiB;

    // The card test reads a file that sits in the page cache: every byte must still come from the
    // device.
    tarvotest::writeFile(mnt + "/card/clip.mov", tarvotest::randomBytes(size, 9));
    ::sync();
    (void)tarvotest::readFile(mnt + "/card/clip.mov");
    if (const auto pages = CacheProbe::residentPages(mnt + "/card/clip.mov"); pages && !CacheProbe::blind())
        ASSERT_EQ(pages->resident, pages->total) << "the file was to be in the page cache";
    DeviceBytes before = deviceBytes(disk.device());
    auto start = std::chrono::steady_clock::now();
    const auto read = Bench::read(mnt + "/card", size, {16 * MiB, 1 * MiB}, {});
    double elapsed = secondsSince(start);
    DeviceBytes after = deviceBytes(disk.device());
    ASSERT_EQ(read.size(), 2u);
    for (const auto& line : read) {
        EXPECT_EQ(line.bytes, size) << line.label.toStdString();
        EXPECT_GT(line.seconds, 0);
    }
    EXPECT_LE(read[0].seconds + read[1].seconds, elapsed);
    EXPECT_GE(after.read - before.read, 2 * size) << "reads were served from the page cache";

    // The write test: its bytes reach the device before its time ends, and its read-back reads
    // them from the device, not from what the write left in memory.
    before = deviceBytes(disk.device());
    start = std::chrono::steady_clock::now();
    const auto written = Bench::write(mnt, size, 16 * MiB, {});
    elapsed = secondsSince(start);
    after = deviceBytes(disk.device());
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].bytes, size);
    EXPECT_EQ(written[1].bytes, size);
    EXPECT_GT(written[0].seconds, 0);
    EXPECT_GT(written[1].seconds, 0);
    EXPECT_LE(written[0].seconds + written[1].seconds, elapsed);
    EXPECT_GE(after.written - before.written, size) << "the write did not reach the device";
    EXPECT_GE(after.read - before.read, size) << "the read-back was served from the page cache";
    EXPECT_TRUE(leftovers(mnt).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Bench::benchFilePath(mnt)));
}

// A check killed in the middle leaves its test file behind. One of ours (a regular file of this
// user, named for this process or for one that is gone) is removed before the next write test,
// which would otherwise fail on its name; anything else stays.
TEST(Bench, AStaleTestFileOfOursIsRemovedFirst)
{
    tarvotest::TempDir dest;
    struct Case {
        QString name;
        bool removed;
    };
    const Case cases[] = {
        {QFileInfo(Bench::benchFilePath(dest.path())).fileName(), true},   // this pid, come round again
        {".tarvo-bench-999999999", true},                                  // a process that is gone
        {".tarvo-bench-1", false},                                         // a process that runs
        {".tarvo-bench-0999999999", false},
        {".tarvo-bench-12x", false},
        {".tarvo-bench-", false},
    };
    for (const Case& c : cases) tarvotest::writeFile(dest.file(c.name), "left behind");
    const auto lines = Bench::write(dest.path(), 1 * MiB, 1 * MiB, {});
    EXPECT_EQ(lines.size(), 2u);
    for (const Case& c : cases) EXPECT_NE(QFile::exists(dest.file(c.name)), c.removed) << c.name.toStdString();

    // Someone else's file of that name is not ours to remove: the test fails on it.
    const QString benchFile = Bench::benchFilePath(dest.path());
    tarvotest::writeFile(benchFile, "not ours");
    if (::chown(QFile::encodeName(benchFile).constData(), 4321, 4321) != 0) GTEST_SKIP() << "cannot chown here";
    try {
        Bench::write(dest.path(), 1 * MiB, 1 * MiB, {});
        FAIL() << "no error";
    } catch (const IOError& e) {
        EXPECT_EQ(e.code, EEXIST);
    }
    EXPECT_EQ(tarvotest::readFile(benchFile), "not ours");
}
