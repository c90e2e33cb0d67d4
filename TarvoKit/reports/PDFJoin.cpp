#include "reports/PDFJoin.h"

#include "foundation/Errors.h"

// qpdf's own smart pointers as plain std::shared_ptr (its headers warn otherwise).
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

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

// A document read from memory (qpdf reads it in place: the bytes outlive it), its warnings kept
// out of the standard error: a document it cannot read throws.
std::unique_ptr<QPDF> read(const QByteArray& document, int number)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    const std::string name = "document " + std::to_string(number);
    pdf->processMemoryFile(name.c_str(), document.constData(), size_t(document.size()));
    return pdf;
}

} // namespace

QByteArray join(const QList<QByteArray>& documents)
{
    if (documents.isEmpty())
        throw TarvoError::failed(QStringLiteral("PDF: cannot join the pages: no document"));
    try {
        // Every document lives until the whole is written: the pages taken from the later ones are
        // copied out of them only then.
        std::vector<std::unique_ptr<QPDF>> read_;
        for (int i = 0; i < documents.size(); ++i) read_.push_back(read(documents.at(i), i + 1));
        QPDFPageDocumentHelper whole(*read_.front());
        for (size_t i = 1; i < read_.size(); ++i) {
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*read_[i]).getAllPages())
                whole.addPage(page, false);
        }
        QPDFWriter writer(*read_.front());
        writer.setOutputMemory();
        writer.write();
        const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char*>(out->getBuffer()), qsizetype(out->getSize()));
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
