#pragma once
// Hands work from any thread to the GUI thread (the thread of the QCoreApplication). The work
// waits in a queue of our own under a standard mutex and Qt is only told to drain it: the
// hand-over is then one that the thread sanitizer can follow (Qt's own event queue is not
// instrumented, so whatever a lambda carried through it would look unsynchronised), and nothing
// captured by the work is touched inside Qt.
//
// Work another thread hands over and waits for (awaitOnMain) must never wait on a GUI thread that
// itself waits for that thread: a door's call that prints a report while the GUI thread waits for
// the door's calls would hold both until the door's bound gives a healthy disk up. So a wait of
// the GUI thread on other threads (a MainWait: the doors' asks) keeps the GUI thread's events
// turning for as long as such work is waited for, and the work runs there.

#include <functional>

namespace tarvo {

// Runs `work` on the GUI thread, after the events already queued there. Needs the application
// object to exist.
void postToMain(std::function<void()> work);
// Makes the receiver on the GUI thread; called there before any other thread posts.
void prepareMainThread();
// Whether this is the thread of the application object (false while there is none).
bool onMainThread();

// Runs `start` on the GUI thread and returns once `start` has called the function it is given
// (at once, or later from the GUI thread's events: a page that prints). On the GUI thread itself
// `start` runs at once and the events turn here until it is done; from another thread it is
// handed over as postToMain does. What `start` throws is thrown here. Needs the application
// object to exist.
void awaitOnMain(const std::function<void(std::function<void()> done)>& start);

// A wait of the GUI thread for other threads, for as long as the value lives. Where those
// threads hand work to the GUI thread and wait for it (awaitOnMain), `wake` is called (on the
// handing thread) and the wait turns the GUI thread's events (turnWhileAwaited) instead of
// sleeping, so that the work runs. Made on any other thread, it does nothing.
class MainWait {
public:
    explicit MainWait(std::function<void()> wake);
    ~MainWait();
    MainWait(const MainWait&) = delete;
    MainWait& operator=(const MainWait&) = delete;

    // On the GUI thread, while work handed over with awaitOnMain is not done: turns the GUI
    // thread's events for up to `ms` milliseconds and returns true. Otherwise returns false at
    // once (the caller sleeps as it would).
    bool turnWhileAwaited(int ms) const;

private:
    std::function<void()> wake_;
    bool onMain_ = false;
};

} // namespace tarvo
