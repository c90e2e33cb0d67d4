#pragma once
// The disk that each destination root of a backup stood on when the backup was planned, for as
// long as the backup's engine keeps it: every folder made and every file written below such a
// root first checks that the root still is that disk. A disk unmounted during a job leaves its
// mount point behind as an empty folder on the system disk, and another disk may be mounted in its
// place; without this check the records of the backup (card folders, report folders, hash lists,
// ASC MHL history, PDF and day reports, proxies) would be written there, onto the wrong disk,
// where nobody looks for them.
//
// A root is known by its folder and by the mount it is reached through (FileCalls::MountedId):
// a disk mounted at the same place later is another mount, even where it took the device number
// and root inode of the one that went. While a root is kept, the folder it showed is held open
// (an O_PATH descriptor, which reads nothing and keeps no disk busy with requests): the disk that
// went cannot hand its device number or mount id on to another one, and the part and temporary
// files this process removes below the root are removed through that folder, on the disk they
// were written to, never on one mounted in its place.
//
// Thread-safe; the checks take a short lock and one statx per root that holds the path, which
// asks no file system for attributes. `inForce` is asked with the lock held: it must not come
// back here.

#include "platform/FileCalls.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo::RootDisks {

// What a root is known by: its folder and the mount it is reached through.
using Disk = FileCalls::MountedId;

// The disk of the folder at root as it stands now, following a symbolic link to it (a mount
// point's own root folder when a disk is mounted there); none when nothing is there.
std::optional<Disk> of(const QString& root);

// Keeps `seen` as the disk that `root` must show for as long as the returned handle lives and
// `inForce` (when given) answers true: a finished job's engine may live on in the queue, and a disk
// plugged in again later may come back as another device. Several handles may name one root (two
// jobs on one disk); a root then passes while it shows any of their disks. The root's folder is
// held open from here until the handle goes, when it still shows `seen` now.
std::shared_ptr<const void> expect(const QString& root, const Disk& seen, std::function<bool()> inForce = {});

// Throws IOError (Msg::rootOnAnotherDisk) when `path` is a kept root or lies below one and that
// root, still there, now shows another disk than the one kept. A root that is gone is left to
// the caller, whose own open or mkdir then fails; with `rootMustExist` (a caller that would make
// the missing folders, the root among them) a gone root throws the same.
void check(const QString& path, bool rootMustExist = false);

// The same question of one root and the disk it showed when the backup was planned, for a caller
// that keeps the disk itself (a job whose engine no longer keeps its roots): the text of
// Msg::rootOnAnotherDisk when the root shows another disk or is gone, none while it is still
// that disk.
std::optional<QString> moved(const QString& root, const Disk& seen);

// The folder at `path` (O_PATH), opened through the innermost kept root that holds it, from the
// folder held open for it, one step at a time without following a symbolic link or entering
// another mount; with `make`, the folders missing below it are made on the way. First every kept
// root that holds the path must still be there and its disk (check with rootMustExist). None when
// no kept root holds the path, or the one that does is not held open: the caller then goes by the
// path. Throws IOError: that of check, Msg::folderNoLongerTheCopy for a step that is a link, no
// folder or on another mount, or the failed open or mkdir. (A card folder is no kept folder: its
// writers hold it as a CardFolder value.)
std::optional<UniqueFd> openFolder(const QString& path, bool make = false);

// The walk of openFolder by itself: the folder `relative` below the open folder `from` (reached
// at `fromPath`, for the texts), one step at a time without following a symbolic link or leaving
// the mount `from` is on; with `make`, the folders missing on the way are made. For a writer that
// holds a folder opened through openFolder and opens the folders below it once, not per file.
// An empty `relative` is `from` itself (a new descriptor of it). Throws IOError:
// Msg::folderNoLongerTheCopy for a step that is a link, no folder, ".." or on another mount, or
// the failed open or mkdir.
UniqueFd openBelow(int from, const QString& fromPath, const QString& relative, bool make = false);

// Removes the file at `path`, a part or temporary file this process wrote: below a kept root
// through the root's folder held open (on the disk it was written to, also after another disk was
// mounted at the root); below a kept root not held open only while the root still is its disk;
// elsewhere by its path. 0, or the errno of the removal (ENODEV: the root is another disk now and
// nothing was removed).
int removeFile(const QString& path);

} // namespace tarvo::RootDisks
