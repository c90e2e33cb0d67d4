#pragma once
// The decoding check of one clip, riding on its proxy render: ffmpeg's complaints on standard
// error and its frame count reveal damage that a hash comparison cannot see (corrupted packets,
// broken timestamps, a clip that ends early or has more frames than announced). Only the first
// defect of a decode counts.

#include "media/ClipContent.h"
#include "media/ClipInfo.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>

namespace tarvo {

class ContentCheck {
public:
    ContentCheck() = default;
    ContentCheck(const ContentCheck&) = delete;
    ContentCheck& operator=(const ContentCheck&) = delete;

    // Back to the start: no frames, no defect (before a retry of the render).
    void reset();
    // One standard-error line of ffmpeg; kept when it is the first defect line.
    void stderrLine(const QString& line);
    // One standard-output progress line; a higher "frame=" count is kept.
    void progress(const QString& line);
    // A decoder, demuxer or timestamp complaint was recorded (the frame counts are not looked at).
    bool hasDefectLine() const;
    // The verdict against the clip's metadata; its snapshot is empty.
    ClipContent verdict(const ClipInfo& info) const;

    // The kind of defect a standard-error line reports: "decode", "audio", "timestamps", or none.
    static std::optional<QString> classify(const QString& line);
    // The timecode of a frame of the clip, or "#" and the frame number.
    static QString timecodeAt(const ClipInfo& info, int64_t frame);

private:
    mutable std::mutex lock_;
    int64_t frame_ = 0;
    std::optional<QString> kind_;
    std::optional<QString> message_;
    std::optional<int64_t> at_;
};

// Where the first decoding defect of a clip is, read from a second, single-threaded decode of its
// picture ("-threads 1 -debug_ts" at the info level). A decoder working on several frames at once
// reports damage late, out of order and not always on the frame, and the encoder's frame count
// trails the decoder by its buffering; one thread decoding one packet after the other reports each
// damaged packet while it decodes it and flags the damaged frame just before handing it out.
class DecodeDefectLocator {
public:
    // Frames a decoder may hold back for reordering before it hands out the frame of a packet.
    static constexpr int64_t kReorderFrames = 32;

    // fps: the clip's rate, to turn a packet's time into a frame number; without it only a frame
    // flagged as corrupt places the defect.
    explicit DecodeDefectLocator(std::optional<double> fps);

    // One standard-error line; true once the defect is placed and the decode may stop.
    bool line(const QString& line);
    // The first damaged frame, counted from 0 in presentation order.
    std::optional<int64_t> frame() const { return frame_; }

private:
    void offer(int64_t frame);

    std::optional<double> fps_;
    std::optional<double> packetTime_;
    std::optional<double> start_;
    int64_t frames_ = 0;
    int64_t framesAtPacket_ = 0;
    bool corruptPending_ = false;
    bool fromPacket_ = false;
    bool done_ = false;
    std::optional<int64_t> frame_;
};

} // namespace tarvo
