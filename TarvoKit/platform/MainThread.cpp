#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <deque>
#include <mutex>

namespace tarvo {

namespace {

// Never destroyed: a detached worker may still post while the program exits, after the
// destructors of statics have run.
std::mutex& queueLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::deque<std::function<void()>>& queue()
{
    static auto* q = new std::deque<std::function<void()>>;
    return *q;
}

// Lives on the GUI thread; Qt is asked to call its slot by name, so that the event Qt makes is
// made and read inside Qt alone.
class Drain : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void runOne()
    {
        std::function<void()> work;
        {
            std::lock_guard guard(queueLock());
            if (queue().empty()) return;
            work = std::move(queue().front());
            queue().pop_front();
        }
        work();
    }
};

Drain* drain()
{
    static Drain* d = [] {
        auto* made = new Drain;
        made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return d;
}

} // namespace

void prepareMainThread() { drain(); }

void postToMain(std::function<void()> work)
{
    Drain* d = drain();
    {
        std::lock_guard guard(queueLock());
        queue().push_back(std::move(work));
    }
    QMetaObject::invokeMethod(d, "runOne", Qt::QueuedConnection);
}

} // namespace tarvo

#include "MainThread.moc"
