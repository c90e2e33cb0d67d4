#include "verify/VerifyInProxy.h"

#include "foundation/CacheProbe.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "verify/BlockVerifier.h"
#include "verify/RangeServer.h"
#include "verify/TapFile.h"
#include "platform/ThreadWork.h"
#include "platform/DoorThreads.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tarvo {

namespace {

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// ---- Lease --------------------------------------------------------------------------------------

VerifySession::Lease::Lease(std::optional<QString> url, std::function<int64_t()> activity,
                            std::function<void()> release, std::function<bool()> damaged)
    : url_(std::move(url)), activity_(std::move(activity)), damaged_(std::move(damaged)), release_(std::move(release))
{
}

VerifySession::Lease::~Lease()
{
    end();
}

void VerifySession::Lease::end()
{
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> g(once_);
        if (done_) return;
        done_ = true;
        action = std::move(release_);
        release_ = nullptr;
    }
    // Run outside `once_`: the release takes other locks and may take a while.
    if (action) action();
}

bool VerifySession::Lease::isDone() const
{
    std::lock_guard<std::mutex> g(once_);
    return done_;
}

// ---- Taps ---------------------------------------------------------------------------------------

bool VerifySession::raiseTaps()
{
    // Checked under tapIdle so that a finish() running at the same time cannot leave a tap
    // counted that nobody will ever lower before the gated reader gives way.
    std::lock_guard<std::mutex> t(tapIdleLock_);
    {
        std::lock_guard<std::mutex> g(lock_);
        if (finished_ || stopped_) return false;
    }
    taps_ += 1;
    return true;
}

void VerifySession::lowerTaps()
{
    {
        std::lock_guard<std::mutex> t(tapIdleLock_);
        taps_ = std::max<int64_t>(0, taps_ - 1);
    }
    tapIdle_.notify_all();
}

std::shared_ptr<VerifySession::Lease> VerifySession::prepare(const Clip& clip, int dest,
                                                             const std::function<bool()>& isCancelled,
                                                             const std::shared_ptr<PauseGate::Worker>& pausing)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (finished_ || stopped_) return nullptr;
    }
    if (primary_ < 0 || dest != primary_) return nullptr;
    switch (TapRegistry::mode(clip)) {
    case TapMode::http:
        return prepareHttp(clip);
    case TapMode::preRead:
        return preRead(clip, isCancelled, pausing);
    case TapMode::none:
        break;
    }
    return nullptr;
}

std::shared_ptr<VerifySession::Lease> VerifySession::prepareHttp(const Clip& clip)
{
    const int file = indexOf_.value(clip.path, -1);
    if (file < 0) return nullptr;
    if (!isWritten(primary_, file)) return nullptr;
    std::shared_ptr<BlockVerifier> v = verifier(primary_, file);
    if (!v) return nullptr;

    std::shared_ptr<TapFile> tap;
    try {
        tap = std::make_shared<TapFile>(place(primary_, file), v);
    } catch (...) {
        // Not opened or its reads could come from memory: the fill-in reader reads it instead.
        return nullptr;
    }

    std::shared_ptr<RangeServer> server;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!server_) {
            try {
                server_ = std::make_shared<RangeServer>();
            } catch (...) {
                server_.reset();
            }
        }
        server = server_;
    }
    if (!server) {
        tap->dispose();
        return nullptr;
    }

    const QString url = server->registerSource(tap, clip.path);
    {
        std::lock_guard<std::mutex> g(lock_);
        tapsServed_ += 1;
    }
    const bool raised = raiseTaps();

    std::weak_ptr<VerifySession> weak = weak_from_this();
    std::weak_ptr<RangeServer> weakServer = server;
    std::shared_ptr<Counter> counter = verifiedCounters_[size_t(primary_)];
    auto activity = [weakServer, url]() -> int64_t {
        auto s = weakServer.lock();
        return s ? s->activity(url).value_or(0) : 0;
    };
    auto release = [weak, server, url, tap, v, counter, raised] {
        server->unregister(url);
        tap->dispose();
        counter->add(v->verifiedBytes());
        if (raised)
            if (auto self = weak.lock()) self->lowerTaps();
    };
    auto damaged = [v] {
        const BlockOutcome outcome = v->finish();
        return outcome.isMismatch() || outcome.isSizeDiffers();
    };
    return std::make_shared<Lease>(url, activity, release, damaged);
}

std::shared_ptr<VerifySession::Lease> VerifySession::preRead(const Clip& clip,
                                                             const std::function<bool()>& isCancelled,
                                                             const std::shared_ptr<PauseGate::Worker>& pausing)
{
    std::vector<std::pair<int, int>> work;
    for (const QString& segment : clip.segments) {
        const int file = indexOf_.value(segment, -1);
        if (file < 0) continue;
        if (isWritten(primary_, file)) work.emplace_back(primary_, file);
    }
    if (work.empty()) return nullptr;
    if (!raiseTaps()) return nullptr;

    auto reader = std::make_shared<Reader>(QStringLiteral("pre-read"), std::vector<int>{primary_}, std::move(work), false);
    std::weak_ptr<VerifySession> weak = weak_from_this();
    std::thread([weak, reader] {
        pthread_setname_np(pthread_self(), "verify.pre-read");
        DoorThreads::enlist();
        if (auto self = weak.lock()) {
            DoorThreads::enlist(self->disk(self->primary_).doorKey());
            ThreadWork::run(QStringLiteral("the pre-read"), [&] { self->preReadBody(reader); });
        }
        std::lock_guard<std::mutex> g(reader->lock_);
        reader->done_ = true;
    }).detach();

    // The caller only waits now: a pause can take hold while the pre-reader stands at the gate.
    if (pausing) gate_->setBusy(pausing, false);
    int64_t lastSeen = -1;
    double lastChange = now();
    for (;;) {
        int64_t progress;
        bool waiting, done;
        {
            std::lock_guard<std::mutex> g(reader->lock_);
            progress = reader->progress_;
            waiting = reader->waiting_;
            done = reader->done_;
        }
        if (done) break;
        // A stop (cancel, quit) ends the wait at once, whatever the pre-reader is doing; the
        // pre-reader itself leaves at its next block.
        const bool stopping = isStopped() || (isCancelled && isCancelled());
        if (!stopping && (progress != lastSeen || waiting)) {
            lastSeen = progress;
            lastChange = now();
        } else if (stopping || now() - lastChange >= stallTimeout.load()) {
            std::lock_guard<std::mutex> g(reader->lock_);
            reader->abandoned_ = true;
            break;
        }
        ::usleep(50000);
    }
    if (pausing) gate_->setBusy(pausing, true);
    lowerTaps();
    std::vector<int> files;
    for (const auto& item : reader->work) files.push_back(item.second);
    auto damaged = [weak, files, dest = primary_] {
        const auto self = weak.lock();
        if (!self) return false;
        const QList<QList<DestFileResult>> results = self->results();
        for (const int f : files)
            if (dest < results.size() && f < results[dest].size() && results[dest][f].state == FileState::failed)
                return true;
        return false;
    };
    return std::make_shared<Lease>(std::nullopt, std::function<int64_t()>{}, std::function<void()>{}, damaged);
}

void VerifySession::preReadBody(const std::shared_ptr<Reader>& reader)
{
    for (const auto& [d, f] : reader->work) {
        if (readerStops(reader)) return;
        if (!holdWhilePaused(reader)) return;
        // A file whose pages stay in memory is not pre-read at all: the fill-in reader reads it
        // later, and says so when it could only read through the cache. The copy is opened as the
        // read-back opens it (in the folder it was written into, that very file where its identity
        // is known): what its path leads to by now is neither probed nor evicted. One that does not
        // open so is left to the fill-in reader, which tells why.
        std::optional<CacheProbe::Pages> pages;
        try {
            const BlockReads::CopyPlace at = place(d, f);
            const BlockReads::DiskReader copy = BlockReads::DiskReader::copy(at, false);
            pages = CacheProbe::residentPages(copy.fd());
            if (pages && pages->resident > 0) {
                CacheProbe::evict(copy.fd());
                pages = CacheProbe::residentPages(copy.fd());
            }
        } catch (const std::exception&) {
            continue;
        }
        if (!pages || pages->resident > 0) continue;
        verify(d, f, reader);
    }
}

} // namespace tarvo
