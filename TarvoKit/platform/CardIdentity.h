#pragma once
// The identity text of a card volume, which tells later whether the card in the reader is still
// the card that was copied. The copy engine, the volume facts and the queue rules all record or
// compare it, so it sits beside the mount table rather than with the cards.

#include "platform/Mounts.h"

#include <QString>

#include <optional>

namespace tarvo::CardIdentity {

// "uuid:" + the UUID of the volume that holds the path; none when nothing exists at the path or
// the volume has no UUID. (Linux keeps no volume creation date, so the "created:" form never
// arises here.) Identities are compared ignoring letter case.
std::optional<QString> of(const QString& path, const SystemRoots& roots = {});
// The same of a mount found already, asked of no file system (VolumeFacts::volumeUUIDOf).
std::optional<QString> ofMount(const MountEntry& mount, const SystemRoots& roots = {});

} // namespace tarvo::CardIdentity
