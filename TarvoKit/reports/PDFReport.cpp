#include "reports/PDFReport.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "platform/ChildLauncher.h"
#include "platform/MainThread.h"
#include "platform/SystemLog.h"
#include "records/HTMLReport.h"
#include "reports/PDFFileList.h"
#include "reports/PDFJoin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMarginsF>
#include <QPageSize>
#include <QPointer>
#include <QRectF>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include <climits>
#include <cstdlib>

#include <unistd.h>

namespace tarvo {

namespace {

// The web engine's helpers start from this program's own file, which takes them out of the
// program's session before they become the real helper (ChildLauncher::webHelperVariable): a
// terminal that closes (SIGHUP to the program's group) then ends the window as its Quit, while
// the helpers stay to print the reports that are still to be written. Set before the program's
// own static objects are made, so before the engine or any thread exists: nothing else reads the
// environment meanwhile. A program started by one that set it finds the real helper in it.
__attribute__((constructor(102))) void startWebHelpersOutOfTheSession()
{
    // The launchers exist first, and this file is linked with the code that makes a helper of it.
    ChildLauncher::start();
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    if (::access(self, X_OK) != 0) return;
    QByteArray real = qgetenv(ChildLauncher::webHelperVariable);
    if (real.isEmpty()) real = qgetenv("QTWEBENGINEPROCESS_PATH");
    if (real.isEmpty())
        real = QFile::encodeName(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)
                                 + QStringLiteral("/QtWebEngineProcess"));
    // Without a helper the engine says so itself when it starts.
    if (::access(real.constData(), X_OK) != 0) return;
    ::setenv(ChildLauncher::webHelperVariable, real.constData(), 1);
    ::setenv("QTWEBENGINEPROCESS_PATH", self, 1);
}

// Brings content wider than the printed width to 98 % of it; a page that fits is left alone. A page
// without a view has a viewport of width 0, where the scroll width is the narrowest the content
// can be laid out: wider than the paper's printable width (786 points, 1048 CSS pixels) means it
// would be cut off on paper.
const QString kFitScript = QStringLiteral(
    "(function(){var d=document.documentElement;var w=d.clientWidth||1048;"
    "var s=Math.max(d.scrollWidth,document.body.scrollWidth);\n"
    "if(s>w+1){document.body.style.zoom=String(0.98*w/s);}return s;})()");

struct Outcome {
    QByteArray pdf;
    std::exception_ptr error;
};

// Pages made so far (GUI thread only writes; any thread may read).
std::atomic<int> pagesMadeCount{0};

// The page of the last print that ended well, kept with its renderer process (and whatever the
// engine made for it) for the next print: making a page starts a renderer and sets up a frame
// tree on the GUI thread. One page is enough: reports are printed one after the other, and a
// second print at the same moment makes its own page. GUI thread only.
QWebEnginePage*& idlePage()
{
    static QWebEnginePage* page = nullptr;
    return page;
}

// Lets the kept page go while the engine still exists: the engine warns and may crash when a page
// outlives its profile. Quitting through the event loop lets it go at aboutToQuit; the post routine
// covers a program that ends without it (run after the engine's own, which was registered first).
void releaseIdlePage()
{
    delete std::exchange(idlePage(), nullptr);
}

// Keeps `page` for the next print; false when one is kept already (the caller lets it go then).
bool keepIdle(QWebEnginePage* page)
{
    static bool cleanupRegistered = false;
    if (!cleanupRegistered) {
        cleanupRegistered = true;
        qAddPostRoutine(releaseIdlePage);
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, releaseIdlePage);
    }
    if (idlePage()) return false;
    page->setParent(nullptr);
    idlePage() = page;
    // A renderer that ends while the page waits would only be restarted by the next print: let
    // the page go then, and the next print makes a new one.
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page, [page] {
        if (idlePage() == page) idlePage() = nullptr;
        page->deleteLater();
    });
    return true;
}

QWebEnginePage* takePage(QObject* parent)
{
    if (QWebEnginePage* page = std::exchange(idlePage(), nullptr)) {
        page->disconnect(page);
        page->setParent(parent);
        return page;
    }
    pagesMadeCount.fetch_add(1);
    return new QWebEnginePage(parent);
}

QString wholeSeconds(double timeout)
{
    const double cut = std::trunc(timeout);
    return QString::number(std::isfinite(cut) ? qint64(cut) : 0);
}

// One print, from load to bytes, on the GUI thread. It deletes itself once it has reported.
class PrintJob : public QObject {
public:
    PrintJob(const QString& html, double timeout, std::function<void(Outcome)> done)
        : html_(html), timeout_(timeout), done_(std::move(done))
    {
    }

    void start()
    {
        page_ = takePage(this);
        QWebEngineSettings* settings = page_->settings();
        settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::PrintElementBackgrounds, true);

        QObject::connect(page_, &QWebEnginePage::loadingChanged, this,
                         [this](const QWebEngineLoadingInfo& info) { loaded(info); });
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { deadlinePassed(); });
        const double ms = std::clamp(timeout_ * 1000.0, 0.0, 2147483000.0);
        timer_.start(int(std::isfinite(ms) ? ms : 0));

        const QByteArray utf8 = html_.toUtf8();
        if (utf8.size() >= PDFReport::fileLoadBytes) {
            // A private folder of our own (mkdtemp), so no other user can swap the file. It is on
            // this computer, never on a destination (the PDF's bytes go to the disks through their
            // folders held, by the caller): named by its path.
            folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarvo-pdf-XXXXXX"));
            if (!folder_->isValid()) {
                fail(std::make_exception_ptr(TarvoError::failed(
                    QStringLiteral("PDF: no temporary folder for the page: ") + folder_->errorString())));
                return;
            }
            const QString file = folder_->filePath(QStringLiteral("report.html"));
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly) || out.write(utf8) != utf8.size() || !out.flush()) {
                fail(std::make_exception_ptr(
                    TarvoError::failed(QStringLiteral("PDF: cannot write the page: ") + out.errorString())));
                return;
            }
            out.close();
            page_->load(QUrl::fromLocalFile(file));
        } else {
            page_->setHtml(html_);
        }
    }

private:
    enum class Stage { loading, fitting, printing, done };

    void loaded(const QWebEngineLoadingInfo& info)
    {
        if (stage_ != Stage::loading) return;
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            const QString reason = info.errorString().isEmpty()
                                       ? QStringLiteral("error %1").arg(info.errorCode())
                                       : info.errorString();
            fail(std::make_exception_ptr(TarvoError::failed(QStringLiteral("PDF: report did not load: ") + reason)));
            return;
        }
        if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) return;
        stage_ = Stage::fitting;
        QPointer<PrintJob> self(this);
        page_->runJavaScript(kFitScript, 0, [self](const QVariant&) {
            if (self && self->stage_ == Stage::fitting) self->print();
        });
    }

    void print()
    {
        stage_ = Stage::printing;
        QPointer<PrintJob> self(this);
        page_->printToPdf([self](const QByteArray& pdf) {
            if (self && self->stage_ == Stage::printing) self->printed(pdf);
        }, PDFReport::pageLayout());
    }

    // An empty result is the engine's report of a failed print; the caller checks the bytes.
    void printed(const QByteArray& pdf) { finish(Outcome{pdf, nullptr}); }

    void deadlinePassed()
    {
        if (stage_ == Stage::loading)
            fail(std::make_exception_ptr(TarvoError::failed(
                QStringLiteral("PDF: report did not load in ") + wholeSeconds(timeout_) + QStringLiteral(" s"))));
        else if (stage_ != Stage::done)
            fail(std::make_exception_ptr(TarvoError::failed(QStringLiteral("PDF: printing did not finish"))));
    }

    void fail(std::exception_ptr error) { finish(Outcome{{}, error}); }

    void finish(Outcome outcome)
    {
        if (stage_ == Stage::done) return;
        const bool printedWell = stage_ == Stage::printing && !outcome.error && outcome.pdf.startsWith("%PDF-");
        stage_ = Stage::done;
        timer_.stop();
        folder_.reset();
        // Only a page that loaded and printed is kept: one that failed or ran out of time may
        // still be busy with what it was given.
        if (printedWell && page_) {
            page_->disconnect(this);
            if (keepIdle(page_)) page_ = nullptr;
        }
        auto done = std::move(done_);
        // The page may still be inside one of its own signals: let it go once control is back in
        // the event loop.
        deleteLater();
        done(std::move(outcome));
    }

    QString html_;
    double timeout_;
    std::function<void(Outcome)> done_;
    QWebEnginePage* page_ = nullptr;
    QTimer timer_;
    std::unique_ptr<QTemporaryDir> folder_;
    Stage stage_ = Stage::loading;
};

} // namespace

const PDFReport& PDFReport::shared()
{
    static const PDFReport printer;
    return printer;
}

QPageLayout PDFReport::pageLayout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(28, 28, 28, 28),
                       QPageLayout::Point);
}

QByteArray PDFReport::print(const QString& html, double timeout) const
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QGuiApplication*>(app))
        throw TarvoError::failed(QStringLiteral("PDF: printing needs the application to be running"));

    // On the GUI thread the events turn here until the page is printed; from another thread the
    // print is handed over and waited for, and a GUI thread that waits on this one (a door's call
    // that prints while the GUI thread asks the door) prints it meanwhile.
    auto printed = std::make_shared<Outcome>();
    awaitOnMain([html, timeout, printed](std::function<void()> done) {
        auto* job = new PrintJob(html, timeout, [printed, done](Outcome o) {
            *printed = std::move(o);
            done();
        });
        job->start();
    });
    Outcome outcome = std::move(*printed);
    if (outcome.error) std::rethrow_exception(outcome.error);
    if (faults_) faults_->printed(outcome.pdf);
    if (outcome.pdf.isEmpty() || !outcome.pdf.startsWith("%PDF-"))
        throw TarvoError::failed(QStringLiteral("PDF: printing did not finish"));
    return outcome.pdf;
}

namespace {

std::atomic<bool> warmUpAsked{false};
std::atomic<bool> warmUpDone{false};

} // namespace

void PDFReport::warmUp()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || warmUpAsked.exchange(true)) return;
    postToMain([] {
        // A small page in the reports' own style sheet, with a heading, a table and figures: the
        // renderer then loads the fonts and lays out text as a report does. What it prints is
        // thrown away; the page and its renderer are kept for the first report. A failure is
        // logged and met again, and reported, by the first real report.
        const QString page = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>")
                             + HTMLReport::styles(true)
                             + QStringLiteral("</style></head><body><h1>Kestrix</h1><table><tr><th>File</th>"
                                              "<th class=\"num\">Size</th></tr><tr><td>A001C001.MOV</td>"
                                              "<td class=\"num\">1.50 GB</td></tr></table>"
                                              "<p><code>0123456789abcdef</code></p></body></html>");
        auto* job = new PrintJob(page, 60.0, [](Outcome outcome) {
            if (outcome.error) {
                QString reason = QStringLiteral("unknown error");
                try {
                    std::rethrow_exception(outcome.error);
                } catch (const std::exception& e) {
                    reason = QString::fromUtf8(e.what());
                } catch (...) {
                }
                systemLog(QStringLiteral("PDF printer not made ready at start: ") + reason);
            } else if (!outcome.pdf.startsWith("%PDF-")) {
                systemLog(QStringLiteral("PDF printer not made ready at start: PDF: printing did not finish"));
            }
            warmUpDone.store(true);
        });
        job->start();
    });
}

int PDFReport::pagesMade() { return pagesMadeCount.load(); }

bool PDFReport::warm() { return warmUpDone.load(); }

QByteArray PDFReport::printCard(const TarvoReport& report, double timeout, const QDateTime& now) const
{
    std::optional<HTMLReport::PrintInTwo> two = HTMLReport::printInTwo(report, now);
    if (!two) return print(HTMLReport::render(report, true, now), timeout);
    // The list goes on below the printed page's end, as the print page goes on from its summary
    // to its list: where that is, only the print tells (the place the page names at its end).
    const QByteArray page = print(two->page, timeout);
    std::optional<double> after;
    const std::optional<PDFJoin::Place> end = PDFJoin::place(page, QLatin1String(HTMLReport::printListStart));
    if (end && end->page + 1 == end->pages) {
        const QPageLayout paper = pageLayout();
        const double points = paper.fullRect(QPageLayout::Point).height() - paper.margins(QPageLayout::Point).top() - end->y;
        after = points * 96.0 / 72.0;
    }
    const PDFFileList::Written list = PDFFileList::write(*two, after);
    return PDFJoin::join(QList<QByteArray>{page} + list.documents, list.goesOn);
}

void PDFReport::writeCard(const TarvoReport& report, const QString& path, double timeout) const
{
    const QByteArray pdf = printCard(report, timeout, QDateTime::currentDateTime());
    IO::writeFileDurably(path, pdf);
}

void PDFReport::writeHTML(const QString& html, const QString& path, double timeout) const
{
    const QByteArray pdf = print(html, timeout);
    // Complete and checked: only now does it take the place of an earlier PDF.
    IO::writeFileDurably(path, pdf);
}

} // namespace tarvo
