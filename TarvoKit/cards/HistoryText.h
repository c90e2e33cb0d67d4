#pragma once
// Texts about what the card history knows of a card: the line shown with an inserted card and
// the date of a record. Destinations are named with VolumeFacts::diskName.

#include "cards/HistoryMatcher.h"
#include "platform/Mounts.h"

#include <QDateTime>
#include <QString>

#include <utility>

namespace tarvo {

// The colour family of a history text or row.
enum class HistoryTone { neutral, ok, warning, error };

namespace HistoryText {

inline const QString inspecting = QStringLiteral("Checking whether the card is already backed up…");

// "yyyy-MM-dd HH:mm" in the machine's time zone at the time of the call.
QString when(const QDateTime& date);

// "The card is empty — backed up earlier on …", neutral.
std::pair<QString, HistoryTone> emptied(const HistoryMatch& match, const SystemRoots& roots = {});
// What the history knows of the card: when and where it was backed up, its state, and what
// changed since. A card that could not be compared with its backup never reads as safe to format.
std::pair<QString, HistoryTone> line(const HistoryMatch& match, bool fullPaths, const SystemRoots& roots = {});

} // namespace HistoryText
} // namespace tarvo
