/*
 * Builds the user-facing sentences about day reports, refused cards and summary reports from fixed
 * English text and the caller's values. Nothing here looks at a disk or decides which case
 * applies: the caller picks the function, and the result depends on its arguments and on constants
 * alone, so there is no state and no order of calls. The refusal texts work in two layers, short
 * reasons that begin in lower case and longer sentences with a place for such a reason. Paths,
 * names and details are joined with +, and only numbers go through arg(), so a percent sign in a
 * folder name stays as it is.
 */
#include "foundation/OutputMessages.h"

#include "foundation/Product.h"

using namespace Qt::StringLiterals;

namespace tarvo::Msg {

namespace {

// Used by the texts that say the program never writes to a card. Functions with a parameter called
// name hide this helper, so there the word means the caller's record name.
QString name()
{
    return Product::name;
}

// The report folder of a card folder and the main card report in it.
const char16_t kReportFolder[] = u"_REPORT";
// Both constants are read with QString::fromUtf16 without a length, which relies on the
// terminating zero of the literal.
const char16_t kReportFile[] = u"tarvo_report.json";

} // namespace

// Day report.

QString dayNotFound(const QString& path)
{
    return u"Day folder not found: "_s + path;
}

QString dayIsVolumeRoot(const QString& path)
{
    // The angle brackets are literal placeholders. A view that interprets rich text could take
    // them for tags, so this text needs plain display.
    return path + u" is the root of a disk, not a day folder \u2014 select a day folder on a destination (<destination>/<date>) or a card in it."_s;
}

QString dayReportFolderIsCard(const QString& path)
{
    return u"Day folder "_s + path + u" has a card named \""_s + QString::fromUtf16(kReportFolder)
        + u"\" \u2014 the day report would be written into it, so it is not created."_s;
}

QString notADayFolder(const QString& path)
{
    return u"Folder "_s + path
        + u" has no card with a report \u2014 select a day folder on a destination (<destination>/<date>)."_s;
}

QString dayReportBusy(const QString& path)
{
    return u"Another job is creating the day report in "_s + path
        + u" right now \u2014 try again in a moment."_s;
}

QString dayReportFailed(const QString& detail)
{
    // The detail ends the sentence and no full stop is added, so closing punctuation is up to the
    // caller's text.
    return u"Could not create the day report: "_s + detail;
}

QString dayReportWritten(const QString& path)
{
    return u"Day report: "_s + path;
}

QString cardRefusedOnThisDisk(const QString& reason)
{
    // A fragment without capital or full stop, so that it can stand inside a longer line.
    return u"no copy of this card on this disk: "_s + reason + u" \u2014 do not format the card"_s;
}

QString appendRefusedOnThisDisk(const QString& reason, const QString& since)
{
    // The text names since before reason, the reverse of the parameter order. Both are strings, so
    // swapped arguments would compile unnoticed.
    return u"the files appended since "_s + since + u" are not on this disk: "_s + reason
        + u"; this folder holds the card as it was backed up before \u2014 do not format the card"_s;
}

QString refusalRecordUnreadable(const QString& name, const QString& why)
{
    // The reason follows a colon and the sentence runs on after it, so why has to be a fragment
    // without a full stop, as the "it is ..." texts below are.
    return u"the record of the cards refused on this disk, "_s + name + u", cannot be read: "_s + why
        + u" \u2014 cards refused on this disk may be missing from this report; check the record before "
          u"taking this day as verified here"_s;
}

QString refusalRecordSetAside(const QString& name, const QString& why)
{
    // Here why comes first, in parentheses, and name is the name the unreadable record is now kept
    // under, not its former one.
    return u"an earlier record of the cards refused on this disk could not be read ("_s + why + u") and is kept as "_s
        + name + u" \u2014 cards it names are missing from this report; check it before taking this day as verified "
                 u"here"_s;
}

QString refusalRecordTooLarge(int64_t maxBytes)
{
    // Shifting by 20 divides by 1048576 and drops the remainder: 16777216 gives 16, but 1572864
    // gives 1, and a limit below one MiB would read as 0.
    return u"it is larger than %1 MiB, more than the refusals of any day; it was not read"_s.arg(maxBytes >> 20);
}

QString refusalRecordIsLink()
{
    return u"it is a symbolic link, and a record of this disk is never read through a link"_s;
}

QString refusalRecordNotPlain()
{
    return u"it is not a plain file (a FIFO, a device or a folder), and was not opened"_s;
}

QString refusalRecordDamaged()
{
    return u"it is not a list of refused cards (its JSON is damaged)"_s;
}

QString refusalRecordEntriesUnread(qsizetype unread, qsizetype all)
{
    // The first arg() fills %1 and the second %2, so 2 and 5 give "2 of its 5 entries".
    return u"%1 of its %2 entries name no card or no reason"_s.arg(unread).arg(all);
}

QString refusalsNotListed(qsizetype more, const QString& name)
{
    // Only a count of exactly 1 takes the singular; 0 would read "0 more cards". The name is
    // appended after arg() has run, so it is never searched for place markers.
    return (more == 1 ? u"1 more card refused on this disk is not listed here; "_s
                      : u"%1 more cards refused on this disk are not listed here; "_s.arg(more))
        + name + u" names them all"_s;
}

// Summary report.

QString summaryNothing()
{
    return u"Select at least one backup."_s;
}

QString summaryNotACard(const QString& path)
{
    // The constants give the relative path _REPORT/tarvo_report.json, so the text follows if
    // either is renamed.
    return path + u" is not a card folder with a backup ("_s + QString::fromUtf16(kReportFolder)
        + u'/' + QString::fromUtf16(kReportFile) + u" is missing) nor a day folder with cards."_s;
}

QString summaryUnknown(const QString& value)
{
    return u"\""_s + value + u"\" is neither a card folder nor a backup id in the history."_s;
}

QString summaryTargetMissing(const QString& path)
{
    return u"Folder for the summary report not found: "_s + path;
}

QString summaryTargetIsCard(const QString& path)
{
    return path + u" is inside the backup folder of a card (even an unfinished or interrupted one) \u2014 the summary report is never written into a backup; select another folder."_s;
}

QString summaryTargetCameraCard(const QString& path)
{
    return path + u" looks like a camera card \u2014 "_s + name() + u" never writes to a card."_s;
}

QString summaryTargetRemovable(const QString& path)
{
    return path + u" is on removable media (a card in a reader, a flash drive) \u2014 the summary report is not saved there; select a disk."_s;
}

QString summaryTargetReadOnly(const QString& path)
{
    return path + u" is on a read-only disk."_s;
}

QString summaryTargetIsSource(const QString& path)
{
    return path + u" is on the card \u2014 "_s + name() + u" never writes to a card."_s;
}

QString summaryWritten(const QString& path)
{
    return u"Summary report: "_s + path;
}

QString summaryExtraWritten(const QString& path)
{
    return u"Summary report also on the selected disk: "_s + path;
}

QString summaryExtraFailed(const QString& detail)
{
    // The detail stands mid-sentence, so a full stop at its end would break the text before the
    // dash.
    return u"The summary report was not written to the selected disk: "_s + detail
        + u" \u2014 it is only on this computer."_s;
}

QString summaryFailed(const QString& detail)
{
    return u"Could not create the summary report: "_s + detail;
}

} // namespace tarvo::Msg
