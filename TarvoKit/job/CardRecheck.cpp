#include "job/CardRecheck.h"

#include "copy/CardChanges.h"

namespace tarvo::CardRecheck {

std::optional<QString> changedText(const TarvoEngine& engine, const QString& source, const QList<SourceFile>& copied,
                                   bool wholeCard)
{
    // The same identity the engine compared during the copy (a test may stand in for it).
    CardChanges::IdentityOf identityOf = engine.options.cardIdentity;
    if (!identityOf) identityOf = [](const QString& path) { return TarvoEngine::cardFingerprint(path); };
    const std::optional<CardChanges::Changes> changes =
        CardChanges::recheck(copied, source, engine.cardAtStart(), identityOf, wholeCard);
    if (!changes || changes->isEmpty()) return std::nullopt;
    return changes->text();
}

TarvoReport withNote(const TarvoReport& report, const QString& text)
{
    TarvoReport out = report;
    QStringList notes = out.verifyNotes.value_or(QStringList());
    notes.prepend(text);
    out.verifyNotes = notes;
    return out;
}

} // namespace tarvo::CardRecheck
