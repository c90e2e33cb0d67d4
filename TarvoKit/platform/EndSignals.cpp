/*
 * Both functions read a signal's current disposition before changing it, so an ignored signal or
 * someone else's later handler survives.
 */
#include "platform/EndSignals.h"

namespace tarvo::EndSignals {

void take(void (*handler)(int), Over over)
{
    for (const int sig : all) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) != 0) continue;
        // With SA_SIGINFO set, the handler sits in sa_sigaction, so sa_handler is compared only
        // without that flag.
        const bool plain = !(now.sa_flags & SA_SIGINFO);
        if (plain && now.sa_handler == SIG_IGN) continue;
        if (plain && now.sa_handler == handler) continue;
        if (over == Over::defaultOnly && !(plain && now.sa_handler == SIG_DFL)) continue;
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        for (const int other : all) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        ::sigaction(sig, &action, nullptr);
    }
}

void release(void (*handler)(int))
{
    for (const int sig : all) {
        struct sigaction now {};
        // A handler installed over this one since take stays in place.
        if (::sigaction(sig, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != handler) continue;
        ::signal(sig, SIG_DFL);
    }
}

} // namespace tarvo::EndSignals
