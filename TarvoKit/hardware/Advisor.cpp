/*
 * Turns the links of the attached drives, the USB ports and measured speeds into a list of short
 * advice sentences. advise first sorts out the ports, then lets slowLinks, sharedControllers,
 * sharedHubs and speeds append to one list, adds the tips about ports and finally sorts by kind.
 * The order of those calls shows in the result, because the sort keeps it within a kind. The JSON
 * methods store and restore advice and role links, and refuse an advice kind they do not know.
 */
#include "hardware/Advisor.h"

#include "foundation/Json.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {

QString mbps(double value)
{
    return QString::number(value, 'f', 0);
}

} // namespace

QJsonObject Advice::toJson() const
{
    // The kind is stored as its number, so renumbering AdviceKind would change the meaning of
    // stored advice.
    return QJsonObject{{"kind", int(kind)}, {"text", text}};
}

Advice Advice::fromJson(const QJsonValue& value)
{
    const QJsonObject o = Json::reqObject(value, "Advice");
    const int64_t kind = Json::reqInt64(o, "kind");
    // Checked while still 64 bits wide: the cast below could otherwise produce a kind that no
    // enumerator names. A new kind needs this bound raised.
    if (kind < 0 || kind > 2) throw RecordDecodeError(QStringLiteral("the value of \"kind\" is not 0, 1 or 2"));
    return Advice{AdviceKind(kind), Json::reqString(o, "text")};
}

QJsonObject RoleLink::toJson() const
{
    return QJsonObject{{"role", role}, {"link", link.toJson()}};
}

RoleLink RoleLink::fromJson(const QJsonValue& value)
{
    const QJsonObject o = Json::reqObject(value, "RoleLink");
    return RoleLink{Json::reqString(o, "role"), DriveLink::fromJson(o.value("link"))};
}

namespace Advisor {

namespace {

// Trimmed because an empty product name leaves the joining blank at the end.
QString who(const RoleLink& l)
{
    return PortLabels::trimBlanks(l.role + " " + l.link.product);
}

// freeFast and freeFastNames run in parallel: entry i of both is the same port. Later code looks
// up names by that index, so the two must be filled together and not reordered apart.
struct PortLists {
    std::vector<UsbConnector> freeFast;
    QStringList freeFastNames;
    QStringList usb2OnlyNames;
};

PortLists portLists(const std::vector<UsbConnector>& connectors, const PortNames& names)
{
    PortLists lists;
    for (const UsbConnector& c : connectors) {
        if (!c.userVisible) continue;
        // supportsUsb3 may be unknown, hence the explicit comparisons: an unknown port lands in
        // neither list. A USB 3 port in use is left out too, while a USB 2.0 port is listed
        // whether or not something is plugged in.
        if (c.supportsUsb3 == true && !c.device) {
            lists.freeFast.push_back(c);
            const QString kind = c.kind();
            lists.freeFastNames.append(kind.isEmpty() ? PortLabels::name(c, names)
                                                      : PortLabels::name(c, names) + " " + kind);
        } else if (c.supportsUsb3 == false) {
            lists.usb2OnlyNames.append(PortLabels::name(c, names));
        }
    }
    return lists;
}

void slowLinks(const std::vector<RoleLink>& links, const std::vector<UsbConnector>& connectors,
               const PortLists& ports, const PortNames& names, std::vector<Advice>& out)
{
    for (const RoleLink& l : links) {
        if (!l.link.usb) continue;
        const UsbLink& usb = *l.link.usb;
        if (!(usb.link < usb.capable)) continue;
        const QString port = PortLabels::of(usb, connectors, names);
        QStringList others;
        // The port the drive already sits in is not offered as a place to move to.
        for (size_t i = 0; i < ports.freeFast.size(); ++i)
            if (!ports.freeFast[i].has(usb.connectorId)) others.append(ports.freeFastNames[int(i)]);
        const QString free = others.isEmpty() ? QString() : ": " + others.join(", ");
        const QString head = who(l) + ": supports " + UsbSpeeds::label(usb.capable);
        QString text;
        // A known USB 3 port points to the cable or contact, a known USB 2.0 port is itself the
        // limit, and an unknown port gets both suggestions. The free ports are named in the last
        // two cases only.
        if (usb.connectorUsb3 == true) {
            text = head + ", but the link runs at " + UsbSpeeds::label(usb.link) +
                   QStringLiteral(" \u2014 probably a USB 2.0 cable or a bad contact; try another cable or port.");
        } else if (usb.connectorUsb3 == false) {
            text = head + ", but is in a USB 2.0 only port (" + port +
                   QStringLiteral(") \u2014 move it to a USB 3 port") + free + ".";
        } else {
            text = head + ", but the link runs at " + UsbSpeeds::label(usb.link) + " (" + port +
                   QStringLiteral(") \u2014 try another cable or a USB 3 port") + free + ".";
        }
        out.push_back(Advice{AdviceKind::warning, text});
    }
}

void sharedControllers(const std::vector<RoleLink>& links, const PortLists& ports, std::vector<Advice>& out)
{
    std::vector<RoleLink> usbLinks;
    for (const RoleLink& l : links)
        // A drive whose controller could not be read shares nothing that we know of.
        if (l.link.usb && !l.link.usb->controllerId.isEmpty()) usbLinks.push_back(l);
    // Ids are compared in lower case and groups keep the order of their first drive, so the advice
    // follows the order of links.
    const auto groups = orderedGroups<RoleLink>(usbLinks, [](const RoleLink& l) { return l.link.usb->controllerId; });
    for (const auto& group : groups) {
        if (group.size() < 2) continue;
        QStringList roles;
        bool card = false, other = false;
        for (const RoleLink& l : group) {
            roles.append(l.role);
            (l.isCard() ? card : other) = true;
        }
        out.push_back(Advice{AdviceKind::info, roles.join(", ") + " share one controller (" +
                                                   group.front().link.usb->controllerName +
                                                   QStringLiteral(") \u2014 they split its bandwidth.")});
        // The tip is for a card that shares with at least one other drive; two destinations on one
        // controller get just the info line.
        if (!(card && other)) continue;
        const QString controller = group.front().link.usb->controllerId.toLower();
        QStringList elsewhere;
        for (size_t i = 0; i < ports.freeFast.size(); ++i)
            if (ports.freeFast[i].controllerId.toLower() != controller) elsewhere.append(ports.freeFastNames[int(i)]);
        if (!elsewhere.isEmpty()) {
            out.push_back(Advice{AdviceKind::tip,
                                 QStringLiteral("Put the reader and the destination drives on different controllers "
                                                "\u2014 free fast ports on another controller: ") +
                                     elsewhere.join(", ") + "."});
        }
    }
}

void sharedHubs(const std::vector<RoleLink>& links, std::vector<Advice>& out)
{
    // One hub on the way to one or more drives; depth is the smallest position at which it occurs
    // in a drive's hub list, and roles holds each role once.
    struct Entry {
        UsbHubRef hub;
        int depth = 0;
        QStringList roles;
        int seen = 0;
    };
    std::vector<Entry> entries;
    // Maps a lower-case hub id to a position in entries; a position stays right when push_back
    // moves the elements.
    QMap<QString, size_t> index;
    for (const RoleLink& l : links) {
        if (!l.link.usb) continue;
        const auto& hubs = l.link.usb->hubs;
        for (int depth = 0; depth < int(hubs.size()); ++depth) {
            const QString key = hubs[size_t(depth)].instanceId.toLower();
            auto it = index.constFind(key);
            if (it == index.cend()) {
                index.insert(key, entries.size());
                entries.push_back(Entry{hubs[size_t(depth)], depth, {}, int(entries.size())});
                it = index.constFind(key);
            }
            Entry& e = entries[*it];
            e.depth = std::min(e.depth, depth);
            if (!e.roles.contains(l.role)) e.roles.append(l.role);
        }
    }
    std::vector<Entry> shared;
    // Two different roles are needed; two links under one role do not make a hub shared.
    for (const Entry& e : entries)
        if (e.roles.size() >= 2) shared.push_back(e);
    std::stable_sort(shared.begin(), shared.end(), [](const Entry& a, const Entry& b) { return a.depth < b.depth; });
    QSet<QString> keys;
    for (const Entry& e : shared) {
        // For one set of roles just the hub with the smallest depth is reported. If Card and
        // Destination 1 share hubs at depths 0 and 1, the second has the same key and is skipped.
        const QString key = e.roles.join(", ");
        if (keys.contains(key)) continue;
        keys.insert(key);
        out.push_back(Advice{AdviceKind::info, key + " share one hub (" + e.hub.name +
                                                   QStringLiteral(") \u2014 they split its link.")});
    }
}

void speeds(const std::vector<RoleLink>& links, const MeasuredSpeeds& measured, std::vector<Advice>& out)
{
    if (!measured || measured->isEmpty()) return;
    std::vector<std::pair<RoleLink, double>> values;
    for (const RoleLink& l : links)
        if (measured->contains(l.role)) values.push_back({l, measured->value(l.role)});
    if (values.empty()) return;
    size_t slowest = 0;
    // The whole setup runs at the pace of its slowest measured drive; on a tie the first one is
    // named.
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i].second < values[slowest].second) slowest = i;
    out.push_back(Advice{AdviceKind::info, "Estimated offload speed with this setup: " + mbps(values[slowest].second) +
                                               " MB/s (limited by " + who(values[slowest].first) + ")."});
    for (const auto& [l, value] : values) {
        if (!l.link.usb) continue;
        const UsbLinkSpeed s = l.link.usb->link;
        if (s != UsbLinkSpeed::superSpeed && s != UsbLinkSpeed::superPlus) continue;
        const double ceiling = s == UsbLinkSpeed::superSpeed ? 450 : 1000;
        // Reported when the drive reaches less than half the link's ceiling: over superSpeed, 200
        // is below 225 and gets the line, 300 does not.
        if (value < ceiling / 2) {
            out.push_back(Advice{AdviceKind::info, who(l) + ": the link can do ~" + mbps(ceiling) +
                                                       " MB/s, the drive itself gives " + mbps(value) +
                                                       QStringLiteral(" MB/s \u2014 the drive is the limit, not the port.")});
        }
    }
}

} // namespace

std::vector<Advice> advise(const std::vector<RoleLink>& links, const std::vector<UsbConnector>& connectors,
                           const MeasuredSpeeds& measuredMBps, const PortNames& portNames)
{
    // Built first because slowLinks, sharedControllers and the closing tips all read it.
    const PortLists ports = portLists(connectors, portNames);
    std::vector<Advice> out;
    slowLinks(links, connectors, ports, portNames, out);
    sharedControllers(links, ports, out);
    sharedHubs(links, out);
    speeds(links, measuredMBps, out);
    if (!ports.freeFastNames.isEmpty())
        out.push_back(Advice{AdviceKind::tip, "Free fast ports: " + ports.freeFastNames.join(", ") + "."});
    if (!ports.usb2OnlyNames.isEmpty()) {
        out.push_back(Advice{AdviceKind::tip,
                             "USB 2.0 only ports \u2014 do not use them for offloads (fine for a keyboard or mouse): " +
                                 ports.usb2OnlyNames.join(", ") + "."});
    }
    return stable(out);
}

std::vector<Advice> stable(const std::vector<Advice>& list)
{
    std::vector<Advice> out = list;
    // Relies on the enum's numbers, warning 0, info 1 and tip 2; a plain sort could shuffle advice
    // of one kind.
    std::stable_sort(out.begin(), out.end(), [](const Advice& a, const Advice& b) { return int(a.kind) < int(b.kind); });
    return out;
}

} // namespace Advisor
} // namespace tarvo
