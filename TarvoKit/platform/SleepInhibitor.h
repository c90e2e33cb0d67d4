#pragma once
// Keeps the computer from going to sleep while a job copies a card or renders proxies: a logind
// inhibitor lock ("sleep:idle", mode "block") taken over the system bus and held as the file
// descriptor logind hands back; closing it lets the computer sleep again. Without logind (no
// system bus, no login1 service) the job goes on and one line says so.

#include <QString>

#include <functional>
#include <memory>

namespace tarvo {

class SleepInhibitor {
public:
    using LogFn = std::function<void(const QString&)>;

    // Takes the lock with the reason shown to the user by the desktop ("Offloading camera card").
    // Never throws; without logind the object holds nothing and `log` (the system log when
    // unset) gets one line.
    static std::unique_ptr<SleepInhibitor> take(const QString& why, const LogFn& log = {});

    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Lets the computer sleep again; a second call does nothing.
    void release();
    bool held() const { return fd_ >= 0; }
    // A system bus address is set or the system bus socket exists.
    static bool systemBusReachable();

    explicit SleepInhibitor(int fd) : fd_(fd) {}

private:
    int fd_ = -1;
};

} // namespace tarvo
