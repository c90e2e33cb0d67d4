/*
 * Hands both pattern calls unchanged to IgnorePatterns, keeping no matching rule here that could
 * drift from the one fromHistory applies.
 */
#include "backups/BackupVerifier.h"

#include "records/IgnorePatterns.h"

namespace tarvo {
namespace BackupVerifier {

QString wildcard(const QString& pattern)
{
    return IgnorePatterns::wildcard(pattern);
}

bool ignored(const QString& relativePath, const QStringList& patterns)
{
    return IgnorePatterns::ignored(relativePath, patterns);
}

} // namespace BackupVerifier
} // namespace tarvo
