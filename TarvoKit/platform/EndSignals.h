#pragma once
// The signals that end a process by default and that ordinary use sends to ask it to end: a
// terminal or ssh session that closes (SIGHUP), Ctrl+C (SIGINT), Ctrl+\ (SIGQUIT), a logout, a
// service manager or a plain kill (SIGTERM). The program takes them all alike, from this one
// list: the window as its Quit, a process without a window by writing the card-history records
// it still holds before it ends by the signal it was sent.
//
// A signal the process was started with ignored (nohup, a background job of a script) stays
// ignored: whoever started it asked for that.

#include <array>
#include <csignal>

namespace tarvo::EndSignals {

inline constexpr std::array<int, 4> all {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Which of the signals a handler may take over.
enum class Over {
    defaultOnly,   // only one still at its default action (a handler of the program's stays)
    anyHandler,    // also one another part of the program handles; never an ignored one
};

// Installs `handler` (restarting interrupted calls) for each signal of the list it may take over;
// the handler only writes a byte or sets a flag. Signals that arrive while it runs wait.
void take(void (*handler)(int), Over over);
// Puts each signal `handler` still holds back to its default action.
void release(void (*handler)(int));

} // namespace tarvo::EndSignals
