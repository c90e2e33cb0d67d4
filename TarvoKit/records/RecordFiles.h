#pragma once
// The files a backup keeps in its card folder on a destination — reports and hash lists in
// "_REPORT", the ASC MHL history in "ascmhl" — are read back from disks that other computers and
// other people may have written. Everything here treats them as outside input: nothing is read
// through a symbolic link, nothing is read past a size no real card reaches, and nothing is ever
// written outside the card folder through a linked folder.

#include "foundation/Errors.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>

namespace tarvo {
class CardFolder;
}

namespace tarvo::RecordFiles {

// The largest report, hash list or ASC MHL file that is read: 256 MiB. A card of half a million
// files (far beyond the frame-per-file cards of cameras) writes a report of about 200 MB and an
// ASC MHL generation of about 200 MB; anything larger is not a record of ours, and holding it
// would only exhaust memory.
inline constexpr int64_t maxBytes = int64_t(256) << 20;

// The bytes of a record file. A symbolic link at the path is refused and not followed, a file
// beyond maxBytes is refused unread, and anything but a plain file is refused (a FIFO does not
// hang the read). Throws IOError; a refused link or size carries a sentence that says so.
// By path: for this computer's own copies of records (the support folder, tests); a destination's
// records are read through its card folder held, below.
QByteArray read(const QString& path);
// The bytes of the record file `relative` below the card folder held, read through it (no link on
// the way or at the name followed, no other mount entered): what the path leads to by now is never
// read. The same refusals and texts as read() by path.
QByteArray read(const CardFolder& folder, const QString& relative);

// True when the IOError of read() means there is no file: nothing at the path (or a missing
// folder on the way).
bool isMissing(const std::exception& error);

// True when a symbolic link stands at path (whatever it points at, or nothing). By path: for this
// computer's own files.
bool isLink(const QString& path);

// The error that refuses a symbolic link at path, in the words the readers and writers use.
IOError linkRefusal(const QString& path);

// Refuses a symbolic link standing at path (IOError naming it); anything else, a missing entry
// included, passes. By path: for this computer's own files.
void refuseLink(const QString& path);
// The same of `relative` below the card folder held, looked at through it: used before a file of
// the card folder is written or replaced. A link or another mount on the way is refused as
// IO::fileFacts refuses it.
void refuseLinkIn(const CardFolder& folder, const QString& relative);

// <card folder>/<name> as a folder of the card folder held itself, made through it when missing.
// A symbolic link there, even to a folder, is refused (IOError naming it) so that nothing written
// into the folder can land outside the card folder; a card folder whose path leads elsewhere by
// now gets nothing (IO::mkdirs with a CardFolder).
void ownFolder(const CardFolder& folder, const QString& name);

// The rethrow of a failed read of a record at `path` in the words of read(): a link refused, a
// file too large. `linked`: whether a link stands at the name.
[[noreturn]] void rethrowInWords(const IOError& e, const QString& path, const std::function<bool()>& linked);

} // namespace tarvo::RecordFiles
