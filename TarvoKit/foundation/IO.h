#pragma once
// File operations that every engine part relies on — folder creation, the file-system type of a
// path, page-aligned buffers, new-file and durable whole-file writes — and the size, rate and
// hexadecimal texts shown to users. Failed calls throw the errors of foundation/Errors.h.
//
// Nothing here keeps state or starts a thread; every function may be called from any thread at the
// same time. The forms that take a path make and write by that path: they are for this program's
// own local folders (the support folder, local report copies, temporary folders). Whatever is made
// or written below a card folder or a day folder on a destination goes through the forms that take
// the folder as a value (CardFolder), through the folder held open, never by a path that may lead
// elsewhere by then: a call shows which folder it writes in.

#include "foundation/Errors.h"
#include "platform/FileCalls.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace tarvo {

class CardFolder;

// Releases memory from IO::allocateAligned in a std::unique_ptr.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

namespace IO {

// Creates the folder and every missing parent (mode 0755), by its path. An existing folder is
// success; a non-folder in the way is IOError "mkdir" with EEXIST. Throws IOError.
void mkdirs(const QString& path);

// Creates `path` and the missing folders between `base` and it, but never `base` itself or
// anything above it: `base` (a destination, a card folder, a day folder) must still be there.
// A disk unmounted meanwhile leaves its mount point missing, or empty on the system disk; a
// plain mkdirs would build the folders again there and write the backup's records onto the
// wrong disk. A missing `base`, also one that vanishes while the folders are made, is an
// IOError whose message says so, and so is a destination root kept in RootDisks that holds `path`
// and no longer is the disk it was when the backup was planned (RootDisks::check); `path` outside
// `base` is IOError "mkdir" with EINVAL; the rest as mkdirs. `path` equal to `base` only checks
// that it is a folder.
void mkdirsBelow(const QString& base, const QString& path);

// The kernel's type name of the file system that holds path ("ext4", "vfat", "exfat", "tmpfs",
// …), or "?" when it cannot be told (for example, the path does not exist).
QString filesystemType(const QString& path);

// The same, read from the given mountinfo file (for tests).
QString filesystemType(const QString& path, const QString& mountinfoPath);
// The same of the disk a folder held lies on (a card folder of a destination): told by the
// folder's device, asked of the descriptor held, with no path walked.
QString filesystemType(const CardFolder& folder);

// A writable buffer of `size` bytes aligned to the page size, not cleared; the caller releases it
// with std::free. A buffer of 2 MiB or more is aligned to a large page and asks to lie on large
// pages. Running out of memory stops the process.
void* allocateAligned(size_t size);

// Creates the file with the given contents durably and never replaces anything: an existing
// target (before or at the final rename) is FileExists. Throws FileExists or IOError. The parent
// folder must exist.
void writeFileNew(const QString& path, const QByteArray& contents);

// Moves source to target only when the target name is free, so that several writers placing
// files into one folder never overwrite each other: a name taken before or at the rename (even by
// a dangling link) is FileExists with the target path; any other failure is IOError "rename"
// with the target path. Where the file system has no exclusive rename, the target is tested first
// and then renamed plainly.
void renameNoReplace(const QString& source, const QString& target);

// Opens the file at `path` with `flags` (O_CREAT and the like) and `mode` for a writer that
// writes it itself (a tool handed the descriptor, a probe), by its path. Throws IOError.
UniqueFd openForWriting(const QString& path, int flags, mode_t mode = 0644);

// Moves source to target, replacing whatever stood there, in one step. Throws IOError "rename"
// with the target path.
void renameReplacing(const QString& source, const QString& target);

// Writes the contents durably and replaces whatever stood at path in one step. Throws IOError.
// The parent folder must exist.
void writeFileDurably(const QString& path, const QByteArray& contents);

// The same writes below a card folder held as a value (foundation/CardFolder.h), `relative` a path
// inside it ("_REPORT/x.pdf"): the folders on the way are opened from the folder held open, one
// step at a time, without following a link or entering another mount, and a link at the name is
// never followed. The folder's path must still lead to that very folder (CardFolder::check) before
// anything is made, and again before a written file takes its name: a card folder that a link,
// another folder or another disk stands in place of by then gets nothing, the IOError says so in
// the words of Msg::folderNoLongerTheCopy, and nothing is written where the path leads. Otherwise
// as the forms by path above; a relative path that is empty, absolute or climbs out is "open"
// EINVAL. mkdirs makes the missing folders of `relative` (empty: only checks the folder).
void mkdirs(const CardFolder& folder, const QString& relative);
void writeFileNew(const CardFolder& folder, const QString& relative, const QByteArray& contents);
void writeFileDurably(const CardFolder& folder, const QString& relative, const QByteArray& contents);
void renameNoReplace(const CardFolder& folder, const QString& source, const QString& target);
void renameReplacing(const CardFolder& folder, const QString& source, const QString& target);
UniqueFd openForWriting(const CardFolder& folder, const QString& relative, int flags, mode_t mode = 0644);

// Removes the file `relative` below the card folder, through the folder held open (a part file of
// ours that is not to stay): never a file a path leads to elsewhere by then. 0, or the errno of
// the removal (or of the folder's open). Never throws.
int removeFile(const CardFolder& folder, const QString& relative);

// Whether a file name is one of the hidden temporary names the writers above make beside their
// targets: ".<name>.<12 hexadecimal digits>.tmp" or ".<name>.<12 hexadecimal digits>.new.tmp".
bool isTemporaryName(const QString& fileName);

// Removes, from the folder `relative` below the card folder (never below it, never through a
// link, only while the card folder still is that folder), the plain files whose names are
// temporary names of these writers: what a writer killed between its write and its rename left.
// Only for a folder no writer of this program is writing into now (its card-folder locks held).
// Returns the paths removed; one that cannot be removed is passed over. Never throws.
QStringList removeLeftTemporaries(const CardFolder& folder, const QString& relative);

// Whether a read goes through a symbolic link standing at the path itself.
enum class Links { follow, refuse };

// Reads a whole plain file, such as a record on a disk from elsewhere, of at most maxBytes. The
// open never waits (a FIFO under the name cannot hang it) and anything but a plain file is
// refused with op "read" and EISDIR (a folder) or EINVAL (a FIFO, device or socket). A file
// larger than maxBytes, also one that grows past it during the read, is refused with op "read"
// and EFBIG before more than maxBytes + 64 KiB are held. With Links::refuse a symbolic link at
// the path is never followed: op "open" and ELOOP. Throws IOError with op "open", "stat" or "read".
QByteArray readRegularFile(const QString& path, int64_t maxBytes, Links links = Links::follow);
// The same of the file `relative` below a card or date folder held as a value, opened through the
// folder held (no link on the way or at the name followed, no other mount entered): what its path
// leads to by now is never read. A link at the name is op "open" and ELOOP; a device, FIFO or
// socket is refused before it is opened. Inside a call whose job gave the folder's disk up (a
// door's call, a reader's thread: DoorStep::stillAsked), each step stops before its next call on
// the disk, the walk's as much as the look, the open and every read, with IOError ECANCELED (as
// IOError::stopIfGivenUp): nothing follows a call that was held past its bound once it is back.
// The same holds for every form below that takes a folder held.
QByteArray readRegularFile(const CardFolder& folder, const QString& relative, int64_t maxBytes);
// The plain file `relative` below the folder held, opened for reading as readRegularFile opens it
// (the same refusals), for a reader that reads it in its own way (a history file streamed).
UniqueFd openForReading(const CardFolder& folder, const QString& relative);

// What stands at a name below a card or date folder held, as the name itself is (a link is told
// as a link, never followed).
struct FileFacts {
    enum class Kind { file, folder, link, other };
    Kind kind = Kind::other;
    int64_t size = 0;
    int64_t modifiedNs = 0; // the modification time, nanoseconds since the epoch
    bool isFile() const { return kind == Kind::file; }
};
// The facts of `relative` below the folder held, looked at through it (no link on the way
// followed, no other mount entered, a relative path that climbs out refused): what its path leads
// to by now is never looked at. None when nothing is there (nor the folders on the way). Throws
// IOError: Msg::folderNoLongerTheCopy for a link or another mount on the way, else the failed
// look ("stat"); an empty, absolute or climbing path is "open" EINVAL.
std::optional<FileFacts> fileFacts(const CardFolder& folder, const QString& relative);
// The names in the folder `relative` below the folder held ("" or ".": that folder itself),
// "." and ".." left out, in the order the disk gives them, reached by the same walk. Throws
// IOError: the walk's, or "opendir" / "readdir".
QStringList listFolder(const CardFolder& folder, const QString& relative);

} // namespace IO

// Decimal byte sizes (1 KB = 1000 bytes), the same in every locale.
// Two decimals: 999 → "999 B", 1000 → "1.00 KB", 1500000 → "1.50 MB".
QString formatBytes(int64_t bytes);
// At most one decimal below 10, none above: 1500 → "1.5 KB", 1000 → "1 KB", 999999 → "1000 KB".
QString formatBytesShort(int64_t bytes);
// Three significant digits: 1234 → "1.23 KB", 12345 → "12.3 KB", 999999 → "1.00 MB".
QString formatBytes3(int64_t bytes);
// Decimal megabytes per second without decimals ("150 MB/s") of bytes moved over seconds;
// "under 1 MB/s" when bytes moved but the rate rounds to 0; noRateText() when there is nothing to
// measure (no bytes moved, or seconds not > 0): "0 MB/s" would claim a measurement.
QString formatRate(int64_t bytes, double seconds);
// The same for a rate measured over the last seconds (a live row): noRateText() while nothing is
// measured yet or nothing moves (not > 0, or not a number), as for a card or disk that is silent.
QString formatLiveRate(double bytesPerSecond);
// What stands in a rate's place when there is none: "—".
QString noRateText();
// formatRate for a file that is stored (the text and HTML reports of a card, the verification
// report): the same rate, and "-" (U+002D) where there is none, as those files have always
// written it; the window keeps noRateText().
QString formatStoredRate(int64_t bytes, double seconds);
// Exactly 16 lower-case hexadecimal digits.
QString hex64(uint64_t value);

} // namespace tarvo
