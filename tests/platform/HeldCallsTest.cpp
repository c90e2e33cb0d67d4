// Which files the threads of this process wait on, read from /proc: a call on a descriptor, on an
// absolute path and on a path below a folder's descriptor each name their file and its mount;
// threads that wait on a pipe or a lock name none. A FIFO stands in for a disk that does not
// answer: a read of it, and its opening, wait until the test writes to it.
#include "platform/HeldCalls.h"

#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarvo;

namespace {

bool mkfifoAt(const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

bool listed(const std::vector<HeldCalls::Held>& held, const QString& path)
{
    return std::any_of(held.begin(), held.end(), [&](const HeldCalls::Held& h) { return h.path == path; });
}

} // namespace

TEST(HeldCalls, EachThreadWaitingOnAFileNamesItsFileAndMountAndNoOtherThreadIsListed)
{
    tarvotest::TempDir tmp;
    const QString byFd = tmp.file("read-fifo"), byPath = tmp.file("open-fifo"), below = tmp.file("below-fifo");
    ASSERT_TRUE(mkfifoAt(byFd) && mkfifoAt(byPath) && mkfifoAt(below));

    // A read of a FIFO this thread also holds for writing waits for data.
    const int readFd = ::open(QFile::encodeName(byFd).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(readFd, 0);
    const int folderFd = ::open(QFile::encodeName(tmp.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);

    std::thread reader([&] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(readFd, &c, 1);
    });
    // Opening a FIFO for reading waits for a writer: once by its absolute path, once by its name
    // below the folder's descriptor.
    std::thread opener([&] {
        const int fd = ::open(QFile::encodeName(byPath).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
    std::thread openerBelow([&] {
        const int fd = ::openat(folderFd, "below-fifo", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
    // Neither a pipe nor a lock is a disk.
    std::thread pipeReader([&] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(pipeFds[0], &c, 1);
    });
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
    });

    std::vector<HeldCalls::Held> held;
    const bool all = tarvotest::pollUntil(
        [&] {
            held = HeldCalls::now();
            return listed(held, byFd) && listed(held, byPath) && listed(held, below);
        },
        60000);
    EXPECT_TRUE(all) << HeldCalls::describe(held).toStdString();
    EXPECT_EQ(held.size(), 3u) << HeldCalls::describe(held).toStdString();
    for (const HeldCalls::Held& h : held) {
        EXPECT_FALSE(h.mount.mountPoint.isEmpty()) << h.path.toStdString();
        EXPECT_TRUE(h.path.startsWith(h.mount.mountPoint)) << h.path.toStdString();
        EXPECT_NE(h.thread, 0);
    }
    const QString line = HeldCalls::describe(held);
    if (!held.empty()) {
        EXPECT_TRUE(line.contains(QStringLiteral("the disk at ") + held.front().mount.mountPoint)) << line.toStdString();
        for (const QString& path : {byFd, byPath, below}) EXPECT_TRUE(line.contains(path)) << line.toStdString();
    }

    // Every thread is let go.
    const char byte = 'x';
    EXPECT_EQ(::write(readFd, &byte, 1), 1);
    for (const QString& path : {byPath, below}) {
        const int w = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        if (w >= 0) ::close(w);
    }
    EXPECT_EQ(::write(pipeFds[1], &byte, 1), 1);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_all();
    for (std::thread* t : {&reader, &opener, &openerBelow, &pipeReader, &waiter}) t->join();
    for (int fd : {readFd, folderFd, pipeFds[0], pipeFds[1]}) ::close(fd);
    EXPECT_TRUE(HeldCalls::now().empty()) << HeldCalls::describe(HeldCalls::now()).toStdString();
}

TEST(HeldCalls, TheLineNamesEachDiskOnceWithItsFiles)
{
    HeldCalls::Held a, b, c;
    a.path = QStringLiteral("/media/u/DEST_H/R001/C0004.MP4.part");
    a.mount.mountPoint = QStringLiteral("/media/u/DEST_H");
    a.mount.source = QStringLiteral("/dev/sdc1");
    a.mount.fsType = QStringLiteral("fuseblk");
    b = a;
    b.path = QStringLiteral("/media/u/DEST_H/R001");
    c.path = QStringLiteral("/mnt/share/x");
    c.mount.mountPoint = QStringLiteral("/mnt/share");
    c.mount.source = QStringLiteral("server:/x");
    c.mount.fsType = QStringLiteral("nfs4");
    EXPECT_EQ(HeldCalls::describe({}), QString());
    EXPECT_EQ(HeldCalls::describe({a, b}),
              QStringLiteral("the process ends only once this disk answers: the disk at /media/u/DEST_H (/dev/sdc1, "
                             "fuseblk) (waiting on /media/u/DEST_H/R001/C0004.MP4.part, /media/u/DEST_H/R001)"));
    const QString two = HeldCalls::describe({a, c, b});
    EXPECT_TRUE(two.startsWith(QStringLiteral("the process ends only once these disks answer: the disk at /media/u/DEST_H")))
        << two.toStdString();
    EXPECT_TRUE(two.contains(QStringLiteral("; the disk at /mnt/share (server:/x, nfs4) (waiting on /mnt/share/x)")))
        << two.toStdString();
}
