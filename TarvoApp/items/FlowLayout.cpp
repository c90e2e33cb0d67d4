/*
 * Breaks children into lines greedily and applies the result in a polish pass. Lines are split
 * only in arrange, which both sizeThatFits and place call, so measured size and positions agree
 * for the same spacing and width. updatePolish feeds them the children's implicit sizes, then
 * publishes the implicit and content sizes.
 */
#include "items/FlowLayout.h"

#include <algorithm>

namespace tarvoapp {

std::vector<FlowLayout::Row> FlowLayout::arrange(const std::vector<QSizeF>& sizes, double spacing, double maxWidth)
{
    std::vector<Row> rows;
    Row current;
    for (int i = 0; i < int(sizes.size()); ++i) {
        const double w = sizes[i].width();
        const double h = sizes[i].height();
        // A gap is counted only before a later item. Widths 40, 50 and 30 with spacing 10 and a
        // limit of 100 give 40, then exactly 100, which still fits; the third would reach 140 and
        // opens a new line.
        const double with = current.items.empty() ? w : current.width + spacing + w;
        if (with <= maxWidth) {
            current.items.push_back(i);
            current.width = with;
            current.height = std::max(current.height, h);
        } else if (!current.items.empty()) {
            rows.push_back(current);
            current = Row{{i}, w, h};
        } else {
            // Wider than the whole line: it stands alone and runs past the edge.
            current = Row{{i}, w, h};
        }
    }
    // The loop stores a line only when the next item overflows it, so the last one is added here.
    if (!current.items.empty()) rows.push_back(current);
    return rows;
}

QSizeF FlowLayout::sizeThatFits(const std::vector<QSizeF>& sizes, double spacing, double maxWidth)
{
    const auto rows = arrange(sizes, spacing, maxWidth);
    // Without this return, the unsigned rows.size() - 1 below would wrap around for an empty list.
    if (rows.empty()) return {0, 0};
    double width = 0, height = 0;
    for (const Row& r : rows) {
        width = std::max(width, r.width);
        height += r.height;
    }
    height += spacing * double(rows.size() - 1);
    return {width, height};
}

std::vector<FlowLayout::Placement> FlowLayout::place(const std::vector<QSizeF>& sizes, double spacing, const QRectF& rect)
{
    std::vector<Placement> out(sizes.size());
    double y = rect.top();
    for (const Row& r : arrange(sizes, spacing, rect.width())) {
        double x = rect.left();
        for (int i : r.items) {
            const double w = sizes[i].width(), h = sizes[i].height();
            out[i] = {x, y + (r.height - h) * 0.5, w, h};
            x += w + spacing;
        }
        y += r.height + spacing;
    }
    return out;
}

FlowLayout::FlowLayout(QQuickItem* parent) : ChildLayout(parent) {}

void FlowLayout::setSpacing(qreal spacing)
{
    if (spacing == spacing_) return;
    spacing_ = spacing;
    Q_EMIT spacingChanged();
    polish();
}

void FlowLayout::updatePolish()
{
    const auto items = laidOutChildren();
    std::vector<QSizeF> sizes;
    sizes.reserve(items.size());
    for (QQuickItem* c : items) sizes.emplace_back(c->implicitWidth(), c->implicitHeight());
    // When no width was set, width() would return the implicit width from an earlier pass, so the
    // limit is infinite instead.
    const double maxWidth = widthValid() ? double(width()) : unbounded;
    const auto placed = place(sizes, spacing_, QRectF(0, 0, maxWidth, 0));
    for (size_t i = 0; i < items.size(); ++i) {
        items[i]->setPosition(QPointF(placed[i].x, placed[i].y));
        items[i]->setSize(QSizeF(placed[i].width, placed[i].height));
    }
    // Unbounded width: one line of every child; otherwise the lines for the given width.
    setImplicitWidth(sizeThatFits(sizes, spacing_, unbounded).width());
    const QSizeF content = sizeThatFits(sizes, spacing_, maxWidth);
    setImplicitHeight(content.height());
    if (content != content_) {
        content_ = content;
        Q_EMIT contentChanged();
    }
}

} // namespace tarvoapp
