/*
 * Interprets what ffmpeg prints while it renders and remembers when it last made headway. Progress
 * lines go through ProgressWatch, which compares their numbers with the highest seen so far, while
 * other threads can report headway directly; the watch loop reads the resulting time to detect a
 * stall. Standard-error lines are split into level, context and text, from which a failure's
 * message is built. The exceptions keep their note a second time as a std::string, because what()
 * must return a pointer that stays valid.
 */
#include "media/FFmpegWatch.h"

#include <QStringList>

#include <cstdio>
#include <limits>

namespace tarvo {

std::optional<int64_t> FFmpegProgress::integer(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    // Empty or blank text is no number, and neither is a lone sign, which the second such test
    // catches.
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
        // Tests before multiplying whether value * 10 - digit would fall below the minimum. With
        // value at -922337203685477580 a digit 8 just reaches the minimum and passes, while for 9
        // the bound is -922337203685477579 and the number is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart: "-9223372036854775808" was returned above, the same
    // digits without the minus overflow.
    if (value == lowest) return std::nullopt;
    return -value;
}

FFmpegLog::Line FFmpegLog::split(const QString& line)
{
    static const QStringList levels{"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug", "trace"};
    Line out;
    out.text = line;
    qsizetype at = 0;
    // "[name @ 0x…] " first, when a context logged the line.
    if (line.startsWith(QLatin1Char('['))) {
        const qsizetype close = line.indexOf(QLatin1Char(']'));
        const qsizetype sep = line.indexOf(QLatin1String(" @ "));
        // The " @ " must lie inside the first brackets. In "[error] text" it does not, so that
        // bracket is left for the level test below.
        if (close > 0 && sep > 0 && sep < close) {
            out.context = line.mid(1, sep - 1);
            at = close + 1;
            while (at < line.size() && line[at] == QLatin1Char(' ')) ++at;
        }
    }
    if (at < line.size() && line[at] == QLatin1Char('[')) {
        const qsizetype close = line.indexOf(QLatin1Char(']'), at);
        if (close > at) {
            const QString level = line.mid(at + 1, close - at - 1);
            // Only a known level name counts as a tag; other bracketed text, such as "[0:v]",
            // stays part of the message.
            if (levels.contains(level)) {
                out.level = level;
                qsizetype rest = close + 1;
                if (rest < line.size() && line[rest] == QLatin1Char(' ')) ++rest;
                // Removes the tag but keeps the context: "[h264 @ 0x55] [error] bad" becomes
                // "[h264 @ 0x55] bad".
                out.text = line.left(at) + line.mid(rest);
            }
        }
    }
    return out;
}

// An empty level is not below warning, so forMessage() keeps lines that carry no tag.
bool FFmpegLog::belowWarning(const QString& level)
{
    return level == QLatin1String("info") || level == QLatin1String("verbose") || level == QLatin1String("debug")
        || level == QLatin1String("trace");
}

QString FFmpegLog::forMessage(const QString& text)
{
    QStringList kept;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const Line parts = split(line);
        if (belowWarning(parts.level)) continue;
        kept << parts.text;
    }
    return kept.join(QLatin1Char('\n'));
}

// The start time stands in as the last advance, so silence can be measured at once; advancedOnce_
// stays false until real headway, which lets the watch loop allow a longer first wait.
ProgressWatch::ProgressWatch(Clock::time_point start) : lastAdvance_(start) {}

// The caller must hold lock_. Only a strictly higher number counts and is stored, so "frame=0" at
// the start, a repeated count or "N/A" is no headway.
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
    // Frame count and output time are tracked separately, and a rise in either is enough.
    // "progress=continue" closes a block without proving any headway.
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

// Leaves both counters alone, so later progress lines are still judged against ffmpeg's own
// numbers.
void ProgressWatch::markAdvance(Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(lock_);
    lastAdvance_ = now;
    advancedOnce_ = true;
}

// Both values are copied under one lock, so the time and the flag belong to the same moment.
ProgressWatch::State ProgressWatch::state() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return State{lastAdvance_, advancedOnce_};
}

// One-way: once set, the flag stays set for the life of the object.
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

// The parameter has been moved from by the time the body runs, so what_ must be built from the
// member, this->note.
FFmpegStall::FFmpegStall(QString note) : note(std::move(note)) { what_ = this->note.toStdString(); }

QString FFmpegStall::noteFor(double stallSeconds)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", stallSeconds);
    return QStringLiteral("ffmpeg stalled (") + QString::fromLatin1(buf) + QStringLiteral(" s without a new frame)");
}

// Both lengths are shown with two decimals, so 9.5 and 12 read "9.50 s" and "12.00 s".
ShortProxy::ShortProxy(double proxySeconds, double clipSeconds)
    : note(QStringLiteral("the proxy is %1 s long, the clip %2 s \u2014 proxy not created")
               .arg(QString::number(proxySeconds, 'f', 2), QString::number(clipSeconds, 'f', 2)))
{
    what_ = note.toStdString();
}

ProxyRetryFailed::ProxyRetryFailed(QString note) : note(std::move(note)) { what_ = this->note.toStdString(); }

} // namespace tarvo
