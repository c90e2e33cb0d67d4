/*
 * Hands the card's recheck to the engine and the report's marking to CardChanges, keeping no state
 * between calls.
 */
#include "job/CardRecheck.h"

#include "copy/CardChanges.h"

namespace tarvo::CardRecheck {

std::optional<QString> changedText(const TarvoEngine& engine, const QString& source, const QList<SourceFile>& copied,
                                   bool wholeCard)
{
    return engine.changesOnCard(source, copied, wholeCard);
}

TarvoReport withNote(const TarvoReport& report, const QString& text)
{
    // The report passed in stays unmarked; only the returned one carries the text.
    return CardChanges::withChange(report, text);
}

} // namespace tarvo::CardRecheck
