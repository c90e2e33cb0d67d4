#pragma once
// What every layout item of the window shares: it lays its visible children out again (a polish)
// whenever one is added or removed, changes its implicit size or its visibility, or the layout's
// own width changes. The layout itself places them in `updatePolish`.
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tarvoapp {

class ChildLayout : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    // `followsImplicitWidth` false: a child's ideal width takes no part in the layout (it is given
    // its width), so a change of it lays out nothing again.
    explicit ChildLayout(QQuickItem* parent = nullptr, bool followsImplicitWidth = true);

protected:
    // The visible children in their order: a hidden child (a Repeater's own item) takes no place.
    std::vector<QQuickItem*> laidOutChildren() const;

    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void componentComplete() override;

private:
    void watch(QQuickItem* child);
    const bool followsImplicitWidth_;
};

} // namespace tarvoapp
