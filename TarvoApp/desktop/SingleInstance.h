#pragma once
// One copy of the program per user session, as desktops expect: two copies side by side would
// read the same card twice into two card folders. The first copy claims a name; a second start
// asks the first to bring its window to the front and then ends.
//
// The name is a unique name on the session bus when there is one. Without a session bus it is a
// lock file in the run-time folder (XDG_RUNTIME_DIR), with a local socket beside it on which the
// first copy listens for the request to come to the front.
//
// A copy that is being killed does not count as running: after a kill -9 a process can linger in
// the kernel for a long while (a thread stuck in a read on a disk that does not answer) and keep
// its name and lock. When the holder does not answer, its process is looked at; one that is gone,
// a zombie, or has SIGKILL pending will never answer again, and this start goes on in its place.

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;

namespace tarvo {
class FileLock;
}

namespace tarvoapp {

class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestrix.Kestrix")
public:
    static inline const QString busName = QStringLiteral("org.kestrix.Kestrix");
    static inline const QString objectPath = QStringLiteral("/org/kestrix/Kestrix");
    static inline const QString interfaceName = QStringLiteral("org.kestrix.Kestrix");

    struct Setup {
        // The session bus; none (or one that is not connected): the lock file and socket.
        std::optional<QDBusConnection> bus;
        // Where the lock file and the socket live; empty: the user's run-time folder.
        QString runtimeDir;
        // How long a second copy waits for the first to take its request, in milliseconds.
        int askTimeoutMs = 5000;
        // The text of /proc/<pid>/status of a process, none when there is no such process;
        // empty: SingleInstance::processStatus.
        std::function<std::optional<QByteArray>(qint64 pid)> processStatus;
    };

    // The session bus of this desktop and the user's run-time folder.
    static Setup desktop();

    explicit SingleInstance(Setup setup, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True: this is the first copy and now holds the name (raiseRequested follows every later
    // start). False: another copy holds it and has been asked to come to the front; this one
    // should end.
    bool claim();

    // Gives the claim up while the process goes on: the name on the bus, or the lock and the
    // socket. The next start then opens its own window. A second call does nothing.
    void release();

    // Whether a process with this /proc/<pid>/status text (none: no such process) has ended or is
    // ending, so that it can never answer again: gone, a zombie or dead, or with SIGKILL pending.
    // A text that cannot be read as such counts as a running process.
    static bool isEnding(const std::optional<QByteArray>& status);
    // /proc/<pid>/status of a process; none when there is no such process, an empty text when it
    // exists but cannot be read.
    static std::optional<QByteArray> processStatus(qint64 pid);

public Q_SLOTS:
    // The bus method a second start calls.
    Q_SCRIPTABLE void Raise();

Q_SIGNALS:
    void raiseRequested();

private:
    bool claimOnBus(QDBusConnection& bus);
    bool queueOnBus(QDBusConnection& bus, qint64 holder);
    bool claimWithLock();
    bool takeOverLock(qint64 holder);
    void holdLock();
    bool askOverBus(QDBusConnection& bus, const QString& service) const;
    bool askOverSocket() const;
    bool ending(qint64 pid) const;
    std::optional<qint64> pidInLockFile() const;
    QString lockPath() const;
    QString guardPath() const;
    QString socketPath() const;

    Setup setup_;
    std::shared_ptr<tarvo::FileLock> lock_;
    QLocalServer* server_ = nullptr;
    bool registered_ = false;
};

} // namespace tarvoapp
