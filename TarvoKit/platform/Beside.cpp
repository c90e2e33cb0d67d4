/*
 * Runs one job at a time on a lasting thread: start() stores it and sets busy_, loop() takes and
 * runs it, and wait() returns once busy_ is false again. One mutex guards the job and both flags.
 */
#include "platform/ThreadWork.h"
#include "platform/Beside.h"

#include "platform/SerialQueue.h"

#include <pthread.h>

namespace tarvo {

Beside::Beside(const QString& label) : label_(label)
{
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), SerialQueue::threadName(label_).constData());
        loop();
    });
}

Beside::~Beside()
{
    {
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Beside::start(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> g(m_);
        job_ = std::move(job);
        busy_ = true;
    }
    cv_.notify_all();
}

void Beside::wait()
{
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return !busy_; });
}

void Beside::loop()
{
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
        cv_.wait(g, [&] { return (busy_ && job_) || stop_; });
        // Stop is tested before the job, so one stored but not yet taken is dropped.
        if (stop_) return;
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        g.unlock();
        ThreadWork::run(label_, job);
        g.lock();
        busy_ = false;
        cv_.notify_all();
    }
}

} // namespace tarvo
