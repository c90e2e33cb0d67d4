#include "reports/PDFFileList.h"

#include "reports/PDFFonts.h"
#include "reports/PDFReport.h"
#include "reports/PDFText.h"

#include "foundation/Errors.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QRectF>
#include <QTextLayout>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <vector>

namespace tarvo {
namespace PDFFileList {

namespace {

// Device units per inch: a tenth of a point, so that the lines fall where the web engine puts them.
constexpr int kResolution = 720;
// The print style's sizes are CSS pixels; the web engine prints 96 of them to the inch.
constexpr double kUnitsPerPixel = kResolution / 96.0;
// The threads that write the list's pages at once, at most.
constexpr qsizetype kMaxThreads = 4;

// The colours of the print style (HTMLStyles: the light scheme, the print media's panel border).
const QColor kText(0x1d, 0x1d, 0x1f);
const QColor kMuted(0x6e, 0x6e, 0x73);
const QColor kLine(0xe3, 0xe3, 0xe0);
const QColor kPanelBorder(0xcc, 0xcc, 0xcc);

QColor colourOf(HTMLReport::PrintedList::Tone tone)
{
    switch (tone) {
    case HTMLReport::PrintedList::Tone::ok: return QColor(0x1f, 0x8a, 0x4c);
    case HTMLReport::PrintedList::Tone::bad: return QColor(0xc6, 0x28, 0x28);
    case HTMLReport::PrintedList::Tone::warn: return QColor(0xa8, 0x64, 0x00);
    case HTMLReport::PrintedList::Tone::plain: break;
    }
    return kText;
}

// A font of the print style at `pixels` CSS pixels.
QFont font(const QStringList& families, QFont::StyleHint hint, double pixels, QFont::Weight weight)
{
    QFont f;
    f.setFamilies(families);
    f.setStyleHint(hint);
    f.setPointSizeF(pixels * 0.75);
    f.setWeight(weight);
    // Letters one by one where the script lets them be (Latin): no ligature, so that "fi" is read
    // back and found as the two letters it is; and the lines of thousands of files lay out faster.
    // (A text of other scripts is shaped all the same: Pages::text.)
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

// Whether a text is one Qt's PDF writer tells as it draws it: letters of the Latin alphabets, one
// glyph each. Anything else (other scripts, control pictures, emoji, marks that join a letter) is
// marked with its text (PDFText).
bool toldAsDrawn(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x250) return false;
    return true;
}

// A line of text laid out by itself, as the list draws it (an isolated name takes its direction
// from its first strong letter, as bdi does).
void layOutLine(QTextLayout& layout, bool isolated)
{
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(isolated ? Qt::LayoutDirectionAuto : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
}

// The font a text is laid out in: as made for the writer (`told`), or shaped (other scripts and
// emoji: a letter from its parts, an emoji with its skin-tone modifier as one picture).
QFont shaped(const QFont& deviceFont)
{
    QFont f = deviceFont;
    f.setStyleStrategy(QFont::PreferDefault);
    return f;
}

// Lays the list out page by page, in CSS pixels from the top left of the printable area.
class Pages {
public:
    // `zoom` shrinks everything drawn (as the print page's fit does to content wider than the
    // paper): the page is that much larger in the pixels drawn on it.
    Pages(QPdfWriter& writer, QPainter& painter, double zoom) : writer_(writer), painter_(painter)
    {
        width_ = pageSize().width() / zoom;
        height_ = pageSize().height() / zoom;
        painter_.scale(zoom, zoom);
    }

    // The printable area in CSS pixels.
    static QSizeF pageSize()
    {
        return PDFReport::pageLayout().paintRect(QPageLayout::Point).size() * (96.0 / 72.0);
    }

    double width() const { return width_; }
    double left() const { return height_ - y_; }
    double y() const { return y_; }
    void down(double pixels) { y_ += pixels; }

    void newPage()
    {
        writer_.newPage();
        y_ = 0;
        textObjects_ = 0;
        spans_.append(QList<PDFText::Span>());
    }

    // Text on a line box of `lineHeight` at the current height, its baseline where the web engine
    // puts it (the half-leading above the font's ascent), laid out by itself (an isolated name
    // takes its direction from its first strong letter, as bdi does). Each of its glyph runs is one
    // text object of the page; a text the writer would not tell is marked with its text. Returns
    // the x after it.
    double text(const QFont& f, const QFontMetricsF& m, double x, double lineHeight, const QString& text,
                const QColor& colour, bool isolated = false)
    {
        const double baseline = y_ + (lineHeight - (m.ascent() + m.descent()) / kUnitsPerPixel) / 2
                                + m.ascent() / kUnitsPerPixel;
        const bool told = toldAsDrawn(text);
        useFont(f);
        QTextLayout layout(text, told ? deviceFont_ : shapedFont_);
        layOutLine(layout, isolated);
        const QTextLine line = layout.lineAt(0);
        if (!line.isValid()) return x;
        painter_.setPen(colour);
        const QPointF origin(x * kUnitsPerPixel, baseline * kUnitsPerPixel - line.ascent());
        const qsizetype first = textObjects_;
        drawRuns(origin, layout.glyphRuns(), text);
        if (textObjects_ > first && !told)
            spans_.last().append(PDFText::Span{first, textObjects_ - first, text});
        return x + line.naturalTextWidth() / kUnitsPerPixel;
    }

    // The spans of each page written so far to be marked with their text.
    const QList<QList<PDFText::Span>>& spans() const { return spans_; }

    void line(double x1, double y1, double x2, double y2, const QColor& colour)
    {
        painter_.setPen(QPen(colour, kUnitsPerPixel));
        painter_.drawLine(QPointF(x1 * kUnitsPerPixel, y1 * kUnitsPerPixel), QPointF(x2 * kUnitsPerPixel, y2 * kUnitsPerPixel));
    }

    // Wrapped text (the lines after the list) in the width of the page; on a fresh page when it
    // does not fit on this one. Drawn and marked as text() draws a line (the skipped files are
    // names of the card too).
    void paragraph(const QFont& f, double lineHeight, double x, const QString& text, const QColor& colour)
    {
        const QFontMetricsF m(f, &writer_);
        const bool told = toldAsDrawn(text);
        useFont(f);
        QTextLayout layout(text, told ? deviceFont_ : shapedFont_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth((width_ - x - 8) * kUnitsPerPixel);
        layout.endLayout();
        const double height = std::max(1, layout.lineCount()) * lineHeight;
        if (height > left() && y_ > 0) newPage();
        // One line box per line of the paragraph, as the web engine sets them.
        painter_.setPen(colour);
        const qsizetype first = textObjects_;
        for (int l = 0; l < layout.lineCount(); ++l) {
            const QTextLine line = layout.lineAt(l);
            const double baseline = y_ + l * lineHeight + (lineHeight - m.lineSpacing() / kUnitsPerPixel) / 2
                                    + m.ascent() / kUnitsPerPixel;
            const QPointF origin(x * kUnitsPerPixel, baseline * kUnitsPerPixel - line.y() - line.ascent());
            drawRuns(origin, line.glyphRuns(), text);
        }
        if (textObjects_ > first && !told) spans_.last().append(PDFText::Span{first, textObjects_ - first, text});
        y_ += height;
    }

private:
    // Each run one text object of the page; a run of colour emoji also as its picture. A run of
    // letters no font of the computer has is drawn as the face's own "no glyph" box, one for each,
    // still a text object of the page, so that the text it is marked with keeps its place.
    void drawRuns(const QPointF& origin, const QList<QGlyphRun>& runs, const QString& text)
    {
        for (const QGlyphRun& run : runs) {
            if (run.glyphIndexes().isEmpty()) continue;
            const PDFFonts::Drawing drawing = drawingOf(run.rawFont());
            if (drawing == PDFFonts::Drawing::none) {
                PDFFonts::noFontFor(text);
                painter_.drawGlyphRun(origin, boxes(run));
            } else {
                painter_.drawGlyphRun(origin, run);
            }
            ++textObjects_;
            if (drawing == PDFFonts::Drawing::pictures) picture(origin, run);
        }
    }

    // The run's glyphs as the face's glyph 0 ("no glyph", drawn as a box by every font) at their
    // places.
    QGlyphRun boxes(const QGlyphRun& run)
    {
        if (!faceRaw_.isValid()) faceRaw_ = QRawFont::fromFont(deviceFont_);
        QGlyphRun box;
        box.setRawFont(faceRaw_);
        box.setGlyphIndexes(QList<quint32>(run.glyphIndexes().size(), 0));
        box.setPositions(run.positions());
        return box;
    }

    // The font made for the writer once, not for each text: a font made for a device looks its
    // engines up again, and the threads that write pages at once would wait on each other there.
    void useFont(const QFont& f)
    {
        if (hasFont_ && f == fontAsked_) return;
        hasFont_ = true;
        fontAsked_ = f;
        deviceFont_ = QFont(f, &writer_);
        shapedFont_ = shaped(deviceFont_);
        faceRaw_ = QRawFont();
    }

    // A font is known by itself (its engine, at its size), never by its family's name: the box Qt
    // stands in for letters no font has has none, and asking it for one crashes.
    PDFFonts::Drawing drawingOf(const QRawFont& font)
    {
        // Most runs of a page are in the font of the run before.
        if (font == lastFont_) return lastDrawing_;
        lastFont_ = font;
        const auto known = drawings_.constFind(font);
        lastDrawing_ = known != drawings_.cend() ? *known : *drawings_.insert(font, PDFFonts::drawingOf(font));
        return lastDrawing_;
    }

    // The glyphs of a run of colour emoji painted into a picture (once per document for each
    // sequence of glyphs: the writer keeps one copy of a picture drawn again) over their place.
    void picture(const QPointF& origin, const QGlyphRun& run)
    {
        const QRectF box = run.boundingRect();
        if (box.isEmpty()) return;
        QString key;
        for (const quint32 glyph : run.glyphIndexes()) key += QString::number(glyph) + u',';
        QHash<QString, QImage>& pictures = pictures_[run.rawFont()];
        auto found = pictures.find(key);
        if (found == pictures.end()) {
            QImage image(box.size().toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.translate(-box.topLeft());
            p.drawGlyphRun(QPointF(0, 0), run);
            p.end();
            found = pictures.insert(key, image);
        }
        painter_.drawImage(QRectF(origin + box.topLeft(), QSizeF(found->size())), *found);
    }

    QPdfWriter& writer_;
    QPainter& painter_;
    double width_ = 0;
    double height_ = 0;
    double y_ = 0;
    // The text objects drawn on this page so far.
    qsizetype textObjects_ = 0;
    QList<QList<PDFText::Span>> spans_{{}};
    QHash<QRawFont, PDFFonts::Drawing> drawings_;
    QRawFont lastFont_;
    PDFFonts::Drawing lastDrawing_ = PDFFonts::Drawing::outlines;
    bool hasFont_ = false;
    QFont fontAsked_;
    QFont deviceFont_;
    QFont shapedFont_;
    QRawFont faceRaw_;
    // The pictures drawn so far, by font, then by glyphs.
    QHash<QRawFont, QHash<QString, QImage>> pictures_;
};

// The print style: body text 10 px (line 1.45), the list 8.5 px monospaced (line 1.3), the footer
// 12 px; the list's title block 10 px above and below its line, the panel's border and padding,
// the heading's padding, border and margin.
constexpr double kBodyLine = 14.5;
constexpr double kListLine = 8.5 * 1.3;
constexpr double kListTop = 10 + kBodyLine + 10 + 1 + 2 + kListLine + 2 + 1 + 2;
// The panel spans the main column (2 px in from the left, 8 px from the right); the lines start
// inside its border and the preformatted block's padding.
constexpr double kPanelLeft = 2;
constexpr double kTextLeft = kPanelLeft + 1 + 6;

using PrintedList = HTMLReport::PrintedList;

// The list's lines one after the other, and where each page starts among them: the first page
// below `top`, the title and the heading, the lines of one file on one page unless they are more than a
// page.
struct Layout {
    QList<const PrintedList::Line*> lines;
    QList<qsizetype> pageStarts;
};

Layout layOut(const PrintedList& list, double pageHeight, double top)
{
    Layout layout;
    layout.pageStarts.append(0);
    double y = top + kListTop;
    for (const QList<PrintedList::Line>& row : list.rows) {
        const double height = double(row.size()) * kListLine;
        if (y + height > pageHeight && y > 0 && height <= pageHeight) {
            layout.pageStarts.append(layout.lines.size());
            y = 0;
        }
        for (const PrintedList::Line& line : row) {
            if (y + kListLine > pageHeight) {
                layout.pageStarts.append(layout.lines.size());
                y = 0;
            }
            layout.lines.append(&line);
            y += kListLine;
        }
    }
    return layout;
}

QFont sansFont(double pixels, QFont::Weight weight)
{
    return font(PDFFonts::sans(), QFont::SansSerif, pixels, weight);
}

QFont monoFont(QFont::Weight weight)
{
    return font(PDFFonts::mono(), QFont::TypeWriter, 8.5, weight);
}

// Where the list's columns are, in CSS pixels from the lines' left edge: a name on its lines from
// 0, the columns after it (size, hash, each disk) from `columns` on, the same on every line, as a
// table sets them; inside them one character takes `cell` (the face is monospaced, and the columns
// hold its own letters). The name's column is as wide as its width in characters, or as the widest
// name drawn where a name of wide letters (Hangul, Han, emoji) is wider.
struct Columns {
    double columns = 0;
    double cell = 0;
};

// The name a line begins with: its spans before the fill (all of them on a line that only
// continues a long name).
QString nameOf(const PrintedList::Line& line, bool& isolated)
{
    QString name;
    isolated = false;
    for (const PrintedList::Span& span : line) {
        if (span.fill) break;
        name += span.text;
        isolated = isolated || span.isolated;
    }
    return name;
}

bool plainAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    return true;
}

Columns columnsOf(const PrintedList& list, QPdfWriter& writer)
{
    const QFont mono(monoFont(QFont::Normal), &writer);
    const QFont monoShaped = shaped(mono);
    Columns c;
    c.cell = QFontMetricsF(mono).horizontalAdvance(u' ') / kUnitsPerPixel;
    double widest = double(list.fileWidth) * c.cell;
    for (const QList<PrintedList::Line>& row : list.rows) {
        for (const PrintedList::Line& line : row) {
            bool isolated = false;
            const QString name = nameOf(line, isolated);
            // Letters of the face are a cell each; only a name of others is laid out to be measured.
            if (plainAscii(name)) continue;
            QTextLayout layout(name, toldAsDrawn(name) ? mono : monoShaped);
            layOutLine(layout, isolated);
            if (layout.lineCount() > 0) widest = std::max(widest, layout.lineAt(0).naturalTextWidth() / kUnitsPerPixel);
        }
    }
    c.columns = widest;
    return c;
}

// Pages [from, to) of the list, the first with the title and the heading (below `top`), the last followed by
// the lines after the list, as a document of their own.
QByteArray writePages(const HTMLReport::PrintInTwo& two, const Layout& layout, const Columns& columns, double zoom,
                      double top, qsizetype from, qsizetype to)
{
    const bool first = from == 0;
    const bool last = to == layout.pageStarts.size();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QList<QList<PDFText::Span>> spans;
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kResolution);
        writer.setPageLayout(PDFReport::pageLayout());
        writer.setCreator(QStringLiteral("Kestrix"));
        QPainter painter;
        if (!painter.begin(&writer))
            throw TarvoError::failed(QStringLiteral("PDF: cannot write the file list"));
        Pages pages(writer, painter, zoom);

        const QFont mono = monoFont(QFont::Normal);
        const QFontMetricsF monoMetrics(mono, &writer);
        const double panelRight = pages.width() - 8;

        // The panel's top edge on the list's first page, its sides on every page, its bottom edge
        // after the last line.
        double panelTop = 0;
        const auto sides = [&](double bottom) {
            pages.line(kPanelLeft + 0.5, panelTop, kPanelLeft + 0.5, bottom, kPanelBorder);
            pages.line(panelRight - 0.5, panelTop, panelRight - 0.5, bottom, kPanelBorder);
        };
        if (first) {
            const QFont title = sansFont(10, QFont::DemiBold);
            const QFont monoBold = monoFont(QFont::DemiBold);
            pages.down(top + 10);
            pages.text(title, QFontMetricsF(title, &writer), kPanelLeft, kBodyLine, two.list.title, kText);
            pages.down(kBodyLine + 10);
            panelTop = pages.y();
            pages.line(kPanelLeft, panelTop + 0.5, panelRight, panelTop + 0.5, kPanelBorder);
            pages.down(1 + 2);
            const QFontMetricsF boldMetrics(monoBold, &writer);
            pages.text(monoBold, boldMetrics, kTextLeft, kListLine, two.list.heading.left(two.list.fileWidth), kMuted);
            pages.text(monoBold, boldMetrics, kTextLeft + columns.columns, kListLine, two.list.heading.mid(two.list.fileWidth),
                       kMuted);
            pages.down(kListLine + 2);
            pages.line(kPanelLeft + 1, pages.y() + 0.5, panelRight - 1, pages.y() + 0.5, kLine);
            pages.down(1 + 2);
        }
        for (qsizetype p = from; p < to; ++p) {
            if (p > from) {
                pages.newPage();
                panelTop = 0;
            }
            const qsizetype end = p + 1 < layout.pageStarts.size() ? layout.pageStarts.at(p + 1) : layout.lines.size();
            for (qsizetype l = layout.pageStarts.at(p); l < end; ++l) {
                double x = kTextLeft;
                // Past the fill, each span at its cell of the columns.
                qsizetype cells = -1;
                const PrintedList::Line& line = *layout.lines.at(l);
                for (const PrintedList::Span& span : line) {
                    if (span.fill) {
                        cells = 0;
                        continue;
                    }
                    if (cells < 0) {
                        x = pages.text(mono, monoMetrics, x, kListLine, span.text, colourOf(span.tone), span.isolated);
                        continue;
                    }
                    pages.text(mono, monoMetrics, kTextLeft + columns.columns + double(cells) * columns.cell, kListLine,
                               span.text, colourOf(span.tone), span.isolated);
                    cells += span.text.size();
                }
                pages.down(kListLine);
            }
            if (p + 1 < to || !last) sides(pages.y());
        }
        if (last) {
            pages.down(2);
            sides(pages.y());
            pages.line(kPanelLeft, pages.y() + 0.5, panelRight, pages.y() + 0.5, kPanelBorder);
            pages.down(1);
            if (!two.skipped.isEmpty()) {
                pages.down(10);
                pages.paragraph(sansFont(10, QFont::Normal), kBodyLine, kPanelLeft,
                                two.skipped, kMuted);
            }
            pages.down(40);
            constexpr double kFooterLine = 12 * 1.45;
            if (pages.left() < kFooterLine) pages.newPage();
            pages.paragraph(sansFont(12, QFont::Normal), kFooterLine, kPanelLeft, two.footer,
                            kMuted);
        }
        if (!painter.end())
            throw TarvoError::failed(QStringLiteral("PDF: cannot write the file list"));
        spans = pages.spans();
    }
    return PDFText::marked(buffer.data(), spans);
}

} // namespace

Written write(const HTMLReport::PrintInTwo& two, std::optional<double> after)
{
    // A list wider than the paper (a card on very many disks) is shrunk to its width, all of it,
    // as the print page's fit shrinks what is wider than the paper.
    double zoom = 1;
    Columns columns;
    {
        QBuffer scratch;
        scratch.open(QIODevice::WriteOnly);
        QPdfWriter writer(&scratch);
        writer.setResolution(kResolution);
        columns = columnsOf(two.list, writer);
        const QFontMetricsF bold(monoFont(QFont::DemiBold), &writer);
        const double widest = std::max(bold.horizontalAdvance(two.list.heading) / kUnitsPerPixel,
                                       columns.columns + bold.horizontalAdvance(two.list.heading.mid(two.list.fileWidth)) / kUnitsPerPixel);
        const double room = Pages::pageSize().width() - 8 - 1 - 6 - kTextLeft;
        if (widest > room) zoom = room / widest;
    }
    // Below the page's end when the title, the heading and the first file fit there (as the print
    // page goes on from its summary to its list), else from a fresh page.
    const double pageHeight = Pages::pageSize().height() / zoom;
    double top = after ? std::max(0.0, *after) / zoom : 0;
    const double firstRow = two.list.rows.isEmpty() ? 0 : double(two.list.rows.first().size()) * kListLine;
    if (top + kListTop + firstRow > pageHeight) top = 0, after.reset();
    const Layout layout = layOut(two.list, pageHeight, top);
    const qsizetype pageCount = layout.pageStarts.size();
    // Painting text costs about the same on every page: the pages go to a few threads at once, in
    // runs of at least kMinPages, each run a document of its own.
    constexpr qsizetype kMinPages = 40;
    const qsizetype threads = std::clamp<qsizetype>(std::min<qsizetype>(QThread::idealThreadCount(), kMaxThreads), 1,
                                                    std::max<qsizetype>(1, pageCount / kMinPages));
    std::vector<std::future<QByteArray>> runs;
    for (qsizetype t = 0; t < threads; ++t) {
        const qsizetype from = pageCount * t / threads;
        const qsizetype to = pageCount * (t + 1) / threads;
        runs.push_back(std::async(std::launch::async, [&two, &layout, columns, zoom, top, from, to] {
            return writePages(two, layout, columns, zoom, from == 0 ? top : 0, from, to);
        }));
    }
    QList<QByteArray> documents;
    std::exception_ptr error;
    for (std::future<QByteArray>& run : runs) {
        try {
            documents.append(run.get());
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
    return Written{documents, after.has_value()};
}

} // namespace PDFFileList
} // namespace tarvo
