#pragma once
// The texts and small rules of the queue column: the tab labels and header buttons, the order
// of the job cards, the queue count, the rows of the card history and the empty queue's flow,
// title and sentence. Pure functions of their arguments, tested by table; the views only lay
// them out.

#include "cards/HistoryMatcher.h"
#include "cards/HistoryText.h"
#include "cards/HistoryView.h"
#include "platform/ChildStat.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

namespace tarvoapp {

// One entry of the queue as the order sees it: "job" or "verify", and its phase as the work
// item names it ("waiting", "copying", …, "done", "failed", "cancelled").
struct QueueEntry {
    QString kind;
    QString phase;
    bool paused = false;
};

namespace QueueOrder {
// An ended phase: "done", "failed" or "cancelled".
bool finished(const QString& phase);
// The positions of `entries` in the order the column shows them: the unfinished verify-backup
// jobs in queue order; then the backup jobs at work, those waiting their turn, and the ended
// ones newest first; then the ended verify-backup jobs newest first. Work of any other kind
// goes with the backup jobs.
std::vector<size_t> display(const std::vector<QueueEntry>& entries);
// The number beside "Queue": every entry not ended, waiting and paused ones included.
int count(const std::vector<QueueEntry>& entries);
// Whether "Clear finished" has anything to clear.
bool anyFinished(const std::vector<QueueEntry>& entries);
// The backup jobs among the entries, ended ones included (they stay until "Clear finished"). A
// verify-backup job or other work reads no card, so it never counts as an offload in the queue.
int backups(const std::vector<QueueEntry>& entries);
// Whether a backup job is at work on its card now: started, not ended and not paused. Only then
// does a card inserted now join the queue after a running offload.
bool offloadRunning(const std::vector<QueueEntry>& entries);
} // namespace QueueOrder

namespace HistoryRowText {
// "<files> · <disks> · project <project>", empty pieces left out.
QString detail(const QString& files, const QString& disks, const std::optional<QString>& project);
// The palette colour of a status: "text2", "success", "warn" or "dangerText".
QString toneColour(tarvo::HistoryTone tone);
// One row or one day as the views read it.
QVariantMap rowMap(const tarvo::HistoryRow& row);
QVariantMap dayMap(const tarvo::HistoryDay& day);
} // namespace HistoryRowText

// A backup that a job of this program runs now reads as running wherever its card history entry
// is shown: the entry of a run in progress says "unfinished" (its start record does, so that a
// run killed midway can be finished), and finishing or putting aside a run that goes on would
// fight the run itself.
namespace RunningBackup {
// A job of the queue that has its card folders: those folders, whether it waits its turn, and
// the disks it writes to as its start counted them (none when its start did not count them).
struct Run {
    QStringList folders;
    bool waiting = false;
    std::optional<QStringList> disks;
    bool operator==(const Run&) const = default;
};
// The entry is the backup of a job that writes in `jobFolders` (the card folders it copies into,
// appends to or finishes): one of its card folders is one of them.
bool isRunBy(const tarvo::HistoryEntry& entry, const QStringList& jobFolders);
inline const QString runningStatus = QStringLiteral("running in the queue");
inline const QString waitingStatus = QStringLiteral("waiting in the queue");
// The entry's row while its job runs (or waits its turn): it says so, in the neutral tone, and
// offers neither putting it aside nor a summary of a backup not ended. It names the disks the job
// goes to, not those of the entry: a finish or an append leaves out a disk the earlier backup
// refused for letter case.
tarvo::HistoryRow row(tarvo::HistoryRow row, const Run& run, const tarvo::SystemRoots& roots = {});
} // namespace RunningBackup

// A card read again in the reader holds files that no disk has (new since its newest backup, or
// changed): what that backup proved no longer stands for the card. The finished card of the
// backup in the queue and the backup's card history rows (Today, the history tab) say it alike.
namespace CardOnNoDisk {
// How many of the card's files are on no disk, as its reading matched it to its newest backup.
int64_t files(const tarvo::HistoryMatch& match);
// The row of a backup of that card that says safe to format (its outcome, HistoryView::outcomeOf
// with these files, is onNoDisk): it says the card is not, and why. Any other row stands as it is
// (it does not call the card safe).
tarvo::HistoryRow row(tarvo::HistoryRow row, const tarvo::HistoryEntry& entry, int64_t files);
} // namespace CardOnNoDisk

namespace EmptyQueueText {
struct Step {
    QString symbol;
    QString label;
    bool operator==(const Step&) const = default;
};
// "No disk chosen" without a root, "1 disk" for one, else "<n> disks at once".
QString diskStep(int disks);
// Card, disks, verify, proxy or analysis, report.
QList<Step> steps(int disks, bool verify, bool analyze, bool proxy);
// "No offload yet" until a card and a destination are chosen; then "Ready — <cards> to <disks>",
// the cards being the only card's name or "<n> cards". "Ready" is said only while the start can
// go: otherwise the same cards and disks follow "Not ready — ", so that the queue never promises
// what the start bar beside it refuses.
QString title(int ticked, const QString& onlyCardName, int disks, bool canStart);
// The hint to start, or what a backup with these settings does.
QString sentence(bool ready, int disks, bool verify);
// The sentence once a card and a destination are chosen.
QString readySentence(int disks, bool verify);
// The flow, the title and the sentence as the view reads them. `canStart` is the start button's
// state; `blocker` is what the start bar says against starting (its message, else the first
// blocking space problem), and it stands as the sentence while the start cannot go.
QVariantMap map(int ticked, const QString& onlyCardName, int disks, bool verify, bool analyze, bool proxy,
                bool canStart, const QString& blocker);
} // namespace EmptyQueueText

namespace QueueText {
inline const QString queueTab = QStringLiteral("Queue");
inline const QString historyTab = QStringLiteral("Card history");
inline const QString clearSelection = QStringLiteral("Clear selection");
inline const QString summaryTip =
    QStringLiteral("One report (HTML + PDF) from the ticked cards: days, clips, size, duration, first and last "
                   "slate, where everything is backed up");
inline const QString dayReport = QStringLiteral("Day report\u2026");
inline const QString clearFinished = QStringLiteral("Clear finished");
inline const QString loadingHistory = QStringLiteral("Loading the card history\u2026");
inline const QString noHistory = QStringLiteral("No card backed up yet.");
inline const QString selectTip = QStringLiteral("Select for the summary report");
inline const QString dismissTip = QStringLiteral("Put this unfinished backup aside (its folders stay as they are)");
// The line above the day groups: loading, nothing backed up yet, or none.
QString historyMessage(bool loaded, int days);
// "Report not found on any destination:" and the path of each destination's report on a line of
// its own, followed by why it was not looked at when its disk told nothing: " — its disk does not
// answer" (silent), or " — not looked at: Kestrix could not start the helper process that asks the
// disks" (unasked, which says nothing against the disk).
QString reportNotFound(const QList<std::pair<QString, tarvo::ChildStat::Reply>>& reports);
} // namespace QueueText

} // namespace tarvoapp
