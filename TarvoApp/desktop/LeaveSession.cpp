#include "desktop/LeaveSession.h"

#include "desktop/SingleInstance.h"

#include "platform/OwnSockets.h"

#include <QFile>
#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvoapp {

namespace {

// The X server's socket, through libxcb as the X platform plugin loaded it (the program does not
// link libxcb itself).
int x11Socket()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return -1;
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!xcb) return -1;
    using GetFd = int (*)(xcb_connection_t*);
    const auto getFd = reinterpret_cast<GetFd>(::dlsym(xcb, "xcb_get_file_descriptor"));
    const int fd = getFd ? getFd(x11->connection()) : -1;
    ::dlclose(xcb);
    return fd;
}

// The Wayland compositor's socket: the one of this process connected to the path the
// compositor listens on. Qt 6.4 has no public way to the Wayland connection's descriptor, so this
// process's sockets are looked through, without touching any file a descriptor points at (one on
// a disk that does not answer would hold the window on screen).
int waylandSocket()
{
    QString name = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    if (!name.startsWith(QLatin1Char('/'))) name = qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + name;
    return tarvo::OwnSockets::connectedTo(QFile::encodeName(name));
}

} // namespace

void closeDisplay()
{
    if (!qGuiApp) return;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible()) window->hide();
    const QString platform = QGuiApplication::platformName();
    const int fd = platform == QLatin1String("xcb") ? x11Socket()
        : platform.startsWith(QLatin1String("wayland")) ? waylandSocket()
                                                         : -1;
    // Shut rather than closed: the descriptor stays taken until the process ends, so nothing else
    // of the program can meet a new file under its number.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void leaveSession(SingleInstance& instance)
{
    closeDisplay();
    instance.release();
}

} // namespace tarvoapp
