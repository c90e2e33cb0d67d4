/*
 * Reads the first sector of a device and picks a file system's serial out of it by the marker text
 * each layout keeps at its own offset.
 */
#include "platform/BootSector.h"

#include "platform/Mounts.h"

namespace tarvo {

namespace BootSector {

std::optional<QByteArray> read(const QString& device)
{
    return Mounts::readFirstSector(device);
}

namespace {
// The lowest byte comes first: 78 56 34 12 gives 0x12345678.
uint32_t le32(const QByteArray& b, int at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

std::optional<Serial> serial(const QByteArray& bytes)
{
    // Covers every fixed offset below; the furthest read, exFAT's serial, ends at byte 103.
    if (bytes.size() < 112) return std::nullopt;
    if (bytes.mid(3, 8) == "EXFAT   ") return Serial{le32(bytes, 100), QStringLiteral("exFAT")};
    if (bytes.mid(3, 8) == "NTFS    ") return Serial{le32(bytes, 72), QStringLiteral("NTFS")};
    if (bytes.mid(82, 8).startsWith("FAT32") && uint8_t(bytes[66]) == 0x29)
        return Serial{le32(bytes, 67), QStringLiteral("FAT32")};
    if (bytes.mid(54, 8).startsWith("FAT") && uint8_t(bytes[38]) == 0x29)
        return Serial{le32(bytes, 39), QStringLiteral("FAT")};
    return std::nullopt;
}

} // namespace BootSector

} // namespace tarvo
