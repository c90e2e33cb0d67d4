#pragma once
// What each destination of a backup holds, disk by disk: a complete copy of the card (read back
// and verified, or written where the backup is not verified yet), or not, with the first reason.
// A disk that fails during a backup does not undo the copies on the others: the job card, the
// reports and the card history say which disks hold the card and which failed, and the card is
// safe to format only when every disk holds it.

#include "records/Report.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

struct DiskResult {
    QString disk;                    // the disk's name as shown
    bool holdsCopy = false;          // every card file that could be read is there, good
    std::optional<QString> failure;  // why not: the disk's first error
    bool operator==(const DiskResult&) const = default;
};

namespace DiskVerdict {

// One result per destination of the report, in its order, named by `names` (the destination's
// root where a name is missing). `extra`, per destination: a failure the file states do not show
// (its card folder took no report); empty where there is none. A destination's failure written
// into the report at its run's end (Destination::failure) outweighs both: the verdict read back
// from a disk is the one the run told when it ended.
QList<DiskResult> of(const TarvoReport& report, const QStringList& names, const QStringList& extra = {});

// The disks of the backup the report's run left out (TarvoReport::leftOut), after those of `of`:
// each holds none of what the run copied, failed for the reason it was refused, named by the
// last part of its root, never asked.
QList<DiskResult> leftOut(const TarvoReport& report);

// "Verified on A; B failed: <reason>" (with `verified` false: "Copied to A; …"), the reason of a
// failed file call in words (Msg::diskFailureInWords); several disks
// joined with "and". None when no disk failed: then the usual verdict says it all. `others`: some
// card files could not be read, so a disk holds only the card's other files, and says so ("The
// card's other files are verified on A; …"): a disk is never called verified as if it held the
// whole card.
std::optional<QString> text(const QList<DiskResult>& results, bool verified, bool others = false);

// The per-disk failures of a backup, in destination order (empty where the disk holds the card),
// when at least one disk failed; none when none did.
std::optional<QStringList> failures(const QList<DiskResult>& results);

} // namespace DiskVerdict
} // namespace tarvo
