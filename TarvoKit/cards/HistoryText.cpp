#include "cards/HistoryText.h"

#include "cards/DiskVerdict.h"
#include "cards/LaterFinding.h"

#include "platform/VolumeFacts.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"
#include "foundation/IO.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace tarvo {
namespace HistoryText {

QString when(const QDateTime& date)
{
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
}

namespace {

QString noun(int64_t count, const char* one, const char* many)
{
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

QString disks(const HistoryEntry& entry, bool fullPaths, const SystemRoots& roots)
{
    QStringList names;
    // A disk that failed is named from its path alone (see diskText).
    for (const HistoryDestination& d : entry.destinations)
        names.append(fullPaths      ? d.root
                     : d.failure ? VolumeFacts::diskNameFromPath(d.root, roots)
                                 : VolumeFacts::diskName(d.root, roots));
    return names.join(QStringLiteral(", "));
}

// "the copy on B damaged (1 file)", "the copies on A damaged (2 files) and on B not proved".
QString damagedText(const HistoryEntry& entry, const QList<HistoryCheck>& damaged, bool fullPaths,
                    const SystemRoots& roots)
{
    QStringList parts;
    for (const HistoryCheck& c : damaged) {
        const QString root = LaterFinding::rootOf(entry, c);
        // Named as the disk list names it, so that the reader finds it there.
        const QString disk = fullPaths ? root : VolumeFacts::diskName(root, roots);
        parts << QStringLiteral("on ") + disk +
                     (c.damaged > 0 ? QStringLiteral(" damaged (") + noun(c.damaged, "file", "files") + QLatin1Char(')')
                                    : QStringLiteral(" not proved"));
    }
    return (damaged.size() == 1 ? QStringLiteral("the copy ") : QStringLiteral("the copies ")) +
           parts.join(QStringLiteral(" and "));
}

} // namespace

std::optional<QString> diskText(const HistoryEntry& entry, bool fullPaths, const SystemRoots& roots)
{
    QList<DiskResult> results;
    bool failed = false;
    for (const HistoryDestination& d : entry.destinations) {
        DiskResult r;
        // A disk that failed is named from its path alone: it may be the one that stopped
        // answering, and asking it would hold the caller (the window) for as long as it does not.
        r.disk = fullPaths ? d.root : d.failure ? VolumeFacts::diskNameFromPath(d.root, roots)
                                                : VolumeFacts::diskName(d.root, roots);
        r.holdsCopy = !d.failure;
        r.failure = d.failure;
        failed = failed || d.failure;
        results.append(r);
    }
    if (!failed) return std::nullopt;
    // A card file that could not be read is on no disk: those that hold the rest hold the card's
    // other files, not the whole card.
    const std::optional<QString> text = DiskVerdict::text(results, !entry.unfinished, entry.unreadableFiles > 0);
    if (!text || text->isEmpty()) return text;
    // Inside a sentence: the verdict's own first word, never a disk's name (every disk failed).
    const bool holding = std::any_of(results.cbegin(), results.cend(), [](const DiskResult& r) { return r.holdsCopy; });
    if (!holding) return text;
    return text->left(1).toLower() + text->mid(1);
}

std::optional<QString> unreadableText(const HistoryEntry& entry)
{
    if (entry.unreadableFiles <= 0) return std::nullopt;
    const int64_t n = entry.unreadableFiles;
    const qsizetype named = entry.unreadable.size();
    return noun(n, "file", "files") + QStringLiteral(" couldn't be read from the card") +
           (named > 0 ? QStringLiteral(": ") + entry.unreadable.join(QStringLiteral(", ")) +
                            (n > named ? QStringLiteral(" and ") + QString::number(n - named) + QStringLiteral(" more")
                                       : QString())
                      : QString());
}

std::pair<QString, HistoryTone> emptied(const HistoryMatch& match, const SystemRoots& roots)
{
    return {QStringLiteral("The card is empty — backed up earlier on ") + when(match.entry.finished) +
                QStringLiteral(" to ") + disks(match.entry, false, roots),
            HistoryTone::neutral};
}

QString earlierVerified(const HistoryMatch& earlier, const SystemRoots& roots)
{
    return QStringLiteral("An earlier backup on ") + when(earlier.entry.finished) + QStringLiteral(" to ") +
           disks(earlier.entry, false, roots) + QStringLiteral(" holds the whole card, verified.");
}

namespace {

// "DEST_H does not answer", "DEST_H and DEST_I do not answer": disks named from their paths alone
// (asking one would hold the caller for as long as it does not answer).
QString silentText(const QStringList& silentDisks, bool fullPaths, const SystemRoots& roots)
{
    QStringList names;
    for (const QString& root : silentDisks)
        names << (fullPaths ? root : VolumeFacts::diskNameFromPath(root, roots));
    const QString last = names.takeLast();
    return (names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last) +
           (silentDisks.size() == 1 ? QStringLiteral(" does not answer") : QStringLiteral(" do not answer"));
}

} // namespace

std::pair<QString, HistoryTone> line(const HistoryMatch& match, bool fullPaths, const SystemRoots& roots,
                                     bool backupReachable, std::optional<bool> copyFinished,
                                     const QStringList& silentDisks)
{
    const HistoryEntry& e = match.entry;
    const QString w = when(e.finished), d = disks(e, fullPaths, roots);
    // A disk of the backup that did not answer is not one to connect: it is connected and silent,
    // and the card is looked at again once it answers.
    const QString silent = silentDisks.isEmpty() ? QString() : silentText(silentDisks, fullPaths, roots);
    if (e.unfinished) {
        // What stopped: a backup with a generation had finished copying, and only its
        // verification was cut short. What the user can do follows from the match: the finish
        // is offered only for a card that still holds what the backup recorded (identical, or
        // with new files), whether it is a card volume or a folder, and only while the backup's
        // folders are there to finish it in; a changed card, or one that could not be compared,
        // needs a new copy.
        // The history records a generation only once its copy was reported; a run killed during
        // the read-back recorded none, and its folders tell what it copied.
        const bool copied = copyFinished.value_or(!e.generations.isEmpty());
        QString text = QStringLiteral("Unfinished backup on ") + w + QStringLiteral(" to ") + d +
                       (copied ? QStringLiteral(" — copied, but the verification was interrupted")
                               : QStringLiteral(" — the copy was interrupted"));
        switch (match.kind) {
        case HistoryMatchKind::identical:
        case HistoryMatchKind::newFiles:
            text += !silent.isEmpty() ? QStringLiteral("; ") + silent +
                                            QStringLiteral(", so it can be finished only once it answers (do not "
                                                           "format the card)")
                    : backupReachable ? QStringLiteral("; it can be finished")
                                      : QStringLiteral("; to finish it, connect the disks that hold its "
                                                       "folders (do not format the card)");
            break;
        case HistoryMatchKind::changed:
            text += QStringLiteral(", and the card has changed since, so it cannot be finished — copy the card "
                                   "again in full (do not format it)");
            break;
        case HistoryMatchKind::notCompared:
            text += copied ? QStringLiteral(", and the card cannot be compared with it (its file list is missing), "
                                            "so it cannot be finished here — copy the card again in full (do not "
                                            "format it)")
                           : QStringLiteral(" before the card's files were recorded, so it cannot be finished here "
                                            "— copy the card again in full (do not format it)");
            break;
        }
        return {text, HistoryTone::warning};
    }
    const QString base = QStringLiteral("Backed up on ") + w + QStringLiteral(" to ") + d;
    if (match.kind == HistoryMatchKind::changed) {
        const int64_t n = match.changed.size();
        return {base + QStringLiteral(", but the card has changed since (") + noun(n, "file", "files") +
                    QStringLiteral(" differ") + (n == 1 ? QStringLiteral("s") : QString()) +
                    QStringLiteral(") — cannot append, only a full copy"),
                HistoryTone::warning};
    }
    QString note;
    HistoryTone tone = HistoryTone::ok;
    if (const QList<HistoryCheck> damaged = LaterFinding::damagedCopies(e); !damaged.isEmpty()) {
        // A copy found damaged after the backup outweighs what the backup proved: the card may
        // hold the only whole copy of those files.
        note = QStringLiteral(" — but a later Verify backup found ") + damagedText(e, damaged, fullPaths, roots) +
               QStringLiteral(" — do not format the card before it is copied again");
        tone = HistoryTone::error;
    } else if (const auto perDisk = diskText(e, fullPaths, roots); perDisk && !e.success) {
        // Some disks hold the card and some failed: each is named, so that the card reads as
        // backed up where it is, and not where it is not; a card file no disk holds comes first.
        const auto unreadable = unreadableText(e);
        note = QStringLiteral(" — ") + (unreadable ? *unreadable + QStringLiteral("; ") : QString()) + *perDisk +
               QStringLiteral(" (do not format the card)");
        tone = HistoryTone::error;
    } else if (!e.success) {
        const auto unreadable = unreadableText(e);
        note = unreadable ? QStringLiteral(" — with errors: ") + *unreadable
                          : QStringLiteral(" — with errors (") + noun(e.failedFiles.value_or(0), "file", "files") + QLatin1Char(')');
        tone = HistoryTone::error;
    } else if (!e.verified) {
        note = QStringLiteral(" — NOT VERIFIED (safe to eject, do not format)");
        tone = HistoryTone::warning;
    } else if (match.kind == HistoryMatchKind::notCompared) {
        // Without the backup's file list nobody knows whether this card still holds only what
        // was verified: formatting it could destroy files that were never copied.
        note = QStringLiteral(" — verified, but the card's contents were not compared with this backup (do not format before checking)");
        tone = HistoryTone::warning;
    } else if (e.reportsUnfinished) {
        // One backup, its copies proven, stopped while it wrote its reports: what is missing is
        // said, and Finish writes it.
        note = QStringLiteral(" — verified, but its reports are unfinished") +
               (!silent.isEmpty() ? QStringLiteral("; ") + silent + QStringLiteral(", so they can be finished only once it answers")
                : backupReachable ? QStringLiteral("; it can be finished")
                                  : QStringLiteral("; to finish them, connect the disks that hold its folders"));
        tone = HistoryTone::warning;
    } else if (match.kind == HistoryMatchKind::newFiles) {
        // The backup proved what the card held then; what came since is on no disk, and a card
        // holding files on no disk is never safe to format.
        note = QStringLiteral(" — verified");
    } else {
        note = QStringLiteral(" — verified, safe to format");
    }
    if (match.kind == HistoryMatchKind::newFiles) {
        const int64_t n = match.newFiles.size();
        note += QStringLiteral(" · new files: ") + QString::number(n) + QStringLiteral(" (") +
                formatBytesShort(match.newBytes) + QStringLiteral("), on no disk yet");
        if (tone == HistoryTone::ok) {
            note += !silent.isEmpty() ? QStringLiteral("; ") + silent + QStringLiteral(", so ") +
                                            (n == 1 ? QStringLiteral("it") : QStringLiteral("they")) +
                                            QStringLiteral(" can be appended only once it answers")
                                      : QString();
            note += QStringLiteral(" (do not format the card before ") +
                    (n == 1 ? QStringLiteral("it is") : QStringLiteral("they are")) + QStringLiteral(" copied)");
        }
        if (tone == HistoryTone::ok) tone = HistoryTone::warning;
    }
    return {base + note, tone};
}

} // namespace HistoryText
} // namespace tarvo
