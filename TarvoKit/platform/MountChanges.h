#pragma once
// Whether the mount table may have changed: Linux marks an open /proc/self/mountinfo when a mount
// is made, removed or changed (poll() gives POLLPRI|POLLERR then), which reads no disk. What the
// doors learnt of a path by walking it (the mount it reached) holds for as long as the number
// here stays the same. Not for use outside the door.
#include <QtGlobal>

namespace tarvo::MountChanges {

// The state of the mount table as a number: the same number again means no mount was made,
// removed or changed since, in the mount namespace this thread and the mount table read here
// (/proc/self) share. 0 when that cannot be told (no watch could be opened, or this thread sees
// other mounts than /proc/self names): then nothing may be kept from one call to the next.
quint64 now();

} // namespace tarvo::MountChanges
