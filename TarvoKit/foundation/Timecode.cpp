/*
 * Turns timecode text into frame counts and back, and rate text into a number. Counting uses the
 * whole rate from nominal, so 29.97 counts 30 labels a second, and drop-frame skips some labels.
 * In add, the text becomes a frame count, the shift is applied within one day, and the result is
 * printed with the text's separator. The functions share no state; fps answers bad text with
 * nothing, toFrames with 0.
 */
#include "foundation/Timecode.h"

#include <QByteArray>
#include <QStringList>

#include <charconv>
#include <cmath>

namespace tarvo::Timecode {

namespace {

// Rates beyond this are not frame rates; capping keeps every frame count in 64 bits.
constexpr int64_t kMaxNominal = 1'000'000'000;

// A whole piece as a floating-point number, independent of the user's locale: optional sign,
// decimal or hexadecimal ("0x…") notation, "inf" and "nan"; no surrounding blanks.
std::optional<double> readNumber(const QString& piece)
{
    const QByteArray bytes = piece.toUtf8();
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    if (first == last)
        return std::nullopt;
    bool negative = false;
    // The sign is taken off by hand because from_chars refuses a plus; a second sign is refused,
    // or "--5" would read as 5.
    if (*first == '+' || *first == '-') {
        negative = *first == '-';
        ++first;
        if (first == last || *first == '+' || *first == '-')
            return std::nullopt;
    }
    std::chars_format format = std::chars_format::general;
    // from_chars does not take the "0x" prefix, so it is skipped. A bare "0x" stays in general
    // notation and fails below, since the x is left over.
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        first += 2;
        format = std::chars_format::hex;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value, format);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return negative ? -value : value;
}

// The caller must make sure that position and the one after it lie inside the text; anything but
// two ASCII digits counts as 0.
int digitPair(const QString& text, int position)
{
    const QChar a = text.at(position);
    const QChar b = text.at(position + 1);
    if (a < u'0' || a > u'9' || b < u'0' || b > u'9')
        return 0;
    return (a.unicode() - u'0') * 10 + (b.unicode() - u'0');
}

QString twoDigits(int64_t value)
{
    if (value >= 0 && value < 10)
        return QStringLiteral("0") + QString::number(value);
    return QString::number(value);
}

QString clockText(int64_t seconds, int64_t frames, QChar separator)
{
    const int64_t hours = (seconds / 3600) % 24;
    const int64_t minutes = (seconds / 60) % 60;
    const int64_t secs = seconds % 60;
    return twoDigits(hours) + u':' + twoDigits(minutes) + u':' + twoDigits(secs) + separator
        + twoDigits(frames);
}

} // namespace

std::optional<double> fps(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // Empty pieces are kept so that "25/" has a second piece, which readNumber refuses; dropped,
    // it would pass as 25.
    const QStringList pieces = text->split(u'/', Qt::KeepEmptyParts);
    if (pieces.size() > 2)
        return std::nullopt;
    const std::optional<double> first = readNumber(pieces.at(0));
    if (!first)
        return std::nullopt;
    double rate = *first;
    if (pieces.size() == 2) {
        const std::optional<double> second = readNumber(pieces.at(1));
        if (!second || *second == 0)
            return std::nullopt;
        rate = *first / *second;
    }
    // Written as a negated comparison so that NaN is refused as well.
    if (!(rate > 0) || !std::isfinite(rate))
        return std::nullopt;
    return rate;
}

bool isValid(const std::optional<QString>& text)
{
    // Exactly eleven characters: only ASCII digits count, and nothing may follow the frames.
    if (!text || text->size() != 11)
        return false;
    for (int i = 0; i < 11; ++i) {
        const QChar c = text->at(i);
        switch (i) {
        case 2:
        case 5:
            if (c != u':')
                return false;
            break;
        case 8:
            if (c != u':' && c != u';' && c != u'.')
                return false;
            break;
        default:
            if (c < u'0' || c > u'9')
                return false;
        }
    }
    return true;
}

int64_t nominal(double fps)
{
    // Positive infinity gets the cap, NaN and negative infinity get 1; none of them could be
    // converted to an integer.
    if (!std::isfinite(fps))
        return fps > 0 ? kMaxNominal : 1;
    const double rounded = std::nearbyint(fps); // halves to even under the default rounding mode
    if (rounded < 2)
        return 1;
    if (rounded > double(kMaxNominal))
        return kMaxNominal;
    return int64_t(rounded);
}

bool isDropFrame(const QString& text, double fps)
{
    if (!isValid(text) || text.at(8) != u';')
        return false;
    const int64_t n = nominal(fps);
    return (n == 30 || n == 60) && std::fabs(fps - double(n)) > 0.001;
}

QString length(int64_t frames, double fps)
{
    const int64_t n = nominal(fps);
    if (frames < 0)
        frames = 0;
    return clockText(frames / n, frames % n, u':');
}

int64_t toFrames(const QString& text, double fps)
{
    if (!isValid(text))
        return 0;
    const int64_t n = nominal(fps);
    const int64_t totalMinutes = int64_t(digitPair(text, 0)) * 60 + digitPair(text, 3);
    int64_t frames = (totalMinutes * 60 + digitPair(text, 6)) * n + digitPair(text, 9);
    // Drop-frame skips n / 15 labels in each minute not divisible by ten: 2 at 30, 4 at 60. For
    // 00:01:00;02 at 29.97 the plain count is 1802, and taking off 2 gives frame 1800.
    if (isDropFrame(text, fps))
        frames -= (n / 15) * (totalMinutes - totalMinutes / 10);
    return frames;
}

QString fromFrames(int64_t frames, double fps, bool dropFrame, QChar separator)
{
    const int64_t n = nominal(fps);
    if (dropFrame) {
        // Puts the skipped labels back. At 30, d is 2 and ten minutes hold 17982 frames: one
        // minute of 1800 and nine of 1798. Frame 1800 gives (1800 - 2) / 1798 = 1, so 2 is added
        // and 1802 prints as 00:01:00;02.
        const int64_t d = n / 15;
        const int64_t framesPer10 = 600 * n - 9 * d;
        const int64_t tens = frames / framesPer10;
        const int64_t rest = frames % framesPer10;
        frames += 9 * d * tens;
        // Taking d off allows for the longer first minute; without it, frame 1799 would already
        // count as the next minute.
        if (rest > d)
            frames += d * ((rest - d) / (60 * n - d));
    }
    return clockText(frames / n, frames % n, separator);
}

QString add(const QString& text, int64_t frames, double fps)
{
    const bool dropFrame = isDropFrame(text, fps);
    const int64_t n = nominal(fps);
    const int64_t day = dropFrame ? (600 * n - (n / 15) * 9) * 144 : 86400 * n;
    // Both terms are reduced into one day first so that no sum can overflow.
    const int64_t t = toFrames(text, fps) % day + frames % day;
    // The remainder takes the sign of t, so a day is added before the last reduction: one frame
    // before 00:00:00:00 at 25 is -1, which becomes 2159999 and prints as 23:59:59:24.
    const int64_t wrapped = ((t % day) + day) % day;
    const QChar separator = text.size() > 8 ? text.at(8) : QChar(u':');
    return fromFrames(wrapped, fps, dropFrame, separator);
}

} // namespace tarvo::Timecode
