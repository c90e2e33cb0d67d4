/*
 * Runs the FileCalls helpers against real files, mostly in a temporary folder made for each test,
 * and checks both the returned value and what the kernel or the file then shows. Two error
 * conventions meet here. Calls that open return -1 and leave the reason in errno, while the write,
 * rename, sync and setDirect calls return 0 or the error number itself. Tests that need a mount or
 * O_DIRECT skip themselves where the machine does not offer it.
 */
#include "platform/FileCalls.h"
#include "platform/ExfatFuseVolume.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tarvo;
using tarvotest::ExfatFuseVolume;
using tarvotest::TempDir;

namespace {

// The raw system calls in these tests take bytes, so a path is encoded the way Qt encodes it for
// its own file access.
QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

TEST(FileCalls, DescriptorsAreCloseOnExec)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("f"), "abc");
    const int fds[] = {FileCalls::openFile(tmp.file("f"), O_RDONLY), FileCalls::openForReading(tmp.file("f")),
                       FileCalls::openFolder(tmp.path()),
                       FileCalls::openDirect(tmp.file("f"), O_RDONLY).fd};
    // Without the flag a child process would inherit the descriptor and could keep the file, and
    // the disk below it, busy.
    for (int fd : fds) {
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ::close(fd);
    }
    // errno is read directly after the failed call, since a later call may overwrite it.
    EXPECT_EQ(FileCalls::openForReading(tmp.file("missing")), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(FileCalls::openFolder(tmp.file("f")), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(FileCalls, ReadingLeavesAccessTimesAlone)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("clip"), "frames");
    // Both times lie far in the past and are equal. Even a relatime mount updates such an access
    // time on a plain read, so an unchanged value at the end shows that O_NOATIME worked.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, enc(tmp.file("clip")).constData(), old, 0), 0);
    UniqueFd fd(FileCalls::openForReading(tmp.file("clip")));
    ASSERT_TRUE(fd);
    // Linux grants O_NOATIME only to the file's owner or a privileged process; the test has just
    // created the file, so it qualifies.
    EXPECT_TRUE(::fcntl(fd.get(), F_GETFL) & O_NOATIME);
    char buf[16];
    // The buffer has room for 16 bytes but "frames" has 6: a short file gives its length, not an
    // error.
    EXPECT_EQ(FileCalls::readAll(fd.get(), buf, sizeof buf, 0), 6);
    struct stat st;
    ASSERT_EQ(::stat(enc(tmp.file("clip")).constData(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

TEST(FileCalls, WriteAllAndReadAllAtOffsets)
{
    TempDir tmp;
    UniqueFd fd(FileCalls::openFile(tmp.file("data"), O_RDWR | O_CREAT | O_EXCL, 0644));
    ASSERT_TRUE(fd);
    const QByteArray bytes = tarvotest::randomBytes(3 << 20, 3);
    // Writing 3145728 bytes from offset 100 leaves a gap in front and ends the file at 3145828. A
    // call that ignored the offset would fail the reads below, which start at 100 too.
    ASSERT_EQ(FileCalls::writeAll(fd.get(), bytes.constData(), size_t(bytes.size()), 100), 0);
    QByteArray back(bytes.size() + 500, '\0');
    // Asking for more than is there stops at the end of the file.
    EXPECT_EQ(FileCalls::readAll(fd.get(), back.data(), size_t(back.size()), 100), bytes.size());
    EXPECT_EQ(back.left(bytes.size()), bytes);
    // Offset bytes.size() + 100 is exactly the end of the file; reading there gives 0, which stays
    // distinct from the -1 of a failed read.
    EXPECT_EQ(FileCalls::readAll(fd.get(), back.data(), 10, int64_t(bytes.size()) + 100), 0);

    UniqueFd readOnly(FileCalls::openFile(tmp.file("data"), O_RDONLY));
    EXPECT_EQ(FileCalls::writeAll(readOnly.get(), "x", 1, 0), EBADF);
    EXPECT_EQ(FileCalls::readAll(-1, back.data(), 1, 0), -1);
}

TEST(FileCalls, DirectOpenAndSwitch)
{
    TempDir tmp;
    const FileCalls::DirectFd d = FileCalls::openDirect(tmp.file("direct"), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(d.fd, 0);
    UniqueFd fd(d.fd);
    // The direct member must match the flag the kernel reports, because a caller decides by it
    // whether aligned writes are needed.
    EXPECT_EQ(bool(::fcntl(fd.get(), F_GETFL) & O_DIRECT), d.direct);
    if (!d.direct) GTEST_SKIP() << "this file system refuses O_DIRECT";
    // Direct mode goes off before the four bytes are written: O_DIRECT generally demands aligned
    // buffers, lengths and offsets, which a short string literal does not meet.
    EXPECT_EQ(FileCalls::setDirect(fd.get(), false), 0);
    EXPECT_FALSE(::fcntl(fd.get(), F_GETFL) & O_DIRECT);
    // An odd-sized tail is written buffered.
    EXPECT_EQ(FileCalls::writeAll(fd.get(), "tail", 4, 0), 0);
    EXPECT_EQ(FileCalls::setDirect(fd.get(), true), 0);
    EXPECT_TRUE(::fcntl(fd.get(), F_GETFL) & O_DIRECT);
    EXPECT_EQ(FileCalls::setDirect(-1, false), EBADF);

    // A missing file must come back as ENOENT and not be mistaken for a file system that refuses
    // O_DIRECT.
    const FileCalls::DirectFd missing = FileCalls::openDirect(tmp.file("none"), O_RDONLY);
    EXPECT_EQ(missing.fd, -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileCalls, RenameNoReplace)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("a"), "A");
    tarvotest::writeFile(tmp.file("b"), "B");
    // The link's target does not exist, yet its name is taken. A test that followed links would
    // call the name free, and the rename would then replace the link.
    ASSERT_EQ(::symlink("nowhere", enc(tmp.file("dangling")).constData()), 0);

    EXPECT_EQ(FileCalls::renameNoReplace(tmp.file("a"), tmp.file("b")), EEXIST);
    EXPECT_EQ(FileCalls::renameNoReplace(tmp.file("a"), tmp.file("dangling")), EEXIST);
    EXPECT_EQ(tarvotest::readFile(tmp.file("a")), QByteArray("A"));
    EXPECT_EQ(tarvotest::readFile(tmp.file("b")), QByteArray("B"));

    EXPECT_EQ(FileCalls::renameNoReplace(tmp.file("a"), tmp.file("c")), 0);
    EXPECT_FALSE(QFileInfo::exists(tmp.file("a")));
    EXPECT_EQ(tarvotest::readFile(tmp.file("c")), QByteArray("A"));
    // The move above took "a" away, so this is the missing-source case, with a target name that is
    // free.
    EXPECT_EQ(FileCalls::renameNoReplace(tmp.file("a"), tmp.file("d")), ENOENT);
}

// A file system without the exclusive rename (FUSE refuses it with EINVAL): the exists-test
// fallback still never replaces and still moves to a free name.
TEST(FileCalls, FallbacksOnAFileSystemWithoutExclusiveRename)
{
    ExfatFuseVolume vol;
    if (!vol.ready()) GTEST_SKIP() << vol.why().toStdString();
    tarvotest::writeFile(vol.file("a"), "A");
    tarvotest::writeFile(vol.file("b"), "B");
    // The file system itself cannot do it; otherwise this test proves nothing.
    ASSERT_NE(::renameat2(AT_FDCWD, enc(vol.file("a")).constData(), AT_FDCWD, enc(vol.file("free")).constData(),
                          RENAME_NOREPLACE),
              0);
    // EINVAL says the flag itself was refused; a different error would mean that the call failed
    // for some unrelated reason.
    ASSERT_EQ(errno, EINVAL);

    EXPECT_EQ(FileCalls::renameNoReplace(vol.file("a"), vol.file("b")), EEXIST);
    EXPECT_EQ(tarvotest::readFile(vol.file("b")), QByteArray("B"));
    EXPECT_EQ(FileCalls::renameNoReplace(vol.file("a"), vol.file("c")), 0);
    EXPECT_FALSE(QFileInfo::exists(vol.file("a")));
    EXPECT_EQ(tarvotest::readFile(vol.file("c")), QByteArray("A"));
    EXPECT_EQ(FileCalls::renameNoReplace(vol.file("a"), vol.file("d")), ENOENT);
}

// Calls the exists-test variant by itself, so its rules are checked without a mount, also where
// the plain temporary folder supports the exclusive rename.
TEST(FileCalls, RenameAfterExistsTest)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("a"), "A");
    tarvotest::writeFile(tmp.file("b"), "B");
    ASSERT_EQ(::symlink("nowhere", enc(tmp.file("dangling")).constData()), 0);
    EXPECT_EQ(FileCalls::renameAfterExistsTest(tmp.file("a"), tmp.file("b")), EEXIST);
    EXPECT_EQ(FileCalls::renameAfterExistsTest(tmp.file("a"), tmp.file("dangling")), EEXIST);
    EXPECT_EQ(tarvotest::readFile(tmp.file("b")), QByteArray("B"));
    EXPECT_EQ(FileCalls::renameAfterExistsTest(tmp.file("a"), tmp.file("c")), 0);
    EXPECT_EQ(tarvotest::readFile(tmp.file("c")), QByteArray("A"));
    EXPECT_EQ(FileCalls::renameAfterExistsTest(tmp.file("a"), tmp.file("d")), ENOENT);
}

TEST(FileCalls, RenamesThatReplace)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("one/a"), "new");
    tarvotest::writeFile(tmp.file("two/b"), "old");
    // Source and target sit in different folders, so this one rename changes two folders' entries.
    EXPECT_EQ(FileCalls::renameDurably(tmp.file("one/a"), tmp.file("two/b")), 0);
    EXPECT_EQ(tarvotest::readFile(tmp.file("two/b")), QByteArray("new"));
    tarvotest::writeFile(tmp.file("two/c"), "c");
    EXPECT_EQ(FileCalls::renameReplacing(tmp.file("two/c"), tmp.file("two/b")), 0);
    EXPECT_EQ(tarvotest::readFile(tmp.file("two/b")), QByteArray("c"));
    EXPECT_EQ(FileCalls::renameReplacing(tmp.file("two/c"), tmp.file("two/b")), ENOENT);
}

TEST(FileCalls, Syncs)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("f"), "x");
    UniqueFd fd(FileCalls::openFile(tmp.file("f"), O_RDWR));
    ASSERT_TRUE(fd);
    EXPECT_EQ(FileCalls::syncFile(fd.get()), 0);
    EXPECT_EQ(FileCalls::syncData(fd.get()), 0);
    EXPECT_EQ(FileCalls::evict(fd.get()), 0);
    EXPECT_EQ(FileCalls::evictRange(fd.get(), 0, 4096), 0);
    EXPECT_EQ(FileCalls::syncFolder(tmp.path()), 0);
    EXPECT_EQ(FileCalls::syncParentFolder(tmp.file("f")), 0);
    EXPECT_EQ(FileCalls::syncFilesystem(tmp.path()), 0);
    // A path that cannot be opened must surface as an error number; a sync that silently did
    // nothing would look like success.
    EXPECT_EQ(FileCalls::syncFolder(tmp.file("missing")), ENOENT);
    EXPECT_EQ(FileCalls::syncFilesystem(tmp.file("missing")), ENOENT);
    EXPECT_EQ(FileCalls::syncFile(-1), EBADF);
    EXPECT_EQ(FileCalls::evict(-1), EBADF);
}

TEST(FileCalls, PreallocateKeepsTheSize)
{
    TempDir tmp;
    UniqueFd fd(FileCalls::openFile(tmp.file("pre"), O_RDWR | O_CREAT, 0644));
    ASSERT_TRUE(fd);
    EXPECT_EQ(FileCalls::preallocate(fd.get(), 8 << 20), 0);
    // The kernel's fallocate rejects a length of zero with EINVAL, so an empty file needs this
    // case to count as success.
    EXPECT_EQ(FileCalls::preallocate(fd.get(), 0), 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    // The reserved space must not show as file length, or a reader would see 8 MiB of zeros as
    // content.
    EXPECT_EQ(st.st_size, 0);
    EXPECT_GE(int64_t(st.st_blocks) * 512, int64_t(8 << 20)); // reserved, where supported
}

TEST(FileCalls, PreallocateReportsAFullDisk)
{
    TempDir tmp;
    QDir().mkpath(tmp.file("mnt"));
    if (::mount("tmpfs", enc(tmp.file("mnt")).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // Starts at a value that is neither success nor ENOSPC, so a failed open cannot pass the test.
    int err = -1;
    {
        // The inner block closes the descriptor before the unmount, which would otherwise fail as
        // busy. No assertion inside it may leave the test early, or the mount would stay.
        UniqueFd fd(FileCalls::openFile(tmp.file("mnt/big"), O_RDWR | O_CREAT, 0644));
        if (fd) err = FileCalls::preallocate(fd.get(), 64 << 20);
    }
    ::umount(enc(tmp.file("mnt")).constData());
    // The tmpfs holds 1 MiB and 64 MiB were asked for.
    EXPECT_EQ(err, ENOSPC);
}

TEST(FileCalls, IoPriority)
{
    ASSERT_TRUE(FileCalls::setIoPriorityBestEffort(6));
    // The arguments 1 and 0 ask for the calling thread's own priority.
    const long prio = ::syscall(SYS_ioprio_get, 1, 0);
    // The class sits above bit 13 and the level below it: best effort is class 2, so level 6 reads
    // as 16384 + 6 = 16390.
    EXPECT_EQ(prio, (2 << 13) | 6);
    // Leaves the thread at level 4 for the tests that run after this one.
    EXPECT_TRUE(FileCalls::setIoPriorityBestEffort(4));
}

TEST(FileCalls, RandomBytes)
{
    std::set<uint64_t> seen;
    for (int i = 0; i < 100; ++i) seen.insert(FileCalls::randomU64());
    EXPECT_EQ(seen.size(), 100u);
    unsigned char buf[4096] = {};
    FileCalls::randomBytes(buf, sizeof buf);
    int zeros = 0;
    for (unsigned char c : buf) zeros += c == 0;
    // Random data holds about 4096 / 256 = 16 zero bytes, so 100 leaves wide room for chance,
    // while a buffer left unfilled would count 4096.
    EXPECT_LT(zeros, 100);
}

TEST(FileCalls, ExistenceTests)
{
    TempDir tmp;
    ASSERT_EQ(::symlink("nowhere", enc(tmp.file("dangling")).constData()), 0);
    // The link itself exists but its target does not, which is where the two tests must differ.
    EXPECT_TRUE(FileCalls::existsNoFollow(tmp.file("dangling")));
    EXPECT_FALSE(FileCalls::exists(tmp.file("dangling")));
    EXPECT_TRUE(FileCalls::exists(tmp.path()));
    EXPECT_FALSE(FileCalls::existsNoFollow(tmp.file("none")));
}

TEST(FileCalls, UniqueFdClosesAndReleases)
{
    TempDir tmp;
    int raw = -1;
    {
        UniqueFd fd(FileCalls::openFolder(tmp.path()));
        raw = fd.get();
        UniqueFd moved(std::move(fd));
        // The moved-from object is read on purpose: it must be empty, or both destructors would
        // close the same number.
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(moved.get(), raw);
    }
    // The number is no longer open once the block ends, which shows that the moved-to object
    // closed it.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    UniqueFd kept(FileCalls::openFolder(tmp.path()));
    // After release the caller owns the descriptor, so it must still be open here and is closed by
    // hand.
    raw = kept.release();
    EXPECT_FALSE(kept.valid());
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);
    ::close(raw);
}
