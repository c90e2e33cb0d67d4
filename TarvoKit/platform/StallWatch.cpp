#include "platform/StallWatch.h"

#include "platform/DoorThreads.h"

#include "platform/MainThread.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadWork.h"

#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace tarvo::StallWatch {

using Clock = std::chrono::steady_clock;

struct State {
    std::mutex lock;
    std::condition_variable moved;
    std::vector<bool> done, givenUp;
    std::vector<Clock::time_point> lastMove;
    // A disk given up while its read still waits in a call: its door stays held until it is back.
    std::vector<std::shared_ptr<const void>> doorHolds;
};

void Read::moved() const
{
    {
        std::lock_guard g(state_->lock);
        state_->lastMove[disk_] = Clock::now();
    }
    state_->moved.notify_all();
}

bool Read::givenUp() const
{
    std::lock_guard g(state_->lock);
    return state_->givenUp[disk_];
}

std::vector<Outcome> run(const QStringList& paths, const std::vector<std::function<void(const Read&)>>& reads,
                         double stallSeconds, const DiskTicket& ticket, const std::function<void()>& onWait)
{
    const size_t n = reads.size();
    auto state = std::make_shared<State>();
    state->done.assign(n, true);
    state->givenUp.assign(n, false);
    state->lastMove.assign(n, Clock::now());
    state->doorHolds.resize(n);
    std::vector<Outcome> out(n, Outcome::none);
    // A disk a call of this process still waits on (another caller's, left behind at its own bound)
    // is read once that call is back: each such disk's turn is waited for at its door, all at once,
    // within this read's own stall time. One whose turn does not come in it stalled this read.
    std::vector<std::shared_ptr<DiskDoor>> doors(n);
    std::vector<std::function<void()>> turns(n);
    bool anyHeld = false;
    for (size_t d = 0; d < n; ++d) {
        if (!reads[d]) continue;
        doors[d] = DiskDoor::of(paths.value(qsizetype(d)));
        if (!ticket.gaveUp(doors[d]->key()) && doors[d]->isHeld()) {
            turns[d] = [] {};
            anyHeld = true;
        }
    }
    if (anyHeld) {
        const std::vector<DiskDoor::Outcome> turn = DiskDoor::askEach(paths, turns, stallSeconds, ticket);
        for (size_t d = 0; d < n; ++d)
            if (turns[d] && turn[d].answer == DiskDoor::Answer::silent) out[d] = Outcome::stalled;
    }
    for (size_t d = 0; d < n; ++d) {
        if (!reads[d] || out[d] == Outcome::stalled) continue;
        const std::shared_ptr<DiskDoor>& door = doors[d];
        // A disk its job gave up is asked nothing more.
        if (ticket.gaveUp(door->key())) {
            out[d] = Outcome::notAsked;
            continue;
        }
        out[d] = Outcome::read;
        state->done[d] = false;
        state->lastMove[d] = Clock::now();
        std::thread([state, d, read = reads[d], key = door->key(), name = door->name()] {
            // Named as the reader of the d-th disk: the calls a disk serves tell whose they are.
            const QString named = QStringLiteral("tarvo.read.") + QString::number(d);
            ::pthread_setname_np(::pthread_self(), SerialQueue::threadName(named).constData());
            // This thread is lent the disk it reads, and that disk alone.
            DoorThreads::enlist(key);
            const Read watched(state, d);
            {
                const DoorStep::StillAskedWhile asked([watched] { return !watched.givenUp(); });
                // Nothing may leave a reader's thread (it would end the program): the read says
                // what it found, or nothing, and a failure of its own is only written down.
                ThreadWork::run(QStringLiteral("a read of ") + name, [&] { read(watched); });
            }
            std::shared_ptr<const void> hold;
            {
                std::lock_guard g(state->lock);
                state->done[d] = true;
                hold.swap(state->doorHolds[d]);
            }
            state->moved.notify_all();
            // The door opens again only now that its read is back (outside the watch's lock).
            hold.reset();
        }).detach();
    }
    const auto stall = std::chrono::duration<double>(stallSeconds);
    // Waited on the GUI thread, a read that hands its part to the GUI thread (a report's print)
    // has it done here instead of sleeping into the stall time.
    const MainWait onMain([state] { state->moved.notify_all(); });
    std::unique_lock g(state->lock);
    for (;;) {
        bool waiting = false;
        const auto now = Clock::now();
        for (size_t d = 0; d < n; ++d) {
            if (state->done[d] || state->givenUp[d]) continue;
            if (now - state->lastMove[d] < stall) {
                waiting = true;
                continue;
            }
            state->givenUp[d] = true;
            out[d] = Outcome::stalled;
            const std::shared_ptr<DiskDoor> door = DiskDoor::of(paths.value(qsizetype(d)));
            state->doorHolds[d] = door->holdWhileBusy();
            ticket.giveUp(door->key());
        }
        if (!waiting) break;
        if (onWait) {
            g.unlock();
            onWait();
            g.lock();
        }
        g.unlock();
        const bool turned = onMain.turnWhileAwaited(50);
        g.lock();
        if (!turned) state->moved.wait_for(g, std::chrono::milliseconds(200));
    }
    return out;
}

} // namespace tarvo::StallWatch
