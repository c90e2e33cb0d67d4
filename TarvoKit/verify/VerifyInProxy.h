#pragma once
// Verification of the primary destination from the reads of the proxy render. For each clip the
// proxy pass is about to render from the primary it asks the session (VerifySession::prepare) for
// a lease:
//  - a QuickTime, MP4 or MXF clip is published on the loopback range server, the renderer reads it
//    from the lease's URL, and every block the server reads from the disk for it is checked on
//    the way;
//  - the segment files of a RAW clip are read and checked once by a pre-reader before the render,
//    and the renderer then reads the files directly (a lease without URL);
//  - anything else gets no lease and is read back as usual.
// While a lease is open (or a pre-read runs) the background reader on the primary's device stands
// still between blocks, so the disk serves the render alone. Blocks the render never read are
// read by the session's fill-in reader at the end.

#include "verify/VerifySession.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace tarvo {

class VerifySession::Lease {
public:
    Lease(std::optional<QString> url, std::function<int64_t()> activity, std::function<void()> release,
          std::function<bool()> damaged = {});
    // Dropping a lease that was not ended ends it.
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // The URL to render from instead of the file (HTTP taps only).
    const std::optional<QString>& url() const { return url_; }
    // The range server's activity figure for the URL: bytes read from disk for it plus bytes
    // sent (HTTP taps only; empty otherwise). Poll it to see that the render still reads.
    const std::function<int64_t()>& activity() const { return activity_; }
    // The copy read for this clip differed from the card in what was checked of it so far (a
    // block served to the renderer, or the pre-read): a render from it shows the copy's damage.
    bool damaged() const { return damaged_ && damaged_(); }
    // Ends the tap; runs its release exactly once however often it is called.
    void end();
    bool isDone() const;

private:
    const std::optional<QString> url_;
    const std::function<int64_t()> activity_;
    const std::function<bool()> damaged_;
    std::function<void()> release_;
    mutable std::mutex once_;
    bool done_ = false;
};

} // namespace tarvo
