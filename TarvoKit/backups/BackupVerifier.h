#pragma once
// Questions asked of a backup that already sits on a destination disk. For now: whether a
// relative path is covered by the ignore patterns of an ASC MHL history.

#include <QString>
#include <QStringList>

namespace tarvo {
namespace BackupVerifier {

// The ignore-pattern rules of ASC MHL histories, the same the history's reader follows (see
// records/IgnorePatterns.h): one pattern as an unanchored regular-expression fragment.
QString wildcard(const QString& pattern);

// True when one of the patterns covers the path (relative to the card folder, "/" between
// folders). Never fails.
bool ignored(const QString& relativePath, const QStringList& patterns);

} // namespace BackupVerifier
} // namespace tarvo
