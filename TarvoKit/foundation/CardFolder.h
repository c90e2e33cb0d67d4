#pragma once
// A card folder of a backup as a value: its path (for the texts), the folder held open and what
// the folder is known by. Whatever is made or written below it through the forms of IO that take
// one goes through the folder held open, never by the path: a symbolic link, another folder
// mounted on it or another disk put in its place since receives nothing.
//
// It is opened from its destination root, one step at a time, without following a link and
// without stepping onto another mount (RootDisks::openBelow): a card folder that is a link, or
// has one on the way below the root, or is another mount, is refused in the words of
// Msg::folderNoLongerTheCopy.
//
// Its identity is what the backup records with its run (the manifest's "folder" record), so that
// a Finish or an append can tell, before it trusts a record or writes anything, that the folder
// in front of it is the one the run wrote: the file system's id (the kernel's f_fsid, which the
// usual disk file systems derive from their UUID, the same after an unmount and a mount), the
// folder's inode and its birth time. A copy of the folder, another folder bind-mounted in its
// place, or the twin disk holding the same tree, differs in one of them. Where a file system does
// not keep an inode number on the disk (FAT, exFAT: numbers given anew at every mount), the inode
// is left out and the birth time alone tells the folder on that volume. An identity proves a
// folder only where it tells folders apart (FolderIdentity::tellsFoldersApart): a FUSE disk (exFAT,
// FAT or NTFS through their FUSE drivers) gives no file-system id and no birth time, so every
// folder on it is known by the same zeros, and its folders are never taken on that word.
//
// Values are cheap to copy (they share the descriptor); thread-safe to read.

#include "platform/FileCalls.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tarvo {

struct FolderIdentity {
    QString volume;         // "fsid:<16 hex digits>"
    uint64_t inode = 0;     // 0 where the file system keeps none
    int64_t bornSeconds = 0; // birth time; 0 and 0 where the file system keeps none
    uint32_t bornNanoseconds = 0;

    // The values alike; that proves nothing by itself (two identities that tell nothing are
    // alike): whether a folder is the one recorded is `proves`.
    bool operator==(const FolderIdentity&) const = default;

    // Whether this identity tells its folder from every other, then and later: a file-system id
    // (which volume) and a birth time (which folder on it: a copy put in its place, or any folder
    // made since, is born later). An inode number alone does not: it is given again to a folder
    // made after the first is gone. Where either is missing (zero), the folder is not proven by it.
    bool tellsFoldersApart() const;
    // Whether this identity, read from a folder now, proves it is the folder `recorded` was read
    // from: both tell folders apart and are alike. Two that tell nothing never match.
    bool proves(const FolderIdentity& recorded) const;

    // "<volume>/<inode>/<seconds>.<nanoseconds>", as recorded with a run.
    QString text() const;
    // The identity of a recorded text; none for a text that is not one.
    static std::optional<FolderIdentity> fromText(const QString& text);
    // The identity of an open folder (an O_PATH descriptor too); none when it cannot be told.
    static std::optional<FolderIdentity> of(int fd);
};

class CardFolder {
public:
    // The folder at `path` below the destination root `root` (`path` equal to `root` or inside
    // it). The root is the one held open for the backup when its engine keeps it
    // (RootDisks::openFolder), else opened by its path; below it no link is followed and no other
    // mount entered; with `make`, missing folders are made on the way. Throws IOError: a step
    // that is a link, no folder or another mount is Msg::folderNoLongerTheCopy(path); a path
    // outside the root is "open" EINVAL; else the failed open or mkdir.
    static CardFolder open(const QString& root, const QString& path, bool make = false);
    // A card folder of a backup (<root>/<date>/<card>) opened as open opens it, from its
    // destination root two folders above: the way an earlier backup's records are read from a disk
    // by a step that holds the disk's handle but not yet the folder.
    static CardFolder openCard(const QString& cardPath);
    // The claim of a new folder `name` in the folder `in`: an exclusive mkdir through the folder
    // held open, and the folder made opened from that same descriptor (no link followed, no other
    // mount entered), so that what the name leads to by path never takes the place of the folder
    // made. None when something of that name is there already (taken). Throws IOError: the failed
    // mkdir or open (Msg::folderNoLongerTheCopy for what is no folder of that disk).
    static std::optional<CardFolder> claim(const CardFolder& in, const QString& name);

    const QString& path() const { return path_; }
    const QString& root() const { return root_; }
    // The folder held open (O_PATH | O_DIRECTORY); -1 once let go.
    int fd() const;
    const FolderIdentity& identity() const { return identity_; }
    // The device and inode of the folder as it was opened (none when they could not be told):
    // known without asking its disk again.
    std::optional<FileCalls::FileId> fileId() const
    {
        return mounted_ ? std::optional<FileCalls::FileId>(mounted_->file) : std::nullopt;
    }

    // The text of Msg::folderNoLongerTheCopy(path) when the path, walked again from the root as
    // open walks it, no longer leads to this very folder (taken away, a link or another folder put
    // in its place, another disk mounted on it or its root); none while it does.
    std::optional<QString> replaced() const;
    // Throws IOError with the text of replaced() when there is one.
    void check() const;

    // The folder `relative` below this one, through the folder held open, by the same walk; with
    // `make`, missing folders are made on the way. Empty: this folder itself.
    UniqueFd openBelow(const QString& relative, bool make = false) const;
    // The path of `relative` below the folder, for texts.
    QString pathOf(const QString& relative) const;

    // Closes the folder held open, for this value and every copy of it: a run that has ended
    // holds no folder of its disks, which then unmount as the user expects. Only once nothing
    // goes through the value any more; its path, identity and replaced() stay as they are.
    void letGo() const;

private:
    struct Held;
    static CardFolder made(const QString& root, const QString& path, UniqueFd folder);

    QString root_;
    QString path_;
    std::shared_ptr<Held> held_;
    FolderIdentity identity_;
    // The folder and the mount it was reached through when it was opened.
    std::optional<FileCalls::MountedId> mounted_;
};

} // namespace tarvo
