/*
 * Turns bytes of a copy, arriving in any order and size, into one verdict per block and from those
 * a verdict on the file. A feed is cut at block boundaries: a segment covering its block is hashed
 * in place, while a smaller one is gathered in a buffer until the block is complete, and both end
 * in the same comparison with the manifest. State changes go through one setter, which keeps the
 * verified byte total in step. Public methods take the mutex once and the private ones rely on it
 * being held, since locking a std::mutex again on the same thread is undefined.
 */
#include "verify/BlockVerifier.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace tarvo {

// The vectors are sized from the member manifest_, not from the parameter, which has been moved
// from by then; this needs manifest_ to stay declared before them.
BlockVerifier::BlockVerifier(BlockManifest manifest)
    : manifest_(std::move(manifest))
    , state_(manifest_.blocks.size(), State::missing)
    , diskHashes_(manifest_.blocks.size())
{
}

void BlockVerifier::feed(int64_t offset, const void* data, int64_t count)
{
    std::lock_guard<std::mutex> hold(mutex_);
    feedLocked(offset, static_cast<const char*>(data), count);
}

void BlockVerifier::observeLength(int64_t length)
{
    std::lock_guard<std::mutex> hold(mutex_);
    observeLocked(length);
}

// With one hold, no other thread can call finish() between the two steps and judge the file
// without the length that came with these bytes.
void BlockVerifier::observeAndFeed(int64_t length, int64_t offset, const void* data, int64_t count)
{
    std::lock_guard<std::mutex> hold(mutex_);
    observeLocked(length);
    feedLocked(offset, static_cast<const char*>(data), count);
}

// A matching length is recorded too, so "seen and equal" differs from "not seen". Of several wrong
// lengths the latest is kept.
void BlockVerifier::observeLocked(int64_t length)
{
    observed_ = true;
    // Once a different length was seen it stays: a later matching report cannot clear it.
    if (length != manifest_.size) sizeOnDisk_ = length;
}

void BlockVerifier::feedLocked(int64_t offset, const char* data, int64_t count)
{
    if (count <= 0 || offset < 0) return;
    fed_ += count;
    const int64_t blockSize = manifest_.blockSize;
    if (blockSize <= 0) return;
    // Clipping to the recorded size keeps surplus bytes out of the last block's hash; an offset at
    // or past that size skips the loop.
    const int64_t limit = std::min(manifest_.size, offset + count);
    const int64_t blocks = int64_t(state_.size());
    int64_t p = offset;
    while (p < limit) {
        const int64_t b = p / blockSize;
        // Guards the vector indexing below when the manifest lists fewer blocks than its size
        // implies.
        if (b >= blocks) break;
        const int64_t s = b * blockSize;
        const int64_t e = s + manifest_.length(b);
        const int64_t segmentEnd = std::min(e, limit);
        const char* bytes = data + (p - offset);
        // With 4-byte blocks, a size of 10 and a last block of 2, feeding 8 bytes at offset 2
        // gives a piece of block 0 (bytes 2 to 4), then blocks 1 and 2 whole.
        if (p == s && e <= limit) {
            // A whole block is hashed straight from the caller's bytes, with no copy.
            whole(b, XXH3_64bits(bytes, size_t(e - s)));
        } else {
            piece(b, p - s, bytes, segmentEnd - p);
        }
        p = segmentEnd;
    }
}

void BlockVerifier::whole(int64_t block, uint64_t hash)
{
    // A full read supersedes gathered pieces, so the buffer goes whatever the verdict; this also
    // keeps an entry here only for blocks in state partial.
    partials_.erase(block);
    const size_t i = size_t(block);
    const bool equal = hash == manifest_.blocks[i];
    switch (state_[i]) {
    case State::missing:
    case State::partial:
        if (equal) set(block, State::verified, std::nullopt);
        else set(block, State::mismatch, hash);
        break;
    case State::verified:
        if (!equal) {
            // Only a flip between verified and mismatch counts as unstable, and the mark stays
            // even if the block flips back.
            unstable_.insert(block);
            set(block, State::mismatch, hash);
        }
        break;
    case State::mismatch:
        if (equal) {
            unstable_.insert(block);
            set(block, State::verified, std::nullopt);
        } else {
            // Still wrong, so the state stands and only the latest hash is kept; two different
            // wrong hashes do not mark the block unstable.
            diskHashes_[i] = hash;
        }
        break;
    }
}

void BlockVerifier::set(int64_t block, State state, std::optional<uint64_t> diskHash)
{
    const size_t i = size_t(block);
    // Taking the old length off before adding the new one keeps the total right for every
    // transition, including verified to verified.
    if (state_[i] == State::verified) verified_ -= manifest_.length(block);
    state_[i] = state;
    diskHashes_[i] = diskHash;
    if (state == State::verified) verified_ += manifest_.length(block);
}

void BlockVerifier::piece(int64_t block, int64_t offset, const char* data, int64_t count)
{
    const size_t i = size_t(block);
    // A decided block changes only through a whole read of it.
    if (state_[i] == State::verified || state_[i] == State::mismatch) return;

    auto it = partials_.find(block);
    if (it == partials_.end()) {
        if (partials_.size() >= maxPartials) {
            // Every piece gets a new tick, so the smallest lastUse is the block untouched longest.
            // Its bytes are lost and it returns to missing, to be fed again from the start.
            auto oldest = std::min_element(partials_.begin(), partials_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            const int64_t evicted = oldest->first;
            partials_.erase(oldest);
            set(evicted, State::missing, std::nullopt);
        }
        Partial fresh;
        fresh.data.assign(size_t(manifest_.length(block)), 0);
        it = partials_.emplace(block, std::move(fresh)).first;
        set(block, State::partial, std::nullopt);
    }
    Partial& partial = it->second;
    tick_ += 1;
    partial.lastUse = tick_;
    std::memcpy(partial.data.data() + offset, data, size_t(count));
    // Merging after each piece keeps the list sorted and disjoint, so repeated or overlapping
    // pieces are not counted twice and full coverage shows as the single interval from 0 to the
    // block length.
    partial.covered.emplace_back(offset, offset + count);
    partial.covered = merge(std::move(partial.covered));

    const int64_t length = manifest_.length(block);
    if (partial.covered.size() == 1 && partial.covered[0].first == 0 && partial.covered[0].second == length) {
        const uint64_t hash = XXH3_64bits(partial.data.data(), partial.data.size());
        // This erases the map entry, so the reference `partial` dangles afterwards and must not be
        // used below.
        whole(block, hash); // drops the partial
    }
}

std::vector<BlockVerifier::Interval> BlockVerifier::merge(std::vector<Interval> intervals)
{
    std::stable_sort(intervals.begin(), intervals.end(),
                     [](const Interval& a, const Interval& b) { return a.first < b.first; });
    std::vector<Interval> out;
    out.reserve(intervals.size());
    for (const Interval& interval : intervals) {
        // Touching counts as joined because ends are exclusive: [0,4), [4,6), [8,9) become [0,6),
        // [8,9). The max keeps a longer earlier interval from being shortened by one inside it.
        if (!out.empty() && interval.first <= out.back().second) {
            out.back().second = std::max(out.back().second, interval.second);
        } else {
            out.push_back(interval);
        }
    }
    return out;
}

bool BlockVerifier::lengthObserved() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return observed_;
}

std::optional<int64_t> BlockVerifier::sizeOnDisk() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return sizeOnDisk_;
}

int64_t BlockVerifier::verifiedBytes() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return verified_;
}

int64_t BlockVerifier::fedBytes() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return fed_;
}

std::vector<ByteRange> BlockVerifier::missingRanges() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<ByteRange> ranges;
    for (size_t i = 0; i < state_.size(); ++i) {
        // Mismatched and partial blocks are listed as well, in full, so a further read can
        // overturn a wrong verdict. With 4-byte blocks in states verified, missing, mismatch the
        // result is one range at 4 of length 8.
        if (state_[i] == State::verified) continue;
        const int64_t s = manifest_.offset(int64_t(i));
        const int64_t n = manifest_.length(int64_t(i));
        if (!ranges.empty() && ranges.back().end() == s) ranges.back().length += n;
        else ranges.emplace_back(s, n);
    }
    return ranges;
}

BlockOutcome BlockVerifier::finish() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return finishLocked();
}

// A wrong length outranks every block verdict, and a mismatch outranks blocks still lacking:
// missing, mismatch gives mismatch(1). A file without blocks is verified at once, even if no
// length was observed.
BlockOutcome BlockVerifier::finishLocked() const
{
    if (sizeOnDisk_) return BlockOutcome::sizeDiffers(*sizeOnDisk_);
    bool all = true;
    for (size_t i = 0; i < state_.size(); ++i) {
        if (state_[i] == State::mismatch) return BlockOutcome::mismatch(int64_t(i));
        if (state_[i] != State::verified) all = false;
    }
    return all ? BlockOutcome::verified() : BlockOutcome::incomplete();
}

std::optional<uint64_t> BlockVerifier::diskHash(int64_t block) const
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (block < 0 || block >= int64_t(state_.size())) return std::nullopt;
    if (state_[size_t(block)] != State::mismatch) return std::nullopt;
    return diskHashes_[size_t(block)];
}

std::vector<int64_t> BlockVerifier::unstableBlocks() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return {unstable_.begin(), unstable_.end()};
}

BlockVerifier::State BlockVerifier::state(int64_t block) const
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (block < 0 || block >= int64_t(state_.size())) return State::missing;
    return state_[size_t(block)];
}

BlockVerifier::Snapshot BlockVerifier::snapshot() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    Snapshot s;
    s.states = state_;
    s.diskHashes = diskHashes_;
    s.unstable.assign(unstable_.begin(), unstable_.end());
    return s;
}

} // namespace tarvo
