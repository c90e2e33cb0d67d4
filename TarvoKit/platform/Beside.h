#pragma once
// One worker thread that runs a single job beside the caller — a block hashed while it is written,
// a chunk hashed while the next one is read — and lets the caller wait for it. Cheaper per job
// than a queue: no allocation and no promise on the hot path.

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvo {

class Beside {
public:
    explicit Beside(const QString& label);
    ~Beside();
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    // Starts the job; the previous one must have been waited for.
    void start(std::function<void()> job);
    // Waits until the started job has run.
    void wait();

private:
    void loop();

    QString label_;
    std::mutex m_;
    std::condition_variable cv_;
    std::function<void()> job_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace tarvo
