#pragma once
// Reading a destination copy back from the disk for its block verifier: only the blocks the
// verifier still lacks, one block at a time at block boundaries, past the page cache (O_DIRECT;
// where the file system refuses it, each block's cached pages are dropped before it is read). A
// mismatch found in the first pass earns one more pass before the file is judged, so that a block
// that read wrong once and right the second time ends verified and is remembered as unstable.

#include "copy/Plan.h"
#include "foundation/CardFolder.h"
#include "platform/FileCalls.h"
#include "verify/BlockVerifier.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tarvo::BlockReads {

// What a test does to the block reads: a disk that stops answering or changes under the reader,
// a file system that refuses direct I/O. Production reads have none (null).
class ReadFaults {
public:
    virtual ~ReadFaults() = default;
    // Before every block read of path, in both passes, outside any lock; may block, or change
    // the file or block.
    virtual void beforeBlockRead(const QString& /*path*/) {}
    // true: read as on a file system that refuses O_DIRECT.
    virtual bool refuseDirect() const { return false; }
};

struct Completion {
    BlockOutcome outcome;
    // Some block was read in this call while reads of the file could not be shown to bypass the
    // page cache: the bytes compared may have come from memory rather than from the disk.
    bool throughCache = false;
};

// One file opened so that its reads come from the disk: O_DIRECT where the file system allows it,
// else buffered reads around which the file's cached pages are dropped.
class DiskReader {
public:
    // Opens the copy written at `place` (openCopy). Throws IOError: the message that the copy is
    // no longer the one written, or "open".
    static DiskReader copy(const struct CopyPlace& place, bool direct);
    // Opens a file that outside input names, relative to the folder held open `folderFd` (reached
    // at `base`, which only names the file in errors): no symbolic link below the folder is
    // followed, the path cannot leave it, the open never waits, and anything but a plain file is
    // refused. Throws IOError "open" (ELOOP for a link, EXDEV for a path that leaves the folder,
    // EINVAL for a FIFO, device, socket or folder).
    static DiskReader beneath(int folderFd, const QString& base, const QString& relative, bool direct);

    // Reads up to `size` bytes at `offset` into an aligned buffer, continuing after short reads;
    // fewer only at the end of the file. Throws IOError "read".
    int64_t read(char* buffer, int64_t size, int64_t offset);
    int fd() const { return fd_.get(); }
    // Some bytes were read through the page cache (after dropping it).
    bool buffered() const { return buffered_; }

private:
    DiskReader(const QString& path, UniqueFd fd, bool direct);

    QString path_;
    UniqueFd fd_;
    bool direct_ = false;
    bool openedDirect_ = false;
    bool buffered_ = false;
};

// Where a destination copy was written: its card folder as the run holds it open, its path below
// it, and the identity of the copy itself (none: not known). The folder's path only names the copy
// in texts: what it leads to by now (a link, another folder or disk put in its place) is never
// read. `written` is the identity of the card folder as it was when the copy was written: the
// folder held must still be that one (a descriptor closed when its run ended and given to another
// folder since is refused).
struct CopyPlace {
    QString folder;
    std::optional<CardFolder> held;
    QString relative;
    std::optional<FileCalls::FileId> written;
    std::optional<FileCalls::FileId> copy;

    QString path() const { return folder + QLatin1Char('/') + relative; }
    // The copy `relative` in the card folder `held`.
    static CopyPlace in(const CardFolder& held, const QString& relative,
                        const std::optional<FileCalls::FileId>& copy = std::nullopt);
    // The file at path, its folder opened and held here once (no identity known): for a caller
    // that is handed a path alone.
    static CopyPlace of(const QString& path);
};

// Opens the copy at `place` for reading it back, through the folder held (FileCalls::openCopyAt):
// no link followed, a regular file on the folder's own disk, that very file where its identity is
// known; `direct` asks for O_DIRECT. Refused (otherFolder) once the folder's path, walked again
// from its root as CardFolder::replaced walks it, leads elsewhere: the copy is never read from
// what stands there, and not judged as the copy the report names either. A place with no folder
// held is refused (EBADF).
FileCalls::CopyFd openCopy(const CopyPlace& place, bool direct);

// Reads every block of the copy at `place` that `verifier` has not verified yet and feeds it;
// only the copy that was written is read (DiskReader::copy).
// `beforeBlock` (optional) is asked before every block read and stops the call with false;
// `isCancelled` (optional) is asked before every block read and stops it with true; `progress`
// (optional) gets the byte count of every read; `faults` is null outside tests. Runs on the
// caller's thread.
// Throws IOError (op "open", "stat" or "read") or CancelledError (foundation/Errors.h) when stopped;
// the verifier keeps whatever it learned before.
Completion complete(const CopyPlace& place, BlockVerifier& verifier,
                    const std::function<bool()>& beforeBlock,
                    const std::function<bool()>& isCancelled,
                    const std::function<void(int64_t)>& progress, ReadFaults* faults = nullptr);
// The same for the copy at path (CopyPlace::of).
Completion complete(const QString& path, BlockVerifier& verifier,
                    const std::function<bool()>& beforeBlock,
                    const std::function<bool()>& isCancelled,
                    const std::function<void(int64_t)>& progress, ReadFaults* faults = nullptr);

// The per-file result the reports store for an outcome.
DestFileResult result(const BlockVerifier& verifier, const BlockOutcome& outcome);

} // namespace tarvo::BlockReads
