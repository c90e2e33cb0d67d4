#pragma once
#include <gtest/gtest.h>
// Independent looks at a PDF file: its text through pdftotext, its first page through pdftoppm.

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

#include <atomic>
#include <exception>
#include <thread>

// Printing for real runs Qt WebEngine, a whole Chromium that is not built with the sanitizers: the
// thread sanitizer reports every one of its own threads, and its own allocator trips the address
// sanitizer's new/delete check. Those tests skip under a sanitizer; the rest of the reports, and our
// side of the printing, are checked in every build.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SKIP_PRINTING_UNDER_SANITIZERS() \
    GTEST_SKIP() << "Qt WebEngine is not built with the sanitizers"
#else
#define SKIP_PRINTING_UNDER_SANITIZERS() (void)0
#endif


namespace reportstest {

// The text of the whole document (pdftotext -layout), empty when the tool fails.
QString pdfText(const QString& pdf);
// The variance of the grey values of the first page rendered at 30 dpi; -1 when it cannot be
// rendered. A blank page gives 0. The PNG is kept at pngOut when that is given.
double firstPageVariance(const QString& pdf, const QString& pngOut = {});
// Number of pages as pdfinfo reports it; 0 when unknown.
int pageCount(const QString& pdf);

// Runs f on a worker thread while this (the GUI) thread keeps its event loop turning: the
// printer prints on the GUI thread. What f throws is thrown here.
template <typename F>
void onWorker(F f)
{
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::thread t([&] {
        try {
            f();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    t.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace reportstest

#define SKIP_WITHOUT_POPPLER()                                                                   \
    do {                                                                                         \
        if (!tarvotest::hasTool("pdftotext") || !tarvotest::hasTool("pdftoppm"))                 \
            GTEST_SKIP() << "poppler-utils (pdftotext, pdftoppm) are not installed";             \
    } while (0)
