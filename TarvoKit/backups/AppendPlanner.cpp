#include "backups/AppendPlanner.h"

#include "backups/ResumePlanner.h"
#include "copy/DestWriter.h"
#include "copy/Space.h"
#include "copy/SpotCheck.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "foundation/RootDisks.h"
#include "platform/CaseFold.h"
#include "platform/FileTimes.h"
#include "platform/Mounts.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"
#include "records/MHLReader.h"

#include <QDir>
#include <QHash>
#include <QLocale>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <atomic>
#include <mutex>

namespace tarvo {

TarvoPlan AppendPlan::copyPlan() const
{
    const AppendPlan& a = *this;
    SourceScan scan;
    scan.root = a.source;
    scan.files = a.newFiles;
    scan.dirs = a.newDirs;
    scan.skipped = a.fullScan.skipped;

    TarvoPlan plan(a.source, scan, a.date, a.cardName, a.destRoots);
    plan.mode = PlanMode::append;
    plan.generation = a.generation;
    plan.hashKinds = HashKinds::from(a.hashAlgorithms);
    plan.project = a.project;
    plan.notInBackup = a.later;
    plan.unverifiedEarlier = a.unverifiedEarlier;
    plan.fixedCardPaths = a.cardPaths;
    plan.resuming = a.resuming;
    plan.write = a.write;
    plan.known = a.known;
    plan.hashOnly = a.hashOnly;
    plan.resume = a.resume;
    plan.replace = a.replace;
    plan.keptProxies = a.keptProxies;
    plan.rootDisks = a.rootDisks;
    return plan;
}

void AppendPlan::putBack(qsizetype at, const DiskHandle& disk)
{
    const QString path = AppendPlanner::standardized(disk.path());
    cardPaths.insert(at, path);
    destRoots.insert(at, parentFolder(parentFolder(path)));
    // Its root's disk is not asked for: nothing is made or written there.
    rootDisks.insert(at, std::nullopt);
    disks.insert(at, disk.at(path));
    if (write)
        for (QList<bool>& onDisks : *write) onDisks.insert(at, false);
}

namespace {

// The card bytes and files each destination of the plan still takes.
QList<int64_t> toWrite(const AppendPlan& plan, QList<int64_t>* filesOut)
{
    const QList<SourceFile>& newFiles = plan.newFiles;
    const auto& hashOnly = plan.hashOnly;
    const auto& resume = plan.resume;
    const auto& write = plan.write;
    const qsizetype destinations = plan.cardPaths.size();
    QList<int64_t> bytes(destinations, 0), files(destinations, 0);
    for (qsizetype i = 0; i < newFiles.size(); ++i) {
        const SourceFile& f = newFiles[i];
        if (hashOnly && i < hashOnly->size() && (*hashOnly)[i]) continue;
        // Blocks a part file already holds and the copy continues after. A copy that cannot
        // continue starts the part file afresh, which frees at least as much as it held.
        int64_t held = 0;
        if (resume && i < resume->size() && (*resume)[i])
            held = std::clamp<int64_t>((*resume)[i]->blockSize * int64_t((*resume)[i]->blocks.size()), 0, f.size);
        for (qsizetype d = 0; d < destinations; ++d) {
            if (write && i < write->size() && d < (*write)[i].size() && !(*write)[i][d]) continue;
            bytes[d] += f.size - held;
            ++files[d];
        }
    }
    if (filesOut) *filesOut = files;
    return bytes;
}

} // namespace

QList<int64_t> AppendPlan::cardBytesPerDestination(const std::function<int64_t(const QString&)>& blockSizeOf) const
{
    QList<int64_t> files;
    const QList<int64_t> bytes = toWrite(*this, &files);
    QList<int64_t> out;
    for (qsizetype d = 0; d < bytes.size(); ++d) {
        const QString& path = cardPaths[d];
        int64_t block = 0;
        if (blockSizeOf) block = blockSizeOf(path);
        else if (d >= disks.size())
            throw std::logic_error("a plan's disk was asked with no handle of it: " + path.toStdString());
        else
            block = disks[d].read<int64_t>([path] {
                const std::optional<SpaceInfo> s = Mounts::space(path);
                return s ? int64_t(s->blockSize) : int64_t(0);
            });
        out.append(SpaceEstimator::cardBytes(bytes[d], files[d], block));
    }
    return out;
}

QList<int64_t> AppendPlan::bytesToWrite() const { return toWrite(*this, nullptr); }

QList<int64_t> AppendPlan::filesToWrite() const
{
    QList<int64_t> files;
    toWrite(*this, &files);
    return files;
}


namespace AppendPlanner {

namespace {

TarvoError refuse(const QString& text, PreflightCode code)
{
    return TarvoError::preflight(text, code);
}

// Whether anything stands at `relative` below the card folder held (a link too), looked at
// through it; what cannot be looked at through it counts as nothing there.
bool existsBelow(const CardFolder& folder, const QString& relative)
{
    try {
        return IO::fileFacts(folder, relative).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

// The card folder at `path`, held; none when it cannot be (missing, or a link, another folder or
// another disk in its place).
std::optional<CardFolder> holdCard(const QString& path)
{
    try {
        return CardFolder::openCard(path);
    } catch (const IOError&) {
        return std::nullopt;
    }
}

// What stands at a path without following a final symbolic link, as the attributes of an item.
struct Presence {
    bool present = false;
    std::optional<int64_t> size;
    std::optional<QDateTime> modified;
    std::optional<int64_t> ticks;   // the modification time to the tick, for the file system's own step
    bool link = false;              // a symbolic link stands at the path
};

// What stands at `relative` below the card folder held, looked at through it (a link at the name
// is told as one, never followed).
Presence lookAt(const CardFolder& folder, const QString& relative)
{
    std::optional<IO::FileFacts> facts;
    try {
        facts = IO::fileFacts(folder, relative);
    } catch (const std::exception&) {
        return {};
    }
    if (!facts) return {};
    Presence p;
    p.present = true;
    p.size = facts->size;
    const timespec mtime{time_t(facts->modifiedNs / 1000000000), long(facts->modifiedNs % 1000000000)};
    p.modified = QDateTime::fromMSecsSinceEpoch(int64_t(mtime.tv_sec) * 1000 + mtime.tv_nsec / 1000000, Qt::UTC);
    p.ticks = FileTimes::ticks(mtime);
    p.link = facts->kind == IO::FileFacts::Kind::link;
    return p;
}

QString shortSize(int64_t a, int64_t b, int64_t which)
{
    if (formatBytesShort(a) == formatBytesShort(b) && a != b) return QString::number(which) + QStringLiteral(" B");
    return formatBytesShort(which);
}

void checkShape(const QStringList& paths, const QString& date, const QString& cardName, QStringList& roots)
{
    for (const QString& p : paths) {
        const QString parent = parentFolder(p);
        const QString grand = parentFolder(parent);
        if (parent == p || grand == parent || grand.isEmpty() || parent == QStringLiteral("/"))
            throw refuse(Msg::appendNotACardFolder(p), PreflightCode::appendUnavailable);
        if (lastComponent(parent).toLower() != date.toLower() || lastComponent(p).toLower() != cardName.toLower())
            throw refuse(Msg::appendDifferentFolders(paths), PreflightCode::appendDiverged);
        roots.append(grand);
    }
}

// Loads one destination's records and history and gives its MHL generation.
int examine(const QString& path, std::optional<int> unfinished, CardRecord& record)
{
    // Every record read through the card folder held: records a link, another folder or another
    // disk leads to by now are not this backup's.
    std::optional<CardFolder> held;
    try {
        held = CardFolder::openCard(path);
    } catch (const IOError& e) {
        if (e.code == ENOENT || e.code == ENOTDIR)
            throw refuse(Msg::appendUnavailable(path), PreflightCode::appendUnavailable);
        throw refuse(Msg::appendBadReport(path, e.description()), PreflightCode::appendNoReport);
    }
    const CardFolder& folder = *held;
    std::optional<int> maxGeneration;
    if (unfinished) maxGeneration = *unfinished - 1;
    record = CardRecord::load(folder, maxGeneration, std::optional<QString>());
    if (record.reportMissing) throw refuse(Msg::appendNoReport(path), PreflightCode::appendNoReport);
    if (record.error) throw refuse(Msg::appendBadReport(path, *record.error), PreflightCode::appendNoReport);
    if (!record.problems.isEmpty())
        throw refuse(Msg::appendBadReport(path, record.problems.first()), PreflightCode::appendNoReport);
    const auto history = MHLReader::read(folder);
    if (!history || history->chain.empty()) throw refuse(Msg::appendNoMhl(path), PreflightCode::appendNoMhl);
    if (!history->chainProblems.isEmpty())
        throw refuse(Msg::appendMhlDamaged(path), PreflightCode::appendMhlDamaged);
    int64_t generation = 0;
    for (const MHLChainEntry& e : history->chain) generation = std::max(generation, e.seq);
    if (unfinished) generation = std::min<int64_t>(generation, *unfinished - 1);
    return int(generation);
}

} // namespace

QString standardized(const QString& path)
{
    return trimmingTrailingSlash(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

QString disk(const QString& path)
{
    // Texts name a destination as every other text of a job does: by the disk name of the folder
    // that holds the card's date folder, which tells two folders of one unnamed disk apart.
    const QString cardFolder = standardized(path);
    return VolumeFacts::diskName(parentFolder(parentFolder(cardFolder)));
}

QString when(const QDateTime& date)
{
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("MM-dd HH:mm"));
}

QString conflict(const SourceFile& file, const QString& diskName, int64_t size, const QDateTime& modified)
{
    return file.relPath + QStringLiteral(": different size or date (card ") + shortSize(file.size, size, file.size)
        + QStringLiteral(" \u00b7 ") + when(file.modifiedUtc()) + QStringLiteral(", ") + diskName + QLatin1Char(' ')
        + shortSize(file.size, size, size) + QStringLiteral(" \u00b7 ") + when(modified) + QLatin1Char(')');
}

QString changedConflict(const SourceFile& file, const QString& diskName)
{
    return file.relPath + QStringLiteral(": different content, same size and date (card, ") + diskName
        + QLatin1Char(')');
}

QString changedSinceText(const QStringList& paths)
{
    if (paths.isEmpty()) return {};
    constexpr qsizetype named = 3;
    QString who;
    if (paths.size() == 1) {
        who = paths.first();
    } else if (paths.size() <= named) {
        who = paths.mid(0, paths.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + paths.last();
    } else {
        who = paths.mid(0, named).join(QStringLiteral(", ")) + QStringLiteral(" and ")
            + QString::number(paths.size() - named) + QStringLiteral(" more");
    }
    return who + QStringLiteral(" changed on the card since the interrupted backup: copied again.");
}

QString earlierComparedText(int sampled, int unsampled)
{
    const auto files = [](int n) {
        return n == 1 ? QStringLiteral("1 file") : QString::number(n) + QStringLiteral(" files");
    };
    if (sampled <= 0 && unsampled <= 0) return {};
    QString text = QStringLiteral("Not copied again, already in the backup: ");
    if (sampled > 0)
        text += files(sampled) + QStringLiteral(" compared with it by name, size, date and samples of ")
            + (sampled == 1 ? QStringLiteral("its") : QStringLiteral("their")) + QStringLiteral(" contents");
    if (sampled > 0 && unsampled > 0) text += QStringLiteral("; ");
    if (unsampled > 0)
        text += files(unsampled) + QStringLiteral(" by name, size and date only (the backup recorded no block hashes for ")
            + (unsampled == 1 ? QStringLiteral("it)") : QStringLiteral("them)"));
    return text + QLatin1Char('.');
}

Backup checkBackup(const QList<DiskHandle>& disks, std::optional<int> unfinishedGeneration)
{
    if (disks.isEmpty()) throw refuse(Msg::noDestination(), PreflightCode::noDestination);
    Backup b;
    for (const DiskHandle& disk : disks) {
        b.paths.append(standardized(disk.path()));
        b.disks.append(disk.at(b.paths.last()));
    }
    b.date = lastComponent(parentFolder(b.paths.first()));
    b.cardName = lastComponent(b.paths.first());
    checkShape(b.paths, b.date, b.cardName, b.roots);

    if (unfinishedGeneration && *unfinishedGeneration == 1) {
        for (qsizetype d = 0; d < b.paths.size(); ++d) {
            const QString p = b.paths[d];
            if (!b.disks[d].read<bool>([p] { return holdCard(p).has_value(); }))
                throw refuse(Msg::appendUnavailable(p), PreflightCode::appendUnavailable);
            b.records.append(CardRecord(p));
        }
        b.nextGeneration = 1;
        return b;
    }

    QList<int> generations;
    for (qsizetype d = 0; d < b.paths.size(); ++d) {
        const QString p = b.paths[d];
        const auto examined = b.disks[d].read<std::pair<int, CardRecord>>([p, unfinishedGeneration] {
            CardRecord record;
            const int generation = examine(p, unfinishedGeneration, record);
            return std::pair(generation, record);
        });
        generations.append(examined.first);
        b.records.append(examined.second);
    }
    if (std::adjacent_find(generations.cbegin(), generations.cend(), std::not_equal_to<>()) != generations.cend()) {
        QStringList parts;
        for (qsizetype d = 0; d < b.paths.size(); ++d) {
            const QString n = QString::number(generations[d]);
            const QString p = b.paths[d];
            const QString name = b.disks[d].read<QString>([p] { return disk(p); });
            parts.append(d == 0 ? name + QStringLiteral(" has ") + n
                                      + (generations[d] == 1 ? QStringLiteral(" MHL generation")
                                                             : QStringLiteral(" MHL generations"))
                                : name + QLatin1Char(' ') + n);
        }
        throw refuse(Msg::appendDiverged(parts.join(QStringLiteral(", "))), PreflightCode::appendDiverged);
    }
    for (qsizetype d = 0; d < b.paths.size(); ++d)
        if (b.records[d].highestReportNumber != generations[d])
            throw refuse(Msg::appendReportsMismatch(b.paths[d], b.records[d].highestReportNumber, generations[d]),
                         PreflightCode::appendDiverged);
    b.nextGeneration = generations.first() + 1;
    return b;
}

namespace {

// What the walk over the card files found.
struct Walk {
    QList<SourceFile> newFiles;
    QList<QList<bool>> present;
    QStringList conflicts;
    int unverified = 0;
    int matches = 0;
    int later = 0;
    int sampled = 0;
    int unsampled = 0;
};

// The last "file" record of each path (as written) in the manifest of a card folder, of the
// generations that the backup holds (those before the unfinished one, when there is one).
QHash<QString, ManifestRecord> recordedFiles(const QString& cardPath, std::optional<int> unfinishedGeneration)
{
    QHash<QString, ManifestRecord> out;
    const std::optional<CardFolder> folder = holdCard(cardPath);
    if (!folder) return out;
    for (const ManifestRecord& r : ManifestFile::read(*folder))
        if (r.isFile() && (!unfinishedGeneration || r.gen < *unfinishedGeneration)) out.insert(r.path, r);
    return out;
}

// Whether the card file still holds the blocks its record lists at the places read again; none
// when the record gives nothing to compare with (no record, another size, no valid blocks).
std::optional<bool> stillAsRecorded(const QString& cardFile, const SourceFile& f,
                                    const std::optional<ManifestRecord>& r, const SpotCheck::SampleProgress& read)
{
    if (!r || !r->isFile() || r->size != f.size || r->blockSize <= 0) return std::nullopt;
    auto blocks = r->blockValues();
    if (!blocks || !BlockManifest::make(r->size, r->blockSize, *blocks)) return std::nullopt;
    return SpotCheck::matches(cardFile, f.size, r->blockSize, *blocks, SpotCheck::defaultBudget, read);
}

// How the copies on each destination carry the card files' dates.
struct DestDates {
    QList<int64_t> step;   // the step in which its file system keeps dates, in ticks
    // Known to hold copies without the card files' dates: a report of the backup says so, or a
    // copy seen in this walk carries another date than the card's while the recorded one matches.
    QList<bool> notKept;
};

DestDates destDates(const Backup& b, const AppendPlanner::FilesystemOf& destFilesystem)
{
    DestDates dates;
    for (qsizetype d = 0; d < b.paths.size(); ++d) {
        const QString p = b.paths[d];
        dates.step.append(destFilesystem ? FileTimes::resolution(destFilesystem(p))
                                         : b.disks[d].read<int64_t>([p] { return FileTimes::resolutionAt(p); }));
        bool notKept = false;
        for (const CardRecord::Generation& g : b.records[d].generations) {
            const int column = CardRecord::destinationIndex(g.report, p, int(d));
            if (column >= 0 && column < g.report.destinations.size()
                && g.report.destinations[column].keepsDates == false)
                notKept = true;
        }
        dates.notKept.append(notKept);
    }
    return dates;
}

// What the interrupted run recorded of the card file, whatever the version: a record or checkpoint
// on any destination, or its report. None when it recorded nothing of it.
std::optional<std::pair<int64_t, QDateTime>> recordedOf(const Unfinished& unfinished, const SourceFile& f)
{
    const QString& key = f.relPath;
    for (qsizetype d = 0; d < unfinished.files().size(); ++d) {
        if (const auto it = unfinished.files()[d].constFind(key); it != unfinished.files()[d].constEnd())
            return std::pair(it->size, it->modified);
        if (const auto it = unfinished.parts()[d].constFind(key); it != unfinished.parts()[d].constEnd())
            return std::pair(it->size, it->modified);
    }
    if (const auto report = unfinished.report())
        for (const TarvoReport::FileEntry& e : report->files)
            if (e.path == key) return std::pair(e.size, e.modified);
    return std::nullopt;
}

// The names folders list, each folder listed once for a stretch of files: looking a file up by
// listing its folder again for every file costs a whole folder's listing per file (thousands of
// names, on a disk that may be a slow one).
class FolderNames {
public:
    // The name the folder of path lists for what path finds: path's own last name on a disk that
    // keeps letter case; on one that ignores it, maybe another spelling (CLIPS/A.MOV finds
    // a.mov). None when the folder lists neither.
    explicit FolderNames(const CardFolder& card) : card_(card) {}

    // `path` relative to the card folder held, listed through it.
    std::optional<QString> listedAs(const QString& path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const Folder& folder = listed(slash < 0 ? QString() : path.left(slash));
        const QString name = lastComponent(path);
        if (folder.names.contains(name)) return name;
        const auto it = folder.byKey.constFind(CaseFolds::key(name, CaseFold::unicode));
        if (it == folder.byKey.cend()) return std::nullopt;
        return *it;
    }

private:
    struct Folder {
        QSet<QString> names;
        // By the name as a disk ignoring case compares it: the first name the folder lists so.
        QHash<QString, QString> byKey;
    };
    const Folder& listed(const QString& dir)
    {
        const auto it = folders_.constFind(dir);
        if (it != folders_.cend()) return *it;
        Folder f;
        QStringList names;
        try {
            names = IO::listFolder(card_, dir);
        } catch (const std::exception&) {
            // A folder that cannot be listed through the card folder lists nothing.
        }
        for (const QString& n : names) {
            f.names.insert(n);
            const QString key = CaseFolds::key(n, CaseFold::unicode);
            if (!f.byKey.contains(key)) f.byKey.insert(key, n);
        }
        return *folders_.insert(dir, f);
    }
    CardFolder card_;
    QHash<QString, Folder> folders_;
};

// What one destination shows at a card file's place: what stands there and, where the backup
// records no file of that name, the name the folder lists for it (another spelling, on a disk
// that ignores letter case).
struct Seen {
    Presence here;
    std::optional<QString> listed;
};

// What each destination shows at the places of `files` ([destination][file]): one call on each
// disk, through its handle.
QList<QList<Seen>> seenOn(const Backup& b, const QList<SourceFile>& files)
{
    QStringList keys;
    for (const SourceFile& f : files) keys.append(f.relPath);
    QList<QList<Seen>> out;
    for (qsizetype d = 0; d < b.paths.size(); ++d) {
        const QString p = b.paths[d];
        const QMap<QString, RecordedFile> recorded = b.records[d].files;
        out.append(b.disks[d].read<QList<Seen>>([p, keys, recorded] {
            QList<Seen> seen;
            seen.reserve(keys.size());
            // Looked at through the card folder held: a copy its path leads to elsewhere by now
            // is not seen, and one that cannot be held shows nothing.
            const std::optional<CardFolder> held = holdCard(p);
            if (!held) return QList<Seen>(keys.size());
            FolderNames folders(*held);
            for (const QString& key : keys) {
                Seen s {lookAt(*held, key), std::nullopt};
                if (s.here.present && !recorded.contains(key)) s.listed = folders.listedAs(key);
                seen.append(s);
            }
            return seen;
        }));
    }
    return out;
}

// Why a copy that the interrupted run left at the card file's final name cannot be taken, in
// words that name the disk and blame what really changed. With a record of the card file, only a
// card file that is no longer what the backup recorded of it "changed on the card". Without one,
// the start record's listing of the card speaks the same way. Without either, the copy's own date
// speaks: a copy is given the card file's date when it is finished, and a card file rewritten
// since carries a newer date than the copy; a copy with the card file's date (cut short where it
// stood, as a crash leaves one) or a newer one (rewritten on the disk) is the copy's fault.
QString finishConflict(const SourceFile& f, const QString& disk, const Presence& here, const Unfinished& unfinished,
                       bool localTime, const QHash<QString, SourceFile>& started, bool cardLocal)
{
    if (here.link) return Msg::finishCopyIsLink(disk, f.relPath);
    const QDateTime cardDate = f.modifiedUtc();
    bool cardChanged;
    if (const auto recorded = recordedOf(unfinished, f))
        cardChanged = recorded->first != f.size || !FileTimes::close(recorded->second, cardDate, localTime);
    else if (const auto listed = started.constFind(f.relPath); listed != started.constEnd())
        cardChanged = listed->size != f.size || !FileTimes::close(listed->modifiedUtc(), cardDate, cardLocal);
    else
        cardChanged = here.modified && *here.modified < cardDate && !FileTimes::close(*here.modified, cardDate, localTime);
    if (cardChanged) return Msg::finishChangedFile(disk, f.relPath);
    if (here.size && *here.size < f.size) return Msg::finishCopyShorter(disk, f.relPath, *here.size, f.size);
    return Msg::finishCopyDiffers(disk, f.relPath);
}

// Compares one card file with every destination (what each shows at its place: `seen`, by
// destination); adds to the walk or throws.
void walkFile(const SourceFile& f, const Backup& b, const QStringList& disks, bool cardLocal,
              const QList<bool>& destLocal, const std::optional<Unfinished>& unfinished,
              const QString& source, const QList<QHash<QString, ManifestRecord>>& recorded, DestDates& dates,
              Walk& w, const SpotCheck::SampleProgress& read, const QHash<QString, SourceFile>& started,
              const QList<Seen>& seen)
{
    const int n = int(b.paths.size());
    const QDateTime cardDate = f.modifiedUtc();
    const QString& key = f.relPath;
    QList<bool> present(n, false);
    int inBackup = 0;
    int presentCount = 0;
    bool notReadBack = false;
    bool sampled = false;
    for (int d = 0; d < n; ++d) {
        Presence here = seen[d].here;
        if (here.present && !b.records[d].files.contains(key)) {
            // A disk that ignores letter case finds a file of another spelling at the name.
            if (const std::optional<QString> held = seen[d].listed; held && *held != lastComponent(key)) {
                const QString other = key.left(key.lastIndexOf(QLatin1Char('/')) + 1) + *held;
                // Another file of the backup: this disk cannot keep the two, which the run says
                // in its own words (the card's two names), before it writes anything there.
                if (!b.records[d].files.contains(other)) {
                    w.conflicts.append(Msg::appendUnknownFile(disks[d], other));
                    continue;
                }
                here = Presence{};
            }
        }
        if (here.present) {
            present[d] = true;
            ++presentCount;
        }
        const auto rec = b.records[d].files.constFind(key);
        if (rec != b.records[d].files.constEnd()) {
            const int column = CardRecord::destinationIndex(rec->report, b.paths[d], d);
            const QString state = rec->file.destinations.value(column, QStringLiteral("pending"));
            if (state != QStringLiteral("written") && state != QStringLiteral("verified")) {
                if (here.present)
                    throw refuse(Msg::appendFailedFile(f.relPath, disks[d]), PreflightCode::appendFailedFile);
                continue;
            }
            ++inBackup;
            const bool readBack = CardRecord::readBack(*rec, b.paths[d], b.records[d].volumeSerial);
            if (rec->file.size != f.size || !FileTimes::close(rec->file.modified, cardDate, cardLocal)) {
                w.conflicts.append(conflict(f, disks[d], rec->file.size, rec->file.modified));
            } else if (!here.present) {
                throw refuse(Msg::appendMissingFile(disks[d], f.relPath), PreflightCode::appendMissingFile);
            } else if (here.size && here.modified && *here.size != f.size) {
                w.conflicts.append(conflict(f, disks[d], *here.size, *here.modified));
            } else if (!sampled) {
                // Same size and date say nothing of the bytes: a card file rewritten since and set
                // back to its time would be left out of the backup unseen. Writing over the backup's
                // copy would lose the bytes it proved, so the file is a conflict.
                const QHash<QString, ManifestRecord>& mine = recorded.at(d);
                const auto r = mine.constFind(key);
                const auto same = stillAsRecorded(source + QLatin1Char('/') + f.relPath, f,
                                                  r == mine.constEnd() ? std::nullopt : std::optional(*r), read);
                if (same) sampled = true;
                if (same == false) w.conflicts.append(changedConflict(f, disks[d]));
            }
            // The copy's own date only counts within the step its file system keeps dates in. One
            // beyond it, where the recorded date is the card's, is a disk that did not keep the
            // date (the copy carries the time it was written): the recorded date, compared above,
            // is the one that tells whether the card file changed.
            if (rec->file.size == f.size && FileTimes::close(rec->file.modified, cardDate, cardLocal) && here.ticks
                && !FileTimes::kept(*here.ticks, f.ticks(), dates.step[d], destLocal[d]))
                dates.notKept[d] = true;
            if (!readBack) notReadBack = true;
        } else if (here.present) {
            if (unfinished && unfinished->owns(d, f, here.size.value_or(-1), destLocal[d])) continue;
            // A copy that the interrupted run finished after its last device flush has no record
            // yet, but carries the card file's size and time. It is not trusted: the finish
            // compares it with the card in full first, and writes the file again over it where
            // they differ (proveTrusted).
            // On a disk known not to keep dates its date tells nothing either way.
            if (unfinished && here.size == f.size && here.ticks
                && (dates.notKept[d] || FileTimes::kept(*here.ticks, f.ticks(), dates.step[d], destLocal[d])))
                continue;
            // Finishing an interrupted backup, the copy is that run's, of a card file that changed
            // since; otherwise nothing of this backup explains the file.
            w.conflicts.append(unfinished ? finishConflict(f, disks[d], here, *unfinished, destLocal[d], started,
                                                           cardLocal)
                                          : Msg::appendUnknownFile(disks[d], f.relPath));
        }
    }
    if (notReadBack) ++w.unverified;
    if (inBackup > 0) ++(sampled ? w.sampled : w.unsampled);
    if (inBackup > 0 || (unfinished && unfinished->mentions(f))) ++w.matches;
    if (inBackup > 0 && inBackup < n && presentCount < n) {
        QStringList where;
        for (int d = 0; d < n; ++d) {
            if (b.disks[d].read<bool>([p = b.paths[d], at = f.relPath] {
                    const std::optional<CardFolder> held = holdCard(p);
                    return held && existsBelow(*held, at);
                }))
                where.append(disks[d]);
        }
        throw refuse(Msg::appendDiverged(f.relPath + QStringLiteral(" is only on ") + where.join(QStringLiteral(", "))),
                     PreflightCode::appendDiverged);
    }
    if (inBackup > 0) return;
    if (presentCount > 0) {
        if (!unfinished) return;
    } else if (unfinished && unfinished->fixedFiles() && !unfinished->fixedFiles()->contains(key)) {
        ++w.later;
        return;
    }
    w.newFiles.append(f);
    w.present.append(present);
}

QStringList newFolders(const QList<SourceFile>& files)
{
    QSet<QString> seen;
    QStringList dirs;
    for (const SourceFile& f : files) {
        const QStringList pieces = f.relPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString prefix;
        for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
            prefix = i == 0 ? pieces[i] : prefix + QLatin1Char('/') + pieces[i];
            if (!seen.contains(prefix)) {
                seen.insert(prefix);
                dirs.append(prefix);
            }
        }
    }
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

// A temporary name is taken in any letter case: on a case-insensitive disk a part file named like
// a card file's copy in another case would be written over that copy.
void checkTemporaryNames(const SourceScan& scan, const Backup& b, const QList<SourceFile>& newFiles,
                         QStringList& conflicts)
{
    QSet<QString> taken;
    for (const SourceFile& f : scan.files) taken.insert(f.relPath.toLower());
    for (const CardRecord& r : b.records)
        for (auto it = r.files.cbegin(); it != r.files.cend(); ++it) taken.insert(it.key().toLower());
    for (const SourceFile& f : newFiles) {
        const QString part = DestWriter::partName(f.relPath);
        if (taken.contains(part.toLower())) conflicts.append(Msg::appendPartNameTaken(f.relPath, part));
    }
}

QMap<QString, QString> keptProxies(const Unfinished& unfinished, const QList<DiskHandle>& disks)
{
    QMap<QString, QString> kept;
    if (!unfinished.report()) return kept;
    const TarvoReport& report = *unfinished.report();
    for (const ClipEntry& clip : report.clips) {
        if (clip.proxyStatus != ProxyStatus::done || !clip.proxyPath) continue;
        for (const DiskHandle& disk : disks) {
            if (disk.read<bool>([p = disk.path(), at = *clip.proxyPath] {
                    const std::optional<CardFolder> held = holdCard(p);
                    return held && existsBelow(*held, at);
                })) {
                kept.insert(clip.clip.path, *clip.proxyPath);
                break;
            }
        }
    }
    return kept;
}

// Whether no card folder holds anything a backup records: a report, an ASC MHL generation or a
// manifest record.
bool nothingRecorded(const QList<DiskHandle>& disks)
{
    if (disks.isEmpty()) return false;
    for (const DiskHandle& disk : disks) {
        const bool recorded = disk.read<bool>([p = disk.path()] {
            // Looked at through the card folder held. One that cannot be held (missing, or a
            // link, another folder or disk in its place) shows nothing here, and is refused by the
            // check of the backup that follows (checkBackup holds every card folder).
            const std::optional<CardFolder> held = holdCard(p);
            if (!held) return false;
            const CardFolder& folder = *held;
            // Plain files of the given names in a folder below the card folder.
            const auto anyFile = [&folder](const QString& dir, const QRegularExpression& pattern) {
                QStringList names;
                try {
                    names = IO::listFolder(folder, dir);
                } catch (const std::exception&) {
                    return false;
                }
                // Anything of such a name counts, a link too: it is no folder with nothing in it.
                for (const QString& name : names)
                    if (pattern.match(name).hasMatch()) return true;
                return false;
            };
            // The names as the folder's listing by name filters took them: letter case ignored,
            // a history file not hidden.
            static const QRegularExpression report(QStringLiteral("^tarvo_report.*\\.json$"),
                                                   QRegularExpression::CaseInsensitiveOption);
            static const QRegularExpression mhl(QStringLiteral("^[^.].*\\.mhl$"), QRegularExpression::CaseInsensitiveOption);
            const QList<ManifestRecord> records = ManifestFile::read(folder);
            const bool copied =
                std::any_of(records.cbegin(), records.cend(), [](const ManifestRecord& r) { return !r.isFolder(); });
            if (anyFile(Layout::reportDirName, report) || ResumePlanner::committed(folder) > 0 || copied) return true;
            return anyFile(Layout::mhlDirName, mhl);
        });
        if (recorded) return false;
    }
    return true;
}

// What a finish would take from the interrupted run's records of one card file instead of reading
// the card: the block hashes of a copy complete on some destination, or the checkpointed leading
// blocks that the part files are continued from.
struct Trusted {
    qsizetype file = 0;
    int64_t blockSize = 0;
    std::vector<uint64_t> blocks;
    bool complete = false;
};

// The records the decisions rely on for file i: the record that stands for the file everywhere
// (known), else the records of the destinations that keep the copy they hold; and the checkpoint
// the part files go on from. Each list of blocks once.
QList<Trusted> trustedOf(const Unfinished& unfinished, const SourceFile& f, qsizetype i,
                         const ResumePlanner::Decisions& d, const QList<bool>& localTime)
{
    QList<Trusted> out;
    const auto add = [&](int64_t blockSize, std::vector<uint64_t> blocks, bool complete) {
        for (const Trusted& t : out)
            if (t.blockSize == blockSize && t.blocks == blocks) return;
        out.append({i, blockSize, std::move(blocks), complete});
    };
    const auto addRecord = [&](const ManifestRecord& r) {
        const auto blocks = r.blockValues();
        if (r.blockSize > 0 && r.size == f.size && blocks && BlockManifest::make(r.size, r.blockSize, *blocks))
            add(r.blockSize, *blocks, true);
    };
    if (const auto& known = d.known[i]) {
        addRecord(*known);
    } else {
        for (int dest = 0; dest < int(d.write[i].size()); ++dest)
            if (!d.write[i][dest])
                if (const auto r = unfinished.fileOf(dest, f, localTime.value(dest))) addRecord(*r);
    }
    if (const auto& resume = d.resume[i]; resume && !resume->blocks.empty())
        add(resume->blockSize, resume->blocks, false);
    return out;
}

// Whether each destination's copy of `f` that no record stands for holds the card's blocks (`card`,
// of blockSize bytes each), read in full on every destination `which` marks at once, each read
// watched for progress (StallWatch): a large copy may take long, but a read that does not move
// within the stall time waits on a disk that no longer answers. Such a disk (or one its job gave
// up already) ends the plan with DiskUnanswered once the other disks are read, for the job to
// plan without it. `progress` is told the bytes read, on this thread. Per destination: true where
// the copy is the card's.
QList<bool> copiesAsCard(const QStringList& cardPaths, const SourceFile& f, int64_t blockSize,
                         const std::vector<uint64_t>& card, const QList<bool>& which, const StallWatch::Watch& watch,
                         const std::function<bool()>& isCancelled, const SpotCheck::Progress& progress)
{
    // Shared with the readers: one given up may come back after the plan moved on.
    struct Reads {
        std::atomic<int64_t> bytes {0};
        std::mutex lock;
        QList<bool> same;
    };
    auto reads = std::make_shared<Reads>();
    reads->same = QList<bool>(which.size(), false);
    std::vector<std::function<void(const StallWatch::Read&)>> each(size_t(which.size()));
    for (qsizetype dest = 0; dest < which.size(); ++dest) {
        if (!which[dest]) continue;
        each[size_t(dest)] = [reads, dest, path = cardPaths.value(dest) + QLatin1Char('/') + f.relPath, size = f.size,
                              blockSize, card, isCancelled](const StallWatch::Read& read) {
            const bool same = SpotCheck::matchesAll(path, size, blockSize, card, [&](int64_t bytes) {
                read.moved();
                reads->bytes += bytes;
                // A read given up asks its job nothing more: the job may be gone by then.
                return !read.givenUp() && !(isCancelled && isCancelled());
            });
            std::lock_guard g(reads->lock);
            reads->same[dest] = same;
        };
    }
    int64_t told = 0;
    const auto tell = [&] {
        const int64_t now = reads->bytes.load();
        if (now != told && progress) progress(now - told);
        told = now;
    };
    const std::vector<StallWatch::Outcome> outcomes = StallWatch::run(cardPaths, each, watch.stallSeconds, watch.ticket, tell);
    tell();
    for (qsizetype dest = 0; dest < which.size(); ++dest) {
        const QString root = parentFolder(parentFolder(standardized(cardPaths.value(dest))));
        if (outcomes[size_t(dest)] == StallWatch::Outcome::stalled)
            throw DiskUnanswered(cardPaths.value(dest), Msg::diskNotAnswering(root, watch.stallSeconds));
        if (outcomes[size_t(dest)] == StallWatch::Outcome::notAsked)
            throw DiskUnanswered(cardPaths.value(dest), Msg::diskStillWaitedOn(root));
    }
    std::lock_guard g(reads->lock);
    return reads->same;
}

// A finish is about to call the card safe on the strength of what the interrupted run recorded,
// and a card file rewritten since with its old size and time would leave the old bytes in the
// backup under a "verified": every card file the decisions take from the records is read again
// in full, front to back, and compared block by block. A file that differs is written again from
// its start to every destination, over a copy already at its final name; its name goes to
// `changed`.
// A copy at its final name that no record stands for (the run was stopped between its rename
// and its record) may be whole or not: it is compared with the card file in full, block by block
// (blockSize), and written again over where it differs or cannot be read. Kept as it is, the
// read-back would find what the interruption left and blame the disk for it. Reads nothing when
// nothing is taken from the records and no such copy is found.
void proveTrusted(const QString& source, const QStringList& cardPaths, const Unfinished& unfinished,
                  const QList<SourceFile>& files, const QList<bool>& localTime, int64_t blockSize,
                  ResumePlanner::Decisions& d, QList<bool>& replace, QStringList& changed, int64_t& proved,
                  const std::function<bool()>& isCancelled, const ProofProgress& onProof,
                  const StallWatch::Watch& watch)
{
    QList<Trusted> all;
    int64_t total = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        for (Trusted& t : trustedOf(unfinished, files[i], i, d, localTime)) {
            total += SpotCheck::bytesOfAll(files[i].size, t.blockSize, int64_t(t.blocks.size()));
            all.append(std::move(t));
        }
    }
    // The card file and each copy without a record, read once each.
    const auto unheldBytes = [&](qsizetype i) {
        const int64_t copies = d.unheld.value(i).count(true);
        return copies > 0 ? files[i].size * (copies + 1) : 0;
    };
    QList<qsizetype> unheld;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (d.unheld.value(i).contains(true)) {
            unheld.append(i);
            total += unheldBytes(i);
        }
    }
    if (all.isEmpty() && unheld.isEmpty()) return;
    int64_t done = 0;
    QSet<qsizetype> toRead, read;
    for (const Trusted& t : all) toRead.insert(t.file);
    for (const qsizetype i : unheld) toRead.insert(i);
    const bool copies = !unheld.isEmpty();
    const auto tell = [&] {
        if (onProof) onProof({true, int64_t(read.size()), int64_t(toRead.size()), done, total, copies});
    };
    tell();
    const SpotCheck::Progress progress = [&](int64_t bytes) {
        done += bytes;
        tell();
        return !(isCancelled && isCancelled());
    };
    QSet<qsizetype> differs;
    for (const Trusted& t : all) {
        if (differs.contains(t.file)) {
            done += SpotCheck::bytesOfAll(files[t.file].size, t.blockSize, int64_t(t.blocks.size()));
            tell();
            continue;
        }
        if (isCancelled && isCancelled()) throw CancelledError();
        const SourceFile& f = files[t.file];
        const int64_t before = done;
        const bool same = SpotCheck::matchesAll(source + QLatin1Char('/') + f.relPath, f.size, t.blockSize, t.blocks,
                                                progress);
        if (isCancelled && isCancelled()) throw CancelledError();
        // What a stop part-way left unread still counts in the total, so that the progress ends
        // full.
        done = before + SpotCheck::bytesOfAll(f.size, t.blockSize, int64_t(t.blocks.size()));
        read.insert(t.file);
        tell();
        if (same) continue;
        differs.insert(t.file);
        changed.append(f.relPath);
        const qsizetype i = t.file;
        d.resume[i].reset();
        if (t.complete) {
            d.known[i].reset();
            d.hashOnly[i] = false;
            d.write[i] = QList<bool>(d.write[i].size(), true);
            replace[i] = true;
        }
    }
    for (const qsizetype i : unheld) {
        if (isCancelled && isCancelled()) throw CancelledError();
        const SourceFile& f = files[i];
        const int64_t before = done;
        // Written again everywhere already: nothing of these copies is kept.
        if (!d.write[i].contains(false)) {
            done = before + unheldBytes(i);
            read.insert(i);
            tell();
            continue;
        }
        const std::optional<std::vector<uint64_t>> card =
            SpotCheck::blocksOf(source + QLatin1Char('/') + f.relPath, f.size, blockSize, progress);
        if (isCancelled && isCancelled()) throw CancelledError();
        QList<bool> which(d.unheld[i].size(), false);
        for (int dest = 0; dest < int(d.unheld[i].size()); ++dest)
            which[dest] = d.unheld[i][dest] && !d.write[i].value(dest);
        // A card file that cannot be read proves no copy: each is written again.
        const QList<bool> same = card ? copiesAsCard(cardPaths, f, blockSize, *card, which, watch, isCancelled, progress)
                                      : QList<bool>(which.size(), false);
        if (isCancelled && isCancelled()) throw CancelledError();
        bool rewrite = false;
        for (int dest = 0; dest < int(which.size()); ++dest) {
            if (!which[dest] || same.value(dest)) continue;
            d.write[i][dest] = true;
            rewrite = true;
        }
        done = before + unheldBytes(i);
        read.insert(i);
        tell();
        if (!rewrite) continue;
        replace[i] = true;
        d.known[i].reset();
        d.hashOnly[i] = false;
        // The part files of the others are not continued: a new writer has none to go on from.
        d.resume[i].reset();
    }
    proved = total;
}

// The plan, with the card files taken from the interrupted run's records read again in full when
// `prove` is set; without it they are taken as recorded (an estimate that reads no card file).
AppendPlan planWith(const QString& source, const QList<DiskHandle>& reached, const std::optional<QString>& sourceFilesystem,
                    const FilesystemOf& destFilesystem, int64_t blockSize, const std::function<bool()>& isCancelled,
                    const ProofProgress& onProof, bool prove,
                    const std::optional<QList<SourceFile>>& startListing, const StallWatch::Watch& watch)
{
    QHash<QString, SourceFile> started;
    for (const SourceFile& f : startListing.value_or(QList<SourceFile>())) started.insert(f.relPath, f);
    // The disks the roots stand on are taken before anything of them is read, so that the copy
    // writes only onto the disks this plan was made from: one unmounted meanwhile leaves an empty
    // mount point behind, which must not be taken for the destination.
    QList<std::optional<RootDisks::Disk>> rootDisks;
    for (const DiskHandle& disk : reached) {
        const QString root = parentFolder(parentFolder(standardized(disk.path())));
        rootDisks.append(disk.read<std::optional<RootDisks::Disk>>([root] { return RootDisks::of(root); }));
    }
    std::optional<Unfinished> unfinished = ResumePlanner::find(reached);
    // A first backup stopped before it recorded anything (no report, no ASC MHL, no manifest
    // record in any card folder) is finished as the first generation with nothing to rely on:
    // every card file is copied again, and a copy already at its final name is kept only where it
    // proves the same as the card in full. Nothing in the folders vouches for the card either,
    // so the check that the card is the one backed up there has nothing to go by.
    const bool fromScratch = !unfinished && nothingRecorded(reached);
    if (fromScratch)
        unfinished = Unfinished(1, QList<QList<ManifestRecord>>(reached.size()), std::nullopt, std::nullopt);
    const std::optional<int> unfinishedGeneration =
        unfinished ? std::optional<int>(unfinished->generation()) : std::nullopt;
    const Backup b = checkBackup(reached, unfinishedGeneration);
    const SourceScan scan = Scanner::scan(source, isCancelled);

    const bool cardLocal = FileTimes::storesLocalTime(sourceFilesystem ? *sourceFilesystem : IO::filesystemType(source));
    QList<bool> destLocal;
    QStringList disks;
    QList<QHash<QString, ManifestRecord>> recorded;
    for (qsizetype d = 0; d < b.paths.size(); ++d) {
        const QString p = b.paths[d];
        // The disk's file system, its name and the backup's records of it, in one call.
        const bool askType = !destFilesystem;
        const auto [type, name, records] =
            b.disks[d].read<std::tuple<QString, QString, QHash<QString, ManifestRecord>>>(
                [p, askType, unfinishedGeneration] {
                    const std::optional<CardFolder> held = askType ? holdCard(p) : std::nullopt;
                    return std::tuple(askType ? (held ? IO::filesystemType(*held) : QStringLiteral("?")) : QString(),
                                      disk(p), recordedFiles(p, unfinishedGeneration));
                });
        destLocal.append(cardLocal || FileTimes::storesLocalTime(destFilesystem ? destFilesystem(p) : type));
        disks.append(name);
        recorded.append(records);
    }

    const QString cardRoot = standardized(source);
    DestDates dates = destDates(b, destFilesystem);
    Walk w;
    // The comparison counts the card's bytes: one large clip read in samples from a slow card
    // would otherwise hold the count of whole files still for as long as it takes.
    const int64_t cardFiles = scan.files.size();
    int64_t cardBytes = 0;
    for (const SourceFile& f : scan.files) cardBytes += f.size;
    int64_t walked = 0, walkedBytes = 0;
    // The destinations are looked at a stretch of files at a time, one call on each disk for each
    // stretch: bounded calls, and a count that moves on a card of many files.
    constexpr qsizetype stretch = 512;
    QList<QList<Seen>> seen;
    for (qsizetype i = 0; i < scan.files.size(); ++i) {
        const SourceFile& f = scan.files[i];
        if (isCancelled && isCancelled()) throw CancelledError();
        if (i % stretch == 0) seen = seenOn(b, scan.files.mid(i, stretch));
        QList<Seen> here;
        for (const QList<Seen>& onDisk : seen) here.append(onDisk.at(i % stretch));
        if (onProof) onProof({false, walked, cardFiles, walkedBytes, cardBytes});
        // Within the file, its share of the samples read so far.
        const SpotCheck::SampleProgress read = [&](int64_t done, int64_t total) {
            if (onProof && total > 0)
                onProof({false, walked, cardFiles, walkedBytes + int64_t(double(f.size) * double(done) / double(total)),
                         cardBytes});
        };
        walkFile(f, b, disks, cardLocal, destLocal, unfinished, cardRoot, recorded, dates, w, read, started, here);
        ++walked;
        walkedBytes += f.size;
    }
    if (onProof) onProof({false, walked, cardFiles, walkedBytes, cardBytes});
    if (!scan.files.isEmpty() && w.matches == 0 && !fromScratch)
        throw refuse(Msg::appendOtherCard(), PreflightCode::appendOtherCard);
    checkTemporaryNames(scan, b, w.newFiles, w.conflicts);
    if (!w.conflicts.isEmpty()) {
        w.conflicts.removeDuplicates();
        throw refuse(Msg::appendConflict(w.conflicts, b.cardName + QStringLiteral("_2")), PreflightCode::appendConflict);
    }

    AppendPlan a;
    a.disks = b.disks;
    a.source = standardized(source);
    a.cardPaths = b.paths;
    a.destRoots = b.roots;
    a.rootDisks = rootDisks;
    a.date = b.date;
    a.cardName = b.cardName;
    a.generation = b.nextGeneration;
    a.fullScan = scan;
    a.newFiles = w.newFiles;
    a.newDirs = newFolders(w.newFiles);
    a.unverifiedEarlier = w.unverified;
    a.later = w.later;
    a.earlierSampled = w.sampled;
    a.earlierUnsampled = w.unsampled;

    const auto algorithmsOf = [](const TarvoReport& r) { return r.hashAlgorithms.value_or(QStringList()); };
    if (!b.records.first().generations.isEmpty()) {
        const QStringList names = algorithmsOf(b.records.first().generations.first().report);
        if (!names.isEmpty()) a.hashAlgorithms = names;
    } else if (unfinished && unfinished->report() && !algorithmsOf(*unfinished->report()).isEmpty()) {
        a.hashAlgorithms = algorithmsOf(*unfinished->report());
    }
    a.project = b.records.first().project();
    if (!a.project && unfinished && unfinished->report()) a.project = unfinished->report()->project;

    if (unfinished) {
        ResumePlanner::Decisions checked =
            ResumePlanner::decide(*unfinished, b.disks, w.newFiles, w.present, destLocal, blockSize);
        QList<bool> replace(w.newFiles.size(), false);
        if (prove)
            proveTrusted(cardRoot, b.paths, *unfinished, w.newFiles, destLocal, blockSize, checked, replace,
                         a.changedOnCard, a.provedBytes, isCancelled, onProof, watch);
        a.resuming = true;
        a.write = checked.write;
        a.known = checked.known;
        a.hashOnly = checked.hashOnly;
        a.resume = checked.resume;
        a.replace = replace;
        a.keptProxies = keptProxies(*unfinished, b.disks);
    }
    return a;
}

} // namespace

AppendPlan plan(const QString& source, const QList<DiskHandle>& disks,
                const std::optional<QString>& sourceFilesystem, const FilesystemOf& destFilesystem, int64_t blockSize,
                const std::function<bool()>& isCancelled, const ProofProgress& onProof,
                const std::optional<QList<SourceFile>>& startListing, const StallWatch::Watch& watch)
{
    return planWith(source, disks, sourceFilesystem, destFilesystem, blockSize, isCancelled, onProof, true,
                    startListing, watch);
}

QList<int64_t> cardBytesPerDestination(const QString& source, const QList<DiskHandle>& disks, int64_t blockSize,
                                       const std::function<bool()>& isCancelled)
{
    return estimate(source, disks, blockSize, isCancelled).cardBytesPerDestination();
}

AppendPlan estimate(const QString& source, const QList<DiskHandle>& disks, int64_t blockSize,
                    const std::function<bool()>& isCancelled)
{
    return planWith(source, disks, std::nullopt, {}, blockSize, isCancelled, {}, false, std::nullopt, {});
}

} // namespace AppendPlanner
} // namespace tarvo
