#include "platform/FileTimes.h"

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

QDateTime date(int64_t t)
{
    const double seconds = double(t - unixEpoch) / double(perSecond);
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

namespace {
uint64_t distance(int64_t a, int64_t b)
{
    return a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
}
} // namespace

bool same(int64_t a, int64_t b, bool localTime)
{
    const uint64_t d = distance(a, b);
    if (d == 0) return true;
    if (!localTime) return false;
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

} // namespace FileTimes

} // namespace tarvo
