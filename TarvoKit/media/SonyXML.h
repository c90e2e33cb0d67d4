#pragma once
// The XML sidecar a Sony camera writes beside each clip ("<clip base name>M01.XML"): its gamma
// and colour primaries choose the LUT, its capture rate tells an off-speed recording.

#include <QString>

#include <optional>
#include <utility>

namespace tarvo::SonyXML {

// The sidecar's path for a clip file: same folder, base name + "M01.XML".
QString sidecarPath(const QString& clipFullPath);

struct Look {
    std::optional<QString> gamma;     // CaptureGammaEquation
    std::optional<QString> primaries; // CaptureColorPrimaries
};
// Nothing when there is no readable sidecar.
std::optional<Look> read(const QString& clipFullPath);

// The captureFps of the first VideoFrame element as a rate text ("50i" is 25, "23.98p" is
// "24000/1001"); nothing without one.
std::optional<QString> captureFrameRate(const QString& clipFullPath);

} // namespace tarvo::SonyXML
