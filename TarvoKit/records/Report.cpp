/*
 * Turns a backup's report into JSON and back, and judges from it which files and disks failed and
 * whether the card may be formatted. The three lists of a file entry (states, errors, rewritten
 * flags) are columns: position d in each belongs to destination d of the report. In memory a disk
 * left out of the run has no column, while toJson adds one per such disk and fromJson takes it
 * away again, so a change to one needs the matching change to the other. The verdicts build on
 * each other: isFailed judges one file, failedFiles gathers those, failedDisk looks at the disks,
 * and safeToFormat needs all of them clear. Reading is strict for what the verdicts rest on and
 * lenient for clips and proxy settings, whose loss leaves the backup's record intact.
 */
#include "records/Report.h"

#include "foundation/Json.h"
#include "foundation/Messages.h"
#include "media/LighterSource.h"
#include "platform/PathText.h"

#include <QDir>
#include <QJsonArray>

#include <algorithm>

#include <cmath>
#include <limits>

namespace tarvo {

using namespace Json;

namespace {

// Counts and indexes are ints in memory; a larger number in a file makes the report unreadable
// instead of being cut to fit.
constexpr int64_t maxCount = std::numeric_limits<int>::max();

// Our key of a destination object that is a disk the run left out (TarvoReport::leftOut), and the
// state each file has there: not copied, as a file the run has yet to copy is.
const QString leftOutKey = QStringLiteral("leftOut");
const QString leftOutState = QStringLiteral("pending");

} // namespace

// ---- ProxyStatus ----------------------------------------------------------------------------

QString rawValue(ProxyStatus status)
{
    switch (status) {
    case ProxyStatus::none: return QStringLiteral("none");
    case ProxyStatus::skipped: return QStringLiteral("skipped");
    case ProxyStatus::unsupported: return QStringLiteral("unsupported");
    case ProxyStatus::done: return QStringLiteral("done");
    case ProxyStatus::failed: return QStringLiteral("failed");
    }
    // Reached only by a value that is none of the enumerators. With no default case in the switch,
    // a compiler that warns about unhandled enumerators can point here when a status is added.
    return QStringLiteral("none");
}

// Searches by way of rawValue, so the texts stand in one place only. A new status must join the
// list in this loop as well: otherwise its text is written but not known on reading,
// ClipEntry::fromJson throws, and the report loses all its clips.
std::optional<ProxyStatus> proxyStatusFromRaw(const QString& text)
{
    for (ProxyStatus s : {ProxyStatus::none, ProxyStatus::skipped, ProxyStatus::unsupported,
                          ProxyStatus::done, ProxyStatus::failed}) {
        if (rawValue(s) == text) return s;
    }
    return std::nullopt;
}

// ---- ClipEntry ------------------------------------------------------------------------------

bool ClipEntry::originalLighter() const
{
    // A skipped proxy alone does not tell why it was skipped, so the note decides. The test of
    // proxyNote comes before it is dereferenced, and a skip without a note gives false.
    return proxyStatus == ProxyStatus::skipped && proxyNote && LighterSource::isLighterNote(*proxyNote);
}

// The clip and the proxy status are written in every case because fromJson refuses an entry
// without them. The info, LUT and content go in only when set, and a missing key reads back as
// unset.
QJsonObject ClipEntry::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("clip"), clip.toJson());
    if (info) o.insert(QStringLiteral("info"), info->toJson());
    insertIf(o, QStringLiteral("probeError"), probeError);
    o.insert(QStringLiteral("proxyStatus"), rawValue(proxyStatus));
    insertIf(o, QStringLiteral("proxyPath"), proxyPath);
    insertIf(o, QStringLiteral("proxyNote"), proxyNote);
    insertIf(o, QStringLiteral("proxySeconds"), proxySeconds);
    if (lut) o.insert(QStringLiteral("lut"), lut->toJson());
    if (content) o.insert(QStringLiteral("content"), content->toJson());
    return o;
}

// Throws when the entry is not an object, lacks its clip or has an unknown status.
// TarvoReport::fromJson catches that and goes on without clips, so a throw here costs the clip
// list and not the report.
ClipEntry ClipEntry::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, QStringLiteral("a clip entry"));
    const auto it = o.constFind(QStringLiteral("clip"));
    if (it == o.constEnd()) throw RecordDecodeError(QStringLiteral("the key \"clip\" is missing"));
    ClipEntry e(Clip::fromJson(*it));
    // A key holding null counts as a missing key, so the nested fromJson calls below are never
    // handed a null.
    auto optional = [&](const char* key) -> std::optional<QJsonValue> {
        const auto found = o.constFind(QLatin1String(key));
        if (found == o.constEnd() || found->isNull()) return std::nullopt;
        return *found;
    };
    if (auto v = optional("info")) e.info = ClipInfo::fromJson(*v);
    e.probeError = optString(o, QStringLiteral("probeError"), Mode::strict);
    const QString status = reqString(o, QStringLiteral("proxyStatus"));
    const auto parsed = proxyStatusFromRaw(status);
    // An unknown status is refused rather than taken as "none", which would state something about
    // the proxy that the file does not say.
    if (!parsed) throw RecordDecodeError(QStringLiteral("unknown proxy status \"%1\"").arg(status));
    e.proxyStatus = *parsed;
    e.proxyPath = optString(o, QStringLiteral("proxyPath"), Mode::strict);
    e.proxyNote = optString(o, QStringLiteral("proxyNote"), Mode::strict);
    e.proxySeconds = optDouble(o, QStringLiteral("proxySeconds"), Mode::strict);
    if (auto v = optional("lut")) e.lut = LutUse::fromJson(*v);
    if (auto v = optional("content")) e.content = ClipContent::fromJson(*v);
    return e;
}

// ---- Destination and FileEntry --------------------------------------------------------------

QJsonObject TarvoReport::Destination::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("root"), root);
    o.insert(QStringLiteral("cardPath"), cardPath);
    o.insert(QStringLiteral("filesystem"), filesystem);
    o.insert(QStringLiteral("filesOK"), filesOK);
    o.insert(QStringLiteral("filesFailed"), filesFailed);
    insertIf(o, QStringLiteral("verifyMethod"), verifyMethod);
    insertIf(o, QStringLiteral("verifyNote"), verifyNote);
    insertIf(o, QStringLiteral("volumeSerial"), volumeSerial);
    insertIf(o, QStringLiteral("keepsDates"), keepsDates);
    insertIf(o, QStringLiteral("failure"), failure);
    return o;
}

// The root, card path, file system and both counts are required, which is why toJson of the report
// fills them even for a disk that was left out.
TarvoReport::Destination TarvoReport::Destination::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, QStringLiteral("a destination"));
    Destination d;
    d.root = reqString(o, QStringLiteral("root"));
    d.cardPath = reqString(o, QStringLiteral("cardPath"));
    d.filesystem = reqString(o, QStringLiteral("filesystem"));
    // The range is checked on the 64-bit number before it is narrowed, so a count of 3000000000 is
    // refused and does not become a negative int.
    d.filesOK = int(reqInt64In(o, QStringLiteral("filesOK"), 0, maxCount));
    d.filesFailed = int(reqInt64In(o, QStringLiteral("filesFailed"), 0, maxCount));
    // Taken from a report that carries the key, but Destination::toJson does not write it, so it
    // is gone once the report is saved again.
    d.unbuffered = optBool(o, QStringLiteral("unbuffered"), Mode::strict);
    d.verifyMethod = optString(o, QStringLiteral("verifyMethod"), Mode::strict);
    d.verifyNote = optString(o, QStringLiteral("verifyNote"), Mode::strict);
    d.volumeSerial = optString(o, QStringLiteral("volumeSerial"), Mode::strict);
    d.keepsDates = optBool(o, QStringLiteral("keepsDates"), Mode::strict);
    d.failure = optString(o, QStringLiteral("failure"), Mode::strict);
    return d;
}

QJsonObject TarvoReport::LeftOutDisk::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("root"), root);
    o.insert(QStringLiteral("cardPath"), cardPath);
    o.insert(QStringLiteral("reason"), reason);
    return o;
}

// All three texts are required, so one broken entry in the "leftOut" list makes the whole report
// unreadable: a disk that holds nothing of the backup must not drop out of the record unnoticed.
TarvoReport::LeftOutDisk TarvoReport::LeftOutDisk::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, QStringLiteral("a disk left out"));
    LeftOutDisk d;
    d.root = reqString(o, QStringLiteral("root"));
    d.cardPath = reqString(o, QStringLiteral("cardPath"));
    d.reason = reqString(o, QStringLiteral("reason"));
    return d;
}

QString TarvoReport::Destination::datesNotKeptNote()
{
    return QStringLiteral("does not keep file dates: copies carry the time of the copy; appends compare with "
                          "the dates recorded in this backup");
}

QJsonObject TarvoReport::FileEntry::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("path"), path);
    // The cast names the 64-bit constructor of QJsonValue. Where int64_t is a long and qint64 a
    // long long, the bare value would fit several constructors equally well and not compile.
    o.insert(QStringLiteral("size"), QJsonValue(qint64(size)));
    o.insert(QStringLiteral("modified"), Json::isoDate(modified));
    insertIf(o, QStringLiteral("xxh64"), xxh64);
    insertIf(o, QStringLiteral("xxh128"), xxh128);
    insertIf(o, QStringLiteral("md5"), md5);
    insertIf(o, QStringLiteral("sourceError"), sourceError);
    o.insert(QStringLiteral("destinations"), QJsonArray::fromStringList(destinations));
    QJsonArray errs;
    // A destination without an error is written as null and not skipped, so that the position
    // keeps naming the disk: an error on the second of two disks only gives [null, "text"].
    for (const auto& e : errors) errs.append(e ? QJsonValue(*e) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("errors"), errs);
    if (rewritten) {
        QJsonArray r;
        for (bool b : *rewritten) r.append(b);
        o.insert(QStringLiteral("rewritten"), r);
    }
    return o;
}

// Checks the type of each value but does not compare the lengths of the three lists with each
// other or with the report's destinations. Code that looks up a column must therefore allow for a
// short list, as the methods below do with value(d) or a test of the size.
TarvoReport::FileEntry TarvoReport::FileEntry::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, QStringLiteral("a file entry"));
    FileEntry f;
    f.path = reqString(o, QStringLiteral("path"));
    f.size = reqInt64(o, QStringLiteral("size"));
    f.modified = reqDate(o, QStringLiteral("modified"));
    f.xxh64 = optString(o, QStringLiteral("xxh64"), Mode::strict);
    f.xxh128 = optString(o, QStringLiteral("xxh128"), Mode::strict);
    f.md5 = optString(o, QStringLiteral("md5"), Mode::strict);
    f.sourceError = optString(o, QStringLiteral("sourceError"), Mode::strict);
    f.destinations = reqStringList(o, QStringLiteral("destinations"));
    for (const QJsonValue& e : reqArray(o, QStringLiteral("errors"))) {
        // The null written by toJson becomes an empty optional again and keeps its place in the
        // list. Dropping it would move the errors after it to the wrong disks.
        if (e.isNull()) {
            f.errors.append(std::nullopt);
        } else if (e.isString()) {
            f.errors.append(e.toString());
        } else {
            throw RecordDecodeError(QStringLiteral("the value of \"errors\" is not a list of texts"));
        }
    }
    const auto rw = o.constFind(QStringLiteral("rewritten"));
    // A missing or null list leaves the field unset, while an empty list sets it to an empty one.
    // toJson keeps the two apart, since it writes the key whenever the field is set.
    if (rw != o.constEnd() && !rw->isNull()) {
        if (!rw->isArray())
            throw RecordDecodeError(QStringLiteral("the value of \"rewritten\" is not a list"));
        QList<bool> flags;
        for (const QJsonValue& b : rw->toArray()) {
            if (!b.isBool())
                throw RecordDecodeError(
                    QStringLiteral("the value of \"rewritten\" is not a list of flags"));
            flags.append(b.toBool());
        }
        f.rewritten = flags;
    }
    return f;
}

// ---- TarvoReport ----------------------------------------------------------------------------

TarvoReport::TarvoReport(const QString& cardName, const QString& date, const QString& source,
                         const QString& sourceFilesystem, const QDateTime& started,
                         const QDateTime& copyFinished, const QDateTime& finished, bool verified,
                         int totalFiles, int64_t totalBytes,
                         const QList<Destination>& destinations, const QList<FileEntry>& files,
                         const QStringList& skipped)
    : cardName(cardName), date(date), source(source), sourceFilesystem(sourceFilesystem),
      started(started), copyFinished(copyFinished), finished(finished), verified(verified),
      totalFiles(totalFiles), totalBytes(totalBytes), destinations(destinations), files(files),
      skipped(skipped)
{
}

QStringList TarvoReport::algorithms() const
{
    // Only an unset list falls back to xxh64; a list that is set is returned as it is, even when
    // empty. The single hashAlgorithm field is not looked at.
    return hashAlgorithms ? *hashAlgorithms : QStringList{QStringLiteral("xxh64")};
}

// A source error fails the file whatever its copies say. Otherwise every destination must have
// reached the state the run aimed at: "verified" passes in each case, "written" only in a run
// without verification. So ["verified", "written"] is a failure when verified is true and none
// when it is false, and any other state, such as "pending", fails both ways.
bool TarvoReport::isFailed(const FileEntry& entry) const
{
    if (entry.sourceError) return true;
    for (const QString& state : entry.destinations) {
        if (state != QLatin1String("verified")
            && (verified || state != QLatin1String("written")))
            return true;
    }
    return false;
}

QList<TarvoReport::FileEntry> TarvoReport::failedFiles() const
{
    QList<FileEntry> out;
    for (const FileEntry& f : files) {
        if (isFailed(f)) out.append(f);
    }
    return out;
}

// Tells whether disk d failed as a whole before it took a file: it has a failure, no file arrived,
// and every file's error on it is that same failure. The listings then show the reason once for
// the disk instead of once per file. A single file with another error, or none, makes it false.
bool TarvoReport::failedBeforeFirstFile(int d) const
{
    if (d < 0 || d >= destinations.size()) return false;
    const Destination& dest = destinations[d];
    // The test for an empty file list is needed because all_of is true on an empty range, which
    // would pass a report without files.
    if (dest.filesOK != 0 || !dest.failure || files.isEmpty()) return false;
    // Every file carries the disk's reason (the disk's line may give it without the card
    // folder's path).
    const auto disksReason = [&](const std::optional<QString>& e) {
        if (!e) return false;
        QString shortened = *e;
        // With the card path /Volumes/A/Card, a file's error "/Volumes/A/Card/x.mov: disk full"
        // shortens to "x.mov: disk full", which matches a disk's line that leaves the folder out.
        // With an empty card path the text to remove would be a bare slash and every slash would
        // go, hence the test.
        if (!dest.cardPath.isEmpty()) shortened.replace(dest.cardPath + QLatin1Char('/'), QString());
        return *e == *dest.failure || shortened == *dest.failure;
    };
    return std::all_of(files.cbegin(), files.cend(), [&](const FileEntry& f) { return disksReason(f.errors.value(d)); });
}

// Gives the error to show for this file on disk d. Empty means either that there is none or that
// it only repeats the disk's own failure; listedFailures tells the two apart by looking at the
// entry's errors again. An index beyond the report's destinations has no disk to compare with, so
// the error is returned as it stands.
std::optional<QString> TarvoReport::fileError(const FileEntry& entry, int d) const
{
    const std::optional<QString> error = entry.errors.value(d);
    if (!error || d >= destinations.size())
        return error;
    // The disk failed before it took any file: its line says why, not each file's.
    return failedBeforeFirstFile(d) ? std::nullopt : error;
}

// The failed files worth a line of their own, in the order of the report. If disk 1 failed before
// its first file, a file verified on disk 0 and "pending" on disk 1 with the disk's reason is not
// listed; the same file with a source error, or with a further failure on disk 0, is. The inner
// loop stops at the first disk that justifies the line.
QList<TarvoReport::FileEntry> TarvoReport::listedFailures() const
{
    QList<FileEntry> out;
    for (const FileEntry& f : failedFiles()) {
        bool own = f.sourceError.has_value();
        for (int d = 0; d < f.destinations.size() && !own; ++d) {
            const QString& state = f.destinations[d];
            const bool bad = state != QLatin1String("verified") && (verified || state != QLatin1String("written"));
            // A file failed on a disk with no error of its own there is listed all the same,
            // unless the disk failed as a whole before it.
            own = bad && (fileError(f, d) || !f.errors.value(d));
        }
        if (own)
            out.append(f);
    }
    return out;
}

// Returns a copy of the report corrected by a later finding about one card folder, and leaves this
// report as it was. Each pair in bad holds a file's path as the report writes it and the error
// found. When no destination has that card path, no state, error or count changes.
TarvoReport TarvoReport::withFinding(const QString& cardPath, const QString& failure,
                                     const QList<std::pair<QString, QString>>& bad) const
{
    TarvoReport out = *this;
    // Both sides are cleaned before they are compared, so a trailing or doubled slash does not
    // hide the destination.
    const QString wanted = QDir::cleanPath(cardPath);
    for (int d = 0; d < out.destinations.size(); ++d) {
        Destination& dest = out.destinations[d];
        if (QDir::cleanPath(dest.cardPath) != wanted)
            continue;
        dest.failure = failure;
        for (FileEntry& f : out.files) {
            const auto found = std::find_if(bad.cbegin(), bad.cend(), [&](const auto& b) { return b.first == f.path; });
            // A file the finding does not name keeps its state, and one whose list has no column
            // for this disk is left alone rather than given states for the disks before it.
            if (found == bad.cend() || d >= f.destinations.size())
                continue;
            f.destinations[d] = QStringLiteral("failed");
            // The errors may be shorter than the states, so they are filled up first: with d = 2
            // and an empty list, three empty places are added and the last then takes the error.
            // Without this the assignment below would index past the end.
            while (f.errors.size() <= d)
                f.errors.append(std::nullopt);
            f.errors[d] = found->second;
        }
        // Counted afresh from the states instead of adjusted, because a file in bad may have been
        // failed already or may not be in the report. The two counts always add up to the number
        // of files; a file without a column here gives an empty state and counts as failed.
        int ok = 0, failed = 0;
        for (const FileEntry& f : out.files) {
            const QString state = f.destinations.value(d);
            if (state == QLatin1String("verified") || (!out.verified && state == QLatin1String("written")))
                ++ok;
            else
                ++failed;
        }
        dest.filesOK = ok;
        dest.filesFailed = failed;
    }
    // One verdict: a report that names a failed disk never says when the card became safe to format.
    if (out.failedDisk())
        out.safeToFormatSeconds.reset();
    return out;
}

// A disk that was left out counts as failed even though it is not among the destinations in
// memory, so a run that skipped a disk can never be safe to format.
bool TarvoReport::failedDisk() const
{
    return !leftOut.isEmpty()
        || std::any_of(destinations.cbegin(), destinations.cend(), [](const Destination& d) { return d.failure.has_value(); });
}

// Empty when no disk failed, so a caller can tell that there is nothing to say. Otherwise each
// disk is named on one side only: a destination with a failure is failed even if some of its files
// are "verified", and the others are named as holding the backup. The text closes with the warning
// in every case.
std::optional<QString> TarvoReport::disksVerdict() const
{
    if (!failedDisk()) return std::nullopt;
    // The card is backed up on the disks that did not fail only, whatever the files' states in
    // the report (written before the disk was judged) show.
    QStringList holding;
    QList<std::pair<QString, std::optional<QString>>> failed;
    for (const Destination& d : destinations) {
        if (d.failure) failed.append({lastComponent(d.root), d.failure});
        else holding.append(lastComponent(d.root));
    }
    // A disk left out holds none of this run's files: failed for the reason it was refused, as
    // the window names it.
    for (const LeftOutDisk& d : leftOut) failed.append({lastComponent(d.root), d.reason});
    return Msg::disksVerdict(holding, failed, verified) + QStringLiteral(" \u2014 do not format the card.");
}

QString TarvoReport::runUnfinishedText()
{
    return QStringLiteral("The backup did not come to its end when this report was written \u2014 do not format the card "
                          "yet; finish the backup (Finish interrupted backup).");
}

// All conditions must hold, and an unset flag counts as false and does not stand in the way.
// Verification is asked for separately because isFailed accepts "written" in a run without it:
// such a run can have no failed files and is still not safe to format.
bool TarvoReport::safeToFormat() const
{
    return failedFiles().isEmpty() && verified && !verifyPending.value_or(false)
        && !verifyIncomplete.value_or(false) && !cardChangedAfterCopy.value_or(false) && !failedDisk();
}

QList<ClipEntry> TarvoReport::contentWarnings() const
{
    QList<ClipEntry> out;
    for (const ClipEntry& c : clips) {
        // A clip whose content was not examined has no content value and gives no warning; it is
        // not shown to be good by that.
        if (c.content && c.content->isWarn()) out.append(c);
    }
    return out;
}

namespace {

// An invalid time gives 0 instead of a meaningless difference. The result is negative when the
// second time lies before the first, as after the clock was set back, and the callers clamp it.
double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    if (!from.isValid() || !to.isValid()) return 0;
    return double(from.msecsTo(to)) / 1000.0;
}

// NaN is asked for by name because a comparison with it is false, so the test for negative values
// would let it through.
double clampSeconds(double s) { return (std::isnan(s) || s < 0) ? 0 : s; }

} // namespace

// The time spent copying, without the pauses: 600 seconds between start and end with 120 paused
// give 480. A pause longer than the span gives 0, not a negative time.
double TarvoReport::copySeconds() const
{
    return clampSeconds(secondsBetween(started, copyFinished) - copyPausedSeconds.value_or(0));
}

// Counts from the end of the copy. A report that has no "finished" is read with that time equal to
// copyFinished, so this comes out as 0.
double TarvoReport::verifySeconds() const
{
    return clampSeconds(secondsBetween(copyFinished, finished) - verifyPausedSeconds.value_or(0));
}

double TarvoReport::pausedSeconds() const
{
    return copyPausedSeconds.value_or(0) + verifyPausedSeconds.value_or(0);
}

// Flags are written only when true, so one held as false comes back unset after a save and a load;
// the readers treat both alike through value_or(false). Whatever is added here must be read in
// fromJson too, or it is lost when a report is read and written again.
QJsonObject TarvoReport::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("tool"), tool);
    o.insert(QStringLiteral("version"), version);
    o.insert(QStringLiteral("hashAlgorithm"), hashAlgorithm);
    if (hashAlgorithms) o.insert(QStringLiteral("hashAlgorithms"), QJsonArray::fromStringList(*hashAlgorithms));
    // A first generation is written without the key, so a report read back may have no generation
    // where it held 1 before.
    if (generation && *generation >= 2) o.insert(QStringLiteral("generation"), *generation);
    insertIf(o, QStringLiteral("kind"), kind);
    insertIf(o, QStringLiteral("project"), project);
    o.insert(QStringLiteral("cardName"), cardName);
    o.insert(QStringLiteral("date"), date);
    o.insert(QStringLiteral("source"), source);
    o.insert(QStringLiteral("sourceFilesystem"), sourceFilesystem);
    o.insert(QStringLiteral("started"), Json::isoDate(started));
    o.insert(QStringLiteral("copyFinished"), Json::isoDate(copyFinished));
    o.insert(QStringLiteral("finished"), Json::isoDate(finished));
    o.insert(QStringLiteral("verified"), verified);
    if (verifyPending.value_or(false)) o.insert(QStringLiteral("verifyPending"), true);
    if (verifyIncomplete.value_or(false)) o.insert(QStringLiteral("verifyIncomplete"), true);
    if (unfinished.value_or(false)) o.insert(QStringLiteral("unfinished"), true);
    insertIf(o, QStringLiteral("safeToFormatSeconds"), safeToFormatSeconds);
    if (verifyNotes && !verifyNotes->isEmpty())
        o.insert(QStringLiteral("verifyNotes"), QJsonArray::fromStringList(*verifyNotes));
    if (cardChangedAfterCopy.value_or(false)) o.insert(QStringLiteral("cardChangedAfterCopy"), true);
    insertIf(o, QStringLiteral("copyPausedSeconds"), copyPausedSeconds);
    insertIf(o, QStringLiteral("verifyPausedSeconds"), verifyPausedSeconds);
    // An empty list is left out like an unset one, and both read back as unset.
    if (setAside && !setAside->isEmpty()) {
        QJsonArray a;
        for (const SetAsideCopy& s : *setAside) {
            QJsonObject so;
            so.insert(QStringLiteral("destination"), s.destination);
            so.insert(QStringLiteral("path"), s.path);
            so.insert(QStringLiteral("movedTo"), s.movedTo);
            a.append(so);
        }
        o.insert(QStringLiteral("setAside"), a);
    }
    o.insert(QStringLiteral("totalFiles"), totalFiles);
    o.insert(QStringLiteral("totalBytes"), QJsonValue(qint64(totalBytes)));
    if (copiedBytes) o.insert(QStringLiteral("copiedBytes"), QJsonValue(qint64(*copiedBytes)));
    if (readBackBytes) o.insert(QStringLiteral("readBackBytes"), QJsonValue(qint64(*readBackBytes)));
    QJsonArray dests;
    for (const Destination& d : destinations) dests.append(d.toJson());   // never "unbuffered"
    // A disk left out of the run stands among the destinations too, after the others, holding
    // none of the run's files: whoever reads the report by its destinations and the files' states
    // alone sees that the backup is not whole there (each file "pending" on it, so neither a
    // success nor safe to format), and our own key tells it is the disk left out (see fromJson).
    for (const LeftOutDisk& d : leftOut) {
        QJsonObject dest = Destination(d.root, d.cardPath, QStringLiteral("?"), 0, int(files.size())).toJson();
        dest.insert(QStringLiteral("failure"), d.reason);
        dest.insert(leftOutKey, true);
        dests.append(dest);
    }
    o.insert(QStringLiteral("destinations"), dests);
    // The disks are listed a second time under their own key, and fromJson takes this list before
    // the marked destinations. The marks are still needed there to find the columns to remove.
    if (!leftOut.isEmpty()) {
        QJsonArray out;
        for (const LeftOutDisk& d : leftOut) out.append(d.toJson());
        o.insert(QStringLiteral("leftOut"), out);
    }
    QJsonArray fileArray;
    for (const FileEntry& f : files) {
        // Without a disk left out there is nothing to line up, and the entries are written as they
        // are, short lists included.
        if (leftOut.isEmpty()) {
            fileArray.append(f.toJson());
            continue;
        }
        // Works on a copy, since the entry in memory must not gain columns for disks left out.
        // With two destinations and one disk left out, the states ["verified"] become ["verified",
        // "pending", "pending"] and empty errors become [null, null, reason]. The filling up puts
        // the added column at position 2, where the disk stands among the destinations; fromJson
        // removes it by that position.
        FileEntry withOut = f;
        // Columns for every destination this run had, then one per disk left out.
        while (withOut.destinations.size() < destinations.size()) withOut.destinations.append(QStringLiteral("pending"));
        while (withOut.errors.size() < destinations.size()) withOut.errors.append(std::nullopt);
        // An unset list stays unset: giving it only the added columns would claim flags for the
        // run's own disks that were never recorded.
        if (withOut.rewritten)
            while (withOut.rewritten->size() < destinations.size()) withOut.rewritten->append(false);
        for (const LeftOutDisk& d : leftOut) {
            withOut.destinations.append(leftOutState);
            withOut.errors.append(d.reason);
            if (withOut.rewritten) withOut.rewritten->append(false);
        }
        fileArray.append(withOut.toJson());
    }
    o.insert(QStringLiteral("files"), fileArray);
    o.insert(QStringLiteral("skipped"), QJsonArray::fromStringList(skipped));
    QJsonArray clipArray;
    for (const ClipEntry& c : clips) clipArray.append(c.toJson());
    o.insert(QStringLiteral("clips"), clipArray);
    if (proxy) o.insert(QStringLiteral("proxy"), proxy->toJson());
    return o;
}

// Demands the card name, date, source, start, destinations and files, and throws when one is
// missing or malformed. Most other keys may be absent and get a default or stay unset, so that a
// report with fewer keys can still be read.
TarvoReport TarvoReport::fromJson(const QJsonObject& o)
{
    TarvoReport r;
    r.tool = optString(o, QStringLiteral("tool"), Mode::strict).value_or(QStringLiteral("tarvo"));
    r.version = optString(o, QStringLiteral("version"), Mode::strict).value_or(QStringLiteral("?"));
    r.hashAlgorithm = optString(o, QStringLiteral("hashAlgorithm"), Mode::strict).value_or(QStringLiteral("xxh64"));
    r.hashAlgorithms = optStringList(o, QStringLiteral("hashAlgorithms"), Mode::strict);
    if (auto g = optInt64In(o, QStringLiteral("generation"), 1, maxGeneration, Mode::strict)) r.generation = int(*g);
    r.kind = optString(o, QStringLiteral("kind"), Mode::strict);
    r.project = optString(o, QStringLiteral("project"), Mode::strict);
    r.cardName = reqString(o, QStringLiteral("cardName"));
    r.date = reqString(o, QStringLiteral("date"));
    r.source = reqString(o, QStringLiteral("source"));
    r.sourceFilesystem = optString(o, QStringLiteral("sourceFilesystem"), Mode::strict).value_or(QStringLiteral("?"));
    r.started = reqDate(o, QStringLiteral("started"));
    // The order matters: a missing end of the copy takes the start, and a missing finish then
    // takes the end of the copy, whether that was read or filled in. The spans computed from them
    // become 0.
    r.copyFinished = optDate(o, QStringLiteral("copyFinished"), Mode::strict).value_or(r.started);
    r.finished = optDate(o, QStringLiteral("finished"), Mode::strict).value_or(r.copyFinished);
    // A report that does not say it was verified counts as not verified, so safeToFormat cannot be
    // true for it.
    r.verified = optBool(o, QStringLiteral("verified"), Mode::strict).value_or(false);
    r.verifyPending = optBool(o, QStringLiteral("verifyPending"), Mode::strict);
    r.verifyIncomplete = optBool(o, QStringLiteral("verifyIncomplete"), Mode::strict);
    r.unfinished = optBool(o, QStringLiteral("unfinished"), Mode::strict);
    r.safeToFormatSeconds = optDouble(o, QStringLiteral("safeToFormatSeconds"), Mode::strict);
    r.verifyNotes = optStringList(o, QStringLiteral("verifyNotes"), Mode::strict);
    r.cardChangedAfterCopy = optBool(o, QStringLiteral("cardChangedAfterCopy"), Mode::strict);
    r.copyPausedSeconds = optDouble(o, QStringLiteral("copyPausedSeconds"), Mode::strict);
    r.verifyPausedSeconds = optDouble(o, QStringLiteral("verifyPausedSeconds"), Mode::strict);
    const auto sa = o.constFind(QStringLiteral("setAside"));
    if (sa != o.constEnd() && !sa->isNull()) {
        if (!sa->isArray())
            throw RecordDecodeError(QStringLiteral("the value of \"setAside\" is not a list"));
        QList<SetAsideCopy> list;
        for (const QJsonValue& v : sa->toArray()) {
            const QJsonObject so = reqObject(v, QStringLiteral("a set-aside copy"));
            const int64_t index = reqInt64In(so, QStringLiteral("destination"), 0, maxCount);
            list.append(SetAsideCopy{int(index), reqString(so, QStringLiteral("path")),
                                     reqString(so, QStringLiteral("movedTo"))});
        }
        r.setAside = list;
    }

    // The disks left out stand among the destinations (toJson), marked as such: in memory they
    // are the run's disks left out again, and the files' states have no column for them.
    QList<qsizetype> outColumns;
    QList<LeftOutDisk> outDests;
    const QJsonArray destArray = reqArray(o, QStringLiteral("destinations"));
    for (qsizetype i = 0; i < destArray.size(); ++i) {
        const QJsonValue& v = destArray[i];
        Destination d = Destination::fromJson(v);
        // Comes after Destination::fromJson, which has already refused a value that is no object,
        // so toObject cannot quietly give an empty one here.
        if (optBool(v.toObject(), leftOutKey, Mode::strict).value_or(false)) {
            // The position is counted in the file's own array, marked disks included, because the
            // files' columns follow that array and not the shorter list kept in memory.
            outColumns.append(i);
            outDests.append(LeftOutDisk{d.root, d.cardPath, d.failure.value_or(QString())});
            continue;
        }
        r.destinations.append(d);
    }
    const auto out = o.constFind(QStringLiteral("leftOut"));
    if (out != o.constEnd() && !out->isNull()) {
        if (!out->isArray()) throw RecordDecodeError(QStringLiteral("the value of \"leftOut\" is not a list"));
        for (const QJsonValue& v : out->toArray()) r.leftOut.append(LeftOutDisk::fromJson(v));
    } else {
        // Without the separate list the disks are taken from the marked destinations, with the
        // failure as the reason. When nothing was marked, this is simply empty.
        r.leftOut = outDests;
    }
    for (const QJsonValue& v : reqArray(o, QStringLiteral("files"))) {
        FileEntry f = FileEntry::fromJson(v);
        // Goes from the last column to the first, because a removal moves up everything after it.
        // With columns 1 and 2 to drop from [a, b, c], this order leaves [a]; the other way round,
        // removing 1 gives [a, c], position 2 no longer exists and c would stay as a state of no
        // disk.
        for (qsizetype k = outColumns.size() - 1; k >= 0; --k) {
            const qsizetype at = outColumns[k];
            // Each list is tested by its own length, since a file's three lists need not be
            // equally long.
            if (at < f.destinations.size()) f.destinations.removeAt(at);
            if (at < f.errors.size()) f.errors.removeAt(at);
            if (f.rewritten && at < f.rewritten->size()) f.rewritten->removeAt(at);
        }
        r.files.append(f);
    }

    r.totalFiles = int(optInt64In(o, QStringLiteral("totalFiles"), 0, maxCount, Mode::strict).value_or(r.files.size()));
    if (auto n = optInt64(o, QStringLiteral("totalBytes"), Mode::strict)) {
        r.totalBytes = *n;
    } else {
        // A sum beyond the 64-bit range stays at the largest value rather than wrapping.
        int64_t sum = 0;
        for (const FileEntry& f : r.files) {
            // On overflow the builtin stores the wrapped sum, which is why it is replaced. Adding
            // can only overflow in the direction of the added number's sign, so that sign picks
            // the limit: a sum 1 below the maximum plus 5 ends at the maximum. The loop then
            // stops, as later sizes could only move the total off the limit.
            if (__builtin_add_overflow(sum, f.size, &sum)) {
                sum = f.size > 0 ? std::numeric_limits<int64_t>::max()
                                 : std::numeric_limits<int64_t>::min();
                break;
            }
        }
        r.totalBytes = sum;
    }
    r.copiedBytes = optInt64In(o, QStringLiteral("copiedBytes"), 0, std::numeric_limits<int64_t>::max(), Mode::strict);
    r.readBackBytes =
        optInt64In(o, QStringLiteral("readBackBytes"), 0, std::numeric_limits<int64_t>::max(), Mode::strict);
    r.skipped = optStringList(o, QStringLiteral("skipped"), Mode::strict).value_or(QStringList());

    // Clips of any version must never make a report unreadable: one bad clip drops them all.
    const auto clips = o.constFind(QStringLiteral("clips"));
    if (clips != o.constEnd() && !clips->isNull()) {
        try {
            // Thrown only to reach the handler below, so that a value of the wrong type is treated
            // like a bad clip.
            if (!clips->isArray()) throw RecordDecodeError(QStringLiteral("clips"));
            QList<ClipEntry> list;
            for (const QJsonValue& v : clips->toArray()) {
                // A null in the list is passed over and does not cost the other clips.
                if (v.isNull()) continue;
                list.append(ClipEntry::fromJson(v));
            }
            // Handed over only once every entry has been read, so the report never shows part of
            // its clips as if they were all.
            r.clips = list;
        } catch (const std::exception&) {
            r.clips.clear();
        }
    }
    // Settings that cannot be read leave the proxy unset, as if the report had none; they say
    // nothing about the copies, so they must not make the report unreadable.
    const auto proxy = o.constFind(QStringLiteral("proxy"));
    if (proxy != o.constEnd() && !proxy->isNull()) {
        try {
            r.proxy = ProxySettings::fromJson(*proxy);
        } catch (const std::exception&) {
            r.proxy.reset();
        }
    }
    // Read when present, but toJson writes no such key, so the value does not survive saving the
    // report again.
    r.proxyEncoder = optString(o, QStringLiteral("proxyEncoder"), Mode::strict);
    return r;
}

QByteArray TarvoReport::jsonData() const
{
    return Json::pretty(toJson(), /*escapeSlashes=*/true);
}

// RecordsOwed::pay compares the report on a disk with the one owed and rewrites it only when they
// differ. A new field must therefore be added here as well, or a difference in it alone would
// leave the old report standing.
bool TarvoReport::operator==(const TarvoReport& other) const
{
    // The sizes are compared first, as the loop indexes both lists by the same position. Clips are
    // compared by the JSON they would be written as, so a difference that toJson does not write
    // does not count.
    if (clips.size() != other.clips.size()) return false;
    for (int i = 0; i < clips.size(); ++i) {
        if (clips[i].toJson() != other.clips[i].toJson()) return false;
    }
    // Optional flags are compared as they are held, so unset and false differ, except for
    // unfinished, where both mean the same. Two reports that were both read from JSON do not run
    // into this for a flag that toJson wrote, as a false one is never written.
    return tool == other.tool && version == other.version && hashAlgorithm == other.hashAlgorithm
        && hashAlgorithms == other.hashAlgorithms && generation == other.generation
        && kind == other.kind && project == other.project && cardName == other.cardName
        && date == other.date && source == other.source
        && sourceFilesystem == other.sourceFilesystem && started == other.started
        && copyFinished == other.copyFinished && finished == other.finished
        && verified == other.verified && verifyPending == other.verifyPending
        && verifyIncomplete == other.verifyIncomplete && unfinished.value_or(false) == other.unfinished.value_or(false)
        && safeToFormatSeconds == other.safeToFormatSeconds && verifyNotes == other.verifyNotes
        && cardChangedAfterCopy == other.cardChangedAfterCopy
        && copyPausedSeconds == other.copyPausedSeconds
        && verifyPausedSeconds == other.verifyPausedSeconds && setAside == other.setAside
        && totalFiles == other.totalFiles && totalBytes == other.totalBytes
        && copiedBytes == other.copiedBytes && readBackBytes == other.readBackBytes
        && destinations == other.destinations && leftOut == other.leftOut && files == other.files
        && skipped == other.skipped && proxy == other.proxy
        && proxyEncoder == other.proxyEncoder;
}

} // namespace tarvo
