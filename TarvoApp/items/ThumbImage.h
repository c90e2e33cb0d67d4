#pragma once
// A picture held in memory (a clip thumbnail decoded by the job's item), drawn stretched to fill
// the item and cropped where the ratios differ, so that a view can show it without a file. With a
// corner radius the picture is cut to the rounded rectangle of its tile (an item's clip is square).
#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tarvoapp {

class ThumbImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A QImage, handed over as a variant (QML has no type of its own for it).
    Q_PROPERTY(QVariant image READ imageValue WRITE setImageValue NOTIFY imageChanged)
    // Whether there is a picture to draw (a null image draws nothing).
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    // The corner radius of the rounded rectangle the picture is cut to; 0: square corners.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit ThumbImage(QQuickItem* parent = nullptr);
    QImage image() const { return image_; }
    void setImage(const QImage& image);
    QVariant imageValue() const { return QVariant(image_); }
    void setImageValue(const QVariant& value) { setImage(value.value<QImage>()); }
    bool hasImage() const { return !image_.isNull(); }
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    void paint(QPainter* painter) override;

    // The part of an image of `size` that fills a box of `box` while keeping its ratio: the
    // middle of the image, cut at two opposite sides.
    static QRectF cropFor(QSizeF size, QSizeF box);

Q_SIGNALS:
    void imageChanged();
    void radiusChanged();

private:
    QImage image_;
    qreal radius_ = 0;
};

} // namespace tarvoapp
