/*
 * Arranges two children as columns or as a stack, with the arithmetic kept in static functions and
 * applied in a polish pass. Those functions reach the children only through height callbacks, so
 * they need no real items. A setter that changes a value emits layoutChanged and requests a
 * polish; updatePolish then wraps the visible children in callbacks, hands them to place and turns
 * the rectangles into positions and implicit sizes.
 */
#include "items/AdaptiveColumns.h"

#include <algorithm>

namespace tarvoapp {

bool AdaptiveColumns::isSideBySide(const Params& p, std::optional<double> width)
{
    // An unspecified width counts as 0, so with a positive threshold it means stacked, while
    // measure still computes with the threshold as its width.
    return width.value_or(0) >= p.threshold;
}

QSizeF AdaptiveColumns::measure(const Params& p, std::optional<double> width, const std::vector<HeightAt>& children)
{
    if (children.size() != 2) return {0, 0};
    const double w = width.value_or(p.threshold);
    if (isSideBySide(p, width)) {
        const double main = children[0](w - p.asideWidth - p.spacing);
        const double aside = children[1](p.asideWidth);
        return {w, std::max(main, aside)};
    }
    const double main = children[0](w);
    const double aside = children[1](std::min(w, maxStackedAside));
    return {w, main + p.spacing + aside};
}

std::optional<AdaptiveColumns::Placement> AdaptiveColumns::place(const Params& p, const QRectF& bounds,
                                                                 const std::vector<HeightAt>& children)
{
    if (children.size() != 2) return std::nullopt;
    const double x0 = bounds.left(), y0 = bounds.top(), b = bounds.width();
    if (b >= p.threshold) {
        // With the default parameters and a width of 1000, the main column gets 1000 - 380 - 32 =
        // 588 and the side column starts 620 from the left.
        const double m = b - p.asideWidth - p.spacing;
        return Placement {QRectF(x0, y0, m, children[0](m)),
                          QRectF(x0 + m + p.spacing, y0, p.asideWidth, children[1](p.asideWidth))};
    }
    const double h0 = children[0](b);
    const double side = std::min(b, maxStackedAside);
    return Placement {QRectF(x0, y0, b, h0), QRectF(x0, y0 + h0 + p.spacing, side, children[1](side))};
}

AdaptiveColumns::AdaptiveColumns(QQuickItem* parent) : ChildLayout(parent, false) {}

void AdaptiveColumns::setThreshold(qreal v)
{
    if (v == params_.threshold) return;
    params_.threshold = v;
    Q_EMIT layoutChanged();
    polish();
}

void AdaptiveColumns::setAsideWidth(qreal v)
{
    if (v == params_.asideWidth) return;
    params_.asideWidth = v;
    Q_EMIT layoutChanged();
    polish();
}

void AdaptiveColumns::setSpacing(qreal v)
{
    if (v == params_.spacing) return;
    params_.spacing = v;
    Q_EMIT layoutChanged();
    polish();
}

void AdaptiveColumns::updatePolish()
{
    const auto items = laidOutChildren();
    // A child's height at a width: its own implicit height once it has that width.
    std::vector<HeightAt> heights;
    // Calling one of these resizes the child, so place sets the widths while it measures. The
    // width goes first because the implicit height may depend on it, as with wrapped text.
    for (QQuickItem* c : items)
        heights.push_back([c](double w) {
            c->setWidth(w);
            return double(c->implicitHeight());
        });
    const double w = widthValid() ? double(width()) : params_.threshold;
    // The bounds can have zero height: place reads only their left, top and width.
    const auto placed = place(params_, QRectF(0, 0, w, 0), heights);
    const bool side = placed && isSideBySide(params_, w);
    if (placed) {
        // Only the width is given: a child's height keeps following its own implicit height,
        // so that a child that grows later is never squeezed into an earlier, smaller height.
        items[0]->setPosition(placed->main.topLeft());
        items[1]->setPosition(placed->aside.topLeft());
        setImplicitHeight(side ? std::max(placed->main.height(), placed->aside.height())
                               : placed->aside.bottom());
    } else {
        setImplicitHeight(0);
    }
    setImplicitWidth(placed ? params_.threshold : 0);
    // Signalled only when the arrangement flips, after positions and implicit sizes are set, so a
    // handler finds the finished layout.
    if (side != sideBySide_) {
        sideBySide_ = side;
        Q_EMIT arranged();
    }
}

} // namespace tarvoapp
