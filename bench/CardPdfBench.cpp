// What the PDF of a card report costs as the card's file count grows: the print page of a
// verified card with 1,000, 10,000 and 20,000 files on two destinations, rendered and printed by
// the application's printer (Qt WebEngine) on the GUI thread. Reported per size: seconds per run
// (the HTML and the print, and the print alone), the cost per 1,000 files, the pages' bytes, the
// pages and the file rows per page (the file list is what makes the pages, so the print's cost
// follows the page count); at
// the end the growth ratio, the cost per 1,000 files of the largest card against that of the
// smallest one, measured in the same run (1.0 is a straight line; the larger, the steeper).
//
// KESTRIX_BENCH_ROUNDS sets the runs per size (default 1); KESTRIX_BENCH_KEEP a folder that
// keeps the last page and PDF of each size (card-<files>.html, .pdf) to look at. Without a display the page is printed
// on the offscreen platform; as root the web engine needs its sandbox off (set here when unset).

#include "records/HTMLReport.h"
#include "records/Report.h"
#include "reports/PDFReport.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QTimeZone>

#include <cstdio>
#include <map>
#include <unistd.h>

using namespace tarvo;

namespace {

constexpr const char* kProgram = "CardPdfBench";

// A verified card of `files` files as a camera writes them: clip folders of 999 files, two
// destinations, every file verified on both.
TarvoReport card(int files)
{
    const QDateTime start(QDate(2026, 3, 5), QTime(13, 0, 0), QTimeZone::utc());
    TarvoReport r;
    r.cardName = QStringLiteral("A001");
    r.date = QStringLiteral("2026-03-05");
    r.source = QStringLiteral("/media/user/A001");
    r.sourceFilesystem = QStringLiteral("exfat");
    r.started = start;
    r.copyFinished = start.addSecs(300);
    r.finished = start.addSecs(420);
    r.verified = true;
    r.hashAlgorithm = QStringLiteral("xxh64");
    for (int d = 1; d <= 2; ++d) {
        const QString root = QStringLiteral("/mnt/disk%1").arg(d);
        TarvoReport::Destination dest(root, root + QStringLiteral("/2026-03-05/A001"), QStringLiteral("ext4"), files, 0);
        dest.verifyMethod = QStringLiteral("read-back");
        r.destinations << dest;
    }
    const QStringList states{QStringLiteral("verified"), QStringLiteral("verified")};
    const QList<std::optional<QString>> errors{std::nullopt, std::nullopt};
    for (int i = 0; i < files; ++i) {
        TarvoReport::FileEntry f;
        f.path = QStringLiteral("DCIM/%1CANON/IMG_%2.CR3").arg(100 + i / 999).arg(i % 999 + 1, 4, 10, QLatin1Char('0'));
        f.size = 24'000'000 + int64_t(i) * 977;
        f.modified = start.addSecs(-86400 + i);
        f.xxh64 = QStringLiteral("%1").arg(quint64(0x9e3779b97f4a7c15ULL * quint64(i + 1)), 16, 16, QLatin1Char('0'));
        f.destinations = states;
        f.errors = errors;
        r.files << f;
        r.totalBytes += f.size;
    }
    r.totalFiles = files;
    return r;
}

// The pages of a PDF: its page objects ("/Type /Page", not the "/Type /Pages" of the tree).
int pagesOf(const QByteArray& pdf)
{
    int pages = 0;
    static const QByteArray tag("/Type /Page");
    for (qsizetype at = pdf.indexOf(tag); at >= 0; at = pdf.indexOf(tag, at + tag.size())) {
        const qsizetype next = at + tag.size();
        if (next >= pdf.size() || pdf.at(next) != 's') ++pages;
    }
    return pages;
}

struct Figures {
    double perThousand = 0;
};
std::map<int, Figures>& figures()
{
    static std::map<int, Figures> all;
    return all;
}

void BM_CardPdf(benchmark::State& state)
{
    const int files = int(state.range(0));
    const TarvoReport report = card(files);
    double total = 0;
    double printing = 0;
    qsizetype bytes = 0;
    qsizetype html = 0;
    int pages = 0;
    for (auto _ : state) {
        QElapsedTimer whole;
        whole.start();
        const QString page = HTMLReport::render(report, true);
        QElapsedTimer print;
        print.start();
        QByteArray pdf;
        try {
            pdf = PDFReport::shared().print(page, 3600);
        } catch (const std::exception& e) {
            kbench::fail(kProgram, QStringLiteral("%1 files: %2").arg(files).arg(QString::fromUtf8(e.what())));
        }
        printing += double(print.nsecsElapsed()) / 1e9;
        total += double(whole.nsecsElapsed()) / 1e9;
        bytes = pdf.size();
        pages = pagesOf(pdf);
        html = page.toUtf8().size();
        benchmark::DoNotOptimize(pdf.data());
    }
    if (const QString keep = qEnvironmentVariable("KESTRIX_BENCH_KEEP"); !keep.isEmpty()) {
        const QString base = keep + QStringLiteral("/card-") + QString::number(files);
        QFile out(base + QStringLiteral(".html"));
        if (out.open(QIODevice::WriteOnly)) out.write(HTMLReport::render(report, true).toUtf8());
        QFile pdfOut(base + QStringLiteral(".pdf"));
        if (pdfOut.open(QIODevice::WriteOnly)) pdfOut.write(PDFReport::shared().print(HTMLReport::render(report, true), 3600));
    }
    const double runs = double(state.iterations());
    state.counters["s_per_run"] = total / runs;
    state.counters["print_s"] = printing / runs;
    state.counters["s_per_1k_files"] = total / runs / (files / 1000.0);
    state.counters["html_MB"] = double(html) / 1e6;
    state.counters["pdf_MB"] = double(bytes) / 1e6;
    state.counters["pages"] = pages;
    state.counters["rows_per_page"] = pages > 0 ? double(files) / pages : 0;
    figures()[files].perThousand = total / runs / (files / 1000.0);
}

BENCHMARK(BM_CardPdf)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Iterations(kbench::rounds(1))
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The web engine starts once per process: not part of any size's figure.
    try {
        PDFReport::shared().print(HTMLReport::render(card(10), true), 600);
    } catch (const std::exception& e) {
        kbench::fail(kProgram, QStringLiteral("warm-up: ") + QString::fromUtf8(e.what()));
    }
    benchmark::RunSpecifiedBenchmarks();
    const auto& all = figures();
    if (all.size() >= 2 && all.begin()->second.perThousand > 0)
        std::printf("growth: cost per 1,000 files at %d files / at %d files = %.2f\n", all.rbegin()->first,
                    all.begin()->first, all.rbegin()->second.perThousand / all.begin()->second.perThousand);
    benchmark::Shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
