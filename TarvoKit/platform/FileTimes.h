#pragma once
// How modification times are stored and compared across file systems, FAT's local time included.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <ctime>
#include <optional>

namespace tarvo {

// Modification times as 64-bit counts of 100-ns ticks since 0001-01-01T00:00:00 UTC.
namespace FileTimes {
inline constexpr int64_t unixEpoch = 621355968000000000LL;   // tick of 1970-01-01T00:00:00Z
inline constexpr int64_t perSecond = 10000000LL;
inline constexpr int64_t perHour = 36000000000LL;

int64_t ticks(const timespec& ts);
int64_t ticks(const QDateTime& date);
QDateTime date(int64_t ticks);   // UTC, millisecond precision

// Equal, or with `localTime` a whole number of hours (at most 14) apart.
bool same(int64_t a, int64_t b, bool localTime);
bool same(const QDateTime& a, const QDateTime& b, bool localTime);
// Within 2 s, or with `localTime` within 2 s of a whole number of hours from 1 to 14 apart.
bool close(int64_t a, int64_t b, bool localTime);
bool close(const QDateTime& a, const QDateTime& b, bool localTime);
// Whether a file system of this type stores local time (FAT: "msdos", "vfat", "fat…").
bool storesLocalTime(const std::optional<QString>& fsType);
} // namespace FileTimes

} // namespace tarvo
