#pragma once
// Looks below a card folder held as a value (foundation/CardFolder.h), for the code that finds,
// copies and lists proxies and checks a card folder before a commit; a single name's facts and a
// file's open are IO's forms that take a folder held (IO::fileFacts, IO::openForReading). Every call goes through
// the folder held open, one step at a time from it, never by a path: a link put on the way or at
// the name is never followed and no other mount is entered, so what a path leads to by now is never
// read. The caller makes each call inside its disk's handle (DiskHandle::ask), as every call on a
// destination.
//
// A `relative` path that is absolute or climbs out of the folder is IOError "open" EINVAL.

#include "foundation/Errors.h"
#include "platform/FileCalls.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarvo {
class CardFolder;
}

namespace tarvo::HeldReads {

// Every name that is not a folder below the folder `relative` of the card folder and every folder
// below it (a file, a link, a FIFO: each takes its name; links not followed, no other mount
// entered), as paths relative to `relative`, sorted.
// None for a folder that is not there. Throws IOError as fileFacts.
QStringList listFiles(const CardFolder& folder, const QString& relative);

// How the disk of the folder compares names that differ only in letter case (FileCalls::caseFold),
// asked in the folder that holds it (its date folder, opened from its root as CardFolder opens a
// folder), where a probe left by a run killed meanwhile is no file of any backup's. None when it
// cannot be told, or the folder is its root (nothing above it is the backup's to probe in).
std::optional<CaseFold> caseFoldBeside(const CardFolder& folder);

// Whether the folder is gone from its disk: removed, or its path, walked from its root as
// CardFolder walks it, leads to nothing (its disk unplugged, a folder above it moved away). A path
// that leads to something else (a link, another folder) is not "gone": the folder's own check
// refuses it in its own words.
bool gone(const CardFolder& folder);

// Whether `above`, a folder held, is the folder that holds `below` (below's ".." through its
// descriptor), by the one rule that proves a folder (FolderIdentity::proves). Where identities tell
// no folder apart (a FUSE disk: no file-system id, no birth time), that word is not taken; the two
// folders, both held open at this moment, are compared by what the kernel holds of each (device,
// inode and mount), which no other folder shares while both stay open. No path is walked.
bool holdsFolder(const CardFolder& above, const CardFolder& below);

} // namespace tarvo::HeldReads
