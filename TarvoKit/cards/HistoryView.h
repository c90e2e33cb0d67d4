#pragma once
// The card history as the application lists it: day groups, newest first, with a summary line
// and one row per backed-up card.

#include "cards/DayTally.h"
#include "cards/HistoryEntry.h"
#include "cards/HistoryText.h"
#include "cards/LeftBehind.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace tarvo {

struct HistoryRow {
    QString id;
    QString cardName;
    QString size;
    QString time;
    QString status;
    HistoryTone tone = HistoryTone::neutral;
    std::optional<QString> project;
    QString files;
    QString disks;
    // An unfinished backup the user may put aside.
    bool canDismiss = false;
    // A backup the summary report can take (a cancelled one backed up no card: it cannot).
    bool selectable = true;
    bool operator==(const HistoryRow&) const = default;
};

struct HistoryDay {
    QString title;
    QString summary;
    QList<HistoryRow> rows;
    bool operator==(const HistoryDay&) const = default;
};

namespace HistoryView {

inline constexpr int maxEntries = 300;
inline const QString todayTitle = QStringLiteral("Today");

// Days in the time zone given (the user's), newest first; at most the newest 300 entries.
// `cancelled`: when each cancelled backup ended; they count on their day apart from the cards.
QList<HistoryDay> days(const QList<HistoryEntry>& entries, const QDateTime& now, const QTimeZone& zone,
                       const SystemRoots& roots = {}, const QList<QDateTime>& cancelled = {});
std::optional<HistoryDay> today(const QList<HistoryEntry>& entries, const QDateTime& now, const QTimeZone& zone,
                                const SystemRoots& roots = {}, const QList<QDateTime>& cancelled = {});
// The same, with a row of its own for each cancelled backup, on its day among the cards by its
// time: it is counted on that day, and says what each disk holds of it. `running`: the ids of the
// entries whose backup is in progress in the queue; they count as running, whatever their start
// record says. `onNoDisk`: by entry id, how many files its card, read again in the reader, holds
// that no disk has; each counts as outcomeOf says.
QList<HistoryDay> days(const QList<HistoryEntry>& entries, const QDateTime& now, const QTimeZone& zone,
                       const SystemRoots& roots, const QList<LeftFolder>& cancelled,
                       const QSet<QString>& running = {}, const QHash<QString, int64_t>& onNoDisk = {});
HistoryRow row(const HistoryEntry& entry, const QTimeZone& zone, const SystemRoots& roots = {});
// The row of a cancelled backup: "! cancelled · 3 of 3 files on DEST_A, 0 on DEST_H".
HistoryRow cancelledRow(const LeftFolder& left, const QTimeZone& zone, const SystemRoots& roots = {});
// The day's line over the entries and the cancelled backups of the day, counted by DayTally,
// as the day report counts the card folders on a disk.
QString summary(const QList<HistoryEntry>& entries, int cancelled = 0, const QSet<QString>& running = {});
DayTally tally(const QList<HistoryEntry>& entries, int cancelled = 0, const QSet<QString>& running = {});
// How an entry counts in its day's tally. `filesOnNoDisk`: the files its card, read again, holds
// that no disk has; a backup that proved the card then no longer proves it now. The card's rows
// are told from this same outcome, so that a day never says "all verified" over a row that says
// "do not format".
DayTally::Outcome outcomeOf(const HistoryEntry& entry, int64_t filesOnNoDisk = 0);
// From the text alone: the folder under "/Volumes/" or a removable-media base, else the last
// component; the path itself when it has none.
QString diskName(const QString& path, const SystemRoots& roots = {});

} // namespace HistoryView
} // namespace tarvo
