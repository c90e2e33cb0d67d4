#pragma once
// A layout that sets its children side by side, left to right, and starts a new line whenever
// the next child would not fit into the width offered, like words in a paragraph. Each child
// keeps its ideal (implicit) size; lines start at the left edge and a child lower than its line
// is centred vertically in it. Nothing is cached: every pass splits the children anew.
#include "items/ChildLayout.h"

#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <limits>
#include <vector>

namespace tarvoapp {

class FlowLayout : public tarvoapp::ChildLayout {  // qualified: the QML type tools look bases up by full name
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    // What the children need at the current width (the layout's own width when it was given one,
    // else unbounded): the widest line, and the lines' heights with the gaps between them.
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY contentChanged)
    Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY contentChanged)

public:
    struct Row {
        std::vector<int> items;
        double width = 0;
        double height = 0;
    };
    struct Placement {
        double x = 0, y = 0, width = 0, height = 0;
    };
    static constexpr double unbounded = std::numeric_limits<double>::infinity();

    // The pure rules, on ideal sizes.
    static std::vector<Row> arrange(const std::vector<QSizeF>& sizes, double spacing, double maxWidth);
    static QSizeF sizeThatFits(const std::vector<QSizeF>& sizes, double spacing, double maxWidth);
    static std::vector<Placement> place(const std::vector<QSizeF>& sizes, double spacing, const QRectF& rect);

    explicit FlowLayout(QQuickItem* parent = nullptr);
    qreal spacing() const { return spacing_; }
    void setSpacing(qreal spacing);
    qreal contentWidth() const { return content_.width(); }
    qreal contentHeight() const { return content_.height(); }

Q_SIGNALS:
    void spacingChanged();
    void contentChanged();

protected:
    void updatePolish() override;

private:
    qreal spacing_ = 0;
    QSizeF content_{0, 0};
};

} // namespace tarvoapp
