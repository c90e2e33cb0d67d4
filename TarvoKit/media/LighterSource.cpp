/*
 * Runs a chain of early exits, each naming one case in which the clip still gets a proxy; what
 * passes them all gets the note. The note's opening words double as its marker, because stored
 * notes are recognised by prefix alone.
 */
#include "media/LighterSource.h"

#include "foundation/Messages.h"

#include <cmath>

namespace tarvo {
namespace LighterSource {

std::optional<QString> note(const Clip& clip, const ClipInfo& info, const ProxySettings& settings,
                            const std::optional<LutUse>& lut)
{
    if (lut && lut->source != QLatin1String("none"))
        return std::nullopt;
    if (settings.frameAspect)
        return std::nullopt;
    if (settings.frameScale < 1.0)
        return std::nullopt;
    if (!settings.skipLighterSources)
        return std::nullopt;
    if (settings.codec != ProxyCodec::h264 && settings.codec != ProxyCodec::hevc)
        return std::nullopt;
    if (clip.format != ClipFormat::video)
        return std::nullopt;
    const QString codec = info.codec.value_or(QString()).toLower();
    if (!codec.startsWith(QLatin1String("h264")) && !codec.startsWith(QLatin1String("hevc")))
        return std::nullopt;
    // Without a known size and bit rate there is nothing to compare, so the proxy is made.
    if (!info.videoBitrate || *info.videoBitrate <= 0 || !info.width || !info.height)
        return std::nullopt;
    if (settings.height < *info.height)
        return std::nullopt;
    // The width of a 16:9 frame at the proxy height: 1080 gives 1920, so a 2048 pixel wide clip
    // still gets a proxy.
    const double maxWidth = std::round(double(settings.height) * 16.0 / 9.0);
    if (double(*info.width) > maxWidth)
        return std::nullopt;
    const double clipRate = double(*info.videoBitrate) / 1000000.0;
    const double proxyRate = double(settings.bitrateMbps);
    // Equal rates pass this test and lead to the note.
    if (proxyRate < clipRate)
        return std::nullopt;
    return Msg::proxyLighter(clipRate, proxyRate);
}

bool isLighterNote(const QString& note)
{
    return note.startsWith(Msg::proxyLighterPrefix()) || note.startsWith(Msg::proxyLighterPrefixOld());
}

} // namespace LighterSource
} // namespace tarvo
