#pragma once
// The values that go into and come out of the copy engine: its options, the plan of one copy,
// the state of one file on one destination and the polled progress. Plain values, freely copied
// between threads; none of them does any input or output.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "copy/Manifest.h"
#include "copy/Scanner.h"
#include "foundation/CardFolder.h"
#include "foundation/Hashing.h"
#include "foundation/RootDisks.h"
#include "platform/FileCalls.h"
#include "records/Report.h"

namespace tarvo {


// Engine options; every field can be changed after construction.
struct TarvoOptions {
    // Bytes per read of the source; also the size of each pool buffer, the block size of the
    // per-block hashes and of the manifest checkpoints.
    int64_t chunkSize = 16 * 1024 * 1024;
    // Buffers in the pool: how far reading may run ahead of hashing and writing.
    int bufferCount = 16;
    // How often a failed read of one chunk is repeated, 250 ms apart, before the file fails.
    int readRetries = 3;
    // Read every destination back after the copy.
    bool verify = true;
    // Files of at least this size get a full device sync before their rename.
    int64_t fullSyncThreshold = 256LL * 1024 * 1024;
    bool allowSameDevice = false;
    bool allowSourceVolume = false;
    // The identity of the card at a path; unset means the engine's own identity.
    std::function<std::optional<QString>(const QString&)> cardIdentity;
    // A checkpoint of the block hashes every this many blocks; 0 or less: after every block.
    int checkpointBlocks = 64;
    // Leave the read-back to a verification that the caller runs later.
    bool deferVerify = false;
    // Seconds a destination may stay inside one write without an answer before the run gives it
    // up and goes on with the others (the same time a verification gives a silent disk).
    double stallTimeout = 60;
    // The caller ends the run (its copy manifest's "end" record, after its own steps): the
    // records this run writes say that it is not finished (TarvoReport::unfinished), and the
    // caller writes them again with the verdict once it has ended.
    bool endedByCaller = false;
};

// The state of one file on one destination. Raw value = the case name.
enum class FileState { pending, written, verified, failed };

QString rawValue(FileState state);
// Exact (case-sensitive) match of the raw value; none otherwise.
std::optional<FileState> fileStateFromRawValue(const QString& raw);

// A file's state on one destination with its error text.
struct DestFileResult {
    FileState state = FileState::pending;
    std::optional<QString> error;

    bool operator==(const DestFileResult&) const = default;
};

// full: a new backup; append: new files added to an earlier backup or an interrupted backup
// finished; repair behaves like append wherever the engine looks at the mode.
enum class PlanMode { full, append, repair };

// The plan of one copy. The file index i is the position in scan.files, the destination index d
// the position in destRoots (and in cardPaths()).
struct TarvoPlan {
    QString source;
    SourceScan scan;
    QString date;
    QString cardName;
    QStringList destRoots;
    // rootDisks[d]: the disk of destRoots[d] (its folder's device and inode and the mount it was
    // reached through) when the plan was made. A root that no longer shows it was unmounted
    // meanwhile, or another disk mounted in its place: nothing is made or written there. A root without one is taken as it stands at the start of the run.
    QList<std::optional<RootDisks::Disk>> rootDisks;
    // cardFolders[d]: the card folder of destination d as the run claimed it (or opened it, adding
    // to an earlier backup), held open until the job ends; none for a disk refused or given up
    // before the copy. Everything the run, its read-back, its records and the job after it write
    // below a card folder goes through this value, never through the folder's path. A path that
    // no longer leads to it (a link or another disk's folder put in its place) fails that
    // destination (CardFolder::replaced). An append or a Finish hands in the folders it checked;
    // the run opens those it is not given.
    QList<std::optional<CardFolder>> cardFolders;
    PlanMode mode = PlanMode::full;
    int generation = 1;
    HashKinds hashKinds = HashKinds::xxh64;
    std::optional<QString> project;
    int notInBackup = 0;
    int unverifiedEarlier = 0;
    // The backup's disks an append leaves out, refused before (TarvoReport::LeftOutDisk): every
    // report the run writes names them from its first, so that none a crash leaves reads as if
    // the card were whole on the disks it went to.
    QList<TarvoReport::LeftOutDisk> leftOut;
    // The card folders of an earlier backup, one per destination; replace the computed ones.
    std::optional<QStringList> fixedCardPaths;
    bool resuming = false;
    // write[i][d]: whether file i is written to destination d; none: every file everywhere.
    std::optional<QList<QList<bool>>> write;
    // known[i]: the manifest "file" record of a file that an interrupted run completed.
    std::optional<QList<std::optional<ManifestRecord>>> known;
    // hashOnly[i]: read and hash only, write nowhere.
    std::optional<QList<bool>> hashOnly;
    // resume[i]: the checkpoint common to the part files of file i.
    std::optional<QList<std::optional<PartCheckpoint>>> resume;
    // replace[i]: the copy at file i's final path holds another version of the card file (found
    // out by reading the card again), or nothing vouches for it (an interrupted run's copy that
    // got no record): written over, where anything else never is.
    std::optional<QList<bool>> replace;
    QMap<QString, QString> keptProxies;
    // The card name before it was made unique (set by the preflight): when the run claims the
    // card folder and finds the proposed name taken meanwhile, it goes on with this name's
    // next free form (name_2, name_3, …), never with name_2_2.
    std::optional<QString> baseCardName;

    TarvoPlan() = default;
    TarvoPlan(const QString& source, const SourceScan& scan, const QString& date,
              const QString& cardName, const QStringList& destRoots)
        : source(source), scan(scan), date(date), cardName(cardName), destRoots(destRoots) {}

    // fixedCardPaths when present (also when empty); otherwise root + "/" + date + "/" +
    // cardName for each root, joined as plain text.
    QStringList cardPaths() const;
};

// The polled state of a copy, copied under the engine's lock.
struct ProgressSnapshot {
    enum class Phase { copy, flush, verify, report, done };

    Phase phase = Phase::copy;
    int64_t totalBytes = 0;
    int totalFiles = 0;
    int fileIndex = 0;
    QString currentFile;
    int64_t readBytes = 0;
    // Bytes of the plan's files this run takes from an interrupted run instead of copying them
    // (files it completed everywhere, leading blocks of a part file): counted as done, never as
    // read, so that a finish's bar and time left follow what it copies.
    int64_t takenBytes = 0;
    QList<int64_t> writtenBytes;
    QList<int64_t> verifiedBytes;
    // Per destination: the bytes its read-back reads (the copies written there by this run), -1
    // while that disk's read-back has not begun.
    QList<int64_t> verifyBytes;
    // The read-back's figures over every disk: what it has read and what it reads in all. A disk
    // whose read-back has not begun counts the plan's bytes until it knows its own.
    int64_t verifyDone() const;
    int64_t verifyTotal() const;
    // The share of disk d's read-back done.
    double verifyShare(qsizetype d) const;
    // What the slowest disk still answering has left to read back (the disks are read at once).
    int64_t verifyLeft() const;
    int errors = 0;
    QStringList verifyingFiles;
    // Per destination, in destination order: the first failure of that disk itself (a write, the
    // flush, the read-back, a disk that stopped answering), empty while it is fine.
    QStringList destProblems;
    // Per destination, in destination order: how long a call of the run on that disk has kept it
    // waiting so far (a step before the copy, a write, a flush, an open or a read of the
    // read-back), and the bound after which that disk is given up; both 0 while none waits.
    struct DiskWait {
        double seconds = 0;
        double bound = 0;
        bool operator==(const DiskWait&) const = default;
    };
    QList<DiskWait> diskWaits;
};

QString rawValue(ProgressSnapshot::Phase phase);
std::optional<ProgressSnapshot::Phase> phaseFromRawValue(const QString& raw);

} // namespace tarvo
