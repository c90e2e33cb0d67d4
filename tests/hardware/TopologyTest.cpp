// USB speeds, the registry entry, the topology records, port labels, connector pairing and the
// registry scan over fake sysfs trees and a recorded registry.

#include "hardware/FakeSysfs.h"
#include "hardware/Machines.h"
#include "hardware/Printers.h"

#include "foundation/Json.h"
#include "hardware/Connectors.h"
#include "hardware/IORegistry.h"
#include "hardware/PortLabels.h"
#include "hardware/SysfsRegistry.h"
#include "hardware/UsbScanner.h"
#include "hardware/UsbSpeeds.h"
#include "hardware/UsbTopology.h"
#include "support/TestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tarvo;
using tarvotest::FakeSysfs;
using tarvotest::Machine;

namespace {

// Joins the default labels in connector order, so that one list comparison checks the wording, the
// count and the order together.
QStringList labels(const std::vector<UsbConnector>& connectors)
{
    QStringList out;
    for (const auto& c : connectors) out.append(c.defaultLabel());
    return out;
}

} // namespace

// link() takes a rate in bits per second and a numeric speed code, both optional; capability()
// takes the USB version in BCD and the link the device runs at.
TEST(UsbSpeeds, LinkAndCapabilityRules)
{
    using S = UsbLinkSpeed;
    // The bounds are inclusive from below: exactly 5 Gb/s is superSpeed, and one bit per second
    // less falls back to high.
    EXPECT_EQ(UsbSpeeds::link(5'000'000'000ULL, std::nullopt), S::superSpeed);
    EXPECT_EQ(UsbSpeeds::link(4'999'999'999ULL, std::nullopt), S::high);
    EXPECT_EQ(UsbSpeeds::link(10'000'000'000ULL, std::nullopt), S::superPlus);
    EXPECT_EQ(UsbSpeeds::link(11'999'999ULL, std::nullopt), S::low);
    // A rate of zero counts as no rate, so the code decides: 2 gives high.
    EXPECT_EQ(UsbSpeeds::link(0ULL, 2), S::high);
    EXPECT_EQ(UsbSpeeds::link(std::nullopt, 5), S::superPlus);
    // Codes outside the known range, above or below, end as unknown instead of being clamped to
    // the nearest speed.
    EXPECT_EQ(UsbSpeeds::link(std::nullopt, 6), S::unknown);
    EXPECT_EQ(UsbSpeeds::link(std::nullopt, -1), S::unknown);
    EXPECT_EQ(UsbSpeeds::link(std::nullopt, std::nullopt), S::unknown);
    EXPECT_EQ(UsbSpeeds::capability(0x210, S::high), S::high);
    // The version can raise the answer above the link: a 3.20 device running at high is still
    // capable of superSpeed, which is how a fast disk on a slow port shows up.
    EXPECT_EQ(UsbSpeeds::capability(0x320, S::high), S::superSpeed);
    EXPECT_EQ(UsbSpeeds::capability(0x110, S::unknown), S::full);
    EXPECT_EQ(UsbSpeeds::capability(std::nullopt, S::unknown), S::unknown);
    // The version does not pull the answer below the link: a device that reports 2.00 but runs at
    // superSpeed stays superSpeed.
    EXPECT_EQ(UsbSpeeds::capability(0x200, S::superSpeed), S::superSpeed);
    // A negative version is treated as a very old one and gives full; a version that is absent,
    // with no known link, gives unknown.
    EXPECT_EQ(UsbSpeeds::capability(-5, S::unknown), S::full);
    EXPECT_EQ(UsbSpeeds::label(S::low), "USB 1.0 (1.5 Mb/s)");
    EXPECT_EQ(UsbSpeeds::label(S::full), "USB 1.1 (12 Mb/s)");
    EXPECT_EQ(UsbSpeeds::practicalMBps(S::superSpeed), 450);
}

// Sysfs gives speeds as text in Mb/s. Each row goes through sysfsBitsPerSecond and then link()
// with no speed code to fall back on, so text that cannot be read has to come out as unknown.
TEST(UsbSpeeds, SysfsSpeedAndVersionTexts)
{
    const struct {
        const char* speed;
        UsbLinkSpeed expected;
    } rows[] = {{"1.5", UsbLinkSpeed::low}, {"12", UsbLinkSpeed::full}, {"480", UsbLinkSpeed::high},
                {"5000", UsbLinkSpeed::superSpeed}, {"10000", UsbLinkSpeed::superPlus},
                {"20000", UsbLinkSpeed::superPlus}, {"", UsbLinkSpeed::unknown}, {"fast", UsbLinkSpeed::unknown}};
    for (const auto& r : rows)
        EXPECT_EQ(UsbSpeeds::link(UsbSpeeds::sysfsBitsPerSecond(r.speed), std::nullopt), r.expected) << r.speed;
    // The text may be padded with a space in front. Each decimal digit becomes one hex digit, so
    // 2.10 turns into 0x210, the BCD form that capability() expects.
    EXPECT_EQ(UsbSpeeds::sysfsBcdUSB(" 2.10"), 0x210);
    EXPECT_EQ(UsbSpeeds::sysfsBcdUSB(" 3.20"), 0x320);
    EXPECT_EQ(UsbSpeeds::sysfsBcdUSB("1.10"), 0x110);
    EXPECT_EQ(UsbSpeeds::sysfsBcdUSB("junk"), std::nullopt);
}

// One node holds bytes, texts and numbers under different keys, to show that a read answers
// nothing when the stored type or length does not suit it, instead of converting loosely.
TEST(IORegistry, PropertyReadsFollowTheirTypes)
{
    auto reg = std::make_shared<IORegistry>();
    IORegistryNode n;
    n.className = "Thing";
    n.name = "thing";
    // The length is given explicitly here and below, because a plain literal would end at its
    // first zero byte.
    n.properties.insert("three", IOProperty::ofBytes(QByteArray("\x01\x02\x03", 3)));
    // Twelve bytes, more than an integer holds: the first eight count, lowest byte first, and the
    // four 09 bytes are ignored. The eighth byte, 80, sets the top bit, so the signed result is
    // negative.
    n.properties.insert("twelve", IOProperty::ofBytes(QByteArray("\x01\x00\x00\x00\x00\x00\x00\x80\x09\x09\x09\x09", 12)));
    n.properties.insert("empty", IOProperty::ofBytes(QByteArray()));
    n.properties.insert("text", IOProperty::ofText("ABC  "));
    // The zero bytes at the end are padding and are cut when the value is read as text. The spaces
    // in the stored text above are content and stay.
    n.properties.insert("abc", IOProperty::ofBytes(QByteArray("ABC\0\0", 5)));
    // FF FE is not valid UTF-8, so the text read gives nothing instead of replacement characters.
    n.properties.insert("bad", IOProperty::ofBytes(QByteArray("\xff\xfe", 2)));
    n.properties.insert("big", IOProperty::ofUnsigned(10'000'000'000ULL));
    // A parent of -1 makes the node a root. As the first node added it gets index 0, which the
    // entry below is made from.
    reg->add(n, -1);
    const auto e = IOEntry::make(reg, 0);
    ASSERT_TRUE(e);
    // Little-endian over three bytes: 1 + 512 + 196608 = 197121.
    EXPECT_EQ(e->intValue("three"), 1 + 2 * 256 + 3 * 65536);
    EXPECT_EQ(e->intValue("twelve"), int64_t(0x8000000000000001ULL));
    EXPECT_EQ(e->intValue("empty"), std::nullopt);
    // uint64 is stricter than intValue: the same three bytes that gave a number above give nothing
    // here.
    EXPECT_EQ(e->uint64("three"), std::nullopt);
    EXPECT_EQ(e->intValue("text"), std::nullopt);
    EXPECT_EQ(e->string("abc"), "ABC");
    EXPECT_EQ(e->string("text"), "ABC  ");
    EXPECT_EQ(e->string("bad"), std::nullopt);
    EXPECT_EQ(e->uint64("big"), 10'000'000'000ULL);
    // The walk up counts the entry itself, so a root has one ancestor, not zero.
    EXPECT_EQ(e->ancestors().size(), 1u);
    EXPECT_TRUE(e->children().empty());
    EXPECT_TRUE(IOEntry::matching(reg, "Nothing").empty());
    // The registry holds one node, so index 5 is out of range and yields no entry.
    EXPECT_FALSE(IOEntry::make(reg, 5));
}

// The cap keeps the walk finite even if the parent links are very long. It keeps the near end:
// from node 99 the walk covers 99 down to 36.
TEST(IORegistry, AncestorWalkStopsAtSixtyFour)
{
    auto reg = std::make_shared<IORegistry>();
    int parent = -1;
    for (int i = 0; i < 100; ++i) {
        IORegistryNode n;
        n.className = "Link";
        // add() returns the index of the new node, which becomes the parent of the next one, so
        // the loop builds a single chain of 100.
        parent = reg->add(n, parent);
    }
    const auto deepest = IOEntry::make(reg, parent);
    const auto way = deepest->ancestors();
    ASSERT_EQ(way.size(), 64u);
    EXPECT_EQ(way.front().index(), parent);
    EXPECT_EQ(way[1].index(), parent - 1);
}

// kind() is put together from independent parts in a fixed order: USB-C, the USB generation, then
// the internal mark. The fields are changed step by step to see the parts alone and combined.
TEST(UsbTopology, KindsAndIdentity)
{
    UsbConnector c;
    c.id = "hub#1";
    c.altIds = {"hub#5"};
    c.label = "port 1";
    c.userVisible = true;
    // supportsUsb3 is still unset here. Not knowing adds no text, and the default label then ends
    // without a trailing space.
    EXPECT_EQ(c.kind(), "");
    EXPECT_EQ(c.defaultLabel(), "port 1");
    c.userVisible = false;
    EXPECT_EQ(c.kind(), "(internal)");
    c.typeC = true;
    c.supportsUsb3 = false;
    EXPECT_EQ(c.kind(), "USB-C USB 2.0 only (internal)");
    c.supportsUsb3 = true;
    c.typeC = false;
    EXPECT_EQ(c.kind(), "USB 3 (internal)");
    EXPECT_TRUE(c.has("hub#5"));
    // An empty id matches nothing, so a missing id cannot be taken for this connector. Ids also
    // compare with their case.
    EXPECT_FALSE(c.has(""));
    EXPECT_FALSE(c.has("HUB#1"));
}

// Optional fields that are unset are left out when written, while required fields must be present
// when read, even if they are empty.
TEST(UsbTopology, JsonRoundTripAndStrictReading)
{
    UsbConnector c;
    c.id = "x#2";
    c.hubInstanceId = "x";
    c.label = "port 2";
    const QJsonObject o = c.toJson();
    EXPECT_FALSE(o.contains("device"));
    EXPECT_FALSE(o.contains("supportsUsb3"));
    EXPECT_EQ(UsbConnector::fromJson(o), c);
    QJsonObject noAlt = o;
    // altIds is an empty list here, yet leaving out the key is an error: an absent list is not
    // read as an empty one.
    noAlt.remove("altIds");
    EXPECT_THROW(UsbConnector::fromJson(noAlt), RecordDecodeError);

    // A device that is itself a hub with a port makes the record nest, so the round trip covers
    // every level from connector to port.
    UsbDevice hubDevice{"loc:01100000", 1, 2, "Hub", UsbLinkSpeed::high, UsbLinkSpeed::high, {}};
    hubDevice.hub = UsbHub{"loc:01100000", "Hub", {UsbPort{1, false, true, false, 0, std::nullopt}}};
    c.device = hubDevice;
    c.supportsUsb3 = true;
    EXPECT_EQ(UsbConnector::fromJson(c.toJson()), c);
    QJsonObject badLink = c.toJson();
    // value() returns a copy of the nested object, so the change has to be inserted back into the
    // outer one to take effect.
    QJsonObject dev = badLink.value("device").toObject();
    // A link number of 6 is refused with an exception, not read as unknown.
    dev.insert("link", 6);
    badLink.insert("device", dev);
    EXPECT_THROW(UsbConnector::fromJson(badLink), RecordDecodeError);
}

// Shortening drops trademark marks, vendor suffixes and a trailing revision, folds runs of spaces
// and abbreviates the controller type. The Thunderbolt suffix stays because it tells controllers
// apart, and a name that would shrink to nothing, such as "(R)", is kept whole.
TEST(PortLabels, ShortControllerNames)
{
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"Intel(R) USB 3.1 eXtensible Host Controller - 1.10 (Microsoft)", "Intel USB 3.1 xHCI"},
        {"USB 3.20 Host Controller (AMD)", "USB 3.20 Host Controller"},
        {"USB controller 2 (Thunderbolt)", "USB controller 2 (Thunderbolt)"},
        {"(R)", "(R)"},
        {"Acme(tm)  USB   Controller", "Acme USB Controller"},
        {"Standard Enhanced Host Controller", "Standard EHCI"},
    };
    for (const auto& r : rows) EXPECT_EQ(PortLabels::shortController(r.in), r.out) << r.in;
}

TEST(PortLabels, FindNameAndKind)
{
    UsbConnector a, b;
    a.id = "h#1";
    a.label = "port 1";
    b.id = "h#2";
    b.altIds = {"h#6"};
    b.label = "port 2";
    b.typeC = true;
    b.userVisible = true;
    const std::vector<UsbConnector> list{a, b};
    // No list at all and an empty list both give no connector, so callers need not tell them
    // apart.
    EXPECT_FALSE(PortLabels::find(std::nullopt, "h#1"));
    EXPECT_FALSE(PortLabels::find(std::vector<UsbConnector>{}, "h#1"));
    EXPECT_EQ(PortLabels::find(list, "h#6")->id, "h#2");
    // The blank name sits under the main id and the real one under the alternate id, with white
    // space around it.
    const PortNames names = QMap<QString, QString>{{"h#2", "  "}, {"h#6", "\tFront left "}};
    // A blank name counts as no name, so the search goes on from h#2 to h#6, and the text found
    // there is trimmed.
    EXPECT_EQ(PortLabels::name(b, names), "Front left");
    EXPECT_EQ(PortLabels::name(a, names), "port 1");
    EXPECT_EQ(PortLabels::withKind(b, std::nullopt), "port 2 USB-C");
    a.userVisible = true;
    // USB 3 support is unknown and the port is visible, so there is no kind to add and the label
    // stands alone.
    EXPECT_EQ(PortLabels::withKind(a, std::nullopt), "port 1");
}

namespace {

// A companion of 0 means that the port names none; an empty usb3 means that its USB 3 support is
// not known.
UsbPort port(int64_t n, std::optional<bool> usb3, int64_t companion)
{
    UsbPort p;
    p.number = n;
    p.supportsUsb3 = usb3;
    p.companionPort = companion;
    return p;
}

// The root hub has the same id as its controller, so port n gets the connector id "/ctl#n". With a
// single controller, the labels leave the controller name out.
UsbTopology oneController(std::vector<UsbPort> ports, const QString& name = "USB controller XHC1")
{
    return UsbTopology{{UsbController{"/ctl", name, {UsbHub{"/ctl", name, std::move(ports)}}}}};
}

} // namespace

TEST(Connectors, PairsWithinAHub)
{
    std::vector<UsbPort> ports;
    // Ports 1 to 4 are the USB 2 halves and 5 to 8 the USB 3 halves, each naming its partner four
    // places away: 1 names 5, and 5 names 1.
    for (int i = 1; i <= 4; ++i) ports.push_back(port(i, false, i + 4));
    for (int i = 5; i <= 8; ++i) ports.push_back(port(i, true, i - 4));
    const auto cs = oneController(ports).connectors();
    ASSERT_EQ(cs.size(), 4u);
    EXPECT_EQ(labels(cs), QStringList({"port 1 USB 3", "port 2 USB 3", "port 3 USB 3", "port 4 USB 3"}));
    EXPECT_EQ(cs[0].id, "/ctl#1");
    // The USB 2 half gives the connector its id and label number; the USB 3 half survives as the
    // alternate id, so a name stored under either one is found.
    EXPECT_EQ(cs[0].altIds, QStringList{"/ctl#5"});
    EXPECT_EQ(cs[0].usb2Port, 1);
    EXPECT_EQ(cs[0].usb3Port, 5);
    EXPECT_EQ(cs[0].supportsUsb3, true);

    // Lone, self-named and mutually named USB 2 ports stay apart; an unknown port pairs only
    // with a USB 3 port that names it back.
    const auto lone = oneController({port(1, false, 0), port(2, false, 2), port(3, false, 4), port(4, false, 3),
                                     port(5, std::nullopt, 6), port(6, true, 5), port(7, std::nullopt, 8),
                                     port(8, true, 2), port(9, true, 0)})
                          .connectors();
    QStringList ids;
    // Each text reads as main id, alternate ids and USB 3 port number, with 0 for no USB 3 port.
    for (const auto& c : lone) ids.append(c.id + "/" + c.altIds.join(",") + "/" + QString::number(c.usb3Port));
    // Ports 5 and 6 name each other and merge. Port 7 names 8, but 8 names 2, so 7 and 8 stay
    // apart; a USB 3 port left alone is its own connector under its own id.
    EXPECT_EQ(ids, QStringList({"/ctl#1//0", "/ctl#2//0", "/ctl#3//0", "/ctl#4//0", "/ctl#5//ctl#6/6",
                                "/ctl#7//0", "/ctl#8//8", "/ctl#9//9"}));
    EXPECT_EQ(lone[0].supportsUsb3, false);
    // Index 5 is port 7, because 5 and 6 take one place. Staying alone does not turn unknown
    // support into a no.
    EXPECT_EQ(lone[5].supportsUsb3, std::nullopt);
    EXPECT_TRUE(UsbTopology{}.connectors().empty());
    EXPECT_TRUE(oneController({}).connectors().empty());
}

// A USB 3 hub shows up as two hubs, one on each half of the socket. Their ports name no
// companions, so they are matched by port number, once the root ports they hang on are paired.
TEST(Connectors, PairsHubHalvesAndLabelsControllers)
{
    UsbPort rootUsb2 = port(2, false, 6), rootUsb3 = port(6, true, 2);
    // Numbers 1 and 2 occur in both halves and merge; 5 is in the lower half alone and 6 in the
    // upper half alone, so each stays a connector of its own.
    UsbHub lower{"loc:01200000", "Hub", {port(1, false, 0), port(2, false, 0), port(5, false, 0)}};
    UsbHub upper{"loc:02200000", "Hub", {port(1, true, 0), port(2, true, 0), port(6, true, 0)}};
    rootUsb2.device = UsbDevice{"loc:01200000", 0, 0, "Hub", UsbLinkSpeed::high, UsbLinkSpeed::high, lower};
    rootUsb3.device = UsbDevice{"loc:02200000", 0, 0, "Hub", UsbLinkSpeed::superSpeed, UsbLinkSpeed::superSpeed, upper};
    UsbTopology t = oneController({port(1, false, 0), rootUsb2, rootUsb3}, "Intel(R) USB 3.1 eXtensible Host Controller");
    // This controller has the same name as the first, so both get a number, (1) and (2); the third
    // has a name of its own and goes without.
    t.controllers.push_back(UsbController{"/b", "Intel(R) USB 3.1 eXtensible Host Controller", {UsbHub{"/b", "", {port(1, false, 0)}}}});
    t.controllers.push_back(UsbController{"/c", "Acme USB", {UsbHub{"/c", "", {port(3, false, 0)}}}});
    const auto cs = t.connectors();
    QStringList got;
    for (const auto& c : cs) got.append(c.label + "|" + c.id + "|" + c.altIds.join(","));
    EXPECT_EQ(got, QStringList({
                       "Intel USB 3.1 xHCI (1) \u00B7 port 1|/ctl#1|",
                       "Intel USB 3.1 xHCI (1) \u00B7 port 2|/ctl#2|/ctl#6",
                       "Intel USB 3.1 xHCI (1) \u00B7 port 2 \u203A 1|loc:01200000#1|loc:02200000#1",
                       "Intel USB 3.1 xHCI (1) \u00B7 port 2 \u203A 2|loc:01200000#2|loc:02200000#2",
                       "Intel USB 3.1 xHCI (1) \u00B7 port 2 \u203A 5|loc:01200000#5|",
                       "Intel USB 3.1 xHCI (1) \u00B7 port 2 \u203A 6|loc:02200000#6|",
                       "Intel USB 3.1 xHCI (2) \u00B7 port 1|/b#1|",
                       "Acme USB \u00B7 port 3|/c#3|",
                   }));
    EXPECT_EQ(cs[4].supportsUsb3, false);
    EXPECT_EQ(cs[5].supportsUsb3, true);
    // When both halves of a socket carry a device, the connector shows the one on the USB 3 side.
    EXPECT_EQ(cs[1].device->instanceId, "loc:02200000");
}

TEST(UsbScanner, PairRulesAndUniqueNumbers)
{
    using UsbScanner::RawPort;
    // The first use of a number keeps it, and repeats move up in steps of 1000: the second 1
    // becomes 1001, the third 2001.
    EXPECT_EQ(UsbScanner::uniqueNumbers({1, 2, 1, 1}), (std::vector<int64_t>{1, 2, 1001, 2001}));
    // Neither port has a key, but with exactly one port of each generation there is just one way
    // to pair them.
    const auto single = UsbScanner::pair({RawPort{1, false, {}}, RawPort{2, true, {}}});
    EXPECT_EQ(single[0].companion, 2);
    EXPECT_EQ(single[1].companion, 1);
    // Two USB 2 ports and one USB 3 port without keys could pair either way. No pair is guessed,
    // and the USB 2 ports report unknown USB 3 support instead of none.
    const auto loose = UsbScanner::pair({RawPort{1, false, {}}, RawPort{2, false, {}}, RawPort{3, true, {}}});
    EXPECT_EQ(loose[0].companion, 0);
    EXPECT_EQ(loose[0].usb3, std::nullopt);
    EXPECT_EQ(loose[1].usb3, std::nullopt);
    EXPECT_EQ(loose[2].usb3, true);
    // The shared key 77 settles the pair 1 and 5, whatever the port numbers or the counts; port 2
    // has no key and takes no part.
    const auto keyed = UsbScanner::pair({RawPort{1, false, 77}, RawPort{2, false, {}}, RawPort{5, true, 77}});
    EXPECT_EQ(keyed[0].companion, 5);
    EXPECT_EQ(keyed[2].companion, 1);
}

class FakeMachine : public ::testing::Test {
protected:
    // tmp has to stay declared before sys: members are built in this order, and sys takes its root
    // from the path of tmp. Each test gets a new, separate tree.
    tarvotest::TempDir tmp;
    FakeSysfs sys{tmp.path() + "/sys"};
};

TEST_F(FakeMachine, HubWithTwoDisks)
{
    tarvotest::buildMachine(sys, Machine::hubWithTwoDisks);
    const UsbTopology t = UsbScanner::scan(SysfsRegistry::read(sys.root()));
    ASSERT_EQ(t.controllers.size(), 1u);
    EXPECT_EQ(t.controllers[0].name, "USB controller xHCI Host Controller");
    EXPECT_EQ(t.controllers[0].instanceId, tarvotest::controller14);
    const auto cs = t.connectors();
    // The connectors behind a hub follow directly after the socket the hub is in, and their labels
    // carry that socket's number in front.
    EXPECT_EQ(labels(cs), QStringList({"port 1 USB 3", "port 1 \u203A 1 USB 3", "port 1 \u203A 2 USB 3",
                                       "port 1 \u203A 3 USB 3", "port 1 \u203A 4 USB 3", "port 2 USB-C",
                                       "port 3 USB 3", "port 4"}));
    EXPECT_EQ(cs[0].id, tarvotest::controller14 + "#1");
    EXPECT_EQ(cs[0].altIds, QStringList{tarvotest::controller14 + "#5"});
    EXPECT_EQ(cs[0].device->name, "USB3.2 Hub");
    // Ports of a root hub are named by the controller path, those of an outer hub by its location
    // id. The hub has one such id on each bus, 01100000 and 02100000, so the second becomes the
    // alternate.
    EXPECT_EQ(cs[1].id, "loc:01100000#1");
    EXPECT_EQ(cs[1].altIds, QStringList{"loc:02100000#1"});
    EXPECT_EQ(cs[1].device->name, "Portable SSD");
    EXPECT_EQ(cs[1].device->link, UsbLinkSpeed::superSpeed);
    EXPECT_EQ(cs[7].supportsUsb3, std::nullopt);   // USB 2 without companion on a USB 3 hub
}

TEST_F(FakeMachine, InternalPortsAndUsb2OnlyController)
{
    const QString ehci = sys.controller("1a", "ehci-pci");
    sys.rootHub(ehci, 1, "480", 3, "EHCI Host Controller");
    // A port marked as hardwired counts as not visible to the user, which gives its label the
    // internal mark.
    sys.connectType("usb1", 3, "hardwired");
    const UsbTopology t = UsbScanner::scan(SysfsRegistry::read(sys.root()));
    ASSERT_EQ(t.controllers.size(), 1u);
    // This controller has no USB 3 root hub, so the missing support is certain and the label says
    // so.
    EXPECT_EQ(labels(t.connectors()), QStringList({"port 1 USB 2.0 only", "port 2 USB 2.0 only",
                                                   "port 3 USB 2.0 only (internal)"}));
    // With an xHCI controller present, the other controllers are not consulted.
    const QString xhci = sys.controller("14");
    // One xHCI controller owns two buses, 2 at USB 2 speed and 3 at USB 3 speed; peer() ties their
    // first ports together as one socket.
    sys.rootHub(xhci, 2, "480", 1);
    sys.rootHub(xhci, 3, "5000", 1);
    sys.peer("usb2", 1, "usb3", 1);
    // The tree has to be read again, because the earlier scan worked on what was there before the
    // xHCI controller was added.
    const UsbTopology both = UsbScanner::scan(SysfsRegistry::read(sys.root()));
    ASSERT_EQ(both.controllers.size(), 1u);
    EXPECT_EQ(both.controllers[0].instanceId, tarvotest::controller14);
}

TEST_F(FakeMachine, ThunderboltControllersAreNamedSoAndOrderedNaturally)
{
    const QString a = sys.controller("14", "xhci_hcd", true);
    sys.rootHub(a, 1, "480", 1, "Controller 10");
    const QString b = sys.controller("0d");
    sys.rootHub(b, 2, "480", 1, "Controller 2");
    const UsbTopology t = UsbScanner::scan(SysfsRegistry::read(sys.root()));
    ASSERT_EQ(t.controllers.size(), 2u);
    // Numbers inside names compare by value, so 2 comes before 10; a plain text comparison would
    // put "10" first.
    EXPECT_EQ(t.controllers[0].name, "USB controller Controller 2");
    EXPECT_EQ(t.controllers[1].name, "USB controller Controller 10 (Thunderbolt)");
}

// The live tree goes through its written JSON text, not just the object, so anything lost in
// printing or parsing would show up as a different topology.
TEST_F(FakeMachine, RecordedRegistryReadsBackTheSameTree)
{
    tarvotest::buildMachine(sys, Machine::cardReader);
    const auto live = SysfsRegistry::read(sys.root());
    const QByteArray recorded = Json::pretty(live->toJson());
    const auto obj = Json::parseObject(recorded);
    ASSERT_TRUE(obj);
    const auto loaded = IORegistry::fromJson(*obj);
    EXPECT_EQ(UsbScanner::scan(loaded), UsbScanner::scan(live));
    EXPECT_EQ(UsbScanner::scan(loaded).connectors().size(), 5u);
    // A recording with another format name is refused with an exception before it can pass as an
    // empty registry.
    EXPECT_THROW(IORegistry::fromJson(QJsonObject{{"format", "other"}}), RecordDecodeError);
}

TEST(UsbScanner, LoadsAHandWrittenRecording)
{
    // A recording made elsewhere: a controller whose USB 2 port's companion hangs under a
    // second controller is listed under that second controller only.
    const QByteArray text = R"json({"format":"kestrix-registry","version":1,"roots":[
      {"class":"IORegistryEntry","name":"Root","path":"/r","id":1,"children":[
        {"class":"AppleUSBXHCI","superclasses":["AppleUSBHostController"],"name":"A","path":"/r/a","id":2,"children":[
          {"class":"AppleUSB20XHCIPort","name":"hs01","path":"/r/a/p1","id":3,
           "properties":{"port":{"number":1},"UsbProtocolCompanion (3.x)":{"text":"/r/b/p1"}}},
          {"class":"AppleUSB20XHCIPort","name":"hs02","path":"/r/a/p2","id":4,"properties":{"port":{"number":2}}}]},
        {"class":"AppleUSBXHCI","superclasses":["AppleUSBHostController"],"name":"B","path":"/r/b","id":5,"children":[
          {"class":"AppleUSB30XHCIPort","name":"ss01","path":"/r/b/p1","id":6,
           "properties":{"port":{"number":3},"UsbProtocolCompanion (2.0)":{"text":"/r/a/p1"},"UsbConnector":{"number":9}}}]}
      ]}]})json";
    const auto reg = IORegistry::fromJson(*Json::parseObject(text));
    const UsbTopology t = UsbScanner::scan(reg);
    ASSERT_EQ(t.controllers.size(), 2u);
    // Port 1 has left controller A, because its companion path leads to B; port 2 names no
    // companion and stays.
    ASSERT_EQ(t.controllers[0].rootHubs[0].ports.size(), 1u);
    EXPECT_EQ(t.controllers[0].rootHubs[0].ports[0].number, 2);
    const auto& bPorts = t.controllers[1].rootHubs[0].ports;
    ASSERT_EQ(bPorts.size(), 2u);
    EXPECT_EQ(bPorts[0].number, 1);   // the moved USB 2 port, listed first
    EXPECT_EQ(bPorts[0].companionPort, 3);
    EXPECT_EQ(bPorts[1].number, 3);
    const auto cs = t.connectors();
    ASSERT_EQ(cs.size(), 2u);
    // Two controllers are present, so the label names B. The number comes from the USB 2 half,
    // although that port was recorded under A.
    EXPECT_EQ(cs[1].defaultLabel(), "USB controller B \u00B7 port 1 USB-C");
    // The moved port takes its id from B as well, so both halves of the socket use the hub id
    // /r/b.
    EXPECT_EQ(cs[1].altIds, QStringList{"/r/b#3"});
}

// A location id holds the bus in its top byte and then one hex digit per port level, up to six:
// 2-1.4 gives 02, 1, 4 and zeros. A bus above 255, a port above 15 or a seventh level does not
// fit. Port 17 is 0x11, and cut to one digit it would be port 1, so such names get no id at all.
TEST(SysfsRegistry, LocationIdsOnlyWhereTheyFit)
{
    struct Case {
        const char* name;
        std::optional<uint32_t> id;
    };
    const Case cases[] = {
        {"1-1", 0x01100000u},
        {"2-1.4", 0x02140000u},
        {"3-15.15.15.15.15.15", 0x03ffffffu},
        {"255-2", 0xff200000u},
        {"1-17", std::nullopt},                 // would be 1-1
        {"1-1.16", std::nullopt},               // would be 1-1
        {"257-1", std::nullopt},                // would be 1-1
        {"1-1.1.1.1.1.1.1", std::nullopt},      // would be 1-1.1.1.1.1.1
        {"1-0", std::nullopt},
        {"usb1", std::nullopt},
        {"1-x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SysfsRegistry::locationId(c.name), c.id);
    }
}

// A root hub with more than fifteen ports (common on xHCI): ports 1 and 17 and the hubs on them
// keep apart, so that names the user gives them do not pass from one to the other.
TEST_F(FakeMachine, PortsPastFifteenKeepTheirOwnIdentity)
{
    const QString xhci = sys.controller("14");
    // Seventeen ports on one bus: port 17 is the first whose last hex digit repeats that of port
    // 1.
    sys.rootHub(xhci, 1, "480", 17);
    FakeSysfs::Device hub;
    hub.product = "Hub";
    hub.hubPorts = 2;
    sys.device("1-1", hub);
    sys.device("1-17", hub);
    const UsbTopology t = UsbScanner::scan(SysfsRegistry::read(sys.root()));
    ASSERT_EQ(t.controllers.size(), 1u);
    const auto cs = t.connectors();
    QStringList ids, hubIds;
    for (const auto& c : cs) {
        ids << c.id;
        // Alternate ids count too, since names are looked up under them as well; a clash between
        // one connector's main id and another's alternate id would mix up their names.
        ids << c.altIds;
        // Connectors come in port order, so the first hub id belongs to 1-1 and the second to
        // 1-17.
        if (c.device) hubIds << c.device->instanceId;
    }
    QStringList unique = ids;
    unique.removeDuplicates();
    EXPECT_EQ(unique.size(), ids.size()) << ids.join(" ").toStdString();
    ASSERT_EQ(hubIds.size(), 2);
    EXPECT_EQ(hubIds[0], "loc:01100000");   // the id that fits is kept
    EXPECT_NE(hubIds[1], hubIds[0]);
    // Port 17 does not fit into a location id, so this hub is identified by something else, which
    // must not look like a location id.
    EXPECT_FALSE(hubIds[1].startsWith("loc:"));
    // The ports of that hub build their ids on its substitute id, so they stay apart from the
    // ports of the hub on 1-1 as well.
    EXPECT_TRUE(ids.contains(hubIds[1] + "#2"));
}
