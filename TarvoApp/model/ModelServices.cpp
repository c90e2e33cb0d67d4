/*
 * Assembles the services the application model runs on, in two steps. desktop() supplies the
 * desktop side, from the settings file to the PDF printer, and leaves the machine's functions
 * empty. completed() then fills empty slots with functions that work on the engine, and keeps
 * whatever the caller has already set, so replacements must be in place before it runs.
 */
#include "model/ModelServices.h"

#include "desktop/DesktopAlerts.h"
#include "desktop/DesktopServices.h"
#include "desktop/SettingsFile.h"

#include "cards/CameraHints.h"
#include "hardware/DriveLinks.h"
#include "hardware/UsbSpeeds.h"
#include "reports/PDFReport.h"

namespace tarvoapp {

namespace {

// How a drive is connected: the USB link speed, else the bus; none for an unknown bus.
std::optional<QString> connectionText(const tarvo::DriveLink& link)
{
    if (link.usb) return tarvo::UsbSpeeds::label(link.usb->link);
    if (link.bus == tarvo::StorageBus::unknown) return std::nullopt;
    return tarvo::StorageBuses::label(link.bus);
}

} // namespace

ModelServices ModelServices::desktop()
{
    ModelServices s;
    s.settingsStorage = std::make_shared<SettingsFile>();
    s.pickers = std::make_shared<DialogPickers>();
    s.fileManager = std::make_shared<DesktopFileManager>();
    s.alerts = std::make_shared<DesktopAlerts>();
    s.printer = &tarvo::PDFReport::shared();
    return s;
}

ModelServices ModelServices::completed() &&
{
    ModelServices s = std::move(*this);
    // The lambdas below take their own copy of the roots, since `s` is returned and a reference
    // into it would not last.
    const tarvo::SystemRoots roots = s.roots;
    if (!s.listVolumes)
        s.listVolumes = [roots](const QStringList& destRoots) {
            VolumeScan scan;
            scan.volumes = tarvo::Volumes::scan(destRoots, roots);
            for (const tarvo::MountEntry& m : tarvo::Mounts::read(roots)) {
                // Trailing slashes go so that one mount point has one spelling: "/media/card/"
                // becomes "/media/card", while the size check keeps "/" itself.
                QString point = m.mountPoint;
                while (point.size() > 1 && point.endsWith(QLatin1Char('/'))) point.chop(1);
                scan.mounted.insert(point);
            }
            return scan;
        };
    if (!s.connectionOf)
        s.connectionOf = [roots](const QString& path) { return connectionText(tarvo::DriveLinks::resolve(path, roots)); };
    if (!s.resolveTools) s.resolveTools = [](const tarvo::ExternalTools& tools) { return tools.resolved(); };
    if (!s.now) s.now = [] { return QDateTime::currentDateTime(); };
    if (!s.luts) s.luts = &tarvo::LutCatalog::shared();
    if (!s.cameraLabel) {
        // Read after the default above is set, so the pointer is not null; the catalogue must
        // outlive this function.
        const tarvo::LutCatalog* luts = s.luts;
        s.cameraLabel = [luts](const tarvo::CardInsight& insight, const tarvo::ExternalTools& tools) {
            const auto label = tarvo::CameraHints::probe(insight, tools, *luts);
            return label ? label->text() : std::nullopt;
        };
    }
    return s;
}

} // namespace tarvoapp
