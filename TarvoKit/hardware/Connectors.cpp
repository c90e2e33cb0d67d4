/*
 * Walks each controller's root hubs and flattens them into a list of connectors. For each hub,
 * build first has the ports paired into slots, then turns every slot into a connector and descends
 * into the hubs plugged in there. A root hub, or a hub seen through only one of its halves, is
 * paired by companion numbers; when both halves hang on one slot, they are walked together and
 * paired by port number. Labels grow along the way, each level adding its port number to the label
 * of the connector above.
 */
#include "hardware/Connectors.h"

#include "hardware/PortLabels.h"

#include <QSet>

#include <algorithm>

namespace tarvo::Connectors {

std::vector<UsbPort> Slot::ports() const
{
    std::vector<UsbPort> out;
    if (usb2) out.push_back(*usb2);
    if (usb3) out.push_back(*usb3);
    if (unknown) out.push_back(*unknown);
    return out;
}

// The number of the first port present, USB 2 before USB 3. It is the sort key of slots and equals
// the number connectorOf gives the connector.
int64_t Slot::key() const
{
    const auto p = ports();
    return p.empty() ? 0 : p.front().number;
}

std::vector<UsbConnector> of(const UsbTopology& topology)
{
    const auto& controllers = topology.controllers;
    QStringList shortNames;
    for (const auto& c : controllers) shortNames.append(PortLabels::shortController(c.name));
    std::vector<UsbConnector> out;
    for (int i = 0; i < int(controllers.size()); ++i) {
        QString prefix;
        // With a single controller the labels need no controller name.
        if (controllers.size() >= 2) {
            const int same = int(shortNames.count(shortNames[i]));
            if (same <= 1) {
                prefix = shortNames[i] + QStringLiteral(" \u00B7 ");
            } else {
                // Controllers with the same short name are numbered in list order, so the second
                // of two gets "(2)" and labels stay distinguishable.
                int k = 0;
                for (int j = 0; j <= i; ++j)
                    if (shortNames[j] == shortNames[i]) ++k;
                prefix = shortNames[i] + " (" + QString::number(k) + QStringLiteral(") \u00B7 ");
            }
        }
        const UsbController& c = controllers[size_t(i)];
        for (const UsbHub& hub : c.rootHubs) {
            auto part = build(hub, nullptr, c.instanceId, c.name, prefix + "port ");
            out.insert(out.end(), part.begin(), part.end());
        }
    }
    return out;
}

std::vector<UsbConnector> build(const UsbHub& hub, const QString& controllerId,
                                const QString& controllerName, const QString& prefix)
{
    return build(hub, nullptr, controllerId, controllerName, prefix + "port ");
}

namespace {

QString identity(const QString& hub, int64_t number)
{
    return hub + "#" + QString::number(number);
}

// The slot must hold at least one port, since the first member supplies the number; both pairing
// functions fill at least one place in every slot.
UsbConnector connectorOf(const Slot& slot, const QString& controllerId, const QString& controllerName,
                         const QString& labelStart)
{
    UsbConnector c;
    const std::vector<UsbPort> members = slot.ports();
    c.number = members.front().number;
    // The hub is chosen in the same order as ports() lists its members, so that hub and number in
    // the id belong to the same port.
    c.hubInstanceId = slot.usb2Hub ? *slot.usb2Hub : slot.usb3Hub ? *slot.usb3Hub : slot.unknownHub.value_or(QString());
    c.id = identity(c.hubInstanceId, c.number);
    QStringList ids;
    const auto note = [&](const std::optional<UsbPort>& port, const std::optional<QString>& hub) {
        if (port && hub) {
            const QString id = identity(*hub, port->number);
            if (!ids.contains(id)) ids.append(id);
        }
    };
    note(slot.usb2, slot.usb2Hub);
    note(slot.usb3, slot.usb3Hub);
    note(slot.unknown, slot.unknownHub);
    // The other half's identity stays as an alternative. Example: ports 3 and 19 of hub H give the
    // id "H#3" and the alternative "H#19".
    ids.removeAll(c.id);
    c.altIds = ids;
    c.usb2Port = slot.usb2 ? slot.usb2->number : 0;
    c.usb3Port = slot.usb3 ? slot.usb3->number : 0;
    if (slot.usb3) c.supportsUsb3 = true;
    else if (slot.unknown) c.supportsUsb3 = slot.unknown->supportsUsb3;
    else c.supportsUsb3 = false;
    for (const UsbPort& p : members) {
        c.typeC = c.typeC || p.typeC;
        c.userVisible = c.userVisible || p.userVisible;
    }
    // If both halves report a device, the USB 3 side wins.
    if (slot.usb3 && slot.usb3->device) c.device = slot.usb3->device;
    else if (slot.usb2 && slot.usb2->device) c.device = slot.usb2->device;
    else if (slot.unknown && slot.unknown->device) c.device = slot.unknown->device;
    c.controllerId = controllerId;
    c.controllerName = controllerName;
    c.label = labelStart + QString::number(c.number);
    return c;
}

const UsbHub* hubOf(const std::optional<UsbPort>& port)
{
    return port && port->device && port->device->hub ? port->device->hub.get() : nullptr;
}

} // namespace

std::vector<UsbConnector> build(const UsbHub& hub, const UsbHub* twin, const QString& controllerId,
                                const QString& controllerName, const QString& labelStart)
{
    const std::vector<Slot> slots = twin ? pairAcrossHalves(hub, *twin) : pairWithinHub(hub);
    std::vector<UsbConnector> out;
    for (const Slot& slot : slots) {
        UsbConnector c = connectorOf(slot, controllerId, controllerName, labelStart);
        // Taken before the connector is moved away. A hub on "port 3" gives its own connectors
        // labels such as "port 3 › 2".
        const QString below = c.label + QStringLiteral(" \u203A ");
        out.push_back(std::move(c));
        const UsbHub* lower = hubOf(slot.usb2);
        // The unknown port stands in for the USB 2 side only when no device is attached there.
        if (!lower && !(slot.usb2 && slot.usb2->device)) lower = hubOf(slot.unknown);
        const UsbHub* upper = hubOf(slot.usb3);
        std::vector<UsbConnector> sub;
        // Both halves of one external hub must go down in a single call; walked separately, each
        // of its sockets would be listed twice.
        if (lower && upper) sub = build(*lower, upper, controllerId, controllerName, below);
        else if (lower || upper) sub = build(lower ? *lower : *upper, nullptr, controllerId, controllerName, below);
        out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
}

std::pair<UsbPort, UsbPort> order(const UsbPort& p, const UsbPort& q)
{
    // Known not to support USB 3 ranks 0, undetermined 1, known to support it 2; the lower rank
    // takes the USB 2 place. Example: port 5 with USB 3 and port 9 undetermined put 9 first,
    // although its number is higher. Two undetermined ports go by number.
    const auto rank = [](const UsbPort& x) { return !x.supportsUsb3 ? 1 : (*x.supportsUsb3 ? 2 : 0); };
    const int rp = rank(p), rq = rank(q);
    if (rp != rq) return rp < rq ? std::pair{p, q} : std::pair{q, p};
    if (rp == 1) return p.number < q.number ? std::pair{p, q} : std::pair{q, p};
    return {q, p};
}

std::vector<Slot> pairWithinHub(const UsbHub& hub)
{
    std::vector<UsbPort> sorted = hub.ports;
    // Ports not known to support USB 3 come first and so look for their partner before the USB 3
    // ports do.
    std::stable_sort(sorted.begin(), sorted.end(), [](const UsbPort& a, const UsbPort& b) {
        const bool a3 = a.supportsUsb3 == true, b3 = b.supportsUsb3 == true;
        if (a3 != b3) return !a3;
        return a.number < b.number;
    });
    QSet<int64_t> used;
    std::vector<Slot> slots;
    for (const UsbPort& p : sorted) {
        // Skips ports already taken as a partner, and a repeated port number.
        if (used.contains(p.number)) continue;
        used.insert(p.number);
        const UsbPort* partner = nullptr;
        if (p.companionPort > 0 && p.companionPort != p.number) {
            for (const UsbPort& q : hub.ports) {
                if (q.number != p.companionPort || used.contains(q.number)) continue;
                // When both speeds are known, they must differ, and a one-sided companion entry is
                // enough. When either is undetermined, the companion must point back.
                const bool fits = (p.supportsUsb3 && q.supportsUsb3) ? *p.supportsUsb3 != *q.supportsUsb3
                                                                     : q.companionPort == p.number;
                if (fits) {
                    partner = &q;
                    break;
                }
            }
        }
        Slot s;
        if (partner) {
            used.insert(partner->number);
            auto [a, b] = order(p, *partner);
            s.usb2 = a;
            s.usb2Hub = hub.instanceId;
            s.usb3 = b;
            s.usb3Hub = hub.instanceId;
        } else if (!p.supportsUsb3) {
            s.unknown = p;
            s.unknownHub = hub.instanceId;
        } else if (*p.supportsUsb3) {
            s.usb3 = p;
            s.usb3Hub = hub.instanceId;
        } else {
            s.usb2 = p;
            s.usb2Hub = hub.instanceId;
        }
        slots.push_back(std::move(s));
    }
    // Slots were made in pairing order, with lone USB 3 ports last; sorting by key restores the
    // order of port numbers.
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.key() < b.key(); });
    return slots;
}

std::vector<Slot> pairAcrossHalves(const UsbHub& lower, const UsbHub& upper)
{
    // The numbers of both halves are merged without duplicates, so a port found in just one half
    // still gets a slot. Example: a lower half with ports 1 to 4 and an upper half with 1 to 3
    // give four slots, the last with only its USB 2 place filled.
    std::vector<int64_t> numbers;
    for (const auto& p : lower.ports) numbers.push_back(p.number);
    for (const auto& p : upper.ports) numbers.push_back(p.number);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<Slot> slots;
    for (int64_t n : numbers) {
        Slot s;
        for (const auto& p : lower.ports) {
            if (p.number == n) {
                s.usb2 = p;
                s.usb2Hub = lower.instanceId;
                break;
            }
        }
        for (const auto& p : upper.ports) {
            if (p.number == n) {
                s.usb3 = p;
                s.usb3Hub = upper.instanceId;
                break;
            }
        }
        slots.push_back(std::move(s));
    }
    return slots;
}

} // namespace tarvo::Connectors
