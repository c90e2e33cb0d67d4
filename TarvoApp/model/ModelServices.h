#pragma once
// Everything the application model reaches outside itself: the machine (mount table, disks, the
// clock) and the desktop (settings file, pickers, file manager, alerts, printer). The defaults are
// the real machine; tests and previews hand in their own.

#include "desktop/Alerts.h"
#include "desktop/Services.h"
#include "model/HardwareModel.h"
#include "model/queue/JobItem.h"
#include "texts/SetupTexts.h"

#include "cards/CardExaminer.h"
#include "cards/Volumes.h"
#include "media/Luts.h"
#include "media/Tools.h"
#include "platform/Mounts.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo {
class ReportPrinter;
} // namespace tarvo

namespace tarvoapp {

// What a volume rescan found.
struct VolumeScan {
    QList<tarvo::VolumeItem> volumes;
    QSet<QString> mounted;   // every mount point of the machine
};

struct ModelServices {
    tarvo::SystemRoots roots;                 // mount table, sysfs, udev and mount bases
    QString supportFolder;                    // card history; empty: the support folder of this computer
    std::shared_ptr<SettingsStorage> settingsStorage;
    std::shared_ptr<Pickers> pickers;
    std::shared_ptr<FileManager> fileManager;
    // Lists the mounted volumes with the destination roots; default: the engine's scan of `roots`.
    std::function<VolumeScan(const QStringList& destRoots)> listVolumes;
    // Probes one destination root in place of the disk and mount checks (tests and previews
    // give fixed answers); default: none, the disk is asked.
    std::function<DestinationStatus(const QString& root)> probeRoot;
    // How the drive that holds a path is connected; default: its drive link.
    std::function<std::optional<QString>(const QString& path)> connectionOf;
    // The camera label of an inspected card; default: the engine's camera hints.
    std::function<std::optional<QString>(const tarvo::CardInsight&, const tarvo::ExternalTools&)> cameraLabel;
    // The tool paths in use for the tools of the settings; default: the search of this machine.
    std::function<tarvo::ExternalTools(const tarvo::ExternalTools&)> resolveTools;
    std::function<QDateTime()> now;           // the clock
    const tarvo::LutCatalog* luts = nullptr;  // default: the shared catalogue
    bool watchMounts = true;                  // follow the mount table of `roots`
    bool timers = true;                       // the status and destination timers
    // How often the destination timer asks again disks that all answered while no work runs: each
    // question is a short child process, and an idle window would start a few a minute all day.
    // A disk that comes, goes or is swapped changes the mount table, whose watch asks at once.
    std::chrono::seconds idleDestinationsEvery {60};
    // The PDF printer of the jobs' and the commands' reports; none: HTML only. Default: the
    // shared printer (set by desktop()).
    const tarvo::ReportPrinter* printer = nullptr;
    std::shared_ptr<Alerts> alerts;           // sounds, attention, questions; none: silent, every question cancelled
    // How a job's copy chain is found; default: the engine's drive links and USB scan.
    std::optional<JobItem::ChainSource> chainSource;
    // Where summary reports are kept on this computer; empty: the engine's folder.
    QString summaryRoot;
    // Where a picker opens when it has no better place; empty: the user's home folder.
    QString home;
    // Stops a running disk speed measurement without saving it: a measurement and a backup
    // never share the disks. The hardware window sets it while it measures.
    std::function<void()> stopMeasurement;
    // Adjusts what the hardware check runs on (tests: a smaller measurement, a scripted check);
    // default: the machine of `roots` and "hwtest.json" in the support folder.
    std::function<void(HardwareModel::Setup&)> hardwareSetup;
    // Gives the memory the process freed back to the system; called off the GUI thread once
    // the work after a job's end has settled. Default: the C library's trim of every arena.
    std::function<void()> releaseMemory;

    // The real machine and desktop.
    static ModelServices desktop();
    // These services with whatever was left out filled in by the real machine (the volume list,
    // the drive links, the tool search, the clock, the shared LUT catalogue, the camera hints).
    ModelServices completed() &&;
};

} // namespace tarvoapp
