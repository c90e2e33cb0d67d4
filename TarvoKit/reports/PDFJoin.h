#pragma once
// Several PDF documents joined into one, their pages in the order given (qpdf): the first
// document's own catalogue and information stay; the later ones give their pages, each with the
// fonts, pictures and links it uses.

#include <QByteArray>
#include <QList>

namespace tarvo {
namespace PDFJoin {

// Throws TarvoError "PDF: cannot join the pages: <reason>" when a document cannot be read or the
// whole cannot be written.
QByteArray join(const QList<QByteArray>& documents);
// The pages of a document; throws as join does.
int pageCount(const QByteArray& document);

} // namespace PDFJoin
} // namespace tarvo
