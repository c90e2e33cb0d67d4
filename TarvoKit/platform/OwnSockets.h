#pragma once
// The sockets this process holds, found without touching what its other descriptors point at. A
// listing of /proc/self/fd that asks for the kind of each entry (QDir, QFileInfo, stat) follows
// every link to its file, and a file of ours on a disk that has stopped answering holds that
// stat for as long as the disk does not answer. Here the folder's names are read (they are the
// descriptors' numbers, kept by the kernel) and each descriptor is asked through the socket layer
// only, which refuses anything that is not a socket without reaching its file system.
#include <QByteArray>

namespace tarvo::OwnSockets {

// The descriptor of this process connected to the Unix socket bound at `path`, or -1.
int connectedTo(const QByteArray& path);

} // namespace tarvo::OwnSockets
