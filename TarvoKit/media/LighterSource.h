#pragma once
// A proxy is pointless when the original clip is already an H.264 or HEVC file no larger in
// picture and no heavier in bit rate than the proxy would be. This decides it for one clip, words
// the note shown in place of the proxy, and recognises such notes again in stored reports.

#include "media/LutChoice.h"
#include "media/Clip.h"
#include "media/ClipInfo.h"
#include "media/ProxySettings.h"

#include <QString>

#include <optional>

namespace tarvo {

namespace LighterSource {

// The note "no proxy — the original is lighter (<clip> Mb/s ≤ <proxy> Mb/s)", or nothing when the
// clip gets a proxy as usual.
std::optional<QString> note(const Clip& clip, const ClipInfo& info, const ProxySettings& settings,
                            const std::optional<LutUse>& lut);

// True when a stored note is this rule's note: it begins with the current wording or the one
// older versions wrote.
bool isLighterNote(const QString& note);

} // namespace LighterSource
} // namespace tarvo
