#pragma once
// Every test program runs in a home of its own: a fresh temporary folder made before anything
// reads HOME or the XDG folders, removed when the program ends. Whatever a test writes to the
// user's folders (settings, lock files, card history, caches) then never reaches the real home,
// and the programs a test starts inherit the same home.

#include <QString>

namespace tarvotest {

// Makes the folder and points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_STATE_HOME into it; the variables that move the product's folders elsewhere are cleared.
// Call first thing in main(), before any other thread starts. Once per process; the folder is
// removed at exit by the process that made it (not by a forked child). A test program started by
// a test keeps the home it is given (its parent's, or one the test chose).
void useOwnHome();

// The home useOwnHome() made; empty before it was called.
QString ownHome();

} // namespace tarvotest
