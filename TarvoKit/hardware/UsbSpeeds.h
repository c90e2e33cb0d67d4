#pragma once
// The USB link speeds that every hardware text and estimate shares: their labels, the MB/s a copy
// can practically reach over each, the speed a device is capable of, and how a link speed is read
// from a device's properties (on Linux, the sysfs "speed" file in Mbit/s).

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// Ordered by raw value: a speed is below another when its raw value is smaller.
enum class UsbLinkSpeed : int {
    unknown = 0,
    low = 1,
    full = 2,
    high = 3,
    superSpeed = 4,
    superPlus = 5,
};

namespace UsbSpeeds {

// The speed of a raw value; none outside 0 to 5.
std::optional<UsbLinkSpeed> fromRaw(int64_t raw);
inline int raw(UsbLinkSpeed speed) { return static_cast<int>(speed); }

QString label(UsbLinkSpeed speed);
double practicalMBps(UsbLinkSpeed speed);

// The speed a device can reach: the faster of its running link and the floor its USB release
// number (binary-coded decimal) promises.
UsbLinkSpeed capability(std::optional<int64_t> bcdUSB, UsbLinkSpeed link);

// The running speed from the link rate in bits per second (decides alone when present and not 0),
// else from the device speed code.
UsbLinkSpeed link(std::optional<uint64_t> linkBitsPerSecond, std::optional<int64_t> deviceSpeed);

// The link rate in bits per second of a sysfs "speed" text ("1.5", "12", "480", "5000", "10000",
// "20000" Mbit/s); none when the text is not such a number.
std::optional<uint64_t> sysfsBitsPerSecond(const QString& mbitText);

// The speed stored under a key of a record (its raw value); throws RecordDecodeError when the key
// is missing or holds anything but 0 to 5.
UsbLinkSpeed required(const QJsonObject& object, const QString& key);

// The USB release number in binary-coded decimal of a sysfs "version" text (" 2.10" → 0x210,
// " 3.20" → 0x320); none when the text is not such a version.
std::optional<int64_t> sysfsBcdUSB(const QString& versionText);

} // namespace UsbSpeeds
} // namespace tarvo
