#include "platform/BoundedSteps.h"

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
};

} // namespace

std::vector<Outcome> run(const std::vector<std::function<void()>>& steps, double within)
{
    auto board = std::make_shared<Board>();
    board->outcomes.resize(steps.size());
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(within));
    for (size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i]) {
            board->outcomes[i].answered = true;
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
            board->changed.notify_all();
        }).detach();
    }
    std::unique_lock<std::mutex> g(board->lock);
    board->changed.wait_until(g, deadline, [&] {
        size_t done = 0;
        for (const Outcome& o : board->outcomes) done += o.answered ? 1 : 0;
        return done == board->outcomes.size();
    });
    // A copy: a step left behind may still write its own entry later.
    return board->outcomes;
}

} // namespace tarvo::BoundedSteps
