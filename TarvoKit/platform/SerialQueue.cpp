#include "platform/SerialQueue.h"

#include "platform/SystemLog.h"
#include "platform/ThreadWork.h"

#include <cstdlib>
#include <exception>
#include <future>
#include <pthread.h>

namespace tarvo {

SerialQueue::SerialQueue(const QString& label) : label_(label)
{
    thread_ = std::thread([this] {
        const QByteArray name = threadName(label_);
        pthread_setname_np(pthread_self(), name.constData());
        runLoop();
    });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (isCurrent()) {
        // The worker would go on using the queue it just freed: a plain programming error.
        systemLog(QStringLiteral("Queue %1 destroyed from its own work").arg(label_));
        std::abort();
    }
    if (thread_.joinable()) thread_.join();
}

QByteArray SerialQueue::threadName(const QString& label)
{
    QByteArray name = label.toUtf8();
    if (name.size() <= 15) return name;
    // The end of a label tells queues apart ("….dest3"); keep it, starting on a whole character.
    qsizetype start = name.size() - 15;
    while (start < name.size() && (uchar(name[start]) & 0xC0) == 0x80) ++start;
    return name.mid(start);
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialQueue::async(std::function<void()> work)
{
    if (!work) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        items_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::sync(std::function<void()> work)
{
    if (isCurrent()) {
        // Waiting for ourselves would never end; everything before this item has run already.
        if (work) work();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        items_.push_back([done, work = std::move(work)] {
            try {
                if (work) work();
                done->set_value();
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        });
    }
    wake_.notify_one();
    finished.get();
}

bool SerialQueue::drainFor(std::chrono::steady_clock::time_point deadline)
{
    if (isCurrent()) return true;  // everything before the caller's own work has run
    struct Mark {
        std::mutex mutex;
        std::condition_variable reached;
        bool done = false;
    };
    // Shared with the queued mark: it may run long after this wait has given up.
    auto mark = std::make_shared<Mark>();
    async([mark] {
        std::lock_guard<std::mutex> guard(mark->mutex);
        mark->done = true;
        mark->reached.notify_all();
    });
    std::unique_lock<std::mutex> lock(mark->mutex);
    return mark->reached.wait_until(lock, deadline, [&] { return mark->done; });
}

void SerialQueue::leaveBehind(std::unique_ptr<SerialQueue> queue, const QString& why)
{
    if (!queue) return;
    systemLog(QStringLiteral("Queue %1 left running: %2").arg(queue->label(), why));
    // Never freed: its worker may still be inside a disk call and comes back to this object.
    (void)queue.release();
}

void SerialQueue::runLoop()
{
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
            if (items_.empty()) return; // stopping, and nothing is left to run
            item = std::move(items_.front());
            items_.pop_front();
        }
        ThreadWork::run(QStringLiteral("Work on queue ") + label_, item);
    }
}

} // namespace tarvo
