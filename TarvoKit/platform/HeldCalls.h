#pragma once
// Which disk keeps this process from ending. A thread inside a call on a file whose disk has
// taken the request and never answers (a FUSE daemon that hangs, a USB bridge that froze) can be
// neither cancelled nor killed, and the process stays in the process table until that disk
// answers. What each thread waits in is read from /proc (the call, its file) and matched to the
// mount table by text alone: nothing here touches a disk, so it can be asked at any time.
#include "platform/Mounts.h"

#include <QString>

#include <vector>

namespace tarvo::HeldCalls {

// One thread of this process inside a call on a file.
struct Held {
    int thread = 0;         // the thread's id
    QString path;           // the file or folder the call is on
    MountEntry mount;       // the mount that holds it (the longest mount point above the path)
};

// The threads of this process that are inside a call on a file below a mount (not /proc, /sys or
// /dev, and not pipes or sockets), now. `mountinfo`: the mount table to match against.
std::vector<Held> now(const QString& mountinfo = QStringLiteral("/proc/self/mountinfo"));

// One line for the system log that names each disk held and the files waited on; empty when
// nothing is held.
QString describe(const std::vector<Held>& held);

} // namespace tarvo::HeldCalls
