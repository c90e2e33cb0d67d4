#pragma once
// How an inserted card relates to the history entry picked for it: the very card that was
// backed up, the same card with new files, a card whose files changed, or not comparable because
// the entry's file list is missing.

#include "cards/HistoryEntry.h"
#include "foundation/SourceScan.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarvo {

enum class HistoryMatchKind { identical = 0, newFiles = 1, changed = 2, notCompared = 3 };

struct HistoryMatch {
    HistoryEntry entry;
    HistoryMatchKind kind = HistoryMatchKind::identical;
    QList<SourceFile> newFiles;   // card files the entry does not know, in scan order
    int64_t newBytes = 0;
    QStringList changed;          // card files whose size or time differs, in scan order
    int64_t removed = 0;          // files the entry knows that are not on the card
};

namespace HistoryMatcher {

// Equal fingerprints are identical without a look at the list; different ones without a stored
// list are not compared. On FAT ("msdos", "vfat", "fat…") times a whole number of hours up to 14
// apart count as equal, for files of equal size.
HistoryMatch match(const SourceScan& card, const QString& fingerprint, const HistoryEntry& candidate,
                   const std::optional<QList<SourceFile>>& candidateFiles,
                   const std::optional<QString>& filesystem);

} // namespace HistoryMatcher
} // namespace tarvo
