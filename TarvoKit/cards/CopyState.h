#pragma once
// What one copy of a backed-up card is, read by one rule wherever a copy or a card is shown: the
// summary's table of where everything is backed up and its count of verified cards, the day report
// of a disk, Today, the card history and the finished card. What the backup found on the disk
// (every file read back and proved there, or a file that failed there) comes first; a later
// "Verify backup" that found the copy damaged outweighs a copy the backup proved (LaterFinding).
// A card is verified only when every copy is, and every card file could be read: a card
// "verified, with errors" is not a verified card.

#include "cards/HistoryEntry.h"
#include "records/CardRecord.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarvo {

struct CopyState {
    enum class Kind {
        verified,      // every card file that could be read is on the disk, read back and proved
        written,       // copied, never read back
        open,          // the verification is still running or was interrupted, or no report says
        failed,        // a file failed on this disk at the backup
        damagedLater,  // proved at the backup, but a later Verify backup found the copy damaged
    };
    Kind kind = Kind::open;
    // failed: the disk's first error (the card folder's own path left out).
    std::optional<QString> failure;
    // The later finding, when one outweighs the backup.
    std::optional<HistoryCheck> later;

    bool verified() const { return kind == Kind::verified; }
    bool operator==(const CopyState&) const = default;
};

namespace CopyStates {

// A file's copy on one destination of its report counts as good: read back and proved, or, in the
// report of a backup that did not verify, written. The rule under every verdict of a disk.
bool goodOn(const TarvoReport::FileEntry& file, qsizetype destination, bool verified);

// The copy in `cardPath` as the card folder's reports say (its own column in each report, found
// by the volume serial `serial` or by the path), and what a later check found (`later`, already
// judged by LaterFinding). A file the card could not give is no fault of the disk.
CopyState ofRecord(const CardRecord& record, const QString& cardPath, const std::optional<QString>& serial,
                   const std::optional<HistoryCheck>& later);
// The same as the card history holds it: the destination's recorded failure, the entry's
// verification and the later checks recorded with it.
CopyState ofEntry(const HistoryEntry& entry, const HistoryDestination& destination);

// A card is verified when it has a copy, every copy is verified and no card file failed.
bool cardVerified(const QList<CopyState>& copies, bool cardFilesFailed);

// The card files that failed, said with where: "could not be read from the card" for those the card
// did not give, then one line per disk whose copies failed, named from its path (a disk that does
// not answer is not asked): "2 files could not be read from the card: a.mov, b.mov"; "1 file
// failed on B (its copy on this disk is good): c.mov"; a file a run never wrote on a disk that failed
// as a whole before its first file is "left out" there, not failed there ("1 file left out on B,
// never written there: d.mov"). With `cardPath` (the folder the lines are
// read for), its own disk is "this disk". At most five names a line, then "…". A name that could
// turn its line (Texts::turnsDirection) stands between the Unicode isolates unless `isolate` is
// false (a page that isolates the whole line); a plain one stands as it is, so that a path copied
// from the line names the file.
QStringList failedLines(const CardRecord& record, const QString& cardPath = {}, bool isolate = true);

} // namespace CopyStates
} // namespace tarvo
