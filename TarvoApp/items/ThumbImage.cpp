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

QRectF ThumbImage::cropFor(QSizeF size, QSizeF box)
{
    if (size.isEmpty() || box.isEmpty()) return QRectF(QPointF(0, 0), size);
    const double scale = std::max(box.width() / size.width(), box.height() / size.height());
    const QSizeF part(box.width() / scale, box.height() / scale);
    return QRectF(QPointF((size.width() - part.width()) / 2, (size.height() - part.height()) / 2), part);
}

void ThumbImage::paint(QPainter* painter)
{
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF box(width(), height());
    painter->drawImage(QRectF(QPointF(0, 0), box), image_, cropFor(image_.size(), box));
}

} // namespace tarvoapp
