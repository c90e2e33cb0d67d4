#pragma once
// The serial number that FAT, exFAT and NTFS keep in their boot sector.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// The serial number in a FAT, exFAT or NTFS boot sector.
namespace BootSector {
struct Serial {
    uint32_t serial = 0;
    QString kind;   // "exFAT", "NTFS", "FAT32", "FAT"
    bool operator==(const Serial&) const = default;
};
// Up to 4096 bytes from offset 0 of a device, read past the page cache; none when fewer than
// 512 bytes can be read.
std::optional<QByteArray> read(const QString& device);
// The serial of the first matching layout; none below 112 bytes or when nothing matches.
std::optional<Serial> serial(const QByteArray& bytes);
} // namespace BootSector

} // namespace tarvo
