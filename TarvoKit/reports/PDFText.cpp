#include "reports/PDFText.h"

#include "foundation/Errors.h"

#include "reports/PDFMemory.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <exception>
#include <string>
#include <vector>

namespace tarvo {
namespace PDFText {

namespace {

// A text string of the PDF: UTF-16, big-endian, after its byte order mark, in hexadecimal.
std::string hexText(const QString& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "<FEFF";
    out.reserve(out.size() + std::size_t(text.size()) * 4 + 1);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        for (int shift = 12; shift >= 0; shift -= 4) out += digits[(u >> shift) & 0xf];
    }
    return out + '>';
}

// Where each text object of a content stream begins and where it ends (past its "ET"), as Qt's
// writer writes them: "BT" and "ET" each on a line of their own, never inside its other operands
// (glyphs are hexadecimal strings, fonts names).
struct TextObject {
    std::size_t begin;
    std::size_t end;
};

std::vector<TextObject> textObjects(const std::string& content)
{
    std::vector<TextObject> objects;
    std::size_t at = 0;
    while ((at = content.find("BT\n", at)) != std::string::npos) {
        if (at > 0 && content[at - 1] != '\n') {
            at += 3;
            continue;
        }
        std::size_t end = content.find("\nET\n", at);
        if (end == std::string::npos) break;
        end += 4;
        objects.push_back({at, end});
        at = end;
    }
    return objects;
}

std::string markedContent(const std::string& content, const QList<Span>& spans)
{
    const std::vector<TextObject> objects = textObjects(content);
    std::string out;
    out.reserve(content.size() + std::size_t(spans.size()) * 64);
    std::size_t copied = 0;
    for (const Span& span : spans) {
        // A span the page does not hold (none when the page is drawn as the printer counted it)
        // is left as it is drawn.
        if (span.count <= 0 || span.first < 0 || std::size_t(span.first + span.count) > objects.size()) continue;
        const TextObject& first = objects[std::size_t(span.first)];
        const TextObject& last = objects[std::size_t(span.first + span.count - 1)];
        if (first.begin < copied) continue;
        out.append(content, copied, first.begin - copied);
        out += "/Span << /ActualText " + hexText(span.text) + " >> BDC\n";
        out.append(content, first.begin, last.end - first.begin);
        out += "EMC\n";
        copied = last.end;
    }
    out.append(content, copied, std::string::npos);
    return out;
}

} // namespace

QByteArray marked(const QByteArray& document, const QList<QList<Span>>& spansByPage)
{
    bool any = false;
    for (const QList<Span>& spans : spansByPage) any = any || !spans.isEmpty();
    if (!any) return document;
    try {
        const std::unique_ptr<QPDF> read = PDFMemory::read(document, "list");
        QPDF& pdf = *read;
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        for (qsizetype p = 0; p < spansByPage.size() && std::size_t(p) < pages.size(); ++p) {
            if (spansByPage.at(p).isEmpty()) continue;
            QPDFPageObjectHelper& page = pages[std::size_t(p)];
            Pl_Buffer buffer("content");
            page.pipeContents(&buffer);
            const std::shared_ptr<Buffer> bytes = buffer.getBufferSharedPointer();
            const std::string content(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
            page.getObjectHandle().replaceKey("/Contents",
                                              QPDFObjectHandle::newStream(&pdf, markedContent(content, spansByPage.at(p))));
        }
        return PDFMemory::written(pdf);
    } catch (const std::exception& e) {
        throw TarvoError::failed(QStringLiteral("PDF: cannot mark the text: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace PDFText
} // namespace tarvo
