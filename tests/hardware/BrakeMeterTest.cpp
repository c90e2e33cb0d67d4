// The copy chain texts and the bottleneck meter: its window rules, and a simulated copy (card
// reader, hashing and two destinations sharing a pool of buffers) in which the card, a disk or
// the hashing is slow.

#include "hardware/Printers.h"

#include "hardware/BrakeMeter.h"
#include "hardware/ChainView.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarvo;

namespace {

constexpr int64_t MiB = 1024 * 1024;

RoleLink usbRole(const QString& role, const QString& product, UsbLinkSpeed speed, const QString& controller,
                 int64_t port)
{
    UsbLink u;
    u.controllerId = controller;
    u.controllerName = "USB controller " + controller.toUpper();
    u.connectorId = controller + "#" + QString::number(port);
    u.connectorPort = port;
    u.port = port;
    u.link = speed;
    u.capable = speed;
    return RoleLink{role, DriveLink{"/media/" + role, StorageBus::usb, product, u}};
}

// A copy in which the reader fills a pool of buffers, the hasher and every destination take each
// byte in order, and a buffer is free again once the hasher and all destinations are past it.
struct SimulatedCopy {
    double readMBps;
    double hashMBps;
    std::vector<double> writeMBps;
    int64_t chunk = 16 * MiB;
    int buffers = 16;

    // Feeds the meter every third of a second for `seconds`; returns its last brake.
    std::optional<Brake> run(BrakeMeter& meter, double seconds) const
    {
        const double dt = 0.01;
        const double pool = double(chunk) * buffers;
        double read = 0, hashed = 0;
        std::vector<double> written(writeMBps.size(), 0);
        std::optional<Brake> last;
        int step = 0;
        for (double t = 0; t <= seconds; t += dt, ++step) {
            hashed = std::min(read, hashed + hashMBps * 1e6 * dt);
            for (size_t k = 0; k < written.size(); ++k) written[k] = std::min(read, written[k] + writeMBps[k] * 1e6 * dt);
            double oldest = hashed;
            for (double w : written) oldest = std::min(oldest, w);
            read += std::min(readMBps * 1e6 * dt, pool - (read - oldest));
            if (step % 33 == 0) {
                std::vector<int64_t> w;
                for (double x : written) w.push_back(int64_t(x));
                if (auto b = meter.add(t, int64_t(read), w)) last = b;
            }
        }
        return last;
    }
};

} // namespace

TEST(BrakeMeter, NamesTheSlowLinkOfASimulatedCopy)
{
    const std::vector<RoleLink> links{usbRole("Card", "SD Reader", UsbLinkSpeed::superSpeed, "a", 1),
                                      usbRole("Destination 1", "Portable SSD", UsbLinkSpeed::superPlus, "b", 1),
                                      usbRole("Destination 2", "WD Elements", UsbLinkSpeed::high, "a", 2)};
    std::vector<std::optional<double>> ceilings;
    for (const auto& l : links) ceilings.push_back(ChainView::linkCeiling(l));
    const struct {
        const char* name;
        SimulatedCopy copy;
        int element;
        double mbps;
        const char* text;
    } rows[] = {
        {"slow card", {30, 5000, {900, 39}}, 0, 30, "Card SD Reader"},
        {"slow disk", {400, 5000, {900, 38}}, 2, 38, "Destination 2 WD Elements \u2014 the link is full (USB 2.0 (480 Mb/s))"},
        // The meter sees only what was read and written: hashing that cannot keep up holds the
        // buffers, so the reading side is throttled and named, its link far from full.
        {"slow hashing", {400, 25, {900, 39}}, 0, 25, "Card SD Reader"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        BrakeMeter meter(16 * MiB, 16, ceilings, 4);
        const auto brake = r.copy.run(meter, 40);
        ASSERT_TRUE(brake);
        EXPECT_EQ(brake->element, r.element);
        EXPECT_NEAR(brake->mbps, r.mbps, r.mbps * 0.1);
        const auto chain = ChainView::build(links, {r.copy.readMBps, 0, 0}, std::nullopt, std::nullopt);
        EXPECT_EQ(ChainView::describe(*brake, chain), r.text);
    }
}

TEST(BrakeMeter, WindowRules)
{
    BrakeMeter meter(16 * MiB, 16, {450.0}, 4);
    EXPECT_EQ(meter.threshold(), 32.0 * MiB);
    EXPECT_EQ(BrakeMeter(16 * MiB, 1, {}, 4).threshold(), 8.0 * MiB);
    EXPECT_FALSE(meter.add(0, 0, {}));
    EXPECT_FALSE(meter.add(1, 10'000'000, {}));
    for (int t = 2; t <= 4; ++t) meter.add(t, int64_t(t) * 10'000'000, {});
    const auto b = meter.add(5, 50'000'000, {});
    ASSERT_TRUE(b);
    EXPECT_EQ(meter.sampleCount(), 5u);   // the sample at 0 s dropped, the one at 1 s kept
    EXPECT_EQ(b->element, 0);
    EXPECT_DOUBLE_EQ(b->mbps, 10);
    // After a long pause the last two samples are the window.
    const auto late = meter.add(60, 100'000'000, {});
    ASSERT_TRUE(late);
    EXPECT_EQ(meter.sampleCount(), 2u);
    EXPECT_DOUBLE_EQ(late->mbps, 50.0 / 55.0);
    // Time going back, or another number of destinations, starts afresh.
    EXPECT_FALSE(meter.add(10, 0, {}));
    EXPECT_EQ(meter.sampleCount(), 1u);
    EXPECT_FALSE(meter.add(11, 0, {0}));
    EXPECT_EQ(meter.sampleCount(), 1u);
    // Counters that go down give 0 MB/s, never a negative rate.
    meter.reset();
    meter.add(0, 100, {100});
    EXPECT_EQ(meter.add(3, 50, {50})->mbps, 0);
}

TEST(BrakeMeter, BacklogRules)
{
    const int64_t chunk = 16 * MiB;
    // Two destinations with equal backlogs above the threshold: the first is the brake.
    BrakeMeter equal(chunk, 16, {std::nullopt, 1000.0, 1000.0}, 4);
    equal.add(0, 100 * MiB, {50 * MiB, 50 * MiB});
    const auto b = equal.add(4, 200 * MiB, {150 * MiB, 150 * MiB});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->element, 1);
    EXPECT_FALSE(b->linkFull());
    // A backlog below the threshold on average that grows by the threshold is a candidate.
    BrakeMeter growing(chunk, 16, {}, 4);
    growing.add(0, 0, {0});
    const auto g = growing.add(4, 40 * MiB, {8 * MiB});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->element, 1);
    EXPECT_FALSE(g->utilization);
    // Utilisation of exactly 0.85 is not a full link; ceilings of 0 or missing give none.
    BrakeMeter exact(chunk, 16, {100.0}, 4);
    exact.add(0, 0, {});
    EXPECT_FALSE(exact.add(4, 340'000'000, {})->linkFull());
    BrakeMeter zero(chunk, 16, {0.0}, 4);
    zero.add(0, 0, {});
    EXPECT_FALSE(zero.add(4, 340'000'000, {})->utilization);
}

TEST(ChainView, ElementsAndLines)
{
    const std::vector<RoleLink> links{usbRole("Card", "SD Reader", UsbLinkSpeed::superSpeed, "a", 1),
                                      usbRole("Destination 1", "SSD", UsbLinkSpeed::unknown, "A", 2),
                                      RoleLink{"Destination 2", DriveLink{"/", StorageBus::sata, "", std::nullopt}}};
    const auto chain = ChainView::build(links, {90}, std::nullopt, std::nullopt);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].link, "USB 3 (5 Gb/s)");
    EXPECT_EQ(chain[0].linkMBps, 450);
    EXPECT_EQ(chain[1].linkMBps, std::nullopt);
    EXPECT_EQ(chain[1].mbps, 0);
    EXPECT_FALSE(chain[2].link);
    EXPECT_FALSE(chain[2].controllerId);
    const Brake full{0, 400, 400.0 / 450};
    EXPECT_EQ(ChainView::lines(chain, full),
              QStringList({"Card SD Reader \u2014 USB 3 (5 Gb/s), port 1  90 MB/s  20% of link",
                           "Destination 1 SSD \u2014 unknown, port 2  0 MB/s",
                           "Destination 2  \u2014 SATA  0 MB/s",
                           "USB controller A (shared): 90 MB/s",
                           "Bottleneck: Card SD Reader \u2014 the link is full (USB 3 (5 Gb/s))"}));
    EXPECT_EQ(ChainView::describe(Brake{3, 1, std::nullopt}, chain), "");
    EXPECT_EQ(ChainView::lines(chain, Brake{3, 1, std::nullopt}).size(), 4);
    EXPECT_EQ(ChainView::describe(Brake{2, 1, std::nullopt}, chain), "Destination 2");
}

// A card small enough to sit in the buffers whole is read at once: from then on the reader holds
// nothing back, and the disk that has not written it yet is what the copy waits for, however
// little lies in front of it. Once every disk has it, nothing in front of a disk blames one.
TEST(BrakeMeter, ACardReadToItsEndBlamesTheDiskStillWritingIt)
{
    const int64_t chunk = 16 * MiB;
    const int64_t card = 3 * MiB / 2;
    const struct {
        const char* name;
        std::vector<int64_t> before;
        std::vector<int64_t> after;
        std::vector<bool> givenUp;
        int element;
    } rows[] = {
        {"the second disk has written nothing", {card, 0}, {card, 0}, {}, 2},
        {"the first disk slow, the second done", {0, card}, {MiB, card}, {}, 1},
        {"both behind, the one with more left", {MiB, 0}, {card, MiB / 2}, {}, 2},
        {"both disks have it", {card, card}, {card, card}, {}, 0},
        {"the disk behind was given up", {card, 0}, {card, 0}, {false, true}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        BrakeMeter meter(chunk, 16, {std::nullopt, 1000.0, 1000.0}, 4);
        meter.add(0, card, r.before, r.givenUp);
        meter.add(2, card, r.after, r.givenUp);
        const auto b = meter.add(4, card, r.after, r.givenUp);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->element, r.element);
    }
    // A card still being read, the disks keeping up with it: the reader is named, as before.
    BrakeMeter reading(chunk, 16, {std::nullopt, 1000.0, 1000.0}, 4);
    reading.add(0, MiB, {MiB / 2, MiB / 2});
    const auto b = reading.add(4, 40 * MiB, {40 * MiB - MiB / 2, 40 * MiB - MiB / 2});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->element, 0);
}
