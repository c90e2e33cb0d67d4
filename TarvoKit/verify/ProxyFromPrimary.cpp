/*
 * Lets a proxy render read through the verification session when the session grants a lease, and
 * directly otherwise.
 */
#include "verify/ProxyFromPrimary.h"

#include "verify/VerifyInProxy.h"

namespace tarvo::ProxyFromPrimary {

void render(VerifySession* session, ProxyRenderer& renderer, const Clip& clip, const QString& cardPath,
            const ClipInfo& info, const std::optional<LutUse>& lut, const CardFolder& into, const QString& output,
            const DiskHandle& disk,
            const ProxyRenderer::ProgressFn& progress, const ProxyRenderer::CancelFn& isCancelled,
            ContentCheck* content, const std::shared_ptr<PauseGate::Worker>& pausing, bool* damagedCopy)
{
    if (damagedCopy) *damagedCopy = false;
    std::shared_ptr<VerifySession::Lease> lease;
    if (session && session->primary() >= 0) lease = session->prepare(clip, session->primary(), isCancelled, pausing);
    // Ends the lease on return and on a throw alike. The damage flag is read before end(), and
    // damagedCopy keeps the false set at the top when there is no lease.
    struct EndLease {
        VerifySession::Lease* lease;
        bool* damaged;
        ~EndLease()
        {
            if (!lease) return;
            if (damaged) *damaged = lease->damaged();
            lease->end();
        }
    } ending{lease.get(), damagedCopy};
    // The lease must outlive this call, since the URL and the activity counter both come from it.
    renderer.render(clip, cardPath, info, lut, into, output, disk, progress, isCancelled,
                    lease ? lease->url() : std::nullopt,
                    lease ? ProxyRenderer::ActivityFn(lease->activity()) : ProxyRenderer::ActivityFn(), content);
}

} // namespace tarvo::ProxyFromPrimary
