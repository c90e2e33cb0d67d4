#pragma once
// Whether each destination holds a copy of its own. Two destination folders on one file system
// can be made to share one file (a hard link from one disk's copy to the other's): read back
// destination by destination, each of them proves right, yet one damaged sector loses both. A
// copy this run wrote is known by the identity it was written with; a copy an earlier run left
// (a finish takes it over) is proven distinct here, by opening the copies of a file on every
// destination together and comparing their device and inode numbers, which two open files share
// only when they are the same file, on any file system.

#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"
#include "foundation/CardFolder.h"
#include "platform/FileCalls.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::OwnCopies {

struct Found {
    // Per folder, in order: the index of an earlier folder whose copy is this very file, or -1.
    QList<int> sameAs;
    // Per folder: the copy's identity where its file system keeps it for the file's life
    // (FileCalls::lastingId), so that a later read-back reads that very file only; none where the
    // copy could not be opened or the numbers do not last.
    QList<std::optional<FileCalls::FileId>> lasting;
    // Whether some folder's copy is another's.
    bool shared() const;
};

// The copies of `relative` in each of the card folders `folders` (as the run or the job holds
// them; none: a disk that takes no part), opened through the folder held, as the read-back opens
// a copy (no link followed, a regular file on its folder's own disk), and held open together. A
// copy that cannot be opened shares nothing here: the read-back says what is wrong with it. Each
// copy is opened through the handle of its folder's disk (`disks`, one per folder, in order); one
// whose disk does not answer counts as a copy that could not be opened.
Found of(const QList<std::optional<CardFolder>>& folders, const QList<DiskHandle>& disks, const QString& relative);

// The folders whose copy of one of `relatives` is another folder's copy: per folder, in order,
// the first such file (empty where every copy is its own). Each folder's copies are opened through
// the handle of its disk (`disks`, one per folder, in order; a stretch of files at a time); a disk
// that does not answer takes no part from then on (its read-back says what became of it).
QStringList sharedFiles(const QList<std::optional<CardFolder>>& folders, const QList<DiskHandle>& disks,
                        const QStringList& relatives);

} // namespace tarvo::OwnCopies
