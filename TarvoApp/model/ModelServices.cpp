#include "model/ModelServices.h"

#include "desktop/DesktopAlerts.h"
#include "desktop/DesktopServices.h"
#include "desktop/SettingsFile.h"

#include "reports/PDFReport.h"

namespace tarvoapp {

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

} // namespace tarvoapp
