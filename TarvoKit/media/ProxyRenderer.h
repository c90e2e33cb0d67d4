#pragma once
// The object through which a backup job reads clip metadata, makes thumbnails and renders proxies.
// This part decides, before any picture is made, whether a clip can be handled at all and with
// which tool it is described, and holds the small rules the renders share: which LUT file ffmpeg
// gets, how the LUT choice reaches a RAW decoder, and when a LUT needs its input pre-mapped.

#include "media/Clip.h"
#include "media/ClipInfo.h"
#include "media/LutChoice.h"
#include "media/ProxySettings.h"
#include "media/RawBackends.h"
#include "media/Tools.h"

#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tarvo {

class ProxyRenderer {
public:
    using LogFn = std::function<void(const QString&)>;

    // Never fails: a private folder "tarvo-<8 characters>" in the temporary folder, and a copy of
    // the user's own LUT there when that LUT is in use and can be copied.
    ProxyRenderer(ProxySettings settings, ExternalTools tools);
    // Removes the private folder with everything in it.
    ~ProxyRenderer();
    ProxyRenderer(const ProxyRenderer&) = delete;
    ProxyRenderer& operator=(const ProxyRenderer&) = delete;

    const ProxySettings& settings() const { return settings_; }
    const ExternalTools& tools() const { return tools_; }
    const QString& tempDir() const { return tempDir_; }
    bool hasCustomLUT() const { return hasCustomLUT_; }

    double stallTimeout = 60;
    LogFn log;

    // Why this clip cannot get a proxy, or nothing when it can.
    std::optional<QString> unsupportedReason(const Clip& clip) const;
    // The clip's metadata through ffprobe (video) or its RAW decoder. Throws ToolError,
    // RawDecoderError, IOError or Json::DecodeError.
    ClipInfo probe(const Clip& clip, const QString& cardPath) const;
    // A video clip in an MXF file that ffmpeg cannot read, tried as ARRIRAW: the clip re-tagged
    // and its metadata when art-cmd describes it with a picture width; nothing otherwise.
    std::optional<std::pair<Clip, ClipInfo>> reclassifyUndecodableMXF(const Clip& clip,
                                                                      const QString& cardPath) const;
    // The LUT file ffmpeg is given: a built-in LUT copied once into the private folder, the user's
    // copied LUT, or nothing. Throws IOError when a built-in LUT cannot be copied.
    std::optional<QString> prepareLUT(const std::optional<LutUse>& lut);
    // The look a RAW decoder is asked for.
    RawLook lookFor(const std::optional<LutUse>& lut, const ClipInfo& info) const;
    // A built-in LUT expects limited-range input: full-range frames are mapped first.
    static bool needsPreMap(const std::optional<LutUse>& lut, const FrameSource& source, const ClipInfo& info);

    // The clip's file on disk: the card folder, a slash and the clip's path, made absolute.
    static QString clipFile(const Clip& clip, const QString& cardPath);
    // The backend serving a format, if any.
    std::shared_ptr<const RawBackend> backend(ClipFormat format) const;

private:
    ProxySettings settings_;
    ExternalTools tools_;
    std::map<ClipFormat, std::shared_ptr<const RawBackend>> backends_;
    QString tempDir_;
    bool hasCustomLUT_ = false;
    QSet<QString> builtinLUTs_;
};

} // namespace tarvo
