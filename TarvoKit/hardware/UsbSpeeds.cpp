/*
 * Maps between the forms a USB speed takes: raw record values, link rates, device speed codes,
 * release numbers and sysfs texts. The sysfs parsers give the bit rate and the release number that
 * link and capability take as input. Unusable input gives no value or the unknown speed, except in
 * required, which throws.
 */
#include "hardware/UsbSpeeds.h"

#include "foundation/Json.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace tarvo::UsbSpeeds {

std::optional<UsbLinkSpeed> fromRaw(int64_t raw)
{
    // The range check must come before the cast, as a value outside it would match no enumerator.
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<UsbLinkSpeed>(raw);
}

QString label(UsbLinkSpeed speed)
{
    switch (speed) {
    case UsbLinkSpeed::unknown: return QStringLiteral("unknown");
    case UsbLinkSpeed::low: return QStringLiteral("USB 1.0 (1.5 Mb/s)");
    case UsbLinkSpeed::full: return QStringLiteral("USB 1.1 (12 Mb/s)");
    case UsbLinkSpeed::high: return QStringLiteral("USB 2.0 (480 Mb/s)");
    case UsbLinkSpeed::superSpeed: return QStringLiteral("USB 3 (5 Gb/s)");
    case UsbLinkSpeed::superPlus: return QStringLiteral("USB 3 (10 Gb/s or more)");
    }
    return QStringLiteral("unknown");
}

// These figures lie below the bare line rate: 480 Mb/s would be 60 MB/s, but 40 is given.
double practicalMBps(UsbLinkSpeed speed)
{
    switch (speed) {
    case UsbLinkSpeed::unknown: return 0;
    case UsbLinkSpeed::low: return 0.15;
    case UsbLinkSpeed::full: return 1;
    case UsbLinkSpeed::high: return 40;
    case UsbLinkSpeed::superSpeed: return 450;
    case UsbLinkSpeed::superPlus: return 1000;
    }
    return 0;
}

UsbLinkSpeed capability(std::optional<int64_t> bcdUSB, UsbLinkSpeed link)
{
    if (!bcdUSB) return link;
    // The floor shows a device running below its ability: release 0x320 on a high-speed link gives
    // superSpeed. The link wins when it is faster, and any release below 0x200 still promises full
    // speed.
    UsbLinkSpeed floor = UsbLinkSpeed::full;
    if (*bcdUSB >= 0x300) floor = UsbLinkSpeed::superSpeed;
    else if (*bcdUSB >= 0x200) floor = UsbLinkSpeed::high;
    return std::max(floor, link);
}

UsbLinkSpeed link(std::optional<uint64_t> linkBitsPerSecond, std::optional<int64_t> deviceSpeed)
{
    if (linkBitsPerSecond && *linkBitsPerSecond != 0) {
        const uint64_t bps = *linkBitsPerSecond;
        // Each rate is a lower bound, tested from the fastest down, so 20 Gb/s also counts as
        // superPlus and 1.5 Mb/s falls through to low.
        if (bps >= 10'000'000'000ULL) return UsbLinkSpeed::superPlus;
        if (bps >= 5'000'000'000ULL) return UsbLinkSpeed::superSpeed;
        if (bps >= 480'000'000ULL) return UsbLinkSpeed::high;
        if (bps >= 12'000'000ULL) return UsbLinkSpeed::full;
        return UsbLinkSpeed::low;
    }
    if (!deviceSpeed) return UsbLinkSpeed::unknown;
    switch (*deviceSpeed) {
    case 0: return UsbLinkSpeed::low;
    case 1: return UsbLinkSpeed::full;
    case 2: return UsbLinkSpeed::high;
    case 3: return UsbLinkSpeed::superSpeed;
    case 4:
    case 5: return UsbLinkSpeed::superPlus;
    default: return UsbLinkSpeed::unknown;
    }
}

UsbLinkSpeed required(const QJsonObject& object, const QString& key)
{
    const auto s = fromRaw(Json::reqInt64(object, key));
    if (!s) throw RecordDecodeError("the value of \"" + key + "\" is not a USB speed");
    return *s;
}

std::optional<uint64_t> sysfsBitsPerSecond(const QString& mbitText)
{
    bool ok = false;
    const double mbit = mbitText.trimmed().toDouble(&ok);
    // The upper bound keeps the product at 1e13 or less, well within the range of llround. "1.5"
    // gives 1500000.
    if (!ok || !std::isfinite(mbit) || mbit < 0 || mbit > 1e7) return std::nullopt;
    return static_cast<uint64_t>(std::llround(mbit * 1'000'000.0));
}

std::optional<int64_t> sysfsBcdUSB(const QString& versionText)
{
    const QStringList parts = versionText.trimmed().split(QLatin1Char('.'));
    // A single digit after the dot is allowed and padded on the right below, so "2.1" means 0x210
    // and not 0x201.
    if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty() || parts[1].size() > 2)
        return std::nullopt;
    bool okMajor = false, okMinor = false;
    const int major = parts[0].toInt(&okMajor, 10);
    // The digits after the dot are the BCD digits themselves: "2.10" is 0x210.
    const int minor = parts[1].leftJustified(2, QLatin1Char('0')).toInt(&okMinor, 16);
    if (!okMajor || !okMinor || major < 0 || major > 99) return std::nullopt;
    // Each decimal digit of the major number takes four bits: 12 becomes 0x12, and "12.10" gives
    // 0x1210.
    const int majorBcd = (major / 10) * 16 + major % 10;
    return int64_t(majorBcd) * 0x100 + minor;
}

} // namespace tarvo::UsbSpeeds
