#pragma once
// ffmpeg's progress as it prints it on standard output ("-progress pipe:1": key=value lines in
// blocks ending with a "progress=" line), read to decide whether a render still advances, and the
// two render failures that carry a ready-made note for the user.

#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace tarvo {

namespace FFmpegProgress {
// A decimal 64-bit signed integer between optional blanks and tabs: an optional sign and digits,
// nothing else, no overflow. "N/A" and "12.5" are no number.
std::optional<int64_t> integer(const QString& text);
} // namespace FFmpegProgress

// ffmpeg's standard-error lines as "-loglevel level+…" prints them: "[<level>] text" or
// "[<context> @ 0x…] [<level>] text". The content check reads lines down to the info level (the
// decoders report concealed errors there); a failure's message keeps only the warnings and errors.
namespace FFmpegLog {
struct Line {
    QString level;        // "error", "warning", "info", …; empty when the line carries none
    QString context;      // "h264" of "[h264 @ 0x…]"; empty when the line names none
    QString text;         // the line without its level tag
};
Line split(const QString& line);
// True for "info", "verbose", "debug" and "trace".
bool belowWarning(const QString& level);
// A standard-error text with its lines below the warning level left out and the level tags
// removed, for a failure's message.
QString forMessage(const QString& text);
} // namespace FFmpegLog

// Whether ffmpeg advanced, line by line, and when it last did. Shared by the thread reading
// ffmpeg's output, the watch loop and a frame pump; every field is read and written under the
// watch's own lock.
class ProgressWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressWatch(Clock::time_point start);

    // True when the line shows headway (a higher frame count, a later output time, or
    // "progress=end"); then it is also remembered as the last advance.
    bool advanced(const QString& line, Clock::time_point now);
    // Counts as headway from elsewhere (frames delivered to ffmpeg, a served read).
    void markAdvance(Clock::time_point now);

    struct State {
        Clock::time_point lastAdvance;
        bool advancedOnce = false;
    };
    State state() const;

private:
    static bool rose(int64_t& counter, const QString& text);

    mutable std::mutex lock_;
    int64_t frame_ = 0;
    int64_t outTime_ = 0;
    Clock::time_point lastAdvance_;
    bool advancedOnce_ = false;
};

// A Boolean shared by two threads of one render.
class Flag {
public:
    void set();
    bool value() const;

private:
    mutable std::mutex lock_;
    bool value_ = false;
};

// ffmpeg stopped advancing and was stopped. Prints as its note.
class FFmpegStall : public std::exception {
public:
    explicit FFmpegStall(QString note);
    // "ffmpeg stalled (<seconds, %.0f> s without a new frame)".
    static QString noteFor(double stallSeconds);

    QString note;
    QString description() const { return note; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

// ffmpeg ended "well" but the proxy it wrote is shorter than the clip. Prints as its note.
class ShortProxy : public std::exception {
public:
    ShortProxy(double proxySeconds, double clipSeconds);

    QString note;
    QString description() const { return note; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

// A render failed and its retry failed as well; the note tells both attempts.
class ProxyRetryFailed : public std::exception {
public:
    explicit ProxyRetryFailed(QString note);

    QString note;
    QString description() const { return note; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

} // namespace tarvo
