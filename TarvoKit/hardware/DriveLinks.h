#pragma once
// How the disk behind a folder is attached: its bus, its product name and, for a USB drive, its
// way through the USB tree (controller, hubs, port, physical connector, link and capable speed,
// USB Attached SCSI). The records with their JSON form and texts, and the resolution of a path to
// its drive link through the mount table and the device registry.

#include "hardware/IORegistry.h"
#include "hardware/PortLabels.h"
#include "hardware/UsbSpeeds.h"
#include "hardware/UsbTopology.h"

#include "platform/Mounts.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tarvo {

enum class StorageBus { unknown, usb, sata, nvme, sd, mmc, scsi, sas, raid, virtual_, network, thunderbolt, other };

namespace StorageBuses {
QString label(StorageBus bus);
QString raw(StorageBus bus);
std::optional<StorageBus> fromRaw(const QString& raw);
} // namespace StorageBuses

struct UsbHubRef {
    QString instanceId;
    QString name;

    QJsonObject toJson() const;
    static UsbHubRef fromJson(const QJsonValue& value);   // throws RecordDecodeError
    bool operator==(const UsbHubRef&) const = default;
};

struct UsbLink {
    QString controllerId;
    QString controllerName;
    QString connectorId;
    int64_t connectorPort = 0;
    int64_t port = 0;
    UsbLinkSpeed link = UsbLinkSpeed::unknown;
    UsbLinkSpeed capable = UsbLinkSpeed::unknown;
    std::optional<bool> connectorUsb3;
    bool uasp = false;
    std::vector<UsbHubRef> hubs;

    QJsonObject toJson() const;
    static UsbLink fromJson(const QJsonValue& value);
    bool operator==(const UsbLink&) const = default;
};

struct DriveLink {
    QString root;
    StorageBus bus = StorageBus::unknown;
    QString product;
    std::optional<UsbLink> usb;

    // How the drive is attached: the bus label, or the USB speed and the port's name.
    QString connection(const std::optional<std::vector<UsbConnector>>& connectors, const PortNames& names) const;
    // The product, an em dash and the connection; the connection alone without a product.
    QString describe(const std::optional<std::vector<UsbConnector>>& connectors, const PortNames& names) const;

    QJsonObject toJson() const;
    static DriveLink fromJson(const QJsonValue& value);
    bool operator==(const DriveLink&) const = default;
};

namespace DriveLinks {

// File-system types that are network shares: the names of the original system and their Linux
// counterparts.
const QSet<QString>& networkFilesystems();

// The drive link of a path, from the mount table of `roots` and the registry read from its sysfs
// root (the machine by default). Never fails.
DriveLink resolve(const QString& path, const SystemRoots& roots = {});
DriveLink resolve(const QString& path, const SystemRoots& roots,
                  const std::shared_ptr<const IORegistry>& registry);

StorageBus busFrom(const std::optional<QString>& protocol, const QStringList& classes, bool hasUsbDevice);
std::optional<UsbLink> usbLink(const std::vector<IOEntry>& way);

} // namespace DriveLinks
} // namespace tarvo
