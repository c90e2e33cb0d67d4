/*
 * Turns a rendered window image into a pass or a readable failure text, and counts pixels near a
 * colour for tests that need no stored image. A check by name only builds a path and goes on to
 * the check by path, which loads the reference, counts differing pixels and, on a mismatch, saves
 * the pictures that explain it. The count and the diff picture use the same per-pixel test, so for
 * images of equal size the red pixels are exactly the counted ones. No state is kept between
 * calls, but the environment decides whether a check compares or writes.
 */
#include "UiImageCompare.h"

#include <QDir>
#include <QFileInfo>
#include <cstdlib>

namespace uitest {

// The limit itself still matches: with a tolerance of 24, a channel that is off by 24 passes and
// one off by 25 differs. Alpha counts like the colours.
static bool pixelDiffers(QRgb a, QRgb b, int tol)
{
    return std::abs(qRed(a) - qRed(b)) > tol || std::abs(qGreen(a) - qGreen(b)) > tol
           || std::abs(qBlue(a) - qBlue(b)) > tol || std::abs(qAlpha(a) - qAlpha(b)) > tol;
}

ImageMatch compareImages(const QImage& actualIn, const QImage& referenceIn, int tol)
{
    ImageMatch m;
    // Both sides need this one format, since the rows are read below as 32-bit QRgb values.
    const QImage a = actualIn.convertToFormat(QImage::Format_ARGB32);
    const QImage r = referenceIn.convertToFormat(QImage::Format_ARGB32);
    // A null image or unequal sizes leave the total at 0, which share() reports as 1.0, a full
    // mismatch.
    m.sameSize = !a.isNull() && a.size() == r.size();
    if (!m.sameSize) return m;
    m.total = qint64(a.width()) * a.height();
    for (int y = 0; y < a.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lr = reinterpret_cast<const QRgb*>(r.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (pixelDiffers(la[x], lr[x], tol)) ++m.differing;
    }
    return m;
}

QImage diffImage(const QImage& actualIn, const QImage& referenceIn, int tol)
{
    const QImage a = actualIn.convertToFormat(QImage::Format_ARGB32);
    const QImage r = referenceIn.convertToFormat(QImage::Format_ARGB32);
    // Large enough for both images, so that an area only one of them covers shows up, in magenta.
    const QSize size = a.size().expandedTo(r.size());
    QImage out(size, QImage::Format_ARGB32);
    out.fill(Qt::white);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool inA = x < a.width() && y < a.height(), inR = x < r.width() && y < r.height();
            if (!inA || !inR) {
                out.setPixel(x, y, qRgb(255, 0, 255));
                continue;
            }
            const QRgb pa = a.pixel(x, y), pr = r.pixel(x, y);
            if (pixelDiffers(pa, pr, tol))
                out.setPixel(x, y, qRgb(255, 0, 0));
            else {
                // Squeezes the reference's grey into 128 to 255 (black gives 128, white 255), pale
                // enough for the red to stand out.
                const int g = 128 + qGray(pr) / 2;
                out.setPixel(x, y, qRgb(g, g, g));
            }
        }
    return out;
}

QString referenceFolder() { return QStringLiteral(KESTRIX_TEST_SOURCE_DIR "/app/references"); }

QString artifactFolder() { return QDir::currentPath() + QStringLiteral("/ui-artifacts"); }

QString checkAgainstReference(const QImage& actual, const QString& name, int tol, double maxShare)
{
    return checkAgainstImage(actual, referenceFolder() + QLatin1Char('/') + name + QStringLiteral(".png"), tol, maxShare);
}

QString checkAgainstImage(const QImage& actual, const QString& refPath, int tol, double maxShare)
{
    const QString name = QFileInfo(refPath).completeBaseName();
    // Returns before anything is compared, so in this mode only a failed write is reported.
    if (qEnvironmentVariableIntValue("KESTRIX_UPDATE_REFERENCES") == 1) {
        QDir().mkpath(QFileInfo(refPath).absolutePath());
        return actual.save(refPath) ? QString() : QStringLiteral("cannot write ") + refPath;
    }
    const QImage reference(refPath);
    if (reference.isNull()) return QStringLiteral("no reference image at ") + refPath;
    const ImageMatch m = compareImages(actual, reference, tol);
    // The share may equal the limit: at 0.005, an image of 1000x1000 passes with 5000 differing
    // pixels and fails with 5001.
    if (m.sameSize && m.share() <= maxShare) return {};
    QDir().mkpath(artifactFolder());
    const QString base = artifactFolder() + QLatin1Char('/') + name;
    actual.save(base + QStringLiteral("-actual.png"));
    diffImage(actual, reference, tol).save(base + QStringLiteral("-diff.png"));
    if (!m.sameSize)
        return QStringLiteral("size %1x%2, reference %3x%4; actual and diff in %5")
            .arg(actual.width()).arg(actual.height()).arg(reference.width()).arg(reference.height())
            .arg(artifactFolder());
    return QStringLiteral("%1 of %2 pixels differ (%3 %); actual and diff in %4")
        .arg(m.differing).arg(m.total).arg(m.share() * 100.0, 0, 'f', 3).arg(artifactFolder());
}

int pixelsNear(const QImage& image, const QRectF& sceneRect, const QColor& colour, int tolerance)
{
    const qreal dpr = image.devicePixelRatio();
    // Rounds outward to whole pixels: at a ratio of 1.5, x 1 and width 3 span 1.5 to 6, so columns
    // 1 to 5 are read. A rectangle wholly outside the image becomes empty and gives 0.
    const QRect r = QRectF(sceneRect.topLeft() * dpr, sceneRect.size() * dpr).toAlignedRect().intersected(image.rect());
    int near = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Alpha is not looked at here, unlike in the image comparison.
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++near;
        }
    return near;
}

} // namespace uitest
