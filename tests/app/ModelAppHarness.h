#pragma once
// The application model over stand-ins for the desktop and the volume list (ModelFixtures.h), as
// the model tests of the setup column, the queue, the quit and the window make it: settings in
// memory, scripted pickers, fake volumes, and waits for the rescans, probes and card readings.

#include "ModelFixtures.h"

#include "support/TestSupport.h"

#include "cards/HistoryStore.h"

#include <QDir>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace modelapp {

using namespace tarvoapp;
using namespace modeltest;

struct Harness {
    tarvotest::TempDir tmp;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
    tarvo::LutCatalog luts;
    std::unique_ptr<AppModel> model;
    QString home;  // where pickers open by default; empty: the user's home folder

    QString base() const { return tmp.path() + "/media/"; }

    AppModel::Services services()
    {
        AppModel::Services s;
        s.roots.mountBases = {base()};
        s.home = home;
        s.supportFolder = tmp.file("support");
        s.settingsStorage = storage;
        s.pickers = pickers;
        auto v = volumes;
        s.listVolumes = [v](const QStringList& roots) { return v->scan(roots); };
        s.connectionOf = [](const QString&) { return std::optional<QString>(QStringLiteral("USB 3 (5 Gb/s)")); };
        s.cameraLabel = [](const tarvo::CardInsight&, const tarvo::ExternalTools&) { return std::optional<QString>(); };
        s.resolveTools = [](const tarvo::ExternalTools& t) { return t; };
        s.luts = &luts;
        s.watchMounts = false;
        s.timers = false;
        return s;
    }

    AppModel& make(bool preview = false)
    {
        QDir().mkpath(base());
        model = std::make_unique<AppModel>(services(), preview);
        if (!preview) {
            EXPECT_TRUE(waitFor([&] { return model->historyLoaded(); }));
            settle();
        }
        return *model;
    }

    // Lets queued rescans, probes and the reading of the listed cards finish.
    void settle()
    {
        rescan();
        probe();
        inspected();
    }
    // Every listed card has been read: until then its size is unknown and the start waits for it.
    void inspected()
    {
        ASSERT_TRUE(waitFor([&] {
            const QStringList sources = model->allSources();
            return std::none_of(sources.begin(), sources.end(), [&](const QString& p) { return model->isInspecting(p); });
        }));
    }
    // Every rescan asked for so far, and the one asked for now, has been applied.
    void rescan()
    {
        model->refreshVolumes();
        ASSERT_TRUE(waitFor([&] { return model->rescansPending() == 0; }));
    }
    // A probe that started after this call has come back (with whatever followed it).
    void probe()
    {
        model->refreshDestinations();
        ASSERT_TRUE(waitFor([&] { return !model->probing(); }));
    }
    void setRoots(const QStringList& roots)
    {
        tarvo::AppSettings s = model->settings();
        s.destRoots = roots;
        s.autoDestinations = false;
        model->setSettings(s);
        probe();
        inspected();
    }
};

inline QString folder(const tarvotest::TempDir& tmp, const QString& rel)
{
    QDir().mkpath(tmp.file(rel));
    return tmp.file(rel);
}

// Holds the lock of the card history in a folder, as a job writing its record does, until
// released (or gone): whatever reads the history under its lock waits meanwhile.
class HistoryGate {
public:
    explicit HistoryGate(const QString& folder)
    {
        std::promise<void> held;
        std::future<void> isHeld = held.get_future();
        std::shared_future<void> open = open_.get_future().share();
        thread_ = std::thread([folder, open, held = std::move(held)]() mutable {
            const tarvo::HistoryStore store(folder, 60, 5000);
            store.update(tarvo::HistoryStore::newId(QDateTime::currentDateTimeUtc()), std::nullopt,
                         [&](const auto&) {
                             held.set_value();
                             open.wait();
                             return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>();
                         });
            // The lock was never had: the test goes on and finds the history read.
            try {
                held.set_value();
            } catch (const std::future_error&) {
            }
        });
        isHeld.wait();
    }
    ~HistoryGate()
    {
        release();
        thread_.join();
    }
    void release()
    {
        if (!released_) open_.set_value();
        released_ = true;
    }

private:
    std::promise<void> open_;
    bool released_ = false;
    std::thread thread_;
};

} // namespace modelapp
