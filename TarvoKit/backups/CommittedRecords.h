#pragma once
// Whether the records of a backup that has nothing left to copy can stand for its copies, or are
// behind what the disks may hold.
//
// An append that finds no new file on the card answers at once from the records: every copy was
// read back and proven when its generation was committed, and a later look at the copies is what
// "Verify backup" is for. Only where the records cannot be trusted does it read every copy back
// itself: a run stopped between its commit and its card-history record (the card is then offered
// as unfinished, and the disks hold none of the run's signs of its end), inside its commit (one
// disk's reports still say "pending"), or a history that says a disk failed or that a later
// Verify backup found a copy damaged. Where the card history has no word (another computer, a
// history set aside as damaged, the folders named through a link) the disks' own signs decide.

#include "backups/AppendPlanner.h"
#include "cards/HistoryEntry.h"
#include "foundation/CardFolder.h"
#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"
#include "records/Report.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::CommittedRecords {

// Every read and write below is made on a card folder's disk through that disk's handle, which
// knows its card folder: a disk that does not answer throws DiskUnanswered out of the reads,
// named as its handle says.

// The latest generation as it was committed: every card folder ends with the same generation and
// at least one of them holds its report verified, neither pending nor incomplete. None when the
// folders disagree or no report of that generation was committed.
std::optional<TarvoReport> committedState(const QList<DiskHandle>& disks);

// Whether a card folder's records of that generation fall behind the committed state: another
// JSON report, a text or HTML report written before it (older, or still saying the verification
// is pending, as the copy left them), or no ASC MHL generation for it (or one that is not what the
// report says). Records that are up to date are left as they are: the JSON report keeps its times
// to the second only, and a text made from it again would lose the copy's exact durations.
bool recordsBehind(const TarvoReport& committed, const DiskHandle& disk);

// Whether a card folder shows that the run which wrote that generation came to its end: its copy
// manifest closes the generation, or, in a manifest that closes none (a backup made before runs
// closed their manifests), the generation's PDF report is there, the last record such a run wrote.
// A run stopped after its reports and before its end leaves neither, whatever the card history of
// the computer that ran it says; a run without a PDF report closes its manifest all the same. A
// report that says its run was not finished (TarvoReport::unfinished) never shows an end.
bool ended(const TarvoReport& committed, const DiskHandle& disk);

// The run that wrote the generation came to its end: the manifest of every card folder that holds
// the generation's JSON report closes it, once. A folder that does not take it is passed over (its
// next append with nothing new reads its copies back), nor does one whose disk does not answer;
// written through the card folders held, each on its disk (`disks`, one per folder, in order).
// Never throws.
void close(int generation, const QList<CardFolder>& cardFolders, const QList<DiskHandle>& disks);

// Why the records of the plan's backup (the plan lists no new file) do not stand for its copies;
// none when they are complete and committed, which is all of:
// - no interrupted generation is being finished and no card file was left out of the backup;
// - every card folder ends with the same committed generation, verified, neither pending nor
//   incomplete, and its JSON, text and HTML reports and its ASC MHL generation are those of that
//   state (committedState, recordsBehind), and shows that the run which wrote it came to its
//   end (ended), unless the card history's entry holds the run as one that proved its copies
//   and was stopped in its reports (reportsUnfinished);
// - every card folder's ASC MHL chain holds every generation from the first to that one;
// - every file the card holds has, in every card folder, a committed manifest record (of that
//   generation or an earlier one) and a record in the ASC MHL history, each with the card file's
//   size and date, and is verified there;
// - the card history's entry of these folders (when there is one) holds no word against them: not
//   unfinished, successful and verified, no disk named as failed, every generation verified, and
//   no later Verify backup that found a copy damaged.
// `historyEntry`: the card history's entry that names these card folders, when the job keeps a
// history and it has one. `disks`: the handles of the plan's card folders, in its order.
std::optional<QString> notCommitted(const AppendPlan& plan, const std::optional<HistoryEntry>& historyEntry,
                                    const QList<DiskHandle>& disks);

} // namespace tarvo::CommittedRecords
