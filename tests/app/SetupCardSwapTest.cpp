// A card taken out of the reader and another put in under the same mount point: nothing learned
// about the first card (its clips, name, history match, append offer) may stand for the second,
// not even while the second is being read. Two real ext4 card images on loop devices, each with
// its own volume UUID, mounted one after the other at one point.
#include "ModelFixtures.h"
#include "MountFixtures.h"

#include "model/AppModel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using tarvoapp::AppModel;
using namespace modeltest;

namespace {

// A 16 MiB ext4 image labelled `label` holding `clips` clips; the reason when it cannot be made.
QString makeImage(const tarvotest::TempDir& tmp, const QString& label, int clips)
{
    const QString content = tmp.file("content-" + label);
    for (int i = 1; i <= clips; ++i)
        tarvotest::writeFile(QStringLiteral("%1/DCIM/100CANON/%2C%3.mov").arg(content, label).arg(i, 3, 10, QChar(u'0')),
                             QByteArray(100000 * i, 'c'));
    const QString image = tmp.file(label + ".img");
    QFile img(image);
    if (!img.open(QIODevice::WriteOnly) || !img.resize(16 << 20)) return QStringLiteral("no image file");
    img.close();
    const auto mk = tarvotest::run("mkfs.ext4", {"-q", "-F", "-L", label, "-d", content, image});
    if (mk.exitCode != 0) return QStringLiteral("mkfs.ext4 -d refused: ") + mk.err;
    return {};
}

} // namespace

TEST(ModelCardSwap, TheEarlierCardsInsightIsGoneAsSoonAsTheListShowsAnotherCard)
{
    if (const QString why = mountRefusal(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    for (const auto& [label, clips] : {std::pair {"A001", 1}, std::pair {"B002", 3}})
        if (const QString why = makeImage(tmp, label, clips); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    LoopDevice a(tmp.file("A001.img"));
    LoopDevice b(tmp.file("B002.img"));
    if (a.device.isEmpty() || b.device.isEmpty()) GTEST_SKIP() << "no loop device can be attached here";
    const QString base = tmp.file("media") + "/";
    const QString point = base + "CARD";
    AppModel::Services s = realMachine(tmp, base);
    s.watchMounts = false;  // the test says when the list is read again, so no gap between the cards is seen
    s.roots.udevData = tmp.file("udev");
    ASSERT_TRUE(recordUdev(a.device, s.roots.udevData));
    ASSERT_TRUE(recordUdev(b.device, s.roots.udevData));

    auto first = std::make_unique<Mounted>(QStringList {"-o", "ro", a.device}, point);
    if (!first->ok) GTEST_SKIP() << "loop mount refused here: " << first->error.toStdString();
    AppModel model(s);
    ASSERT_TRUE(waitFor([&] { return model.historyLoaded(); }));
    ASSERT_TRUE(waitForSignal(model, &AppModel::volumesApplied, [&] { model.refreshVolumes(); }));
    ASSERT_TRUE(waitFor([&] { return model.insights().contains(point) && !model.isInspecting(point); }));
    const tarvo::CardInsight earlier = model.insights().value(point);
    ASSERT_EQ(earlier.fileCount, 1);
    ASSERT_TRUE(earlier.volume && earlier.volume->identity) << "the card's UUID is read";

    // Whenever the model tells of a change, the insight it holds for the point is the listed card's.
    QStringList stale;
    const auto look = [&] {
        const auto it = model.insights().constFind(point);
        if (it == model.insights().constEnd()) return;
        for (const tarvo::VolumeItem& v : model.volumes())
            if (v.path == point && it->volume && it->volume->identity != v.identity)
                stale << QStringLiteral("%1 files of %2 shown for %3")
                             .arg(it->fileCount)
                             .arg(it->volume->identity.value_or("?"), v.identity.value_or("?"));
    };
    QObject::connect(&model, &AppModel::volumesApplied, look);
    QObject::connect(&model, &AppModel::insightsChanged, look);

    first.reset();
    Mounted second({"-o", "ro", b.device}, point);
    ASSERT_TRUE(second.ok) << second.error.toStdString();
    ASSERT_TRUE(waitForSignal(model, &AppModel::volumesApplied, [&] { model.refreshVolumes(); }));
    ASSERT_TRUE(waitFor([&] {
        return !model.isInspecting(point) && model.insights().value(point).fileCount == 3;
    }));
    EXPECT_EQ(stale, QStringList());
    EXPECT_NE(model.insights().value(point).volume->identity, earlier.volume->identity);
}
