/*
 * Turns the result of a verification into one HTML page, built as a single string from top to
 * bottom: header with badge, verdict and warnings, figures, then the lists of files with findings.
 * html() only adds the current time and hands over to the static render(), which reads no clock
 * itself. Verdict, badge, warnings and speed come from VerifyReport, styles and date formats from
 * HTMLReport. Text is escaped at the point where it enters the markup, either in render() or in
 * section().
 */
#include "reports/VerifyReportPage.h"

#include "foundation/IO.h"
#include "reports/HTMLReport.h"

namespace tarvo {

namespace {

using HTMLReport::esc;

// Value and label go into the markup as they are, so free text must be escaped by the caller, as
// render() does with the basis.
QString stat(const QString& value, const QString& label)
{
    return QStringLiteral("<div class=\"stat\"><b>") + value + QStringLiteral("</b><span>") + label
        + QStringLiteral("</span></div>\n");
}

// An empty list gives no heading at all, so the page shows only what was found. Three entries
// under "Missing" give the heading "Missing (3)". Title and entries are escaped here and must
// arrive as plain text; cls is inserted unchanged.
QString section(const QString& cls, const QString& title, const QStringList& entries)
{
    if (entries.isEmpty()) return QString();
    QString out = QStringLiteral("<h2 class=\"") + cls + QStringLiteral("\">") + esc(title) + QStringLiteral(" (")
        + QString::number(entries.size()) + QStringLiteral(")</h2><div class=\"panel\"><table>\n");
    for (const QString& e : entries)
        out += QStringLiteral("<tr><td class=\"mono wrap\">") + esc(e) + QStringLiteral("</td></tr>\n");
    return out + QStringLiteral("</table></div>\n");
}

} // namespace

QString VerifyReportPage::html(const VerifyResult& result, bool forPrint) const
{
    return render(result, forPrint, QDateTime::currentDateTime());
}

QString VerifyReportPage::render(const VerifyResult& r, bool forPrint, const QDateTime& now)
{
    // Escaped once here, since it is used in both the title and the heading.
    const QString name = esc(VerifyReport::folderName(r));
    const auto [verdict, tone] = VerifyReport::summary(r);
    const auto [word, cls] = VerifyReport::badge(r);
    // Milliseconds to seconds with the fraction kept: 90500 ms become 90.5. If either time is
    // invalid, msecsTo gives 0.
    const double seconds = double(r.started.msecsTo(r.finished)) / 1000.0;

    QString out = QStringLiteral("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                                 "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    // The only use of forPrint: print and screen differ in their styles, not in their content.
    out += QStringLiteral("<title>Verification ") + name + QStringLiteral("</title>\n<style>\n")
        + HTMLReport::styles(forPrint) + QStringLiteral("\n</style></head><body><main>\n");
    out += QStringLiteral("<header><h1>Verification ") + name + QStringLiteral("</h1><span class=\"badge ") + cls
        + QStringLiteral("\">") + word + QStringLiteral("</span>\n<span class=\"sub\">")
        + HTMLReport::dateTime(r.started) + QStringLiteral(" \u2013 ") + HTMLReport::dateTime(r.finished)
        + QStringLiteral("</span></header>\n");
    out += QStringLiteral("<p class=\"") + cls + QStringLiteral("\">") + esc(verdict) + QStringLiteral("</p>\n");
    for (const QString& w : VerifyReport::warnings(r))
        out += QStringLiteral("<p class=\"warn\">") + esc(w) + QStringLiteral("</p>\n");
    out += QStringLiteral("<div class=\"stats\">\n");
    out += stat(QString::number(r.totalFiles), QStringLiteral("files in the record"));
    out += stat(formatBytes(r.totalBytes), QStringLiteral("data"));
    out += stat(QString::number(r.ok), QStringLiteral("match"));
    out += stat(esc(VerifyReport::basis(r)), QStringLiteral("compared with"));
    out += stat(HTMLReport::duration(seconds), QStringLiteral("verification \u00b7 ") + VerifyReport::speed(r));
    out += QStringLiteral("</div>\n");
    out += QStringLiteral("<p class=\"sub\">Folder: <span class=\"mono\">") + esc(r.cardPath) + QStringLiteral("</span></p>\n");

    QStringList unreadable;
    // Joined as plain text, path first and then the error; section() escapes the whole entry.
    for (const auto& u : r.unreadable) unreadable.append(u.path + QStringLiteral(" \u2014 ") + u.error);
    out += section(QStringLiteral("bad"), QStringLiteral("Mismatch (the content differs from the record)"), r.changed);
    out += section(QStringLiteral("bad"), QStringLiteral("Missing"), r.missing);
    out += section(QStringLiteral("bad"), QStringLiteral("Unreadable"), unreadable);
    out += section(QStringLiteral("bad"), QStringLiteral("Failed already during the copy (no valid record)"), r.failedAtCopy);
    out += section(QStringLiteral("warn"),
                   QStringLiteral("The newest record failed during the copy (verified against an older generation)"),
                   r.failedSuperseded);
    // Only the basis "ascmhl" speaks of the MHL; every other value gets the checksum list wording.
    out += section(QStringLiteral("warn"),
                   r.basis == QStringLiteral("ascmhl") ? QStringLiteral("Extra (not in the MHL)")
                                                       : QStringLiteral("Extra (not in the checksum list)"),
                   r.extra);
    out += section(QStringLiteral("warn"), QStringLiteral("ASC MHL chain"), r.chainProblems);
    out += QStringLiteral("<footer>Kestrix ") + esc(VerifyReport::version) + QStringLiteral(" \u00b7 verification report \u00b7 ")
        + HTMLReport::dateTime(now) + QStringLiteral("</footer></main></body></html>\n");
    Q_UNUSED(tone);
    return out;
}

} // namespace tarvo
