#pragma once
// Hands work from any thread to the GUI thread (the thread of the QCoreApplication). The work
// waits in a queue of our own under a standard mutex and Qt is only told to drain it: the
// hand-over is then one that the thread sanitizer can follow (Qt's own event queue is not
// instrumented, so whatever a lambda carried through it would look unsynchronised), and nothing
// captured by the work is touched inside Qt.

#include <functional>

namespace tarvo {

// Runs `work` on the GUI thread, after the events already queued there. Needs the application
// object to exist.
void postToMain(std::function<void()> work);
// Makes the receiver on the GUI thread; called there before any other thread posts.
void prepareMainThread();

} // namespace tarvo
