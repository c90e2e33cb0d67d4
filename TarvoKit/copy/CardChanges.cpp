#include "copy/CardChanges.h"

#include "copy/Scanner.h"
#include "foundation/Messages.h"
#include "platform/FileCalls.h"

#include <QHash>

namespace tarvo::CardChanges {

QString Changes::text() const
{
    return Msg::cardChangedDuringBackup(changed, added, removed);
}

Changes compare(const QList<SourceFile>& copied, const QList<SourceFile>& now)
{
    Changes out;
    QHash<QString, const SourceFile*> before;
    before.reserve(copied.size());
    for (const SourceFile& f : copied) before.insert(f.relPath, &f);
    QHash<QString, bool> seen;
    seen.reserve(now.size());
    for (const SourceFile& f : now) {
        seen.insert(f.relPath, true);
        const SourceFile* was = before.value(f.relPath, nullptr);
        if (!was)
            out.added.append(f.relPath);
        else if (was->size != f.size || was->mtimeSec != f.mtimeSec || was->mtimeNsec != f.mtimeNsec)
            out.changed.append(f.relPath);
    }
    for (const SourceFile& f : copied) {
        if (!seen.contains(f.relPath)) out.removed.append(f.relPath);
    }
    return out;
}

std::optional<Changes> recheck(const QList<SourceFile>& copied, const QString& source,
                               const std::optional<QString>& identityAtStart, const IdentityOf& identityOf,
                               bool wholeCard)
{
    // An ejected card, or another one in the reader, tells nothing about the card that was
    // copied: what was said about it before stands.
    if (!FileCalls::exists(source)) return std::nullopt;
    if (identityOf && identityOf(source) != identityAtStart) return std::nullopt;
    SourceScan now;
    try {
        now = Scanner::scan(source);
    } catch (...) {
        return std::nullopt;
    }
    // The folder a card was mounted on stays behind, empty, when the card goes (on a volume
    // without an identity nothing else tells it apart).
    if (now.files.isEmpty() && !copied.isEmpty()) return std::nullopt;
    Changes changes = compare(copied, now.files);
    if (!wholeCard) changes.added.clear();
    return changes;
}

TarvoReport withChange(const TarvoReport& report, const QString& text)
{
    TarvoReport out = report;
    QStringList notes = out.verifyNotes.value_or(QStringList());
    notes.prepend(text);
    out.verifyNotes = notes;
    out.cardChangedAfterCopy = true;
    out.safeToFormatSeconds.reset();
    return out;
}

} // namespace tarvo::CardChanges
