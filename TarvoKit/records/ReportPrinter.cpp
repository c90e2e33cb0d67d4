#include "records/ReportPrinter.h"

#include "records/HTMLReport.h"

namespace tarvo {

void ReportPrinter::write(const TarvoReport& report, const QString& path, double timeout) const
{
    writeHTML(HTMLReport::render(report, true), path, timeout);
}

} // namespace tarvo
