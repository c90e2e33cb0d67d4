/*
 * Turns a device registry into a UsbTopology by recursion. For each controller, readHub lists the
 * ports through rawPorts, settles their companions with pair and reads the device on each one;
 * readDevice calls readHub again when that device is a hub. The functions at the end walk the
 * other way, from a port up to the entry that lists it and across to the other half of its socket.
 * They reuse rawPorts and pair, so both directions must agree on which entry lists a port and
 * under which number. Nothing is kept between calls.
 */
#include "hardware/UsbScanner.h"

#include "foundation/NaturalOrder.h"
#include "foundation/Texts.h"
#include "hardware/SysfsRegistry.h"

#include <QSet>

#include <algorithm>

namespace tarvo::UsbScanner {

namespace {

bool sameEntry(const IOEntry& a, const IOEntry& b)
{
    return a.entryId() == b.entryId();
}

} // namespace

bool isController(const IOEntry& e)
{
    for (const QString& c : Keys::controllerClasses)
        if (e.conformsTo(c)) return true;
    return false;
}

bool isDevice(const IOEntry& e)
{
    for (const QString& c : Keys::deviceClasses)
        if (e.conformsTo(c)) return true;
    return false;
}

bool isPort(const IOEntry& e)
{
    // The suffix test admits port classes such as "…USB30…Port" even where they do not conform to
    // the base class.
    return e.conformsTo(QStringLiteral("AppleUSBHostPort")) || e.className().endsWith(QLatin1String("Port"));
}

QString identityOf(const IOEntry& e)
{
    // The id is cut to 32 bits and padded to eight hex digits, so bus 1, port 2 (0x01200000) gives
    // "loc:01200000". Entries without a location id fall back to their path, which has no "loc:"
    // prefix.
    if (const auto loc = e.intValue(QStringLiteral("locationID")))
        return QStringLiteral("loc:") + QStringLiteral("%1").arg(uint32_t(*loc), 8, 16, QLatin1Char('0'));
    return e.path();
}

UsbTopology scan()
{
    return scan(SysfsRegistry::read());
}

UsbTopology scan(const std::shared_ptr<const IORegistry>& registry)
{
    std::vector<UsbController> controllers;
    QSet<QString> seen;
    for (const QString& cls : Keys::controllerClasses) {
        // The next class is tried only while no controller with ports has been found. Paths
        // already looked at stay in `seen`, so an entry that matches both classes is not read
        // twice.
        if (!controllers.empty()) break;
        for (const IOEntry& e : IOEntry::matching(registry, cls)) {
            const QString path = e.path();
            if (path.isEmpty() || seen.contains(path)) continue;
            seen.insert(path);
            const QString name = controllerName(e);
            UsbHub hub = readHub(e, path, name, 0);
            if (hub.ports.empty()) continue;
            controllers.push_back(UsbController{path, name, {std::move(hub)}});
        }
    }
    // The sort is stable, so controllers with equal names keep the order in which the registry
    // gave them.
    std::stable_sort(controllers.begin(), controllers.end(), [](const UsbController& a, const UsbController& b) {
        return NaturalOrder::compare(a.name, b.name) < 0;
    });
    return UsbTopology{std::move(controllers)};
}

UsbHub readHub(const IOEntry& entry, const QString& id, const QString& name, int depth)
{
    // `ports`, `raws` and `pairs` run in parallel: pair returns one result per input in the same
    // order, and the loop below relies on that when it uses one index for all of them.
    const std::vector<ListedPort> ports = rawPorts(entry);
    std::vector<RawPort> raws;
    for (const auto& p : ports) raws.push_back(p.raw);
    const std::vector<Paired> pairs = pair(raws);
    UsbHub hub{id, name, {}};
    for (size_t i = 0; i < ports.size(); ++i) {
        UsbPort port;
        for (const IOEntry& child : ports[i].entry.children()) {
            if (isDevice(child)) {
                // A port carries at most one device here, so the first child that is a device
                // wins.
                port.device = readDevice(child, depth);
                break;
            }
        }
        port.number = pairs[i].number;
        port.companionPort = pairs[i].companion;
        // A device running at SuperSpeed or faster proves that the port is USB 3, whatever its
        // class or name suggested. Otherwise the verdict of pair stands, and that may be unknown.
        if (port.device && port.device->link >= UsbLinkSpeed::superSpeed) port.supportsUsb3 = true;
        else port.supportsUsb3 = pairs[i].usb3;
        const auto connector = ports[i].entry.intValue(QStringLiteral("UsbConnector"));
        // A port without the connector property counts as visible but not as USB-C.
        port.userVisible = !connector || *connector != 255;
        port.typeC = connector && (*connector == 9 || *connector == 10 || *connector == 11);
        hub.ports.push_back(std::move(port));
    }
    return hub;
}

std::vector<IOEntry> usb2First(std::vector<IOEntry> entries,
                               const std::function<std::optional<bool>(const IOEntry&)>& kind)
{
    // USB 2 ranks 0, unknown 1 and USB 3 2; the stable sort keeps the given order within each
    // rank. rawPorts depends on this order, because the earlier of two ports with the same number
    // keeps it.
    const auto rank = [&](const IOEntry& e) {
        const auto k = kind(e);
        return !k ? 1 : (*k ? 2 : 0);
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const IOEntry& a, const IOEntry& b) { return rank(a) < rank(b); });
    return entries;
}

std::vector<IOEntry> portEntries(const IOEntry& entry)
{
    std::vector<IOEntry> ports;
    for (const IOEntry& child : entry.children()) {
        if (isPort(child)) {
            ports.push_back(child);
        } else if (!isDevice(child)) {
            // Ports may sit one level down, below a child that is neither port nor device. Devices
            // are not entered, because the ports under them belong to that hub and are listed when
            // it is read.
            for (const IOEntry& grand : child.children())
                if (isPort(grand)) ports.push_back(grand);
        }
    }
    // The two halves of a socket can hang under different controllers. The socket is then listed
    // with its USB 3 half: a USB 2 port whose twin is under another controller is dropped here,
    // and the USB 2 twin of an own USB 3 port is fetched from there. listedOwner follows the same
    // rule and has to change with it.
    if (isController(entry)) {
        const uint64_t own = entry.entryId();
        const auto foreignController = [&](const std::optional<IOEntry>& t) {
            if (!t) return false;
            const auto parent = t->parent();
            return parent && isController(*parent) && parent->entryId() != own;
        };
        std::vector<IOEntry> kept, moved;
        for (const IOEntry& p : ports) {
            // portKind returns an optional, so `== false` holds only for a known USB 2 port; an
            // unknown one is kept.
            if (portKind(p) == false && foreignController(twin(p))) continue;
            kept.push_back(p);
        }
        for (const IOEntry& p : kept) {
            if (portKind(p) != true) continue;
            const auto t = twin(p);
            if (foreignController(t) && portKind(*t) == false) moved.push_back(*t);
        }
        kept.insert(kept.end(), moved.begin(), moved.end());
        ports = std::move(kept);
    }
    return usb2First(std::move(ports), [](const IOEntry& e) { return portKind(e); });
}

// Makes the numbers distinct by adding 1000 to a repeated one until it is free, so 1, 2, 1, 2
// becomes 1, 2, 1001, 1002. pair and twinPort identify a port by its number alone and would mix up
// ports without this.
std::vector<int64_t> uniqueNumbers(const std::vector<int64_t>& numbers)
{
    QSet<int64_t> given;
    std::vector<int64_t> out;
    for (int64_t n : numbers) {
        while (given.contains(n)) n += 1000;
        given.insert(n);
        out.push_back(n);
    }
    return out;
}

std::vector<ListedPort> rawPorts(const IOEntry& entry)
{
    const std::vector<IOEntry> ports = portEntries(entry);
    std::vector<int64_t> numbers;
    // A port without a number of its own gets its position in the sorted list, counted from 1,
    // which leaves 0 free to mean "no companion".
    for (size_t i = 0; i < ports.size(); ++i)
        numbers.push_back(ports[i].intValue(QStringLiteral("port")).value_or(int64_t(i) + 1));
    numbers = uniqueNumbers(numbers);
    std::vector<ListedPort> out;
    for (size_t i = 0; i < ports.size(); ++i) {
        RawPort raw;
        raw.number = numbers[i];
        raw.usb3 = portKind(ports[i]);
        if (const auto t = twin(ports[i])) {
            // Twins point at each other, so both halves arrive at the same key by taking the
            // smaller entry id: ids 40 and 57 give 40 on either side.
            raw.pairKey = int64_t(std::min(t->entryId(), ports[i].entryId()));
        } else {
            for (const QString& key : Keys::pairKeys) {
                if (const auto v = ports[i].intValue(key)) {
                    raw.pairKey = v;
                    break;
                }
            }
        }
        out.push_back(ListedPort{ports[i], raw});
    }
    return out;
}

// Finds companions by a shared pair key first. With USB 2 port 1 and USB 3 port 1001 both under
// key 40, port 1 gets companion 1001 and port 1001 gets companion 1. The numbers must be distinct,
// since a port recognises itself by its number.
std::vector<Paired> pair(const std::vector<RawPort>& raw)
{
    const bool anyUsb3 = std::any_of(raw.begin(), raw.end(), [](const RawPort& r) { return r.usb3 == true; });
    const RawPort* single2 = nullptr;
    const RawPort* single3 = nullptr;
    int count2 = 0, count3 = 0;
    for (const RawPort& r : raw) {
        if (r.usb3 == false) { ++count2; single2 = &r; }
        if (r.usb3 == true) { ++count3; single3 = &r; }
    }
    const bool singlePair = count2 == 1 && count3 == 1;
    std::vector<Paired> out;
    for (const RawPort& r : raw) {
        int64_t companion = 0;
        bool found = false;
        if (r.pairKey) {
            for (const RawPort& o : raw) {
                // The partner must be of known kind, and of the opposite kind when this port's own
                // is known. A port of unknown kind can therefore name a companion that does not
                // name it back.
                if (o.number != r.number && o.pairKey && *o.pairKey == *r.pairKey && o.usb3 &&
                    (!r.usb3 || *o.usb3 != *r.usb3)) {
                    companion = o.number;
                    found = true;
                    break;
                }
            }
        }
        // Without a key match, exactly one USB 2 and one USB 3 port in the whole list are taken as
        // one socket.
        if (!found && singlePair) {
            if (&r == single2) companion = single3->number;
            else if (&r == single3) companion = single2->number;
        }
        std::optional<bool> usb3 = r.usb3;
        // A USB 2 port left alone beside USB 3 ports may be half of a socket whose partner was not
        // recognised, so its kind becomes unknown instead of "USB 2 only". In a list without USB 3
        // ports it stays USB 2.
        if (usb3 == false && companion == 0 && anyUsb3) usb3 = std::nullopt;
        out.push_back(Paired{r.number, usb3, companion});
    }
    return out;
}

std::optional<bool> portKind(const IOEntry& port)
{
    const QString cls = port.className();
    // Lowering the name lets "HS03" and "hs03" both count as USB 2. The USB 3 marks are tested
    // first and win when both appear.
    const QString name = port.name().toLower();
    if (cls.contains(QLatin1String("USB30")) || cls.contains(QLatin1String("USB31")) ||
        name.startsWith(QLatin1String("ss")) || name.contains(QLatin1String("-ss")))
        return true;
    if (cls.contains(QLatin1String("USB20")) || name.startsWith(QLatin1String("hs")) ||
        name.contains(QLatin1String("-hs")))
        return false;
    return std::nullopt;
}

namespace {

std::optional<IOEntry> companionNamed(const IOEntry& port)
{
    for (const QString& key : Keys::twinKeys) {
        const auto path = port.string(key);
        // The first key with a non-empty path decides, even when that path leads to no entry;
        // later keys are not tried.
        if (path && !path->isEmpty()) return IOEntry::fromPath(port.registry(), *path);
    }
    return std::nullopt;
}

} // namespace

// Accepts a companion only when it is a port, is not the port itself and names this port in
// return, so a one-sided link yields none.
std::optional<IOEntry> twin(const IOEntry& port)
{
    const auto other = companionNamed(port);
    if (!other || !isPort(*other) || sameEntry(*other, port)) return std::nullopt;
    const auto back = companionNamed(*other);
    if (!back || !sameEntry(*back, port)) return std::nullopt;
    return other;
}

QString productName(const IOEntry& device)
{
    for (const QString& key : Keys::productKeys) {
        const auto v = device.string(key);
        if (v && !v->isEmpty()) return *v;
    }
    return device.name();
}

UsbDevice readDevice(const IOEntry& d, int depth)
{
    UsbDevice device;
    device.link = UsbSpeeds::link(d.uint64(QStringLiteral("UsbLinkSpeed")), d.intValue(QStringLiteral("Device Speed")));
    device.instanceId = identityOf(d);
    const auto cls = d.intValue(QStringLiteral("bDeviceClass"));
    // Class 9 is the USB class code for hubs. Root hub devices are read at depth 0, so the ports
    // of up to six hubs in a chain are read; a hub beyond that appears as a device without its
    // ports.
    if (cls && *cls == 9 && depth <= 5)
        device.hub = readHub(d, device.instanceId, productName(d), depth + 1);
    device.vid = d.intValue(QStringLiteral("idVendor")).value_or(0);
    device.pid = d.intValue(QStringLiteral("idProduct")).value_or(0);
    device.name = productName(d);
    device.capable = UsbSpeeds::capability(d.intValue(QStringLiteral("bcdUSB")), device.link);
    return device;
}

QString controllerName(const IOEntry& c)
{
    QString name = QStringLiteral("USB controller ") + c.name();
    const std::vector<IOEntry> way = c.ancestors();
    const bool pci = std::any_of(way.begin(), way.end(),
                                 [](const IOEntry& e) { return e.conformsTo(QStringLiteral("IOPCIDevice")); });
    // The Thunderbolt test skips the first entry of the way, while the PCI test includes it; the
    // suffix needs both.
    const bool thunderbolt = std::any_of(way.begin() + 1, way.end(), [](const IOEntry& e) {
        return e.className().contains(QLatin1String("Thunderbolt"));
    });
    if (pci && thunderbolt) name += QStringLiteral(" (Thunderbolt)");
    return name;
}

std::optional<IOEntry> foreignTwin(const IOEntry& port, uint64_t controllerId)
{
    const auto t = twin(port);
    if (!t) return std::nullopt;
    const auto parent = t->parent();
    if (!parent || !isController(*parent)) return std::nullopt;
    if (parent->entryId() != controllerId) return t;
    return std::nullopt;
}

// Climbs to the device or controller whose rawPorts lists this port, the counterpart of the moving
// done in portEntries. A USB 2 port with its twin under another controller yields that other
// controller.
std::optional<IOEntry> listedOwner(const IOEntry& port)
{
    const std::vector<IOEntry> way = port.ancestors();
    for (size_t i = 1; i < way.size(); ++i) {
        const IOEntry& e = way[i];
        if (isDevice(e)) return e;
        if (isController(e)) {
            if (portKind(port) != false) return e;
            const auto t = foreignTwin(port, e.entryId());
            if (t) {
                if (const auto parent = t->parent()) return parent;
            }
            return e;
        }
    }
    return std::nullopt;
}

// Finds the other half of a port's socket, first among the ports listed by the same owner. The
// depth limit ends the climb through nested hubs.
std::optional<IOEntry> twinPort(const IOEntry& port, int depth)
{
    if (depth >= 8) return std::nullopt;
    const auto owner = listedOwner(port);
    if (!owner) return std::nullopt;
    const std::vector<ListedPort> ports = rawPorts(*owner);
    std::vector<RawPort> raws;
    int at = -1;
    for (size_t i = 0; i < ports.size(); ++i) {
        raws.push_back(ports[i].raw);
        if (at < 0 && sameEntry(ports[i].entry, port)) at = int(i);
    }
    if (at < 0) return std::nullopt;
    const std::vector<Paired> paired = pair(raws);
    const int64_t number = ports[size_t(at)].raw.number;
    int64_t companion = 0;
    for (const Paired& p : paired) {
        if (p.number == number) {
            companion = p.companion;
            break;
        }
    }
    if (companion >= 1) {
        for (const ListedPort& p : ports)
            if (p.raw.number == companion) return p.entry;
        return std::nullopt;
    }
    // A USB 3 hub shows up as two hub devices, one on each half of the socket above, so its own
    // list may hold no companion. The search climbs to the port the hub sits on, crosses to that
    // port's twin and takes the port of the same number on the hub there: port 3 leads to port 3.
    if (companion == 0 && isDevice(*owner)) {
        const auto parent = owner->parent();
        if (!parent || !isPort(*parent)) return std::nullopt;
        const auto other = twinPort(*parent, depth + 1);
        if (!other) return std::nullopt;
        std::optional<IOEntry> hubDevice;
        for (const IOEntry& child : other->children()) {
            if (isDevice(child)) {
                hubDevice = child;
                break;
            }
        }
        if (!hubDevice) return std::nullopt;
        const auto cls = hubDevice->intValue(QStringLiteral("bDeviceClass"));
        if (!cls || *cls != 9) return std::nullopt;
        for (const ListedPort& p : rawPorts(*hubDevice))
            if (p.raw.number == number) return p.entry;
    }
    return std::nullopt;
}

} // namespace tarvo::UsbScanner
