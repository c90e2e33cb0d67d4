// Drive links and setup advice: fake machines (a table of trees → links and advice), the bus
// rules, the records' JSON and texts, and the advisor's rules on hand-made links.

#include "hardware/FakeSysfs.h"
#include "hardware/Machines.h"
#include "hardware/Printers.h"

#include "foundation/Json.h"
#include "hardware/Advisor.h"
#include "hardware/DriveLinks.h"
#include "hardware/SysfsRegistry.h"
#include "hardware/UsbScanner.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace tarvo;
using tarvotest::FakeSysfs;
using tarvotest::Machine;

namespace {

// What one drive of a fake machine must resolve to. Entries stand in the order of the devices that
// buildMachine returns, because the test pairs drives, volumes, roles and expectations by index
// alone.
struct ExpectedLink {
    QString role;
    QString describe;       // DriveLink::describe with the machine's connectors
    // For a drive behind a hub this is the hub's own id and port, as in "loc:02100000#1", while
    // the controller id stays that of the machine's controller.
    QString connectorId;
    // Kept apart from the number after '#' in the id, since the two can differ: the card reader
    // sits on a connector whose id ends in #7 but is shown as port 3.
    int64_t connectorPort;
    std::optional<bool> connectorUsb3;
    bool uasp;
    QStringList hubs;
};

// One fake machine with all it must yield. `roles` needs an entry for every device, and the keys
// of `measured` must be spelled like the roles, as that is how a speed finds its drive.
struct MachineRow {
    const char* name;
    Machine machine;
    QStringList roles;
    MeasuredSpeeds measured;
    std::vector<ExpectedLink> links;
    // The complete list in its final order, so a missing, extra or reordered piece of advice fails
    // the row.
    QStringList advice;     // "<kind> <text>"
};

// The kind goes in front of the text so that comparing plain strings checks both. Whatever is
// neither warning nor info comes out as "tip".
QString kindText(AdviceKind k)
{
    return k == AdviceKind::warning ? "warning" : k == AdviceKind::info ? "info" : "tip";
}

const QString c14 = tarvotest::controller14;
// These prefixes are expected just in the card reader row, where ports of two controllers are
// listed and a bare "port 1" would be ambiguous. The other two rows expect port labels without a
// controller.
const QString ctl1 = QStringLiteral("USB controller xHCI Host Controller (1) \u00B7 ");
const QString ctl2 = QStringLiteral("USB controller xHCI Host Controller (2) \u00B7 ");

// Adding a row here also means raising the end of the range in INSTANTIATE_TEST_SUITE_P, since the
// tests pick rows by index.
std::vector<MachineRow> machineRows()
{
    // The card reader row shows most of the speed rules at once. Of 85 and 420 MB/s the smaller
    // gives the estimate, 85, limited by the card. 85 is also less than half of the link's 450, so
    // the drive is named as the limit, while 420 is not and gets no such note. Its first tip lists
    // free ports on the second controller only, the last one free ports on both.
    return {
        {"hub with two disks", Machine::hubWithTwoDisks, {"Destination 1", "Destination 2"}, std::nullopt,
         {{"Destination 1", "Samsung Portable SSD T7 \u2014 USB 3 (5 Gb/s), port 1 \u203A 1", "loc:02100000#1", 1, true,
           true, {"loc:02100000"}},
          {"Destination 2", "WD Elements 25A3 \u2014 USB 3 (5 Gb/s), port 1 \u203A 2", "loc:02100000#2", 2, true, false,
           {"loc:02100000"}}},
         {"info Destination 1, Destination 2 share one controller (USB controller xHCI Host Controller) \u2014 they "
          "split its bandwidth.",
          "info Destination 1, Destination 2 share one hub (USB3.2 Hub) \u2014 they split its link.",
          "tip Free fast ports: port 1 \u203A 3 USB 3, port 1 \u203A 4 USB 3, port 2 USB-C, port 3 USB 3."}},
        {"USB 3 disk on a USB 2 port", Machine::usb3DiskOnUsb2Port, {"Destination 1"}, std::nullopt,
         {{"Destination 1", "LaCie Rugged SSD \u2014 USB 2.0 (480 Mb/s), port 4", c14 + "#4", 4, false, true, {}}},
         {"warning Destination 1 LaCie Rugged SSD: supports USB 3 (5 Gb/s), but is in a USB 2.0 only port (port 4) "
          "\u2014 move it to a USB 3 port: port 1 USB 3, port 2 USB-C, port 3 USB 3.",
          "tip Free fast ports: port 1 USB 3, port 2 USB-C, port 3 USB 3."}},
        {"card reader beside a destination", Machine::cardReader, {"Card", "Destination 1"},
         QMap<QString, double>{{"Card", 85}, {"Destination 1", 420}},
         {{"Card", "Generic SD/MMC Reader \u2014 USB 3 (5 Gb/s), " + ctl1 + "port 3", c14 + "#7", 3, true, false, {}},
          {"Destination 1", "Samsung Portable SSD T7 \u2014 USB 3 (5 Gb/s), " + ctl1 + "port 1", c14 + "#5", 1, true,
           true, {}}},
         {"info Card, Destination 1 share one controller (USB controller xHCI Host Controller) \u2014 they split its "
          "bandwidth.",
          "info Estimated offload speed with this setup: 85 MB/s (limited by Card Generic SD/MMC Reader).",
          "info Card Generic SD/MMC Reader: the link can do ~450 MB/s, the drive itself gives 85 MB/s \u2014 the drive "
          "is the limit, not the port.",
          "tip Put the reader and the destination drives on different controllers \u2014 free fast ports on another "
          "controller: " + ctl2 + "port 1 USB 3.",
          "tip Free fast ports: " + ctl1 + "port 2 USB-C, " + ctl2 + "port 1 USB 3."}},
    };
}

} // namespace

class MachineTable : public ::testing::TestWithParam<int> {};

// Builds the row's device tree on disk, reads it into a registry, resolves each mounted volume to
// its link and feeds all links to the advisor together, because the sharing rules compare drives
// with each other.
TEST_P(MachineTable, LinksAndAdviceOfTheFakeMachine)
{
    // Copied, not bound to a reference: the vector is a temporary that is gone at the end of this
    // statement.
    const MachineRow row = machineRows()[size_t(GetParam())];
    SCOPED_TRACE(row.name);
    tarvotest::TempDir tmp;
    FakeSysfs sys(tmp.path() + "/sys");
    const QStringList devices = tarvotest::buildMachine(sys, row.machine);
    QStringList volumes;
    for (int i = 0; i < devices.size(); ++i) volumes.append("VOL" + QString::number(i + 1));
    const SystemRoots roots = tarvotest::mountAll(sys.root(), tmp.path() + "/media", devices, volumes);

    const auto live = SysfsRegistry::read(sys.root());
    // The registry goes through real JSON text and back, so a property lost or changed in a
    // recording shows up as a wrong link or wrong advice in the second pass of the loop below.
    const auto recorded = IORegistry::fromJson(*Json::parseObject(Json::compact(live->toJson())));
    // Both registries must meet the same expectations. The braced list compiles only while the two
    // variables have the same type.
    for (const auto& registry : {live, recorded}) {
        // Scanned from the same registry as the links, so that connector ids in the links can be
        // matched to the port labels that describe prints.
        const std::vector<UsbConnector> connectors = UsbScanner::scan(registry).connectors();
        std::vector<RoleLink> links;
        // Has to come before the loop, which indexes row.links by device; a mismatch ends the test
        // here instead of reading past the end.
        ASSERT_EQ(row.links.size(), size_t(devices.size()));
        for (int i = 0; i < devices.size(); ++i) {
            const QString root = tmp.path() + "/media/" + volumes[i];
            // The path is passed with a trailing slash and the link's root is expected without it.
            const DriveLink link = DriveLinks::resolve(root + "/", roots, registry);
            const ExpectedLink& want = row.links[size_t(i)];
            EXPECT_EQ(link.root, root);
            EXPECT_EQ(link.bus, StorageBus::usb);
            EXPECT_EQ(link.describe(connectors, std::nullopt), want.describe);
            // Fatal on purpose: the lines below dereference link.usb.
            ASSERT_TRUE(link.usb);
            EXPECT_EQ(link.usb->connectorId, want.connectorId);
            EXPECT_EQ(link.usb->connectorPort, want.connectorPort);
            EXPECT_EQ(link.usb->connectorUsb3, want.connectorUsb3);
            EXPECT_EQ(link.usb->uasp, want.uasp);
            EXPECT_EQ(link.usb->controllerId, c14);
            QStringList hubs;
            for (const auto& h : link.usb->hubs) hubs.append(h.instanceId);
            EXPECT_EQ(hubs, want.hubs);
            links.push_back(RoleLink{row.roles[i], link});
        }
        QStringList advice;
        for (const Advice& a : Advisor::advise(links, connectors, row.measured, std::nullopt))
            advice.append(kindText(a.kind) + " " + a.text);
        EXPECT_EQ(advice, row.advice);
    }
}

// The end is exclusive, so this runs rows 0, 1 and 2. It must equal the number of rows: too small
// skips rows silently, too large indexes past the vector.
INSTANTIATE_TEST_SUITE_P(Trees, MachineTable, ::testing::Range(0, 3));

// Covers what resolve gives when there is no USB link to find: network mounts, a pseudo file
// system, internal disks and a path that does not exist.
TEST(DriveLinks, PathsWithoutAUsbDisk)
{
    tarvotest::TempDir tmp;
    FakeSysfs sys(tmp.path() + "/sys");
    sys.otherDisk("0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", 8, 0, "ATA", "Internal SSD");
    // No vendor is given here, so the product is the model alone, whereas the disk above yields
    // vendor and model joined, "ATA Internal SSD".
    sys.otherDisk("0000:00:1d.0/nvme/nvme0", "nvme0n1", 259, 0, QString(), "Fast NVMe");
    QDir().mkpath(tmp.path() + "/media/share");
    QDir().mkpath(tmp.path() + "/media/blank");
    QDir().mkpath(tmp.path() + "/media/pseudo");
    // The extra mounts below are plain folders in the temporary directory, so their mount lines
    // must carry the device number that stat reports for it. As all three share that number, only
    // the mount point tells them apart.
    struct stat st {};
    ::stat(QFile::encodeName(tmp.path()).constData(), &st);
    const QString dev = QString("%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
    // Lines in the format of Linux mountinfo, where the file system type and the source follow the
    // lone dash. There a space is written as \040, so the nfs4 source decodes to a single blank.
    // Both values go into one arg call, which substitutes in a single pass; chained calls would
    // also replace a "%1" that happened to be in the path.
    const QString extra = QString("200 1 %1 / %2/media/share rw - cifs //server/film rw\n"
                                  "201 1 %1 / %2/media/blank rw - nfs4 \\040 rw\n"
                                  "202 1 %1 / %2/media/pseudo rw - tmpfs tmpfs rw\n")
                              .arg(dev, tmp.path());
    const SystemRoots roots = tarvotest::mountAll(sys.root(), tmp.path() + "/media", {"sda1", "nvme0n11"},
                                                  {"internal", "nvme"}, extra);
    const auto reg = SysfsRegistry::read(sys.root());
    // Resolves afresh on each call, and without the trailing slash used in the machine table.
    const auto at = [&](const QString& name) { return DriveLinks::resolve(tmp.path() + "/media/" + name, roots, reg); };

    EXPECT_EQ(at("share").bus, StorageBus::network);
    EXPECT_EQ(at("share").product, "//server/film");
    // A network source that is blank once decoded is no usable name, so the mount's own path
    // stands in as the product.
    EXPECT_EQ(at("blank").product, tmp.path() + "/media/blank");
    EXPECT_EQ(at("pseudo").bus, StorageBus::unknown);
    // For tmpfs the source is not taken as a name, although the mount line has one; only the
    // network mounts above use it.
    EXPECT_EQ(at("pseudo").product, "");
    EXPECT_EQ(at("internal").bus, StorageBus::sata);
    EXPECT_EQ(at("internal").product, "ATA Internal SSD");
    EXPECT_EQ(at("internal").describe(std::nullopt, std::nullopt), "ATA Internal SSD \u2014 SATA");
    EXPECT_EQ(at("nvme").bus, StorageBus::nvme);
    EXPECT_EQ(at("nvme").product, "Fast NVMe");
    // A path that was never created gives a link with an unknown bus and the path as asked, not an
    // exception.
    const DriveLink gone = DriveLinks::resolve(tmp.path() + "/missing", roots, reg);
    EXPECT_EQ(gone.root, tmp.path() + "/missing");
    EXPECT_EQ(gone.bus, StorageBus::unknown);
}

// The protocol text decides in most rows. For PCI-Express the class names choose between NVMe,
// Thunderbolt and other, and a USB device on the way overrides Thunderbolt, as for a USB disk
// behind a Thunderbolt dock.
TEST(DriveLinks, BusRules)
{
    const struct {
        // No protocol at all gives unknown, while a protocol that is present but not recognised,
        // such as "FireWire", gives other.
        std::optional<QString> protocol;
        QStringList classes;
        bool usbDevice;
        StorageBus bus;
    } rows[] = {
        {"USB", {}, false, StorageBus::usb},
        {"PCI-Express", {"IONVMeController"}, false, StorageBus::nvme},
        {"pci-express", {"Other"}, false, StorageBus::other},
        {"PCI-Express", {"IOThunderboltPCIDevice"}, false, StorageBus::thunderbolt},
        {"PCI-Express", {"IOThunderboltPCIDevice"}, true, StorageBus::usb},
        {"Disk Image", {}, false, StorageBus::virtual_},
        {std::nullopt, {}, false, StorageBus::unknown},
        {"Serial ATA", {}, false, StorageBus::sata},
        {"Secure Digital", {}, false, StorageBus::sd},
        {"SAS", {}, false, StorageBus::sas},
        {"Parallel SCSI", {}, false, StorageBus::scsi},
        {"FireWire", {}, false, StorageBus::other},
    };
    for (const auto& r : rows)
        EXPECT_EQ(DriveLinks::busFrom(r.protocol, r.classes, r.usbDevice), r.bus) << r.protocol.value_or("-").toStdString();
    EXPECT_EQ(StorageBuses::label(StorageBus::mmc), "SD reader");
    EXPECT_EQ(StorageBuses::label(StorageBus::sd), "SD reader");
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas in the initialiser would split the macro's arguments.
    EXPECT_EQ((DriveLink{"/m", StorageBus::usb, "", std::nullopt}.connection(std::nullopt, std::nullopt)), "USB (port unknown)");
    EXPECT_EQ((DriveLink{"/m", StorageBus::network, "", std::nullopt}.connection(std::nullopt, std::nullopt)), "network drive");
}

namespace {

// Hand-made link for the advisor tests. The connector id must end in '#' and a number, because the
// port shown in the texts is taken from it.
UsbLink usbLinkOf(const QString& controller, const QString& connector, UsbLinkSpeed link, UsbLinkSpeed capable,
                  std::optional<bool> connectorUsb3, std::vector<UsbHubRef> hubs = {})
{
    UsbLink l;
    l.controllerId = controller;
    l.controllerName = "USB controller " + controller;
    l.connectorId = connector;
    // Takes what follows the last '#': "/c#4" gives 4. Text that is not a number would give 0.
    l.connectorPort = connector.section('#', -1).toLongLong();
    l.port = l.connectorPort;
    l.link = link;
    l.capable = capable;
    l.connectorUsb3 = connectorUsb3;
    l.hubs = std::move(hubs);
    return l;
}

// Without a USB link the drive becomes a SATA one, which has no controller, hub or link speed for
// the advisor to reason about. An empty product leaves just the role in the advice texts.
RoleLink roleLink(const QString& role, const QString& product, std::optional<UsbLink> usb, const QString& root = "/media/x")
{
    return RoleLink{role, DriveLink{root, usb ? StorageBus::usb : StorageBus::sata, product, usb}};
}

// The device is left unset, and that is what makes the port count as free.
UsbConnector freePort(const QString& id, const QString& controller, const QString& label, std::optional<bool> usb3)
{
    UsbConnector c;
    c.id = id;
    c.controllerId = controller;
    c.label = label;
    c.supportsUsb3 = usb3;
    c.userVisible = true;
    return c;
}

// Gives the same "<kind> <text>" form as the advice column of the machine table.
QStringList texts(const std::vector<Advice>& list)
{
    QStringList out;
    for (const auto& a : list) out.append(kindText(a.kind) + " " + a.text);
    return out;
}

} // namespace

// Optional values are left out of the JSON when unset, and a null reads back like a missing key.
// Required ones are strict: a link without "hubs" or a drive with an unknown bus name throws
// RecordDecodeError.
TEST(DriveLinks, RecordsJsonAndTexts)
{
    UsbLink l = usbLinkOf("/c", "/c#3", UsbLinkSpeed::unknown, UsbLinkSpeed::unknown, std::nullopt);
    QJsonObject o = l.toJson();
    EXPECT_FALSE(o.contains("connectorUsb3"));
    EXPECT_EQ(UsbLink::fromJson(o), l);
    o.insert("connectorUsb3", QJsonValue::Null);
    EXPECT_EQ(UsbLink::fromJson(o).connectorUsb3, std::nullopt);
    o.remove("hubs");
    EXPECT_THROW(UsbLink::fromJson(o), RecordDecodeError);
    const DriveLink d{"/media/x", StorageBus::usb, "", l};
    EXPECT_EQ(d.connection(std::nullopt, std::nullopt), "unknown, port 3");
    // With an empty product, describe falls back to the connection text alone, with no leading
    // dash.
    EXPECT_EQ(d.describe(std::nullopt, std::nullopt), "unknown, port 3");
    EXPECT_EQ(DriveLink::fromJson(d.toJson()), d);
    QJsonObject bad = d.toJson();
    // "firewire" is no bus name in a record, even though busFrom accepts a FireWire protocol and
    // files it under other.
    bad.insert("bus", "firewire");
    EXPECT_THROW(DriveLink::fromJson(bad), RecordDecodeError);
    EXPECT_FALSE((DriveLink{"/", StorageBus::sata, "", std::nullopt}.toJson().contains("usb")));
}

TEST(PortLabels, ListRowShowsDeviceAndDrives)
{
    UsbConnector c = freePort("h#2", "/c", "port 2", true);
    // A Type-C port is labelled "USB-C" in place of "USB 3", although it supports USB 3 as well.
    c.typeC = true;
    EXPECT_EQ(PortLabels::listRow(c, {}, std::nullopt, 14), "port 2 USB-C   free");
    c.device = UsbDevice{"loc:1", 0, 0, "Portable SSD", UsbLinkSpeed::superPlus, UsbLinkSpeed::superPlus, {}};
    const UsbLink on = usbLinkOf("/c", "h#2", UsbLinkSpeed::superPlus, UsbLinkSpeed::superPlus, true);
    // Three cases in one list: a folder name that differs from the role gets the role in brackets,
    // a folder named like its role is printed once, and a drive without a USB link is left out
    // because it is not on this connector.
    const std::vector<RoleLink> drives{roleLink("Destination 1", "", on, "/media/u/DEST1"),
                                       roleLink("A", "", on, "/media/u/A"), roleLink("B", "", std::nullopt)};
    EXPECT_EQ(PortLabels::listRow(c, drives, std::nullopt, 14),
              "port 2 USB-C   Portable SSD \u2014 USB 3 (10 Gb/s or more)  \u2190 DEST1 (Destination 1), A");
}

// A drive running below its capability is explained by what is known of its port: a USB 3 port
// points to the cable, a USB 2.0 port to moving the drive, and an unknown port to trying both.
TEST(Advisor, SlowLinkWarnings)
{
    const std::vector<UsbConnector> ports{freePort("/c#1", "/c", "port 1", true), freePort("/c#2", "/c", "port 2", true),
                                          freePort("/c#4", "/c", "port 4", false)};
    // Returns only the first text, which is the warning, since warnings sort ahead of the other
    // kinds. It needs at least one piece of advice to exist.
    const auto warn = [&](std::optional<bool> connectorUsb3, const QString& on) {
        const auto l = usbLinkOf("/c", on, UsbLinkSpeed::high, UsbLinkSpeed::superSpeed, connectorUsb3);
        return texts(Advisor::advise({roleLink("Destination 1", "SSD", l)}, ports, std::nullopt, std::nullopt)).first();
    };
    EXPECT_EQ(warn(true, "/c#1"), "warning Destination 1 SSD: supports USB 3 (5 Gb/s), but the link runs at USB 2.0 "
                                  "(480 Mb/s) \u2014 probably a USB 2.0 cable or a bad contact; try another cable or port.");
    // Port 4 is free in the list too but is not offered, being USB 2.0 only.
    EXPECT_EQ(warn(false, "/c#4"), "warning Destination 1 SSD: supports USB 3 (5 Gb/s), but is in a USB 2.0 only port "
                                   "(port 4) \u2014 move it to a USB 3 port: port 1 USB 3, port 2 USB 3.");
    // Port 2 is missing from the suggestions because the drive is already in it, leaving port 1.
    EXPECT_EQ(warn(std::nullopt, "/c#2"), "warning Destination 1 SSD: supports USB 3 (5 Gb/s), but the link runs at "
                                          "USB 2.0 (480 Mb/s) (port 2) \u2014 try another cable or a USB 3 port: port 1 USB 3.");
    // With no connectors known, the sentence ends without a list of ports. The port number still
    // appears, as it comes from the link itself.
    const auto noFree = usbLinkOf("/c", "/c#4", UsbLinkSpeed::high, UsbLinkSpeed::superSpeed, false);
    EXPECT_EQ(texts(Advisor::advise({roleLink("Destination 1", "", noFree)}, {}, std::nullopt, std::nullopt)),
              QStringList{"warning Destination 1: supports USB 3 (5 Gb/s), but is in a USB 2.0 only port (port 4) "
                          "\u2014 move it to a USB 3 port."});
    const auto fine = usbLinkOf("/c", "/c#1", UsbLinkSpeed::superSpeed, UsbLinkSpeed::superSpeed, true);
    // A drive of unknown capability gets no warning even at USB 2.0 speed. It is on another
    // controller than the first drive so that no sharing note is added either.
    const auto unknown = usbLinkOf("/d", "/d#1", UsbLinkSpeed::high, UsbLinkSpeed::unknown, true);
    EXPECT_TRUE(Advisor::advise({roleLink("A", "", fine), roleLink("B", "", unknown)}, {}, std::nullopt, std::nullopt).empty());
}

TEST(Advisor, SharedControllersSkipUnreadControllers)
{
    const auto on = [](const QString& controller, const QString& port) {
        return usbLinkOf(controller, controller + "#" + port, UsbLinkSpeed::superSpeed, UsbLinkSpeed::superSpeed, true);
    };
    // The id is in upper case and belongs to neither drive's controller, so this port can be
    // offered as the way to separate reader and destination.
    const std::vector<UsbConnector> ports{freePort("/b#1", "/B", "port 9", true)};
    // Two destinations on one controller: the note, no tip. Ids differing only in case are one.
    EXPECT_EQ(texts(Advisor::advise({roleLink("Destination 1", "", on("/a", "1")), roleLink("Destination 2", "", on("/A", "2"))},
                                    {}, std::nullopt, std::nullopt)),
              QStringList{"info Destination 1, Destination 2 share one controller (USB controller /a) \u2014 they split its bandwidth."});
    // The sharing note comes first, so mid(1, 1) picks the second text, the tip. If there were
    // fewer texts it would return an empty list and the comparison would fail cleanly.
    EXPECT_EQ(texts(Advisor::advise({roleLink("Card", "", on("/a", "1")), roleLink("Destination 1", "", on("/a", "2"))},
                                    ports, std::nullopt, std::nullopt))
                  .mid(1, 1),
              QStringList{"tip Put the reader and the destination drives on different controllers \u2014 free fast "
                          "ports on another controller: port 9 USB 3."});
    // Drives whose controller could not be read never count as sharing one.
    EXPECT_TRUE(Advisor::advise({roleLink("Card", "", on("", "1")), roleLink("Destination 1", "", on("", "2"))}, {},
                                std::nullopt, std::nullopt)
                    .empty());
}

TEST(Advisor, SharedHubsAreReportedAtTheNearestHub)
{
    // A drive's hub list runs from the nearest hub outwards: A and B hang on hub one, which hangs
    // on hub two, and C is plugged straight into hub two.
    const UsbHubRef hub1{"loc:1", "Hub one"}, hub2{"loc:2", "Hub two"};
    // The controller id is empty so that the drives do not also count as sharing a controller,
    // which would add a note to each expectation.
    const auto via = [](std::vector<UsbHubRef> hubs) {
        return usbLinkOf("", "x#1", UsbLinkSpeed::superSpeed, UsbLinkSpeed::superSpeed, true, std::move(hubs));
    };
    const RoleLink a = roleLink("A", "", via({hub1, hub2})), b = roleLink("B", "", via({hub1, hub2})),
                   c = roleLink("C", "", via({hub2}));
    // Hub two is reported as well because C joins the group there; its set of drives differs from
    // that of hub one.
    EXPECT_EQ(texts(Advisor::advise({a, b, c}, {}, std::nullopt, std::nullopt)),
              QStringList({"info A, B share one hub (Hub one) \u2014 they split its link.",
                           "info A, B, C share one hub (Hub two) \u2014 they split its link."}));
    // Starting with C puts hub two first, so the notes follow the order in which the drives lead
    // to their hubs, and the names follow the order of the list.
    EXPECT_EQ(texts(Advisor::advise({c, a, b}, {}, std::nullopt, std::nullopt)),
              QStringList({"info C, A, B share one hub (Hub two) \u2014 they split its link.",
                           "info A, B share one hub (Hub one) \u2014 they split its link."}));
    // Both hubs are shared by the same two drives, so one note at the nearest hub is enough.
    EXPECT_EQ(texts(Advisor::advise({a, b}, {}, std::nullopt, std::nullopt)),
              QStringList{"info A, B share one hub (Hub one) \u2014 they split its link."});
}

TEST(Advisor, MeasuredSpeeds)
{
    const auto ss = usbLinkOf("", "x#1", UsbLinkSpeed::superSpeed, UsbLinkSpeed::superSpeed, true);
    // Without USB links there is no link ceiling to compare with, which leaves only the estimate.
    const std::vector<RoleLink> links{roleLink("Card", "Reader", std::nullopt), roleLink("Destination 1", "", std::nullopt),
                                      roleLink("Destination 2", "", std::nullopt)};
    // The lowest of 120, 95 and 95 is the estimate, and of the two destinations tied at 95 the
    // earlier one is named.
    EXPECT_EQ(texts(Advisor::advise(links, {}, QMap<QString, double>{{"Card", 120}, {"Destination 1", 95}, {"Destination 2", 95}},
                                    std::nullopt)),
              QStringList{"info Estimated offload speed with this setup: 95 MB/s (limited by Destination 1)."});
    const auto limit = [&](double mbps) {
        return texts(Advisor::advise({roleLink("Destination 1", "SSD", ss)}, {}, QMap<QString, double>{{"Destination 1", mbps}},
                                     std::nullopt));
    };
    // The boundary is half the link's 450 MB/s, which is 225. At 224 the drive is blamed and its
    // note follows the estimate, making two texts; at exactly 225 only the estimate remains.
    EXPECT_EQ(limit(224).size(), 2);
    EXPECT_EQ(limit(224)[1], "info Destination 1 SSD: the link can do ~450 MB/s, the drive itself gives 224 MB/s \u2014 "
                             "the drive is the limit, not the port.");
    EXPECT_EQ(limit(225).size(), 1);
    // An empty map gives no estimate, rather than one of 0 MB/s.
    EXPECT_TRUE(Advisor::advise({roleLink("Destination 1", "SSD", ss)}, {}, QMap<QString, double>{}, std::nullopt).empty());
}

TEST(Advisor, StableOrderAndJson)
{
    const std::vector<Advice> mixed{{AdviceKind::tip, "t1"}, {AdviceKind::info, "i1"}, {AdviceKind::warning, "w1"},
                                    {AdviceKind::tip, "t2"}, {AdviceKind::info, "i2"}};
    // Kinds are ordered warning, info, tip, and within a kind the incoming order is kept: t1 stays
    // before t2 though other advice stood between them.
    EXPECT_EQ(texts(Advisor::stable(mixed)), QStringList({"warning w1", "info i1", "info i2", "tip t1", "tip t2"}));
    // A number that matches no kind is refused instead of being read as some default.
    EXPECT_THROW(Advice::fromJson(QJsonObject{{"kind", 3}, {"text", "x"}}), RecordDecodeError);
    EXPECT_EQ(Advice::fromJson(Advice{AdviceKind::tip, "x"}.toJson()), (Advice{AdviceKind::tip, "x"}));
    // A card role may carry a number, and the comparison is case-sensitive: "card" in lower case
    // is not one.
    EXPECT_TRUE(RoleLink::isCardRole("Karta 2"));
    EXPECT_FALSE(RoleLink::isCardRole("card"));
    EXPECT_EQ(RoleLink::destination(12), "Destination 12");
}
