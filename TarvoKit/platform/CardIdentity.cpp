/*
 * Builds the identity text from a volume's UUID, looked up by path or from a mount entry. An empty
 * UUID counts as none, since a bare "uuid:" would make unrelated cards compare equal.
 */
#include "platform/CardIdentity.h"

#include "platform/FileCalls.h"
#include "platform/VolumeFacts.h"

namespace tarvo::CardIdentity {

std::optional<QString> of(const QString& path, const SystemRoots& roots)
{
    if (!FileCalls::exists(path)) return std::nullopt;
    const std::optional<QString> uuid = VolumeFacts::volumeUUID(path, roots);
    if (uuid && !uuid->isEmpty()) return QStringLiteral("uuid:") + *uuid;
    return std::nullopt;
}

std::optional<QString> ofMount(const MountEntry& mount, const SystemRoots& roots)
{
    const std::optional<QString> uuid = VolumeFacts::volumeUUIDOf(mount, roots);
    if (uuid && !uuid->isEmpty()) return QStringLiteral("uuid:") + *uuid;
    return std::nullopt;
}

} // namespace tarvo::CardIdentity
