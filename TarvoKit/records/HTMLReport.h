#pragma once
// The human-readable report of one card backup: a single self-contained HTML page (its own style
// sheet, pictures as base64 "data:" URIs, no script, no outside file or URL), plus the helpers that
// every HTML report of the system shares: escaping, the style sheet, date and duration texts.
//
// Every text taken from a record passes through esc, which escapes UTF-16 code unit by code unit,
// so no combination of characters (a quote followed by a combining accent, say) can slip through.

#include "records/Report.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tarvo {
namespace HTMLReport {

// The whole page of the report; forPrint gives the always-light page that is printed to PDF, with
// the file list unfolded. The footer shows the current time.
QString render(const TarvoReport& report, bool forPrint);
// The same with the footer time given.
QString render(const TarvoReport& report, bool forPrint, const QDateTime& now);

// The printed list of all files: one line of monospaced text per file (more when its path is
// longer than the file column), its columns lined up by spaces. A path's control characters are
// its pictures, tab and line feed among them: a file's line stays one line. Each line is a row of spans of
// text, each in one tone; the states of a file that read alike share one span.
struct PrintedList {
    enum class Tone { plain, ok, bad, warn };
    struct Span {
        QString text;
        Tone tone = Tone::plain;
        // A path that could turn the direction of the rest of its line: set apart (bdi in HTML).
        bool isolated = false;
        // The spaces that bring a file's name to the file column's width, right after the name on
        // the file's last line (empty when the name fills the column): the columns begin after
        // it. A printer that draws the columns at one place on every line, as a table does, leaves
        // it out (a name of wide letters is wider than its count of characters).
        bool fill = false;
    };
    using Line = QList<Span>;
    // "All files (<n>)".
    QString title;
    // The column heading.
    QString heading;
    // The file column's width in characters: the heading's other columns begin there.
    qsizetype fileWidth = 0;
    // Per file, its lines.
    QList<QList<Line>> rows;
};
PrintedList printedList(const TarvoReport& report);

// A card whose list is longer than this many files is printed in two (printInTwo): the web
// engine's print costs about the same for every page, and the list is nearly all of the pages.
inline constexpr qsizetype printListApartFrom = 400;
// The print page of a card of many files, in two: the page without its file list and what follows
// it (the web engine prints that), and the list with the lines after it (the printer writes those
// pages itself, after the page's). Nothing when the list is short: the whole page is printed then.
struct PrintInTwo {
    // The page ends with an empty element named listStart (and a link to it, so that the web
    // engine's print keeps it as a named destination): where it lands on the printed page is
    // where the list goes on.
    QString page;
    PrintedList list;
    // "Skipped system files: …", plain text; empty when none was skipped.
    QString skipped;
    // The footer's line, plain text.
    QString footer;
};
std::optional<PrintInTwo> printInTwo(const TarvoReport& report, const QDateTime& now);
// The name of the place where the list goes on, at the end of a PrintInTwo's page.
inline constexpr char printListStart[] = "kestrix-list-start";

// The clip pictures a page made by render holds, put back into those clips of the report that
// have none: the JSON report never keeps them, the HTML report written beside it does. A clip
// takes the pictures of the page's clip row that names the same clip path; a page that is not
// such a report gives nothing.
void takeThumbnails(TarvoReport& report, const QString& html);

// "&" "<" ">" and the double quote as entities; a control character other than tab, line feed and
// carriage return as its visible picture (Texts::withControlsDrawn); every other character
// unchanged.
QString esc(const QString& text);
// A name (of a file, folder, card, volume, clip…) escaped and isolated in a bdi element, so that
// right-to-left letters or direction controls in it cannot turn the page's own words around.
QString escName(const QString& name);
// Each name as escName, joined by ", ".
QString escNames(const QStringList& names);
// The style sheet placed between the style tags.
QString styles(bool forPrint);
// "Mar 5, 2026 14:07:09" in this computer's time zone.
QString dateTime(const QDateTime& date);
// Rounded seconds as "m:ss", or "h:mm:ss" from one hour on.
QString duration(double seconds);

// The verification method as the destinations table shows it (not escaped).
QString methodLabel(const std::optional<QString>& method);
// The CSS class of a clip's proxy cell and its label.
std::pair<QString, QString> proxyLabel(const ClipEntry& entry);
// The content of the FPS cell, escaped.
QString fpsCell(const std::optional<ClipInfo>& info);
// The proxy cell: the label, linked to the proxy when one was made.
QString proxyCell(const ClipEntry& entry, const QString& label);
// "verified", "written", "FAILED", "pending"; other texts unchanged (not escaped).
QString stateLabel(const QString& state);

} // namespace HTMLReport
} // namespace tarvo
