#include "platform/BoundedSteps.h"

#include "platform/Unanswering.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvo::BoundedSteps {

namespace {

// Shared by the waiting caller and every step's thread: a thread left behind still reports here
// when its call comes back, long after the caller stopped looking.
struct Board {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Outcome> outcomes;
    // The disks of the steps left behind, held until each comes back.
    std::vector<std::shared_ptr<const void>> holds;
};

} // namespace

std::vector<Outcome> run(const std::vector<std::function<void()>>& steps, double within, const QStringList& disks)
{
    auto board = std::make_shared<Board>();
    board->outcomes.resize(steps.size());
    board->holds.resize(steps.size());
    const auto diskOf = [&](size_t i) { return i < size_t(disks.size()) ? disks.at(qsizetype(i)) : QString(); };
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(within));
    for (size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i]) {
            board->outcomes[i].answered = true;
            continue;
        }
        if (!diskOf(i).isEmpty() && Unanswering::callWaits(diskOf(i))) {
            board->outcomes[i].held = true;
            continue;
        }
        // Detached: a thread held in a call on a disk that never answers must not be joined by
        // anyone, nor keep the process's end waiting for it.
        std::thread([board, i, step = steps[i]] {
            std::exception_ptr error;
            try {
                step();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> g(board->lock);
            board->outcomes[i].answered = true;
            board->outcomes[i].error = error;
            // Came back: a disk held for it answers again.
            board->holds[i].reset();
            board->changed.notify_all();
        }).detach();
    }
    std::unique_lock<std::mutex> g(board->lock);
    board->changed.wait_until(g, deadline, [&] {
        size_t done = 0;
        for (const Outcome& o : board->outcomes) done += o.answered || o.held ? 1 : 0;
        return done == board->outcomes.size();
    });
    // Under the board's lock: a step that comes back now finds its hold and lets it go.
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i] && !board->outcomes[i].answered && !board->outcomes[i].held && !diskOf(i).isEmpty())
            board->holds[i] = Unanswering::heldCall(diskOf(i));
    // A copy: a step left behind may still write its own entry later.
    return board->outcomes;
}

} // namespace tarvo::BoundedSteps
