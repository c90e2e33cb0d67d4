#include "desktop/SingleInstance.h"

#include "foundation/FileLock.h"
#include "platform/SystemLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace tarvoapp {

namespace {

const QByteArray raiseLine = "raise\n";
const QByteArray takenLine = "ok\n";

} // namespace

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

SingleInstance::~SingleInstance()
{
    if (registered_ && setup_.bus) {
        setup_.bus->unregisterObject(objectPath);
        setup_.bus->unregisterService(busName);
    }
}

QString SingleInstance::lockPath() const { return setup_.runtimeDir + QStringLiteral("/kestrix.lock"); }

QString SingleInstance::socketPath() const { return setup_.runtimeDir + QStringLiteral("/kestrix.socket"); }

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
    if (!askOverBus(bus)) tarvo::systemLog(QStringLiteral("Kestrix is already running; it did not answer the request to come to the front"));
    return false;
}

bool SingleInstance::askOverBus(QDBusConnection& bus) const
{
    const QDBusMessage call = QDBusMessage::createMethodCall(busName, objectPath, interfaceName, QStringLiteral("Raise"));
    // Events go on while waiting, so a first copy in this same process can answer too.
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, setup_.askTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool SingleInstance::claimWithLock()
{
    QDir().mkpath(setup_.runtimeDir);
    lock_ = tarvo::FileLock::tryLock(lockPath());
    if (lock_) {
        // The first copy: a socket left by a copy that ended without cleaning up is replaced.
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
        return true;
    }
    if (!askOverSocket())
        tarvo::systemLog(QStringLiteral("Kestrix is already running; it did not answer the request to come to the front"));
    return false;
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
