#pragma once
// The PDF printer: any HTML report of the system printed to a PDF file by Qt WebEngine, A4
// landscape with 28-point margins, content wider than the page shrunk to its width.
//
// The web engine lives on the GUI thread: a call from there pumps the GUI event loop until the
// page is printed; a call from any other thread hands the work to the GUI thread and waits for it,
// so such a call needs a GUI event loop that runs, or a GUI thread that waits for the caller
// through the disks' doors (a door's call that prints: the door's wait prints it there). The
// application (a QGuiApplication) must exist before the first call.

#include "records/ReportPrinter.h"

#include <QByteArray>
#include <QDateTime>
#include <QPageLayout>
#include <QString>

namespace tarvo {

class PDFReport : public ReportPrinter {
public:
    // Lets a test change what the engine printed before it is checked and written.
    struct Faults {
        virtual ~Faults() = default;
        virtual void printed(QByteArray& pdf) const = 0;
    };

    explicit PDFReport(const Faults* faults = nullptr) : faults_(faults) {}

    // The printer without faults that the application hands to the reports.
    static const PDFReport& shared();

    // Loads the page (from a private temporary file when it is too large for a data: URL),
    // shrinks it to the page width, prints it and writes the file. The PDF is checked (the engine
    // reported success and the bytes begin with "%PDF-") and only then replaces the target,
    // through a hidden temporary file beside it. Errors: TarvoError "PDF: report did not load
    // in <n> s", "PDF: report did not load: <reason>", "PDF: printing did not finish"; the
    // IOError of the write.
    void writeHTML(const QString& html, const QString& path, double timeout) const override;

    // The PDF of a card's report, written as writeHTML writes it. A card of many files
    // (HTMLReport::printInTwo) is printed in two: the web engine prints the page without its file
    // list, then this printer writes the list's pages itself (PDFFileList), from where the page
    // ends on its last page (drawn onto it) when the list's first lines fit there, as the whole
    // print page goes on from its summary to its list, and the pages are joined (PDFJoin). A card
    // with a short list is its whole print page. Errors: those of writeHTML, "PDF: cannot write
    // the file list", "PDF: cannot mark the text: <reason>", "PDF: cannot join the pages:
    // <reason>".
    void writeCard(const TarvoReport& report, const QString& path, double timeout) const override;
    // The bytes writeCard writes, with the footer's time given.
    QByteArray printCard(const TarvoReport& report, double timeout, const QDateTime& now) const;

    // A4 landscape, 28-point margins.
    static QPageLayout pageLayout();
    // Pages at least this large (UTF-8 bytes) are loaded from a file: setHtml percent-encodes
    // the page into a data: URL and stops at 2 MB.
    static constexpr qsizetype fileLoadBytes = 1 << 20;

    // The printed bytes of a page, without writing them anywhere.
    QByteArray print(const QString& html, double timeout) const;

    // The web engine sets up its profile, browser process, renderer and first page on the GUI
    // thread the first time a page is made, which holds the window for up to two seconds. This
    // prints a small page in the reports' style once, so that that happens now (when the window is
    // idle) and not at the first report, and keeps the page and its renderer for the next print.
    // Returns at once; from another thread it hands the work to the GUI thread. Does nothing
    // after the first call, or without a QGuiApplication. A failure goes to the system log only.
    static void warmUp();
    // Whether the warm-up has printed (or failed).
    static bool warm();
    // How many pages the printer has made in this process. A print that ended well leaves its
    // page (and renderer) for the next one, so after the warm-up a single print makes none.
    static int pagesMade();

private:
    const Faults* faults_ = nullptr;
};

} // namespace tarvo
