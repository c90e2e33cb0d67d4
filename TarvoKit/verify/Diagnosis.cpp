/*
 * Takes one snapshot per destination for a file and draws both kinds of block note from those same
 * snapshots, so the notes agree with each other even if a verifier changed later. Blocks that
 * wrongOnDisk accepts are left out of the unstable-read note and compared across destinations
 * instead. The card is asked again only in that second step, and the cache notes follow once all
 * files are done.
 */
#include "verify/Diagnosis.h"

#include "foundation/VerifyMessages.h"

#include <algorithm>
#include <set>

namespace tarvo::Diagnosis {

namespace {

using State = BlockVerifier::State;

// A mismatch without a disk hash does not count. annotate relies on this when it dereferences the
// hash of each block it found wrong. diskHashes is indexed like states, so it must be at least as
// long.
bool wrongOnDisk(const BlockVerifier::Snapshot& s, int64_t block)
{
    // Indexes beyond the verifier's blocks count as not in mismatch.
    if (block < 0 || block >= int64_t(s.states.size())) return false;
    return s.states[size_t(block)] == State::mismatch && s.diskHashes[size_t(block)].has_value();
}

} // namespace

QStringList annotate(const Input& input)
{
    QStringList notes;
    const int64_t dests = input.destinations;
    auto diskName = [&](int64_t d) { return input.diskName ? input.diskName(d) : QString(); };

    for (int64_t f = 0; f < int64_t(input.files.size()); ++f) {
        const QString& file = input.files[qsizetype(f)];

        // What each destination's verifier saw of this file, each taken under its own lock only.
        std::vector<std::optional<BlockVerifier::Snapshot>> seen(size_t(std::max<int64_t>(dests, 0)));
        for (int64_t d = 0; d < dests; ++d) {
            std::shared_ptr<BlockVerifier> verifier = input.verifier ? input.verifier(d, f) : nullptr;
            if (verifier) seen[size_t(d)] = verifier->snapshot();
        }

        // Reads that gave different data once and then matched; a block that ended wrong is left
        // to the comparison across destinations.
        for (int64_t d = 0; d < dests; ++d) {
            if (!seen[size_t(d)]) continue;
            const BlockVerifier::Snapshot& s = *seen[size_t(d)];
            std::vector<int64_t> blocks;
            for (const int64_t b : s.unstable)
                if (!wrongOnDisk(s, b)) blocks.push_back(b);
            if (!blocks.empty()) notes << VIPMsg::unstableRead(file, diskName(d), blocks);
        }

        // Blocks wrong on several destinations: the card is asked again for the first few of them.
        const std::optional<BlockManifest>& manifest =
            f < int64_t(input.manifests.size()) ? input.manifests[size_t(f)] : std::nullopt;
        // Without the card's recorded hashes there is nothing to compare with; the unstable-read
        // notes above have already been added.
        if (!manifest) continue;
        int64_t reported = 0;
        int64_t more = 0;
        for (int64_t b = 0; b < manifest->count(); ++b) {
            std::vector<int64_t> wrong;
            for (int64_t d = 0; d < dests; ++d)
                if (seen[size_t(d)] && wrongOnDisk(*seen[size_t(d)], b)) wrong.push_back(d);
            // A block wrong on a single destination gets no note here.
            if (wrong.size() < 2) continue;
            // With five such blocks, three are noted and more ends at 2; the card is not read for
            // those two.
            if (reported >= maxReportedBlocks) {
                more += 1;
                continue;
            }
            reported += 1;
            std::set<uint64_t> diskHashes;
            QStringList names;
            for (const int64_t d : wrong) {
                diskHashes.insert(*seen[size_t(d)]->diskHashes[size_t(b)]);
                names << diskName(d);
            }
            const std::optional<uint64_t> card = input.cardBlock ? input.cardBlock(f, b) : std::nullopt;
            QString verdict;
            // The order decides the verdict. With A recorded, B on both disks and B from the card,
            // the card gives what the disks have; with B and C on the disks the set holds two
            // hashes, so the last verdict applies.
            if (!card) verdict = VIPMsg::cardNotReadAgain();
            else if (*card == manifest->blocks[size_t(b)]) verdict = VIPMsg::cardGivesRecorded();
            else if (diskHashes.size() == 1 && *card == *diskHashes.begin()) verdict = VIPMsg::cardGivesWhatDisksHave();
            else verdict = VIPMsg::cardGivesOther();
            notes << VIPMsg::sameBlockWrong(file, b, names.join(QStringLiteral(", ")), verdict);
        }
        if (more > 0) notes << VIPMsg::sameBlockWrongMore(file, more);
    }

    for (int64_t d = 0; d < dests && d < int64_t(input.cachedReads.size()); ++d) {
        const int64_t count = input.cachedReads[size_t(d)];
        if (count > 0) notes << VIPMsg::verifiedThroughCache(diskName(d), count);
    }
    return notes;
}

} // namespace tarvo::Diagnosis
