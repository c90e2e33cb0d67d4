#pragma once
// The program leaves the screen and the session before its process ends. A process with a thread
// inside a call on a disk that has stopped answering stays in the process table until that disk
// answers, and with it everything the process holds open: its windows would stay on screen and
// its claim to be the one running copy would keep the next start from opening a window. So at
// the end both go first, by hand: every window is hidden and the display connection closed (the
// display server then drops whatever of the program it still holds), and the single-instance
// claim is released. The event loop must not run again afterwards: the program ends next.
namespace tarvoapp {

class SingleInstance;

void leaveSession(SingleInstance& instance);

// The first part alone: every window hidden, the display connection closed.
void closeDisplay();

} // namespace tarvoapp
