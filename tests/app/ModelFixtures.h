#pragma once
// Stand-ins for the desktop and the machine that the application model runs against in tests:
// pickers that answer what the test says, settings kept in memory, a volume list the test
// writes, and a waiting loop that runs the GUI thread's events until something has happened.

#include "model/AppModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace modeltest {

class ScriptedPickers : public tarvoapp::Pickers {
public:
    std::deque<std::optional<QString>> folders;
    std::deque<std::optional<QString>> files;
    QStringList titles;
    QStringList starts;  // the folder each picker was asked to open in

    std::optional<QString> pickFolder(const QString& title, const QString& startFolder) override
    {
        titles << title;
        starts << startFolder;
        if (folders.empty()) return std::nullopt;
        auto f = folders.front();
        folders.pop_front();
        return f;
    }
    std::optional<QString> pickFile(const QString& title, const QStringList&, const QString& startFolder) override
    {
        titles << title;
        starts << startFolder;
        if (files.empty()) return std::nullopt;
        auto f = files.front();
        files.pop_front();
        return f;
    }
};

class MemoryStorage : public tarvoapp::SettingsStorage {
public:
    std::optional<QByteArray> stored;
    int writes = 0;
    std::optional<QByteArray> read() override { return stored; }
    void write(const QByteArray& bytes) override
    {
        stored = bytes;
        ++writes;
    }
};

// A volume list the test changes between rescans (read on the probe queue).
class FakeVolumes {
public:
    void set(QList<tarvo::VolumeItem> volumes, QSet<QString> mounted = {})
    {
        std::lock_guard lock(mutex_);
        volumes_ = std::move(volumes);
        mounted_ = std::move(mounted);
    }
    tarvoapp::VolumeScan scan(const QStringList& destRoots)
    {
        std::lock_guard lock(mutex_);
        tarvoapp::VolumeScan s;
        for (tarvo::VolumeItem v : volumes_) {
            v.isDestination = false;
            for (const QString& r : destRoots)
                if (r == v.path || r.startsWith(v.path + "/")) v.isDestination = true;
            if (v.isDestination) v.looksLikeCard = false;
            s.volumes << v;
        }
        s.mounted = mounted_;
        for (const auto& v : volumes_) s.mounted.insert(v.path);
        return s;
    }

private:
    std::mutex mutex_;
    QList<tarvo::VolumeItem> volumes_;
    QSet<QString> mounted_;
};

inline tarvo::VolumeItem volume(const QString& path, const QString& name, bool card, int64_t total = 64000000000,
                                int64_t free = 16000000000, std::optional<QString> identity = std::nullopt)
{
    tarvo::VolumeItem v;
    v.path = path;
    v.name = name;
    v.looksLikeCard = card;
    v.total = total;
    v.free = free;
    v.format = QStringLiteral("exfat");
    v.identity = identity;
    v.isWritable = true;
    return v;
}

// The services of a model that sees no machine: no volumes, no connections, no camera labels, the
// tools as configured, no mount watching and no timers; settings, pickers and the support folder
// under `folder` as the test gives them.
inline tarvoapp::AppModel::Services quietServices(const QString& folder, std::shared_ptr<tarvoapp::SettingsStorage> storage,
                                                  std::shared_ptr<tarvoapp::Pickers> pickers, const tarvo::LutCatalog* luts)
{
    tarvoapp::AppModel::Services s;
    s.roots.mountBases = {folder + "/media/"};
    s.supportFolder = folder + "/support";
    s.settingsStorage = std::move(storage);
    s.pickers = std::move(pickers);
    s.listVolumes = [](const QStringList&) { return tarvoapp::VolumeScan {}; };
    s.connectionOf = [](const QString&) { return std::optional<QString>(); };
    s.cameraLabel = [](const tarvo::CardInsight&, const tarvo::ExternalTools&) { return std::optional<QString>(); };
    s.resolveTools = [](const tarvo::ExternalTools& t) { return t; };
    s.luts = luts;
    s.watchMounts = false;
    s.timers = false;
    return s;
}

// Runs the GUI thread's events until `done` answers true; false after `ms` (a safety net only).
inline bool waitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Waits for the next emission of a signal of the model after `action` ran.
template <typename Signal>
bool waitForSignal(tarvoapp::AppModel& model, Signal signal, const std::function<void()>& action = {}, int ms = 20000)
{
    auto fired = std::make_shared<std::atomic<bool>>(false);
    const auto c = QObject::connect(&model, signal, &model, [fired] { *fired = true; });
    if (action) action();
    const bool ok = waitFor([&] { return fired->load(); }, ms);
    QObject::disconnect(c);
    return ok;
}

class FakeWork : public tarvoapp::WorkItem {
public:
    std::atomic<bool> busy {true};
    std::atomic<int> cancels {0};
    QString state = QStringLiteral("copying");
    QString what = QStringLiteral("work");  // "job" stands for a backup, "verify" for a verify-backup job
    bool held = false;  // paused by the user
    bool isBusy() const override { return busy; }
    bool isPaused() const override { return held; }
    void cancel() override { ++cancels; }
    QString phase() const override { return state; }
    QString kind() const override { return what; }
};

} // namespace modeltest
