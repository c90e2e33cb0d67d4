#pragma once
// The short hint of what shot a card, shown with it in the setup column: a camera model and the
// log curve of its footage ("FX3 · S-Log3"), or the name of its RAW format.

#include "cards/CardExaminer.h"
#include "media/Luts.h"
#include "media/Clip.h"
#include "media/ClipInfo.h"
#include "media/Tools.h"

#include <QString>

#include <functional>
#include <optional>

namespace tarvo {

struct CameraLabel {
    std::optional<QString> camera;
    std::optional<QString> curve;

    bool operator==(const CameraLabel&) const = default;

    // The trimmed, non-empty parts joined with " · "; none when nothing is left.
    std::optional<QString> text() const;
    // The model without its maker ("Sony FX3" → "FX3") when at least three characters follow.
    static std::optional<QString> model(const std::optional<QString>& camera);
    // "ARRI LogC3" → "LogC3", "Blackmagic Film Generation 5" → "Film Gen 5", "Canon Log 3" → "C-Log3".
    static QString shortCurve(const QString& curve);
};

namespace CameraHints {

inline constexpr double probeTimeout = 5.0;

// Reads a clip's metadata from its full path; throws when it cannot.
using Probe = std::function<ClipInfo(const QString& path)>;
// The id of the built-in LUT that automatic selection chooses for a clip, if any.
using LutChoice = std::function<std::optional<QString>(const Clip& clip, const std::optional<ClipInfo>& info,
                                                       const QString& path)>;

// The label of the card's first clip that the camera recorded itself (not a camera proxy). RAW
// formats are named without reading the clip. A video clip is read with `probe` when one is
// given, else with ffprobe at the tools' path when it is set (within probeTimeout) (no metadata otherwise); its curve
// comes from the LUT that `chooseLut` picks, by default the automatic choice of the LUT resolver
// with the default proxy settings. Never fails: every problem gives fewer parts or none.
std::optional<CameraLabel> probe(const CardInsight& insight, const ExternalTools& tools, const LutCatalog& catalog,
                                 const Probe& probe = {}, const LutChoice& chooseLut = {});

} // namespace CameraHints
} // namespace tarvo
