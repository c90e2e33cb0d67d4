/*
 * Paints a picture over the whole item. The setters ignore an equal value, otherwise store it,
 * signal and ask for a repaint; paint() then gets the visible part from cropFor().
 */
#include "items/ThumbImage.h"

#include <QPainter>

namespace tarvoapp {

ThumbImage::ThumbImage(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void ThumbImage::setImage(const QImage& image)
{
    if (image == image_) return;
    image_ = image;
    Q_EMIT imageChanged();
    update();
}

void ThumbImage::setRadius(qreal radius)
{
    // qFuzzyCompare() is relative and unfit for comparing with 0, the default radius; adding 1 to
    // both sides avoids that.
    if (qFuzzyCompare(radius + 1, radius_ + 1)) return;
    radius_ = radius;
    Q_EMIT radiusChanged();
    update();
}

QRectF ThumbImage::cropFor(QSizeF size, QSizeF box)
{
    if (size.isEmpty() || box.isEmpty()) return QRectF(QPointF(0, 0), size);
    // The larger ratio leaves no gap: 400 x 300 in a box of 100 x 100 scales by 1/3, so the part
    // is 300 x 300, starting at x = 50.
    const double scale = std::max(box.width() / size.width(), box.height() / size.height());
    const QSizeF part(box.width() / scale, box.height() / scale);
    return QRectF(QPointF((size.width() - part.width()) / 2, (size.height() - part.height()) / 2), part);
}

void ThumbImage::paint(QPainter* painter)
{
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF box(width(), height());
    const QRectF crop = cropFor(image_.size(), box);
    if (radius_ <= 0) {
        painter->drawImage(QRectF(QPointF(0, 0), box), image_, crop);
        return;
    }
    // The picture as the fill of the rounded rectangle, so that its corners are smoothed like the
    // tile's own.
    QBrush fill(image_);
    // The left factor applies first: the crop's corner moves to the origin, then its size is
    // scaled to the box.
    fill.setTransform(QTransform::fromTranslate(-crop.x(), -crop.y()) *
                      QTransform::fromScale(box.width() / crop.width(), box.height() / crop.height()));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(QRectF(QPointF(0, 0), box), radius_, radius_);
}

} // namespace tarvoapp
