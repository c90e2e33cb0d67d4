/*
 * Turns counts, sizes, paths, error codes and recorded failures into ready sentences for people
 * about copying, appending, repairing, card history, proxies and command-line input. The functions
 * hand back a text or a yes/no and decide nothing about the job; the caller has already found the
 * condition that a message states. Several texts are built from others or recognised again by
 * their fixed wording, so a changed phrase can matter to more than the reader: the two
 * recognisers, the repair rewording and the proxy prefix depend on exact words. Low-level failures
 * pass through the errno wording near the end before they enter a verdict on the disks. The only
 * state held here is a hint and a pattern, each built on first use and then only read.
 */
#include "foundation/Messages.h"

#include "foundation/IO.h"
#include "foundation/Product.h"
#include "platform/FileCalls.h"
#include "platform/SysError.h"

#include <QRegularExpression>

#include <cerrno>
#include <charconv>

using namespace Qt::StringLiterals;

namespace tarvo::Msg {

namespace {

// QString::number writes plain digits in the C locale, without group separators, so 4096 reads
// "4096" whatever the user's language settings are.
QString num(int64_t value)
{
    return QString::number(value);
}

// "1 file" / "2 files": the singular exactly for a count of 1.
QString counted(int64_t count, const QString& one, const QString& many)
{
    // Zero takes the plural: 0 gives "0 files", 1 gives "1 file". The verb is not handled here, so
    // callers whose sentence has one choose it themselves by the same test for 1.
    return num(count) + u' ' + (count == 1 ? one : many);
}

// A function with a parameter called name, such as cardNameAuto or proxyRenamed, hides this helper
// in its body; there the word means the argument.
QString name()
{
    return Product::name;
}

QString cli()
{
    return Product::cli;
}

// The entries of a list text: at most ten, one per line indented by two blanks, an ellipsis line
// when more were given.
QString listed(const QStringList& entries)
{
    // The separator stands only between entries. The caller has to write the line break and two
    // blanks before the first one itself, as appendConflict and repairConflict do with ":\n  ".
    const QString separator = u"\n  "_s;
    // mid stops at the end of a shorter list, so fewer than ten entries need no check, and an
    // empty list gives an empty text.
    QString text = entries.mid(0, 10).join(separator);
    // Exactly ten entries get no ellipsis; eleven give ten lines and then the ellipsis line. The
    // number left out is not shown here, but both callers state the full count earlier in their
    // sentence.
    if (entries.size() > 10)
        text += separator + u"\u2026"_s;
    return text;
}

} // namespace

// Copy preflight and copy run.

QString noDestination()
{
    return u"No destination selected."_s;
}

// Takes the size as text, so input that never became a number can be quoted as it was typed. The
// form for numbers goes through this one, which keeps the wording in one place.
QString chunkSize(const QString& size)
{
    return u"Block size must be a multiple of 4096 B and at most 1 GiB (got "_s + size + u")."_s;
}

QString chunkSize(int64_t size)
{
    return chunkSize(num(size));
}

// Text form for the same reason as with the block size. The limit of 2 is only worded here, not
// tested, so it has to agree with the check that leads to this message.
QString bufferCount(const QString& count)
{
    return u"Buffer count must be at least 2 (got "_s + count + u")."_s;
}

QString bufferCount(int64_t count)
{
    return bufferCount(num(count));
}

// The curly quotes mark where the given text begins and ends, so an empty date or one with stray
// blanks can still be seen in the message.
QString date(const QString& text)
{
    return u"Date must be YYYY-MM-DD (got \u201C"_s + text + u"\u201D)."_s;
}

QString sourceNotFound(const QString& path)
{
    return u"Source not found: "_s + path;
}

QString duplicateDestination(const QString& path)
{
    return u"Destination added twice: "_s + path;
}

QString sourceIsTarvo()
{
    return u"The source looks like an earlier offload (it has _REPORT, _PROXY or ascmhl) \u2014 copy the original card, or remove those folders."_s;
}

QString sourceUnreadable(const QString& detail)
{
    return u"Cannot read the source: "_s + detail;
}

QString destinationNotFound(const QString& path)
{
    return u"Destination not found: "_s + path + u" \u2014 is the drive connected?"_s;
}

QString destinationNotWritable(const QString& detail)
{
    return u"Cannot write to the destination: "_s + detail;
}

QString destinationUnreadable(const QString& detail)
{
    return u"Cannot read the destination: "_s + detail;
}

QString sameVolumeAsSource(const QString& path)
{
    return u"Destination "_s + path + u" is on the same drive as the source."_s;
}

// The text names a command-line switch. If that switch is ever renamed, this sentence has to
// follow, or it sends the user to something that does not exist.
QString sharedVolume(const QString& detail)
{
    return u"Two destinations are on the same drive ("_s + detail
        + u") \u2014 that is not a second copy. Allow it with --allow-same-device."_s;
}

QString emptySource()
{
    return u"There are no files on the source."_s;
}

QString noReadAccess(const QString& path)
{
    // On Linux the refusal comes from file permissions or a sandbox, not from a privacy setting.
    return u"Linux does not let "_s + name() + u" read "_s + path
        + u". Check that your user may read it (file permissions, or the sandbox's file access), then add the card again."_s;
}

QString noFilesToRead(const QString& path)
{
    return u"No files to read in "_s + path + u"."_s;
}

QString noHashRecord(const QString& folder)
{
    return folder + u" has no ASC MHL and no checksum list \u2014 nothing to compare against."_s;
}

QString reportNotWritten(const QString& detail)
{
    return u"Could not write the report: "_s + detail;
}

QString findingWritten(const QString& path)
{
    return u"No report was asked for, but the finding was written to the disk so that any computer's day "
           u"report knows of it: "_s +
           path;
}

QString findingNotWritten(const QString& detail)
{
    return u"The finding could not be written to the disk ("_s + detail +
           u") \u2014 a day report made from the disk on another computer will not know of it."_s;
}

QString cancelling()
{
    return u"Cancelling \u2014 finishing the current block, partly copied files will be deleted\u2026"_s;
}

// Space.

QString noSpace(const QString& volume, int64_t total, const QString& parts, int64_t free)
{
    // Sizes are in bytes. The parts text comes ready made and is put in the brackets as the
    // breakdown of total; nothing here adds the parts up or compares the need with the free space.
    return u"Not enough space on "_s + volume + u": needs "_s + formatBytesShort(total) + u" ("_s
        + parts + u"), free "_s + formatBytesShort(free) + u"."_s;
}

// The same figures as noSpace as a plain information line: it does not say that the space is too
// small, and it ends without a full stop.
QString spaceLine(const QString& volume, int64_t total, const QString& parts, int64_t free)
{
    return u"Space: "_s + volume + u" needs "_s + formatBytesShort(total) + u" ("_s + parts
        + u"), free "_s + formatBytesShort(free);
}

// The 5% is fixed wording. The left bytes are printed but not measured against anything, so a
// caller that changes its threshold must change this sentence too.
QString lowSpace(const QString& volume, int64_t left)
{
    return u"Only "_s + formatBytesShort(left) + u" will be left on "_s + volume
        + u" after the offload \u2014 under 5% headroom, the proxy estimate is approximate."_s;
}

QString proxiesSkippedForSpace(const QString& volume, int64_t need, int64_t free)
{
    return u"Proxies were not rendered: not enough space on "_s + volume + u" (needs ~"_s
        + formatBytesShort(need) + u", free "_s + formatBytesShort(free) + u")."_s;
}

QString proxiesSkippedNotAnswering(const QString& volume, double seconds)
{
    return u"Proxies were not rendered: "_s + volume + u" did not respond within "_s + QString::number(seconds)
        + u" s, so its free space is not known. Check the disk and its cable, or the network share."_s;
}

// Kept apart from the timeout message because here the question never reached the disk. The advice
// is therefore to restart the program, not to check cables.
QString proxiesSkippedNotAsked(const QString& volume)
{
    return u"Proxies were not rendered: the free space of "_s + volume
        + u" is not known, as Kestrix could not start the helper process that asks the disks (its launcher "
          u"processes do not answer). The disk was not found at fault. Quit Kestrix and start it again; the system "
          u"log says more."_s;
}

// Appending to an earlier backup.

QString appendNotACardFolder(const QString& path)
{
    return path + u" is not a card folder of a backup (<destination>/<date>/<card>) \u2014 cannot append."_s;
}

QString appendDifferentFolders(const QStringList& names)
{
    return u"The folders of the earlier backup have different names ("_s + names.join(u", "_s)
        + u") \u2014 can append only into folders with the same date and card name."_s;
}

QString appendUnavailable(const QString& detail)
{
    return u"The earlier backup is not available: "_s + detail
        + u" \u2014 connect the drive, or make a full copy."_s;
}

// The reason lands in the middle of a sentence, so it should start in lower case and carry no full
// stop, as the text of namesDifferOnlyByCase does. The count of other disks only chooses between
// "disk." and "disks."; the number is not printed. The neighbouring literals without a plus
// between them are joined into one by the compiler.
QString appendDiskRefusedForCase(const QString& disk, const QString& reason, qsizetype others)
{
    return disk + u" is left out of this append: "_s + reason
        + u" (it was refused for that before, and holds none of the card's files since) \u2014 the new "_s
          u"files are appended to the other "_s
        + (others == 1 ? u"disk."_s : u"disks."_s);
}

// Same shape and same demands on the reason as appendDiskRefusedForCase, worded for finishing an
// interrupted backup.
QString finishDiskRefusedForCase(const QString& disk, const QString& reason, qsizetype others)
{
    return disk + u" is left out of this finish: "_s + reason
        + u" (it was refused for that before, and holds none of the card's files since) \u2014 the backup is "_s
          u"finished on the other "_s
        + (others == 1 ? u"disk."_s : u"disks."_s);
}

// The reason may be a raw file-call failure: "write /mnt/a/x: Input/output error (errno 5)"
// becomes "FAILED: the disk reported a read or write error" followed by the rest. A reason already
// in words passes through as it is.
QString diskLeftOutOfAppend(const QString& reason)
{
    return u"FAILED: "_s + diskFailureInWords(reason)
        + u" \u2014 left out of this append: it holds none of the files this append copied"_s;
}

QString appendNoReport(const QString& folder)
{
    return folder + u" has no report of the earlier backup (_REPORT/tarvo_report.json) \u2014 cannot append."_s;
}

QString appendBadReport(const QString& folder, const QString& detail)
{
    return u"Cannot read the report of the earlier backup in "_s + folder + u" ("_s + detail
        + u") \u2014 cannot append."_s;
}

QString appendNoMhl(const QString& folder)
{
    return folder + u" has no ASC MHL (ascmhl/ascmhl_chain.xml) \u2014 cannot append."_s;
}

QString appendMhlDamaged(const QString& folder)
{
    return u"The ASC MHL history in "_s + folder + u" is damaged \u2014 check it with "_s
        + verifyHint() + u"; cannot append."_s;
}

QString appendDiverged(const QString& detail)
{
    return u"The backups on the destinations differ ("_s + detail + u") \u2014 check them with "_s
        + verifyHint() + u"; cannot append."_s;
}

// Generations come as text here, so the caller can pass a word where a generation has no number;
// the overload for numbers formats both and calls this one.
QString appendReportsMismatch(const QString& folder, const QString& report, const QString& mhl)
{
    return u"The reports in "_s + folder
        + u" do not match the ASC MHL (the last report is generation "_s + report
        + u", the last MHL generation "_s + mhl
        + u") \u2014 an earlier append did not finish. Check the backup with "_s + verifyHint()
        + u" and fix the folder by hand; cannot append."_s;
}

QString appendReportsMismatch(const QString& folder, int64_t report, int64_t mhl)
{
    return appendReportsMismatch(folder, num(report), num(mhl));
}

QString appendUnknownFile(const QString& destination, const QString& file)
{
    return destination + u" has a file "_s + file + u" that no report knows (an unfinished append?)"_s;
}

QString finishChangedFile(const QString& destination, const QString& file)
{
    return destination + u" has a copy of "_s + file
        + u" that differs from the card's file (size or date) \u2014 it changed on the card after the backup was interrupted"_s;
}

QString finishCopyIsLink(const QString& destination, const QString& file)
{
    return u"The copy of "_s + file + u" on "_s + destination
        + u" is a link, not a copy of the card's file \u2014 it was put there after the backup was interrupted"_s;
}

// Expects copyBytes to be the smaller of the two. The order is not checked, and the sentence
// claims "shorter" in any case.
QString finishCopyShorter(const QString& destination, const QString& file, int64_t copyBytes, int64_t cardBytes)
{
    // Bytes as they are where the short sizes would read alike.
    const bool alike = formatBytesShort(copyBytes) == formatBytesShort(cardBytes);
    // Both lengths use the same form, so they can be compared at a glance. If 4999999000 and
    // 5000000000 shorten to one text, the message reads "4999999000 B of 5000000000 B" instead of
    // showing two equal sizes.
    const auto size = [alike](int64_t b) { return alike ? num(b) + u" B"_s : formatBytesShort(b); };
    return u"The copy of "_s + file + u" on "_s + destination + u" is shorter than the card's file ("_s
        + size(copyBytes) + u" of "_s + size(cardBytes)
        + u") \u2014 it was cut short after the backup was interrupted; the card's file is as the backup recorded it"_s;
}

// Covers a copy that differs in size or date without saying which. Unlike finishChangedFile, it
// lays the change on the disk's side and says that the card's file still matches the record.
QString finishCopyDiffers(const QString& destination, const QString& file)
{
    return u"The copy of "_s + file + u" on "_s + destination
        + u" differs from the card's file (size or date) \u2014 it changed on the disk after the backup was "
          u"interrupted; the card's file is as the backup recorded it"_s;
}

QString appendFailedFile(const QString& file, const QString& destination)
{
    return file + u" was not copied correctly to "_s + destination
        + u" in the earlier backup \u2014 cannot append, make a full copy."_s;
}

QString appendMissingFile(const QString& destination, const QString& file)
{
    return u"A file of the earlier backup is missing on "_s + destination + u": "_s + file
        + u" \u2014 check the backup with "_s + verifyHint();
}

QString appendOtherCard()
{
    return u"None of the files of the earlier backup is on the card \u2014 is it a different card? Make a full copy."_s;
}

// Starts with the file and has no full stop, so it can serve as one entry in the list of
// appendConflict.
QString appendPartNameTaken(const QString& file, const QString& partName)
{
    return file + u" (the temporary copy name "_s + partName
        + u" is another file of the backup or the card)"_s;
}

// The count in the heading is the full number of files, while listed prints at most ten of them.
// With 12 files the text says "12 files do not match" and shows ten names and an ellipsis.
QString appendConflict(const QStringList& files, const QString& fullCopyFolder)
{
    const int64_t n = files.size();
    return u"Append stopped \u2014 nothing was copied. "_s + num(n) + u' '
        + (n == 1 ? u"file does not match"_s : u"files do not match"_s) + u" the backup:\n  "_s
        + listed(files) + u"\nMake a full copy (it goes to "_s + fullCopyFolder + u")."_s;
}

QString appendBusy(const QString& detail)
{
    return u"Another job is working with this backup right now \u2014 an append, a repair or a verify with proxies ("_s
        + detail + u") \u2014 wait until it finishes."_s;
}

QString nothingNew()
{
    return u"Nothing new \u2014 the backup is complete."_s;
}

QString diskStoppedResponding(const QString& when)
{
    return u"the disk stopped responding "_s + when;
}

QString hashListNotHealed(const QString& folder, const QString& detail)
{
    return u"Cannot add the missing lines to the checksum list (.xxh64) in "_s + folder + u": "_s
        + detail;
}

// Noun and verb are chosen by the same test, giving "1 file in the backup still does not match"
// and "2 files in the backup still do not match".
QString backupStillFailed(int64_t count)
{
    return counted(count, u"file"_s, u"files"_s) + u" in the backup still "_s
        + (count == 1 ? u"does"_s : u"do"_s)
        + u" not match \u2014 do not eject the card, run Copy again."_s;
}

QString unverifiedEarlier(int64_t count)
{
    return counted(count, u"file"_s, u"files"_s) + u" of the earlier backup "_s
        + (count == 1 ? u"was"_s : u"were"_s) + u" not verified \u2014 Verify backup recommended."_s;
}

// Has no full stop, as it is set inside other sentences: appendMhlDamaged and appendDiverged go on
// with "; cannot append." right after it.
QString verifyHint()
{
    // A function-local static is built once, and concurrent first callers wait for it.
    static const QString hint =
        u"Verify backup (window toolbar; on the command line: "_s + cli() + u" verify)"_s;
    return hint;
}

// Repair of a backup.

QString repairNothing()
{
    return u"Nothing to repair \u2014 every file is good on every destination."_s;
}

// The counterpart of appendConflict for a repair, with its own heading and advice, so it does not
// need forRepair. The entries fit the forms of repairNotOnCard, repairCardDiffers and
// repairCardUnreadable, which start with the file.
QString repairConflict(const QStringList& files)
{
    const int64_t n = files.size();
    return u"Repair stopped \u2014 nothing was copied. "_s + num(n) + u' '
        + (n == 1 ? u"file cannot be repaired"_s : u"files cannot be repaired"_s) + u":\n  "_s
        + listed(files)
        + u"\nThe card has changed since the backup, or a file is missing in the backup folder \u2014 check it with Verify backup, or make a full copy."_s;
}

QString repairNotOnCard(const QString& file)
{
    return file + u": no longer on the card"_s;
}

// The word in what names the property and stands before the new value only. With "size", "10 B"
// and "12 B" the bracket reads "(size 10 B, in the backup 12 B)".
QString repairCardDiffers(const QString& file, const QString& what, const QString& now,
                          const QString& recorded)
{
    return file + u": the card has different content than at the backup ("_s + what + u' ' + now
        + u", in the backup "_s + recorded + u")"_s;
}

QString repairCardUnreadable(const QString& file, const QString& detail)
{
    return file + u": cannot read it on the card ("_s + detail + u")"_s;
}

QString repairNeedsVerify()
{
    return u"A repair is always verified by reading back \u2014 it cannot run without verification."_s;
}

QString repairOtherCard()
{
    return u"The card in the reader is not the one the backup was made from (another card, or none) \u2014 nothing was copied. Insert the original card and run Copy again."_s;
}

QString cardFilesNotInBackup(int64_t count)
{
    return u"The card has "_s + counted(count, u"file"_s, u"files"_s)
        + u" that the backup does not \u2014 do not eject the card, append to the backup."_s;
}

// Says that nothing was checked, so an unreadable state is not taken for a good one: the card must
// stay in until the backup has really been looked at.
QString backupStateUnreadable(const QString& detail)
{
    return u"Cannot read the state of the backup ("_s + detail
        + u") \u2014 nothing was checked, do not eject the card yet."_s;
}

// Lets a repair reuse the refusals written for an append. The match is on exact words in lower
// case: "cannot append" in appendNoMhl becomes "cannot repair", and "can append only" in
// appendDifferentFolders becomes "can repair only". A message that is reworded away from these two
// phrases comes back unchanged and would still speak of appending.
QString forRepair(const QString& text)
{
    QString result = text;
    result.replace(u"cannot append"_s, u"cannot repair"_s, Qt::CaseSensitive);
    result.replace(u"can append only"_s, u"can repair only"_s, Qt::CaseSensitive);
    return result;
}

// With 3 copied and 1 read back, the text after the program's name is " repair: 3 files again from
// <source>; 1 file only read back".
QString mhlRepairComment(int64_t copied, int64_t readBack, const QString& source)
{
    QString text = name() + u" repair: "_s + counted(copied, u"file"_s, u"files"_s)
        + u" again from "_s + source;
    // The tail is left out when no file was only read back, so the comment does not end in "0
    // files only read back".
    if (readBack >= 1)
        text += u"; "_s + counted(readBack, u"file"_s, u"files"_s) + u" only read back"_s;
    return text;
}

// Card and card history.

QString cardVolumeUnreadable()
{
    return u"Cannot read the card: the serial number or the size of its volume cannot be read."_s;
}

QString cardUnreadable(const QString& detail)
{
    return u"Cannot read the card: "_s + detail;
}

QString cardInspectFailed()
{
    return u"Could not check the card."_s;
}

QString cardSwapped()
{
    return u"The card was swapped while it was being read."_s;
}

QString cardNotAnswering(double seconds)
{
    return u"The card does not answer: its disk did not respond within "_s + QString::number(seconds)
        + u" s. Check the reader and its cable."_s;
}

// For a request that ran past its bound just now. diskStillWaitedOn is for a disk that still owes
// the answer to an earlier request.
QString diskNotAnswering(const QString& path, double seconds)
{
    return path + u" does not answer: its disk did not respond within "_s + QString::number(seconds)
        + u" s. Check the disk and its cable, or the network share."_s;
}

// Tells the user that the disk is not given up for good: it can be used again as soon as the old
// request returns, without a restart.
QString diskStillWaitedOn(const QString& path)
{
    return path + u" does not answer: a request to its disk, given up earlier, has not come back yet. It is used again "
                  u"once that request returns. Check the disk and its cable, or the network share."_s;
}

// The why is the end of the sentence and brings its own full stop. dayReportDiskSilent,
// dayReportDiskWaitedOn and dayReportFolderNotProven are worded for this place: they begin in
// lower case with "its" or "a request to its disk".
QString dayReportLacksCard(const QString& disk, const QString& card, const QString& why)
{
    return u"The day report on "_s + disk + u" does not list "_s + card + u": "_s + why;
}

QString dayReportDiskSilent(double seconds)
{
    return u"its disk did not finish writing it within "_s + QString::number(seconds)
        + u" s. Check the disk and its cable, or the network share."_s;
}

QString dayReportDiskWaitedOn()
{
    return u"a request to its disk, given up earlier, has not come back yet. Check the disk and its cable, or the "
           u"network share."_s;
}

QString dayReportFolderNotProven()
{
    return u"its card folder, opened again after the job, could not be proven to be the one the job wrote, so nothing "
           u"was written there."_s;
}

// Clears the disks of blame, since the helper that should ask them never started. cardNotAsked and
// folderNotAsked say the same of a card and of a single path.
QString disksNotAsked()
{
    return u"The destinations could not be checked: Kestrix could not start the helper process that asks the disks "
           u"(its launcher processes do not answer). The disks were not found at fault, and nothing was written. "
           u"Quit Kestrix and start it again; the system log says more."_s;
}

QString cardNotAsked()
{
    return u"The card could not be checked: Kestrix could not start the helper process that asks the disks "
           u"(its launcher processes do not answer). The card was not found at fault; it is not read for now. "
           u"Quit Kestrix and start it again; the system log says more."_s;
}

QString folderNotAsked(const QString& path)
{
    return path + u" could not be checked: Kestrix could not start the helper process that asks the disks "_s
        u"(its launcher processes do not answer). Its disk was not found at fault. "_s
        u"Quit Kestrix and start it again; the system log says more."_s;
}

QString cardChangedWhilePaused()
{
    return u"The card in the reader was swapped or removed during the pause \u2014 the remaining files were not copied. Insert the original card and finish the backup with \"Finish interrupted backup\" on the card."_s;
}

QString cardNameAuto(const QString& name)
{
    return u"Card name: "_s + name + u" (from the clips)"_s;
}

QString cardNameAutoNone()
{
    return u"No name suggestion found \u2014 using the volume label."_s;
}

QString cardNotInHistory()
{
    return u"The card is not in the history \u2014 give the backup folders with --into."_s;
}

// For a record that is still going to be written, which is why the user is asked to keep the
// program open. historyNotWritten is the final word after waiting too long, and
// historyRecordFailed is for a write that failed without naming a busy history.
QString historyDelayed()
{
    return u"The card history is busy right now \u2014 the record of this backup will be written as soon as possible (do not close the app yet)."_s;
}

QString historyNotWritten()
{
    return u"Could not write the record of this backup to the card history (the history was busy for too long) \u2014 the backup on the disks is fine, but the card will not be recognised the next time it is inserted."_s;
}

QString historyRecordFailed()
{
    return u"Could not write the record of this backup to the card history \u2014 the copies are proven and the backup on the disks is fine, but the card will not be recognised the next time it is inserted."_s;
}

QString historySetAside(const QString& keptAs)
{
    return u"The card history could not be read; it was set aside as "_s + keptAs + u", so earlier backups are not recognised."_s;
}

QString historyJournalSetAside(const QString& keptAs)
{
    return u"Part of the card history could not be read; it was set aside as "_s + keptAs
        + u". The backups recorded in that part may not be recognised; every other backup still is."_s;
}

QString historyUnwrittenSetAside(const QString& keptAs)
{
    return u"An earlier run left a list of the card-history records it could not write, and that list cannot be read; it was set aside as "_s
        + keptAs + u". A backup named in it may be missing from the card history; the backups on the disks are as they were."_s;
}

QString clipToolsNotStarted(const QString& failure)
{
    return u"Clips not analysed: "_s + failure + u". The copies are not affected."_s;
}

// All names are given, without the cap of ten that listed applies, because the user needs each one
// to delete the files by hand.
QString partFilesLeft(const QString& folder, const QStringList& names)
{
    const QString files = names.size() == 1 ? u"1 unfinished copy"_s : QString::number(names.size()) + u" unfinished copies"_s;
    return u"The last run could not delete "_s + files + u" in "_s + folder
        + u": its disk did not answer. If the disk still holds them, delete them by hand: "_s
        + names.join(u", "_s) + u"."_s;
}

// Proxies, LUTs and tools.

QString proxyRenamed(const QString& name)
{
    return u"Proxy renamed to "_s + name + u" (name clash) \u2014 relink it by hand."_s;
}

// Begins with proxyLighterPrefix, so a text made here can be told by its start whatever the two
// rates are. The "less than or equal" sign is fixed wording; the rates are not compared here.
QString proxyLighter(double original, double proxy)
{
    return proxyLighterPrefix() + u" ("_s + mbps(original) + u" Mb/s \u2264 "_s + mbps(proxy)
        + u" Mb/s)"_s;
}

// Rates have at most one decimal: 12.34 gives "12.3" and 95.0 gives "95". An exact tie goes to the
// even digit, so 0.25 gives "0.2".
QString mbps(double value)
{
    // std::to_chars rounds exactly like "%.1f" and always writes a decimal point.
    char buffer[400];
    // The buffer holds any double in this form: the largest has 309 digits before the point, and a
    // sign, the point and one decimal bring it to 312 characters. That is why the error code of
    // the result is not looked at.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    // to_chars writes no terminating zero, so the length has to come from the returned end
    // pointer.
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // Only a whole ".0" goes, both characters at once; "10.5" stays, and the zero in "10" is not
    // touched because the point is part of the match.
    if (text.endsWith(u".0"_s))
        text.chop(2);
    return text;
}

QString proxyLighterPrefix()
{
    return u"no proxy \u2014 the original is lighter"_s;
}

// The sentence of proxyLighterPrefix in Czech. It is a fixed text to compare with, so it must stay
// exactly as it is, accents and dash included.
QString proxyLighterPrefixOld()
{
    return u"bez proxy \u2014 origin\u00E1l je leh\u010D\u00ED"_s;
}

QString noVerifiedCopy()
{
    return u"no verified copy"_s;
}

QString unknownFallbackLut(const QString& name, const QString& ids)
{
    return u"Unknown fallback LUT \u201C"_s + name + u"\u201D. Built-in: "_s + ids;
}

QString unknownLut(const QString& name, const QString& ids)
{
    return u"Unknown LUT \u201C"_s + name
        + u"\u201D. Use auto, none, a path to a .cube or one of: "_s + ids;
}

QString lutNotFound(const QString& path)
{
    return u"LUT not found: "_s + path;
}

QString noBuiltinLuts()
{
    return u"Built-in LUTs not found (the luts folder is missing)."_s;
}

// A missing value is shown as an empty pair of quotes, the same as an empty one. The codec names
// in the sentence are written out by hand and have to keep up with those the program accepts.
QString unknownProxyCodec(const std::optional<QString>& value)
{
    return u"Unknown proxy codec \u201C"_s + value.value_or(QString())
        + u"\u201D \u2014 use h264, hevc, proresProxy, proresLT, prores422 or prores422HQ."_s;
}

QString proxyFolderNotFound(const QString& path)
{
    return u"Folder for proxies not found: "_s + path;
}

QString proxyFolderNoEffect()
{
    return u"Note: --proxy-folder does nothing without --proxy."_s;
}

QString ffmpegNotFound()
{
    return u"ffmpeg not found"_s;
}

QString ffprobeNotFound()
{
    return u"ffprobe not found"_s;
}

QString unknownFormat()
{
    return u"unknown format"_s;
}

QString noDecoder(const QString& format)
{
    return format + u": no decoder available"_s;
}

// Names at most three files over all three lists together, in the order changed, new, gone, and
// counts the rest. With two changed, two new and one gone it names both changed files and the
// first new one, then adds " and 2 more".
QString cardChangedDuringBackup(const QStringList& changed, const QStringList& added, const QStringList& removed)
{
    constexpr int shown = 3;
    QStringList parts;
    // Hides the helper function listed in this body; here it counts the names already taken. It
    // lives outside the lambda so that the limit carries over from one list to the next.
    int listed = 0;
    int more = 0;
    const auto take = [&](const QStringList& names, const QString& what) {
        for (const QString& name : names) {
            if (listed < shown) {
                parts.append(name + what);
                ++listed;
            } else {
                ++more;
            }
        }
    };
    take(changed, u" changed size or date"_s);
    take(added, u" is new"_s);
    take(removed, u" is gone"_s);
    QString list = parts.join(u", "_s);
    if (more > 0) list += u" and "_s + num(more) + u" more"_s;
    return u"The card changed during the backup: "_s + list
        + u" \u2014 it is not safe to format; back up the card again."_s;
}

// The switch has no default, so a compiler that warns about unhandled enum values will point here
// when a refusal is added. Until it gets a case, the sentence would end after the colon.
QString copyNotAsWritten(const QString& path, FileCalls::CopyRefusal why)
{
    QString what;
    switch (why) {
    case FileCalls::CopyRefusal::link: what = u"it is a link or lies behind one"_s; break;
    case FileCalls::CopyRefusal::notRegular: what = u"it is not a regular file"_s; break;
    case FileCalls::CopyRefusal::otherDisk: what = u"it is on another disk"_s; break;
    case FileCalls::CopyRefusal::otherFolder: what = u"its folder was replaced"_s; break;
    case FileCalls::CopyRefusal::replaced: what = u"it was replaced"_s; break;
    // No particular refusal was given, so the text claims only that the copy changed.
    case FileCalls::CopyRefusal::none: what = u"it changed"_s; break;
    }
    return path + u" is no longer the copy that was written: "_s + what;
}

// For a copy whose bytes were read back and differ. copyOtherSize is for lengths that already
// disagree, where both sizes can be shown.
QString copyDoesNotMatch(const QString& path)
{
    return path + u" does not match the card \u2014 the copy read back from the disk holds other bytes"_s;
}

// Sizes are written as in finishCopyShorter, but the sentence holds for a longer copy as well as
// for a shorter one.
QString copyOtherSize(const QString& path, int64_t copyBytes, int64_t cardBytes)
{
    // Bytes as they are where the short sizes would read alike.
    const bool alike = formatBytesShort(copyBytes) == formatBytesShort(cardBytes);
    const auto size = [alike](int64_t b) { return alike ? num(b) + u" B"_s : formatBytesShort(b); };
    return path + u" does not match the card \u2014 the copy holds "_s + size(copyBytes) + u" of the card file's "_s +
           size(cardBytes);
}

QString rootOnAnotherDisk(const QString& root)
{
    return root + u" is no longer the disk the backup started on (it was unmounted?): nothing was written in its place."_s;
}

QString folderNoLongerTheCopy(const QString& folder)
{
    return folder + u" is no longer the folder the card was copied into (a link or another disk stands in its place): "
                    u"nothing was written in its place."_s;
}

QString recordNotAPlainFile(const QString& path)
{
    return path + u" is not a plain file. Records of a backup are never read or written through anything else "
                  u"\u2014 remove it and try again."_s;
}

QString namesDifferOnlyByCase(const QString& first, const QString& second)
{
    // Without a capital, and without a semicolon: it follows "<disk> failed: " in the card's line,
    // where one disk's part ends with "; ".
    return u"its file system ignores letter case and cannot keep both "_s + first + u" and "_s + second +
           u", names on the card that differ only by case"_s;
}

// Recognises the text of namesDifferOnlyByCase by its fixed start and end; the two file names
// between them are not looked at. Both ends must stay letter for letter the same in the two
// functions, or such a refusal is no longer recognised.
bool isNamesDifferOnlyByCase(const QString& text)
{
    return text.startsWith(u"its file system ignores letter case and cannot keep both "_s)
           && text.endsWith(u", names on the card that differ only by case"_s);
}

// The link flag changes only the middle of the sentence. Both forms end in the same words, which
// is what lets isDateFolderNotAFolder recognise either of them.
QString dateFolderNotAFolder(const QString& folder, bool link)
{
    return u"its date folder "_s + folder + (link ? u" is a symbolic link, not a folder,"_s : u" is not a folder,"_s)
           + u" so nothing of the card was written on this disk"_s;
}

// Both ends are needed: a text of folderNotMade closes with the same words about nothing being
// written, and only the start "its date folder " tells the two apart.
bool isDateFolderNotAFolder(const QString& text)
{
    return text.startsWith(u"its date folder "_s) && text.endsWith(u" so nothing of the card was written on this disk"_s);
}

// Picks the reason in three steps: a refused name first, then the words of diskErrorInWords, then
// the system's own text. ENOSPC, for one, gives "(no space left on the disk)".
QString folderNotMade(const QString& folder, int code)
{
    // EINVAL and EILSEQ are read as a refused name only here, where the failed call was the making
    // of a folder. In diskErrorInWords they have no words, as for other calls they can mean
    // something else.
    QString why = code == EILSEQ || code == EINVAL ? u"its file system does not take that name"_s : diskErrorInWords(code);
    if (why.isEmpty()) why = systemErrorText(code);
    return u"the folder "_s + folder + u" could not be made ("_s + why
           + u"), so nothing of the card was written on this disk"_s;
}

// Expects a positive errno value. An empty result means that there are no words for the code, and
// both callers here test for it and fall back to the system's text; a caller that does not would
// show a blank reason.
QString diskErrorInWords(int code)
{
    switch (code) {
    case ENOSPC: return u"no space left on the disk"_s;
    case EDQUOT: return u"the disk's quota is used up"_s;
    case EROFS: return u"the disk is read-only"_s;
    case EIO: return u"the disk reported a read or write error"_s;
    // These codes all come down to the same thing for the user: the device, the medium or the
    // connection to a share is gone, so they share one sentence.
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case ENOTCONN:
    case ESHUTDOWN:
    case ESTALE: return u"the disk is no longer connected"_s;
    case ETIMEDOUT: return u"the disk did not answer in time"_s;
    case EACCES:
    case EPERM: return u"the disk refused the write (no permission)"_s;
    case EFBIG: return u"a file is larger than the disk's file system allows"_s;
    case ENAMETOOLONG: return u"a name is longer than the disk's file system allows"_s;
    case EISDIR: return u"a folder on the disk stands where a file is to be written"_s;
    case ENOTDIR: return u"a file on the disk stands where a folder is to be made"_s;
    default: return {};
    }
}

// Joins one part for the disks that hold the files with one part for each failed disk. Holding A
// and B, verified, with C failed for no stated reason, gives "Verified on A and B; C failed: no
// copy". If both lists are empty, the result is an empty text.
QString disksVerdict(const QStringList& holding, const QList<std::pair<QString, std::optional<QString>>>& failed,
                     bool verified, bool others)
{
    // Three names give "A, B and C" and two give "A and B". One name or none is handled first,
    // since last() must not be called on an empty list.
    const auto joined = [](const QStringList& names) {
        if (names.size() <= 1) return names.join(QString());
        return QStringList(names.mid(0, names.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
               names.last();
    };
    QStringList parts;
    if (!holding.isEmpty()) {
        // Built in lower case because it can stand inside a sentence. When it stands alone, the
        // next line raises its first letter: "copied to A" becomes "Copied to A".
        const QString where = (verified ? QStringLiteral("verified on ") : QStringLiteral("copied to ")) + joined(holding);
        parts.append(others ? QStringLiteral("The card's other files are ") + where : where.left(1).toUpper() + where.mid(1));
    }
    // A failed file call is said in words: the system's own text (and the path the disk's name
    // already stands for) stays in the reports.
    for (const auto& [disk, failure] : failed)
        parts.append(disk + QStringLiteral(" failed: ") +
                     (failure ? diskFailureInWords(*failure) : QStringLiteral("no copy")));
    // The semicolon separates the parts for the disks, so a failure text that holds one itself
    // would read like two disks.
    return parts.join(QStringLiteral("; "));
}

// Shortens a raw file-call failure for the user and leaves other texts alone. From "write /mnt/a:
// b/x: No space left on device (errno 28)" the first group greedily takes "/mnt/a: b/x", the
// second the system's text and the third 28, which on Linux is ENOSPC and gives "no space left on
// the disk".
QString diskFailureInWords(const QString& failure)
{
    // An IOError's description: "<op> <path>: <system text> (errno <code>)". The system's text is
    // the last ": " before the code (a path may hold one too).
    static const QRegularExpression raw(u"\\A\\S+ (.+): (.+) \\(errno (\\d+)\\)\\z"_s,
                                        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = raw.match(failure);
    // A text that is not in the raw form, such as that of namesDifferOnlyByCase, is already meant
    // for people and goes back unchanged. This also makes a second pass over a translated text
    // harmless.
    if (!m.hasMatch()) return failure;
    // A number too large for an int makes toInt return 0, which has no words, so the sentence with
    // the place and the system's text is used then as well.
    const QString words = diskErrorInWords(m.captured(3).toInt());
    // An error without words of its own: where, and the system's short text, without the call and
    // its number.
    return words.isEmpty() ? u"the disk reported an error at "_s + m.captured(1) + u" ("_s + m.captured(2) + u")"_s
                           : words;
}

// Command-line form.

QString cliError()
{
    // The blank at the end belongs to the prefix, as with cliWarning, so a message can be put
    // directly after it.
    return u"Error: "_s;
}

QString cliWarning()
{
    return u"Warning: "_s;
}

// An option given without a value shows as empty quotes, as in unknownProxyCodec and
// notPositiveNumber.
QString unknownHash(const std::optional<QString>& value)
{
    return u"Unknown checksum \u201C"_s + value.value_or(QString())
        + u"\u201D \u2014 use xxh64 or both (xxh64 + MD5)."_s;
}

QString notPositiveNumber(const std::optional<QString>& value)
{
    return u"\u201C"_s + value.value_or(QString()) + u"\u201D is not a positive number."_s;
}

} // namespace tarvo::Msg
