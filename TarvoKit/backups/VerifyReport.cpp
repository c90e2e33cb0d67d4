/*
 * Puts one VerifyResult into words and files: the verdict with its tone, the badge, the warnings,
 * the JSON record, the HTML page, the lines for a terminal, and the saved report. The functions
 * take the result as const and keep no state between calls. filesVerdict() judges the files,
 * summary() adds what the backup itself was, and badge() and html() build on summary(), so a
 * change of verdict or tone there reaches the saved page too. write() refuses a cancelled result,
 * prepares the JSON and the page, and then saves them under names derived from the card path and
 * the start time.
 */
#include "backups/VerifyReport.h"

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/HashAlgo.h"
#include "foundation/IO.h"
#include "foundation/Json.h"
#include "foundation/Layout.h"
#include "foundation/Texts.h"
#include "platform/PathText.h"
#include "records/HTMLReport.h"
#include "records/VerificationRecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>

namespace tarvo {

namespace VerifyReport {

// Stands as whole sentences with their own full stop, because it opens a verdict in
// filesVerdict(), follows one in problemTail() and ends the line in cliSummary(). Text added after
// it has to bring its own leading space.
const QString unfinishedText = QStringLiteral(
    "The backup is not finished: the newest generation was being verified with the proxies and the "
    "verification did not end (or its result is not written on all destinations). Do not format the card yet "
    "\u2014 insert it again and choose \"Finish interrupted backup\".");

namespace {

// Gives the word alone; the callers print the number themselves, through n() so that it is
// grouped.
QString fileWord(int64_t count)
{
    return Texts::plural(count, QStringLiteral("file"), QStringLiteral("files"));
}

// Paths are built on the form without the trailing slash: "/disk/card/" becomes "/disk/card", so
// that adding "/" and a name in reportDir() doubles no slash.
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
    // Each part brings its own leading space, so the tail can be appended to a finished sentence,
    // and it is empty when none of the three applies. filesVerdict() removes the first sentence
    // again by its exact wording: change it in both places or it will be said twice.
    QString tail;
    if (!r.chainProblems.isEmpty()) tail += QStringLiteral(" The ASC MHL history is damaged.");
    if (r.folderGone) tail += QStringLiteral(" The backup folder disappeared \u2014 the disk may have been disconnected.");
    if (r.unfinished) tail += QLatin1Char(' ') + unfinishedText;
    return tail;
}

// Files that no record names are said in the verdict itself, not only among the warnings: a
// verdict that reads as complete must not hide what it did not prove.
QString extraNote(const VerifyResult& r)
{
    // Has a leading space and no full stop, as it is set inside a sentence. Three extra files
    // checked against "ascmhl" give " (3 extra, not in the history)"; no extra files give an empty
    // string.
    if (r.extra.isEmpty()) return QString();
    const QString where = r.basis == QStringLiteral("ascmhl") ? QStringLiteral("the history")
        : r.basis == BackupVerifier::pendingBasis            ? QStringLiteral("a written record")
                                                             : QStringLiteral("the checksum list");
    return QStringLiteral(" (") + n(r.extra.size()) + QLatin1Char(' ') + fileWord(r.extra.size())
        + QStringLiteral(" extra, not in ") + where + QLatin1Char(')');
}

// Looks at the files only. Chain problems are left out on purpose of the callers' logic:
// filesVerdict() tests them apart, to tell damaged files from a damaged history. Extra files and
// superseded failures do not count against a result here either.
bool cleanLists(const VerifyResult& r)
{
    return r.changed.isEmpty() && r.missing.isEmpty() && r.unreadable.isEmpty() && r.failedAtCopy.isEmpty();
}

// Value and label go into the page as they are, so text that may hold markup characters has to be
// escaped by the caller, as html() does with basis().
QString stat(const QString& value, const QString& label)
{
    return QStringLiteral("<div class=\"stat\"><b>") + value + QStringLiteral("</b><span>") + label
        + QStringLiteral("</span></div>\n");
}

// Entries are names (paths) unless `names` is false (messages).
QString section(const QString& cls, const QString& title, const QStringList& entries, bool names = true)
{
    // An empty list gives no heading at all, so the page shows only the lists that have something
    // to say.
    if (entries.isEmpty()) return QString();
    QString out = QStringLiteral("<h2 class=\"") + cls + QStringLiteral("\">") + HTMLReport::esc(title) + QStringLiteral(" (")
        + QString::number(entries.size()) + QStringLiteral(")</h2><div class=\"panel\"><table>\n");
    for (const QString& e : entries)
        out += QStringLiteral("<tr><td class=\"mono wrap\">") + (names ? HTMLReport::escName(e) : HTMLReport::esc(e))
            + QStringLiteral("</td></tr>\n");
    return out + QStringLiteral("</table></div>\n");
}

} // namespace

// Groups digits by commas whatever the user's locale, so that the texts read the same on every
// computer.
QString n(int64_t value)
{
    const bool negative = value < 0;
    // The sign is taken off in unsigned arithmetic: the lowest int64_t has no positive
    // counterpart, and negating it as a signed number would overflow.
    const QString digits = QString::number(negative ? uint64_t(0) - uint64_t(value) : uint64_t(value));
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three. For "1234567" that is at i = 1 (six left) and i = 4 (three left), giving
        // "1,234,567"; i > 0 keeps "123" from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += QLatin1Char(',');
        out += digits[i];
    }
    return negative ? QLatin1Char('-') + out : out;
}

QString iso(const QDateTime& date)
{
    // The Z in the pattern is quoted text, not a computed zone, so it is true only because the
    // date is converted to UTC first. The C locale keeps the digits independent of the user's
    // settings.
    return QLocale::c().toString(date.toUTC(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString stamp(const VerifyResult& r)
{
    // Taken from the start time, which is fixed in the result, so each call for one result gives
    // the same names. It holds no colons, which some file systems refuse in names, and no zone
    // mark: htmlPath() and pdfPath() add the "Z".
    return QLocale::c().toString(r.started.toUTC(), QStringLiteral("yyyy-MM-dd_HHmmss"));
}

QString folderName(const VerifyResult& r)
{
    return lastComponent(r.cardPath);
}

QString reportDir(const VerifyResult& r)
{
    // Inside the card folder the report folder is its child; otherwise it is its sibling. For
    // "/disk/day/card" that means a folder in "/disk/day/card" or one in "/disk/day".
    const QString card = trimmedPath(r);
    if (r.reportInsideCard) return card + QLatin1Char('/') + Layout::reportDirName;
    const QString parent = parentFolder(card);
    // A parent of "/" is turned into an empty string, since the slash added next would otherwise
    // make the path start with "//".
    return (parent == QStringLiteral("/") ? QString() : parent) + QLatin1Char('/') + Layout::reportDirName;
}

QString jsonPath(const VerifyResult& r)
{
    // The JSON name comes from VerificationRecord, which is also told whether the report lies
    // inside the card folder; the HTML and PDF names are spelled out here.
    return reportDir(r) + QLatin1Char('/') + VerificationRecord::jsonName(folderName(r), stamp(r), r.reportInsideCard);
}

QString htmlPath(const VerifyResult& r)
{
    return reportDir(r) + QLatin1Char('/') + folderName(r) + QStringLiteral("_verify_") + stamp(r) + QStringLiteral("Z.html");
}

QString pdfPath(const VerifyResult& r)
{
    // Same stem as htmlPath(), so the page and its print sort together. write() uses only the last
    // component, within the folder it holds open.
    return reportDir(r) + QLatin1Char('/') + folderName(r) + QStringLiteral("_verify_") + stamp(r) + QStringLiteral("Z.pdf");
}

QString speed(const VerifyResult& r)
{
    // The rate counts the bytes really read, not the total of the record, over the whole run: 2500
    // ms become 2.5 seconds.
    return formatStoredRate(r.bytesRead, double(r.started.msecsTo(r.finished)) / 1000.0);
}

QString reportOutsideNote(const QString& path)
{
    return QStringLiteral("The verification report is saved outside the card folder so it does not disturb its ASC MHL "
                          "history: ")
        + path;
}

QString basis(const VerifyResult& r)
{
    // Two algorithms are joined as "A + B". A pending basis names none of them, as it has no
    // written record to compare with, and a basis that is neither pending nor "ascmhl" is
    // described as a checksum list.
    QStringList names;
    for (const QString& a : r.hashAlgorithms) names.append(HashAlgo::label(a));
    const QString algorithms = names.join(QStringLiteral(" + "));
    if (r.basis == BackupVerifier::pendingBasis) return QStringLiteral("the record of the unfinished generation is not written yet");
    if (r.basis == QStringLiteral("ascmhl"))
        return QStringLiteral("ASC MHL, ") + QString::number(r.generations)
            + (r.generations == 1 ? QStringLiteral(" generation, ") : QStringLiteral(" generations, ")) + algorithms;
    return QStringLiteral("checksum list, ") + algorithms;
}

namespace {

std::pair<QString, CardTone> filesVerdict(const VerifyResult& r);

} // namespace

std::pair<QString, CardTone> summary(const VerifyResult& r)
{
    auto verdict = filesVerdict(r);
    // A cancelled run keeps its own verdict, and a backup that is not incomplete needs no
    // addition.
    if (r.cancelled || !r.backup.incomplete()) return verdict;
    // The files that are there may all match, yet the folder is not a whole backup of the card:
    // the verdict begins with what the folder's own reports say of it.
    if (verdict.second == CardTone::ok) {
        // Only a good verdict is reworded: "all 12 files match" would sound like a whole backup,
        // so it becomes "The 12 files it holds match" and drops to a warning. Warnings and errors
        // keep their wording and tone and only gain the sentence in front.
        verdict.first = (r.ok == 1 ? QStringLiteral("The file it holds matches")
                                   : QStringLiteral("The ") + n(r.ok) + QStringLiteral(" files it holds match"))
            + QStringLiteral(" (") + basis(r) + QStringLiteral(")") + extraNote(r)
            + QStringLiteral(" \u2014 the card is not fully backed up in this folder.");
        verdict.second = CardTone::warning;
    }
    return {r.backup.text() + QLatin1Char(' ') + verdict.first, verdict.second};
}

namespace {

// The order of the cases matters: cancelled, nothing compared, clean, damaged history alone, then
// problems with files. Each later case relies on the earlier ones having returned.
std::pair<QString, CardTone> filesVerdict(const VerifyResult& r)
{
    // Comes first because the lists of a cancelled run cover only the files reached so far and
    // cannot support a verdict.
    if (r.cancelled)
        return {QStringLiteral("Verification cancelled after ") + n(r.checked) + QStringLiteral(" / ") + n(r.totalFiles)
                    + QLatin1Char(' ') + fileWord(r.totalFiles),
                CardTone::warning};
    if (r.nothingCompared) {
        const QString holds = r.extra.isEmpty()
            ? QString()
            : QStringLiteral(" while the card folder holds ") + n(r.extra.size()) + QLatin1Char(' ') + fileWord(r.extra.size());
        // With "ascmhl" and no readable generation the history itself is the reason, so the count
        // of files in the folder is left out; in the other two cases it shows that there were
        // files but no record naming them.
        const QString why = r.basis != QStringLiteral("ascmhl") ? QStringLiteral("the checksum lists name no file") + holds
            : r.generations == 0 ? QStringLiteral("the ASC MHL history has no readable generation")
                                 : QStringLiteral("the ASC MHL history names no file") + holds;
        return {QStringLiteral("Nothing was compared: ") + why
                    + QStringLiteral(" \u2014 the backup is not verified; details in the verification report."),
                CardTone::error};
    }
    if (cleanLists(r) && r.chainProblems.isEmpty()) {
        if (r.unfinished) {
            // With no match to report, the sentence about matching files would claim a proof of
            // zero files, so only the unfinished text is given.
            if (r.ok <= 0) return {unfinishedText + extraNote(r), CardTone::warning};
            return {unfinishedText + QStringLiteral(" The files with a written record match (") + n(r.ok)
                        + QStringLiteral(", ") + basis(r) + QStringLiteral(")") + extraNote(r) + QStringLiteral("."),
                    CardTone::warning};
        }
        // Reached only with clean file lists, an intact chain and a finished backup; this is the
        // one place where filesVerdict() gives the ok tone.
        return {QStringLiteral("Verified: ")
                    + (r.ok == 1 ? QStringLiteral("the file matches") : QStringLiteral("all ") + n(r.ok) + QStringLiteral(" files match"))
                    + QStringLiteral(" (") + basis(r) + QStringLiteral(")") + extraNote(r) + QStringLiteral("."),
                CardTone::ok};
    }
    QString text;
    // Since the clean case has returned, clean lists here mean that the chain problems are the
    // only trouble.
    if (cleanLists(r)) {
        // Every file matched what is left of a history that was changed or cut short: the record
        // itself cannot be trusted, so the backup is not proved.
        text = QStringLiteral("The ASC MHL history is damaged (") + n(r.chainProblems.size()) + QLatin1Char(' ')
            + Texts::plural(r.chainProblems.size(), QStringLiteral("problem"), QStringLiteral("problems"))
            + QStringLiteral(")") + extraNote(r)
            + QStringLiteral(" \u2014 the files cannot be proved against it; details in the verification report.");
        // The sentence above already says that the history is damaged, so that part is cut from
        // the tail; a vanished folder or an unfinished backup is still added.
        QString tail = problemTail(r);
        tail.remove(QStringLiteral(" The ASC MHL history is damaged."));
        return {text + tail, CardTone::error};
    }
    // As cleanLists() was false, three empty lists here leave failedAtCopy as the one that is not.
    // Otherwise the sentence counts the other three, zeros included: "Mismatch 2 files, missing 1,
    // unreadable 0".
    if (r.changed.isEmpty() && r.missing.isEmpty() && r.unreadable.isEmpty())
        text = QStringLiteral("Cannot verify: ") + n(r.failedAtCopy.size()) + QLatin1Char(' ') + fileWord(r.failedAtCopy.size())
            + QStringLiteral(" already failed during the copy and the record has no valid checksum") + extraNote(r)
            + QStringLiteral(" \u2014 details in the verification report.");
    else
        text = QStringLiteral("Mismatch ") + n(r.changed.size()) + QLatin1Char(' ') + fileWord(r.changed.size())
            + QStringLiteral(", missing ") + n(r.missing.size()) + QStringLiteral(", unreadable ") + n(r.unreadable.size())
            + extraNote(r) + QStringLiteral(" \u2014 details in the verification report.");
    return {text + problemTail(r), CardTone::error};
}

} // namespace

// Gives the badge's word and the CSS class that html() uses for both the badge and the verdict
// line. It follows the tone of summary(), so the badge and the verdict cannot disagree.
std::pair<QString, QString> badge(const VerifyResult& r)
{
    const CardTone tone = summary(r).second;
    if (tone == CardTone::ok) return {QStringLiteral("VERIFIED"), QStringLiteral("ok")};
    if (tone == CardTone::error)
        return {r.nothingCompared ? QStringLiteral("NOTHING COMPARED") : QStringLiteral("PROBLEMS FOUND"), QStringLiteral("bad")};
    // From here on the tone is a warning, and the cause has to be found again from the result.
    if (r.cancelled) return {QStringLiteral("CANCELLED"), QStringLiteral("warn")};
    // A backup both incomplete and unfinished is shown as unfinished, because that state has a
    // next step for the user: finishing the backup.
    if (r.backup.incomplete() && !r.unfinished) return {QStringLiteral("INCOMPLETE BACKUP"), QStringLiteral("warn")};
    return {QStringLiteral("UNFINISHED"), QStringLiteral("warn")};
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
    // filesVerdict() does not look at this list, so these files are mentioned here and not in its
    // sentence.
    if (!r.failedSuperseded.isEmpty())
        out.append(n(r.failedSuperseded.size()) + QLatin1Char(' ') + fileWord(r.failedSuperseded.size()) + QLatin1Char(' ')
                   + (r.failedSuperseded.size() == 1 ? QStringLiteral("has") : QStringLiteral("have"))
                   + QStringLiteral(" the record \"failed during the copy\" in the newest generation \u2014 verified "
                                    "against an older valid generation."));
    out += r.chainProblems;
    return out;
}

// Files that failed during the copy are left out: without a valid checksum the check proves
// nothing about them. VerifyJob saves a finding nobody asked for when this is above zero, so a
// change here also changes what is written to the disk.
int64_t damagedCopies(const VerifyResult& r)
{
    return r.changed.size() + r.missing.size() + r.unreadable.size();
}

QByteArray jsonData(const VerifyResult& r)
{
    namespace Key = VerificationRecord::Key;
    QJsonArray unreadable;
    // An unreadable file is stored as an object with path and error, unlike the other lists, which
    // are plain arrays of strings.
    for (const auto& u : r.unreadable) unreadable.append(QJsonObject{{Key::error, u.error}, {Key::path, u.path}});
    // backupEnded is null for a whole backup and a word otherwise. The success flag is stored as
    // computed now, and the times go through iso(), so they are in UTC.
    const QJsonObject o{
        {Key::backupEnded, r.backup.ended == BackupOutcome::Ended::whole ? QJsonValue(QJsonValue::Null)
                                                                          : QJsonValue(r.backup.endedWord())},
        {Key::basis, r.basis},
        {Key::cardFiles, r.backup.cardFiles},
        {Key::cardPath, r.cardPath},
        {Key::chainProblems, array(r.chainProblems)},
        {Key::changed, array(r.changed)},
        {Key::extra, array(r.extra)},
        {Key::failedAtCopy, array(r.failedAtCopy)},
        {Key::failedSuperseded, array(r.failedSuperseded)},
        {Key::finished, iso(r.finished)},
        {Key::generations, r.generations},
        {Key::hashAlgorithms, array(r.hashAlgorithms)},
        {Key::heldFiles, r.backup.heldFiles},
        {Key::missing, array(r.missing)},
        {Key::nothingCompared, r.nothingCompared},
        {Key::ok, r.ok},
        {Key::started, iso(r.started)},
        {Key::success, r.success()},
        {Key::tool, QStringLiteral("tarvo")},
        {Key::totalBytes, qint64(r.totalBytes)},
        {Key::totalFiles, r.totalFiles},
        {Key::unfinished, r.unfinished},
        {Key::unreadable, unreadable},
        {Key::version, version},
    };
    return Json::pretty(o);
}

Written write(const VerifyResult& r, bool pdf, const std::function<void(const QString&)>& log, const ReportPrinter* printer)
{
    // Callers have to check for cancellation first, as VerifyJob::run() does; otherwise this
    // surfaces as an error about the report.
    if (r.cancelled) throw TarvoError::failed(QStringLiteral("A cancelled verification writes no report."));
    // Inside the card folder the report folder is the card folder's own: a link standing there
    // would carry the report to wherever it points.
    Written w{htmlPath(r), jsonPath(r), r.reportInsideCard};
    // Both texts are complete before the folder is opened or made, so a failure while building
    // them leaves nothing on the disk.
    const QByteArray json = jsonData(r);
    const QByteArray page = html(r, false).toUtf8();
    const QString printPath = pdfPath(r);
    // The folder that takes the report folder (the card folder, or the folder above it when the
    // card's history does not leave a report folder inside it out) opened from its destination
    // root, as a backup's run opens a card folder (and made there when it is missing): a folder
    // that is a link or another mount, or a report folder that is, takes no report, and what is
    // written goes through the folder held open, never by a path that may lead elsewhere by then.
    const QString card = trimmedPath(r);
    // For "/disk/day/card" the root is "/disk" either way; the folder opened is "/disk/day/card"
    // for a report inside, or "/disk/day" for one beside the card folder.
    const CardFolder folder = r.reportInsideCard
        ? CardFolder::open(parentFolder(parentFolder(card)), card, true)
        : CardFolder::open(parentFolder(parentFolder(card)), parentFolder(card), true);
    IO::mkdirs(folder, Layout::reportDirName);
    const QString inReports = Layout::reportDirName + QLatin1Char('/');
    // JSON goes first. An error in either of these two writes leaves the function as an exception,
    // so the caller gets no paths, though a JSON already written stays when the page fails.
    IO::writeFileNew(folder, inReports + lastComponent(w.json), json);
    IO::writeFileNew(folder, inReports + lastComponent(w.html), page);
    const QString printName = inReports + lastComponent(printPath);
    // The PDF is made only when asked for, with a printer at hand, and when no file is found under
    // its name yet.
    if (pdf && printer && !IO::fileFacts(folder, printName)) {
        // Printed aside, then written through the folder as the other records are.
        try {
            // Prints a page built anew with the print styles, not the one saved above.
            IO::writeFileNew(folder, printName, printer->print(html(r, true), lastComponent(printPath), 60.0));
        } catch (const std::exception& e) {
            // A failed print is only logged: the JSON and the page are already saved, and their
            // paths are still returned.
            if (log) log(QStringLiteral("verify PDF ") + folderName(r) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
    return w;
}

QString html(const VerifyResult& r, bool forPrint, const QDateTime& now)
{
    // Already escaped here, so it is put into the heading as it is, while the verdict is plain
    // text and is escaped where it is inserted.
    const QString name = HTMLReport::escName(folderName(r));
    const QString verdict = summary(r).first;
    const auto [word, cls] = badge(r);
    const double seconds = double(r.started.msecsTo(r.finished)) / 1000.0;

    QString out = QStringLiteral("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                                 "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    // forPrint changes nothing but the styles; the content of the screen page and of the printed
    // one is the same.
    out += QStringLiteral("<title>Verification ") + HTMLReport::esc(Texts::isolated(folderName(r))) + QStringLiteral("</title>\n<style>\n")
        + HTMLReport::styles(forPrint) + QStringLiteral("\n</style></head><body><main>\n");
    out += QStringLiteral("<header><h1>Verification ") + name + QStringLiteral("</h1><span class=\"badge ") + cls
        + QStringLiteral("\">") + word + QStringLiteral("</span>\n<span class=\"sub\">")
        + HTMLReport::dateTime(r.started) + QStringLiteral(" \u2013 ") + HTMLReport::dateTime(r.finished)
        + QStringLiteral("</span></header>\n");
    out += QStringLiteral("<p class=\"") + cls + QStringLiteral("\">") + HTMLReport::esc(verdict) + QStringLiteral("</p>\n");
    for (const QString& w : warnings(r))
        out += QStringLiteral("<p class=\"warn\">") + HTMLReport::esc(w) + QStringLiteral("</p>\n");
    out += QStringLiteral("<div class=\"stats\">\n");
    out += stat(QString::number(r.totalFiles), QStringLiteral("files in the record"));
    out += stat(formatBytes(r.totalBytes), QStringLiteral("data"));
    out += stat(QString::number(r.ok), QStringLiteral("match"));
    out += stat(HTMLReport::esc(basis(r)), QStringLiteral("compared with"));
    out += stat(HTMLReport::duration(seconds), QStringLiteral("verification \u00b7 ") + speed(r));
    out += QStringLiteral("</div>\n");
    out += QStringLiteral("<p class=\"sub\">Folder: <span class=\"mono\">") + HTMLReport::escName(r.cardPath) + QStringLiteral("</span></p>\n");

    QStringList unreadable;
    // The path is isolated before the error is joined to it, so that a name in right-to-left
    // script does not reorder the message. The joined text is no longer a name, hence `false` for
    // section() below.
    for (const auto& u : r.unreadable) unreadable.append(Texts::isolated(u.path) + QStringLiteral(" \u2014 ") + u.error);
    out += section(QStringLiteral("bad"), QStringLiteral("Mismatch (the content differs from the record)"), r.changed);
    out += section(QStringLiteral("bad"), QStringLiteral("Missing"), r.missing);
    out += section(QStringLiteral("bad"), QStringLiteral("Unreadable"), unreadable, false);
    out += section(QStringLiteral("bad"), QStringLiteral("Failed already during the copy (no valid record)"), r.failedAtCopy);
    out += section(QStringLiteral("warn"),
                   QStringLiteral("The newest record failed during the copy (verified against an older generation)"),
                   r.failedSuperseded);
    out += section(QStringLiteral("warn"),
                   r.basis == QStringLiteral("ascmhl") ? QStringLiteral("Extra (not in the MHL)")
                                                       : QStringLiteral("Extra (not in the checksum list)"),
                   r.extra);
    out += section(QStringLiteral("warn"), QStringLiteral("ASC MHL chain"), r.chainProblems, false);
    // `now` is the time the page is made, apart from the start and finish shown in the header.
    out += QStringLiteral("<footer>Kestrix ") + HTMLReport::esc(version) + QStringLiteral(" \u00b7 verification report \u00b7 ")
        + HTMLReport::dateTime(now) + QStringLiteral("</footer></main></body></html>\n");
    return out;
}

QString cliSummary(const VerifyResult& r, double seconds)
{
    // A cancelled run takes the sentence of summary(), since a line starting with "Verified" would
    // claim too much.
    if (r.cancelled) return summary(r).first;
    // Counts the files that matched or differed. With 98 matches, 2 mismatches and 1 missing file
    // the line says 100 files; the missing one appears only among the problems.
    const int64_t read = r.ok + r.changed.size();
    const QString head = QStringLiteral("Verified ") + n(read) + QLatin1Char(' ') + fileWord(read) + QStringLiteral(" (")
        + formatBytesShort(r.bytesRead) + QStringLiteral(") in ") + Texts::clock(seconds) + QStringLiteral(" (")
        + formatRate(r.bytesRead, seconds)
        + QStringLiteral(")");
    // Unfinished is tested before incomplete, in the same order of preference as badge().
    if (r.success() && r.unfinished) return head + QStringLiteral(" \u2014 BACKUP UNFINISHED: ") + unfinishedText;
    if (r.success() && r.backup.incomplete()) return head + QStringLiteral(" \u2014 BACKUP INCOMPLETE: ") + r.backup.text();
    if (r.success()) return head + QStringLiteral(" \u2014 all OK.");
    // The counts are printed even when they are zero, so the line keeps one shape for whatever
    // problem was found.
    QString out = head + QStringLiteral(" \u2014 PROBLEMS FOUND: mismatch ") + n(r.changed.size()) + QStringLiteral(", missing ")
        + n(r.missing.size()) + QStringLiteral(", unreadable ") + n(r.unreadable.size())
        + QStringLiteral(", failed during the copy ") + n(r.failedAtCopy.size()) + QStringLiteral(", extra ")
        + n(r.extra.size()) + QStringLiteral(".");
    if (r.nothingCompared) out += QStringLiteral(" Nothing was compared.");
    if (!r.chainProblems.isEmpty()) out += QStringLiteral(" The ASC MHL history is damaged.");
    return out;
}

// One line per finding, the tag first and the path or message after it, with no escaping or
// isolation. A result with all these lists empty gives no lines.
QStringList machineLines(const VerifyResult& r)
{
    QStringList out;
    // Padding only adds spaces and never cuts a tag, so each width has to exceed its tag's length
    // to keep a gap: "MISSING" (7) is filled to 10, while "FAILED-SUPERSEDED" (17) needs 19.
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
