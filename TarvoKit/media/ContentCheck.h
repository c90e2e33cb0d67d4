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

} // namespace tarvo
