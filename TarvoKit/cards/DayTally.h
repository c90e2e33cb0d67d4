#pragma once
// How the backups of one day are counted, the same wherever a day is summed up: the day's line
// over the card history (Today in the queue column, the history's day groups) and the day report
// of a day folder on a disk. A cancelled backup backed up no card: it is counted apart from the
// cards, and a day with one is not "all verified", wherever it is read.

#include <QString>

#include <cstdint>

namespace tarvo {

struct DayTally {
    enum class Outcome {
        verified,      // every copy read back and proved
        notVerified,   // copied, never read back
        withErrors,    // files or disks failed
        unfinished,    // interrupted, or its verification still open
        settled,       // an interrupted backup nothing is left to do for (backed up again, put aside)
        damagedLater,  // proved at the backup, but a later Verify backup found a damaged copy
        cancelled,     // cancelled by the user: no card is backed up by it
        running,       // its backup is in progress in the queue (waiting, copying, proving)
        onNoDisk,      // proved at the backup, but its card, read again, holds files no disk has
    };

    int cards = 0;   // every outcome but cancelled
    int verified = 0;
    int notVerified = 0;
    int withErrors = 0;
    int unfinished = 0;
    int damagedLater = 0;
    int cancelled = 0;
    int running = 0;
    int onNoDisk = 0;
    int64_t bytes = 0;   // of the cards

    void add(Outcome outcome, int64_t bytes = 0);

    // Something on the day is not a proved backup of a card.
    bool needsAttention() const
    {
        return notVerified + withErrors + unfinished + damagedLater + onNoDisk + cancelled > 0;
    }
    // At least one card, every card proved (or settled), and no backup cancelled. A card whose
    // backup is still running is not proved yet, but asks nothing of the user either.
    bool allVerified() const { return cards > 0 && running == 0 && !needsAttention(); }

    // "6 cards · 1.20 GB · all verified"; "6 cards · 1.20 GB · 6 verified · 3 cancelled";
    // "3 cards · 0 B · 1 unfinished · 1 card with errors · 1 not verified";
    // "2 cards · 1.20 GB · 1 verified · 1 running"; "2 cards · 1.20 GB · 1 card with files on no disk".
    QString summary() const;

    bool operator==(const DayTally&) const = default;
};

} // namespace tarvo
