// Saving a summary: its file names, the check of a folder the user picked for a second copy, and
// writing HTML and PDF as new files that never replace anything.

#include "reports/SummaryReport.h"

#include "records/ReportPrinter.h"

#include "cards/Volumes.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/OutputMessages.h"
#include "platform/FileCalls.h"
#include "platform/Mounts.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <sys/statvfs.h>

namespace tarvo::SummaryReport {

namespace {

// A rendered summary, thumbnails and all, stays far below this.
constexpr int64_t kMaxRenderedBytes = int64_t(1) << 30;

// Only the shape counts: "2024-13-99" passes, "2024-5-3" does not. The static expression is built
// once and shared by all calls.
bool dateForm(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return re.match(name).hasMatch();
}

// Hidden and system entries are listed too, in no particular order; a folder that is missing or
// cannot be read gives an empty list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

QString what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// A new folder that only this process can enter (mkdtemp), never one that exists already.
QString privateTemporaryFolder()
{
    // mkdtemp writes the chosen name over the X's in this buffer, so it must be writable, and the
    // folder's real path is read back from it afterwards.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/tarvo-summary-XXXXXXXX"));
    if (!::mkdtemp(pattern.data())) throw IOError(QStringLiteral("mkdtemp"), QFile::decodeName(pattern), errno);
    return QFile::decodeName(pattern);
}

} // namespace

// Local time in the C locale, so the digits never depend on the user's language: 3 May 2024,
// 14:07:09 gives "2024-05-03_140709_summary". Two saves within one second get the same base;
// freeName() tells them apart.
QString baseName(const QDateTime& date)
{
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM-dd_HHmmss")) + QStringLiteral("_summary");
}

// A name counts as free only when neither its .html nor its .pdf exists, so that a pair can share
// one name. With only base.pdf present the answer is already base_2, then base_3 and so on.
QString freeName(const QString& folder, const QString& base)
{
    for (qint64 n = 1;; ++n) {
        const QString candidate = n == 1 ? base : base + u'_' + QString::number(n);
        const QString stem = folder + u'/' + candidate;
        if (!QFileInfo::exists(stem + QStringLiteral(".html")) && !QFileInfo::exists(stem + QStringLiteral(".pdf")))
            return candidate;
    }
}

TargetVolume volumeOf(const QString& path)
{
    // Without a known mount the root is "/", and without a known disk the volume counts as not
    // removable. Read-only needs just one of the two sources to say so; a failing statvfs says
    // nothing.
    TargetVolume v;
    const auto mount = Mounts::mountOf(path);
    v.root = mount ? mount->mountPoint : QStringLiteral("/");
    if (const auto disk = Mounts::diskOf(path)) v.removable = Mounts::isRemovable(*disk);
    struct statvfs st {};
    v.readOnly = (mount && mount->readOnly())
        || (::statvfs(QFile::encodeName(path).constData(), &st) == 0 && (st.f_flag & ST_RDONLY));
    return v;
}

// Looks for day folders on two levels, as in root/2024-05-03 and root/Project/2024-05-03. A
// missing root has none.
bool hasTarvoOutput(const QString& root)
{
    const QDir dir(root);
    if (!dir.exists()) return false;
    const QStringList names = entriesOf(root);
    if (std::any_of(names.begin(), names.end(), dateForm)) return true;
    int looked = 0;
    for (const QString& name : names) {
        // Bounds the work on a volume with very many folders. Names with a leading dot are skipped
        // before counting, so they do not use up the 50.
        if (looked == 50) break;
        if (name.startsWith(u'.')) continue;
        ++looked;
        const QStringList inner = entriesOf(root + u'/' + name);
        if (std::any_of(inner.begin(), inner.end(), dateForm)) return true;
    }
    return false;
}

// Returns only if the folder may take the second copy; otherwise the first rule that fails throws.
// The walk over the path and the comparison with the cards come before the questions about the
// volume.
void checkTarget(const QString& folder, const QStringList& cards)
{
    const QString path = DayReport::normalize(folder);
    if (!QFileInfo(path).isDir()) throw TarvoError::failed(Msg::summaryTargetMissing(path));
    // Climbs from the folder to the root, so a target deep inside a card folder is found as well.
    // With /b/2024-05-03/A001/sub, the step at A001 sees a parent in date form and throws. The day
    // folder /b/2024-05-03 itself passes, even with a report folder directly in it.
    for (QString f = path;;) {
        if (!dateForm(lastComponent(f))
            && (QFileInfo::exists(f + u'/' + Layout::reportDirName) || QFileInfo::exists(f + u'/' + Layout::mhlDirName)))
            throw TarvoError::failed(Msg::summaryTargetIsCard(path));
        const QString parent = parentFolder(f);
        if (dateForm(lastComponent(parent))) throw TarvoError::failed(Msg::summaryTargetIsCard(path));
        if (f == QLatin1String("/") || parent == f) break;
        f = parent;
    }
    // Both sides are lowered, so a path differing only in case still counts as the card. The slash
    // added to the card path keeps /m/A0012 from matching /m/A001.
    const QString lower = path.toLower();
    for (const QString& card : cards) {
        const QString c = DayReport::normalize(card).toLower();
        if (lower == c || lower.startsWith(trimmingTrailingSlash(c) + u'/'))
            throw TarvoError::failed(Msg::summaryTargetIsSource(path));
    }
    const TargetVolume volume = volumeOf(path);
    if (volume.removable) throw TarvoError::failed(Msg::summaryTargetRemovable(path));
    if (volume.readOnly) throw TarvoError::failed(Msg::summaryTargetReadOnly(path));
    // A volume that already holds our day folders is a backup disk, whatever else it holds.
    if (volume.root != QLatin1String("/") && Volumes::looksLikeCameraCard(volume.root) && !hasTarvoOutput(volume.root))
        throw TarvoError::failed(Msg::summaryTargetCameraCard(path));
}

void writePDFNew(const QString& html, const QString& target, const ReportPrinter& printer)
{
    // The printer only ever writes into this folder; the target is created in one place, by
    // writeFileNew, from the finished bytes.
    const QString folder = privateTemporaryFolder();
    try {
        const QString rendered = folder + u'/' + lastComponent(target);
        printer.writeHTML(html, rendered, 60);
        IO::writeFileNew(target, IO::readRegularFile(rendered, kMaxRenderedBytes));
    } catch (...) {
        // Clean up here as well, then pass on the original exception unchanged.
        QDir(folder).removeRecursively();
        throw;
    }
    QDir(folder).removeRecursively();
}

SummaryFiles save(const SummaryModel& model, const QString& localRoot, const std::optional<QString>& extraFolder,
                  const QDateTime& now, const QStringList& cards, const ReportPrinter* pdf, const LogFn& log)
{
    const QString base = baseName(now);
    const QString folder = localRoot + u'/' + folderName;
    IO::mkdirs(folder);
    const QString name = freeName(folder, base);

    SummaryFiles files;
    // The PDF comes first because the page names it: only if files.pdf is set does the HTML get a
    // PDF name. A failed print is logged and the page is saved without one.
    if (pdf) {
        const QString pdfPath = folder + u'/' + name + QStringLiteral(".pdf");
        try {
            writePDFNew(html(model, true, std::nullopt, now), pdfPath, *pdf);
            files.pdf = pdfPath;
        } catch (const std::exception& e) {
            if (log) log(QStringLiteral("summary report PDF ") + pdfPath + QStringLiteral(": ") + what(e));
        }
    }
    files.html = folder + u'/' + name + QStringLiteral(".html");
    // Outside any try: without the local page the save has failed, and the caller gets the
    // exception.
    IO::writeFileNew(files.html, html(model, false, files.pdf ? std::optional<QString>(name + QStringLiteral(".pdf")) : std::nullopt, now).toUtf8());

    if (!extraFolder || trimSpacesTabs(*extraFolder).isEmpty()) return files;
    // From here on a failure no longer fails the save. It ends up in extraError and the log, and
    // the local files stay in the result.
    try {
        checkTarget(*extraFolder, cards);
        const QString target = DayReport::normalize(*extraFolder);
        // The picked folder has its own free name, which may be base_2 while the local one is
        // base. The page is therefore rendered again with that name, while the PDF is copied from
        // the local file instead of printed twice.
        const QString extraName = freeName(target, base);
        if (files.pdf) {
            const QString extraPDF = target + u'/' + extraName + QStringLiteral(".pdf");
            IO::writeFileNew(extraPDF, IO::readRegularFile(*files.pdf, kMaxRenderedBytes));
            files.extraPDF = extraPDF;
        }
        const QString extraHTML = target + u'/' + extraName + QStringLiteral(".html");
        IO::writeFileNew(extraHTML, html(model, false,
                                         files.extraPDF ? std::optional<QString>(extraName + QStringLiteral(".pdf")) : std::nullopt,
                                         now).toUtf8());
        files.extraHTML = extraHTML;
    } catch (const std::exception& e) {
        if (log) log(QStringLiteral("summary report on ") + *extraFolder + QStringLiteral(": ") + what(e));
        // After a failure neither extra path is reported, even if the PDF was written before the
        // page failed.
        files.extraHTML.reset();
        files.extraPDF.reset();
        files.extraError = what(e);
    }
    return files;
}

} // namespace tarvo::SummaryReport
