#pragma once
// What the reports need of a PDF printer: one HTML page in, one PDF file out. The engine library
// carries no web engine; the printer lives in a library of its own (reports/PDFReport) and the
// application hands it in. Every report that can also be a PDF takes a printer pointer: null
// means HTML only.

#include <QByteArray>
#include <QString>

namespace tarvo {

struct TarvoReport;

class ReportPrinter {
public:
    virtual ~ReportPrinter() = default;

    // Writes the PDF of the page at path, replacing a file that is there only once the new PDF
    // is complete; a failed print leaves an existing file as it was. The timeout (seconds)
    // bounds loading and printing together. May be called from any thread. Throws on failure.
    virtual void writeHTML(const QString& html, const QString& path, double timeout) const = 0;
    // The same for the report of one card: by default its print page (HTMLReport::render with
    // forPrint) through writeHTML. A printer may lay out a card's long file list itself.
    virtual void writeCard(const TarvoReport& report, const QString& path, double timeout) const;

    // The PDF of the page, printed aside (into a temporary folder of this computer) and read back:
    // what a caller then writes below a card or day folder through the folder held (IO's forms
    // that take a CardFolder), never by a path. `name` is the PDF's file name there. Throws what
    // writeHTML throws, or IOError.
    QByteArray print(const QString& html, const QString& name, double timeout) const;
    // The same of one card report, through writeCard.
    QByteArray print(const TarvoReport& report, const QString& name, double timeout) const;

    // The limit for printing a card's report: `base` seconds, plus secondsPerThousandRows for
    // every 1,000 rows it lists (a clip counts as four files), so that a large card printed on a
    // busy computer is not cut off while a print that hangs still ends.
    static double timeoutFor(const TarvoReport& report, double base);
    // Several times what a thousand rows take to print on a computer busy with other work.
    static constexpr double secondsPerThousandRows = 10;
};

} // namespace tarvo
