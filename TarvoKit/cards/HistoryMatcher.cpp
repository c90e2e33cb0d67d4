/*
 * Compares a scanned card with one history entry's file list, path by path. Each card file strikes
 * its own path from a table of the stored files, so what stays there at the end is what the card
 * no longer has. The kind is settled last, from the lists filled on the way.
 */
#include "cards/HistoryMatcher.h"

#include "platform/FileTimes.h"

#include <QHash>

namespace tarvo::HistoryMatcher {

namespace {

bool sameFile(const SourceFile& onCard, const SourceFile& stored, bool localTime)
{
    return onCard.size == stored.size && FileTimes::same(onCard.ticks(), stored.ticks(), localTime);
}

} // namespace

HistoryMatch match(const SourceScan& card, const QString& fingerprint, const HistoryEntry& candidate,
                   const std::optional<QList<SourceFile>>& candidateFiles,
                   const std::optional<QString>& filesystem)
{
    HistoryMatch m{candidate, HistoryMatchKind::identical, {}, 0, {}, 0};
    if (candidate.fingerprint == fingerprint) return m;
    if (!candidateFiles) {
        m.kind = HistoryMatchKind::notCompared;
        return m;
    }
    const bool localTime = FileTimes::storesLocalTime(filesystem);
    QHash<QString, SourceFile> stored;
    for (const SourceFile& f : *candidateFiles) stored.insert(f.relPath, f);
    // Taken before the loop erases from the table; a path stored twice counts once.
    const qsizetype known = stored.size();
    for (const SourceFile& f : card.files) {
        const auto it = stored.constFind(f.relPath);
        if (it == stored.constEnd()) {
            m.newFiles.append(f);
            continue;
        }
        if (!sameFile(f, *it, localTime)) m.changed.append(f.relPath);
        // Erased even when changed, so that the file is not counted as removed too.
        stored.erase(it);
    }
    m.removed = stored.size();
    if (known > 0 && stored.size() == known && !m.newFiles.isEmpty()) {
        // Nothing in common with the backup: every file on the card counts as changed.
        m.kind = HistoryMatchKind::changed;
        for (const SourceFile& f : m.newFiles) m.changed.append(f.relPath);
        m.newFiles.clear();
        m.removed = known;
        return m;
    }
    for (const SourceFile& f : m.newFiles) m.newBytes += f.size;
    // Removed files alone do not alter the kind: 5 stored and 4 of them unchanged on the card give
    // identical, with removed 1.
    m.kind = !m.changed.isEmpty() ? HistoryMatchKind::changed
             : !m.newFiles.isEmpty() ? HistoryMatchKind::newFiles
                                     : HistoryMatchKind::identical;
    return m;
}

} // namespace tarvo::HistoryMatcher
