#pragma once
// The fake machines the hardware tests share: one xHCI controller with three USB 3 sockets (the
// second one USB-C) and one USB 2 only socket, and what is plugged into it per scenario.

#include "hardware/FakeSysfs.h"

#include "platform/Mounts.h"

#include <QString>
#include <QStringList>

namespace tarvotest {

enum class Machine {
    hubWithTwoDisks,    // a USB 3 hub on socket 1 with an SSD (UAS) and a hard disk behind it
    usb3DiskOnUsb2Port, // a USB 3 SSD in the USB 2 only socket 4, running at 480 Mb/s
    cardReader,         // a card reader in socket 3 and an SSD in socket 1; a second controller
};

// Builds the machine's sysfs under `root`; returns the block devices that carry a volume
// ("sdb1", …) in the order of their roles.
QStringList buildMachine(FakeSysfs& sys, Machine machine);

// Writes a mountinfo file that mounts each block device on its own folder under `mountBase`
// (folders named by `names`, created here); returns the roots for Mounts and DriveLinks.
tarvo::SystemRoots mountAll(const QString& sysRoot, const QString& mountBase, const QStringList& devices,
                            const QStringList& names, const QString& extraLines = {});

inline const QString controller14 = QStringLiteral("/devices/pci0000:00/0000:00:14.0");
inline const QString controller0d = QStringLiteral("/devices/pci0000:00/0000:00:0d.0");

} // namespace tarvotest
