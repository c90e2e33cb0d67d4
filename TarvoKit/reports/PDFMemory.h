#pragma once
// A PDF document read from memory and written back to memory through qpdf, for the printer's
// steps that change a document after it is printed (joining pages, marking text).

#include <QByteArray>

// qpdf's own smart pointers as plain std::shared_ptr (its headers warn otherwise).
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <string>

namespace tarvo {
namespace PDFMemory {

// qpdf reads the document in place (the bytes must outlive it), its warnings kept out of the
// standard error; a document it cannot read throws.
inline std::unique_ptr<QPDF> read(const QByteArray& document, const std::string& name)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processMemoryFile(name.c_str(), document.constData(), size_t(document.size()));
    return pdf;
}

inline QByteArray written(QPDF& pdf)
{
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(out->getBuffer()), qsizetype(out->getSize()));
}

} // namespace PDFMemory
} // namespace tarvo
