#pragma once
// The plan for appending new card files to an earlier backup, or for finishing an interrupted
// one, and the plan of the copy that carries it out.

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "backups/Proof.h"
#include "foundation/DiskHandle.h"
#include "copy/Manifest.h"
#include "copy/Plan.h"
#include "copy/Scanner.h"
#include "foundation/Errors.h"
#include "platform/FileCalls.h"
#include "platform/StallWatch.h"
#include "records/CardRecord.h"

namespace tarvo {

struct AppendPlan {
    QString source;                 // the card, absolute and standardised
    QStringList cardPaths;          // the earlier backup's card folder on each destination
    QStringList destRoots;          // each card folder's grandparent
    // rootDisks[d]: the disk destRoots[d] stood on when the plan was made (see TarvoPlan); a root
    // unmounted before the copy starts is then refused instead of written to.
    QList<std::optional<RootDisks::Disk>> rootDisks;
    QString date;                   // the shared date folder name
    QString cardName;               // the shared card folder name
    int generation = 1;             // the generation this job writes
    SourceScan fullScan;            // the scan of the whole card
    QList<SourceFile> newFiles;     // the card files this job copies, in scan order
    QStringList newDirs;            // folders holding a new file, ancestors included, sorted
    int unverifiedEarlier = 0;
    QStringList hashAlgorithms{QStringLiteral("xxh64")};
    std::optional<QString> project;
    bool resuming = false;
    int later = 0;
    // The four resume lists: all present (one entry per new file) or all absent.
    std::optional<QList<QList<bool>>> write;
    std::optional<QList<std::optional<ManifestRecord>>> known;
    std::optional<QList<bool>> hashOnly;
    std::optional<QList<std::optional<PartCheckpoint>>> resume;
    // Present with the four: the files written again over a copy at their final name, where the
    // card no longer matches the recorded copy or no record vouches for the copy.
    std::optional<QList<bool>> replace;
    QMap<QString, QString> keptProxies; // clip path as written → relative proxy path
    // Finishing: the card files whose bytes differ from what the interrupted run recorded of them
    // (read again in full), in scan order; each is copied again, from its start, to every
    // destination.
    QStringList changedOnCard;
    // The card bytes read again in full to prove what the finish takes from the interrupted run.
    int64_t provedBytes = 0;
    // Card files left alone because the earlier backup holds them: how many of them were compared
    // with it by samples of their blocks as well as by name, size and date, and how many by name,
    // size and date only (the backup recorded no block hashes for them).
    int earlierSampled = 0;
    int earlierUnsampled = 0;
    // The disks the plan asked, one per card folder in the order of cardPaths, each held at its
    // card folder: what it asks of them later is asked through them.
    QList<DiskHandle> disks;

    // Puts the card folder of `disk` in place `at` of a plan made without it (a folder that is not
    // the backup's: nothing of it was read): the plan writes nothing there.
    void putBack(qsizetype at, const DiskHandle& disk);

    // The plan of the copy that appends the new files (or finishes the interrupted backup): only
    // the new files and their folders, into the earlier card folders.
    TarvoPlan copyPlan() const;

    // The card bytes each destination (in the order of cardPaths) still has to take, with the
    // reserve per file and per card: an append writes every new file everywhere; a finish only
    // what a destination lacks, so a file it already holds whole costs it nothing and a part
    // file that continues from its checkpoint costs only the rest. Each destination's files are
    // counted in its own blocks: blockSizeOf gives the block size of a card path's file system (0
    // unknown); without it the file system is asked, as the plan asked its disks.
    QList<int64_t> cardBytesPerDestination(const std::function<int64_t(const QString&)>& blockSizeOf = {}) const;
    // The card's own bytes each destination still takes (no reserves).
    QList<int64_t> bytesToWrite() const;
    // The card files each destination still takes: a part file continued counts, also one that
    // holds every byte already (it is no copy until it is finished under its name).
    QList<int64_t> filesToWrite() const;
};

// Plans an append into an earlier backup, or the finish of its interrupted generation, and refuses
// (TarvoError preflight) anything that would make it unsafe before a byte is copied. Nothing here
// writes to a disk.
namespace AppendPlanner {

// The earlier backup as its card folders show it, one entry per destination in the given order.
struct Backup {
    QStringList paths;          // absolute, standardised, no trailing slash
    QList<DiskHandle> disks;    // each card folder's disk, held at its path in `paths`
    QStringList roots;          // each card folder's grandparent
    QString date;
    QString cardName;
    QList<CardRecord> records;
    int nextGeneration = 1;
};

// The file-system type of a destination card folder (tests stand in for the disks with it).
using FilesystemOf = std::function<QString(const QString&)>;

// Checks that the card folders hold one and the same intact earlier backup. unfinishedGeneration:
// the interrupted generation being finished; the backup is then described as it was before it.
// Each card folder (the folder each handle of `disks` was reached by) is read through its disk's
// handle (DiskUnanswered for one whose disk does not answer).
Backup checkBackup(const QList<DiskHandle>& disks, std::optional<int> unfinishedGeneration);

// The short name of the destination that holds a card folder: VolumeFacts::diskName of the
// folder two levels up (the destination root): "RAID", "Backups (RAID)", or the folder's own
// name on a disk without a name; never a bare "/".
QString disk(const QString& path);

// The plan of appending the card to the earlier backup in the card folders of `disks` (each
// handle held at its card folder), or finishing it. Empty
// file-system types mean: ask the volumes. Throws TarvoError (preflight), the scanner's errors, or
// CancelledError when isCancelled answers true. Finishing, every card file the plan takes from
// the interrupted run's records is read again in full first. onProof is told, as it goes, how far
// the card's files have been compared with the backup (by name, size, date and samples), then how
// far the files taken from the records have been read again (files and bytes).
// startListing: the card's files as the interrupted backup's start record in the card history
// listed them, when there is one; a finish that cannot take a copy says by it whether the card's
// file or the disk's copy changed since.
// Each card folder is read through its disk's handle (a job's door, bounded); a disk that does not
// answer ends the plan with DiskUnanswered naming its card folder, for the job to plan without it.
// watch: how a finish's whole reads of the copies no record stands for watch their disks (read at
// once on every disk, a disk whose read does not move within its stall time given up): such a
// disk ends the plan with DiskUnanswered as well.
using ProofProgress = std::function<void(const Proof&)>;
AppendPlan plan(const QString& source, const QList<DiskHandle>& disks,
                const std::optional<QString>& sourceFilesystem = std::nullopt,
                const FilesystemOf& destFilesystem = {}, int64_t blockSize = 16 * 1024 * 1024,
                const std::function<bool()>& isCancelled = {}, const ProofProgress& onProof = {},
                const std::optional<QList<SourceFile>>& startListing = std::nullopt,
                const StallWatch::Watch& watch = {});

// What cardBytesPerDestination() of the plan would be, for the window to show before the job is
// started: the same planning, except that the card files a finish takes from the interrupted
// run's records are not read again (the job reads them, and copies again to every destination
// any that changed on the card since). One entry per card folder, in the given order. Throws as
// plan() does.
QList<int64_t> cardBytesPerDestination(const QString& source, const QList<DiskHandle>& disks,
                                       int64_t blockSize = 16 * 1024 * 1024,
                                       const std::function<bool()>& isCancelled = {});
// The same planning, whole: for the window, which reads both cardBytesPerDestination() and
// bytesToWrite() of it; its reads of the card folders made through their disks' handles (the
// window: each disk's door, bounded).
AppendPlan estimate(const QString& source, const QList<DiskHandle>& disks,
                    int64_t blockSize = 16 * 1024 * 1024, const std::function<bool()>& isCancelled = {});

// One conflict line: "<path>: different size or date (card <size> · <when>, <disk> <size> · <when>)".
QString conflict(const SourceFile& file, const QString& disk, int64_t size, const QDateTime& modified);
// One conflict line of a card file that has its recorded size and date but other bytes:
// "<path>: different content, same size and date (card, <disk>)".
QString changedConflict(const SourceFile& file, const QString& disk);

// The words of a finish for card files found changed since the interrupted backup, each copied
// again: "<path> changed on the card since the interrupted backup: copied again." (a few paths
// named, then "and N more"); empty for none.
QString changedSinceText(const QStringList& paths);
// The words of an append for the card files it left alone because the backup holds them; empty
// when there are none.
QString earlierComparedText(int sampled, int unsampled);

// "MM-dd HH:mm" in this computer's time zone.
QString when(const QDateTime& date);

// The absolute path with "." and ".." resolved and trailing slashes removed.
QString standardized(const QString& path);

} // namespace AppendPlanner

} // namespace tarvo
