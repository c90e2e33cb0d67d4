#pragma once
// The pages of a card's long file list, written as PDF text by Qt's PDF writer: the web engine's
// print costs about the same for every page, whatever the page holds, and the list of a card of
// many files is nearly all of its pages. The pages look as the web engine prints the list on the
// print page (HTMLReport's print style): the same paper and margins, the same monospaced lines at
// the same size and line height, the same colours of the states, the list's panel and heading; the
// text stays text that a reader can select and search. The lines of one file are never split by a
// page break (unless they are more than a page). The columns after the names (size, hash, each
// disk) begin at one place on every line, as a table's do: a name of wide letters (Hangul, Han,
// emoji) widens the file column of every line, never pushes its own line's columns. The fonts are
// those the computer has (PDFFonts).

#include "records/HTMLReport.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace tarvo {
namespace PDFFileList {

// The list's pages as written, and whether the first goes on the page before it.
struct Written {
    // The list, then the skipped files and the footer, as documents to be joined in their order:
    // runs of pages written on a few threads at once (at most four, at least 40 pages each).
    QList<QByteArray> documents;
    // Whether the first page is drawn below `after` (to be drawn onto the page's last page), or
    // is a fresh page.
    bool goesOn = false;
};

// The list from `after` on (CSS pixels below the top of the printable area of the page's last
// page, where the page printed by the web engine ends) when its title, heading and first file fit
// below it, else (or without `after`) from a fresh page on. Any thread, once the application (a
// QGuiApplication) exists: it paints no window, only text into PDF documents. Throws TarvoError
// "PDF: cannot write the file list" when the writer cannot paint, "PDF: cannot mark the text:
// <reason>" when its text cannot be marked.
Written write(const HTMLReport::PrintInTwo& two, std::optional<double> after = std::nullopt);

} // namespace PDFFileList
} // namespace tarvo
