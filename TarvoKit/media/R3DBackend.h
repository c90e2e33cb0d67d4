#pragma once
// RED R3D through REDline: the metadata print read line by line (key, colon, value, with several
// wordings per key), and a proxy-sized intermediate QuickTime movie rendered once into a work
// folder for ffmpeg. Single frames for thumbnails are not served.

#include "media/RawBackends.h"

#include <utility>
#include <vector>

namespace tarvo {

class R3DBackend : public RawBackend {
public:
    // A metadata print that never ends is stopped after this many seconds, like every other
    // probe, instead of holding the clip analysis forever.
    explicit R3DBackend(double metadataTimeout = 120.0) : metadataTimeout_(metadataTimeout) {}

    ClipFormat format() const override { return ClipFormat::r3d; }
    QString missingHint() const override { return QStringLiteral("RED R3D: install REDCINE-X PRO (REDline)"); }
    bool isAvailable(const ExternalTools& tools) const override { return tools.redline.has_value(); }
    ClipInfo probe(const QString& clipPath, const ExternalTools& tools) const override;
    FrameSource source(const QString& clipPath, const ClipInfo& info, const ProxySettings& settings,
                       const RawLook& look, const ExternalTools& tools, const QString& tempDir,
                       std::optional<double> singleFrameAt,
                       const CancelFn& isCancelled) const override;

    // REDline's metadata text to the clip's metadata; never fails.
    static ClipInfo parseMeta(const QString& text);
    // "--res" for a proxy height and the clip's height: "4" (quarter), "3" (half) or "1" (full).
    static QString resolution(int64_t proxyHeight, std::optional<int> clipHeight);
    // The intermediate render's arguments.
    static QStringList renderArgs(const QString& clipPath, const QString& workDir,
                                  const QString& resolution, bool lutApplied);

private:
    double metadataTimeout_ = 120.0;
};

} // namespace tarvo
