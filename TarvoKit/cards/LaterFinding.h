#pragma once
// What later "Verify backup" runs found of the copies of a backup, read by one rule wherever the
// backup is shown or reported: the card's line, the card history and Today, the day report of a
// disk and the summary. A later check outweighs what the backup proved of its folder when it did
// not prove the folder and was made after the backup's last record (a repair or append written
// after it copies again and is proved by its own run). The checks themselves are stored with the
// entry (HistoryEntry::laterChecks); nothing here changes what the backup proved.

#include "cards/HistoryEntry.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarvo::LaterFinding {

// The rule.
bool outweighs(const HistoryEntry& entry, const HistoryCheck& check);
// The checks that found a copy damaged, one per card folder, oldest first.
QList<HistoryCheck> damagedCopies(const HistoryEntry& entry);
// The finding of one card folder of the backup, when its copy was found damaged.
std::optional<HistoryCheck> damagedAt(const HistoryEntry& entry, const QString& cardPath);
// The root of the destination whose card folder the check read; the folder itself when the
// backup names no such destination.
QString rootOf(const HistoryEntry& entry, const HistoryCheck& check);

} // namespace tarvo::LaterFinding
