#pragma once
// Reads the JSON that ffprobe prints for one media file ("-print_format json -show_streams
// -show_format") into the clip's metadata.

#include "media/ClipInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarvo::FFProbe {

// Only the top level can fail: bytes that are not JSON throw Json::DecodeError with the parser's
// text; a top level that is not an object throws ToolError ("ffprobe", 0, "unreadable output").
// Every member below is optional, and a member of another type counts as absent. Rates,
// timecodes and names that do not have the expected form count as absent too.
ClipInfo parse(const QByteArray& data);

// Runs ffprobe (at `tool`) on one file with the arguments above and parses what it prints. The
// path must be absolute, so that ffprobe never reads a file name as an option or as another input
// protocol ("concat:", "http:"). Throws ToolError when the tool fails or does not finish within
// `timeout` seconds, and what parse() throws.
ClipInfo read(const QString& tool, const QString& path, double timeout);

// A "creation_time" text: RFC 3339 with or without a fraction, else "yyyy-MM-dd HH:mm:ss" in UTC;
// cut to the whole second and kept only when plausible.
std::optional<QDateTime> recordedDate(const QString& text);

// Make and model as one camera name: the model alone when it already starts with the make.
std::optional<QString> camera(const std::optional<QString>& make, const std::optional<QString>& model);

// The reel name of one tag object: "reel_name", then "tape_name", then "reel", in any letter
// case; blank values do not count.
std::optional<QString> reel(const QJsonObject& tags);

} // namespace tarvo::FFProbe
