#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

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

// The work handed over with awaitOnMain and not done yet, and the waits of the GUI thread to tell
// when more comes. Never destroyed, as the queue.
struct Awaiting {
    std::mutex lock;
    int pending = 0;
    std::vector<const std::function<void()>*> wakers;
};

Awaiting& awaiting()
{
    static auto* a = new Awaiting;
    return *a;
}

// One piece of work handed over and waited for.
struct Handed {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::exception_ptr error;

    void finish(std::exception_ptr failed)
    {
        {
            std::lock_guard guard(lock);
            if (done) return;
            done = true;
            error = failed;
        }
        {
            Awaiting& a = awaiting();
            std::lock_guard guard(a.lock);
            a.pending -= 1;
        }
        changed.notify_all();
    }
};

} // namespace

void prepareMainThread() { drain(); }

bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void awaitOnMain(const std::function<void(std::function<void()> done)>& start)
{
    if (onMainThread()) {
        QEventLoop loop;
        bool finished = false;
        start([&finished, &loop] {
            finished = true;
            loop.quit();
        });
        if (!finished) loop.exec();
        return;
    }
    auto handed = std::make_shared<Handed>();
    {
        Awaiting& a = awaiting();
        std::lock_guard guard(a.lock);
        a.pending += 1;
        // A GUI thread that waits on this thread now turns its events instead.
        for (const std::function<void()>* wake : a.wakers) (*wake)();
    }
    postToMain([start, handed] {
        try {
            start([handed] { handed->finish(nullptr); });
        } catch (...) {
            handed->finish(std::current_exception());
        }
    });
    std::unique_lock guard(handed->lock);
    handed->changed.wait(guard, [&] { return handed->done; });
    if (handed->error) std::rethrow_exception(handed->error);
}

MainWait::MainWait(std::function<void()> wake) : wake_(std::move(wake)), onMain_(onMainThread())
{
    if (!onMain_) return;
    Awaiting& a = awaiting();
    std::lock_guard guard(a.lock);
    a.wakers.push_back(&wake_);
}

MainWait::~MainWait()
{
    if (!onMain_) return;
    Awaiting& a = awaiting();
    std::lock_guard guard(a.lock);
    a.wakers.erase(std::remove(a.wakers.begin(), a.wakers.end(), &wake_), a.wakers.end());
}

bool MainWait::turnWhileAwaited(int ms) const
{
    if (!onMain_) return false;
    {
        Awaiting& a = awaiting();
        std::lock_guard guard(a.lock);
        if (a.pending == 0) return false;
    }
    // The person's clicks and keys wait for the end of the wait: only what the work needs (its
    // timers, the printer's messages, the hand-over itself) runs inside it.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return true;
}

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
