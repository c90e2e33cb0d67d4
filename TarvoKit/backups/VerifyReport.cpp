#include "backups/VerifyReport.h"

#include "cards/Volume.h"
#include "copy/Errors.h"
#include "foundation/Hash.h"
#include "foundation/IO.h"
#include "foundation/Json.h"
#include "foundation/Layout.h"
#include "foundation/Texts.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>

namespace tarvo {

void VerifyReportPages::printPdf(const QString&, const QString&, double) const
{
    throw TarvoError::failed(QStringLiteral("no PDF printer in this build"));
}

namespace VerifyReport {

const QString unfinishedText = QStringLiteral(
    "The backup is not finished: the newest generation was being verified with the proxies and the "
    "verification did not end (or its result is not written on all destinations). Do not format the card yet "
    "\u2014 insert it again and choose \"Finish interrupted backup\".");

namespace {

QString fileWord(int64_t count)
{
    return Texts::plural(count, QStringLiteral("file"), QStringLiteral("files"));
}

QString trimmedPath(const VerifyResult& r)
{
    return trimmingTrailingSlash(r.cardPath);
}

QJsonArray array(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

// Said after a verdict that found problems.
QString problemTail(const VerifyResult& r)
{
    QString tail;
    if (!r.chainProblems.isEmpty()) tail += QStringLiteral(" The ASC MHL history is damaged.");
    if (r.folderGone) tail += QStringLiteral(" The backup folder disappeared \u2014 the disk may have been disconnected.");
    if (r.unfinished) tail += QLatin1Char(' ') + unfinishedText;
    return tail;
}

bool cleanLists(const VerifyResult& r)
{
    return r.changed.isEmpty() && r.missing.isEmpty() && r.unreadable.isEmpty() && r.failedAtCopy.isEmpty();
}

} // namespace

QString n(int64_t value)
{
    const bool negative = value < 0;
    const QString digits = QString::number(negative ? uint64_t(0) - uint64_t(value) : uint64_t(value));
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += QLatin1Char(',');
        out += digits[i];
    }
    return negative ? QLatin1Char('-') + out : out;
}

QString iso(const QDateTime& date)
{
    return QLocale::c().toString(date.toUTC(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString stamp(const VerifyResult& r)
{
    return QLocale::c().toString(r.started.toUTC(), QStringLiteral("yyyy-MM-dd_HHmmss"));
}

QString folderName(const VerifyResult& r)
{
    return trimmedPath(r).section(QLatin1Char('/'), -1);
}

QString reportDir(const VerifyResult& r)
{
    const QString card = trimmedPath(r);
    if (r.reportInsideCard) return card + QLatin1Char('/') + Layout::reportDirName;
    const qsizetype slash = card.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash > 0 ? card.left(slash) : (slash == 0 ? QStringLiteral("/") : QStringLiteral("."));
    return (parent == QStringLiteral("/") ? QString() : parent) + QLatin1Char('/') + Layout::reportDirName;
}

QString jsonPath(const VerifyResult& r)
{
    const QString name = r.reportInsideCard ? QStringLiteral("tarvo_verify_") : folderName(r) + QStringLiteral("_verify_");
    return reportDir(r) + QLatin1Char('/') + name + stamp(r) + QStringLiteral("Z.json");
}

QString htmlPath(const VerifyResult& r)
{
    return reportDir(r) + QLatin1Char('/') + folderName(r) + QStringLiteral("_verify_") + stamp(r) + QStringLiteral("Z.html");
}

QString pdfPath(const VerifyResult& r)
{
    return reportDir(r) + QLatin1Char('/') + folderName(r) + QStringLiteral("_verify_") + stamp(r) + QStringLiteral("Z.pdf");
}

QString speed(const VerifyResult& r)
{
    const double seconds = double(r.started.msecsTo(r.finished)) / 1000.0;
    if (!(seconds > 0)) return QStringLiteral("-");
    return QString::asprintf("%.0f MB/s", double(r.bytesRead) / seconds / 1e6);
}

QString reportOutsideNote(const QString& path)
{
    return QStringLiteral("The verification report is saved outside the card folder so it does not disturb its ASC MHL "
                          "history: ")
        + path;
}

QString basis(const VerifyResult& r)
{
    QStringList names;
    for (const QString& a : r.hashAlgorithms) names.append(HashAlgo::label(a));
    const QString algorithms = names.join(QStringLiteral(" + "));
    if (r.basis == BackupVerifier::pendingBasis) return QStringLiteral("the record of the unfinished generation is not written yet");
    if (r.basis == QStringLiteral("ascmhl"))
        return QStringLiteral("ASC MHL, ") + QString::number(r.generations)
            + (r.generations == 1 ? QStringLiteral(" generation, ") : QStringLiteral(" generations, ")) + algorithms;
    return QStringLiteral("checksum list, ") + algorithms;
}

std::pair<QString, CardTone> summary(const VerifyResult& r)
{
    if (r.cancelled)
        return {QStringLiteral("Verification cancelled after ") + n(r.checked) + QStringLiteral(" / ") + n(r.totalFiles)
                    + QLatin1Char(' ') + fileWord(r.totalFiles),
                CardTone::warning};
    if (r.nothingCompared) {
        const QString why = r.basis == QStringLiteral("ascmhl")
            ? QStringLiteral("the ASC MHL history has no readable generation")
            : QStringLiteral("the checksum lists name no file");
        return {QStringLiteral("Nothing was compared: ") + why
                    + QStringLiteral(" \u2014 the backup is not verified; details in the verification report."),
                CardTone::error};
    }
    if (cleanLists(r) && r.chainProblems.isEmpty()) {
        if (r.unfinished) {
            if (r.ok <= 0) return {unfinishedText, CardTone::warning};
            return {unfinishedText + QStringLiteral(" The files with a written record match (") + n(r.ok)
                        + QStringLiteral(", ") + basis(r) + QStringLiteral(")."),
                    CardTone::warning};
        }
        return {QStringLiteral("Verified: ")
                    + (r.ok == 1 ? QStringLiteral("the file matches") : QStringLiteral("all ") + n(r.ok) + QStringLiteral(" files match"))
                    + QStringLiteral(" (") + basis(r) + QStringLiteral(")."),
                CardTone::ok};
    }
    QString text;
    if (cleanLists(r)) {
        // Every file matched what is left of a history that was changed or cut short: the record
        // itself cannot be trusted, so the backup is not proved.
        text = QStringLiteral("The ASC MHL history is damaged (") + n(r.chainProblems.size()) + QLatin1Char(' ')
            + Texts::plural(r.chainProblems.size(), QStringLiteral("problem"), QStringLiteral("problems"))
            + QStringLiteral(") \u2014 the files cannot be proved against it; details in the verification report.");
        QString tail = problemTail(r);
        tail.remove(QStringLiteral(" The ASC MHL history is damaged."));
        return {text + tail, CardTone::error};
    }
    if (r.changed.isEmpty() && r.missing.isEmpty() && r.unreadable.isEmpty())
        text = QStringLiteral("Cannot verify: ") + n(r.failedAtCopy.size()) + QLatin1Char(' ') + fileWord(r.failedAtCopy.size())
            + QStringLiteral(" already failed during the copy and the record has no valid checksum \u2014 details in the "
                             "verification report.");
    else
        text = QStringLiteral("Mismatch ") + n(r.changed.size()) + QLatin1Char(' ') + fileWord(r.changed.size())
            + QStringLiteral(", missing ") + n(r.missing.size()) + QStringLiteral(", unreadable ") + n(r.unreadable.size())
            + QStringLiteral(" \u2014 details in the verification report.");
    return {text + problemTail(r), CardTone::error};
}

std::pair<QString, QString> badge(const VerifyResult& r)
{
    const CardTone tone = summary(r).second;
    if (tone == CardTone::ok) return {QStringLiteral("VERIFIED"), QStringLiteral("ok")};
    if (tone == CardTone::error)
        return {r.nothingCompared ? QStringLiteral("NOTHING COMPARED") : QStringLiteral("PROBLEMS FOUND"), QStringLiteral("bad")};
    return {r.cancelled ? QStringLiteral("CANCELLED") : QStringLiteral("UNFINISHED"), QStringLiteral("warn")};
}

QStringList warnings(const VerifyResult& r)
{
    QStringList out;
    if (!r.extra.isEmpty())
        out.append(n(r.extra.size()) + QLatin1Char(' ') + fileWord(r.extra.size()) + QStringLiteral(" extra (not in the ")
                   + (r.basis == QStringLiteral("ascmhl") ? QStringLiteral("MHL") : QStringLiteral("checksum list"))
                   + QStringLiteral(")."));
    if (!r.failedAtCopy.isEmpty())
        out.append(n(r.failedAtCopy.size()) + QLatin1Char(' ') + fileWord(r.failedAtCopy.size())
                   + QStringLiteral(" already failed during the copy."));
    if (!r.failedSuperseded.isEmpty())
        out.append(n(r.failedSuperseded.size()) + QLatin1Char(' ') + fileWord(r.failedSuperseded.size()) + QLatin1Char(' ')
                   + (r.failedSuperseded.size() == 1 ? QStringLiteral("has") : QStringLiteral("have"))
                   + QStringLiteral(" the record \"failed during the copy\" in the newest generation \u2014 verified "
                                    "against an older valid generation."));
    out += r.chainProblems;
    return out;
}

QByteArray jsonData(const VerifyResult& r)
{
    QJsonArray unreadable;
    for (const auto& u : r.unreadable) unreadable.append(QJsonObject{{"error", u.error}, {"path", u.path}});
    const QJsonObject o{
        {"basis", r.basis},
        {"cardPath", r.cardPath},
        {"chainProblems", array(r.chainProblems)},
        {"changed", array(r.changed)},
        {"extra", array(r.extra)},
        {"failedAtCopy", array(r.failedAtCopy)},
        {"failedSuperseded", array(r.failedSuperseded)},
        {"finished", iso(r.finished)},
        {"generations", r.generations},
        {"hashAlgorithms", array(r.hashAlgorithms)},
        {"missing", array(r.missing)},
        {"nothingCompared", r.nothingCompared},
        {"ok", r.ok},
        {"started", iso(r.started)},
        {"success", r.success()},
        {"tool", QStringLiteral("tarvo")},
        {"totalBytes", qint64(r.totalBytes)},
        {"totalFiles", r.totalFiles},
        {"unfinished", r.unfinished},
        {"unreadable", unreadable},
        {"version", version},
    };
    return Json::pretty(o);
}

Written write(const VerifyResult& r, const VerifyReportPages& pages, bool pdf, const std::function<void(const QString&)>& log)
{
    if (r.cancelled) throw TarvoError::failed(QStringLiteral("A cancelled verification writes no report."));
    IO::mkdirs(reportDir(r));
    Written w{htmlPath(r), jsonPath(r), r.reportInsideCard};
    const QByteArray json = jsonData(r);
    const QByteArray page = pages.html(r, false).toUtf8();
    IO::writeFileNew(w.json, json);
    IO::writeFileNew(w.html, page);
    const QString printPath = pdfPath(r);
    if (pdf && pages.canPrint() && !QFileInfo::exists(printPath)) {
        try {
            pages.printPdf(pages.html(r, true), printPath, 60.0);
        } catch (const std::exception& e) {
            if (log) log(QStringLiteral("verify PDF ") + folderName(r) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
    return w;
}

QString cliSummary(const VerifyResult& r, double seconds)
{
    if (r.cancelled) return summary(r).first;
    const int64_t read = r.ok + r.changed.size();
    const QString head = QStringLiteral("Verified ") + n(read) + QLatin1Char(' ') + fileWord(read) + QStringLiteral(" (")
        + formatBytesShort(r.bytesRead) + QStringLiteral(") in ") + Texts::clock(seconds) + QStringLiteral(" (")
        + (seconds > 0 ? QString::asprintf("%.0f MB/s", double(r.bytesRead) / seconds / 1e6) : QStringLiteral("-"))
        + QStringLiteral(")");
    if (r.success()) return r.unfinished ? head + QStringLiteral(" \u2014 BACKUP UNFINISHED: ") + unfinishedText
                                         : head + QStringLiteral(" \u2014 all OK.");
    QString out = head + QStringLiteral(" \u2014 PROBLEMS FOUND: mismatch ") + n(r.changed.size()) + QStringLiteral(", missing ")
        + n(r.missing.size()) + QStringLiteral(", unreadable ") + n(r.unreadable.size())
        + QStringLiteral(", failed during the copy ") + n(r.failedAtCopy.size()) + QStringLiteral(", extra ")
        + n(r.extra.size()) + QStringLiteral(".");
    if (r.nothingCompared) out += QStringLiteral(" Nothing was compared.");
    if (!r.chainProblems.isEmpty()) out += QStringLiteral(" The ASC MHL history is damaged.");
    return out;
}

QStringList machineLines(const VerifyResult& r)
{
    QStringList out;
    const auto tag = [](const QString& t, int width) { return t.leftJustified(width, QLatin1Char(' ')); };
    for (const QString& p : r.changed) out.append(tag("MISMATCH", 10) + p);
    for (const QString& p : r.missing) out.append(tag("MISSING", 10) + p);
    for (const auto& u : r.unreadable) out.append(tag("ERROR", 10) + u.path + QStringLiteral(": ") + u.error);
    for (const QString& p : r.extra) out.append(tag("EXTRA", 10) + p);
    for (const QString& p : r.failedAtCopy) out.append(tag("FAILED-AT-COPY", 16) + p);
    for (const QString& p : r.failedSuperseded) out.append(tag("FAILED-SUPERSEDED", 19) + p);
    for (const QString& p : r.chainProblems) out.append(tag("CHAIN", 10) + p);
    return out;
}

} // namespace VerifyReport
} // namespace tarvo
