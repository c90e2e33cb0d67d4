#pragma once
// Counting fixed-size blocks of a byte range. Sizes come from files on outside disks and from
// records read back, so neither rounding may add before it divides: a size near the largest
// number must not run past it.

#include <cstdint>

namespace tarvo::BlockMath {

// How many blocks of blockSize cover size bytes (the last one may be short); 0 for a size or
// block size that is not positive.
constexpr int64_t blocksFor(int64_t size, int64_t blockSize)
{
    if (size <= 0 || blockSize <= 0) return 0;
    return size / blockSize + (size % blockSize != 0 ? 1 : 0);
}

// size rounded up to a whole number of units, never past limit (a read of what is left of a file,
// rounded up for direct I/O, never asks for more than the buffer holds).
constexpr int64_t roundUp(int64_t size, int64_t unit, int64_t limit)
{
    if (size <= 0 || unit <= 0) return 0;
    if (size >= limit) return limit;
    const int64_t rounded = blocksFor(size, unit);
    return rounded > limit / unit ? limit : rounded * unit;
}

} // namespace tarvo::BlockMath
