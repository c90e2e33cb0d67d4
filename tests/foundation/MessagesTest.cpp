// Every text of the message catalogue, byte for byte.

#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "foundation/OutputMessages.h"
#include "foundation/PreflightCode.h"
#include "foundation/Texts.h"
#include "foundation/VerifyMessages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

using namespace tarvo;

namespace {

// One row of a text table: a label for the failure output, the text the call gave and the text
// wanted. The message functions run while the table is being built, so `actual` holds a finished
// text before the first comparison starts.
struct Case {
    const char* call;
    QString actual;
    // A bare pointer, so its bytes must live until expectAll returns. A literal does, and so does
    // a std::string built inside a row, because a temporary lasts to the end of the full
    // expression that holds the call.
    const char* expected; // UTF-8
};

// Compares row by row with EXPECT, so one wrong text does not hide the rows after it. Both sides
// become std::string: the comparison is then by content and not by pointer, and a dash, an
// ellipsis or a curly quote must match in its UTF-8 bytes. The label in `call` is printed only for
// a row that fails.
void expectAll(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(c.actual.toStdString(), std::string(c.expected)) << c.call;
}

// Gives f1 to fn for the tests of long lists. With n = 0 the loop does not run and the list is
// empty.
QStringList numbered(int n)
{
    QStringList list;
    for (int i = 1; i <= n; ++i)
        list << QStringLiteral("f%1").arg(i);
    return list;
}

} // namespace

// Several texts are put together from a sentence and a reason made by another function:
// dayReportLacksCard sets its third argument after the colon and goes on with the reason's own
// sentences. The reasons are therefore written in lower case at the start and carry their own full
// stop, and a new reason must do the same to read well.
TEST(MessagesTest, PreflightAndCopyTexts)
{
    // chunkSize and bufferCount exist for numbers and for text. The text form repeats what was
    // typed, as in "5000 B", while the number form prints the bare value, so -4096 has no unit.
    // The cast to int64_t names the exact type the number form is called with.
    expectAll({
        {"noDestination", Msg::noDestination(), "No destination selected."},
        {"chunkSize text", Msg::chunkSize(QStringLiteral("5000 B")),
         "Block size must be a multiple of 4096 B and at most 1 GiB (got 5000 B)."},
        {"chunkSize number", Msg::chunkSize(int64_t(-4096)),
         "Block size must be a multiple of 4096 B and at most 1 GiB (got -4096)."},
        {"bufferCount", Msg::bufferCount(1), "Buffer count must be at least 2 (got 1)."},
        {"bufferCount text", Msg::bufferCount(QStringLiteral("x")), "Buffer count must be at least 2 (got x)."},
        {"date", Msg::date(QStringLiteral("12.3.2024")), "Date must be YYYY-MM-DD (got “12.3.2024”)."},
        {"sourceNotFound", Msg::sourceNotFound("/media/a/CARD"), "Source not found: /media/a/CARD"},
        {"duplicateDestination", Msg::duplicateDestination("/mnt/A"), "Destination added twice: /mnt/A"},
        {"sourceIsTarvo", Msg::sourceIsTarvo(),
         "The source looks like an earlier offload (it has _REPORT, _PROXY or ascmhl) — copy the original card, or remove those folders."},
        {"sourceUnreadable", Msg::sourceUnreadable("x"), "Cannot read the source: x"},
        {"destinationNotFound", Msg::destinationNotFound("/mnt/A"),
         "Destination not found: /mnt/A — is the drive connected?"},
        {"destinationNotWritable", Msg::destinationNotWritable("x"), "Cannot write to the destination: x"},
        {"destinationUnreadable", Msg::destinationUnreadable("x"), "Cannot read the destination: x"},
        {"diskNotAnswering", Msg::diskNotAnswering("/mnt/A", 60),
         "/mnt/A does not answer: its disk did not respond within 60 s. Check the disk and its cable, or the network share."},
        {"diskStillWaitedOn", Msg::diskStillWaitedOn("/mnt/A"),
         "/mnt/A does not answer: a request to its disk, given up earlier, has not come back yet. It is used again once "
         "that request returns. Check the disk and its cable, or the network share."},
        {"dayReportLacksCard, silent", Msg::dayReportLacksCard("RAID", "A001", Msg::dayReportDiskSilent(30)),
         "The day report on RAID does not list A001: its disk did not finish writing it within 30 s. Check the disk "
         "and its cable, or the network share."},
        {"dayReportLacksCard, waited on", Msg::dayReportLacksCard("RAID", "A001", Msg::dayReportDiskWaitedOn()),
         "The day report on RAID does not list A001: a request to its disk, given up earlier, has not come back yet. "
         "Check the disk and its cable, or the network share."},
        {"dayReportLacksCard, not proven", Msg::dayReportLacksCard("RAID", "A001", Msg::dayReportFolderNotProven()),
         "The day report on RAID does not list A001: its card folder, opened again after the job, could not be proven "
         "to be the one the job wrote, so nothing was written there."},
        {"sameVolumeAsSource", Msg::sameVolumeAsSource("/mnt/A"),
         "Destination /mnt/A is on the same drive as the source."},
        {"sharedVolume", Msg::sharedVolume("A, B"),
         "Two destinations are on the same drive (A, B) — that is not a second copy. Allow it with --allow-same-device."},
        {"emptySource", Msg::emptySource(), "There are no files on the source."},
        {"noReadAccess", Msg::noReadAccess("/media/a/CARD"),
         "Linux does not let Kestrix read /media/a/CARD. Check that your user may read it (file permissions, or the sandbox's file access), then add the card again."},
        {"noFilesToRead", Msg::noFilesToRead("/x"), "No files to read in /x."},
        {"noHashRecord", Msg::noHashRecord("/x"),
         "/x has no ASC MHL and no checksum list — nothing to compare against."},
        {"reportNotWritten", Msg::reportNotWritten("d"), "Could not write the report: d"},
        {"findingWritten", Msg::findingWritten("/media/D/2024-05-01/_REPORT/A001_verify_2024-05-02_100000Z.html"),
         "No report was asked for, but the finding was written to the disk so that any computer's day report knows "
         "of it: /media/D/2024-05-01/_REPORT/A001_verify_2024-05-02_100000Z.html"},
        {"findingNotWritten", Msg::findingNotWritten("open /media/D/x: Read-only file system"),
         "The finding could not be written to the disk (open /media/D/x: Read-only file system) — a day report made "
         "from the disk on another computer will not know of it."},
        {"cancelling", Msg::cancelling(),
         "Cancelling — finishing the current block, partly copied files will be deleted…"},
    });
}

// A disk refused before anything of the card is written there, in words of what happened.
TEST(MessagesTest, RefusalsOfADisk)
{
    // The errno chooses the words in brackets. EILSEQ and EINVAL both read as a name the file
    // system does not take, ENOSPC has words of its own, and ENOENT shows the system's short text.
    // The folder is given with its full path, and names outside ASCII must come through unchanged.
    expectAll({
        {"dateFolderNotAFolder link", Msg::dateFolderNotAFolder("/media/B/2024-05-01", true),
         "its date folder /media/B/2024-05-01 is a symbolic link, not a folder, so nothing of the card was written on "
         "this disk"},
        {"dateFolderNotAFolder file", Msg::dateFolderNotAFolder("/media/B/2024-05-01", false),
         "its date folder /media/B/2024-05-01 is not a folder, so nothing of the card was written on this disk"},
        {"folderNotMade EILSEQ", Msg::folderNotMade("/media/B/2024-05-01/A001/日本語", EILSEQ),
         "the folder /media/B/2024-05-01/A001/日本語 could not be made (its file system does not take that name), so "
         "nothing of the card was written on this disk"},
        {"folderNotMade EINVAL", Msg::folderNotMade("/media/B/2024-05-01/A001/a?b", EINVAL),
         "the folder /media/B/2024-05-01/A001/a?b could not be made (its file system does not take that name), so "
         "nothing of the card was written on this disk"},
        {"folderNotMade ENOSPC", Msg::folderNotMade("/media/B/2024-05-01/A001", ENOSPC),
         "the folder /media/B/2024-05-01/A001 could not be made (no space left on the disk), so nothing of the card "
         "was written on this disk"},
        {"folderNotMade ENOENT", Msg::folderNotMade("/media/B/2024-05-01/A001/a?b", ENOENT),
         "the folder /media/B/2024-05-01/A001/a?b could not be made (No such file or directory), so nothing of the "
         "card was written on this disk"},
    });
    // The kind of refusal is recognised from the finished text, so a change to the wording of
    // dateFolderNotAFolder has to keep this check working.
    EXPECT_TRUE(Msg::isDateFolderNotAFolder(Msg::dateFolderNotAFolder("/x", true)));
    // This text ends with the same clause, "so nothing of the card was written on this disk", so
    // that clause must not be what the recognition goes by.
    EXPECT_FALSE(Msg::isDateFolderNotAFolder(Msg::folderNotMade("/x", EIO)));
}

// A disk's failure as the window says it: a failed file call whose system error a person can act
// on becomes what it means for the disk; everything else stands as it is.
TEST(MessagesTest, DiskFailuresInWords)
{
    // A failure from a file call reads "<call> <path>: <system text> (errno N)". For an errno with
    // words of its own the whole text is replaced: "fsync C0001.MP4: Input/output error (errno 5)"
    // becomes "the disk reported a read or write error". For another errno the call's name is
    // dropped and the path and system text are kept, so "rename a b: Invalid argument (errno 22)"
    // names the place "a b". Two errnos can share their words: 19, 6 and 107 all mean that the
    // disk is no longer connected.
    const struct {
        const char* failure;
        const char* words;
    } cases[] = {
        {"syncfs /media/root/DEST_A/2024-05-01/A001: No space left on device (errno 28)", "no space left on the disk"},
        {"write CLIP/.C0002.MP4.tarvo-part: No space left on device (errno 28)", "no space left on the disk"},
        {"write C0002.MP4: Disk quota exceeded (errno 122)", "the disk's quota is used up"},
        {"open A001/C0001.MP4: Read-only file system (errno 30)", "the disk is read-only"},
        {"fsync C0001.MP4: Input/output error (errno 5)", "the disk reported a read or write error"},
        {"write C0001.MP4: No such device (errno 19)", "the disk is no longer connected"},
        {"write C0001.MP4: No such device or address (errno 6)", "the disk is no longer connected"},
        {"write C0001.MP4: Transport endpoint is not connected (errno 107)", "the disk is no longer connected"},
        {"read C0001.MP4: Connection timed out (errno 110)", "the disk did not answer in time"},
        {"open C0001.MP4: Permission denied (errno 13)", "the disk refused the write (no permission)"},
        {"write C0001.MP4: File too large (errno 27)", "a file is larger than the disk's file system allows"},
        {"mkdir A001/x: File name too long (errno 36)", "a name is longer than the disk's file system allows"},
        // A path with a colon and blanks: only the end says which error it is.
        {"write /media/a b/x: y/C0001.MP4: No space left on device (errno 28)", "no space left on the disk"},
        {"open A001/C0001.MP4: Is a directory (errno 21)", "a folder on the disk stands where a file is to be written"},
        {"mkdir A001/CLIP: Not a directory (errno 20)", "a file on the disk stands where a folder is to be made"},
        // An error without words of its own: where, and the system's short text.
        {"rename a b: Invalid argument (errno 22)", "the disk reported an error at a b (Invalid argument)"},
        {"mkdir /media/x: y/_REPORT: File exists (errno 17)", "the disk reported an error at /media/x: y/_REPORT (File exists)"},
        // Not a disk's error: as it is.
        {"C0002.MP4 does not match the card \u2014 the copy read back from the disk holds other bytes",
         "C0002.MP4 does not match the card \u2014 the copy read back from the disk holds other bytes"},
        {"Could not write the report (write /a/r.json: No space left on device (errno 28))",
         "Could not write the report (write /a/r.json: No space left on device (errno 28))"},
        {"gone", "gone"},
        {"", ""},
    };
    // The inputs are decoded as UTF-8 because some of them hold a dash outside ASCII. A text that
    // does not have the form of a failed file call has to come back byte for byte, the empty one
    // included.
    for (const auto& c : cases)
        EXPECT_EQ(Msg::diskFailureInWords(QString::fromUtf8(c.failure)).toStdString(), std::string(c.words))
            << c.failure;
    // An errno without words of its own gives an empty string, in line with the "rename a b" row
    // above, where the general sentence is used. QString compares a null and an empty string as
    // equal, so this line does not tell the two apart.
    EXPECT_EQ(Msg::diskErrorInWords(EINVAL), QString());
}

// Sentences joined one after the other: a text that ends without a stop gets one.
TEST(MessagesTest, SentenceEnds)
{
    // A full stop, a question mark, an exclamation mark and an ellipsis count as an end. A closing
    // bracket does not: "(do not format the card)" gets its stop after the bracket. Blanks at the
    // end go first, so "trailing blank " becomes "trailing blank." with nothing between, and an
    // empty text stays empty rather than turning into a lone stop.
    const struct {
        const char* text;
        const char* sentence;
    } cases[] = {
        {"DEST_A failed: no space left on the disk", "DEST_A failed: no space left on the disk."},
        {"All 3 files are on 2 disks and verified (xxHash64).", "All 3 files are on 2 disks and verified (xxHash64)."},
        {"Is it?", "Is it?"},
        {"Stop!", "Stop!"},
        {"Pausing\u2026", "Pausing\u2026"},
        {"(do not format the card)", "(do not format the card)."},
        {"trailing blank ", "trailing blank."},
        {"", ""},
    };
    // The ellipsis row needs the UTF-8 decoding: read byte by byte, its last character would not
    // be an ellipsis and would get a stop.
    for (const auto& c : cases)
        EXPECT_EQ(Texts::sentence(QString::fromUtf8(c.text)).toStdString(), std::string(c.sentence)) << c.text;
}

// The sizes are chosen to show how byte counts are written inside a sentence. Units are decimal,
// with 1000 B to the KB, and a fraction of zero is left out.
TEST(MessagesTest, SpaceTexts)
{
    // 1500 bytes read as 1.5 KB and 15000 as 15 KB. 999999 shows the edge between two units: it is
    // below a million, so it stays in KB, and 999.999 then rounds to "1000 KB" instead of moving
    // up to 1 MB. Below 1000 the plain count is used, as in "500 B". The middle text, such as
    // "card 1 KB + proxies", is put in as given.
    expectAll({
        {"noSpace", Msg::noSpace("A", 1500, "card 1 KB + proxies", 15000),
         "Not enough space on A: needs 1.5 KB (card 1 KB + proxies), free 15 KB."},
        {"spaceLine", Msg::spaceLine("A", 1000, "p", 999999),
         "Space: A needs 1 KB (p), free 1000 KB"},
        {"lowSpace", Msg::lowSpace("A", 2500000000),
         "Only 2.5 GB will be left on A after the offload — under 5% headroom, the proxy estimate is approximate."},
        {"proxiesSkippedForSpace", Msg::proxiesSkippedForSpace("A", 12000000, 500),
         "Proxies were not rendered: not enough space on A (needs ~12 MB, free 500 B)."},
    });
}

// Texts for adding to an earlier backup, finishing an interrupted one and judging its copies. Many
// of them must end in a fixed clause such as "cannot append", because the repair texts are made
// from them by replacing those words.
TEST(MessagesTest, AppendTexts)
{
    // Written out here and checked by the first row of the table, so that the longer texts below
    // can be built from it. If the hint changes, this one literal is to be changed, and the texts
    // that contain it follow.
    const char* hint = "Verify backup (window toolbar; on the command line: kestrix verify)";
    const std::string h(hint);
    // These texts are named variables because the table keeps pointers into them; they live until
    // the end of the test.
    const std::string mhlDamaged = "The ASC MHL history in F is damaged — check it with " + h + "; cannot append.";
    const std::string diverged = "The backups on the destinations differ (d) — check them with " + h + "; cannot append.";
    // Both forms of appendReportsMismatch, with numbers and with text, are compared with this one
    // string, so they have to print a generation in the same way.
    const std::string mismatch = "The reports in F do not match the ASC MHL (the last report is generation 3, the last MHL generation 4) — an earlier append did not finish. Check the backup with " + h + " and fix the folder by hand; cannot append.";
    // This one ends with the hint: unlike the three before it, it has no "; cannot append" after
    // it.
    const std::string missing = "A file of the earlier backup is missing on D: a/b.mov — check the backup with " + h;
    // The last argument of appendDiskRefusedForCase and finishDiskRefusedForCase is the number of
    // disks that go on, and it decides between "the other disk" and "the other disks". The
    // copyOtherSize rows show when sizes are given in full: 1000 and 5000000 read as "1 KB" and "5
    // MB", but 5000000 and 5000001 would both read as 5 MB, so the exact byte counts are written
    // instead. In the counted texts a 0 takes the plural, noun and verb alike.
    expectAll({
        {"verifyHint", Msg::verifyHint(), hint},
        {"appendNotACardFolder", Msg::appendNotACardFolder("/x"),
         "/x is not a card folder of a backup (<destination>/<date>/<card>) — cannot append."},
        {"appendDifferentFolders", Msg::appendDifferentFolders({"A/2024-01-01/X", "B/2024-01-02/X"}),
         "The folders of the earlier backup have different names (A/2024-01-01/X, B/2024-01-02/X) — can append only into folders with the same date and card name."},
        {"appendUnavailable", Msg::appendUnavailable("d"),
         "The earlier backup is not available: d — connect the drive, or make a full copy."},
        {"appendDiskRefusedForCase", Msg::appendDiskRefusedForCase("B", "why", 1),
         "B is left out of this append: why (it was refused for that before, and holds none of the card's files "
         "since) — the new files are appended to the other disk."},
        {"appendDiskRefusedForCase, several", Msg::appendDiskRefusedForCase("B", "why", 2),
         "B is left out of this append: why (it was refused for that before, and holds none of the card's files "
         "since) — the new files are appended to the other disks."},
        {"finishDiskRefusedForCase", Msg::finishDiskRefusedForCase("B", "why", 1),
         "B is left out of this finish: why (it was refused for that before, and holds none of the card's files "
         "since) — the backup is finished on the other disk."},
        {"appendNoReport", Msg::appendNoReport("F"),
         "F has no report of the earlier backup (_REPORT/tarvo_report.json) — cannot append."},
        {"appendBadReport", Msg::appendBadReport("F", "d"),
         "Cannot read the report of the earlier backup in F (d) — cannot append."},
        {"appendNoMhl", Msg::appendNoMhl("F"), "F has no ASC MHL (ascmhl/ascmhl_chain.xml) — cannot append."},
        {"appendMhlDamaged", Msg::appendMhlDamaged("F"), mhlDamaged.c_str()},
        {"appendDiverged", Msg::appendDiverged("d"), diverged.c_str()},
        {"appendReportsMismatch", Msg::appendReportsMismatch("F", 3, 4), mismatch.c_str()},
        {"appendReportsMismatch text", Msg::appendReportsMismatch("F", QStringLiteral("3"), QStringLiteral("4")),
         mismatch.c_str()},
        {"appendUnknownFile", Msg::appendUnknownFile("D", "a.mov"),
         "D has a file a.mov that no report knows (an unfinished append?)"},
        {"finishChangedFile", Msg::finishChangedFile("D", "a.mov"),
         "D has a copy of a.mov that differs from the card's file (size or date) — it changed on the card after the backup was interrupted"},
        {"finishCopyIsLink", Msg::finishCopyIsLink("D", "a.mov"),
         "The copy of a.mov on D is a link, not a copy of the card's file — it was put there after the backup was interrupted"},
        {"finishCopyShorter", Msg::finishCopyShorter("D", "a.mov", 1000, 5000000),
         "The copy of a.mov on D is shorter than the card's file (1 KB of 5 MB) — it was cut short after the backup was interrupted; the card's file is as the backup recorded it"},
        {"finishCopyDiffers", Msg::finishCopyDiffers("D", "a.mov"),
         "The copy of a.mov on D differs from the card's file (size or date) — it changed on the disk after the backup was interrupted; the card's file is as the backup recorded it"},
        {"copyDoesNotMatch", Msg::copyDoesNotMatch("DCIM/a.mov"),
         "DCIM/a.mov does not match the card — the copy read back from the disk holds other bytes"},
        {"copyOtherSize", Msg::copyOtherSize("DCIM/a.mov", 1000, 5000000),
         "DCIM/a.mov does not match the card — the copy holds 1 KB of the card file's 5 MB"},
        {"copyOtherSize alike", Msg::copyOtherSize("a.mov", 5000000, 5000001),
         "a.mov does not match the card — the copy holds 5000000 B of the card file's 5000001 B"},
        {"appendFailedFile", Msg::appendFailedFile("a.mov", "D"),
         "a.mov was not copied correctly to D in the earlier backup — cannot append, make a full copy."},
        {"appendMissingFile", Msg::appendMissingFile("D", "a/b.mov"), missing.c_str()},
        {"appendOtherCard", Msg::appendOtherCard(),
         "None of the files of the earlier backup is on the card — is it a different card? Make a full copy."},
        {"appendPartNameTaken", Msg::appendPartNameTaken("a.mov", ".a.mov.tarvo-part"),
         "a.mov (the temporary copy name .a.mov.tarvo-part is another file of the backup or the card)"},
        {"appendBusy", Msg::appendBusy("d"),
         "Another job is working with this backup right now — an append, a repair or a verify with proxies (d) — wait until it finishes."},
        {"nothingNew", Msg::nothingNew(), "Nothing new — the backup is complete."},
        {"hashListNotHealed", Msg::hashListNotHealed("F", "d"),
         "Cannot add the missing lines to the checksum list (.xxh64) in F: d"},
        {"backupStillFailed 1", Msg::backupStillFailed(1),
         "1 file in the backup still does not match — do not eject the card, run Copy again."},
        {"backupStillFailed 0", Msg::backupStillFailed(0),
         "0 files in the backup still do not match — do not eject the card, run Copy again."},
        {"unverifiedEarlier 2", Msg::unverifiedEarlier(2),
         "2 files of the earlier backup were not verified — Verify backup recommended."},
        {"unverifiedEarlier 1", Msg::unverifiedEarlier(1),
         "1 file of the earlier backup was not verified — Verify backup recommended."},
    });
}

// A long list is cut after ten names, and a line with an ellipsis then stands for the rest. The
// count in the sentence is still that of the whole list, so the reader learns how many files are
// concerned even when some are not named.
TEST(MessagesTest, ListTextsNameAtMostTenEntries)
{
    const char* appendHead = "Append stopped — nothing was copied. ";
    // The line break belongs to this part, so the same string can follow a list of any length.
    const std::string fullCopy = "\nMake a full copy (it goes to /mnt/A/2024-01-01/X_2).";
    // The rows stand on both sides of the limit: 10 names are shown in full with no ellipsis, 11
    // show f1 to f10 and then the ellipsis. With no names at all the line break and the two blanks
    // before the list remain, followed directly by the advice. The strings built inside the rows
    // are temporaries; their c_str() pointers hold because expectAll is called in the same full
    // expression.
    expectAll({
        {"appendConflict 0", Msg::appendConflict({}, "/mnt/A/2024-01-01/X_2"),
         (std::string(appendHead) + "0 files do not match the backup:\n  " + fullCopy).c_str()},
        {"appendConflict 1", Msg::appendConflict({"one"}, "/mnt/A/2024-01-01/X_2"),
         (std::string(appendHead) + "1 file does not match the backup:\n  one" + fullCopy).c_str()},
        {"appendConflict 10", Msg::appendConflict(numbered(10), "/mnt/A/2024-01-01/X_2"),
         (std::string(appendHead)
          + "10 files do not match the backup:\n  f1\n  f2\n  f3\n  f4\n  f5\n  f6\n  f7\n  f8\n  f9\n  f10"
          + fullCopy).c_str()},
        {"appendConflict 11", Msg::appendConflict(numbered(11), "/mnt/A/2024-01-01/X_2"),
         (std::string(appendHead)
          + "11 files do not match the backup:\n  f1\n  f2\n  f3\n  f4\n  f5\n  f6\n  f7\n  f8\n  f9\n  f10\n  …"
          + fullCopy).c_str()},
        {"repairConflict 1", Msg::repairConflict({Msg::repairNotOnCard("a.mov")}),
         "Repair stopped — nothing was copied. 1 file cannot be repaired:\n  a.mov: no longer on the card\nThe card has changed since the backup, or a file is missing in the backup folder — check it with Verify backup, or make a full copy."},
        {"repairConflict 12", Msg::repairConflict(numbered(12)),
         "Repair stopped — nothing was copied. 12 files cannot be repaired:\n  f1\n  f2\n  f3\n  f4\n  f5\n  f6\n  f7\n  f8\n  f9\n  f10\n  …\nThe card has changed since the backup, or a file is missing in the backup folder — check it with Verify backup, or make a full copy."},
    });
}

// Texts for repairing a backup. A repair shares its refusals with the append, so forRepair
// rewrites the finished append text instead of having a second set of sentences.
TEST(MessagesTest, RepairTexts)
{
    // forRepair changes "cannot append" in every place it stands, and "can append only into
    // folders" as well. It looks at the letter case and the words around: "Cannot Append here; can
    // append" comes back untouched. In mhlRepairComment the second number is for files that were
    // only read back, and its clause is left out at 0 and below, so (2, -1, "S") ends after "from
    // S". The first number is written even when it is 0.
    expectAll({
        {"repairNothing", Msg::repairNothing(), "Nothing to repair — every file is good on every destination."},
        {"repairNotOnCard", Msg::repairNotOnCard("a.mov"), "a.mov: no longer on the card"},
        {"repairCardDiffers", Msg::repairCardDiffers("a.mov", "size", "10 B", "12 B"),
         "a.mov: the card has different content than at the backup (size 10 B, in the backup 12 B)"},
        {"repairCardUnreadable", Msg::repairCardUnreadable("a.mov", "d"), "a.mov: cannot read it on the card (d)"},
        {"repairNeedsVerify", Msg::repairNeedsVerify(),
         "A repair is always verified by reading back — it cannot run without verification."},
        {"repairOtherCard", Msg::repairOtherCard(),
         "The card in the reader is not the one the backup was made from (another card, or none) — nothing was copied. Insert the original card and run Copy again."},
        {"cardFilesNotInBackup 1", Msg::cardFilesNotInBackup(1),
         "The card has 1 file that the backup does not — do not eject the card, append to the backup."},
        {"cardFilesNotInBackup 3", Msg::cardFilesNotInBackup(3),
         "The card has 3 files that the backup does not — do not eject the card, append to the backup."},
        {"backupStateUnreadable", Msg::backupStateUnreadable("d"),
         "Cannot read the state of the backup (d) — nothing was checked, do not eject the card yet."},
        {"forRepair folders", Msg::forRepair(Msg::appendDifferentFolders({"a", "b"})),
         "The folders of the earlier backup have different names (a, b) — can repair only into folders with the same date and card name."},
        {"forRepair noMhl", Msg::forRepair(Msg::appendNoMhl("F")),
         "F has no ASC MHL (ascmhl/ascmhl_chain.xml) — cannot repair."},
        {"forRepair unchanged", Msg::forRepair("Cannot Append here; can append"), "Cannot Append here; can append"},
        {"forRepair every occurrence", Msg::forRepair("cannot append, cannot append"),
         "cannot repair, cannot repair"},
        {"mhlRepairComment 1/0", Msg::mhlRepairComment(1, 0, "CARD_A"), "Kestrix repair: 1 file again from CARD_A"},
        {"mhlRepairComment 2/-1", Msg::mhlRepairComment(2, -1, "S"), "Kestrix repair: 2 files again from S"},
        {"mhlRepairComment 0/1", Msg::mhlRepairComment(0, 1, "S"),
         "Kestrix repair: 0 files again from S; 1 file only read back"},
        {"mhlRepairComment 1/3", Msg::mhlRepairComment(1, 3, "S"),
         "Kestrix repair: 1 file again from S; 3 files only read back"},
    });
}

// Texts about reading a card and about the history of earlier backups. Three of them report a file
// that was set aside, and they differ in what may be lost: the whole history, the backups recorded
// in one part of it, or records that an earlier run could not write. They are not to be exchanged
// for one another.
TEST(MessagesTest, CardAndHistoryTexts)
{
    // Where a text names a button, the words stand in straight double quotes, unlike the curly
    // ones around a wrong date or codec. The byte comparison tells the two apart.
    expectAll({
        {"cardVolumeUnreadable", Msg::cardVolumeUnreadable(),
         "Cannot read the card: the serial number or the size of its volume cannot be read."},
        {"cardUnreadable", Msg::cardUnreadable("d"), "Cannot read the card: d"},
        {"cardInspectFailed", Msg::cardInspectFailed(), "Could not check the card."},
        {"cardSwapped", Msg::cardSwapped(), "The card was swapped while it was being read."},
        {"cardChangedWhilePaused", Msg::cardChangedWhilePaused(),
         "The card in the reader was swapped or removed during the pause — the remaining files were not copied. Insert the original card and finish the backup with \"Finish interrupted backup\" on the card."},
        {"cardNameAuto", Msg::cardNameAuto("A001"), "Card name: A001 (from the clips)"},
        {"cardNameAutoNone", Msg::cardNameAutoNone(), "No name suggestion found — using the volume label."},
        {"cardNotInHistory", Msg::cardNotInHistory(),
         "The card is not in the history — give the backup folders with --into."},
        {"historyDelayed", Msg::historyDelayed(),
         "The card history is busy right now — the record of this backup will be written as soon as possible (do not close the app yet)."},
        {"historyNotWritten", Msg::historyNotWritten(),
         "Could not write the record of this backup to the card history (the history was busy for too long) — the backup on the disks is fine, but the card will not be recognised the next time it is inserted."},
        {"historySetAside", Msg::historySetAside("/s/history.json.corrupt-1"),
         "The card history could not be read; it was set aside as /s/history.json.corrupt-1, so earlier backups are not recognised."},
        {"historyJournalSetAside", Msg::historyJournalSetAside("/s/history.journal.corrupt-1"),
         "Part of the card history could not be read; it was set aside as /s/history.journal.corrupt-1. The backups recorded in that part may not be recognised; every other backup still is."},
        {"historyUnwrittenSetAside", Msg::historyUnwrittenSetAside("/s/history-unwritten.json.corrupt-1"),
         "An earlier run left a list of the card-history records it could not write, and that list cannot be read; it was set aside as /s/history-unwritten.json.corrupt-1. A backup named in it may be missing from the card history; the backups on the disks are as they were."},
    });
}

// Texts about proxies, LUTs, tools and wrong command line values. A value that may be missing is
// passed as an optional, and nullopt gives a pair of quotes with nothing between them, so the
// sentence stays whole.
TEST(MessagesTest, ProxyLutToolAndCommandLineTexts)
{
    // proxyLighter writes bit rates with at most one decimal: 10.04 becomes "10", 12.46 becomes
    // "12.5" and 0.04 becomes "0". Its sentence starts with exactly the text of
    // proxyLighterPrefix, so code that looks for that prefix finds it whatever the numbers are.
    // proxyLighterPrefixOld is the same phrase in Czech and has to keep its accented letters.
    // cliError and cliWarning end with a blank, since the message is put straight after them.
    expectAll({
        {"proxyRenamed", Msg::proxyRenamed("A_1.mov"), "Proxy renamed to A_1.mov (name clash) — relink it by hand."},
        {"proxyLighter", Msg::proxyLighter(8.0, 10.04), "no proxy — the original is lighter (8 Mb/s ≤ 10 Mb/s)"},
        {"proxyLighter decimals", Msg::proxyLighter(12.46, 0.04),
         "no proxy — the original is lighter (12.5 Mb/s ≤ 0 Mb/s)"},
        {"proxyLighterPrefix", Msg::proxyLighterPrefix(), "no proxy — the original is lighter"},
        {"proxyLighterPrefixOld", Msg::proxyLighterPrefixOld(), "bez proxy — originál je lehčí"},
        {"noVerifiedCopy", Msg::noVerifiedCopy(), "no verified copy"},
        {"unknownFallbackLut", Msg::unknownFallbackLut("X", "a, b"), "Unknown fallback LUT “X”. Built-in: a, b"},
        {"unknownLut", Msg::unknownLut("X", "a, b"),
         "Unknown LUT “X”. Use auto, none, a path to a .cube or one of: a, b"},
        {"lutNotFound", Msg::lutNotFound("/l.cube"), "LUT not found: /l.cube"},
        {"noBuiltinLuts", Msg::noBuiltinLuts(), "Built-in LUTs not found (the luts folder is missing)."},
        {"unknownProxyCodec", Msg::unknownProxyCodec(QStringLiteral("vp9")),
         "Unknown proxy codec “vp9” — use h264, hevc, proresProxy, proresLT, prores422 or prores422HQ."},
        {"unknownProxyCodec absent", Msg::unknownProxyCodec(std::nullopt),
         "Unknown proxy codec “” — use h264, hevc, proresProxy, proresLT, prores422 or prores422HQ."},
        {"proxyFolderNotFound", Msg::proxyFolderNotFound("/p"), "Folder for proxies not found: /p"},
        {"proxyFolderNoEffect", Msg::proxyFolderNoEffect(), "Note: --proxy-folder does nothing without --proxy."},
        {"ffmpegNotFound", Msg::ffmpegNotFound(), "ffmpeg not found"},
        {"ffprobeNotFound", Msg::ffprobeNotFound(), "ffprobe not found"},
        {"unknownFormat", Msg::unknownFormat(), "unknown format"},
        {"noDecoder", Msg::noDecoder("R3D"), "R3D: no decoder available"},
        {"cliError", Msg::cliError(), "Error: "},
        {"cliWarning", Msg::cliWarning(), "Warning: "},
        {"unknownHash", Msg::unknownHash(QStringLiteral("sha")),
         "Unknown checksum “sha” — use xxh64 or both (xxh64 + MD5)."},
        {"unknownHash absent", Msg::unknownHash(std::nullopt),
         "Unknown checksum “” — use xxh64 or both (xxh64 + MD5)."},
        {"notPositiveNumber", Msg::notPositiveNumber(QStringLiteral("-3")), "“-3” is not a positive number."},
        {"notPositiveNumber absent", Msg::notPositiveNumber(std::nullopt), "“” is not a positive number."},
    });
}

// Rates are rounded to one decimal as printf does it, and a ".0" left by the rounding is then
// dropped.
TEST(MessagesTest, MbpsRoundsLikePercentPointOneF)
{
    // 0.25 has an exact binary value, so it is a true tie and goes to the even digit, giving
    // "0.2". 9.96 rounds up to 10.0 first and loses the zero afterwards, which shows that the
    // order of the two steps matters. 1234567.89 becomes "1234567.9", with no separator between
    // the thousands.
    expectAll({
        {"12.0", Msg::mbps(12.0), "12"},
        {"12.46", Msg::mbps(12.46), "12.5"},
        {"0.04", Msg::mbps(0.04), "0"},
        {"0.25 (half to even on the exact value)", Msg::mbps(0.25), "0.2"},
        {"0.35 (binary value above the half)", Msg::mbps(0.35), "0.3"},
        {"1234567.89", Msg::mbps(1234567.89), "1234567.9"},
        {"9.96", Msg::mbps(9.96), "10"},
    });
}

// Texts for the report of a day and for the summary over several backups. Most are refusals of a
// folder, and the reason is spelled out because the user has to choose another one.
TEST(MessagesTest, DayAndSummaryReportTexts)
{
    // cardRefusedOnThisDisk and appendRefusedOnThisDisk start in lower case and have no stop at
    // the end, so they can stand inside a longer text; their `why` is put in unchanged, which
    // suits the refusals checked in RefusalsOfADisk. The two differ in what the disk holds: no
    // copy of the card at all, or the card as it was before the append.
    expectAll({
        {"dayNotFound", Msg::dayNotFound("/d"), "Day folder not found: /d"},
        {"dayIsVolumeRoot", Msg::dayIsVolumeRoot("/mnt/A"),
         "/mnt/A is the root of a disk, not a day folder — select a day folder on a destination (<destination>/<date>) or a card in it."},
        {"dayReportFolderIsCard", Msg::dayReportFolderIsCard("/d"),
         "Day folder /d has a card named \"_REPORT\" — the day report would be written into it, so it is not created."},
        {"notADayFolder", Msg::notADayFolder("/d"),
         "Folder /d has no card with a report — select a day folder on a destination (<destination>/<date>)."},
        {"dayReportBusy", Msg::dayReportBusy("/d"),
         "Another job is creating the day report in /d right now — try again in a moment."},
        {"dayReportFailed", Msg::dayReportFailed("x"), "Could not create the day report: x"},
        {"dayReportWritten", Msg::dayReportWritten("/d/r.html"), "Day report: /d/r.html"},
        {"cardRefusedOnThisDisk", Msg::cardRefusedOnThisDisk("why"),
         "no copy of this card on this disk: why — do not format the card"},
        {"appendRefusedOnThisDisk", Msg::appendRefusedOnThisDisk("why", "2026-03-05 10:20"),
         "the files appended since 2026-03-05 10:20 are not on this disk: why; this folder holds the card as it was "
         "backed up before — do not format the card"},
        {"summaryNothing", Msg::summaryNothing(), "Select at least one backup."},
        {"summaryNotACard", Msg::summaryNotACard("/c"),
         "/c is not a card folder with a backup (_REPORT/tarvo_report.json is missing) nor a day folder with cards."},
        {"summaryUnknown", Msg::summaryUnknown("abc"),
         "\"abc\" is neither a card folder nor a backup id in the history."},
        {"summaryTargetMissing", Msg::summaryTargetMissing("/t"), "Folder for the summary report not found: /t"},
        {"summaryTargetIsCard", Msg::summaryTargetIsCard("/t"),
         "/t is inside the backup folder of a card (even an unfinished or interrupted one) — the summary report is never written into a backup; select another folder."},
        {"summaryTargetCameraCard", Msg::summaryTargetCameraCard("/t"),
         "/t looks like a camera card — Kestrix never writes to a card."},
        {"summaryTargetRemovable", Msg::summaryTargetRemovable("/t"),
         "/t is on removable media (a card in a reader, a flash drive) — the summary report is not saved there; select a disk."},
        {"summaryTargetReadOnly", Msg::summaryTargetReadOnly("/t"), "/t is on a read-only disk."},
        {"summaryTargetIsSource", Msg::summaryTargetIsSource("/t"),
         "/t is on the card — Kestrix never writes to a card."},
        {"summaryWritten", Msg::summaryWritten("/s"), "Summary report: /s"},
        {"summaryExtraWritten", Msg::summaryExtraWritten("/s"), "Summary report also on the selected disk: /s"},
        {"summaryExtraFailed", Msg::summaryExtraFailed("x"),
         "The summary report was not written to the selected disk: x — it is only on this computer."},
        {"summaryFailed", Msg::summaryFailed("x"), "Could not create the summary report: x"},
    });
}

// Texts about how copies were verified and what a mismatch points to. The classic... texts each
// give the reason why a copy was verified by reading it back, and they share the same form: first
// the reason, then a dash, then what was done.
TEST(MessagesTest, VerificationTexts)
{
    // The block numbers of unstableRead are joined with a comma and a blank, and an empty list
    // leaves "(block )" rather than failing. sameBlockWrong ends with a conclusion made by another
    // function, here cardGivesRecorded. Its follow-up text changes more than the noun: 1 gives
    // "mismatches" and "for it", 3 gives "mismatch" and "for them". In primaryTooHigh the second
    // number is the count of destinations and decides between "there is only 1 destination" and
    // "there are only 2 destinations". primaryNotPositive also takes text, so that a value can be
    // shown as typed.
    expectAll({
        {"classicSetting", VIPMsg::classicSetting(), "verification during proxies is off — verified by reading back"},
        {"classicSecondary", VIPMsg::classicSecondary(), "another destination — verified by reading in the background"},
        {"classicNetwork", VIPMsg::classicNetwork(), "network destination — verified by reading back"},
        {"classicBlind", VIPMsg::classicBlind(), "Linux cannot show what is in its cache — verified by reading back"},
        {"classicCacheCheck", VIPMsg::classicCacheCheck(),
         "the check of reads past the cache did not pass — verified by reading back"},
        {"classicCacheCheckFailed", VIPMsg::classicCacheCheckFailed("d"),
         "cannot check reads past the cache (d) — verified by reading back"},
        {"unstableRead 2", VIPMsg::unstableRead("a.mov", "A", {4, 9}),
         "Unstable read: a.mov on A (block 4, 9) gave different data in one read — the next read matched the card."},
        {"unstableRead 1", VIPMsg::unstableRead("a.mov", "A", {4}),
         "Unstable read: a.mov on A (block 4) gave different data in one read — the next read matched the card."},
        {"unstableRead 0", VIPMsg::unstableRead("a.mov", "A", {}),
         "Unstable read: a.mov on A (block ) gave different data in one read — the next read matched the card."},
        {"sameBlockWrong", VIPMsg::sameBlockWrong("a.mov", 7, "A, B", VIPMsg::cardGivesRecorded()),
         "a.mov: block 7 mismatches the same way on A, B — the card now gives the recorded data: the defect arose while writing to the disks."},
        {"sameBlockWrongMore 1", VIPMsg::sameBlockWrongMore("a.mov", 1),
         "a.mov: 1 more block mismatches the same way on several destinations (the card was not read again for it)."},
        {"sameBlockWrongMore 3", VIPMsg::sameBlockWrongMore("a.mov", 3),
         "a.mov: 3 more blocks mismatch the same way on several destinations (the card was not read again for them)."},
        {"cardNotReadAgain", VIPMsg::cardNotReadAgain(),
         "could not read the card again (no longer in the reader?) — insert it and start Copy again."},
        {"cardGivesWhatDisksHave", VIPMsg::cardGivesWhatDisksHave(),
         "the card now gives the same data as the disks: the card was probably misread during the copy."},
        {"cardGivesOther", VIPMsg::cardGivesOther(),
         "the card now gives data different from the copy and from the disks: the card or the reader is probably faulty."},
        {"verifiedThroughCache 0", VIPMsg::verifiedThroughCache("A", 0),
         "Verified by reading through the Linux page cache: A, 0 files — the file stayed in memory and could not be evicted, so the data may have come from memory instead of the disk."},
        {"verifiedThroughCache 1", VIPMsg::verifiedThroughCache("A", 1),
         "Verified by reading through the Linux page cache: A, 1 file — the file stayed in memory and could not be evicted, so the data may have come from memory instead of the disk."},
        {"verifyDiskHung", VIPMsg::verifyDiskHung(), "the disk stopped responding during verification"},
        {"cardFolderGone", VIPMsg::cardFolderGone(), "the card folder on the destination disappeared (disk disconnected?)"},
        {"resumeDiverged", VIPMsg::resumeDiverged("B", 2),
         "B: the unfinished backup (generation 2) does not match the other destinations — check it by hand."},
        {"proxyKeptOnResume", VIPMsg::proxyKeptOnResume(),
         "proxy from the interrupted run — not rendered again (the decoder did not check the clip's content this time)"},
        {"contentWarnings 1", VIPMsg::contentWarnings(1),
         "1 clip has a content defect — check it before formatting (the copy matches the card)."},
        {"contentWarnings 4", VIPMsg::contentWarnings(4),
         "4 clips have a content defect — check them before formatting (the copy matches the card)."},
        {"verifyNotCommitted", VIPMsg::verifyNotCommitted("d"),
         "Could not write the verification result (d) — do not format the card yet; \"Finish interrupted backup\" (Append, kestrix append) finishes the backup."},
        {"repairUnfinished", VIPMsg::repairUnfinished(),
         "The backup was not finished (the app ended during the copy or the verification) — finish it first with \"Finish interrupted backup\" on the card (kestrix append)."},
        {"primaryNotPositive", VIPMsg::primaryNotPositive(0),
         "--primary 0: destinations are numbered from 1 (the order of --dest)."},
        {"primaryNotPositive text", VIPMsg::primaryNotPositive(QStringLiteral("-1")),
         "--primary -1: destinations are numbered from 1 (the order of --dest)."},
        {"primaryTooHigh 3/1", VIPMsg::primaryTooHigh(3, 1),
         "--primary 3: there is only 1 destination (numbered from 1 in the order of --dest)."},
        {"primaryTooHigh 5/2", VIPMsg::primaryTooHigh(5, 2),
         "--primary 5: there are only 2 destinations (numbered from 1 in the order of --dest)."},
    });
}

// The small helpers that other texts are put together from, checked mainly at 0, 1 and 2, where
// the wording changes.
TEST(MessagesTest, WordingHelpers)
{
    // plural takes the singular for exactly 1, so 0 and -1 get the plural. Zero is treated
    // differently from helper to helper: cards(0) is a request to select a card, warnings(0) says
    // "no warnings", while clips(0) and destinations(0) give the number. Sizes in files() have two
    // decimals, "1.50 MB", where the space texts drop the final zero, so the two ways of writing a
    // size cannot stand in for each other. A count such as 12345 is written without a separator.
    expectAll({
        {"plural 1", Texts::plural(1, "one", "many"), "one"},
        {"plural 2", Texts::plural(2, "one", "many"), "many"},
        {"plural -1", Texts::plural(-1, "one", "many"), "many"},
        {"clips 1", Texts::clips(1), "1 clip"},
        {"clips 0", Texts::clips(0), "0 clips"},
        {"cards 0", Texts::cards(0), "Select a card"},
        {"cards 1", Texts::cards(1), "1 card"},
        {"cards 2", Texts::cards(2), "2 cards"},
        {"destinations 0", Texts::destinations(0), "0 destinations"},
        {"destinations 1", Texts::destinations(1), "1 destination"},
        {"files 1", Texts::files(1, 1500000), "1 file · 1.50 MB"},
        {"files 12345", Texts::files(12345, 999), "12345 files · 999 B"},
        {"safeToEject 1", Texts::safeToEject(1),
         "All files are on 1 drive — the card is safe to eject. Format it only after verification."},
        {"safeToEject 2", Texts::safeToEject(2),
         "All files are on 2 drives — the card is safe to eject. Format it only after verification."},
        {"safeToFormat 2", Texts::safeToFormat(2),
         "All files are on 2 drives and verified — the card is safe to eject and format."},
        {"safeToFormat 1", Texts::safeToFormat(1),
         "All files are on 1 drive and verified — the card is safe to eject and format."},
        {"failed 1", Texts::failed(1), "1 file failed — the card is NOT safely backed up. See the report for details."},
        {"failed -2", Texts::failed(-2), "-2 files failed — the card is NOT safely backed up. See the report for details."},
        {"warnings 0", Texts::warnings(0), "no warnings"},
        {"warnings 1", Texts::warnings(1), "1 warning"},
        {"warnings 3", Texts::warnings(3), "3 warnings"},
        {"cancelled", Texts::cancelled(), "Cancelled — the card is not fully backed up."},
    });
}

// German writes a decimal comma and groups thousands with a full stop, so a number formatted
// through the C locale would change here. The texts must come out the same whatever language the
// system is set to.
TEST(MessagesTest, TextsAreTheSameUnderAGermanLocale)
{
    // A lambda, so that the calls run again under the locale in force at that moment. The samples
    // cover sizes, bit rates, plain integers, a list of block numbers and the text of a system
    // error, which the C library would otherwise translate.
    const auto sample = [] {
        return QStringList{Msg::noSpace("A", 1500, "p", 2500000000), Msg::proxyLighter(12.46, 9.5),
                           Msg::chunkSize(int64_t(1234567)), Texts::files(1234, 1500000),
                           VIPMsg::unstableRead("f", "d", {1000, 2000000}),
                           Msg::sourceUnreadable(IOError("open", "/media/a/CARD", ENOENT).description())};
    };
    const QStringList underC = sample();
    // The returned pointer belongs to the C library and a later setlocale call may overwrite what
    // it points to, so the name is copied into a std::string.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // setlocale returns null and leaves the locale as it was when the name is not known. Nothing
    // has to be put back then, and the test is skipped, since it would compare two equal runs.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    const QStringList underGerman = sample();
    // The locale holds for the whole process. It is put back before the comparisons, so a failing
    // one cannot leave the German locale to later tests.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(underGerman, underC);
    // Equality alone would also hold if both runs were wrong in the same way, so three samples are
    // checked against fixed texts too. Here 12.46 must read "12.5" with a point and 9.5 must keep
    // its decimal.
    EXPECT_EQ(underGerman.at(1).toStdString(), "no proxy — the original is lighter (12.5 Mb/s ≤ 9.5 Mb/s)");
    EXPECT_EQ(underGerman.at(3).toStdString(), "1234 files · 1.50 MB");
    // The sample with ENOENT: its system text has to stay English. `contains` is enough because
    // the call and the path stand around it, and their form is not the point of this test.
    EXPECT_TRUE(underGerman.at(5).contains(QStringLiteral("No such file or directory")))
        << underGerman.at(5).toStdString();
}

TEST(MessagesTest, VerifyHintIsTheSameFromConcurrentFirstUses)
{
    // The once-built texts must come out complete whichever thread builds them.
    std::vector<std::thread> threads;
    // Sized before the threads start, so no element moves while they run. Each thread writes to
    // the elements of its own index, which needs no lock.
    std::vector<QString> hints(8), unfinished(8);
    // The index is captured by value because the loop goes on changing i while the threads run.
    // The vectors are captured by reference, so they must outlive the threads, and they do as the
    // threads are joined below.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            hints[i] = Msg::verifyHint();
            unfinished[i] = VIPMsg::repairUnfinished();
        });
    // Joining makes the writes of the threads visible here; reading the results earlier would be a
    // data race.
    for (auto& t : threads)
        t.join();
    // The texts are compared with a later call from this thread. Their wording is fixed in
    // AppendTexts and VerificationTexts, so here it is enough that no thread got a partial one.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(hints[i], Msg::verifyHint());
        EXPECT_EQ(unfinished[i], VIPMsg::repairUnfinished());
    }
}

// The names of the codes must lead back to the codes, and nothing but the exact name may do so.
TEST(PreflightCodeTest, NamesRoundTripExactly)
{
    const auto& all = allPreflightCodes();
    // Adding or removing a code in the list means changing this number. ASSERT stops the test here
    // on a wrong size, so front() and back() below are not reached with an empty list.
    ASSERT_EQ(all.size(), 32u);
    // The two ends of the list are fixed, so a code added to it belongs between them.
    EXPECT_EQ(all.front(), PreflightCode::other);
    EXPECT_EQ(all.back(), PreflightCode::repairConflict);
    // The way there and back also catches two codes with the same name: the name can lead back to
    // one of them at most, and the other would fail.
    for (const PreflightCode code : all)
        EXPECT_EQ(preflightCodeFromName(preflightCodeName(code)), code) << preflightCodeName(code).toStdString();
    // The loop above would pass with any set of distinct names, so a few are compared with their
    // spelled-out text.
    EXPECT_EQ(preflightCodeName(PreflightCode::noSpace), QStringLiteral("noSpace"));
    EXPECT_EQ(preflightCodeName(PreflightCode::sourceIsTarvo), QStringLiteral("sourceIsTarvo"));
    EXPECT_EQ(preflightCodeFromName("noSpace"), PreflightCode::noSpace);
    // Matching is by exact text. Another letter case, an empty string or a blank in front gives
    // nullopt, not a fallback to PreflightCode::other, so a caller can tell an unknown name from
    // the code `other`.
    EXPECT_EQ(preflightCodeFromName("NoSpace"), std::nullopt);
    EXPECT_EQ(preflightCodeFromName("nospace"), std::nullopt);
    EXPECT_EQ(preflightCodeFromName(""), std::nullopt);
    EXPECT_EQ(preflightCodeFromName(" noSpace"), std::nullopt);
}
