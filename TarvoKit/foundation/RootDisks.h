#pragma once
// The disk that each destination root of a backup stood on when the backup was planned, for as
// long as the backup's engine keeps it: every folder made and every file written below such a
// root first checks that the root still is that disk. A disk unmounted during a job leaves its
// mount point behind as an empty folder on the system disk; without this check the records of
// the backup (card folders, report folders, hash lists, ASC MHL history, day reports) would be
// written there, onto the wrong disk, where nobody looks for them.
//
// Thread-safe; the checks take a short lock and one stat per root that holds the path. `inForce`
// is asked with the lock held: it must not come back here.

#include "platform/FileCalls.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo::RootDisks {

// The identity of the folder at root as it stands now, following a symbolic link to it (a mount
// point's own root folder when a disk is mounted there); none when nothing is there.
std::optional<FileCalls::FileId> of(const QString& root);

// Keeps `seen` as the identity that `root` must show for as long as the returned handle lives and
// `inForce` (when given) answers true: a finished job's engine may live on in the queue, and a disk
// plugged in again later may come back as another device. Several handles may name one root (two
// jobs on one disk); a root then passes while it shows any of their identities.
std::shared_ptr<const void> expect(const QString& root, const FileCalls::FileId& seen,
                                   std::function<bool()> inForce = {});

// Throws IOError (Msg::rootOnAnotherDisk) when `path` is a kept root or lies below one and that
// root, still there, now shows another identity than the one kept. A root that is gone is left to
// the caller, whose own open or mkdir then fails; with `rootMustExist` (a caller that would make
// the missing folders, the root among them) a gone root throws the same.
void check(const QString& path, bool rootMustExist = false);

// The same question of one root and the identity it showed when the backup was planned, for a
// caller that keeps the identity itself (a job whose engine no longer keeps its roots): the text
// of Msg::rootOnAnotherDisk when the root shows another identity or is gone, none while it is
// still that disk.
std::optional<QString> moved(const QString& root, const FileCalls::FileId& seen);

} // namespace tarvo::RootDisks
