#pragma once
// The notes a finished verification leaves for the user beyond each file's verified or failed
// state: reads that gave different data once, blocks that are wrong in the same way on several
// destinations (with what the card gives for them now), and destinations that could only be read
// through the page cache. The notes change no file's state.

#include "copy/Manifest.h"
#include "verify/BlockVerifier.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::Diagnosis {

// What the verification session hands over, read after all its readers have ended.
struct Input {
    // Relative paths of the files, in report order.
    QStringList files;
    // Per file, the block hashes taken from the card during the copy; none when missing.
    std::vector<std::optional<BlockManifest>> manifests;
    // Number of destinations.
    int64_t destinations = 0;
    // The verifier of (destination, file) when one was made, else null. Called without any
    // lock of the diagnosis held; it may take the session's lock briefly.
    std::function<std::shared_ptr<BlockVerifier>(int64_t dest, int64_t file)> verifier;
    // Per destination, the files verified although their bytes came through the page cache.
    std::vector<int64_t> cachedReads;
    // Short name of a destination for the notes.
    std::function<QString(int64_t dest)> diskName;
    // XXH3-64 of a block as the card gives it now (file index, block index), none when it cannot
    // be read; empty when the card cannot be read again at all. Called with no lock held.
    std::function<std::optional<uint64_t>(int64_t file, int64_t block)> cardBlock;
};

// At most this many blocks per file are read again from the card and named in a note.
constexpr int64_t maxReportedBlocks = 3;

// The notes, in order: per file (unstable reads, then blocks wrong on several destinations),
// then the cache notes per destination.
QStringList annotate(const Input& input);

} // namespace tarvo::Diagnosis
