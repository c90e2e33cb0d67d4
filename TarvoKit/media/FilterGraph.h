#pragma once
// The ffmpeg filter texts that apply a clip's LUT, shared by the proxy render and the thumbnails.

#include <QString>

#include <optional>

namespace tarvo::FilterGraph {

// A file path as the value of a filter option inside a filter graph ("lut3d=file=…",
// "drawtext=fontfile=…:textfile=…"): escaped once for the option parser (\ ' : =) and once more
// for the graph parser (\ ' [ ] , ;), so that a temporary folder named "a:b,c" stays one path.
QString escapedPath(const QString& path);

// The LUT chain: RGB at 16 bits, optionally the 10-bit video range 64…940 stretched to full range
// first (a built-in LUT expects limited-range input), then the 3D LUT with tetrahedral
// interpolation. The path is one of the renderer's own LUT copies, escaped here.
QString lut(const QString& file, bool premap);

// The whole graph of a thumbnail: 180 lines high, the LUT when given, full-range BT.601 JPEG.
QString thumbnail(const std::optional<QString>& lutFile, bool premap);

} // namespace tarvo::FilterGraph
