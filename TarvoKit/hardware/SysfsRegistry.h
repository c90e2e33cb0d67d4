#pragma once
// The device registry of a Linux machine, shaped from sysfs: the USB host controllers with the
// ports of their root hubs, the devices on those ports (each a child of its port, as a walk from a
// disk up to its socket needs), the ports of hub devices, the storage nodes between a USB
// interface and its disks, and one media entry per block device with its vendor, model and
// protocol. The sysfs root is a parameter, so tests read fake trees.
//
// What sysfs tells and how it is carried:
//   root hub "speed" >= 5000         ports of class "…USB30…Port", else "…USB20…Port"
//   port "peer" link                 "UsbProtocolCompanion (3.x)" / "(2.0)": the peer's path
//   port "connect_type"              "hardwired" or "not used": "UsbConnector" 255 (internal)
//   port "connector" link, or a
//   /sys/class/typec port naming it  "UsbConnector" 10 (USB-C)
//   device "speed" (Mbit/s)          "UsbLinkSpeed" in bits per second
//   device "version"                 "bcdUSB"
//   device bus and port chain        "locationID" = bus << 24, then one nibble per port, when
//                                    they fit (else none: the device is known by its path)
//   interface driver "uas"           storage nodes of class "IOUSBAttachedSCSI"

#include "hardware/IORegistry.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tarvo::SysfsRegistry {

// Reads the registry from the sysfs tree at `sysRoot` ("/sys" on the machine). Never fails: what
// cannot be read is left out.
std::shared_ptr<const IORegistry> read(const QString& sysRoot = QStringLiteral("/sys"));

// Names of the properties of a media entry (the description of its disk).
inline const QString bsdNameKey = QStringLiteral("BSD Name");
inline const QString vendorKey = QStringLiteral("Device Vendor");
inline const QString modelKey = QStringLiteral("Device Model");
inline const QString protocolKey = QStringLiteral("Device Protocol");
inline const QString mediaClass = QStringLiteral("IOMedia");

// The location id of a USB device from its sysfs name "<bus>-<port>.<port>…": the bus in the top
// byte, then one nibble per port from the root down. None when the name does not fit it (a bus
// above 255, a port above 15 — root hubs often have more —, more than six ports): two devices
// would share one id there, and with it their port names.
std::optional<uint32_t> locationId(const QString& deviceName);

// The protocol text of a block device from its canonical sysfs path ("USB", "SATA",
// "Secure Digital", "PCI-Express", "Virtual Interface", "Disk Image", "SAS", "SCSI"); "" when the
// path does not tell.
QString protocolOf(const QString& canonicalPath);

} // namespace tarvo::SysfsRegistry
