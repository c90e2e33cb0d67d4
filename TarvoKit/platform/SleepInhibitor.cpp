/*
 * Asks logind over D-Bus for a sleep and idle inhibitor lock and owns the descriptor that stands
 * for it. take() checks for a bus, connects, calls Inhibit and copies the descriptor; a step that
 * fails writes one line and yields an object holding -1, so the caller gets an object either way
 * and learns the result from held(). The destructor and release() share one close.
 */
#include "platform/SleepInhibitor.h"

#include "platform/SystemLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace tarvo {

namespace {

// Milliseconds the calling thread may block on logind's answer: after 5 seconds take() goes on
// without a lock.
constexpr int callTimeoutMs = 5000;

} // namespace

bool SleepInhibitor::systemBusReachable()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"))
        return true;
    return QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket")) ||
           QFileInfo::exists(QStringLiteral("/var/run/dbus/system_bus_socket"));
}

std::unique_ptr<SleepInhibitor> SleepInhibitor::take(const QString& why, const LogFn& log)
{
    const auto say = [&](const QString& line) {
        if (log)
            log(line);
        else
            systemLog(line);
    };
    // Without a system bus QtDBus is not started at all (it would only find out the same).
    if (!systemBusReachable()) {
        say(QStringLiteral("sleep: no system bus, the computer may sleep during \"%1\"").arg(why));
        return std::make_unique<SleepInhibitor>(-1);
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        say(QStringLiteral("sleep: no system bus, the computer may sleep during \"%1\"").arg(why));
        return std::make_unique<SleepInhibitor>(-1);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Kestrix") << why << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    // A timeout also arrives here, as an error message; the empty check keeps constFirst() below
    // off an empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        say(QStringLiteral("sleep: logind refused the inhibitor lock (%1), the computer may sleep during \"%2\"")
                .arg(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage(), why));
        return std::make_unique<SleepInhibitor>(-1);
    }
    // An argument of another type becomes an invalid descriptor and so fd -1. The copy is
    // close-on-exec, as a child program inheriting it would keep the lock alive.
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    // The reply's descriptor closes with the message: keep a copy of our own.
    const int fd = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0)
        say(QStringLiteral("sleep: logind gave no inhibitor lock, the computer may sleep during \"%1\"").arg(why));
    return std::make_unique<SleepInhibitor>(fd);
}

SleepInhibitor::~SleepInhibitor()
{
    release();
}

void SleepInhibitor::release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        // Without the reset, the destructor after an explicit release() would close a number the
        // system may have reused.
        fd_ = -1;
    }
}

} // namespace tarvo
