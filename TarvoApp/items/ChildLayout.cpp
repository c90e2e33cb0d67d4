/*
 * Turns child, width and completion events into polish requests, which Qt gathers into a single
 * later updatePolish call.
 */
#include "items/ChildLayout.h"

namespace tarvoapp {

ChildLayout::ChildLayout(QQuickItem* parent, bool followsImplicitWidth)
    : QQuickItem(parent), followsImplicitWidth_(followsImplicitWidth)
{
}

std::vector<QQuickItem*> ChildLayout::laidOutChildren() const
{
    std::vector<QQuickItem*> out;
    // isVisible also reflects the ancestors, so the list is empty while the layout itself is
    // hidden.
    for (QQuickItem* c : childItems())
        if (c->isVisible()) out.push_back(c);
    return out;
}

void ChildLayout::watch(QQuickItem* child)
{
    if (followsImplicitWidth_)
        connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
}

void ChildLayout::itemChange(ItemChange change, const ItemChangeData& value)
{
    if (change == ItemChildAddedChange) {
        watch(value.item);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // Drops every connection from the child to this layout, so a child moved elsewhere no
        // longer triggers passes here.
        disconnect(value.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, value);
}

void ChildLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height is left out because a pass that sets the implicit height can change it, which would
    // request yet another pass.
    if (newGeometry.width() != oldGeometry.width()) polish();
}

void ChildLayout::componentComplete()
{
    QQuickItem::componentComplete();
    polish();
}

} // namespace tarvoapp
