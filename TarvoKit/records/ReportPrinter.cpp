#include "records/ReportPrinter.h"

#include "records/HTMLReport.h"
#include "records/Report.h"


namespace tarvo {

void ReportPrinter::write(const TarvoReport& report, const QString& path, double timeout) const
{
    writeHTML(HTMLReport::render(report, true), path, timeout);
}

double ReportPrinter::timeoutFor(const TarvoReport& report, double base)
{
    // A clip's row, with its pictures, is about as tall on paper as four rows of the file list.
    const double rows = double(report.files.size()) + 4.0 * double(report.clips.size());
    return base + secondsPerThousandRows * rows / 1000.0;
}

} // namespace tarvo
