#pragma once
// Several PDF documents joined into one, their pages in the order given (qpdf): the first
// document's own catalogue and information stay; the later ones give their pages, each with the
// fonts, pictures and links it uses. The second document's first page may go on the first's last
// page (a list that goes on below the end of the page before it).

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tarvo {
namespace PDFJoin {

// Throws TarvoError "PDF: cannot join the pages: <reason>" when a document cannot be read or the
// whole cannot be written.
// With `ontoLast`, the second document's first page is drawn onto the first document's last page
// (what it draws lies where that page draws nothing) and its other pages follow.
QByteArray join(const QList<QByteArray>& documents, bool ontoLast = false);
// A named destination of a document (the place a link inside it leads to): its page (from 0), how
// many pages the document has, and its height in points above the page's bottom edge. Nothing when
// the document names no such place; throws as join does when it cannot be read.
struct Place {
    int page = 0;
    int pages = 0;
    double y = 0;
};
std::optional<Place> place(const QByteArray& document, const QString& name);
// The pages of a document; throws as join does.
int pageCount(const QByteArray& document);

} // namespace PDFJoin
} // namespace tarvo
