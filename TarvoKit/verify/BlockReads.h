#pragma once
// Reading a destination copy back from the disk for its block verifier: only the blocks the
// verifier still lacks, one block at a time at block boundaries, past the page cache (O_DIRECT;
// where the file system refuses it, each block's cached pages are dropped before it is read). A
// mismatch found in the first pass earns one more pass before the file is judged, so that a block
// that read wrong once and right the second time ends verified and is remembered as unstable.

#include "copy/Plan.h"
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
    // Opens a destination copy; `direct` asks for O_DIRECT. Throws IOError "open".
    DiskReader(const QString& path, bool direct);
    // Opens the copy `relative` written into the card folder `folder` (FileCalls::openCopy): no
    // link followed, a regular file on the folder's own disk, in the folder `written` names when
    // given. Throws IOError: the message that the copy is no longer the one written, or "open".
    // With `copy` given (the copy's identity as it was written), only that very file is read:
    // another one under its name, a hard link to another copy among them, is refused the same way.
    static DiskReader copy(const QString& folder, const QString& relative,
                           const std::optional<FileCalls::FileId>& written, bool direct,
                           const std::optional<FileCalls::FileId>& copy = std::nullopt);
    // Opens a file that outside input names, relative to a folder: no symbolic link below the
    // folder is followed, the path cannot leave it, the open never waits, and anything but a
    // plain file is refused. Throws IOError "open" (ELOOP for a link, EXDEV for a path that
    // leaves the folder, EINVAL for a FIFO, device, socket or folder).
    static DiskReader beneath(const QString& base, const QString& relative, bool direct);
    // The same below a folder held open (its descriptor), for one who opens many files in it:
    // base only names the file in errors.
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

// Where a destination copy was written: its card folder, its path below it, the identity of the
// card folder as it was when the copy was written, and that of the copy itself (none: not known).
struct CopyPlace {
    QString folder;
    QString relative;
    std::optional<FileCalls::FileId> written;
    std::optional<FileCalls::FileId> copy;

    QString path() const { return folder + QLatin1Char('/') + relative; }
    // The folder and last name of a path, with no identity known.
    static CopyPlace of(const QString& path);
};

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
