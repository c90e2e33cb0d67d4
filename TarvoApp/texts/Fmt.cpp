#include "texts/Fmt.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace tarvoapp {

namespace {

// Fixed-point with the given number of decimals, rounded from the exact double as printf does,
// but never through the C library's locale.
QString fixed(double value, int decimals)
{
    std::array<char, 64> buf {};
    const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buf.data(), result.ptr - buf.data());
}

QString twoDigits(int64_t n)
{
    return n < 10 ? QStringLiteral("0") + QString::number(n) : QString::number(n);
}

} // namespace

namespace Fmt {

QString bytes(int64_t count)
{
    static const std::array<const char*, 6> units = {"B", "KB", "MB", "GB", "TB", "PB"};
    if (count < 1000) return QString::number(count) + QStringLiteral(" B");
    double v = double(count) / 1000.0;
    size_t unit = 1;
    while (v >= 999.5 && unit < units.size() - 1) {
        v /= 1000.0;
        ++unit;
    }
    const int decimals = v < 9.995 ? 2 : (v < 99.95 ? 1 : 0);
    return fixed(v, decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString clock(double seconds)
{
    int64_t s = 0;
    if (std::isfinite(seconds) && seconds > 0) s = int64_t(std::min(seconds, 2147483647.0));
    if (s >= 3600)
        return QString::number(s / 3600) + QLatin1Char(':') + twoDigits(s / 60 % 60) + QLatin1Char(':') + twoDigits(s % 60);
    return QString::number(s / 60) + QLatin1Char(':') + twoDigits(s % 60);
}

QString duration(double seconds)
{
    int64_t s = 0;
    if (std::isfinite(seconds)) {
        // Past what a signed 64-bit count of seconds holds, the largest such count stands in.
        const double rounded = std::round(std::max(seconds, 0.0));
        s = rounded >= 9.2e18 ? std::numeric_limits<int64_t>::max() : int64_t(rounded);
    }
    if (s < 60) return QString::number(s) + QStringLiteral(" s");
    if (s < 3600) return QString::number(s / 60) + QStringLiteral(" min ") + QString::number(s % 60) + QStringLiteral(" s");
    return QString::number(s / 3600) + QStringLiteral(" h ") + twoDigits(s / 60 % 60) + QStringLiteral(" min");
}

} // namespace Fmt

namespace Fraction {

double unit(double value)
{
    if (!(value > 0)) return 0;   // not a number lands here too
    return value < 1 ? value : 1;
}

double of(double part, double whole)
{
    if (!(whole > 0)) return 0;
    return unit(part / whole);
}

int percentDown(double value) { return int(std::floor(unit(value) * 100.0)); }

int percentNearest(double value) { return int(std::round(unit(value) * 100.0)); }

} // namespace Fraction

} // namespace tarvoapp
