#pragma once
// The text of what a PDF page draws, given back where the drawing alone loses it. Qt's PDF writer
// tells each glyph's character only for the characters of the basic plane that a font maps to one
// glyph: an emoji (🎬, 👍🏽), a letter shaped from several (Devanagari, Arabic), a glyph no font has,
// would read as nothing. Each such run of the drawing is marked with the text it stands for (the
// PDF's ActualText), as the web engine's print marks its own, so that a reader finds, selects and
// copies it as the card has it.

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarvo {
namespace PDFText {

// The text objects (BT … ET) of a page from its `first` (counting from 0 at the page's first) on,
// `count` of them, read as `text`.
struct Span {
    qsizetype first = 0;
    qsizetype count = 0;
    QString text;
};

// The document with the spans of each page marked (its pages in order, as many lists as pages or
// fewer); the same bytes when no page has one. Throws TarvoError "PDF: cannot mark the text:
// <reason>" when the document cannot be read or written.
QByteArray marked(const QByteArray& document, const QList<QList<Span>>& spansByPage);

} // namespace PDFText
} // namespace tarvo
