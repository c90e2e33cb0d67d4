/*
 * Converts file times to and from 100-nanosecond ticks and decides whether two of them agree. The
 * date overloads convert to ticks and hand over to the tick versions, which measure an unsigned
 * gap and test it. Three tests differ in tolerance: exact, within two seconds, or within the step
 * a file system stores. With localTime set, each also accepts a gap of whole hours up to 14.
 */
#include "platform/FileTimes.h"

#include "platform/Mounts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarvo {

namespace FileTimes {

int64_t ticks(const timespec& ts)
{
    return int64_t(ts.tv_sec) * perSecond + int64_t(ts.tv_nsec) / 100 + unixEpoch;
}

int64_t ticks(const QDateTime& date)
{
    // Millisecond precision: exact in ticks, no rounding needed.
    return date.toMSecsSinceEpoch() * 10000 + unixEpoch;
}

// Rounds to the nearest millisecond, so a round trip can change the value: 16,000 ticks past the
// epoch (1.6 ms) come back as 20,000.
QDateTime date(int64_t t)
{
    const double seconds = double(t - unixEpoch) / double(perSecond);
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

namespace {
uint64_t distance(int64_t a, int64_t b)
{
    // Subtracting as unsigned keeps the gap right even where a signed difference would overflow.
    return a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
}
} // namespace

bool same(int64_t a, int64_t b, bool localTime)
{
    const uint64_t d = distance(a, b);
    if (d == 0) return true;
    if (!localTime) return false;
    // A gap of exactly 3 h passes; 3 h plus one tick or 15 h does not.
    return d % uint64_t(perHour) == 0 && d <= uint64_t(14 * perHour);
}

bool same(const QDateTime& a, const QDateTime& b, bool localTime)
{
    return same(ticks(a), ticks(b), localTime);
}

bool close(int64_t a, int64_t b, bool localTime)
{
    const uint64_t d = distance(a, b);
    const uint64_t twoSeconds = uint64_t(2 * perSecond);
    if (d <= twoSeconds) return true;
    if (!localTime) return false;
    if (d > uint64_t(14 * perHour) + twoSeconds) return false;
    const uint64_t r = d % uint64_t(perHour);
    // The gap may fall just short of a whole hour too: 59 min 59 s leaves 3599 s, within two
    // seconds of 3600.
    return r <= twoSeconds || r >= uint64_t(perHour) - twoSeconds;
}

bool close(const QDateTime& a, const QDateTime& b, bool localTime)
{
    return close(ticks(a), ticks(b), localTime);
}

bool storesLocalTime(const std::optional<QString>& fsType)
{
    if (!fsType) return false;
    const QString t = fsType->toLower();
    return t == QStringLiteral("msdos") || t == QStringLiteral("vfat") || t.startsWith("fat");
}

int64_t resolution(const QString& kernelType, const QString& realType)
{
    const QString kernel = kernelType.toLower();
    // Without a real type the kernel's name decides alone; a bare FUSE name then ends at the
    // two-second fallback.
    const QString real = realType.isEmpty() ? kernel : realType.toLower();
    const bool fuse = kernel == QStringLiteral("fuseblk") || kernel.startsWith(QStringLiteral("fuse"));
    constexpr int64_t tick = 1;   // 100 ns: every time a nanosecond file system keeps
    if (real == QStringLiteral("exfat")) {
        // The kernel driver keeps exFAT's 10 ms field; the FUSE driver drops everything below
        // the second, both when it stores a time and when it shows one.
        return fuse ? perSecond : perSecond / 100;
    }
    if (real == QStringLiteral("vfat") || real == QStringLiteral("msdos") || real.startsWith(QStringLiteral("fat")))
        return 2 * perSecond;
    if (real == QStringLiteral("ntfs") || real == QStringLiteral("ntfs3") || real == QStringLiteral("ntfs-3g"))
        return tick;
    if (real == QStringLiteral("hfsplus") || real == QStringLiteral("hfs")) return perSecond;
    // ext2 and ext3 are left out: made with small inodes they keep whole seconds only.
    static const char* const nanosecond[] = {"ext4", "xfs", "btrfs", "f2fs", "tmpfs", "zfs"};
    if (!fuse) {
        for (const char* t : nanosecond)
            if (real == QLatin1String(t)) return tick;
    }
    return 2 * perSecond;
}

int64_t resolutionAt(const QString& path)
{
    const std::optional<MountEntry> mount = Mounts::mountOf(path);
    if (!mount) return 2 * perSecond;
    return resolution(mount->fsType, Mounts::realFsType(*mount));
}

bool kept(int64_t keptTicks, int64_t given, int64_t step, bool localTime)
{
    // A step below 1 would reject even equal times, as the comparison is strict. A two-second step
    // accepts a gap of 1.9 s but not 2 s.
    const uint64_t within = uint64_t(std::max<int64_t>(step, 1));
    const uint64_t d = distance(keptTicks, given);
    if (d < within) return true;
    if (!localTime || d > uint64_t(14 * perHour) + within) return false;
    const uint64_t r = d % uint64_t(perHour);
    return r < within || uint64_t(perHour) - r < within;
}

} // namespace FileTimes

} // namespace tarvo
