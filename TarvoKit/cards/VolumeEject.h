#pragma once
// Unmounting a card volume and powering its drive off, the way the desktop does it: through
// UDisks2 on the system bus (Filesystem.Unmount, then Drive.PowerOff), so that an ordinary user
// may eject a card; where no UDisks2 runs, through umount(8). Every failure comes back with the
// system's own reason.

#include "platform/Mounts.h"

#include <QString>

#include <optional>

namespace tarvo {

struct EjectOutcome {
    bool unmounted = false;             // the volume is no longer mounted: the card may be pulled
    bool poweredOff = false;            // its drive was also powered off
    std::optional<QString> problem;     // why the unmount, or the power-off after it, failed

    bool ok() const { return unmounted; }
};

namespace VolumeEject {

// The UDisks2 object of a block device's kernel name ("sdb1" → …/block_devices/sdb1), with the
// escaping UDisks2 applies to other characters.
QString blockObjectPath(const QString& kernelName);

// Unmounts the volume mounted at `mountPoint` and powers off the drive behind it. Never throws.
EjectOutcome eject(const QString& mountPoint, const SystemRoots& roots = {});

} // namespace VolumeEject
} // namespace tarvo
