/*
 * Runs the poppler tools on a finished PDF and turns their output into plain values for the tests,
 * with an empty string, -1 or 0 standing for output that cannot be used.
 */
#include "PdfCheck.h"

#include "support/TestSupport.h"

#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace reportstest {

QString pdfText(const QString& pdf)
{
    const auto r = tarvotest::run("pdftotext", {"-layout", "-enc", "UTF-8", pdf, "-"});
    return r.exitCode == 0 ? QString::fromUtf8(r.out) : QString();
}

double firstPageVariance(const QString& pdf, const QString& pngOut)
{
    QTemporaryDir dir;
    const QString prefix = dir.filePath("page");
    // With -singlefile the image is named page.png, without a page number, which is the name
    // opened below.
    const auto r = tarvotest::run("pdftoppm", {"-r", "30", "-png", "-f", "1", "-l", "1", "-singlefile", pdf, prefix});
    if (r.exitCode != 0) return -1;
    QImage image(prefix + ".png");
    if (image.isNull()) return -1;
    if (!pngOut.isEmpty()) image.save(pngOut);
    image = image.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0, sum2 = 0;
    const double n = double(image.width()) * image.height();
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            sum += line[x];
            sum2 += double(line[x]) * line[x];
        }
    }
    const double mean = sum / n;
    // Mean of the squares minus the square of the mean: a page half 0 and half 255 gives 32512.5 -
    // 16256.25 = 16256.25.
    return sum2 / n - mean * mean;
}

int pageCount(const QString& pdf)
{
    const auto r = tarvotest::run("pdfinfo", {pdf});
    const auto m = QRegularExpression(R"(Pages:\s+(\d+))").match(QString::fromUtf8(r.out));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace reportstest
