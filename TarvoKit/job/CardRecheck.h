#pragma once
// The job's last look at the card before it calls the card safe to format: the card is listed
// again and compared with what the copy listed (copy/CardChanges.h), with the identity the engine
// recorded at the start of the copy, so that an ejected or swapped card is never taken for a
// changed one.

#include "copy/Engine.h"

#include <QString>

#include <optional>

namespace tarvo::CardRecheck {

// The text that tells what changed on the card at `source` since `copied` was listed; none when
// nothing changed or the card can no longer be looked at.
// `wholeCard` false: `copied` holds only the files of an append (CardChanges::recheck).
std::optional<QString> changedText(const TarvoEngine& engine, const QString& source,
                                   const QList<SourceFile>& copied, bool wholeCard = true);

// The report with the text as its first verification note and marked as made from a card that
// changed since (CardChanges::withChange), so that every report made from it says the card is not
// safe to format, and why.
TarvoReport withNote(const TarvoReport& report, const QString& text);

} // namespace tarvo::CardRecheck
