#pragma once
// Reading a destination copy back from the disk for its block verifier: only the blocks the
// verifier still lacks, one block at a time at block boundaries, past the page cache (O_DIRECT;
// where the file system refuses it, each block's cached pages are dropped before it is read). A
// mismatch found in the first pass earns one more pass before the file is judged, so that a block
// that read wrong once and right the second time ends verified and is remembered as unstable.

#include "copy/Plan.h"
#include "verify/BlockVerifier.h"

#include <QString>

#include <cstdint>
#include <functional>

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

// Reads every block of `path` that `verifier` has not verified yet and feeds it.
// `beforeBlock` (optional) is asked before every block read and stops the call with false;
// `isCancelled` (optional) is asked before every block read and stops it with true; `progress`
// (optional) gets the byte count of every read; `faults` is null outside tests. Runs on the
// caller's thread.
// Throws IOError (op "open", "stat" or "read") or CancelledError (foundation/Errors.h) when stopped;
// the verifier keeps whatever it learned before.
Completion complete(const QString& path, BlockVerifier& verifier,
                    const std::function<bool()>& beforeBlock,
                    const std::function<bool()>& isCancelled,
                    const std::function<void(int64_t)>& progress, ReadFaults* faults = nullptr);

// The per-file result the reports store for an outcome.
DestFileResult result(const BlockVerifier& verifier, const BlockOutcome& outcome);

} // namespace tarvo::BlockReads
