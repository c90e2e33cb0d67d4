#pragma once
// Whether the records of a backup that has nothing left to copy can stand for its copies, or are
// behind what the disks may hold.
//
// An append that finds no new file on the card answers at once from the records: every copy was
// read back and proven when its generation was committed, and a later look at the copies is what
// "Verify backup" is for. Only where the records cannot be trusted does it read every copy back
// itself: a run stopped between its commit and its card-history record (the card is then offered
// as unfinished), inside its commit (one disk's reports still say "pending"), or a history that
// says a disk failed or that a later Verify backup found a copy damaged.

#include "backups/AppendPlanner.h"
#include "cards/HistoryEntry.h"
#include "records/Report.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::CommittedRecords {

// The latest generation as it was committed: every card folder ends with the same generation and
// at least one of them holds its report verified, neither pending nor incomplete. None when the
// folders disagree or no report of that generation was committed.
std::optional<TarvoReport> committedState(const QStringList& cardPaths);

// Whether a card folder's records of that generation fall behind the committed state: another
// JSON report, a text or HTML report written before it (older, or still saying the verification
// is pending, as the copy left them), or no ASC MHL generation for it (or one that is not what the
// report says). Records that are up to date are left as they are: the JSON report keeps its times
// to the second only, and a text made from it again would lose the copy's exact durations.
bool recordsBehind(const TarvoReport& committed, const QString& cardPath);

// Why the records of the plan's backup (the plan lists no new file) do not stand for its copies;
// none when they are complete and committed, which is all of:
// - no interrupted generation is being finished and no card file was left out of the backup;
// - every card folder ends with the same committed generation, verified, neither pending nor
//   incomplete, and its JSON, text and HTML reports and its ASC MHL generation are those of that
//   state (committedState, recordsBehind);
// - every card folder's ASC MHL chain holds every generation from the first to that one;
// - every file the card holds has, in every card folder, a committed manifest record (of that
//   generation or an earlier one) and a record in the ASC MHL history, each with the card file's
//   size and date, and is verified there;
// - the card history's entry of these folders (when there is one) holds no word against them: not
//   unfinished, successful and verified, no disk named as failed, every generation verified, and
//   no later Verify backup that found a copy damaged.
// `historyEntry`: the card history's entry that names these card folders, when the job keeps a
// history and it has one.
std::optional<QString> notCommitted(const AppendPlan& plan, const std::optional<HistoryEntry>& historyEntry);

} // namespace tarvo::CommittedRecords
