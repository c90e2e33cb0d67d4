#pragma once
// A card file that has the size and the modification time of a recorded copy is not yet proven
// to be that copy: a camera or a person may have rewritten it and set its time back. Before a
// finish or an append trusts such a record and leaves the card file unread, a few of its blocks
// are read again from the card and compared with the block hashes (XXH3-64) the record holds:
// the first, the last and a handful spread between.

#include <QString>

#include <cstdint>
#include <vector>

namespace tarvo::SpotCheck {

// At most this many bytes per file go to the blocks between the first and the last.
constexpr int64_t defaultBudget = 8 * 1024 * 1024;

// The blocks to read again out of `count` recorded ones of blockSize bytes, in order: the first,
// the last, and up to four spread evenly between, as many as keep the blocks read within `budget`
// bytes (the first and the last are always read: a block hash covers its whole block).
std::vector<int64_t> blocksToRead(int64_t count, int64_t blockSize, int64_t budget = defaultBudget);

// Whether the file at `path` still holds the recorded blocks at those places. `blocks` are the
// hashes of the file's leading blocks in order (all of them for a complete file, the checkpointed
// ones of a part file); block i covers blockSize bytes from i * blockSize, the last block of a
// file of `fileSize` bytes being shorter. False when the file cannot be opened or read, ends
// early, has another size, or any block read differs from its record. Reads go past the page
// cache where the file system allows it, and never change the card's access times.
bool matches(const QString& path, int64_t fileSize, int64_t blockSize, const std::vector<uint64_t>& blocks,
             int64_t budget = defaultBudget);

} // namespace tarvo::SpotCheck
