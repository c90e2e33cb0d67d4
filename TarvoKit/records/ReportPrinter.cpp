/*
 * Has a page or a card's report printed into a temporary folder and returns the PDF as bytes, so
 * that callers never handle the temporary path. The page form goes straight to writeHTML, the
 * report form through writeCard, which a printer may override.
 */
#include "records/ReportPrinter.h"

#include "records/HTMLReport.h"
#include "records/Report.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"

#include <QTemporaryDir>


namespace tarvo {

QByteArray ReportPrinter::print(const QString& html, const QString& name, double timeout) const
{
    QTemporaryDir aside;
    if (!aside.isValid()) throw IOError::message(QStringLiteral("No temporary folder for the PDF report."));
    const QString printed = aside.filePath(name);
    writeHTML(html, printed, timeout);
    // Read before aside goes out of scope, because QTemporaryDir then deletes the folder with the
    // PDF in it.
    return IO::readRegularFile(printed, int64_t(1) << 30);
}

void ReportPrinter::writeCard(const TarvoReport& report, const QString& path, double timeout) const
{
    writeHTML(HTMLReport::render(report, true), path, timeout);
}

QByteArray ReportPrinter::print(const TarvoReport& report, const QString& name, double timeout) const
{
    QTemporaryDir aside;
    if (!aside.isValid()) throw IOError::message(QStringLiteral("No temporary folder for the PDF report."));
    const QString printed = aside.filePath(name);
    writeCard(report, printed, timeout);
    return IO::readRegularFile(printed, int64_t(1) << 30);
}

double ReportPrinter::timeoutFor(const TarvoReport& report, double base)
{
    // A clip's row, with its pictures, is about as tall on paper as four rows of the file list.
    const double rows = double(report.files.size()) + 4.0 * double(report.clips.size());
    // With a base of 60, 1,000 files and 250 clips make 2,000 rows: 60 + 10 * 2000 / 1000 = 80
    // seconds.
    return base + secondsPerThousandRows * rows / 1000.0;
}

} // namespace tarvo
