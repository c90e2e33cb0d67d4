#pragma once
// The message catalogue: every English text that the engine shows to a user, writes into a log
// line or puts into a report note, so that the same situation always produces the same words.
//
// Conventions of every text: the em dash U+2014 with a blank on each side, curly quotation marks
// U+201C/U+201D around quoted user input, the ellipsis U+2026; a counted noun is singular exactly
// when the count is 1; whole numbers in plain decimal without grouping; byte sizes through
// formatBytesShort. Text parameters are inserted as they are, nothing trimmed or quoted.
//
// Every function may be called from any thread; none has side effects or fails.
// The day- and summary-report texts are further members of Msg in foundation/OutputMessages.h.

#include "foundation/PreflightCode.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

namespace tarvo::FileCalls {
enum class CopyRefusal;
}

namespace tarvo::Msg {

// Copy preflight and copy run.
QString noDestination();
QString chunkSize(const QString& size);
QString chunkSize(int64_t size);
QString bufferCount(const QString& count);
QString bufferCount(int64_t count);
QString date(const QString& text);
QString sourceNotFound(const QString& path);
QString duplicateDestination(const QString& path);
QString sourceIsTarvo();
QString sourceUnreadable(const QString& detail);
QString destinationNotFound(const QString& path);
QString destinationNotWritable(const QString& detail);
QString destinationUnreadable(const QString& detail);
QString sameVolumeAsSource(const QString& path);
QString sharedVolume(const QString& detail);
QString emptySource();
QString noReadAccess(const QString& path);
QString noFilesToRead(const QString& path);
QString noHashRecord(const QString& folder);
QString reportNotWritten(const QString& detail);
QString cancelling();

// Space. `parts` is the space planner's own list of what the need consists of.
QString noSpace(const QString& volume, int64_t total, const QString& parts, int64_t free);
QString spaceLine(const QString& volume, int64_t total, const QString& parts, int64_t free);
QString lowSpace(const QString& volume, int64_t left);
QString proxiesSkippedForSpace(const QString& volume, int64_t need, int64_t free);
// The proxies were not rendered because the disk that takes them did not answer the question for
// its free space within `seconds`.
QString proxiesSkippedNotAnswering(const QString& volume, double seconds);
// The same when the disk could not be asked at all (no helper process could be started): nothing
// is said against the disk.
QString proxiesSkippedNotAsked(const QString& volume);

// Appending to an earlier backup.
QString appendNotACardFolder(const QString& path);
QString appendDifferentFolders(const QStringList& names);
QString appendUnavailable(const QString& detail);
// A disk of the backup refused for letter case (reason: the recorded namesDifferOnlyByCase), at
// the backup or at an earlier append, holds no card folder of it or only the backup as it was
// then: every later append goes to the other disks, and says why that one takes nothing.
// `others`: how many disks the new files go to.
QString appendDiskRefusedForCase(const QString& disk, const QString& reason, qsizetype others);
// The same disk left out of a Finish (of a backup or an append whose run was interrupted): the
// run is finished on the other disks.
QString finishDiskRefusedForCase(const QString& disk, const QString& reason, qsizetype others);
// A card report's line for a disk of the backup an append left out for such a refusal (reason:
// why it was refused): "FAILED: <reason in words> — left out of this append: it holds none of the
// files this append copied". One word for the disk, the one the report's verdict and the window
// name it by ("<disk> failed: <reason>"), and the one every other failed disk's line starts with.
QString diskLeftOutOfAppend(const QString& reason);
QString appendNoReport(const QString& folder);
QString appendBadReport(const QString& folder, const QString& detail);
QString appendNoMhl(const QString& folder);
QString appendMhlDamaged(const QString& folder);
QString appendDiverged(const QString& detail);
QString appendReportsMismatch(const QString& folder, const QString& report, const QString& mhl);
QString appendReportsMismatch(const QString& folder, int64_t report, int64_t mhl);
QString appendUnknownFile(const QString& destination, const QString& file);
// A file on a destination of an interrupted backup that differs from the card's file now: the
// finish cannot take it. Each names the disk and says what is known of the cause:
// - the card's file is no longer what the backup recorded of it (size or date): it changed on the
//   card;
QString finishChangedFile(const QString& destination, const QString& file);
// - the copy on the disk is a link in place of a file;
QString finishCopyIsLink(const QString& destination, const QString& file);
// - the copy is shorter than the card's file, which is still as the backup recorded it;
QString finishCopyShorter(const QString& destination, const QString& file, int64_t copyBytes, int64_t cardBytes);
// - the copy differs otherwise (larger, or another date), the card's file being as recorded.
QString finishCopyDiffers(const QString& destination, const QString& file);
QString appendFailedFile(const QString& file, const QString& destination);
QString appendMissingFile(const QString& destination, const QString& file);
QString appendOtherCard();
QString appendPartNameTaken(const QString& file, const QString& partName);
// At most ten entries are named; the entries are whole lines prepared by the caller.
QString appendConflict(const QStringList& files, const QString& fullCopyFolder);
QString appendBusy(const QString& detail);
QString nothingNew();
// A disk given up in a step of the job, in the words of its failure: "the disk stopped responding " + when.
QString diskStoppedResponding(const QString& when);
QString hashListNotHealed(const QString& folder, const QString& detail);
QString backupStillFailed(int64_t count);
QString unverifiedEarlier(int64_t count);
// "Verify backup (window toolbar; on the command line: kestrix verify)", built once.
QString verifyHint();
// A Verify backup that found copies damaged, missing or unreadable with no report asked for: its
// finding was written to the disk (the report at `path`), so that a day report made from the disk
// on any computer knows of it; or it could not be written there (`detail`: why).
QString findingWritten(const QString& path);
QString findingNotWritten(const QString& detail);

// Repair of a backup.
QString repairNothing();
QString repairConflict(const QStringList& files);
QString repairNotOnCard(const QString& file);
QString repairCardDiffers(const QString& file, const QString& what, const QString& now,
                          const QString& recorded);
QString repairCardUnreadable(const QString& file, const QString& detail);
QString repairNeedsVerify();
QString repairOtherCard();
QString cardFilesNotInBackup(int64_t count);
QString backupStateUnreadable(const QString& detail);
// The text with every "cannot append" turned into "cannot repair", then every "can append only"
// into "can repair only" (exact, case-sensitive).
QString forRepair(const QString& text);
// The comment of an ASC MHL generation written by a repair.
QString mhlRepairComment(int64_t copied, int64_t readBack, const QString& source);

// Card and card history.
QString cardVolumeUnreadable();
QString cardUnreadable(const QString& detail);
QString cardInspectFailed();
QString cardSwapped();
// A card whose disk did not answer a plain question within `seconds`: it is not read.
QString cardNotAnswering(double seconds);
// A folder on a destination or another disk (chosen for a command, or holding a report) whose
// disk did not answer a plain question within `seconds`: nothing in it is read.
QString diskNotAnswering(const QString& path, double seconds);
// A destination not asked at all: a request of this program to its disk, given up earlier, has
// not come back yet, and a new one would only wait beside it.
QString diskStillWaitedOn(const QString& path);
// A disk of a job whose day report does not list the job's card: "The day report on <disk> does
// not list <card>: <why>".
QString dayReportLacksCard(const QString& disk, const QString& card, const QString& why);
// Why, for a disk that did not answer within `seconds` while its day report was to be written.
QString dayReportDiskSilent(double seconds);
// Why, for a disk that was not asked: a request of this program to it has not come back yet.
QString dayReportDiskWaitedOn();
// Why, for a card folder opened again after the job that could not be proven to be the one the
// job wrote (another folder in its place, or one whose disk tells no folder apart and that holds
// no report of this job's run).
QString dayReportFolderNotProven();
// The disks could not be asked at all: no helper process could be started to ask them (the
// program's launcher processes do not answer and none could be made). Nothing is said of a disk.
QString disksNotAsked();
// The same for the card in the reader: it is not read, and nothing is said against it.
QString cardNotAsked();
// The same for a folder chosen for a command: it is not read, and nothing is said against its disk.
QString folderNotAsked(const QString& path);
QString cardChangedWhilePaused();
// A card listed again before it is called safe to format, differing from the listing copied:
// files whose size or date changed, files new on the card, files gone from it (each list in
// listing order; a few names are shown, then "and N more").
QString cardChangedDuringBackup(const QStringList& changed, const QStringList& added, const QStringList& removed);
// A copy that the read-back found replaced: "<path> is no longer the copy that was written: …".
QString copyNotAsWritten(const QString& path, FileCalls::CopyRefusal why);
// A copy whose bytes, read back from its disk, are not the card's: "<path> does not match the
// card — the copy read back from the disk holds other bytes".
QString copyDoesNotMatch(const QString& path);
// A copy of another length than the card's file: "<path> does not match the card — the copy holds
// <copy> of the card file's <card>".
QString copyOtherSize(const QString& path, int64_t copyBytes, int64_t cardBytes);
// A destination whose file system ignores letter case, for a card holding two names that differ
// only in it (`first` and `second` as the card writes them): nothing of the card is written there.
QString namesDifferOnlyByCase(const QString& first, const QString& second);
// Whether a failure is that refusal (the failure of every file of the card on that disk).
bool isNamesDifferOnlyByCase(const QString& text);
// A destination whose date folder (`folder`, where the card folder is made) is a symbolic link or
// something else than a folder when the backup starts: nothing of the card is written there, nor
// through the link. Without a capital and a semicolon, as the refusal above.
QString dateFolderNotAFolder(const QString& folder, bool link);
// Whether a failure is that refusal.
bool isDateFolderNotAFolder(const QString& text);
// A destination where a folder of the card (the card folder or one below it) could not be made
// before the copy, with the system error `code` of the mkdir: nothing of the card is written
// there, and the other disks go on. A name the file system does not take (EILSEQ, EINVAL: a FAT
// disk refusing a name of the card) is said as such. Without a capital, as the refusals above.
QString folderNotMade(const QString& folder, int code);
// A disk's failure in words for the window: a failed file call whose system error is one a
// person can act on ("write /media/a/A001/C0001.MP4: No space left on device (errno 28)") becomes
// what it means for the disk ("no space left on the disk"); any other text stands as it is. The
// technical text stays in the reports and the log.
QString diskFailureInWords(const QString& failure);
// Disk by disk, what a backup's disks hold: "Verified on A; B failed: <reason in words>" (with
// `verified` false: "Copied to A; …"), several disks joined with "and"; "no copy" for a failed
// disk without a reason. `others`: some card files could not be read, so a disk holds only the
// card's other files ("The card's other files are verified on A; …"). The window's verdict of a
// backup with a failed disk and the card report's both say it with these words.
QString disksVerdict(const QStringList& holding, const QList<std::pair<QString, std::optional<QString>>>& failed,
                     bool verified, bool others = false);
// The words for a system error number of a disk; empty for one that has none of its own.
QString diskErrorInWords(int code);
// A destination root that now stands on another file system than when the backup was planned
// (its disk unmounted, the empty mount point left on the system disk).
QString rootOnAnotherDisk(const QString& root);
// A card folder the copy made that its path no longer leads to: a link, another folder or a disk
// mounted there stands in its place.
QString folderNoLongerTheCopy(const QString& folder);
// A record of a backup (its copy manifest) that stands in its card folder as something else than
// a plain file (a folder, a FIFO, a device): never read or written, that disk is refused.
QString recordNotAPlainFile(const QString& path);
QString cardNameAuto(const QString& name);
QString cardNameAutoNone();
QString cardNotInHistory();
QString historyDelayed();
QString historyNotWritten();
// A record of a backup that the card history refused (not busy: it cannot be written).
QString historyRecordFailed();
// What the window says of a file of the card history it found it could not read and set aside.
QString historySetAside(const QString& keptAs);
QString historyJournalSetAside(const QString& keptAs);
QString historyUnwrittenSetAside(const QString& keptAs);
// The part files an earlier run left on a disk that did not answer, for the start after it.
QString partFilesLeft(const QString& folder, const QStringList& names);

// Proxies, LUTs and tools.
// A tool of the clip pass that could not be started (the failure's own words): the pass gives it up.
QString clipToolsNotStarted(const QString& failure);
QString proxyRenamed(const QString& name);
// Rates in megabits per second.
QString proxyLighter(double original, double proxy);
// A rate with one decimal ("%.1f" rounding, decimal point), ".0" removed: 12.0 → "12".
QString mbps(double value);
QString proxyLighterPrefix();
// The same note as written by an earlier, non-English version, still recognised in old reports.
QString proxyLighterPrefixOld();
QString noVerifiedCopy();
QString unknownFallbackLut(const QString& name, const QString& ids);
QString unknownLut(const QString& name, const QString& ids);
QString lutNotFound(const QString& path);
QString noBuiltinLuts();
QString unknownProxyCodec(const std::optional<QString>& value);
QString proxyFolderNotFound(const QString& path);
QString proxyFolderNoEffect();
QString ffmpegNotFound();
QString ffprobeNotFound();
QString unknownFormat();
QString noDecoder(const QString& format);

// Command-line form.
QString cliError();
QString cliWarning();
QString unknownHash(const std::optional<QString>& value);
QString notPositiveNumber(const std::optional<QString>& value);

} // namespace tarvo::Msg
