#pragma once
// Questions asked of a backup that already sits on a destination disk. For now: whether a
// relative path is covered by the ignore patterns of an ASC MHL history.

#include <QString>
#include <QStringList>

namespace tarvo {
namespace BackupVerifier {

// Turns one ignore pattern into an unanchored regular-expression fragment: "**/" becomes
// "(.*/)?", any other "**" becomes ".*", "*" becomes "[^/]*", "?" becomes "[^/]", and every other
// character stands for itself.
QString wildcard(const QString& pattern);

// True when one of the patterns covers the path (relative to the card folder, "/" between
// folders). A pattern ending in "/" names folders only; a pattern without "/" is matched against
// each name of the path, one with "/" against the whole path from the card folder down. Letter
// case is ignored. Never fails.
bool ignored(const QString& relativePath, const QStringList& patterns);

} // namespace BackupVerifier
} // namespace tarvo
