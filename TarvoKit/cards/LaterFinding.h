#pragma once
// What later "Verify backup" runs found of the copies of a backup, read by one rule wherever the
// backup is shown or reported: the card's line, the card history and Today, the day report of a
// disk and the summary. A later check outweighs what the backup proved of its folder when it did
// not prove the folder and was made after the backup's last record (a repair or append written
// after it copies again and is proved by its own run). The checks are stored with the history
// entry (HistoryEntry::laterChecks) and, on the disk itself, as the verification reports that
// Verify backup writes into the card folder's report folder; nothing here changes what the
// backup proved.

#include "cards/HistoryEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tarvo {
class CardFolder;
}

namespace tarvo::LaterFinding {

// The rule.
bool outweighs(const HistoryEntry& entry, const HistoryCheck& check);
// The same for a backup whose last record was written at `backupFinished`.
bool outweighs(const QDateTime& backupFinished, const HistoryCheck& check);
// The checks that found a copy damaged, one per card folder, oldest first.
QList<HistoryCheck> damagedCopies(const HistoryEntry& entry);
// The finding of one card folder of the backup, when its copy was found damaged.
std::optional<HistoryCheck> damagedAt(const HistoryEntry& entry, const QString& cardPath);
// The root of the destination whose card folder the check read; the folder itself when the
// backup names no such destination.
QString rootOf(const HistoryEntry& entry, const HistoryCheck& check);

// The newest check that the disk itself holds of the card folder: the verification reports
// (VerificationRecord: "tarvo_verify_<time>Z.json") in its report folder, whichever computer
// wrote them. The check
// names the folder by the path it is held by (the disk may be mounted elsewhere than where it was
// checked). Read through the folder held and its day folder opened from the same root, inside the
// disk's handle: a report folder or report that is a link is not read. None when there is no such
// report that can be read.
std::optional<HistoryCheck> onDisk(const CardFolder& card);
// The finding the disk holds of the card folder, when it outweighs a backup whose last record was
// written at `backupFinished`.
std::optional<HistoryCheck> damagedOnDisk(const CardFolder& card, const QDateTime& backupFinished);

} // namespace tarvo::LaterFinding
