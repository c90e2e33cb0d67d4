// What the PDF of a card report costs, against the copy and the proof of the same card.
//
// BM_CardPdf: the card report's PDF as the application's printer makes it (PDFReport::printCard:
// the page through Qt WebEngine on the GUI thread, a long file list written apart and joined) for
// a verified card of 10 (one page), 1,000, 10,000 and 20,000 files on two destinations. Reported
// per size: seconds per run, the cost per 1,000 files, the PDF's bytes, its pages and the file rows
// per page; at the end the growth ratio, the cost per 1,000 files of the largest card against that
// of the 1,000-file card, measured in the same run (1.0 is a straight line).
//
// BM_CardPdfManyScripts: the same for a card of 20,000 files whose every fifth name is of another
// script or holds an emoji or a control character (a folder "101_東京_🎬", Hangul, Thai, Arabic,
// 👍🏽, ESC): the list's text of such names is marked page by page.
//
// BM_CardPdfVsCopyAndProof: a card folder of 20,000 stills (16 to 112 KiB, in folders of 999) in
// the bench's folder on the local disk, copied by the engine (TarvoEngine) to two destination
// folders beside it, flushed and read back (the page cache dropped before, so the card is read
// from the disk), then the PDF of the report that run made. Interleaved rounds, the order
// alternating; medians, and the ratio pdf / (copy + proof), with the load average it was taken
// at. Beside them, once per round, the same report's whole print page printed by the web engine
// alone (how the printer made every card's PDF before the long list was written apart), and its
// ratio to the copy and proof. Runs as root (the page cache is dropped).
//
// KESTRIX_BENCH_ROUNDS sets the runs per case (default 1 for BM_CardPdf, 3 for the comparison);
// KESTRIX_BENCH_FILES the comparison card's files (default 20000); KESTRIX_BENCH_DIR the folder
// to work in (default the system's temporary folder); KESTRIX_BENCH_KEEP a folder that keeps the
// last PDF of each size (card-<files>.pdf) to look at. Without a display the page is printed on
// the offscreen platform; as root the web engine needs its sandbox off (set here when unset).

#include "copy/CopyFaults.h"
#include "copy/Engine.h"
#include "copy/Scanner.h"
#include "records/HTMLReport.h"
#include "records/Report.h"
#include "reports/PDFJoin.h"
#include "reports/PDFReport.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QTimeZone>

#include <cstdio>
#include <map>
#include <memory>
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

// The PDF of a card report as the application makes it; fails the bench when it cannot.
QByteArray cardPdf(const TarvoReport& report)
{
    try {
        return PDFReport::shared().printCard(report, 3600, QDateTime::currentDateTime());
    } catch (const std::exception& e) {
        kbench::fail(kProgram, QStringLiteral("%1 files: %2").arg(report.files.size()).arg(QString::fromUtf8(e.what())));
    }
}

void keep(const QString& name, const QByteArray& pdf)
{
    if (const QString folder = qEnvironmentVariable("KESTRIX_BENCH_KEEP"); !folder.isEmpty()) {
        QFile out(folder + QLatin1Char('/') + name);
        if (out.open(QIODevice::WriteOnly)) out.write(pdf);
    }
}

std::map<int, double>& perThousand()
{
    static std::map<int, double> all;
    return all;
}

// The PDF of the card made as many times as the bench runs, its seconds per run and its size and
// pages counted; the last one kept as `name`. Returns the seconds per run and the pages.
std::pair<double, int> measure(benchmark::State& state, const TarvoReport& report, const QString& name)
{
    double total = 0;
    QByteArray pdf;
    for (auto _ : state) {
        total += kbench::seconds([&] { pdf = cardPdf(report); });
        benchmark::DoNotOptimize(pdf.data());
    }
    keep(name, pdf);
    const int pages = PDFJoin::pageCount(pdf);
    const double perRun = total / double(state.iterations());
    state.counters["s_per_run"] = perRun;
    state.counters["pdf_MB"] = double(pdf.size()) / 1e6;
    state.counters["pages"] = pages;
    state.counters["load1"] = kbench::loadAverage();
    return {perRun, pages};
}

void BM_CardPdf(benchmark::State& state)
{
    const int files = int(state.range(0));
    const TarvoReport report = card(files);
    const auto [perRun, pages] = measure(state, report, QStringLiteral("card-%1.pdf").arg(files));
    state.counters["s_per_1k_files"] = perRun / (files / 1000.0);
    state.counters["rows_per_page"] = pages > 0 ? double(files) / pages : 0;
    if (files >= 1000) perThousand()[files] = perRun / (files / 1000.0);
}

BENCHMARK(BM_CardPdf)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Iterations(kbench::rounds(1))
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_CardPdfManyScripts(benchmark::State& state)
{
    const int files = int(state.range(0));
    TarvoReport report = card(files);
    const QStringList names{QString::fromUtf8("101_東京_🎬/C%1.MOV"), QString::fromUtf8("한국어_촬영_%1.MOV"),
                            QString::fromUtf8("ไฟล์_%1.MOV"), QString::fromUtf8("ملف_%1.MOV"),
                            QString::fromUtf8("👍🏽_%1.MOV"), QStringLiteral("ctl_\x1b[31m_%1.MOV")};
    for (int i = 0; i < files; i += 5) report.files[i].path = names.at((i / 5) % names.size()).arg(i);
    measure(state, report, QStringLiteral("card-scripts-%1.pdf").arg(files));
}

BENCHMARK(BM_CardPdfManyScripts)->Arg(20000)->Iterations(kbench::rounds(1))->Unit(benchmark::kSecond)->UseRealTime();

// The engine's copy without its records: what is measured is the copy, the flush and the read-back.
struct NoReports : CopyFaults {
    bool replaceReports(const TarvoReport&, const TarvoPlan&, bool) override { return true; }
};

void BM_CardPdfVsCopyAndProof(benchmark::State& state)
{
    const int files = int(kbench::envBytes("KESTRIX_BENCH_FILES", 20000));
    const QString folder = kbench::workDir(kProgram);
    const QString cardFolder = folder + QStringLiteral("/A001");
    if (!QFileInfo::exists(cardFolder)) kbench::makeStills(kProgram, cardFolder, files);
    const QStringList roots{folder + QStringLiteral("/DEST1"), folder + QStringLiteral("/DEST2")};

    std::vector<double> copies, pdfs, ratios, loads, wholes, wholeRatios;
    TarvoReport report;
    int pages = 0;
    // One side of a round: the copy and proof on fresh destinations (its report kept for the PDF),
    // or the PDF of the last copy's report.
    const auto copyAndProof = [&] {
        for (const QString& root : roots) {
            QDir(root).removeRecursively();
            QDir().mkpath(root);
        }
        kbench::dropCaches(kProgram);
        return kbench::seconds([&] {
            TarvoEngine engine;
            engine.setFaults(std::make_shared<NoReports>());
            report = engine.run(TarvoPlan(cardFolder, Scanner::scan(cardFolder), "2026-03-05", "A001", roots));
        });
    };
    const auto pdfOfReport = [&] {
        QByteArray pdf;
        const double s = kbench::seconds([&] { pdf = cardPdf(report); });
        pages = PDFJoin::pageCount(pdf);
        keep(QStringLiteral("copied-%1.pdf").arg(files), pdf);
        return s;
    };
    for (auto _ : state) {
        double copy = 0, pdf = 0;
        // The first round needs a report: the copy goes first there, and every second round.
        if (copies.size() % 2 == 0) {
            copy = copyAndProof();
            pdf = pdfOfReport();
        } else {
            pdf = pdfOfReport();
            copy = copyAndProof();
        }
        if (!report.verified || report.files.size() != files)
            kbench::fail(kProgram, QStringLiteral("the copy did not verify all %1 files").arg(files));
        double whole = 0;
        const QString page = HTMLReport::render(report, true);
        try {
            whole = kbench::seconds([&] { benchmark::DoNotOptimize(PDFReport::shared().print(page, 3600).data()); });
        } catch (const std::exception& e) {
            kbench::fail(kProgram, QStringLiteral("the whole page: ") + QString::fromUtf8(e.what()));
        }
        state.SetIterationTime(pdf);
        wholes.push_back(whole);
        wholeRatios.push_back(whole / copy);
        copies.push_back(copy);
        pdfs.push_back(pdf);
        ratios.push_back(pdf / copy);
        loads.push_back(kbench::loadAverage());
    }
    for (const QString& root : roots) QDir(root).removeRecursively();
    state.counters["files"] = files;
    state.counters["pages"] = pages;
    state.counters["copy_proof_s"] = kbench::median(copies);
    state.counters["pdf_s"] = kbench::median(pdfs);
    state.counters["pdf_vs_copy_proof"] = kbench::median(ratios);
    state.counters["whole_page_pdf_s"] = kbench::median(wholes);
    state.counters["whole_page_vs_copy_proof"] = kbench::median(wholeRatios);
    state.counters["load1"] = kbench::median(loads);
    std::printf("pdf / (copy + proof), %d files: %.2f (pdf %.2f s, copy + proof %.2f s, load %.1f); "
                "the whole page through the web engine alone: %.2f s, %.2f\n",
                files, kbench::median(ratios), kbench::median(pdfs), kbench::median(copies), kbench::median(loads),
                kbench::median(wholes), kbench::median(wholeRatios));
}

BENCHMARK(BM_CardPdfVsCopyAndProof)->UseManualTime()->Iterations(kbench::rounds(3))->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    kbench::dropCaches(kProgram); // refuses at once when the page cache cannot be dropped
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The web engine starts once per process: counted in no figure.
    cardPdf(card(10));
    benchmark::RunSpecifiedBenchmarks();
    const auto& all = perThousand();
    if (all.size() >= 2 && all.begin()->second > 0)
        std::printf("growth: cost per 1,000 files at %d files / at %d files = %.2f\n", all.rbegin()->first,
                    all.begin()->first, all.rbegin()->second / all.begin()->second);
    benchmark::Shutdown();
    QDir(kbench::workDir(kProgram)).removeRecursively();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
