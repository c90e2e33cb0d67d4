#pragma once
// Compares a screenshot with its reference image: a pixel differs when one of its channels is
// further than `channelTolerance` from the reference's, and the images match while at most
// `maxDifferingShare` of the pixels differ. On a mismatch the actual image and a diff (differing
// pixels in red over a faded reference) are written to `artifactDir`.
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

namespace uitest {

struct ImageMatch {
    bool sameSize = false;
    qint64 differing = 0;
    qint64 total = 0;
    double share() const { return total ? double(differing) / double(total) : 1.0; }
};

ImageMatch compareImages(const QImage& actual, const QImage& reference, int channelTolerance);
QImage diffImage(const QImage& actual, const QImage& reference, int channelTolerance);

// The whole check against tests/app/references/<name>.png. With KESTRIX_UPDATE_REFERENCES=1 in
// the environment the reference is (re)written instead. Returns an empty text when it matches,
// else what went wrong.
QString checkAgainstReference(const QImage& actual, const QString& name, int channelTolerance = 24,
                              double maxDifferingShare = 0.005);

// The same check against the image at `path` (e.g. a screenshot of the documentation).
QString checkAgainstImage(const QImage& actual, const QString& path, int channelTolerance = 24,
                          double maxDifferingShare = 0.005);
// How many pixels of `image` inside `sceneRect` (in the window's coordinates, scaled by the image's
// device pixel ratio) lie within `tolerance` of `colour` in every channel.
int pixelsNear(const QImage& image, const QRectF& sceneRect, const QColor& colour, int tolerance);

QString referenceFolder();
QString artifactFolder();

} // namespace uitest
