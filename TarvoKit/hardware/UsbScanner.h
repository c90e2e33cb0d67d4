#pragma once
// Reads the USB part of the device registry into a UsbTopology: the host controllers, the ports of
// their root hubs, the devices on those ports and the ports of every hub device down to a depth
// limit, deciding for every port its number, whether it is a USB 2 or a USB 3 port, its companion
// (the other half of the same socket), whether it is USB-C and whether the user can see it. The
// port functions also serve the drive links, which walk up from a disk to its port.

#include "hardware/IORegistry.h"
#include "hardware/UsbTopology.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tarvo::UsbScanner {

namespace Keys {
inline const QStringList controllerClasses = {QStringLiteral("AppleUSBXHCI"), QStringLiteral("AppleUSBHostController")};
inline const QStringList deviceClasses = {QStringLiteral("IOUSBHostDevice"), QStringLiteral("IOUSBDevice")};
inline const QStringList productKeys = {QStringLiteral("USB Product Name"), QStringLiteral("kUSBProductString")};
inline const QStringList pairKeys = {QStringLiteral("UsbCPortNumber")};
inline const QStringList twinKeys = {QStringLiteral("UsbProtocolCompanion (3.x)"),
                                     QStringLiteral("UsbProtocolCompanion (2.0)"),
                                     QStringLiteral("UsbProtocolCompanion (1.x)")};
inline const QString uasClassFragment = QStringLiteral("IOUSBAttachedSCSI");
} // namespace Keys

// A port as first read, before companions are decided.
struct RawPort {
    int64_t number = 0;
    std::optional<bool> usb3;
    std::optional<int64_t> pairKey;
    bool operator==(const RawPort&) const = default;
};

struct ListedPort {
    IOEntry entry;
    RawPort raw;
};

struct Paired {
    int64_t number = 0;
    std::optional<bool> usb3;
    int64_t companion = 0;
    bool operator==(const Paired&) const = default;
};

// The whole tree of a registry; the machine's when none is given.
UsbTopology scan(const std::shared_ptr<const IORegistry>& registry);
UsbTopology scan();

UsbHub readHub(const IOEntry& entry, const QString& id, const QString& name, int depth);
std::vector<IOEntry> portEntries(const IOEntry& entry);
std::vector<IOEntry> usb2First(std::vector<IOEntry> entries,
                               const std::function<std::optional<bool>(const IOEntry&)>& kind);
std::vector<ListedPort> rawPorts(const IOEntry& entry);
std::vector<int64_t> uniqueNumbers(const std::vector<int64_t>& numbers);
std::vector<Paired> pair(const std::vector<RawPort>& raw);
std::optional<bool> portKind(const IOEntry& port);
std::optional<IOEntry> twin(const IOEntry& port);
UsbDevice readDevice(const IOEntry& device, int depth);
QString productName(const IOEntry& device);
QString controllerName(const IOEntry& controller);
bool isController(const IOEntry& entry);
bool isDevice(const IOEntry& entry);
bool isPort(const IOEntry& entry);
std::optional<IOEntry> foreignTwin(const IOEntry& port, uint64_t controllerId);
std::optional<IOEntry> listedOwner(const IOEntry& port);
std::optional<IOEntry> twinPort(const IOEntry& port, int depth);

// "loc:%08x" of the entry's location id, else its registry path ("" when it has none).
QString identityOf(const IOEntry& entry);

} // namespace tarvo::UsbScanner
