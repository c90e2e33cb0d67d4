#include "platform/OwnSockets.h"

#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace tarvo::OwnSockets {

int connectedTo(const QByteArray& path)
{
    sockaddr_un wanted {};
    if (path.isEmpty() || size_t(path.size()) >= sizeof wanted.sun_path) return -1;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    const int own = ::dirfd(dir);
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != 0 || fd == own) continue;
        // getpeername fails at once (ENOTSOCK) on a descriptor that is not a socket: the file it
        // points at is never looked at.
        sockaddr_un peer {};
        socklen_t size = sizeof peer;
        if (::getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sun_family != AF_UNIX)
            continue;
        if (std::strncmp(peer.sun_path, path.constData(), sizeof peer.sun_path) == 0) {
            found = int(fd);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace tarvo::OwnSockets
