#pragma once
// Independent looks at a PDF file: its text through pdftotext, its first page through pdftoppm.

#include <QString>

namespace reportstest {

// The text of the whole document (pdftotext -layout), empty when the tool fails.
QString pdfText(const QString& pdf);
// The variance of the grey values of the first page rendered at 30 dpi; -1 when it cannot be
// rendered. A blank page gives 0. The PNG is kept at pngOut when that is given.
double firstPageVariance(const QString& pdf, const QString& pngOut = {});
// Number of pages as pdfinfo reports it; 0 when unknown.
int pageCount(const QString& pdf);

} // namespace reportstest

#define SKIP_WITHOUT_POPPLER()                                                                   \
    do {                                                                                         \
        if (!tarvotest::hasTool("pdftotext") || !tarvotest::hasTool("pdftoppm"))                 \
            GTEST_SKIP() << "poppler-utils (pdftotext, pdftoppm) are not installed";             \
    } while (0)
