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

// The step, in ticks (at least 1), in which a file system keeps modification times: a time it is
// given comes back cut to that step. kernelType is the type as the mount table names it ("exfat",
// "fuseblk", "vfat"), realType the file system behind FUSE ("exfat" for a FUSE exFAT driver;
// empty: the same as kernelType). A type this does not know gets 2 s, the coarsest of the disks
// a copy goes to.
int64_t resolution(const QString& kernelType, const QString& realType = {});
// The same for the file system that holds path (which must exist); 2 s when the mount cannot be
// read.
int64_t resolutionAt(const QString& path);
// Whether a file system that keeps times in steps of `resolution` ticks shows `kept` for a time
// it was given as `given`: less than one step apart (cut down or rounded, either way), or with
// `localTime` also a whole number of hours (at most 14) and less than one step apart.
bool kept(int64_t kept, int64_t given, int64_t resolution, bool localTime);
} // namespace FileTimes

} // namespace tarvo
