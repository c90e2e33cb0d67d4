#pragma once
// Canon Cinema RAW Light: there is no command-line decoder for it on this platform, so such a
// clip is copied and verified and its proxy is skipped, with this backend's hint as the reason.

#include "media/RawBackends.h"

namespace tarvo {

class CanonRawBackend : public RawBackend {
public:
    ClipFormat format() const override { return ClipFormat::canonRaw; }
    QString missingHint() const override;
    bool isAvailable(const ExternalTools&) const override { return false; }
    // Both always throw ToolError ("Canon RAW", -1, the hint).
    ClipInfo probe(const QString& clipPath, const ExternalTools& tools) const override;
    FrameSource source(const QString& clipPath, const ClipInfo& info, const ProxySettings& settings,
                       const RawLook& look, const ExternalTools& tools, const QString& tempDir,
                       std::optional<double> singleFrameAt,
                       const CancelFn& isCancelled) const override;
};

} // namespace tarvo
