#pragma once
// A serial work queue: one named worker thread that runs the work given to it one item at a time,
// in the order given. An empty synchronous call waits until everything queued before it has run.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvo {

class SerialQueue {
public:
    // Starts the worker thread, named after the label (the system keeps 15 bytes of a thread name:
    // the end of a long label is kept, "tarvo.dest12" stays whole).
    explicit SerialQueue(const QString& label);
    // Runs everything already queued, then stops the worker. Never destroy a queue from its own
    // work.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }

    // Queues work and returns at once. An exception escaping the work is written to the system log
    // and dropped: nobody waits for it.
    void async(std::function<void()> work);

    // Queues work and waits until it has run; its exception is thrown here. Without work it only
    // waits for everything queued before. Called from the queue's own thread it runs at once.
    void sync(std::function<void()> work = {});

    // Whether the calling thread is this queue's worker.
    bool isCurrent() const;

    // Waits until everything queued before has run, at most until `deadline`; true when it has.
    // Work that is still running then (stuck in the kernel on a disk that does not answer) is
    // neither cancelled nor waited for any longer.
    bool drainFor(std::chrono::steady_clock::time_point deadline);

    // Lets go of a queue whose work may never return: the queue is not destroyed (destroying
    // joins its worker) but left to the end of the process, with one line in the system log
    // that names it and `why`. Whatever it still holds may run later or never.
    static void leaveBehind(std::unique_ptr<SerialQueue> queue, const QString& why);

    // The thread name the system is given for a label: at most 15 bytes, keeping the end.
    static QByteArray threadName(const QString& label);

private:
    void runLoop();

    QString label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> items_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tarvo
