#pragma once
// Whether a relative path of a card folder is covered by the ignore patterns of an ASC MHL
// history. The history reader and the verifier of earlier backups both ask it, so it lives beside
// the history records.

#include <QString>
#include <QStringList>

namespace tarvo {
namespace IgnorePatterns {

// Turns one ignore pattern into an unanchored regular-expression fragment: "**/" becomes
// "(.*/)?", any other "**" becomes ".*", "*" becomes "[^/]*", "?" becomes "[^/]", and every other
// character stands for itself.
QString wildcard(const QString& pattern);

// True when one of the patterns covers the path (relative to the card folder, "/" between
// folders). A pattern ending in "/" names folders only; a pattern without "/" is matched against
// each name of the path, one with "/" against the whole path from the card folder down. Letter
// case is ignored. Never fails.
bool ignored(const QString& relativePath, const QStringList& patterns);

} // namespace IgnorePatterns
} // namespace tarvo
