#pragma once
// What the reports of a card folder say of the backup that made it: whether it ended cancelled
// or with failed files, and how many of the card's files the folder holds. A folder a cancelled
// backup left holds only the files finished before the cancel; its copies may all be good, yet
// the card is not backed up there, and whatever reads the folder must say so.

#include "records/CardRecord.h"

#include <QString>

namespace tarvo {

struct BackupOutcome {
    enum class Ended { whole, cancelled, failed };

    Ended ended = Ended::whole;
    int cardFiles = 0;   // files of the card the reports list
    int heldFiles = 0;   // of those, the files this folder holds a good copy of

    // Read from the record of the card folder at cardPath; a folder without a readable report
    // reads as whole with no files.
    static BackupOutcome of(const CardRecord& record, const QString& cardPath);

    // The backup was cancelled or failed, or the folder lacks files of the card.
    bool incomplete() const { return ended != Ended::whole || heldFiles < cardFiles; }
    // "cancelled", "failed" or "" (whole).
    QString endedWord() const;
    // "The backup of this folder was cancelled: the folder holds 4 of the card's 5 files." and
    // the like; empty for a whole backup.
    QString text() const;
    bool operator==(const BackupOutcome&) const = default;
};

} // namespace tarvo
