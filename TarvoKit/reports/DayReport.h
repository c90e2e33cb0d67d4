#pragma once
// The day report of one shooting-day folder on one destination (<root>/<yyyy-MM-dd>): the day's
// figures, one row per sub-folder, the problems that keep a card from being safe to format and
// the LUTs of the day, written to <day>/_REPORT/<day>_day_report.html (and .pdf). Every run
// rebuilds the page from the card folders' reports as they are on the disk at that moment.

#include "cards/CopyState.h"
#include "cards/DayTally.h"
#include "cards/HistoryEntry.h"
#include "foundation/CardFolder.h"
#include "records/BackupOutcome.h"
#include "records/CardRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarvo {

class ReportPrinter;

// A card this disk was refused for letter case: no folder of it here (refused at the backup), or
// its folder holds the card as it was backed up before the append that was refused. Kept in the
// day folder's "_REPORT" folder (refusedName), so that every day report of the day names it,
// whichever run or computer writes the report.
struct DayRefusal {
    QString card;          // the card folder's name
    QString reason;        // why, as the run said it (Msg::namesDifferOnlyByCase)
    QDateTime at;          // when the run that was refused started its refusal
    bool atAppend = false; // the card's folder here holds the backup as it was before
    bool operator==(const DayRefusal&) const = default;
};

// One sub-folder of a day folder.
struct DayCard {
    CardRecord record;
    bool isCard = false;   // holds a "_REPORT" or an "ascmhl" entry
    // What a later "Verify backup" found of this copy, as the verification reports in the folder
    // say, when it outweighs the backup (LaterFinding::damagedOnDisk).
    std::optional<HistoryCheck> damagedLater;
    // An append of this card that this disk was refused: the folder holds the backup as before.
    std::optional<DayRefusal> refused;

    struct LutCount {
        QString name;
        int clips = 0;
        bool operator==(const LutCount&) const = default;
    };

    QString name() const;
    bool noReport() const { return record.reportMissing; }
    std::optional<QString> unreadable() const;
    QList<ClipEntry> videoClips() const;
    int clipCount() const { return int(videoClips().size()); }
    double seconds() const;
    QStringList cameras() const;
    QStringList frameRates() const;
    QList<LutCount> luts() const;
    int proxiesDone() const;
    int proxiesFailed() const;
    int proxiesLighter() const;
    int totalFiles() const { return int(record.files.size()); }
    int64_t totalBytes() const;
    // What the folder's reports say of the backup that made it.
    BackupOutcome outcome() const { return BackupOutcome::of(record, record.cardPath); }
    // The folder of a new backup the user cancelled (an append cancelled into an earlier backup
    // leaves that backup's folder a card).
    bool cancelled() const;
    // The copy in this folder, by the rule every view of a copy reads.
    CopyState copy() const;
    // The run that made the folder found a disk failed at its end: which disks hold the card and
    // why the others do not, the line the window showed ("Verified on A; B failed: …", made by
    // DiskVerdict). None when that run named no disk failed.
    std::optional<QString> disksVerdict() const;
    // How the folder counts in the day's tally.
    DayTally::Outcome tallyOutcome() const;
};

// A record of refused cards that could not be read when a refusal was to be added to it: kept in
// the "_REPORT" folder under `name`, as it was, and named by every later day report of the day.
struct DayRefusalsSetAside {
    QString name; // the file's name in "_REPORT"
    QString why;  // why it could not be read
    bool operator==(const DayRefusalsSetAside&) const = default;
};

// What a day folder's record of refused cards holds.
struct DayRefusals {
    QList<DayRefusal> refused;
    // Why the record, or part of it, cannot be read; none when it was read whole or is not there.
    std::optional<QString> unreadable;
    // Records set aside before because they could not be read.
    QList<DayRefusalsSetAside> setAside;
};

// What one day report shows.
struct DayModel {
    QString dayPath;
    QList<DayCard> folders;   // every sub-folder, in listing order
    // Cards this disk was refused at their backup, which have no folder here.
    QList<DayRefusal> refused;
    // The day's record of refused cards that cannot be read (why), and those set aside before:
    // cards may have been refused on this disk that the report cannot name.
    std::optional<QString> refusalsUnreadable;
    QList<DayRefusalsSetAside> refusalsSetAside;

    QString date() const;
    QString root() const;
    QList<DayCard> cards() const;
    // The day counted the way the card history counts a day.
    DayTally tally() const;
    int verifiedCards() const;
    std::optional<QString> project() const;
    // Every card of the day verified on this disk, and nothing that could hide a card that is not.
    bool allVerified() const;
};

namespace DayReport {

struct Problem {
    QString card;
    QString text;
    bool bad = false;
    bool operator==(const Problem&) const = default;
};

using LogFn = std::function<void(const QString&)>;

// A path standardised (dot components removed, links not resolved) without trailing slashes;
// "/" stays.
QString normalize(const QString& path);

// The clips that are not the camera's own proxies, in order.
QList<ClipEntry> videoClipsOf(const QList<ClipEntry>& clips);
// The sum of the clips' durations; a clip without one counts 0.
double secondsOf(const QList<ClipEntry>& clips);
// Sum of the recorded file sizes.
int64_t bytesOf(const CardRecord& record);

// The verification state of a card whose backup was proved, but a later "Verify backup" found
// its copy damaged.
inline const QString damagedLaterState = QStringLiteral("verified at the backup · damaged copy found later");
// The verification state of a card folder whose own copy failed at the backup.
inline const QString failedHereState = QStringLiteral("FAILED on this disk");
// The verification state of a card folder whose copy was proved, and an append of the card was
// refused on this disk since.
inline const QString appendRefusedState = QStringLiteral("verified before an append · appended files not here");
// The row of a card refused on this disk at its backup.
inline const QString refusedHereState = QStringLiteral("no copy on this disk");

QString htmlName(const QString& day);
QString pdfName(const QString& day);
// "<day>_refused_cards.json": the cards refused on this disk (DayRefusal), in the day folder's
// "_REPORT" folder.
QString refusedName(const QString& day);
// The largest record of refused cards that is read: 16 MiB, some fifty thousand refusals, where a
// real day has a few. Anything larger is not read at all.
inline constexpr int64_t refusedMaxBytes = int64_t(16) << 20;
// The cards refused at their backup that a day report lists one by one; the rest are counted.
inline constexpr qsizetype refusalsListed = 100;
// The refusals recorded in the day folder held, read through it as any record of a backup from
// another disk is: a plain file only (a FIFO, a device or a link there is not opened, nor
// followed), at most refusedMaxBytes, never waited on. A record that is not there holds none; one
// that cannot be read, or only in part, says why.
DayRefusals refusals(const CardFolder& day);
// Records a refusal in the day folder (made when missing) for the day reports to read, unless
// one of the same card is recorded already (the first refusal stands: what the disk holds of
// the card dates from before it). A record that cannot be read is never written over: it is set
// aside under a dated name beside it, the refusals still read from it carried over, and the new
// record names it for every later day report. Throws IOError.
void recordRefusal(const CardFolder& day, const DayRefusal& refusal);
// A plain file at <relative>/_REPORT/tarvo_report.json below the folder held (relative empty:
// the folder itself), looked at through it: a link on the way or at the name is none.
bool hasReport(const CardFolder& folder, const QString& relative = {});
// The same of the folder at path, opened from its parent (a link at its name not followed) and
// looked into through it; false for one that cannot be opened so.
bool hasReportAt(const QString& path);
// Something at <name>/_REPORT, else at <name>/ascmhl, below the day folder held.
bool isCard(const CardFolder& day, const QString& name);
// Full paths of the day folder's sub-folders in file-manager order, listed and looked at through
// the folder held: hidden names, "_REPORT" (any case) and links left out; an unreadable folder
// has none.
QStringList foldersOf(const CardFolder& day);
// Refuses, with TarvoError, a folder that cannot take a day report: the folder at path, opened
// from its parent (no link at its name followed), and what it holds looked at through it.
void checkDay(const QString& path);
// The folders' own reports, and the verification reports a later "Verify backup" left in them:
// the disk alone, whichever computer reads it.
DayModel load(const CardFolder& day);
// The same of the day folder at path, opened from its parent.
DayModel load(const QString& path);
// "HH:mm" in this computer's time zone.
QString time(const QDateTime& date);
QStringList unreadableTexts(const CardRecord& record);
QList<Problem> problems(const DayModel& model);
QString html(const DayModel& model, bool forPrint);
QString html(const DayModel& model, bool forPrint, const QDateTime& now);
// Called with the path of a day report PDF that could not be made, and why.
using PDFFailedFn = std::function<void(const QString& pdfPath, const QString& why)>;
// Checks, loads and writes the page (and, with a printer, the PDF; a failed PDF is only logged and
// told to pdfFailed) into the day folder held, through it (IO's forms that take a CardFolder):
// a day folder that something else stands in place of by then gets nothing. Returns the HTML
// path. Throws TarvoError for a refused folder and IOError for a failed write.
QString write(const CardFolder& day, const ReportPrinter* pdf, const LogFn& log = {}, const PDFFailedFn& pdfFailed = {});

} // namespace DayReport

namespace DayReportService {

// Seconds a day report waits for another one of the same day folder.
inline constexpr double jobWait = 5.0;

// The printer of the day reports after jobs: none (HTML only) until the application sets it.
const ReportPrinter* jobPDF();
void setJobPDF(const ReportPrinter* printer);

// The day folder of a card folder with a report (its parent), else the folder itself.
QString dayFolder(const QString& path);
// The day reports of the card folders' day folders, each under its day folder's lock (5 s). A
// day folder is opened from the card folder's destination root as the card folder was (no link
// followed, no other mount entered), and only while it still holds that very card folder.
// Never throws: a failure is one log line; returns the HTML paths written.
QStringList afterJob(const QList<CardFolder>& cardFolders, const ReportPrinter* pdf, const DayReport::LogFn& log = {},
                     const DayReport::PDFFailedFn& pdfFailed = {});
// Records each refusal in its day folder (DayReport::recordRefusal, made when missing), under the
// day folder's lock (5 s), then writes that day folder's report, which names the refused cards.
// Never throws: a failure is one log line; returns the HTML paths written.
QStringList afterRefusals(const QList<std::pair<QString, DayRefusal>>& dayRefusals, const ReportPrinter* pdf,
                          const DayReport::LogFn& log = {}, const DayReport::PDFFailedFn& pdfFailed = {});
// The day report of the day folder of path, under its lock, waiting up to `wait` seconds for it.
// Throws TarvoError (busy, refused) or IOError.
QString regenerate(const QString& path, double wait, const ReportPrinter* pdf, const DayReport::LogFn& log = {});

} // namespace DayReportService

} // namespace tarvo
