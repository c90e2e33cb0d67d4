#include "media/FFmpegWatch.h"

#include <cstdio>
#include <limits>

namespace tarvo {

std::optional<int64_t> FFmpegProgress::integer(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    if (begin == end) return std::nullopt;
    bool negative = false;
    if (text[begin] == QLatin1Char('+') || text[begin] == QLatin1Char('-')) {
        negative = text[begin] == QLatin1Char('-');
        ++begin;
    }
    if (begin == end) return std::nullopt;
    // Accumulated as a negative number so that the smallest value fits.
    int64_t value = 0;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == lowest) return std::nullopt;
    return -value;
}

ProgressWatch::ProgressWatch(Clock::time_point start) : lastAdvance_(start) {}

bool ProgressWatch::rose(int64_t& counter, const QString& text)
{
    const auto number = FFmpegProgress::integer(text);
    if (!number || *number <= counter) return false;
    counter = *number;
    return true;
}

bool ProgressWatch::advanced(const QString& line, Clock::time_point now)
{
    static const QString frameKey = QStringLiteral("frame=");
    static const QString timeKey = QStringLiteral("out_time_us=");
    std::lock_guard<std::mutex> guard(lock_);
    bool advance;
    if (line.startsWith(frameKey))
        advance = rose(frame_, line.mid(frameKey.size()));
    else if (line.startsWith(timeKey))
        advance = rose(outTime_, line.mid(timeKey.size()));
    else
        advance = line == QLatin1String("progress=end");
    if (advance) {
        lastAdvance_ = now;
        advancedOnce_ = true;
    }
    return advance;
}

void ProgressWatch::markAdvance(Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(lock_);
    lastAdvance_ = now;
    advancedOnce_ = true;
}

ProgressWatch::State ProgressWatch::state() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return State{lastAdvance_, advancedOnce_};
}

void Flag::set()
{
    std::lock_guard<std::mutex> guard(lock_);
    value_ = true;
}

bool Flag::value() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
}

FFmpegStall::FFmpegStall(QString note) : note(std::move(note)) { what_ = this->note.toStdString(); }

QString FFmpegStall::noteFor(double stallSeconds)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", stallSeconds);
    return QStringLiteral("ffmpeg stalled (") + QString::fromLatin1(buf) + QStringLiteral(" s without a new frame)");
}

ProxyRetryFailed::ProxyRetryFailed(QString note) : note(std::move(note)) { what_ = this->note.toStdString(); }

} // namespace tarvo
