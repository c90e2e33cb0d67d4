#pragma once
// What the kernel knows of a path without asking its disk, as the doors follow paths to their disks
// (not for use outside the door): descriptors that name places (O_PATH), opened from the kernel's
// cache of names alone; the mount a descriptor stands on; the names of paths. One step the cache
// could not take (stepOn) does ask its file system: the walk makes it on that disk's door.
#include "platform/Mounts.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace tarvo::DoorPlaces {

// Whether `path` is `root` or lies below it (plain comparison of the texts).
bool under(const QString& path, const QString& root);
// The path made absolute and clean, by its text alone.
QString cleaned(const QString& path);
std::optional<DeviceNumber> rootDevice(const std::vector<MountEntry>& table);
// Whether the mount is of the machine's own root file system.
bool onRootFs(const MountEntry& mount, const std::vector<MountEntry>& table);
// The path of a place within its file system: where a bind mount of a root file system folder
// leads, in the root file system's own names.
QString pathInFs(const MountEntry& mount, const QString& real);
// The key of a disk's door: its device.
QString diskKey(const MountEntry& mount);

// An O_PATH descriptor: a place in the tree that names it, not opened for reading; no disk is
// asked to make one nor to close it.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset(o.fd_);
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

Fd rootFd();
// Told of every descriptor the doors' walk opens, at once and with it still open: how the tests
// count what a walk opens, and hold a walk inside its step. None outside the tests.
using OpenedHook = void (*)(int fd);
void setOpenedHook(OpenedHook hook);
// Tells the hook of a descriptor opened by the walk (the opens below tell it themselves).
void opened(int fd);
// Opens `rel` below `dir`, following links (unless told not to at its end), only from what the
// kernel already holds in its cache of names: fails with EAGAIN where a step would have to ask a
// file system, so it never waits on a disk.
int openCached(int dir, const QByteArray& rel, bool follow = true);
// The path the kernel names a descriptor by, and its mount: read from the kernel's own records of
// the descriptor, never from the disk.
QByteArray pathOfFd(int fd);
int mountIdOfFd(int fd);
std::optional<MountEntry> mountOfFd(int fd, const std::vector<MountEntry>& table);
// The id of a descriptor's mount that is never given to another mount; 0 when the kernel does not
// say. The same of the mount at a mount point, from the cache of names alone.
quint64 uniqueMountOf(int fd);
quint64 uniqueMountAt(const QString& mountPoint);

// One step the cache of names could not take, made on the file system: `rel` below `dir`, a link
// at its end not followed but read.
struct Step {
    int fd = -1;
    bool link = false;
    QByteArray target;
    int error = 0;
};

Step stepOn(int dir, const QByteArray& rel);
QByteArray below(const QByteArray& dir, const QByteArray& rel);
// The names of a path, without empty ones and ".".
QList<QByteArray> namesOf(const QByteArray& path);

} // namespace tarvo::DoorPlaces
