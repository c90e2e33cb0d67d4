#pragma once
// SMPTE timecode arithmetic for clip start timecodes and frame rates read from clip metadata:
// 24-hour day, drop-frame counting for the 29.97 and 59.94 families.

#include <QChar>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo::Timecode {

// The frame rate of a rate text such as "25", "29.97" or "30000/1001"; nothing when the text is
// absent, not a number or fraction, or not a positive finite rate.
std::optional<double> fps(const std::optional<QString>& text);

// Whether the text has the form HH:MM:SS followed by ":", ";" or "." and FF (digit values are not
// range-checked).
bool isValid(const std::optional<QString>& text);

// The whole-number rate: nearest integer (halves to even), at least 1.
int64_t nominal(double fps);

// Drop-frame timecode: a ";" before the frames at a 29.97- or 59.94-family rate.
bool isDropFrame(const QString& text, double fps);

// A frame count as a duration "HH:MM:SS:FF" (no drop-frame correction; negatives count as 0).
QString length(int64_t frames, double fps);

// Frames since 00:00:00:00 of a valid timecode text.
int64_t toFrames(const QString& text, double fps);

// The timecode text of a frame count since midnight.
QString fromFrames(int64_t frames, double fps, bool dropFrame, QChar separator);

// The timecode a number of frames after (negative: before) a valid timecode, wrapping at midnight
// and keeping the text's own separator.
QString add(const QString& text, int64_t frames, double fps);

} // namespace tarvo::Timecode
