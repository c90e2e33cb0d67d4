/*
 * Runs work on the application object's thread in the order it was queued: postToMain() stores it
 * under a lock, then posts one runOne() call, which takes the oldest piece.
 */
#include "model/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>
#include <mutex>

namespace tarvoapp {

namespace {

std::mutex& queueLock()
{
    static std::mutex lock;
    return lock;
}

std::deque<std::function<void()>>& queue()
{
    static std::deque<std::function<void()>> q;
    return q;
}

void runOne()
{
    std::function<void()> work;
    {
        std::lock_guard guard(queueLock());
        if (queue().empty()) return;
        work = std::move(queue().front());
        queue().pop_front();
    }
    // Called with the lock released, so the work can itself call postToMain() without deadlocking.
    work();
}

} // namespace

void postToMain(std::function<void()> work)
{
    {
        std::lock_guard guard(queueLock());
        queue().push_back(std::move(work));
    }
    // One drain per piece of work; the lambda captures nothing.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &runOne, Qt::QueuedConnection);
}

} // namespace tarvoapp
