#pragma once
// The texts and small rules of the cards step and its tiles: a volume's detail line, the tile's
// icon, the tick's tool tip, the name caption, the append button, and when the setup column draws
// its later steps compact. Pure functions of their arguments, tested by table; the views only lay
// them out.

#include "cards/HistoryText.h"
#include "cards/Volumes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvoapp {

namespace CardTexts {

inline const QString notACard = QStringLiteral("doesn't look like a card");
inline const QString tickOn = QStringLiteral("Don't offload this card");
inline const QString tickOff = QStringLiteral("Offload this card");
// The tick's name for a screen reader: what it is, whichever way it stands (its checked state
// says that); the tool tip says what a click does.
inline const QString tickName = tickOff;
inline const QString folderName = QStringLiteral("Folder name ");
inline const QString emptyUsesCardName = QStringLiteral("\u2014 empty uses the card's name");

// What a tile says of a card that does not answer in place of its clip facts: those its last
// reading gave, said as such, or that they are not known (never the file system's used space,
// which counts the file system as well and is no fact of the card's clips).
QString lastReadFacts(const QString& clipFacts);
inline const QString factsNotKnown = QStringLiteral("Clips and size not known");
// "<clip facts or used space> · <format> · <connection> · doesn't look like a card", empty pieces
// left out; the used space never goes below 0.
QString detail(const tarvo::VolumeItem& volume, const std::optional<QString>& clipFacts,
               const std::optional<QString>& connection);
// "sdcard" for a volume that looks like a card, "externaldrive" for another disk, "folder" for a
// folder added by hand.
QString icon(bool isFolder, bool looksLikeCard);
// The tool tip of the tick: what clicking it would do.
QString tickTip(bool ticked);
// The part of the name caption after "Folder name ": "— <hint>", or what an empty name means.
QString nameCaptionHint(const std::optional<QString>& hint);
// "Finish" for an interrupted earlier backup, else "Append".
QString appendLabel(bool resume);
// "checkmark" while appending is chosen, else "plus".
QString appendIcon(bool chosen);
// The note of a card whose last backup here was cancelled after some files were finished: where
// they stay and that a new backup of the card goes to a new folder beside them.
QString partialFolderNote(int files, int64_t bytes, const QString& folder);
// The line of a card whose backup is paused in the queue (the card put back after the pause):
// that backup goes on with it when resumed; the card is offered no backup of its own.
QString pausedJobCard(const QString& cardName);
// The line of a card whose backup runs in the queue now (or waits its turn there): the card is
// offered neither to finish nor to add to that backup while it goes on.
QString runningJobCard(const QString& cardName, bool waiting);
// The palette colour of a history line's tone: "text2", "success", "warn" or "dangerText".
QString historyColour(tarvo::HistoryTone tone);

} // namespace CardTexts

namespace SetupColumnRule {
// Steps 2 and 3 shrink only while no card is on offer (every listed volume is a destination and
// no folder was added by hand) and the queue holds at least one backup job; `backupJobs` counts
// backups only, since a verify-backup job reads no card and leaves the setup to be done.
bool compact(const QList<tarvo::VolumeItem>& volumes, const QStringList& manualSources, int backupJobs);
} // namespace SetupColumnRule

} // namespace tarvoapp
