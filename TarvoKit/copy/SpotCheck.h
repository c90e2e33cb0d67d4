#pragma once
// A card file that has the size and the modification time of a recorded copy is not yet proven
// to be that copy: a camera or a person may have rewritten it and set its time back. Before a
// finish or an append trusts such a record, blocks of the card file are read again and compared
// with the block hashes (XXH3-64) the record holds:
// - an append, which relies on the earlier backup for files it leaves alone, reads samples: the
//   first block, the last, and blocks spread over the whole file between them (matches);
// - a finish, which is about to call the card safe on the strength of what an interrupted run
//   recorded, reads every recorded block (matchesAll).

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarvo::SpotCheck {

// The fewest blocks read between the first and the last, whatever their size (an odd number, so
// that the block in the middle of the file is always among them).
constexpr int64_t minSpread = 5;
// Bytes per file that may go to more blocks between the first and the last, where blocks are
// small enough for more than minSpread of them to fit.
constexpr int64_t defaultBudget = 8 * 1024 * 1024;

// The blocks to read again out of `count` recorded ones of blockSize bytes, ascending: the first,
// the last, and k spread evenly between (at the fractions 1/(k+1) … k/(k+1) of the file), where k
// is the larger of minSpread and the number of blocks that fit in `budget`, made odd; every block
// when the file has no more than k + 2.
std::vector<int64_t> blocksToRead(int64_t count, int64_t blockSize, int64_t budget = defaultBudget);

// Whether the file at `path` still holds the recorded blocks at those places. `blocks` are the
// hashes of the file's leading blocks in order (all of them for a complete file, the checkpointed
// ones of a part file); block i covers blockSize bytes from i * blockSize, the last block of a
// file of `fileSize` bytes being shorter. False when the file cannot be opened or read, ends
// early, has another size, or any block read differs from its record. Reads go past the page
// cache where the file system allows it, and never change the card's access times. `read`, when
// given, is told after each block the bytes read so far and the bytes the samples take in all,
// so that a slow card shows how far the comparison has come.
using SampleProgress = std::function<void(int64_t done, int64_t total)>;
bool matches(const QString& path, int64_t fileSize, int64_t blockSize, const std::vector<uint64_t>& blocks,
             int64_t budget = defaultBudget, const SampleProgress& read = {});

// Called after each stretch of a whole read with the bytes read since the last call; answering
// false stops the reading (the file then counts as not matching).
using Progress = std::function<bool(int64_t bytes)>;

// As matches, but every recorded block is read, front to back in large requests, and compared.
bool matchesAll(const QString& path, int64_t fileSize, int64_t blockSize, const std::vector<uint64_t>& blocks,
                const Progress& progress = {});

// The hashes of every block of the file at `path` (fileSize bytes, blocks of blockSize), read
// front to back as matchesAll reads; none when it cannot be opened or read, has another size, or
// `progress` stops the reading. A finish compares a copy that no record stands for with them.
std::optional<std::vector<uint64_t>> blocksOf(const QString& path, int64_t fileSize, int64_t blockSize,
                                              const Progress& progress = {});

// The bytes matchesAll reads for `count` recorded blocks of a file of fileSize bytes.
int64_t bytesOfAll(int64_t fileSize, int64_t blockSize, int64_t count);

} // namespace tarvo::SpotCheck
