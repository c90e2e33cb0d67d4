// A disk that answers stat and statfs but hangs in every listing of a folder (the FUSE gate in its
// list mode, mounted as a share under the mount base): the listing of the volumes comes back
// within its bound, with the disk listed by its name alone and marked as not answering, and the
// caller's thread never enters the listing that hangs. Once the disk answers again it is read
// whole (and seen as the camera card it is).
#include "cards/Volumes.h"
#include "platform/ChildStat.h"
#include "platform/Unanswering.h"

#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

using namespace tarvo;

namespace {

constexpr int safetyNet = 90000;  // a safety net only: every wait ends on the event itself

std::optional<VolumeItem> find(const QList<VolumeItem>& items, const QString& path)
{
    const auto it = std::find_if(items.begin(), items.end(), [&](const VolumeItem& v) { return v.path == path; });
    if (it == items.end()) return std::nullopt;
    return *it;
}

} // namespace

TEST(VolumesListingHang, AShareThatAnswersStatButHangsInItsListingsHoldsUpNoScan)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("files/DCIM/100CANON/C0001.MP4"), "clip");
    const QString base = tmp.file("media") + QLatin1Char('/');
    const QString share = base + QStringLiteral("SHARE");
    tarvotest::GateCard gate(tmp.file("files"), share, tmp.file("hold"), tarvotest::GateCard::Stall::list, {}, 0, true,
                             QStringLiteral("camhost:/cards"));
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    SystemRoots roots;
    roots.mountBases = {base};
    EXPECT_TRUE(ChildStat::answers(share, 60)) << "the share's stat should answer";

    auto scan = std::async(std::launch::async, [&] { return Volumes::scan({}, roots); });
    const bool back = tarvotest::pollUntil(
        [&] { return scan.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, safetyNet);
    if (!back) gate.release();
    const QList<VolumeItem> items = scan.get();
    ASSERT_TRUE(back) << "the scan waited on the listing that hangs";
    EXPECT_TRUE(gate.waitStalled(0)) << "the listing never reached the disk";
    const auto held = find(items, share);
    ASSERT_TRUE(held) << "the share is not listed";
    EXPECT_EQ(held->name, QStringLiteral("SHARE"));
    EXPECT_FALSE(held->looksLikeCard);
    EXPECT_TRUE(Unanswering::holds(share));
    // The card test asked on its own is bounded the same way.
    EXPECT_FALSE(Volumes::looksLikeCameraCard(share));

    gate.release();
    std::optional<VolumeItem> after;
    EXPECT_TRUE(tarvotest::pollUntil(
        [&] {
            after = find(Volumes::scan({}, roots), share);
            return after && after->looksLikeCard;
        },
        safetyNet))
        << "the share was not read again once it answered";
    EXPECT_FALSE(Unanswering::holds(share));
}

// Several shares that hang in their listings are asked at once, within one bound for them all: the
// scan holds every one of their listings at the same time (one after another, each would cost a
// bound of its own), and once they answer, every one is read whole.
TEST(VolumesListingHang, SharesThatHangInTheirListingsAreAskedAtOnce)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("files/DCIM/100CANON/C0001.MP4"), "clip");
    const QString base = tmp.file("media") + QLatin1Char('/');
    const QStringList shares {base + "SHARE_A", base + "SHARE_B", base + "SHARE_C"};
    // One hold for all three: released together.
    std::vector<std::unique_ptr<tarvotest::GateCard>> gates;
    for (int i = 0; i < shares.size(); ++i) {
        gates.push_back(std::make_unique<tarvotest::GateCard>(tmp.file("files"), shares[i], tmp.file("hold"),
                                                              tarvotest::GateCard::Stall::list, QString(), 0, true,
                                                              QStringLiteral("camhost%1:/cards").arg(i)));
        ASSERT_TRUE(gates.back()->waitMounted(60000)) << gates.back()->log().toStdString();
    }
    SystemRoots roots;
    roots.mountBases = {base};

    // The bound is a safety net here: the gates are let go once all three listings wait on them.
    auto scan = std::async(std::launch::async, [&] { return Volumes::scan({}, roots, safetyNet / 1000.0); });
    const auto ready = [&] { return scan.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    EXPECT_TRUE(tarvotest::pollUntil([&] { return gates.front()->heldCount() >= int(shares.size()) || ready(); }, safetyNet));
    EXPECT_EQ(gates.front()->heldCount(), int(shares.size())) << "the shares' listings were asked one after another";
    gates.front()->release();
    const QList<VolumeItem> items = scan.get();
    for (const QString& share : shares) {
        const auto item = find(items, share);
        ASSERT_TRUE(item) << share.toStdString();
        EXPECT_TRUE(item->looksLikeCard) << share.toStdString();
    }
}
