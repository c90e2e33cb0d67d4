/*
 * Refuses every clip it is given: both entry points ignore their arguments and throw, so neither
 * metadata nor a frame source comes from here.
 */
#include "media/CanonRawBackend.h"

namespace tarvo {

QString CanonRawBackend::missingHint() const
{
    return QStringLiteral("Canon Cinema RAW Light: there is no command-line decoder for Linux — "
                          "copied and verified, proxy skipped");
}

ClipInfo CanonRawBackend::probe(const QString&, const ExternalTools&) const
{
    // No process is run, so -1 is not an exit status; the hint itself serves as the error text.
    throw ToolError(QStringLiteral("Canon RAW"), -1, missingHint());
}

FrameSource CanonRawBackend::source(const QString&, const ClipInfo&, const ProxySettings&,
                                    const RawLook&, const ExternalTools&, const QString&,
                                    std::optional<double>, const CancelFn&) const
{
    throw ToolError(QStringLiteral("Canon RAW"), -1, missingHint());
}

} // namespace tarvo
