/*
 * Finds a backup generation that was cut short on a set of card folders and sorts out, per card
 * file, what can be kept of it. find reads each folder's chain, manifest and reports through its
 * disk handle, settles on one open generation and throws unless the other folders fit it. The
 * resulting Unfinished indexes the manifest records by path. decide then matches those records
 * with the card's files and calls commonCheckpoint for files that still need writing, so find has
 * to come first, and its lists, the handles and the per-disk flags must share one order.
 */
#include "backups/ResumePlanner.h"

#include "copy/DestWriter.h"
#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/VerifyMessages.h"
#include "platform/FileTimes.h"
#include "records/CardRecord.h"
#include "records/MHLReader.h"


#include <algorithm>

namespace tarvo {

namespace {

// The report of the generation in the card folder held, read through it; none when there is none
// or it cannot be read.
std::optional<TarvoReport> readReport(const std::optional<CardFolder>& folder, int generation)
{
    if (!folder) return std::nullopt;
    try {
        return TarvoReport::read(*folder, ResumePlanner::reportName(generation));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether anything stands at the report of the generation (a link or something unreadable too).
bool reportThere(const std::optional<CardFolder>& folder, int generation)
{
    if (!folder) return false;
    try {
        return IO::fileFacts(*folder, ResumePlanner::reportName(generation)).has_value();
    } catch (const std::exception&) {
        // What cannot be looked at through the folder is there in some form.
        return true;
    }
}

// A flag the report does not carry counts as false, so a report without either flag is settled.
bool isUnsettled(const TarvoReport& report)
{
    return report.verifyPending.value_or(false) || report.verifyIncomplete.value_or(false);
}

// The card file's modification time in whole seconds, as the manifest records it.
QDateTime wholeSecond(const SourceFile& file)
{
    return QDateTime::fromSecsSinceEpoch(file.mtimeSec, Qt::UTC);
}

// The same version of the file: the same size and the same recorded second (a whole number of
// hours apart where the times are local). The manifest keeps whole seconds of the card's time, so
// a card file touched since never matches.
bool sameVersion(int64_t size, const QDateTime& modified, const SourceFile& file, bool localTime)
{
    return size == file.size && FileTimes::same(modified, wholeSecond(file), localTime);
}

// Looser than sameVersion: it compares with the card's own time instead of its whole second, and
// only owns uses it. It can show who wrote a file, but not that a record stands for the file's
// present content.
bool closeVersion(int64_t size, const QDateTime& modified, const SourceFile& file, bool localTime)
{
    return size == file.size && FileTimes::close(modified, file.modifiedUtc(), localTime);
}

// A card folder as the finder reads it: held when it could be (a card folder a link, another
// folder or another disk stands in place of is not, and holds no record to read).
struct DestinationState {
    QString path;
    std::optional<CardFolder> folder;
    // Stays 0 when the folder could not be held or has no chain, which makes generation 1 the next
    // one looked for.
    int committed = 0;
    QList<ManifestRecord> records;
};

// The generation this folder shows as cut short, or none. The committed generation is tried before
// the one after it: with a chain ending at 3, an unsettled report 3 gives 3; otherwise a pending
// report 4, or file records of generation 4 with no report there, give 4.
std::optional<int> openAt(const DestinationState& s)
{
    const int c = s.committed;
    if (c > 0 && s.folder && ResumePlanner::unsettled(*s.folder, c)) return c;
    const int n = c + 1;
    if (const auto report = readReport(s.folder, n); report && report->verifyPending.value_or(false)) return n;
    // Something stands at that name but did not read as a pending report, so the manifest records
    // are not asked and the folder counts as having nothing open.
    if (reportThere(s.folder, n)) return std::nullopt;
    // The record of the folder a run found is written before its first copy: alone it says
    // nothing of a copy made.
    for (const ManifestRecord& r : s.records)
        if (r.gen == n && !r.isFolder()) return n;
    return std::nullopt;
}

// Destinations are compared by position, so the same folders listed in another order do not match.
// The sizes are checked first, which keeps the index into b within range.
bool sameBackup(const TarvoReport& a, const TarvoReport& b)
{
    if (a.started != b.started || a.destinations.size() != b.destinations.size()) return false;
    for (qsizetype i = 0; i < a.destinations.size(); ++i)
        if (CardRecord::normalizedPath(a.destinations[i].cardPath)
            != CardRecord::normalizedPath(b.destinations[i].cardPath))
            return false;
    return true;
}

// The size of a plain file below the card folder, looked at through it.
std::optional<int64_t> sizeOf(const CardFolder& folder, const QString& relative)
{
    try {
        const std::optional<IO::FileFacts> facts = IO::fileFacts(folder, relative);
        if (!facts || !facts->isFile()) return std::nullopt;
        return facts->size;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

Unfinished::Unfinished(int generation, QList<QList<ManifestRecord>> manifests,
                       std::optional<QSet<QString>> fixedFiles, std::optional<TarvoReport> report)
    : generation_(generation), manifests_(std::move(manifests)), fixedFiles_(std::move(fixedFiles)),
      report_(std::move(report))
{
    // Walks the member, as the constructor's parameter has already been moved from. Both indexes
    // get one entry per manifest, so a destination number valid for files_ is valid for parts_
    // too.
    for (const QList<ManifestRecord>& m : manifests_) {
        files_.append(ManifestFile::files(m, generation_));
        parts_.append(ManifestFile::parts(m, generation_));
    }
}

std::optional<ManifestRecord> Unfinished::fileOf(int d, const SourceFile& file, bool localTime) const
{
    if (d < 0 || d >= files_.size()) return std::nullopt;
    const auto it = files_[d].constFind(file.relPath);
    if (it == files_[d].constEnd() || !sameVersion(it->size, it->modified, file, localTime)) return std::nullopt;
    return *it;
}

std::optional<PartCheckpoint> Unfinished::partOf(int d, const SourceFile& file, bool localTime) const
{
    if (d < 0 || d >= parts_.size()) return std::nullopt;
    const auto it = parts_[d].constFind(file.relPath);
    if (it == parts_[d].constEnd() || !sameVersion(it->size, it->modified, file, localTime)) return std::nullopt;
    return *it;
}

// A size that differs from the card file's, including -1 for unknown, is refused before any record
// is looked at. A finished record or a checkpoint is enough, since a run may have left only the
// latter.
bool Unfinished::owns(int d, const SourceFile& file, int64_t sizeOnDisk, bool localTime) const
{
    if (sizeOnDisk != file.size || d < 0 || d >= files_.size()) return false;
    const QString& key = file.relPath;
    if (const auto it = files_[d].constFind(key);
        it != files_[d].constEnd() && closeVersion(it->size, it->modified, file, localTime))
        return true;
    if (const auto it = parts_[d].constFind(key);
        it != parts_[d].constEnd() && closeVersion(it->size, it->modified, file, localTime))
        return true;
    return false;
}

bool Unfinished::mentions(const SourceFile& file) const
{
    const QString& key = file.relPath;
    for (qsizetype d = 0; d < files_.size(); ++d)
        if (files_[d].contains(key) || parts_[d].contains(key)) return true;
    return false;
}

namespace ResumePlanner {

QString reportPath(const QString& cardPath, int generation)
{
    return cardPath + QLatin1Char('/') + Layout::reportDirName + QLatin1Char('/') + TarvoReport::jsonName(generation);
}

QString reportName(int generation)
{
    return Layout::reportDirName + QLatin1Char('/') + TarvoReport::jsonName(generation);
}

int committed(const CardFolder& folder)
{
    const auto chain = MHLReader::readChain(folder);
    if (!chain) return 0;
    // Takes the highest number instead of the last entry, so the chain's order does not matter. An
    // empty chain gives 0, like a missing one, and the result is capped to fit an int.
    int64_t highest = 0;
    for (const MHLChainEntry& e : *chain) highest = std::max(highest, e.seq);
    return int(std::min<int64_t>(highest, INT32_MAX));
}

bool unsettled(const CardFolder& folder, int generation)
{
    const auto report = readReport(folder, generation);
    return report && isUnsettled(*report);
}

std::optional<Unfinished> find(const QList<DiskHandle>& disks)
{
    QList<DestinationState> states;
    QList<std::optional<int>> open;
    for (const DiskHandle& disk : disks) {
        const auto read = disk.read<std::pair<DestinationState, std::optional<int>>>([p = disk.path()] {
            // An IOError leaves the fields not yet reached at these values. A folder that cannot
            // be opened thus has no records, and openAt finds nothing open in it.
            DestinationState s {p, std::nullopt, 0, {}};
            try {
                s.folder = CardFolder::openCard(p);
                s.committed = committed(*s.folder);
                s.records = ManifestFile::read(*s.folder);
            } catch (const IOError&) {
                // Nothing is read through a link or from another folder or disk in its place.
            }
            const std::optional<int> at = openAt(s);
            return std::pair(s, at);
        });
        states.append(read.first);
        open.append(read.second);
    }

    const auto first = std::find_if(open.cbegin(), open.cend(), [](const auto& o) { return o.has_value(); });
    if (first == open.cend()) return std::nullopt;
    // The first folder with something open sets the generation; a later folder open at another one
    // fails the agreement check below.
    const int g = **first;

    // Remains none when no folder open at g has an unsettled report, as when only manifest records
    // show the run.
    std::optional<TarvoReport> reference;
    for (qsizetype d = 0; d < states.size() && !reference; ++d) {
        if (open[d] != g) continue;
        if (auto r = disks[d].read<std::optional<TarvoReport>>(
                [folder = states[d].folder, g] { return readReport(folder, g); });
            r && isUnsettled(*r))
            reference = r;
    }

    for (qsizetype d = 0; d < states.size(); ++d) {
        const DestinationState& s = states[d];
        bool agrees = open[d] == g;
        // A folder with nothing open can still fit. With g = 3, one committed up to 2 with nothing
        // at report 3 was simply not reached by the run. One committed up to 3 fits if its report
        // names the same start and folders as the reference, so its verification may be settled
        // while another's is not. A folder open at a different generation never fits.
        if (!agrees && !open[d]) {
            if (s.committed == g - 1 && s.folder
                && !disks[d].read<bool>([folder = s.folder, g] { return reportThere(folder, g); })) {
                agrees = true;
            } else if (s.committed == g && reference) {
                const auto mine =
                    disks[d].read<std::optional<TarvoReport>>([folder = s.folder, g] { return readReport(folder, g); });
                agrees = mine && sameBackup(*mine, *reference);
            }
        }
        if (!agrees)
            throw TarvoError::preflight(VIPMsg::resumeDiverged(s.path, g), PreflightCode::appendDiverged);
    }

    // Once a chain holds generation g, the file list is taken from its report. While no chain
    // holds it, the list stays none.
    std::optional<QSet<QString>> fixed;
    const bool listed = std::any_of(states.cbegin(), states.cend(), [g](const auto& s) { return s.committed == g; });
    if (listed && reference) {
        QSet<QString> paths;
        for (const TarvoReport::FileEntry& f : reference->files) paths.insert(f.path);
        fixed = paths;
    }

    QList<QList<ManifestRecord>> manifests;
    for (const DestinationState& s : states) manifests.append(s.records);
    return Unfinished(g, manifests, fixed, reference);
}

namespace {

// Whether the records of one file, one per destination, can replace reading the card. Each must be
// a file record with a hash and blocks that fit its size, and the hashes must be equal across
// destinations. An empty list ends without a hash and is refused.
bool usable(const QList<std::optional<ManifestRecord>>& records, std::optional<int64_t> blockSize)
{
    std::optional<QString> hash;
    for (const auto& r : records) {
        if (!r || !r->isFile()) return false;
        if (r->xxh64) {
            if (hash && *hash != *r->xxh64) return false;
            hash = r->xxh64;
        }
        const auto blocks = r->blockValues();
        if (!blocks || !BlockManifest::make(r->size, r->blockSize, *blocks) || !r->xxh64Value()) return false;
        // Block values made with another chunk size cannot be matched with those of this copy.
        if (blockSize && r->blockSize != *blockSize) return false;
    }
    return hash.has_value();
}

} // namespace

// Each file adds one entry to every output list, so index i means the same file throughout. A
// missing entry in present reads as false and leads to a write.
Decisions decide(const Unfinished& unfinished, const QList<DiskHandle>& disks, const QList<SourceFile>& files,
                 const QList<QList<bool>>& present, const QList<bool>& localTime,
                 std::optional<int64_t> blockSize)
{
    Decisions out;
    const int n = int(disks.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const SourceFile& f = files[i];
        QList<bool> write, unheld;
        QList<std::optional<ManifestRecord>> records;
        for (int d = 0; d < n; ++d) {
            records.append(unfinished.fileOf(d, f, localTime.value(d)));
            const bool here = present.value(i).value(d);
            write.append(!here);
            // Present without a matching record: no write is asked for, but the missing record
            // makes usable fail, so the file gets hashOnly unless another destination needs it
            // written.
            unheld.append(here && !records.last());
        }
        const bool needsWrite = write.contains(true);
        const bool ok = usable(records, blockSize);
        out.write.append(write);
        out.unheld.append(unheld);
        // The first record can speak for all destinations because usable has found their hashes
        // equal.
        out.known.append(!needsWrite && ok && !records.isEmpty() ? records.first() : std::nullopt);
        out.hashOnly.append(!needsWrite && !ok);
        std::optional<PartCheckpoint> resume;
        if (needsWrite) {
            resume = commonCheckpoint(unfinished, disks, f, write, localTime);
            // A checkpoint in another chunk size is dropped, and the file is then written without
            // one.
            if (resume && blockSize && resume->blockSize != *blockSize) resume.reset();
        }
        out.resume.append(resume);
    }
    return out;
}

std::optional<PartCheckpoint> commonCheckpoint(const Unfinished& unfinished, const QList<DiskHandle>& disks,
                                               const SourceFile& file, const QList<bool>& write,
                                               const QList<bool>& localTime)
{
    std::optional<PartCheckpoint> common;
    for (qsizetype d = 0; d < disks.size(); ++d) {
        // Destinations that already have the file do not limit the checkpoint. If none needs a
        // write, the result is none.
        if (!write.value(d)) continue;
        const auto partSize = disks[d].read<std::optional<int64_t>>(
            [cardPath = disks[d].path(), part = DestWriter::partName(file.relPath)]() -> std::optional<int64_t> {
                try {
                    return sizeOf(CardFolder::openCard(cardPath), part);
                } catch (const IOError&) {
                    return std::nullopt;
                }
            });
        const auto c = unfinished.partOf(int(d), file, localTime.value(d));
        // The part file must cover every block its checkpoint lists: 3 blocks of 1000 bytes need
        // at least 3000 bytes on disk. A longer part file is accepted. One destination failing
        // this ends the search for all.
        if (!c || c->blocks.empty() || !partSize || *partSize < int64_t(c->blocks.size()) * c->blockSize)
            return std::nullopt;
        if (!common) {
            common = c;
            continue;
        }
        if (c->blockSize != common->blockSize) return std::nullopt;
        // Keeps only the leading blocks that agree. If common holds 5 blocks and this checkpoint
        // 3, of which the first 2 match, common shrinks to 2. Differing first blocks leave nothing
        // to continue from.
        size_t k = 0;
        const size_t limit = std::min(c->blocks.size(), common->blocks.size());
        while (k < limit && c->blocks[k] == common->blocks[k]) ++k;
        if (k == 0) return std::nullopt;
        common->blocks.resize(k);
    }
    return common;
}

} // namespace ResumePlanner
} // namespace tarvo
