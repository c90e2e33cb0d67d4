#pragma once
// Questions put to a disk from a child process. A thread of this process that stats a path on a
// FUSE file system (exFAT and NTFS disks, sshfs) whose daemon has taken the request and never
// answers can be neither cancelled nor killed, and a process that holds such a thread cannot end:
// one destination that hangs would keep the program alive after it quit. A child process stuck in
// its place is left on its own and ends when the disk answers.
//
// Every question's child is made by a launcher process (platform/ChildLauncher.h), which holds
// none of our files, within the question's bound: the bound covers the start and the answer. A
// child that cannot be made (no launcher answers and none can be made) is never an answer: the
// question then counts as not answered, and the disk is not marked either way. A launcher that does
// not answer is never taken for a disk that does not.
#include "platform/Mounts.h"

#include <QByteArray>
#include <QString>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

namespace tarvo::ChildStat {

// How long a disk may take to answer before it counts as not answering: a disk that is merely
// slow (spinning up, a busy share) answers well within it.
inline constexpr double answerLimit = 5.0;

// What became of a question. Only `silent` says something against the disk: its child was
// started and the disk kept it waiting past the bound. `unasked` says nothing of the disk at all:
// no launcher served in time and none could be made, or the launcher could not fork the child.
enum class Reply {
    answered,   // the disk answered (found or not) within the bound
    silent,     // the child was started and the disk did not answer it within the bound
    unasked,    // no child could be asked
};

// Whether stat and statfs of the path both came back (found or not) within `within` seconds. A
// path that is silent is marked, with its mount, in Unanswering; one that answers clears the
// marks that hold it; an unasked one changes nothing.
Reply replyOf(const QString& path, double within);
// The same, true only when the disk answered: for a caller that merely must not touch a disk
// that may hang. One that tells the user about the disk asks replyOf.
bool answers(const QString& path, double within);

// True when the whole tree below the folder was listed from a child process (every folder read,
// every entry stat'ed, as a scan of the folder does) without any one step taking longer than
// `within` seconds; false when a step did not come back in time: the disk stopped answering
// somewhere in the tree. A listing that fails (a folder that cannot be opened) is an answer too.
// The time the whole tree takes is not bounded, only the silence: a large card on a slow reader
// is not a card that does not answer. False when no child could be asked. A folder whose walk
// fell silent is marked, with its mount, in Unanswering.
bool walks(const QString& folder, double within);
// The same with the three outcomes told apart.
Reply walkReplyOf(const QString& folder, double within);

// What a folder holds and what its file system says of itself, asked from a child process: the
// names in it (hidden ones included), and for each of its first `inner` entries that is a folder
// (names that begin with a dot passed over) the names in that folder, in the order the file system
// gives them, at most `nameCap` names each; its space and whether this user may write there.
struct Listing {
    // false when the listing did not come back within its bound, or no child could be asked
    bool answered = true;
    // which of the two it was when it did not
    Reply reply = Reply::answered;
    // none when the folder cannot be listed (or did not answer, or no names were asked for)
    std::optional<QStringList> top;
    QList<std::pair<QString, QStringList>> inner;
    // a folder held more names than were carried
    bool cut = false;
    // statfs of the folder; none when it failed
    std::optional<SpaceInfo> space;
    bool readOnly = false;   // the file system is mounted read-only
    bool writable = false;   // this user may write into the folder (and the file system takes writes)
};
inline constexpr int nameCap = 4096;

// One folder to list: its path and how many of its first entries are looked into; -1 asks for no
// names at all (only what the file system says of itself).
struct ListAsk {
    QString folder;
    int inner = 0;
};

// Lists every folder as above, each from a child process of its own, all at once and within one
// bound of `within` seconds for them all: N disks that do not answer cost one bound, not N. A
// disk that answers stat but hangs in a listing holds no thread of this process. One that did not
// answer is marked, with its mount, in Unanswering; one that could not be asked is not.
QList<Listing> lists(const QList<ListAsk>& folders, double within);
Listing lists(const QString& folder, int inner, double within);

// What a read from a child process brought back: whether the file or device answered within the
// bound, and the bytes it gave (none when it could not be opened or read).
struct Bytes {
    bool answered = true;
    Reply reply = Reply::answered;
    std::optional<QByteArray> bytes;
};

// Up to `size` bytes (at most 64 KiB) from the start of a file or block device, read past the page
// cache, from a child process. A card reader that hangs below the file system (the device itself
// stops answering, while the file system still answers stat and listings from what it keeps in
// memory) holds every read of the device that reaches it, and a thread of this process that
// makes one cannot end until the device answers. When no word came back within `within` seconds
// the answer is `answered == false`, the device is marked in Unanswering and its child is left on
// its own; while that child is still waiting, a new question about the same device is not asked
// again but answered at once as not answering. A device that answers clears its mark. Without a
// child to ask, not answered (nothing marked).
Bytes reads(const QString& path, int size, double within);

// Whether the device under the path's mount (found in the mount table by the path's text alone)
// answers a read of its first sector within `within` seconds (reads()); true for a mount without
// a device (a network share, a FUSE folder) and for a device this user may not read. A card reader
// that hangs below the file system answers stat and listings from what the file system keeps in
// memory, but no read that reaches the card: this is the question that finds it. A device that
// does not answer is marked, with its mount, in Unanswering; one that could not be asked is not.
bool deviceAnswers(const QString& path, double within, const SystemRoots& roots = {});
Reply deviceReplyOf(const QString& path, double within, const SystemRoots& roots = {});

// Files to remove on a disk that may not answer: the part files a given-up destination still holds.
struct Removal {
    // The folder they lie in, as the copy named it (for the words), and that folder as the copy
    // opened it when it started (kept open by the caller until removes() returns). The removal acts
    // on that very folder, never on what its path leads to now: after a disk was swapped at the same
    // place, another disk's files are never touched.
    QString folder;
    int folderFd = -1;
    // The files, relative to the folder.
    QStringList names;
    // The program's state folder: a removal that has not come back is recorded there, and the
    // record goes once the files are gone, so that the next start can name what was left (see
    // takeRemovalsLeft). Empty: not recorded.
    QString recordFolder;
};

// Removes the files from a child process: true when every removal came back (done, or the file
// was not there) within `within` seconds. When it did not, the child goes on on its own, also
// after the program ended (it finishes its work, in a session of its own), so that the files are
// gone once the disk answers; nothing of this process waits for it. Below the folder, only
// folders of the same disk are gone through and no link is followed. Without the folder's
// descriptor, or without a child, nothing is removed and the answer is false: the caller never
// removes them itself, as its thread would wait for as long as the disk does not answer.
bool removes(const Removal& removal, double within);
// Waits up to `within` seconds for the removals left running to come back; the files of those
// still running then (each is removed once its disk answers), sorted. For the end of the program.
QStringList removalsLeft(double within);

// A removal an earlier run of the program left waiting on its disk, as its record says.
struct RemovalLeft {
    QString folder;
    QStringList names;
    bool operator==(const RemovalLeft&) const = default;
};
// The records of removals that earlier runs (processes no longer running) left without their
// word, removed once read: each is said once. Sorted by folder.
QList<RemovalLeft> takeRemovalsLeft(const QString& recordFolder);

} // namespace tarvo::ChildStat
