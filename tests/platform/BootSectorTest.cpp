/*
 * Checks that BootSector finds the volume serial and file system name in sectors made by
 * bootSector, and that read returns a bounded start of a file or nothing.
 */
#include "platform/BootSector.h"

#include "platform/FakeVolumes.h"
#include "support/TestSupport.h"

using namespace tarvo;
using tarvotest::bootSector;

TEST(BootSector, Layouts)
{
    using S = BootSector::Serial;
    EXPECT_EQ(BootSector::serial(bootSector("exFAT", 0x1A2B3C4D)), (S{0x1A2B3C4D, "exFAT"}));
    EXPECT_EQ(BootSector::serial(bootSector("NTFS", 7)), (S{7, "NTFS"}));
    EXPECT_EQ(BootSector::serial(bootSector("FAT32", 0xDEADBEEF)), (S{0xDEADBEEF, "FAT32"}));
    EXPECT_EQ(BootSector::serial(bootSector("FAT16", 42)), (S{42, "FAT"}));
    // The third argument is the length: 112 bytes are enough, one less gives no serial.
    EXPECT_EQ(BootSector::serial(bootSector("FAT16", 42, 112)), (S{42, "FAT"}));
    EXPECT_EQ(BootSector::serial(bootSector("FAT16", 42, 111)), std::nullopt);
    EXPECT_EQ(BootSector::serial(QByteArray(512, 'x')), std::nullopt);

    // A FAT32 sector without the extended signature is then tried as FAT12/16.
    QByteArray both = bootSector("FAT32", 1);
    both[66] = 0;
    both.replace(54, 8, "FAT12   ");
    // 0x29 marks the FAT12/16 serial as present; it follows in bytes 39 to 42, lowest byte first,
    // so 9, 0, 0, 0 reads as 9 and not the 1 given above.
    both[38] = char(0x29);
    both[39] = 9, both[40] = 0, both[41] = 0, both[42] = 0;
    EXPECT_EQ(BootSector::serial(both), (S{9, "FAT"}));
}

TEST(BootSector, ReadNeedsAFullSector)
{
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("short"), QByteArray(511, 'a'));
    tarvotest::writeFile(tmp.file("sector"), bootSector("FAT32", 5, 512));
    tarvotest::writeFile(tmp.file("big"), bootSector("exFAT", 6, 8192));
    EXPECT_EQ(BootSector::read(tmp.file("short")), std::nullopt);
    EXPECT_EQ(BootSector::read(tmp.file("missing")), std::nullopt);
    ASSERT_TRUE(BootSector::read(tmp.file("sector")));
    EXPECT_EQ(BootSector::read(tmp.file("sector"))->size(), 512);
    // At most 4096 bytes are taken, however long the source is, while fewer than 512 count as no
    // sector.
    EXPECT_EQ(BootSector::read(tmp.file("big"))->size(), 4096);
}
