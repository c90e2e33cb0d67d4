/*
 * Builds a registry snapshot by walking a sysfs tree and giving its folders class names,
 * properties and parents. The work runs in a fixed order: root hubs yield controllers and their
 * ports, USB devices are then hung on those ports, and block devices come last. Each step finds
 * the nodes of earlier steps by path, so the steps cannot be swapped. A `Builder` carries the
 * registry, the id counter and two maps that pass facts from one step to a later one; `read` makes
 * a new one for each snapshot.
 */
#include "hardware/SysfsRegistry.h"

#include "hardware/UsbSpeeds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace tarvo::SysfsRegistry {

namespace {

QString attribute(const QString& path)
{
    // A file that is missing or cannot be opened reads as empty text, so callers treat "absent"
    // and "empty" alike. Trimming drops the line end that sysfs puts after a value.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.read(4096)).trimmed();
}

std::optional<int64_t> hexAttribute(const QString& path)
{
    // Parsed as hexadecimal with or without "0x": "1d6b" gives 7531. Empty text fails to parse, so
    // a missing attribute gives none and not 0.
    bool ok = false;
    const qlonglong v = attribute(path).toLongLong(&ok, 16);
    return ok ? std::optional<int64_t>(v) : std::nullopt;
}

QStringList entries(const QString& dir, const QString& pattern = {})
{
    QDir d(dir);
    const QStringList filter = pattern.isEmpty() ? QStringList{} : QStringList{pattern};
    // Sorted by name so that the walk does not depend on the order in which the file system lists
    // a folder. The order is textual: "usb10" comes before "usb2".
    return d.entryList(filter, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

// The number at the end of "usb1-port3" or "1-2.4".
int trailingNumber(const QString& name)
{
    int i = int(name.size());
    while (i > 0 && name.at(i - 1).isDigit()) --i;
    // A name that does not end in a digit gives 0, because toInt() fails on the empty rest.
    return name.mid(i).toInt();
}

const QRegularExpression& pciName()
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-f]{4,}:[0-9a-f]{2}:[0-9a-f]{2}\\.[0-7]$"));
    return re;
}

class Builder {
public:
    // sys_ is canonical because the paths compared with it are canonical too; a link in sysRoot
    // would otherwise keep the prefix tests from matching. It is empty when the folder does not
    // exist.
    explicit Builder(const QString& sysRoot)
        : sys_(QFileInfo(sysRoot).canonicalFilePath()), registry_(std::make_shared<IORegistry>()) {}

    std::shared_ptr<const IORegistry> build();

private:
    QString relative(const QString& canonical) const
    {
        // Registry paths start below the sysfs root, so "/sys/devices/x" and the same folder in a
        // copy of the tree both become "/devices/x".
        return canonical.startsWith(sys_) ? canonical.mid(sys_.size()) : canonical;
    }
    QString canonical(const QString& path) const { return QFileInfo(path).canonicalFilePath(); }

    int nodeOf(const QString& canonicalDir) const { return registry_->indexOfPath(relative(canonicalDir)); }
    int add(IORegistryNode node, int parent)
    {
        // Ids are counted up before use, so the first is 0x100000001 and none is 0, the value that
        // stands for an unreadable id. They follow the order of adding and say nothing about the
        // device itself.
        node.entryId = ++lastId_;
        return registry_->add(std::move(node), parent);
    }
    // The node of a sysfs folder, creating it and its missing parents as plain services.
    int ensure(const QString& canonicalDir);
    QString classOfFolder(const QString& canonicalDir) const;

    void addController(const QString& rootHub);
    void addPorts(const QString& hubDir, const QString& hubName, int ownerNode, bool usb3, bool root, int offset);
    void addDevice(const QString& deviceDir);
    void addBlock(const QString& name);

    QString sys_;
    std::shared_ptr<IORegistry> registry_;
    uint64_t lastId_ = 0x100000000ULL;
    QMap<QString, QString> storageDriverOf_;   // canonical interface folder → driver name
    QMap<int, int> rootPortsOf_;                // controller node → root-hub ports listed so far
};

std::shared_ptr<const IORegistry> Builder::build()
{
    // Without a sysfs folder the result is a registry with no nodes at all, not even the root.
    if (sys_.isEmpty()) return registry_;
    IORegistryNode root;
    root.className = QStringLiteral("IORegistryEntry");
    root.name = QStringLiteral("Root");
    root.path = QStringLiteral("/devices");
    // The root must be the first node added: `ensure` returns the fixed index 0 for it when a
    // folder has no better place.
    add(root, -1);

    const QString usbDevices = sys_ + "/bus/usb/devices";
    QStringList rootHubs, devices;
    for (const QString& name : entries(usbDevices)) {
        // Names with a colon, such as "1-2:1.0", are interfaces; `addDevice` adds them below their
        // device.
        if (name.contains(QLatin1Char(':'))) continue;
        (name.startsWith(QLatin1String("usb")) ? rootHubs : devices).append(name);
    }
    // Sorted by bus number, as text order would put "usb10" before "usb2". The order matters
    // because root hubs that share a controller get their port numbers one after the other.
    std::sort(rootHubs.begin(), rootHubs.end(),
              [](const QString& a, const QString& b) { return trailingNumber(a) < trailingNumber(b); });
    for (const QString& hub : rootHubs) addController(canonical(usbDevices + "/" + hub));
    // Parents before children: "1-2" before "1-2.3".
    std::sort(devices.begin(), devices.end(), [](const QString& a, const QString& b) {
        const auto depth = [](const QString& s) { return s.count(QLatin1Char('.')); };
        if (depth(a) != depth(b)) return depth(a) < depth(b);
        return a < b;
    });
    // A hub's own `addDevice` call creates the port nodes that devices one level deeper look up,
    // so a device handled before its hub would find no port and be dropped.
    for (const QString& dev : devices) addDevice(canonical(usbDevices + "/" + dev));
    // Block devices come last: their parent chains should end at the USB nodes already made, and
    // `classOfFolder` needs the storage drivers that `addDevice` noted.
    for (const QString& block : entries(sys_ + "/class/block")) addBlock(block);
    return registry_;
}

QString Builder::classOfFolder(const QString& dir) const
{
    // The class follows from the shape of the folder name, tested in order; a folder that fits no
    // test is a plain IOService.
    const QString name = QFileInfo(dir).fileName();
    if (pciName().match(name).hasMatch()) {
        // A PCI device reached through a Thunderbolt tunnel is marked removable by the kernel.
        if (attribute(dir + "/removable") == QLatin1String("removable"))
            return QStringLiteral("IOThunderboltPCIDevice");
        return QStringLiteral("IOPCIDevice");
    }
    if (name.startsWith(QLatin1String("host"))) {
        // A SCSI host below a USB interface belongs to that interface's storage driver.
        for (auto it = storageDriverOf_.cbegin(); it != storageDriverOf_.cend(); ++it) {
            // The slash keeps the match to whole folder names: an interface ending in ":1.1" must
            // not claim a host below one ending in ":1.10".
            if (dir.startsWith(it.key() + "/")) {
                return it.value() == QLatin1String("uas") ? QStringLiteral("IOUSBAttachedSCSI")
                                                           : QStringLiteral("IOUSBMassStorageDriver");
            }
        }
        return QStringLiteral("IOSCSIHost");
    }
    if (name.startsWith(QLatin1String("target"))) return QStringLiteral("IOSCSITargetDevice");
    static const QRegularExpression scsi(QStringLiteral("^\\d+:\\d+:\\d+:\\d+$"));
    if (scsi.match(name).hasMatch()) return QStringLiteral("IOSCSIPeripheralDeviceNub");
    if (name.startsWith(QLatin1String("ata"))) return QStringLiteral("IOAHCIPort");
    if (name.startsWith(QLatin1String("nvme"))) return QStringLiteral("IONVMeController");
    if (name.startsWith(QLatin1String("mmc"))) return QStringLiteral("IOSDHostDevice");
    if (name.startsWith(QLatin1String("virtio"))) return QStringLiteral("IOVirtioBlockDevice");
    return QStringLiteral("IOService");
}

int Builder::ensure(const QString& dir)
{
    const int existing = nodeOf(dir);
    if (existing >= 0) return existing;
    // "/devices" has 8 characters, so a path this short is the devices folder itself or lies above
    // it. That and anything outside the devices tree ends the recursion at the root node.
    if (dir.size() <= sys_.size() + 8 || !dir.startsWith(sys_ + "/devices")) return 0;
    // The parent is made first, so a chain is added from the top down. For
    // "/devices/pci0000:00/0000:00:14.0" with just the root present, "pci0000:00" is added and
    // then the PCI device below it.
    const int parent = ensure(QFileInfo(dir).path());
    IORegistryNode n;
    n.className = classOfFolder(dir);
    // The extra superclass lets a search for IOPCIDevice find tunnelled devices as well.
    if (n.className == QLatin1String("IOThunderboltPCIDevice")) n.superclasses = {QStringLiteral("IOPCIDevice")};
    n.name = QFileInfo(dir).fileName();
    n.path = relative(dir);
    return add(n, parent);
}

void Builder::addController(const QString& rootHub)
{
    if (rootHub.isEmpty()) return;
    // The root hub's folder lies directly in its controller's folder. An xHCI controller has two
    // root hubs, one for USB 2 and one for USB 3, so the second call finds the node that the first
    // one made.
    const QString controllerDir = QFileInfo(rootHub).path();
    const bool usb3 = attribute(rootHub + "/speed").toDouble() >= 5000;
    const QString driver = QFileInfo(canonical(controllerDir + "/driver")).fileName();
    const QString product = attribute(rootHub + "/product");
    int controller = nodeOf(controllerDir);
    if (controller < 0) {
        const int parent = ensure(QFileInfo(controllerDir).path());
        IORegistryNode n;
        // Speed alone cannot decide: the first root hub of an xHCI controller may be its USB 2
        // side, which runs below 5000 Mbit/s. The driver or product name settles it then.
        const bool xhci = usb3 || driver.contains(QLatin1String("xhci")) ||
                          product.contains(QLatin1String("xHCI"));
        if (xhci) n.className = QStringLiteral("AppleUSBXHCI");
        else if (driver.contains(QLatin1String("ehci"))) n.className = QStringLiteral("AppleUSBEHCI");
        else if (driver.contains(QLatin1String("ohci"))) n.className = QStringLiteral("AppleUSBOHCI");
        else if (driver.contains(QLatin1String("uhci"))) n.className = QStringLiteral("AppleUSBUHCI");
        else n.className = QStringLiteral("AppleUSBHostControllerDevice");
        n.superclasses = {QStringLiteral("AppleUSBHostController")};
        // Controllers that are not on a PCI bus have folder names of another shape and do not get
        // this superclass.
        if (pciName().match(QFileInfo(controllerDir).fileName()).hasMatch())
            n.superclasses.append(QStringLiteral("IOPCIDevice"));
        n.name = product.isEmpty() ? QFileInfo(controllerDir).fileName() : product;
        n.path = relative(controllerDir);
        controller = add(n, parent);
    }
    // One controller numbers the ports of all its root hubs in one row (as the xHCI port registers
    // do): the second root hub's ports follow the first's.
    const int offset = rootPortsOf_.value(controller);
    addPorts(rootHub, QFileInfo(rootHub).fileName(), controller, usb3, true, offset);
}

void Builder::addPorts(const QString& hubDir, const QString& hubName, int ownerNode, bool usb3, bool root, int offset)
{
    // Serves root hubs, whose ports go under the controller node, and external hubs, whose ports
    // go under the device node. For hub "usb1" the port folders are "usb1-port1", "usb1-port2" and
    // so on.
    const QString portPrefix = hubName + "-port";
    // Ports sit in the hub's interface folder(s) ("1-0:1.0/usb1-port2", "1-2:1.0/1-2-port3").
    QList<QPair<int, QString>> ports;
    for (const QString& intf : entries(hubDir, QStringLiteral("*:*"))) {
        for (const QString& port : entries(hubDir + "/" + intf, portPrefix + "*")) {
            const QString rest = port.mid(portPrefix.size());
            bool ok = false;
            const int number = rest.toInt(&ok);
            // Names whose rest is not a plain number are passed over. Keeping the number beside
            // the path makes the sort below numeric, so port 10 follows port 9.
            if (ok) ports.append({number, hubDir + "/" + intf + "/" + port});
        }
    }
    std::sort(ports.begin(), ports.end());
    // Advances by the highest port number and not by the count, so a gap cannot make two ports
    // share a number. If the first root hub ends at port 16, the second one's port 1 becomes 17;
    // if that hub has 10 ports, 26 is stored.
    if (root) rootPortsOf_[ownerNode] = offset + (ports.isEmpty() ? 0 : ports.last().first);
    for (const auto& [number, dir] : ports) {
        IORegistryNode n;
        n.className = usb3 ? (root ? QStringLiteral("AppleUSB30XHCIPort") : QStringLiteral("AppleUSB30HubPort"))
                           : (root ? QStringLiteral("AppleUSB20XHCIPort") : QStringLiteral("AppleUSB20HubPort"));
        n.superclasses = {QStringLiteral("AppleUSBHostPort")};
        n.name = QFileInfo(dir).fileName();
        n.path = relative(dir);
        n.properties.insert(QStringLiteral("port"), IOProperty::ofNumber(offset + number));
        const QString connectType = attribute(dir + "/connect_type");
        bool typeC = QFileInfo(dir + "/connector").exists();
        if (!typeC) {
            // Without a "connector" entry in the port folder, the link is sought from the other
            // side: a Type-C port may hold an entry with this port's name. Comparing the resolved
            // folder makes sure that it is this very port.
            for (const QString& tc : entries(sys_ + "/class/typec", QStringLiteral("port*"))) {
                const QString base = sys_ + "/class/typec/" + tc;
                if (entries(base, n.name).size() == 1 && canonical(base + "/" + n.name) == dir) typeC = true;
            }
        }
        // The connect type outranks the Type-C test, so a hardwired port with a connector entry
        // still gets 255. A port that meets neither test has no UsbConnector property.
        if (connectType == QLatin1String("hardwired") || connectType == QLatin1String("not used"))
            n.properties.insert(QStringLiteral("UsbConnector"), IOProperty::ofNumber(255));
        else if (typeC)
            n.properties.insert(QStringLiteral("UsbConnector"), IOProperty::ofNumber(10));
        const QString peer = canonical(dir + "/peer");
        if (!peer.isEmpty()) {
            // The key names the other side: a USB 3 port points to its 2.0 companion and the
            // reverse. The value is a path and not an index, because the companion's node may not
            // have been added yet.
            const QString key = usb3 ? QStringLiteral("UsbProtocolCompanion (2.0)")
                                     : QStringLiteral("UsbProtocolCompanion (3.x)");
            n.properties.insert(key, IOProperty::ofText(relative(peer)));
        }
        add(n, ownerNode);
    }
}

void Builder::addDevice(const QString& dir)
{
    if (dir.isEmpty()) return;
    const QString name = QFileInfo(dir).fileName();
    const QString parentDir = QFileInfo(dir).path();
    const QString parentName = QFileInfo(parentDir).fileName();
    const int number = trailingNumber(name);
    // The port the device hangs off, in its hub's interface folder.
    int port = -1;
    for (const QString& intf : entries(parentDir, QStringLiteral("*:*"))) {
        // Device "1-2" lies in "usb1" and looks for "usb1-port2"; device "1-2.3" lies in "1-2" and
        // looks for "1-2-port3". The lookup is by registry path, so the port must have been added
        // already.
        const int found = nodeOf(parentDir + "/" + intf + "/" + parentName + "-port" + QString::number(number));
        if (found >= 0) port = found;
    }
    if (port < 0) return;   // a device whose port sysfs does not show cannot be placed

    const QString speed = attribute(dir + "/speed");
    const bool usb3 = speed.toDouble() >= 5000;
    IORegistryNode n;
    n.className = QStringLiteral("IOUSBHostDevice");
    n.superclasses = {QStringLiteral("IOUSBDevice")};
    const QString product = attribute(dir + "/product");
    n.name = product.isEmpty() ? name : product;
    n.path = relative(dir);
    if (const auto bps = UsbSpeeds::sysfsBitsPerSecond(speed))
        n.properties.insert(QStringLiteral("UsbLinkSpeed"), IOProperty::ofUnsigned(*bps));
    if (!product.isEmpty()) n.properties.insert(QStringLiteral("USB Product Name"), IOProperty::ofText(product));
    // An attribute that cannot be read leaves its property out, so that readers can tell "unknown"
    // from a real 0, which is a valid device class.
    if (const auto v = hexAttribute(dir + "/bDeviceClass")) n.properties.insert(QStringLiteral("bDeviceClass"), IOProperty::ofNumber(*v));
    if (const auto v = hexAttribute(dir + "/idVendor")) n.properties.insert(QStringLiteral("idVendor"), IOProperty::ofNumber(*v));
    if (const auto v = hexAttribute(dir + "/idProduct")) n.properties.insert(QStringLiteral("idProduct"), IOProperty::ofNumber(*v));
    if (const auto v = UsbSpeeds::sysfsBcdUSB(attribute(dir + "/version")))
        n.properties.insert(QStringLiteral("bcdUSB"), IOProperty::ofNumber(*v));
    if (const auto location = locationId(name))
        n.properties.insert(QStringLiteral("locationID"), IOProperty::ofNumber(*location));
    const int device = add(n, port);

    for (const QString& intf : entries(dir, name + ":*")) {
        const QString intfDir = dir + "/" + intf;
        IORegistryNode i;
        i.className = QStringLiteral("IOUSBHostInterface");
        i.name = intf;
        i.path = relative(canonical(intfDir));
        if (const auto v = hexAttribute(intfDir + "/bInterfaceClass"))
            i.properties.insert(QStringLiteral("bInterfaceClass"), IOProperty::ofNumber(*v));
        add(i, device);
        const QString driver = QFileInfo(canonical(intfDir + "/driver")).fileName();
        // Remembered for `classOfFolder`, which later finds the SCSI host below this interface and
        // picks its class by the driver.
        if (driver == QLatin1String("uas") || driver == QLatin1String("usb-storage"))
            storageDriverOf_.insert(canonical(intfDir), driver);
    }
    // Class 9 is a hub in the USB standard. An external hub numbers its own ports from 1, hence
    // offset 0, and the root count of its controller stays untouched.
    if (attribute(dir + "/bDeviceClass").toInt(nullptr, 16) == 9)
        addPorts(dir, name, device, usb3, false, 0);
}

void Builder::addBlock(const QString& name)
{
    const QString dir = canonical(sys_ + "/class/block/" + name);
    // The disk of a partition may have been added through that partition, so a second visit must
    // not add it again.
    if (dir.isEmpty() || nodeOf(dir) >= 0) return;
    const bool partition = QFileInfo::exists(dir + "/partition");
    const QString diskDir = partition ? QFileInfo(dir).path() : dir;
    // The disk has to be a media node before `ensure` runs; otherwise `ensure` would create its
    // folder as a plain service and the later visit to the disk would skip it. The recursion ends
    // there, as the disk is not a partition.
    if (partition) addBlock(QFileInfo(diskDir).fileName());
    const int parent = ensure(QFileInfo(dir).path());
    IORegistryNode n;
    n.className = mediaClass;
    n.name = name;
    n.path = relative(dir);
    n.properties.insert(bsdNameKey, IOProperty::ofText(name));
    // Vendor, model and protocol are read from the disk's folder, so a partition such as "sda1"
    // carries those of "sda".
    QString vendor = attribute(diskDir + "/device/vendor");
    QString model = attribute(diskDir + "/device/model");
    if (model.isEmpty()) model = attribute(diskDir + "/device/name");   // SD and MMC cards
    if (!vendor.isEmpty()) n.properties.insert(vendorKey, IOProperty::ofText(vendor));
    if (!model.isEmpty()) n.properties.insert(modelKey, IOProperty::ofText(model));
    const QString protocol = protocolOf(relative(diskDir));
    if (!protocol.isEmpty()) n.properties.insert(protocolKey, IOProperty::ofText(protocol));
    add(n, parent);
}

} // namespace

std::optional<uint32_t> locationId(const QString& deviceName)
{
    const qsizetype dash = deviceName.indexOf(QLatin1Char('-'));
    // Refuses root hubs such as "usb1", which have no dash, and names with nothing before the
    // dash.
    if (dash <= 0) return std::nullopt;
    bool ok = false;
    const uint32_t bus = deviceName.left(dash).toUInt(&ok);
    if (!ok || bus > 0xFF) return std::nullopt;
    const QStringList chain = deviceName.mid(dash + 1).split(QLatin1Char('.'));
    // Six ports of 4 bits fill the 24 bits below the bus number; a seventh would make the shift
    // below negative.
    if (chain.size() > 6) return std::nullopt;
    uint32_t location = bus << 24;
    for (qsizetype i = 0; i < chain.size(); ++i) {
        const uint32_t port = chain[i].toUInt(&ok);
        // A port above 15 would spill into its neighbour's 4 bits, and a 0 could not be told from
        // the end of the chain.
        if (!ok || port < 1 || port > 0xF) return std::nullopt;
        // For "1-2.4" the bus gives 0x01000000, port 2 adds 0x00200000 and port 4 adds 0x00040000,
        // so the result is 0x01240000.
        location |= port << (20 - 4 * i);
    }
    return location;
}

QString protocolOf(const QString& path)
{
    // The first match wins, so the order counts: a USB disk also has "/host" and "/target" in its
    // path, and so does a SATA disk below "/ata". The general SCSI test therefore comes last. With
    // no match the text is empty and `addBlock` leaves the protocol out.
    const auto has = [&](const char* fragment) { return path.contains(QLatin1String(fragment)); };
    if (has("/usb")) return QStringLiteral("USB");
    if (has("/mmc")) return QStringLiteral("Secure Digital");
    if (has("/nvme")) return QStringLiteral("PCI-Express");
    if (has("/ata")) return QStringLiteral("SATA");
    if (has("/virtio")) return QStringLiteral("Virtual Interface");
    if (has("/virtual/block/loop")) return QStringLiteral("Disk Image");
    if (has("/sas_") || has("/port-")) return QStringLiteral("SAS");
    if (has("/host") && has("/target")) return QStringLiteral("SCSI");
    return {};
}

std::shared_ptr<const IORegistry> read(const QString& sysRoot)
{
    return Builder(sysRoot).build();
}

} // namespace tarvo::SysfsRegistry
