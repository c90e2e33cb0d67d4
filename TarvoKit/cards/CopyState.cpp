#include "cards/CopyState.h"

#include "cards/LaterFinding.h"
#include "foundation/Messages.h"
#include "foundation/Texts.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"

#include <QMap>

namespace tarvo::CopyStates {

namespace {

const QString kVerified = QStringLiteral("verified");
const QString kWritten = QStringLiteral("written");

// The error with the card folder's own path left out: the disk is named beside it already.
QString shortened(const QString& error, const QString& cardPath)
{
    if (cardPath.isEmpty()) return error;
    QString text = error;
    text.replace(trimmingTrailingSlash(cardPath) + QLatin1Char('/'), QString());
    return text;
}

// A file's state on one destination counts as good: read back and proved, or, in a report of a
// backup that did not verify, written.
bool good(const QString& state, bool verified)
{
    return state == kVerified || (!verified && state == kWritten);
}

QString files(qsizetype n)
{
    return QString::number(n) + (n == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

QString named(const QStringList& paths, bool isolate)
{
    const QStringList shown = paths.mid(0, 5);
    return (isolate ? Texts::inLineAll(shown) : shown).join(QStringLiteral(", ")) +
           (paths.size() > 5 ? QStringLiteral(", \u2026") : QString());
}

} // namespace

bool goodOn(const TarvoReport::FileEntry& file, qsizetype destination, bool verified)
{
    return destination >= 0 && destination < file.destinations.size() && good(file.destinations[destination], verified);
}

CopyState ofRecord(const CardRecord& record, const QString& cardPath, const std::optional<QString>& serial,
                   const std::optional<HistoryCheck>& later)
{
    CopyState s;
    if (record.generations.isEmpty() || !record.problems.isEmpty() || record.error) return s;
    if (record.verifyPending() || record.incomplete) return s;
    bool written = false;
    const bool noFiles = record.files.isEmpty();
    if (noFiles) {
        for (const CardRecord::Generation& g : record.generations) written = written || !g.report.verified;
    }
    CardRecord::Columns columns(cardPath);
    for (const RecordedFile& r : record.files) {
        const TarvoReport& report = r.report;
        if (report.verifyPending.value_or(false) || report.verifyUnfinished()) return s;
        // What the card could not give is on no disk: not this disk's fault.
        if (r.file.sourceError) continue;
        const int c = columns.of(report, serial);
        // A folder the reports do not place (moved, another disk in its place) answers for every
        // disk they name: a failure on any of them is not proved away here.
        QList<int> at;
        if (c >= 0) at << c;
        else for (int i = 0; i < std::max<int>(1, int(r.file.destinations.size())); ++i) at << i;
        for (int i : at) {
            const QString state = i < r.file.destinations.size() ? r.file.destinations[i] : QStringLiteral("pending");
            if (good(state, report.verified)) {
                written = written || state == kWritten;
                continue;
            }
            if (!s.failure) {
                const std::optional<QString> error = i < r.file.errors.size() ? r.file.errors[i] : std::nullopt;
                const QString folder = i < report.destinations.size() ? report.destinations[i].cardPath : QString();
                s.failure = error && !error->isEmpty() ? shortened(*error, folder)
                                                       : r.file.path + QStringLiteral(" was not copied");
            }
        }
    }
    s.later = later;
    if (s.failure) s.kind = CopyState::Kind::failed;
    else if (later) s.kind = CopyState::Kind::damagedLater;
    else s.kind = written ? CopyState::Kind::written : CopyState::Kind::verified;
    return s;
}

CopyState ofEntry(const HistoryEntry& entry, const HistoryDestination& destination)
{
    CopyState s;
    s.later = LaterFinding::damagedAt(entry, destination.cardPath);
    if (entry.unfinished) return s;
    if (destination.failure) {
        s.kind = CopyState::Kind::failed;
        s.failure = destination.failure;
        return s;
    }
    if (!entry.success) {
        // Some files failed, and the entry does not say on which disk: where no disk is named,
        // no copy is called whole.
        const bool named = std::any_of(entry.destinations.begin(), entry.destinations.end(),
                                       [](const HistoryDestination& d) { return d.failure.has_value(); });
        if (!named) {
            s.kind = CopyState::Kind::failed;
            return s;
        }
    }
    if (s.later) s.kind = CopyState::Kind::damagedLater;
    else s.kind = entry.verified ? CopyState::Kind::verified : CopyState::Kind::written;
    return s;
}

bool cardVerified(const QList<CopyState>& copies, bool cardFilesFailed)
{
    if (copies.isEmpty() || cardFilesFailed) return false;
    return std::all_of(copies.begin(), copies.end(), [](const CopyState& c) { return c.verified(); });
}

QStringList failedLines(const CardRecord& record, const QString& cardPath, bool isolate)
{
    QStringList unreadable;
    QStringList places;                 // disk names, in the order met
    QMap<QString, QStringList> byPlace; // disk name → paths
    // A disk refused before the copy (it cannot keep the card's names) failed every file for that
    // one reason: the reason is its line, not the list of every file of the card.
    QMap<QString, QString> refused;     // disk name → the refusal
    // A disk a run refused before its first file (its copies found bad, or it did not answer)
    // never had that run's files written: they are left out there, not failed there.
    QMap<QString, QStringList> leftOutOn; // disk name → paths
    QMap<std::pair<int, int>, bool> wholeDiskOut; // (generation, destination) → failed before its first file
    CardRecord::Columns columns(cardPath);
    for (const QString& path : record.failedFiles()) {
        const RecordedFile& r = record.files.value(path);
        if (r.file.sourceError) {
            unreadable << path;
            continue;
        }
        const int here = cardPath.isEmpty() ? -1 : columns.of(r.report, record.volumeSerial);
        for (int i = 0; i < r.file.destinations.size(); ++i) {
            if (good(r.file.destinations[i], r.report.verified)) continue;
            const QString disk = i == here ? QStringLiteral("this disk")
                                 : i < r.report.destinations.size()
                                     ? VolumeFacts::diskNameFromPath(r.report.destinations[i].root)
                                     : QStringLiteral("disk ") + QString::number(i + 1);
            if (!places.contains(disk)) places << disk;
            const std::optional<QString> error = r.file.errors.value(i);
            if (error && (Msg::isNamesDifferOnlyByCase(*error) || Msg::isDateFolderNotAFolder(*error))) {
                if (!refused.contains(disk)) refused.insert(disk, *error);
                continue;
            }
            // Worked out once per generation's report and disk: it reads every file of the report.
            const std::pair<int, int> key{r.report.generationNumber(), i};
            auto before = wholeDiskOut.constFind(key);
            if (before == wholeDiskOut.cend()) before = wholeDiskOut.insert(key, r.report.failedBeforeFirstFile(i));
            if (error && *before) {
                leftOutOn[disk] << path;
                continue;
            }
            byPlace[disk] << path;
        }
    }
    QStringList out;
    if (!unreadable.isEmpty())
        out << files(unreadable.size()) + QStringLiteral(" could not be read from the card: ") + named(unreadable, isolate);
    const QStringList failedHere = byPlace.value(QStringLiteral("this disk"));
    for (const QString& disk : places) {
        const bool other = disk != QLatin1String("this disk");
        if (const auto why = refused.constFind(disk); why != refused.cend())
            out << (other && isolate ? Texts::inLine(disk) : disk) + QStringLiteral(" failed: ") + *why;
        if (const auto left = leftOutOn.constFind(disk); left != leftOutOn.cend())
            out << files(left->size()) + QStringLiteral(" left out on ") + (other && isolate ? Texts::inLine(disk) : disk) +
                       QStringLiteral(", never written there: ") + named(*left, isolate);
        if (!byPlace.contains(disk)) continue;
        const QStringList& paths = byPlace[disk];
        // A file that failed on another disk only is whole here: the reader of this disk's report
        // must not take its own copy for the failed one.
        const bool goodHere = other && !cardPath.isEmpty() &&
                              std::none_of(paths.begin(), paths.end(), [&](const QString& p) { return failedHere.contains(p); });
        out << files(paths.size()) + QStringLiteral(" failed on ") + (other && isolate ? Texts::inLine(disk) : disk) +
                   (goodHere ? (paths.size() == 1 ? QStringLiteral(" (its copy on this disk is good)")
                                                  : QStringLiteral(" (their copies on this disk are good)"))
                             : QString()) +
                   QStringLiteral(": ") + named(paths, isolate);
    }
    return out;
}

} // namespace tarvo::CopyStates
