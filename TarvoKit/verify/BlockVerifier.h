#pragma once
// The per-block verdict on one destination copy of one file. Bytes of the copy arrive from the
// uncached block reader and from the tap that watches the proxy renderer's reads, in any order,
// whole blocks or pieces, the same block possibly more than once; each complete block is hashed
// with XXH3-64 and compared with the hash taken from the card while copying. The verifier also
// remembers blocks whose verdict changed between two reads and the hash the disk gave for a wrong
// block, which the mismatch diagnosis needs.
//
// Every operation may be called from any thread; one mutex per verifier serialises them.

#include "copy/Manifest.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tarvo {

// A byte range of a destination file.
struct ByteRange {
    int64_t offset = 0;
    int64_t length = 0;

    ByteRange() = default;
    ByteRange(int64_t offset, int64_t length) : offset(offset), length(length) {}
    int64_t end() const { return offset + length; }
    bool operator==(const ByteRange&) const = default;
};

// The verdict on a whole file. `value` is the lowest mismatching block for `mismatch` and the
// length found on disk for `sizeDiffers`; 0 otherwise. Equal by kind and value.
struct BlockOutcome {
    enum class Kind { mismatch, sizeDiffers, verified, incomplete };

    Kind kind = Kind::incomplete;
    int64_t value = 0;

    static BlockOutcome mismatch(int64_t block) { return {Kind::mismatch, block}; }
    static BlockOutcome sizeDiffers(int64_t onDisk) { return {Kind::sizeDiffers, onDisk}; }
    static BlockOutcome verified() { return {Kind::verified, 0}; }
    static BlockOutcome incomplete() { return {Kind::incomplete, 0}; }

    bool isMismatch() const { return kind == Kind::mismatch; }
    bool isSizeDiffers() const { return kind == Kind::sizeDiffers; }
    bool isVerified() const { return kind == Kind::verified; }
    bool isIncomplete() const { return kind == Kind::incomplete; }
    // The payloads under their own names (meaningful only for their kind).
    int64_t block() const { return value; }
    int64_t onDisk() const { return value; }

    bool operator==(const BlockOutcome&) const = default;
};

class BlockVerifier {
public:
    // Verdict of one block.
    enum class State { missing, partial, verified, mismatch };

    // At most this many blocks are assembled from pieces at once.
    static constexpr size_t maxPartials = 8;

    // A half-open byte interval [first, second) within one block.
    using Interval = std::pair<int64_t, int64_t>;

    // What the diagnosis reads of a verifier, taken under its lock in one go.
    struct Snapshot {
        std::vector<State> states;
        std::vector<std::optional<uint64_t>> diskHashes;
        std::vector<int64_t> unstable; // ascending
    };

    explicit BlockVerifier(BlockManifest manifest);
    BlockVerifier(const BlockVerifier&) = delete;
    BlockVerifier& operator=(const BlockVerifier&) = delete;

    // The expected size, block size and block hashes; never changes.
    const BlockManifest& manifest() const { return manifest_; }

    // Bytes of the destination file found at `offset`. A count of 0 or less or a negative
    // offset is ignored; bytes past the file's recorded size are only counted.
    void feed(int64_t offset, const void* data, int64_t count);
    // A reader saw the destination file's length; a length other than the recorded size is kept
    // and decides the outcome from then on.
    void observeLength(int64_t length);
    // Both at once, under one hold of the lock (for readers that report the length with a read).
    void observeAndFeed(int64_t length, int64_t offset, const void* data, int64_t count);

    bool lengthObserved() const;
    // The length a reader found when it differs from the recorded size.
    std::optional<int64_t> sizeOnDisk() const;
    // Sum of the lengths of the verified blocks.
    int64_t verifiedBytes() const;
    // Every byte count ever fed, also bytes past the end and repeated bytes.
    int64_t fedBytes() const;

    // Byte ranges of the blocks not yet verified, adjacent blocks joined.
    std::vector<ByteRange> missingRanges() const;
    // The verdict on the file at this moment.
    BlockOutcome finish() const;

    // The hash the disk gave for a block in mismatch; absent for any other state or index.
    std::optional<uint64_t> diskHash(int64_t block) const;
    // Blocks whose verdict changed between two reads, ascending.
    std::vector<int64_t> unstableBlocks() const;
    // The state of one block (missing for an index outside the file).
    State state(int64_t block) const;
    Snapshot snapshot() const;

    // Sorts intervals by start (stable) and joins overlapping and touching ones.
    static std::vector<Interval> merge(std::vector<Interval> intervals);

private:
    struct Partial {
        std::vector<char> data;
        std::vector<Interval> covered;
        int64_t lastUse = 0;
    };

    // All below run with mutex_ held.
    void feedLocked(int64_t offset, const char* data, int64_t count);
    void observeLocked(int64_t length);
    void whole(int64_t block, uint64_t hash);
    void piece(int64_t block, int64_t offset, const char* data, int64_t count);
    void set(int64_t block, State state, std::optional<uint64_t> diskHash);
    BlockOutcome finishLocked() const;

    const BlockManifest manifest_;
    mutable std::mutex mutex_;
    std::vector<State> state_;
    std::vector<std::optional<uint64_t>> diskHashes_;
    std::map<int64_t, Partial> partials_;
    std::set<int64_t> unstable_;
    int64_t tick_ = 0;
    int64_t verified_ = 0;
    int64_t fed_ = 0;
    std::optional<int64_t> sizeOnDisk_;
    bool observed_ = false;
};

} // namespace tarvo
