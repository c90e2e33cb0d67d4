#pragma once
// The proxy render of a clip of the primary destination, joined to the verification running at
// the same time: when the session publishes the clip, ffmpeg reads it through the session's
// loopback range server, so the render's reads verify the copy, and a read served counts as the
// render's headway. The renderer itself knows nothing of the verification; it is handed the URL
// and the activity counter.

#include "media/ProxyRenderer.h"
#include "platform/PauseGate.h"
#include "verify/VerifySession.h"

#include <memory>

namespace tarvo::ProxyFromPrimary {

// Renders the clip's proxy from cardPath (the clip's card folder on the primary destination) to
// `output` inside the card folder `into` (ProxyRenderer::render), its calls on that disk made
// through its handle `disk`.
// Without a session, or when it gives no lease for the clip, ffmpeg reads the file directly. The
// lease ends with the render, whether it succeeded or not. Throws what the render throws.
// damagedCopy, when given, is set whether the render succeeded or not: true when the verification
// found the copy the render read damaged (its proxy shows the copy, not the card).
void render(VerifySession* session, ProxyRenderer& renderer, const Clip& clip, const QString& cardPath,
            const ClipInfo& info, const std::optional<LutUse>& lut, const CardFolder& into, const QString& output,
            const DiskHandle& disk,
            const ProxyRenderer::ProgressFn& progress, const ProxyRenderer::CancelFn& isCancelled,
            ContentCheck* content, const std::shared_ptr<PauseGate::Worker>& pausing = {},
            bool* damagedCopy = nullptr);

} // namespace tarvo::ProxyFromPrimary
