// A card whose volume is ext4 (a loop-mounted image, as a camera or a card prepared on Linux
// leaves it) reads like any other card, also where no udev database describes the device.

#include "cards/CardExaminer.h"
#include "platform/CardVolume.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarvo;

namespace {

// A loop device and its mount, undone at the end.
struct Ext4Card {
    QString loop, point, error;
    ~Ext4Card()
    {
        if (!point.isEmpty()) tarvotest::run("umount", {"-l", point});
        if (!loop.isEmpty()) tarvotest::run("losetup", {"-d", loop});
    }
};

} // namespace

TEST(CardOnExt4, ReadsWithoutAUdevRecord)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting images needs root";
    for (const char* tool : {"mkfs.ext4", "losetup", "mount", "umount"})
        if (!tarvotest::hasTool(tool)) GTEST_SKIP() << tool << " is not installed";
    tarvotest::TempDir t;
    const QString image = t.file("card.img");
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(qint64(16) << 20));
    }
    ASSERT_EQ(tarvotest::run("mkfs.ext4", {"-q", "-F", "-L", "A001", image}).exitCode, 0);
    Ext4Card card;
    const auto attached = tarvotest::run("losetup", {"-f", "--show", image});
    if (attached.exitCode != 0) GTEST_SKIP() << "no loop device could be attached";
    card.loop = QString::fromUtf8(attached.out).trimmed();
    const QString base = t.file("media") + "/";
    const QString point = base + "A001";
    QDir().mkpath(point);
    const auto mounted = tarvotest::run("mount", {card.loop, point});
    if (mounted.exitCode != 0) GTEST_SKIP() << "mounting is not permitted: " << mounted.err.constData();
    card.point = point;
    tarvotest::writeFile(point + "/DCIM/100CANON/IMG_0001.CR3", tarvotest::randomBytes(70000, 1));
    tarvotest::writeFile(point + "/PRIVATE/M4ROOT/CLIP/C0001.MP4", tarvotest::randomBytes(90000, 2));

    // The machine's facts, with a udev database of the test's own that knows no device.
    SystemRoots roots;
    roots.mountBases = {base};
    roots.udevData = t.file("udev");
    QDir().mkpath(roots.udevData);

    const auto volume = CardVolume::of(point, roots);
    ASSERT_TRUE(volume);
    // The identity udev would have given it: the UUID blkid reads from the superblock.
    if (tarvotest::hasTool("blkid")) {
        const QString uuid =
            QString::fromUtf8(tarvotest::run("blkid", {"-p", "-s", "UUID", "-o", "value", card.loop}).out).trimmed();
        EXPECT_EQ(volume->fsSerial, "uuid:" + uuid);
    }
    EXPECT_FALSE(volume->fsSerial.isEmpty());
    EXPECT_EQ(volume->filesystem, "ext4");
    EXPECT_EQ(CardVolume::of(point, roots)->fsSerial, volume->fsSerial) << "the same card, the same serial";

    const CardInsight insight = CardExaminer::inspect(point, std::nullopt, std::nullopt, {},
                                                       CardExaminer::Checks::machine(roots));
    EXPECT_FALSE(insight.error) << insight.error->toStdString();
    EXPECT_EQ(insight.files.size(), 2);
    ASSERT_TRUE(insight.volume);
    EXPECT_EQ(insight.volume->fsSerial, volume->fsSerial);
}
