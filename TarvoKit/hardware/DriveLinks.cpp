/*
 * Turns a path into a record of how the disk behind it is attached, and converts such records to
 * and from JSON and display text. resolve() finds the path's mount, answers network shares
 * straight away, and otherwise looks up the mount source's media entry in a registry snapshot. The
 * chain of entries from that media upwards then decides the bus in busFrom() and, for USB, the
 * port, hubs and controller in usbLink(). A step that finds no match leaves the bus unknown or the
 * USB part empty, while fromJson() throws on a record it cannot accept.
 */
#include "hardware/DriveLinks.h"

#include "foundation/Json.h"
#include "hardware/SysfsRegistry.h"
#include "hardware/UsbScanner.h"

#include <QFileInfo>
#include <QJsonArray>

namespace tarvo {

// ---- StorageBus ------------------------------------------------------------------------------

namespace {

// One row ties a bus to its two texts: raw is the token written to JSON and matched by fromRaw(),
// label is the wording for people.
struct BusRow {
    StorageBus bus;
    const char* raw;
    const char* label;
};

// Raw tokens must stay unique and unchanged, or records already saved stop decoding. Labels may
// repeat, as sd and mmc do, so a label cannot be turned back into a bus.
const BusRow busRows[] = {
    {StorageBus::unknown, "unknown", "unknown connection"},
    {StorageBus::usb, "usb", "USB (port unknown)"},
    {StorageBus::sata, "sata", "SATA"},
    {StorageBus::nvme, "nvme", "NVMe"},
    {StorageBus::sd, "sd", "SD reader"},
    {StorageBus::mmc, "mmc", "SD reader"},
    {StorageBus::scsi, "scsi", "SCSI"},
    {StorageBus::sas, "sas", "SAS"},
    {StorageBus::raid, "raid", "RAID"},
    {StorageBus::virtual_, "virtual", "virtual disk"},
    {StorageBus::network, "network", "network drive"},
    {StorageBus::thunderbolt, "thunderbolt", "Thunderbolt"},
    {StorageBus::other, "other", "other connection"},
};

} // namespace

QString StorageBuses::label(StorageBus bus)
{
    for (const BusRow& r : busRows)
        if (r.bus == bus) return QString::fromUtf8(r.label);
    // Reached only by a bus that has no row in the table.
    return QStringLiteral("unknown connection");
}

QString StorageBuses::raw(StorageBus bus)
{
    for (const BusRow& r : busRows)
        if (r.bus == bus) return QString::fromLatin1(r.raw);
    return QStringLiteral("unknown");
}

// The match is exact and case-sensitive. An unlisted token gives nothing instead of
// StorageBus::unknown, which lets DriveLink::fromJson() tell a bad record from a bus recorded as
// unknown.
std::optional<StorageBus> StorageBuses::fromRaw(const QString& raw)
{
    for (const BusRow& r : busRows)
        if (raw == QLatin1String(r.raw)) return r.bus;
    return std::nullopt;
}

// ---- Records ---------------------------------------------------------------------------------

using Json::reqArray;
using Json::reqBool;
using Json::reqInt64;
using Json::reqObject;
using Json::reqString;

QJsonObject UsbHubRef::toJson() const
{
    return QJsonObject{{"instanceId", instanceId}, {"name", name}};
}

UsbHubRef UsbHubRef::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, "UsbHubRef");
    return UsbHubRef{reqString(o, "instanceId"), reqString(o, "name")};
}

QJsonObject UsbLink::toJson() const
{
    QJsonObject o;
    o.insert("controllerId", controllerId);
    o.insert("controllerName", controllerName);
    o.insert("connectorId", connectorId);
    // The cast picks QJsonValue's qint64 constructor; on platforms where int64_t is a different
    // type from qint64 the call would be ambiguous without it.
    o.insert("connectorPort", qint64(connectorPort));
    o.insert("port", qint64(port));
    o.insert("link", UsbSpeeds::raw(link));
    o.insert("capable", UsbSpeeds::raw(capable));
    // Three states are kept: true, false, and no key at all when the connector's kind could not be
    // told.
    if (connectorUsb3) o.insert("connectorUsb3", *connectorUsb3);
    o.insert("uasp", uasp);
    o.insert("hubs", toJsonArray(hubs));
    return o;
}

UsbLink UsbLink::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, "UsbLink");
    UsbLink l;
    l.controllerId = reqString(o, "controllerId");
    l.controllerName = reqString(o, "controllerName");
    l.connectorId = reqString(o, "connectorId");
    l.connectorPort = reqInt64(o, "connectorPort");
    l.port = reqInt64(o, "port");
    l.link = UsbSpeeds::required(o, "link");
    l.capable = UsbSpeeds::required(o, "capable");
    l.connectorUsb3 = Json::optBool(o, "connectorUsb3", Json::Mode::strict);
    l.uasp = reqBool(o, "uasp");
    for (const QJsonValue& h : reqArray(o, "hubs")) l.hubs.push_back(UsbHubRef::fromJson(h));
    return l;
}

QJsonObject DriveLink::toJson() const
{
    QJsonObject o{{"root", root}, {"bus", StorageBuses::raw(bus)}, {"product", product}};
    // Left out when there is no USB part, whereas product is written even when empty because
    // fromJson() asks for it.
    if (usb) o.insert("usb", usb->toJson());
    return o;
}

DriveLink DriveLink::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, "DriveLink");
    DriveLink d;
    d.root = reqString(o, "root");
    const auto bus = StorageBuses::fromRaw(reqString(o, "bus"));
    // An unknown token is an error here; falling back to StorageBus::unknown would silently change
    // the record on the next save.
    if (!bus) throw RecordDecodeError(QStringLiteral("the value of \"bus\" names no known bus"));
    d.bus = *bus;
    d.product = reqString(o, "product");
    // A missing key and a null both mean no USB part. Anything else must decode fully, or the
    // whole record is refused.
    const QJsonValue usb = o.value("usb");
    if (!usb.isUndefined() && !usb.isNull()) d.usb = UsbLink::fromJson(usb);
    return d;
}

QString DriveLink::connection(const std::optional<std::vector<UsbConnector>>& connectors, const PortNames& names) const
{
    // Tests the USB part and not the bus, so a USB drive whose way could not be followed still
    // gets the text "USB (port unknown)".
    if (!usb) return StorageBuses::label(bus);
    return UsbSpeeds::label(usb->link) + ", " + PortLabels::of(*usb, connectors, names);
}

QString DriveLink::describe(const std::optional<std::vector<UsbConnector>>& connectors, const PortNames& names) const
{
    if (product.isEmpty()) return connection(connectors, names);
    return product + QStringLiteral(" \u2014 ") + connection(connectors, names);
}

// ---- Resolution ------------------------------------------------------------------------------

const QSet<QString>& DriveLinks::networkFilesystems()
{
    static const QSet<QString> set = {
        "smbfs", "afpfs", "nfs", "webdav", "ftp", "cifs",
        // Their Linux names and the other network file systems Linux mounts.
        "nfs4", "smb3", "fuse.sshfs", "sshfs", "davfs", "fuse.davfs", "9p", "ceph", "glusterfs",
        "fuse.rclone", "fuse.s3fs", "ncpfs", "afs", "lustre"};
    return set;
}

// The first matching test wins, so their order is the rule. A USB device on the way outranks a
// Thunderbolt class, which outranks the protocol text: a USB disk behind a Thunderbolt dock counts
// as usb. Protocol "PCI-Express" gives nvme if some class name contains "NVMe", and other if none
// does.
StorageBus DriveLinks::busFrom(const std::optional<QString>& protocol, const QStringList& classes, bool hasUsbDevice)
{
    const auto anyClass = [&](const char* fragment) {
        for (const QString& c : classes)
            if (c.contains(QLatin1String(fragment))) return true;
        return false;
    };
    // Protocols are compared in lower case, while the class fragments above are case-sensitive. A
    // missing protocol becomes empty and ends as unknown, unlike an unlisted one, which ends as
    // other.
    const QString p = protocol.value_or(QString()).toLower();
    if (hasUsbDevice) return StorageBus::usb;
    if (anyClass("Thunderbolt")) return StorageBus::thunderbolt;
    if (p == "usb") return StorageBus::usb;
    if (p == "sata" || p == "serial ata" || p == "ata") return StorageBus::sata;
    if (p == "secure digital") return StorageBus::sd;
    if (p == "pci-express" || p == "pci" || p == "apple fabric" || p == "nvme")
        return anyClass("NVMe") ? StorageBus::nvme : StorageBus::other;
    if (p == "virtual interface" || p == "disk image") return StorageBus::virtual_;
    if (p == "sas") return StorageBus::sas;
    if (p == "scsi" || p == "parallel scsi") return StorageBus::scsi;
    if (p.isEmpty()) return StorageBus::unknown;
    return StorageBus::other;
}

// Expects the chain as IOEntry::ancestors() gives it, the media first and the root last. It must
// hold a USB device, its port directly above, then a hub or controller, and a controller at or
// above that; otherwise there is no link.
std::optional<UsbLink> DriveLinks::usbLink(const std::vector<IOEntry>& way)
{
    using namespace UsbScanner;
    const int n = int(way.size());
    int d = -1;
    // The first device from the media upwards is the drive itself; devices further up are hubs.
    for (int i = 0; i < n; ++i) {
        if (isDevice(way[size_t(i)])) {
            d = i;
            break;
        }
    }
    // Two more entries are needed above the device, the port and its owner: with the device at
    // index 3 the chain must have at least 6 entries.
    if (d < 0 || n <= d + 2) return std::nullopt;
    const IOEntry& device = way[size_t(d)];
    const IOEntry& port = way[size_t(d + 1)];
    if (!isPort(port)) return std::nullopt;
    int o = -1;
    // Entries between the port and its owner that are neither device nor controller are passed
    // over.
    for (int i = d + 2; i < n; ++i) {
        if (isDevice(way[size_t(i)]) || isController(way[size_t(i)])) {
            o = i;
            break;
        }
    }
    if (o < 0) return std::nullopt;

    UsbLink link;
    // Only entries below the device are looked at, since that is where its own storage driver
    // sits.
    for (int i = 0; i < d; ++i)
        if (way[size_t(i)].className().contains(Keys::uasClassFragment)) link.uasp = true;
    std::optional<IOEntry> controller;
    // Hubs are collected nearest first until the controller ends the walk. If the owner is the
    // controller, the drive is plugged in directly and the list stays empty.
    for (int i = o; i < n; ++i) {
        const IOEntry& e = way[size_t(i)];
        if (isController(e)) {
            controller = e;
            break;
        }
        if (isDevice(e)) link.hubs.push_back(UsbHubRef{identityOf(e), productName(e)});
    }
    if (!controller) return std::nullopt;

    // The owner that lists the port may differ from the next device or controller on the way,
    // which serves only as the fallback.
    const IOEntry owner = listedOwner(port).value_or(way[size_t(o)]);
    const QString ownerId = isController(owner) ? owner.path() : identityOf(owner);
    const std::vector<ListedPort> listed = rawPorts(owner);
    std::optional<int64_t> number;
    for (const ListedPort& p : listed) {
        // Compared by entry id, so the number comes from the owner's list for exactly this port.
        // Without a match the port's own "port" property is used, and 0 if that is missing too.
        if (p.entry.entryId() == port.entryId()) {
            number = p.raw.number;
            break;
        }
    }
    const int64_t portNumber = number ? *number : port.intValue(QStringLiteral("port")).value_or(0);
    std::vector<RawPort> raws;
    for (const ListedPort& p : listed) raws.push_back(p.raw);
    std::optional<Paired> pairing;
    // Pairing works on the owner's whole list, because a companion can only be found among the
    // port's neighbours.
    for (const Paired& p : pair(raws)) {
        if (p.number == portNumber) {
            pairing = p;
            break;
        }
    }
    const int64_t companion = pairing ? pairing->companion : 0;
    const auto kind = portKind(port);
    // Set before the tests below and before capability(), which both read it.
    link.link = UsbSpeeds::link(device.uint64(QStringLiteral("UsbLinkSpeed")), device.intValue(QStringLiteral("Device Speed")));
    // Evidence for USB 3 is tried first: the port's kind, a companion, a twin, then the speed
    // actually reached. Only an explicit non-USB 3 kind gives false; with no evidence the field
    // stays empty. An empty kind equals neither true nor false here.
    if (kind == true || companion > 0) link.connectorUsb3 = true;
    else if (twinPort(port, 0)) link.connectorUsb3 = true;
    else if (link.link >= UsbLinkSpeed::superSpeed) link.connectorUsb3 = true;
    else if (pairing && pairing->usb3) link.connectorUsb3 = pairing->usb3;
    else if (kind == false) link.connectorUsb3 = false;
    // Both halves of a connector get one number: a USB 3 port 5 with companion 1 gives
    // connectorPort 1 while port stays 5.
    link.connectorPort = (kind == true && companion > 0) ? companion : portNumber;
    link.capable = UsbSpeeds::capability(device.intValue(QStringLiteral("bcdUSB")), link.link);
    link.controllerId = controller->path();
    link.controllerName = controllerName(*controller);
    link.connectorId = ownerId + "#" + QString::number(portNumber);
    link.port = portNumber;
    return link;
}

namespace {

// Nothing means the property is missing or not readable as text; a property holding only blanks
// may come back as an empty string, so callers check for that as well.
std::optional<QString> described(const IOEntry& media, const QString& key)
{
    const auto v = media.string(key);
    if (!v) return std::nullopt;
    return PortLabels::trimBlanks(*v);
}

// The media entry of a mount source: by its block name, else by the whole disk behind it
// (device mapper and other stacked devices).
std::optional<IOEntry> mediaOf(const QString& source, const SystemRoots& roots,
                               const std::shared_ptr<const IORegistry>& registry)
{
    QString name = QFileInfo(source).fileName();
    // Follows links such as a /dev/mapper name to the real node, for instance dm-0. A target that
    // does not exist or resolves outside /dev, as with a prefixed device root, keeps the name
    // taken from the source.
    const QString real = QFileInfo(roots.dev + source).canonicalFilePath();
    if (!real.isEmpty() && real.startsWith(QLatin1String("/dev/"))) name = QFileInfo(real).fileName();
    const auto byName = [&](const QString& bsd) -> std::optional<IOEntry> {
        for (const IOEntry& e : IOEntry::matching(registry, SysfsRegistry::mediaClass))
            if (e.string(SysfsRegistry::bsdNameKey) == bsd) return e;
        return std::nullopt;
    };
    if (auto m = byName(name)) {
        // A stacked device (dm, md) is a virtual media entry: its disk is the one below it.
        if (!m->path().startsWith(QLatin1String("/devices/virtual/block/dm-"))) return m;
    }
    // This sysfs file holds "major:minor", such as "253:0", from which Mounts::wholeDisk() finds
    // the disk underneath.
    QFile devFile(roots.sys + "/class/block/" + name + "/dev");
    if (devFile.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> mm = devFile.readAll().trimmed().split(':');
        if (mm.size() == 2) {
            if (const auto disk = Mounts::wholeDisk(DeviceNumber{mm[0].toUInt(), mm[1].toUInt()}, roots))
                return byName(disk->name);
        }
    }
    // Last resort when no disk was found below: here a dm entry is accepted too, if the registry
    // has one.
    return byName(name);
}

} // namespace

DriveLink DriveLinks::resolve(const QString& path, const SystemRoots& roots)
{
    // Reads a new registry snapshot on each call. To resolve several paths, read it once and use
    // the other overload, as HwTest::run() does.
    return resolve(path, roots, SysfsRegistry::read(roots.sys));
}

DriveLink DriveLinks::resolve(const QString& path, const SystemRoots& roots,
                              const std::shared_ptr<const IORegistry>& registry)
{
    const auto mount = Mounts::mountOf(path, roots);
    // With no mount to name, the path itself stands as the root.
    if (!mount) return DriveLink{path, StorageBus::unknown, QString(), std::nullopt};
    const QString root = mount->mountPoint;
    // Decided before the registry is asked, since a share has no local disk entry. The share's
    // source takes the place of the product name, or the mount point if the source is blank.
    if (networkFilesystems().contains(mount->fsType) || !Mounts::isLocalType(mount->fsType)) {
        const QString source = PortLabels::trimBlanks(mount->source);
        return DriveLink{root, StorageBus::network, source.isEmpty() ? root : source, std::nullopt};
    }
    const DriveLink plain{root, StorageBus::unknown, QString(), std::nullopt};
    if (!mount->source.startsWith(QLatin1String("/dev/"))) return plain;
    const auto media = mediaOf(mount->source, roots, registry);
    if (!media) return plain;

    QStringList productParts;
    // Vendor first, then model; a blank part is dropped so the joined name has no stray space.
    for (const QString& key : {SysfsRegistry::vendorKey, SysfsRegistry::modelKey}) {
        const auto v = described(*media, key);
        if (v && !v->isEmpty()) productParts.append(*v);
    }
    // Starts with the media entry itself, so its own class name counts in busFrom() too.
    const std::vector<IOEntry> way = media->ancestors();
    QStringList classes;
    bool hasUsbDevice = false;
    for (const IOEntry& e : way) {
        classes.append(e.className());
        hasUsbDevice = hasUsbDevice || UsbScanner::isDevice(e);
    }
    DriveLink result{root, busFrom(described(*media, SysfsRegistry::protocolKey), classes, hasUsbDevice),
                     productParts.join(QLatin1Char(' ')), std::nullopt};
    // May still be empty for a USB drive, when usbLink() cannot follow the chain up to a
    // controller.
    if (result.bus == StorageBus::usb) result.usb = usbLink(way);
    return result;
}

} // namespace tarvo
