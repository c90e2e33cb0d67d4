#pragma once
// The launcher process itself (platform/ChildLauncher.h): one thread, plain calls, never a file
// of the program's disks. It takes requests on its socket, forks their children, tells their
// start and end on each child's channel, ends and reaps them when told, and ends them all when
// the program ends.
#include <sys/types.h>

namespace tarvo::LauncherProcess {

// Becomes the launcher on `sock` for the program `parent` (the process that made it, whose end
// it follows). Every other descriptor but the standard three is closed first.
[[noreturn]] void run(int sock, pid_t parent);

} // namespace tarvo::LauncherProcess
