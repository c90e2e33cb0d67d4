/*
 * Judges a clip's content from what ffmpeg prints while decoding it. ContentCheck keeps the first
 * defect line and the highest frame count, both under one lock, and verdict combines them with the
 * expected frame count; reset must come before a new run, and verdict after its last line.
 * DecodeDefectLocator works separately on output that also logs packets and frames, and narrows a
 * decoding defect down to a frame number. Both rely on classify to tell which lines matter.
 */
#include "media/ContentCheck.h"

#include "media/FFmpegWatch.h"
#include "media/ProxySettings.h"

#include "foundation/Timecode.h"

#include <QStringList>

#include <cmath>

namespace tarvo {

namespace {

bool containsAny(const QString& lower, const QStringList& needles)
{
    for (const QString& n : needles)
        if (lower.contains(n)) return true;
    return false;
}

// ffmpeg starts a decoder's message with "[<decoder> @ <address>]"; the audio stream tag
// "[aist#" marks lines of an audio input stream.
bool isAudioLine(const QString& lower)
{
    static const QStringList decoders{"aac",   "pcm_",  "mp3",    "mp2",    "ac3",     "eac3",
                                      "opus",  "flac",  "alac",   "dca",    "truehd",  "vorbis",
                                      "adpcm_", "dolby_e", "wmav", "amr"};
    if (lower.contains(QLatin1String("[aist#"))) return true;
    if (!lower.startsWith(QLatin1Char('['))) return false;
    // In "[aac @ 0x1] text" the separator is at position 4, so the name is the three characters
    // from position 1. The list above holds prefixes: "pcm_" covers "pcm_s16le".
    const qsizetype at = lower.indexOf(QLatin1String(" @"));
    if (at < 0) return false;
    const QString name = lower.mid(1, at - 1);
    if (name.isEmpty()) return false;
    for (const QString& d : decoders)
        if (name.startsWith(d)) return true;
    return false;
}

} // namespace

std::optional<QString> ContentCheck::classify(const QString& line)
{
    static const QStringList corrupt{"corrupt decoded frame", "decoding error", "error while decoding",
                                     "concealing", "invalid nal", "corrupt input packet", "packet corrupt",
                                     "invalid data found", "missing picture", "error splitting",
                                     "partial file", "decode_slice", "error submitting packet to decoder"};
    // These phrases count only in a line from an audio decoder; elsewhere they do not make a
    // defect by themselves.
    static const QStringList audioOnly{"exceeds limit", "is not allocated", "is not allowed", "reserved bit set",
                                       "input buffer exhausted", "invalid pcm packet", "header missing",
                                       "does not match the sample rate", "overread", "crc mismatch",
                                       "invalid frame", "error decoding"};
    static const QStringList timestamps{"non-monotonic", "non monotonically", "invalid timestamp",
                                        "timestamps are unset", "invalid dts"};
    const QString lower = line.toLower();
    const bool audio = isAudioLine(lower);
    // The needles are lower case, hence the lowered copy of the line. This list is tried first:
    // "error while decoding" gives "audio" after an "[aac @ ...]" tag and "decode" after an "[h264
    // @ ...]" tag.
    if (containsAny(lower, corrupt)) return audio ? QStringLiteral("audio") : QStringLiteral("decode");
    if (audio && containsAny(lower, audioOnly)) return QStringLiteral("audio");
    if (containsAny(lower, timestamps)) return QStringLiteral("timestamps");
    return std::nullopt;
}

void ContentCheck::reset()
{
    std::lock_guard<std::mutex> guard(lock_);
    frame_ = 0;
    // The kind and its frame are cleared together, as they are set together; verdict reads the
    // frame without a test whenever there is a kind.
    kind_.reset();
    message_.reset();
    at_.reset();
}

void ContentCheck::stderrLine(const QString& line)
{
    // ffmpeg runs at the info level so that the decoders' own reports of concealed errors reach
    // us; below the warning level only what a decoder or demuxer says of its data counts, never
    // the stream descriptions (they quote file names and metadata).
    const FFmpegLog::Line parts = FFmpegLog::split(line);
    if (FFmpegLog::belowWarning(parts.level) && parts.context.isEmpty()) return;
    const auto kind = classify(parts.text);
    if (!kind) return;
    std::lock_guard<std::mutex> guard(lock_);
    // The first defect stays, since later messages are often consequences of it.
    if (kind_) return;
    kind_ = kind;
    message_ = trimmingBlanks(parts.text);
    // This is the last frame number reported by progress, so the position is as coarse as those
    // reports, and 0 before the first one.
    at_ = frame_;
}

bool ContentCheck::hasDefectLine() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return kind_.has_value();
}

// ---- DecodeDefectLocator ----

namespace {

std::optional<double> secondsAfter(const QString& line, const QString& key)
{
    const qsizetype at = line.indexOf(key);
    if (at < 0) return std::nullopt;
    const qsizetype from = at + key.size();
    qsizetype end = line.indexOf(QLatin1Char(' '), from);
    if (end < 0) end = line.size();
    bool ok = false;
    // A time that is not a number, such as "NOPTS", fails here and counts as absent, so it cannot
    // disturb the start time.
    const double value = line.mid(from, end - from).toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}

} // namespace

DecodeDefectLocator::DecodeDefectLocator(std::optional<double> fps) : fps_(fps) {}

// Returns true once the search is finished, and further lines are then ignored. Packet lines
// supply the time of the last packet, frame lines count the decoded video frames, and error lines
// link a defect to one of the two. Lines must arrive in the order ffmpeg printed them, since each
// link depends on what came just before.
bool DecodeDefectLocator::line(const QString& raw)
{
    if (done_) return true;
    const FFmpegLog::Line parts = FFmpegLog::split(raw);
    const QString& text = parts.text;
    static const QString packet = QStringLiteral("demuxer+ffmpeg -> ");
    static const QString frame = QStringLiteral("decoder -> ");
    static const QString video = QStringLiteral(" type:video ");
    if (parts.context.isEmpty() && text.startsWith(packet)) {
        if (!text.contains(video)) return false;
        if (const auto t = secondsAfter(text, QStringLiteral(" pkt_pts_time:"))) {
            packetTime_ = *t;
            // Packets come in decoding order, where times can step back, so the start is the
            // smallest time seen and not the first.
            start_ = start_ ? std::min(*start_, *t) : *t;
        }
        return false;
    }
    if (parts.context.isEmpty() && text.startsWith(frame)) {
        if (!text.contains(video)) return false;
        const auto t = secondsAfter(text, QStringLiteral(" frame_pts_time:"));
        if (t) start_ = start_ ? std::min(*start_, *t) : *t;
        // The index counts from 0, so it is taken before the counter goes up.
        const int64_t index = frames_++;
        if (corruptPending_) {
            corruptPending_ = false;
            // The corruption message precedes the line of the frame it belongs to, so the next
            // video frame is the damaged one. This direct mark ends the search.
            offer(index);
            done_ = true;
        } else if (fromPacket_ && frames_ - framesAtPacket_ > kReorderFrames) {
            // The frame whose packet failed was long due: its decoder did not mark it.
            done_ = true;
        }
        return done_;
    }
    // This test must come before classify, which would also call the line "decode" and lead to an
    // estimate from the packet time.
    if (text.contains(QLatin1String("corrupt decoded frame"))) {
        corruptPending_ = true;
        return false;
    }
    if (parts.context.isEmpty() && FFmpegLog::belowWarning(parts.level)) return false;
    const auto kind = ContentCheck::classify(text);
    // Only the first packet estimate is made. If times or rate are missing, fromPacket_ stays
    // false and a later line can still supply one.
    if (!kind || *kind != QLatin1String("decode") || fromPacket_) return false;
    // A single-threaded decoder reports a damaged packet while it decodes it: the last packet
    // handed to it is the damaged one.
    if (packetTime_ && start_ && fps_ && *fps_ > 0) {
        fromPacket_ = true;
        framesAtPacket_ = frames_;
        // A packet at 12.0 s in a clip that starts at 10.0 s gives frame 50 at 25 fps. Rounding
        // matters: 0.1 s at 29.97 fps is 2.997, which must become 3 and not 2.
        offer(std::max<int64_t>(0, int64_t(std::llround((*packetTime_ - *start_) * *fps_))));
    }
    return false;
}

void DecodeDefectLocator::offer(int64_t frame)
{
    // The earliest candidate wins: an estimate of 50 followed by a marked frame 48 leaves 48.
    frame_ = frame_ ? std::min(*frame_, frame) : frame;
}

void ContentCheck::progress(const QString& line)
{
    static const QString key = QStringLiteral("frame=");
    if (!line.startsWith(key)) return;
    const auto n = FFmpegProgress::integer(line.mid(key.size()));
    if (!n) return;
    std::lock_guard<std::mutex> guard(lock_);
    // The count only grows, so a smaller number in a later line cannot take it back.
    frame_ = std::max(frame_, *n);
}

QString ContentCheck::timecodeAt(const ClipInfo& info, int64_t frame)
{
    if (Timecode::isValid(info.timecode))
        if (const auto fps = Timecode::fps(info.frameRate)) return Timecode::add(*info.timecode, frame, *fps);
    // Without a valid timecode and a readable rate, the plain frame number is shown, such as
    // "#48".
    return QStringLiteral("#") + QString::number(frame);
}

ClipContent ContentCheck::verdict(const ClipInfo& info) const
{
    std::lock_guard<std::mutex> guard(lock_);
    // A stored count of 0 or less tells nothing, so it is treated as absent and the two count
    // comparisons are skipped.
    const std::optional<int64_t> expected =
        info.frames && *info.frames >= 1 ? info.frames : std::nullopt;
    // Reads the expected count without a test, so it may be called only in the branches that have
    // checked it.
    auto counts = [&](int64_t decoded) {
        return QStringLiteral("decoded %1 of %2 frames").arg(decoded).arg(*expected);
    };
    ClipContent result;
    if (kind_) {
        // A reported defect takes precedence over a wrong frame count; the counts are still added
        // at the end.
        result.state = ClipContent::warn;
        result.kind = kind_;
        result.message = message_;
        result.frame = at_;
        result.timecode = timecodeAt(info, *at_);
    } else if (expected && frame_ < *expected - 1) {
        // One frame of difference is tolerated either way. With 100 expected, 99 to 101 pass and
        // 98 warns; since frames count from 0, frame 98 is then the first one missing.
        result.state = ClipContent::warn;
        result.kind = QStringLiteral("end");
        result.frame = frame_;
        result.message = counts(frame_);
        result.timecode = timecodeAt(info, frame_);
    } else if (expected && frame_ > *expected + 1) {
        result.state = ClipContent::warn;
        result.kind = QStringLiteral("frames");
        // With 100 expected and 102 decoded, frame 100 is the first surplus one.
        result.frame = expected;
        result.message = counts(frame_);
        result.timecode = timecodeAt(info, *expected);
    }
    result.framesDecoded = frame_;
    result.framesExpected = expected;
    return result;
}

} // namespace tarvo
