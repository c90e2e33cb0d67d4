#pragma once
// The application model on one of the engine's fake machines (a card reader and an SSD on two USB
// controllers): a card folder added by hand and ticked, one destination, settings in memory.
#include "ModelFixtures.h"

#include "hardware/FakeSysfs.h"
#include "hardware/Machines.h"

#include "model/AppModel.h"
#include "model/HardwareModel.h"
#include "support/TestSupport.h"

#include <QDir>

#include <memory>

namespace hwtest {

struct FakeMachine {
    // Under `base`: the sysfs tree, the mount table and the volumes "CARD" and "SSD".
    explicit FakeMachine(const QString& base) : base(base), sys(base + "/sys")
    {
        const QStringList devices = tarvotest::buildMachine(sys, tarvotest::Machine::cardReader);
        roots = tarvotest::mountAll(sys.root(), base + "/media", devices, {"CARD", "SSD"});
        roots.mountBases = {base + "/media/"};
    }
    QString card() const { return base + "/media/CARD"; }
    QString ssd() const { return base + "/media/SSD"; }
    QString base;
    tarvotest::FakeSysfs sys;
    tarvo::SystemRoots roots;
};

// The model's services on the fake machine; `adjust` changes the hardware check's setup.
inline tarvoapp::AppModel::Services services(const tarvo::SystemRoots& roots, const QString& support,
                                             std::shared_ptr<modeltest::MemoryStorage> storage,
                                             std::shared_ptr<modeltest::ScriptedPickers> pickers,
                                             std::function<void(tarvoapp::HardwareModel::Setup&)> adjust = {})
{
    tarvoapp::AppModel::Services s;
    s.roots = roots;
    s.supportFolder = support;
    s.settingsStorage = std::move(storage);
    s.pickers = std::move(pickers);
    s.listVolumes = [](const QStringList&) { return tarvoapp::VolumeScan{}; };
    s.connectionOf = [](const QString&) { return std::optional<QString>(); };
    s.cameraLabel = [](const tarvo::CardInsight&, const tarvo::ExternalTools&) { return std::optional<QString>(); };
    s.resolveTools = [](const tarvo::ExternalTools& t) { return t; };
    static const tarvo::LutCatalog none;
    s.luts = &none;
    s.watchMounts = false;
    s.timers = false;
    s.hardwareSetup = std::move(adjust);
    return s;
}

// Adds the card folder by hand (ticked) and sets the destinations; waits for the model to settle.
inline void useRoles(tarvoapp::AppModel& m, modeltest::ScriptedPickers& pickers, const QStringList& cards,
                     const QStringList& destinations)
{
    for (const QString& c : cards) {
        pickers.folders.push_back(c);
        m.addManualSource();
    }
    tarvo::AppSettings st = m.settings();
    st.autoDestinations = false;
    st.analyzeClips = false;
    st.proxy.enabled = false;
    st.destRoots = destinations;
    m.setSettings(st);
}

// Runs the GUI thread until the model has read its saved check.
inline bool loaded(tarvoapp::HardwareModel& hw)
{
    return modeltest::waitFor([&] { return hw.loaded(); });
}

// Starts a check and waits for its end.
inline bool check(tarvoapp::HardwareModel& hw, bool measure = false)
{
    bool done = false;
    const auto c = QObject::connect(&hw, &tarvoapp::HardwareModel::checkFinished, [&] { done = true; });
    hw.run(measure);
    const bool ok = modeltest::waitFor([&] { return done; }, 60000);
    QObject::disconnect(c);
    return ok;
}

} // namespace hwtest
