#pragma once
// Texts about what the card history knows of a card. For now: the short, human name of a
// destination disk, which many texts use to name a destination.

#include "platform/Mounts.h"

#include <QString>

namespace tarvo::HistoryText {

// "RAID" for the root of a volume named RAID, "Backups (RAID)" for a folder on it, "Backups"
// for a folder whose volume has no name or that does not exist. Never fails.
QString diskName(const QString& path, const SystemRoots& roots = {});

} // namespace tarvo::HistoryText
