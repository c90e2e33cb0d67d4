#pragma once
// Whether the card still holds what was copied: before a card is called safe to format it is
// listed again (names, sizes and modification dates; no contents are read) and compared with the
// listing the copy worked from. A file that changed or appeared after it was listed would be lost
// with the format; one that disappeared means that something else writes to the card.

#include "foundation/SourceScan.h"
#include "records/Report.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarvo::CardChanges {

// The differences between two listings of a card, each list in listing order.
struct Changes {
    QStringList changed; // in both, of another size or modification date
    QStringList added;   // only in the listing made now
    QStringList removed; // only in the listing copied

    bool isEmpty() const { return changed.isEmpty() && added.isEmpty() && removed.isEmpty(); }
    // The sentence that tells the user (Msg::cardChangedDuringBackup).
    QString text() const;
};

// Compares the files of two listings by relative path (exact), size and modification time to the
// nanosecond. Only the files count: folders and what the scanner leaves out never do.
Changes compare(const QList<SourceFile>& copied, const QList<SourceFile>& now);

// The identity of the card volume at a path (TarvoEngine::cardFingerprint in production).
using IdentityOf = std::function<std::optional<QString>(const QString&)>;

// Lists the card at `source` again and compares it with `copied`. None when the card cannot be
// looked at any more, which is no change: nothing stands at the path (ejected), another volume
// or none answers there (identityAtStart differs from what identityOf says now: another card,
// or the folder the card was mounted on), the folder holds no file at all while files were
// copied (a mount point left behind), or the listing fails. Otherwise the differences, empty
// when there are none.
// `wholeCard` false: `copied` is only part of the card (the new files of an append), so files
// found beside them are not counted as added.
std::optional<Changes> recheck(const QList<SourceFile>& copied, const QString& source,
                               const std::optional<QString>& identityAtStart, const IdentityOf& identityOf,
                               bool wholeCard = true);

// The report of copies made from a card that changed since: `text` (Changes::text) first among
// its verification notes, and marked so that no report made from it calls the card safe to
// format, nor tells how soon it was.
TarvoReport withChange(const TarvoReport& report, const QString& text);

} // namespace tarvo::CardChanges
