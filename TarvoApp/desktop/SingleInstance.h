#pragma once
// One copy of the program per user session, as desktops expect: two copies side by side would
// read the same card twice into two card folders. The first copy claims a name; a second start
// asks the first to bring its window to the front and then ends.
//
// The name is a unique name on the session bus when there is one. Without a session bus it is a
// lock file in the run-time folder (XDG_RUNTIME_DIR), with a local socket beside it on which the
// first copy listens for the request to come to the front.

#include <QDBusConnection>
#include <QObject>
#include <QString>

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
    };

    // The session bus of this desktop and the user's run-time folder.
    static Setup desktop();

    explicit SingleInstance(Setup setup, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True: this is the first copy and now holds the name (raiseRequested follows every later
    // start). False: another copy holds it and has been asked to come to the front; this one
    // should end.
    bool claim();

public Q_SLOTS:
    // The bus method a second start calls.
    Q_SCRIPTABLE void Raise();

Q_SIGNALS:
    void raiseRequested();

private:
    bool claimOnBus(QDBusConnection& bus);
    bool claimWithLock();
    bool askOverBus(QDBusConnection& bus) const;
    bool askOverSocket() const;
    QString lockPath() const;
    QString socketPath() const;

    Setup setup_;
    std::shared_ptr<tarvo::FileLock> lock_;
    QLocalServer* server_ = nullptr;
    bool registered_ = false;
};

} // namespace tarvoapp
