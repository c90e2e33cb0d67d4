#include "desktop/SingleInstance.h"

#include "foundation/FileLock.h"
#include "platform/SystemLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarvoapp {

namespace {

const QByteArray raiseLine = "raise\n";
const QByteArray takenLine = "ok\n";
const QString noAnswer = QStringLiteral("Kestrix is already running; it did not answer the request to come to the front");
// How long a start waits for another start to finish claiming, in seconds.
constexpr double guardTimeout = 2.0;

QString endingText(qint64 pid)
{
    return QStringLiteral("The earlier Kestrix (process ") + QString::number(pid)
           + QStringLiteral(") is being killed and does not answer; this start goes on as the one running copy");
}

} // namespace

bool SingleInstance::isEnding(const std::optional<QByteArray>& status)
{
    if (!status) return true;
    for (const QByteArray& line : status->split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) continue;
        const QByteArray key = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (key == "State") {
            // Z (zombie), X or x (dead): the process has ended and only its entry is left.
            if (value.startsWith('Z') || value.startsWith('X') || value.startsWith('x')) return true;
        } else if (key == "SigPnd" || key == "ShdPnd") {
            // A SIGKILL that is pending is never blocked and never caught: the process ends as
            // soon as it leaves the kernel, whatever it is waiting for now.
            bool ok = false;
            const qulonglong mask = value.toULongLong(&ok, 16);
            if (ok && (mask & (1ULL << (SIGKILL - 1)))) return true;
        }
    }
    return false;
}

std::optional<QByteArray> SingleInstance::processStatus(qint64 pid)
{
    if (pid <= 0) return QByteArray();
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/status";
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ESRCH) return std::nullopt;
        return QByteArray();
    }
    QByteArray text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0 && text.size() < (1 << 20)) {
            text.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A process that ended between the open and the read.
        if (n < 0 && errno == ESRCH && text.isEmpty()) {
            ::close(fd);
            return std::nullopt;
        }
        break;
    }
    ::close(fd);
    return text;
}

SingleInstance::Setup SingleInstance::desktop()
{
    Setup s;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) s.bus = bus;
    return s;
}

SingleInstance::SingleInstance(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup))
{
    if (setup_.runtimeDir.isEmpty())
        setup_.runtimeDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release()
{
    if (registered_ && setup_.bus) {
        setup_.bus->unregisterObject(objectPath);
        setup_.bus->unregisterService(busName);
    }
    registered_ = false;
    if (server_) {
        server_->close();  // removes the socket file
        delete server_;
        server_ = nullptr;
    }
    if (lock_) {
        lock_->release();
        lock_.reset();
    }
}

QString SingleInstance::lockPath() const { return setup_.runtimeDir + QStringLiteral("/kestrix.lock"); }

QString SingleInstance::guardPath() const { return setup_.runtimeDir + QStringLiteral("/kestrix.claim.lock"); }

QString SingleInstance::socketPath() const { return setup_.runtimeDir + QStringLiteral("/kestrix.socket"); }

bool SingleInstance::ending(qint64 pid) const
{
    if (pid <= 0) return false;
    return isEnding(setup_.processStatus ? setup_.processStatus(pid) : processStatus(pid));
}

bool SingleInstance::claim()
{
    if (setup_.bus && setup_.bus->isConnected()) return claimOnBus(*setup_.bus);
    return claimWithLock();
}

void SingleInstance::Raise() { Q_EMIT raiseRequested(); }

bool SingleInstance::claimOnBus(QDBusConnection& bus)
{
    // The bus hands a well-known name to one connection at a time, and takes it back when the
    // process ends: no stale lock can keep the program from starting.
    if (bus.registerService(busName)) {
        registered_ = true;
        bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
        return true;
    }
    const auto ownerPid = [&bus]() -> qint64 {
        const QDBusReply<uint> pid = bus.interface()->servicePid(busName);
        return pid.isValid() ? qint64(pid.value()) : 0;
    };
    // A holder that is being killed is not asked: it would only make this start wait.
    qint64 holder = ownerPid();
    if (!ending(holder)) {
        if (askOverBus(bus, busName)) return false;
        // It may have been killed while it was asked.
        holder = ownerPid();
        if (!ending(holder)) {
            tarvo::systemLog(noAnswer);
            return false;
        }
    }
    return queueOnBus(bus, holder);
}

bool SingleInstance::queueOnBus(QDBusConnection& bus, qint64 holder)
{
    // Starts that find the holder ending take turns, so that only the first of them goes on.
    QDir().mkpath(setup_.runtimeDir);
    const std::shared_ptr<tarvo::FileLock> guard = tarvo::FileLock::lock(guardPath(), guardTimeout);
    // A copy already waiting behind the ending one is the running copy: it is asked instead, by
    // the unique name of its connection.
    QDBusMessage list = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("ListQueuedOwners"));
    list << busName;
    const QDBusReply<QStringList> owners = bus.call(list, QDBus::Block, setup_.askTimeoutMs);
    const QString primary = bus.interface()->serviceOwner(busName).value();
    if (owners.isValid()) {
        for (const QString& owner : owners.value()) {
            if (owner == primary || owner == bus.baseService()) continue;
            if (askOverBus(bus, owner)) return false;
        }
    }
    // Waiting in line for the name, never taking it from its holder: the bus passes it on when
    // the ending process is finally gone. Meanwhile this copy answers on its own connection.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> queued = bus.interface()->registerService(
        busName, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!queued.isValid() || queued.value() == QDBusConnectionInterface::ServiceNotRegistered) {
        tarvo::systemLog(noAnswer);
        return false;
    }
    registered_ = true;
    bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
    tarvo::systemLog(endingText(holder));
    return true;
}

bool SingleInstance::askOverBus(QDBusConnection& bus, const QString& service) const
{
    const QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, interfaceName, QStringLiteral("Raise"));
    // Events go on while waiting, so a first copy in this same process can answer too.
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, setup_.askTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

std::optional<qint64> SingleInstance::pidInLockFile() const
{
    QFile file(lockPath());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    bool ok = false;
    const qint64 pid = file.read(32).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0) return std::nullopt;
    return pid;
}

bool SingleInstance::claimWithLock()
{
    QDir().mkpath(setup_.runtimeDir);
    std::optional<qint64> holder;
    {
        // The lock is taken and the process named in its file under a second lock, so that the
        // file always names the process that holds it (see takeOverLock). Without that second
        // lock the claim goes on as before: it only serves a take-over.
        const std::shared_ptr<tarvo::FileLock> guard = tarvo::FileLock::lock(guardPath(), guardTimeout);
        lock_ = tarvo::FileLock::tryLock(lockPath());
        if (lock_) {
            holdLock();
            return true;
        }
        holder = pidInLockFile();
    }
    // A holder that is being killed is not asked: it would only make this start wait.
    if (!holder || !ending(*holder)) {
        if (askOverSocket()) return false;
        // Alive but silent, or killed while it was asked.
        if (!holder || !ending(*holder)) {
            tarvo::systemLog(noAnswer);
            return false;
        }
    }
    if (takeOverLock(*holder)) return true;
    // Another start took its place meanwhile: that one is the running copy.
    if (askOverSocket()) return false;
    tarvo::systemLog(noAnswer);
    return false;
}

bool SingleInstance::takeOverLock(qint64 holder)
{
    const std::shared_ptr<tarvo::FileLock> guard = tarvo::FileLock::lock(guardPath(), guardTimeout);
    if (!guard) return false;
    // The holder may be gone by now; or another start has taken its place, which is running.
    lock_ = tarvo::FileLock::tryLock(lockPath());
    if (!lock_) {
        if (pidInLockFile() != holder || !ending(holder)) return false;
        // The ending process keeps its lock on the file it opened until the kernel lets it go;
        // a new file under the same name is a lock of its own.
        if (::unlink(QFile::encodeName(lockPath()).constData()) != 0 && errno != ENOENT) return false;
        lock_ = tarvo::FileLock::tryLock(lockPath());
        if (!lock_) return false;
    }
    holdLock();
    tarvo::systemLog(endingText(holder));
    return true;
}

void SingleInstance::holdLock()
{
    // The file names the process that holds the lock, for a later start that finds it silent.
    QFile file(lockPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(QByteArray::number(qint64(::getpid())) + '\n') < 0)
        tarvo::systemLog(QStringLiteral("Cannot write ") + lockPath() + QStringLiteral(": ") + file.errorString());
    file.close();
    // A socket left by a copy that ended without cleaning up (or by one that is being killed)
    // is replaced.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath()))
        tarvo::systemLog(QStringLiteral("Cannot listen on ") + socketPath() + QStringLiteral(": ") + server_->errorString());
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) return;
                const QByteArray line = peer->readLine(64);
                if (line != raiseLine) {
                    peer->disconnectFromServer();
                    return;
                }
                peer->write(takenLine);
                peer->flush();
                Q_EMIT raiseRequested();
            });
        }
    });
}

bool SingleInstance::askOverSocket() const
{
    QLocalSocket socket;
    QEventLoop loop;
    bool taken = false;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::connected, &loop, [&] { socket.write(raiseLine); });
    connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        if (socket.canReadLine() && socket.readLine(64) == takenLine) {
            taken = true;
            loop.quit();
        }
    });
    connect(&socket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    limit.start(setup_.askTimeoutMs);
    socket.connectToServer(socketPath());
    // An event loop of its own rather than a blocking wait: a first copy in this same process
    // must be able to answer.
    if (socket.state() == QLocalSocket::UnconnectedState) return false;  // refused at once
    if (!taken) loop.exec();
    return taken;
}

} // namespace tarvoapp
