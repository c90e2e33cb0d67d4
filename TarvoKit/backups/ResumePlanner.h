#pragma once
// Finishing an interrupted backup. The finder tells whether the card folders of a backup hold a
// generation that was cut short (a copy that never got its history entry, or a verification that
// never ended) and gathers what the destinations already hold of it; the decisions say, per card
// file, whether to write it again, trust the manifest, only hash it from the card, or continue
// its part files from a checkpoint all destinations agree on.
//
// Nothing here writes to a disk or keeps state; whatever cannot be read counts as absent.

#include "foundation/CardFolder.h"
#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"
#include "copy/Manifest.h"
#include "copy/Scanner.h"
#include "records/Report.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

// The unfinished generation found on the destinations. Destination d is the d-th card folder
// given to ResumePlanner::find; every list has one entry per destination.
class Unfinished {
public:
    Unfinished(int generation, QList<QList<ManifestRecord>> manifests,
               std::optional<QSet<QString>> fixedFiles, std::optional<TarvoReport> report);

    int generation() const { return generation_; }
    const QList<QList<ManifestRecord>>& manifests() const { return manifests_; }
    // The paths of the generation's report, as written, when a history already lists it.
    const std::optional<QSet<QString>>& fixedFiles() const { return fixedFiles_; }
    const std::optional<TarvoReport>& report() const { return report_; }
    const QList<QHash<QString, ManifestRecord>>& files() const { return files_; }
    const QList<QHash<QString, PartCheckpoint>>& parts() const { return parts_; }

    // The "file" record of destination d that stands for the card file as it is now: the same
    // size and the same modification second (whole hours apart allowed with localTime). A record
    // of an earlier version of the file is never trusted, however close its time.
    std::optional<ManifestRecord> fileOf(int d, const SourceFile& file, bool localTime) const;
    // The checkpoint of destination d under the same rule.
    std::optional<PartCheckpoint> partOf(int d, const SourceFile& file, bool localTime) const;
    // Whether the file found at the card file's final path on destination d (sizeOnDisk bytes,
    // -1 when unknown) was written by this generation: a record or checkpoint of the same size
    // and a time within the file-time tolerance.
    bool owns(int d, const SourceFile& file, int64_t sizeOnDisk, bool localTime) const;
    // Whether any destination has a record or checkpoint under the card file's path.
    bool mentions(const SourceFile& file) const;

private:
    int generation_;
    QList<QList<ManifestRecord>> manifests_;
    std::optional<QSet<QString>> fixedFiles_;
    std::optional<TarvoReport> report_;
    QList<QHash<QString, ManifestRecord>> files_;
    QList<QHash<QString, PartCheckpoint>> parts_;
};

namespace ResumePlanner {

// What to do with each card file of a finish, one entry per file (see AppendPlan).
struct Decisions {
    QList<QList<bool>> write;
    QList<std::optional<ManifestRecord>> known;
    QList<bool> hashOnly;
    QList<std::optional<PartCheckpoint>> resume;
    // unheld[i][d]: destination d holds a copy at file i's final name that no record of this
    // version of the file stands for (see decide).
    QList<QList<bool>> unheld;
};

// The unfinished generation of the card folders, or none. Throws TarvoError (appendDiverged) when
// the destinations disagree about it, naming the first that does not agree. Each card folder is
// read through its disk's handle (DiskUnanswered for one whose disk does not answer).
std::optional<Unfinished> find(const QList<DiskHandle>& disks);

// The highest generation in the ASC MHL chain of the card folder held (read through it); 0
// without one.
int committed(const CardFolder& folder);
// <card folder>/_REPORT/tarvo_report.json below generation 2, else tarvo_report_%04d.json.
QString reportPath(const QString& cardPath, int generation);
// The same below the card folder: "_REPORT/tarvo_report….json".
QString reportName(int generation);
// The report of the generation reads (through the card folder held) and its verification is
// pending or incomplete.
bool unsettled(const CardFolder& folder, int generation);

// Per card file: write where not present; trust the manifest's records when they stand for the
// file on every destination; else hash it from the card; continue part files from the common
// checkpoint. A copy at the file's final name that no record of this version of the file stands
// for (the run was stopped between its rename and its record) is kept here and marked unheld: it
// may be whole or not, and the planner proves it against the card in full before the copy, or
// has it written again. blockSize: the copy's chunk size (none: block sizes not compared). The
// part files' sizes are asked of their disks through the handles `disks` (one per card folder).
Decisions decide(const Unfinished& unfinished, const QList<DiskHandle>& disks, const QList<SourceFile>& files,
                 const QList<QList<bool>>& present, const QList<bool>& localTime,
                 std::optional<int64_t> blockSize);

// The checkpoint all destinations that write the file share (the leading blocks they agree on),
// each part file long enough to hold them (its size asked through its disk's handle); none when
// any of them lacks one.
std::optional<PartCheckpoint> commonCheckpoint(const Unfinished& unfinished, const QList<DiskHandle>& disks,
                                               const SourceFile& file, const QList<bool>& write,
                                               const QList<bool>& localTime);

} // namespace ResumePlanner
} // namespace tarvo
