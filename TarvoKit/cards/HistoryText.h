#pragma once
// Texts about what the card history knows of a card: the line shown with an inserted card and
// the date of a record. Destinations are named with VolumeFacts::diskName.

#include "cards/HistoryMatcher.h"
#include "platform/Mounts.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tarvo {

// The colour family of a history text or row.
enum class HistoryTone { neutral, ok, warning, error };

namespace HistoryText {

inline const QString inspecting = QStringLiteral("Checking whether the card is already backed up…");

// "yyyy-MM-dd HH:mm" in the machine's time zone at the time of the call.
QString when(const QDateTime& date);

// Disk by disk, where a backup failed on some of its disks: "verified on A; B failed: <reason>";
// none when no disk failed.
std::optional<QString> diskText(const HistoryEntry& entry, bool fullPaths, const SystemRoots& roots = {});
// "1 file couldn't be read from the card: Clips/A001C002.mov" (five names at most, then "and 3
// more"), for a backup that could not read some card files; none when it read them all.
std::optional<QString> unreadableText(const HistoryEntry& entry);
// "The card is empty — backed up earlier on …", neutral.
std::pair<QString, HistoryTone> emptied(const HistoryMatch& match, const SystemRoots& roots = {});
// The sentence beside the line of a later backup that did not end complete and verified, of the
// earlier one that did and that still holds the whole card: "An earlier backup on <when> to
// <disks> holds the whole card, verified."
QString earlierVerified(const HistoryMatch& earlier, const SystemRoots& roots = {});
// What the history knows of the card: when and where it was backed up, its state, and what
// changed since. A card that could not be compared with its backup never reads as safe to format.
// backupReachable: every card folder of the matched backup is there now (an interrupted backup is
// finished in those folders, so it can be finished only while they are).
// copyFinished: for an interrupted backup, whether its folders hold every card file (only the
// verification was cut short), as a finish's plan finds it; none: as the history knows it.
// silentDisks: the roots of the backup's disks that did not answer the card's examination: named
// as not answering (not as disks to connect), what waits on them said to wait. A card holding
// new files (on no disk) never reads as safe to format.
std::pair<QString, HistoryTone> line(const HistoryMatch& match, bool fullPaths, const SystemRoots& roots = {},
                                     bool backupReachable = true, std::optional<bool> copyFinished = std::nullopt,
                                     const QStringList& silentDisks = {});

} // namespace HistoryText
} // namespace tarvo
