#include "reports/PDFJoin.h"

#include "foundation/Errors.h"

#include "reports/PDFMemory.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <exception>
#include <memory>
#include <vector>

namespace tarvo {
namespace PDFJoin {

namespace {

[[noreturn]] void failed(const std::exception& e)
{
    throw TarvoError::failed(QStringLiteral("PDF: cannot join the pages: ") + QString::fromUtf8(e.what()));
}

std::unique_ptr<QPDF> read(const QByteArray& document, int number)
{
    return PDFMemory::read(document, "document " + std::to_string(number));
}

// Draws `page` (of another document) onto `onto`, as a form of `pdf`, in the same place: both
// pages are the same paper, their origins its bottom left corner. What `onto` draws is kept apart
// in its own graphics state, so that nothing it leaves set changes the page drawn over it.
void drawOnto(QPDF& pdf, QPDFPageObjectHelper onto, QPDFPageObjectHelper page)
{
    const QPDFObjectHandle form = pdf.copyForeignObject(page.getFormXObjectForPage());
    QPDFObjectHandle resources = onto.getAttribute("/Resources", true);
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        onto.getObjectHandle().replaceKey("/Resources", resources);
    }
    if (!resources.getKey("/XObject").isDictionary()) resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    int suffix = 0;
    const std::string name = resources.getUniqueResourceName("/Fx", suffix);
    resources.getKey("/XObject").replaceKey(name, form);
    onto.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
    onto.addPageContents(QPDFObjectHandle::newStream(&pdf, "\nQ\nq\n" + name + " Do\nQ\n"), false);
}

} // namespace

QByteArray join(const QList<QByteArray>& documents, bool ontoLast)
{
    if (documents.isEmpty())
        throw TarvoError::failed(QStringLiteral("PDF: cannot join the pages: no document"));
    try {
        // Every document lives until the whole is written: the pages taken from the later ones are
        // copied out of them only then.
        std::vector<std::unique_ptr<QPDF>> read_;
        for (int i = 0; i < documents.size(); ++i) read_.push_back(read(documents.at(i), i + 1));
        QPDF& first = *read_.front();
        QPDFPageDocumentHelper whole(first);
        for (size_t i = 1; i < read_.size(); ++i) {
            std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*read_[i]).getAllPages();
            auto page = pages.begin();
            if (ontoLast && i == 1 && page != pages.end()) {
                drawOnto(first, whole.getAllPages().back(), *page);
                ++page;
            }
            for (; page != pages.end(); ++page) whole.addPage(*page, false);
        }
        return PDFMemory::written(first);
    } catch (const std::exception& e) {
        failed(e);
    }
}

std::optional<Place> place(const QByteArray& document, const QString& name)
{
    try {
        const std::unique_ptr<QPDF> pdf = read(document, 1);
        QPDFObjectHandle dests = pdf->getRoot().getKey("/Dests");
        if (!dests.isDictionary()) return std::nullopt;
        // [page /XYZ left top zoom], as the web engine writes a place its page links to.
        QPDFObjectHandle dest = dests.getKey("/" + name.toStdString());
        if (!dest.isArray() || dest.getArrayNItems() < 4 || !dest.getArrayItem(1).isNameAndEquals("/XYZ")
            || !dest.getArrayItem(3).isNumber())
            return std::nullopt;
        const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*pdf).getAllPages();
        const QPDFObjGen page = dest.getArrayItem(0).getObjGen();
        for (size_t i = 0; i < pages.size(); ++i) {
            if (pages[i].getObjectHandle().getObjGen() == page)
                return Place{int(i), int(pages.size()), dest.getArrayItem(3).getNumericValue()};
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        failed(e);
    }
}

int pageCount(const QByteArray& document)
{
    try {
        const std::unique_ptr<QPDF> pdf = read(document, 1);
        return int(QPDFPageDocumentHelper(*pdf).getAllPages().size());
    } catch (const std::exception& e) {
        failed(e);
    }
}

} // namespace PDFJoin
} // namespace tarvo
