#pragma once
// A layout of exactly two children: a main column and a side column of fixed width. From
// `threshold` wide they stand side by side, the side column on the right; narrower, the side
// column moves under the main column, at most 520 wide and at the left edge. Each child is
// anchored by its top-left corner and keeps the height it chooses for the width it is given
// (its implicit height once its width is set); neither is stretched to the other. Nothing is
// cached between passes, and nothing is animated.
#include "items/ChildLayout.h"

#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace tarvoapp {

class AdaptiveColumns : public tarvoapp::ChildLayout {  // qualified: the QML type tools look bases up by full name
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal threshold READ threshold WRITE setThreshold NOTIFY layoutChanged)
    Q_PROPERTY(qreal asideWidth READ asideWidth WRITE setAsideWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY layoutChanged)
    // Whether the columns stand side by side at the current width.
    Q_PROPERTY(bool sideBySide READ sideBySide NOTIFY arranged)

public:
    static constexpr double maxStackedAside = 520;

    struct Params {
        double threshold = 860;
        double asideWidth = 380;
        double spacing = 32;
    };
    // The height a child takes at a width.
    using HeightAt = std::function<double(double width)>;
    struct Placement {
        QRectF main, aside;
    };

    // The pure rules. `width` none is an unspecified width.
    static bool isSideBySide(const Params& p, std::optional<double> width);
    static QSizeF measure(const Params& p, std::optional<double> width, const std::vector<HeightAt>& children);
    // None for a number of children other than two.
    static std::optional<Placement> place(const Params& p, const QRectF& bounds, const std::vector<HeightAt>& children);

    explicit AdaptiveColumns(QQuickItem* parent = nullptr);
    qreal threshold() const { return params_.threshold; }
    void setThreshold(qreal v);
    qreal asideWidth() const { return params_.asideWidth; }
    void setAsideWidth(qreal v);
    qreal spacing() const { return params_.spacing; }
    void setSpacing(qreal v);
    bool sideBySide() const { return sideBySide_; }

Q_SIGNALS:
    void layoutChanged();
    void arranged();

protected:
    void updatePolish() override;

private:
    Params params_;
    bool sideBySide_ = false;
};

} // namespace tarvoapp
