// The copies are written through the page cache, with the disk started on each block at once: the
// read-back must still read every copy from the disk. Shown on a loop device of its own, whose
// counters say what reached the device, and whose image can be changed beneath the file system.

#include "CopyFixture.h"
#include "support/LoopDisk.h"

#include <gtest/gtest.h>

using namespace tarvo;
using namespace copytest;
using tarvotest::TempDir;

TEST(ReadBackFromDisk, EveryCopyIsWrittenToAndReadBackFromTheDevice)
{
    tarvotest::LoopDisk disk(64 << 20);
    if (!disk.ok()) GTEST_SKIP() << disk.reason().toStdString();
    if (tarvotest::deviceBytes(disk.device()).read < 0)
        GTEST_SKIP() << "no /sys/block statistics for " << disk.device().toStdString();

    TempDir tmp;
    const QString card = tmp.file("card");
    // A file of many blocks (written block by block with its write-back), one of a few blocks with
    // a short tail, and small ones written whole on the writer's lanes.
    const QByteArray clip = tarvotest::randomBytes(64 * kChunk, 41);
    tarvotest::writeFile(card + "/CLIP/A001.MOV", clip);
    tarvotest::writeFile(card + "/CLIP/A002.MOV", tarvotest::randomBytes(3 * kChunk + 777, 42));
    for (int i = 0; i < 8; ++i)
        tarvotest::writeFile(card + QString("/DCIM/IMG_%1.JPG").arg(i), tarvotest::randomBytes(20000 + i, 50 + i));
    const QStringList roots{disk.path("backup"), tmp.file("d2")};
    for (const QString& r : roots) QDir().mkpath(r);
    const TarvoPlan plan = planFor(card, roots);
    int64_t cardBytes = 0;
    for (const auto& f : plan.scan.files) cardBytes += f.size;

    TarvoEngine engine(smallOptions());
    auto faults = noReports(engine);
    const tarvotest::DeviceBytes atStart = tarvotest::deviceBytes(disk.device());
    tarvotest::DeviceBytes beforeReadBack;
    faults->beforeRead = [&] {
        beforeReadBack = tarvotest::deviceBytes(disk.device());
        // One byte of the large copy changed on the disk only: its pages in memory, if any were
        // left, still hold the bytes that were written.
        ASSERT_TRUE(disk.changeOnDisk(clip.mid(40 * kChunk, 4096), 123, char(clip.at(40 * kChunk + 123) ^ 0x5a)));
    };
    const TarvoReport report = engine.run(plan);
    const tarvotest::DeviceBytes atEnd = tarvotest::deviceBytes(disk.device());

    EXPECT_GE(beforeReadBack.written - atStart.written, cardBytes) << "the copies had not reached the device";
    EXPECT_GE(atEnd.read - beforeReadBack.read, cardBytes) << "the read-back was served from memory";
    EXPECT_FALSE(report.safeToFormat());
    for (const auto& entry : report.files) {
        SCOPED_TRACE(entry.path.toStdString());
        EXPECT_EQ(entry.destinations.value(1), "verified");
        if (entry.path == "CLIP/A001.MOV") {
            EXPECT_EQ(entry.destinations.value(0), "failed");
            EXPECT_TRUE(entry.errors.value(0).value_or("").startsWith("HASH MISMATCH"));
        } else {
            EXPECT_EQ(entry.destinations.value(0), "verified");
        }
    }
    EXPECT_TRUE(partFilesUnder(disk.path("backup")).isEmpty());
}
