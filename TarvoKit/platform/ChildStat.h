#pragma once
// Whether a folder's file system answers at all, asked from a child process. A thread of this
// process that stats a path on a FUSE file system (exFAT and NTFS disks, sshfs) whose daemon has
// taken the request and never answers can be neither cancelled nor killed, and a process that
// holds such a thread cannot end: one destination that hangs would keep the program alive after
// it quit. A child process stuck in its place is left on its own and ends when the disk answers.
// The child is made by the launcher process (platform/ChildLauncher.h), or by its spare while the
// launcher does not answer: a child forked from here would hold copies of all our files, and its
// end would wait on any other disk that hangs with one of them open. The launchers get half of a
// question's time to start its child; when neither has, the child is made here sharing this
// process's descriptor table (it copies none of our files, so its end closes none), with the rest
// of the time. A launcher that does not answer is never taken for a disk that does not.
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

// True when stat and statfs of the path both came back (found or not) within `within` seconds;
// false when they did not. Without a child process to ask (fork refused) the answer is true: the
// caller then asks the disk itself, as it would have without this check. A path that does not
// answer is marked, with its mount, in Unanswering; one that answers clears the marks that hold it.
bool answers(const QString& path, double within);

// True when the whole tree below the folder was listed from a child process (every folder read,
// every entry stat'ed, as a scan of the folder does) without any one step taking longer than
// `within` seconds; false when a step did not come back in time: the disk stopped answering
// somewhere in the tree. A listing that fails (a folder that cannot be opened) is an answer too.
// The time the whole tree takes is not bounded, only the silence: a large card on a slow reader
// is not a card that does not answer. Without a child process to ask the answer is true. A
// folder whose walk fell silent is marked, with its mount, in Unanswering.
bool walks(const QString& folder, double within);

// Removes the files from a child process: true when every removal came back (done, or the file
// was not there) within `within` seconds. When it did not, the child is left on its own and goes
// on once the disk answers, so that the files are gone then; nothing of this process waits for
// it. Without a child process (fork refused) nothing is removed and the answer is false: the
// caller never removes them itself, as its thread would wait for as long as the disk does not
// answer.
// The removal runs in a process of its own session: the end of this program (its launcher ends
// the children it started) does not end it, so a removal left waiting on a disk still removes the
// files once that disk answers.
bool removes(const QStringList& paths, double within);
// Waits up to `within` seconds for the removals left running to come back; the files of those
// still running then (each is removed once its disk answers), sorted. For the end of the program.
QStringList removalsLeft(double within);

// What a folder holds, listed from a child process: the names in it (hidden ones included), and
// for each of its first `inner` entries that is a folder (names that begin with a dot passed over)
// the names in that folder, in the order the file system gives them.
struct Listing {
    // false when a step of the listing did not come back within the bound of the step before
    bool answered = true;
    // none when the folder cannot be listed (or did not answer)
    std::optional<QStringList> top;
    QList<std::pair<QString, QStringList>> inner;
};

// Lists the folder as above from a child process, each step (a folder opened or read) within
// `within` seconds of the one before: a disk that answers stat but hangs in a listing holds no
// thread of this process. One that did not answer is marked, with its mount, in Unanswering.
// Without a child process to ask (fork refused) the answer is an unanswered listing: the caller
// never lists the folder itself.
Listing lists(const QString& folder, int inner, double within);

// What a read from a child process brought back: whether the file or device answered within the
// bound, and the bytes it gave (none when it could not be opened or read).
struct Bytes {
    bool answered = true;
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
// child process to ask (fork refused) the device is read here, as it would have been without
// this bound.
Bytes reads(const QString& path, int size, double within);

// Whether the device under the path's mount (found in the mount table by the path's text alone)
// answers a read of its first sector within `within` seconds (reads()); true for a mount without
// a device (a network share, a FUSE folder) and for a device this user may not read. A card reader
// that hangs below the file system answers stat and listings from what the file system keeps in
// memory, but no read that reaches the card: this is the question that finds it. A device that
// does not answer is marked, with its mount, in Unanswering.
bool deviceAnswers(const QString& path, double within, const SystemRoots& roots = {});

} // namespace tarvo::ChildStat
