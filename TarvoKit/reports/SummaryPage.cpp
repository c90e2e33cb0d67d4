// The summary page: one self-contained HTML page over many cards — header, figures, a table per
// shooting day, per card and per copy, and the warnings. Every text from the data is escaped.

#include "reports/SummaryReport.h"

#include "records/HTMLReport.h"

#include "foundation/IO.h"
#include "foundation/Product.h"

namespace tarvo::SummaryReport {

namespace {

using HTMLReport::esc;
using HTMLReport::escName;
using HTMLReport::escNames;

const QString kDash = QStringLiteral("—");
// These seven headings are shared by the day and card tables, so both must write their cells in
// this order: clips, files, data, duration, first slate, last slate, cameras. A column added here
// needs a cell in each row of both tables, the total row included.
const QString kHeads = QStringLiteral(
    "<th class=\"num\">Clips</th><th class=\"num\">Files</th><th class=\"num\">Data</th><th class=\"num\">Duration</th>"
    "<th>First slate</th><th>Last slate</th><th>Cameras</th>");

QString num(int64_t n)
{
    return QString::number(n);
}

QString plural(int64_t n, const QString& one, const QString& many)
{
    // Zero takes the plural form, as in "0 cards".
    return n == 1 ? one : many;
}

QString durationCell(double seconds)
{
    // A sum of zero means no clip length is known or there are no clips, so the tables show a dash
    // instead of a zero duration.
    return seconds > 0 ? HTMLReport::duration(seconds) : kDash;
}

QString camerasCell(const QStringList& cameras)
{
    return QStringLiteral("<td class=\"wrap\">") + (cameras.isEmpty() ? esc(kDash) : escNames(cameras))
        + QStringLiteral("</td>");
}

// Collects the distinct project names in card order. The history entry is asked only when the
// record is absent or gives no project.
QStringList projects(const SummaryModel& model)
{
    QStringList out, lower;
    for (const SummaryCard& card : model.cards) {
        std::optional<QString> p;
        if (card.record) p = card.record->project();
        if (!p && card.entry) p = card.entry->project;
        if (!p) continue;
        const QString t = trimSpacesTabs(*p);
        // Names are compared trimmed and in lower case, while the first spelling met is the one
        // shown: "Harbour" followed by " harbour " yields just "Harbour".
        if (t.isEmpty() || lower.contains(t.toLower())) continue;
        out << t;
        lower << t.toLower();
    }
    return out;
}

// Builds the page heading with the period, the overall badge, the list of days and the project
// names. It relies on days being in ascending order, as SummaryModel::days returns them, because
// the first and last entries are taken as the ends of the period.
QString header(const SummaryModel& model, const QList<SummaryGroup>& days)
{
    QString period;
    if (days.size() == 1) period = escName(days.first().date);
    if (days.size() >= 2) period = escName(days.first().date) + QStringLiteral(" – ") + escName(days.last().date);
    const SummaryGroup all = model.total();
    // The check for an empty model is needed because 0 verified cards out of 0 would otherwise
    // count as all verified.
    const bool ok = !model.cards.isEmpty() && all.verifiedCards() == model.cards.size();
    QStringList dates;
    for (const SummaryGroup& d : days) dates << d.date;
    QString h = QStringLiteral("<header><h1>Summary report") + (period.isEmpty() ? QString() : QStringLiteral(" — ") + period)
        + QStringLiteral("</h1><span class=\"badge ") + (ok ? QStringLiteral("ok") : QStringLiteral("warn")) + QStringLiteral("\">")
        + (ok ? QStringLiteral("ALL VERIFIED") : QStringLiteral("NEEDS ATTENTION")) + QStringLiteral("</span>\n")
        + QStringLiteral("<span class=\"sub\">Shooting ") + plural(days.size(), QStringLiteral("day"), QStringLiteral("days"))
        + QStringLiteral(": ") + escNames(dates) + QStringLiteral("</span>");
    const QStringList names = projects(model);
    if (!names.isEmpty())
        h += QStringLiteral("<span class=\"sub\">") + plural(names.size(), QStringLiteral("Project"), QStringLiteral("Projects"))
            + QStringLiteral(": ") + escNames(names) + QStringLiteral("</span>");
    // The stats block is opened here and closed in figures, so the output of figures has to follow
    // directly.
    return h + QStringLiteral("</header>\n<div class=\"stats\">\n");
}

QString figures(const SummaryModel& model, const QList<SummaryGroup>& days)
{
    const SummaryGroup all = model.total();
    const int64_t cards = model.cards.size();
    // Value and label go into the markup as they stand, so callers may pass only numbers,
    // formatted sizes or durations and fixed words, not text from the data.
    const auto stat = [](const QString& value, const QString& label) {
        return QStringLiteral("<div class=\"stat\"><b>") + value + QStringLiteral("</b><span>") + label + QStringLiteral("</span></div>\n");
    };
    // The closing div at the end of this chain ends the stats block that header opened.
    QString h = stat(num(cards), plural(cards, QStringLiteral("card"), QStringLiteral("cards")))
        + stat(num(days.size()), QStringLiteral("shooting ") + plural(days.size(), QStringLiteral("day"), QStringLiteral("days")))
        + stat(num(all.clipCount()), QStringLiteral("clips")) + stat(num(all.files()), QStringLiteral("files"))
        + stat(formatBytes(all.bytes()), QStringLiteral("data")) + stat(HTMLReport::duration(all.seconds()), QStringLiteral("duration"))
        + stat(num(all.verifiedCards()) + QStringLiteral(" / ") + num(cards), QStringLiteral("verified cards"))
        + QStringLiteral("</div>\n");
    // Cards without a report still add files and bytes from their history entry but no clips and
    // no duration, so the totals above do not all cover the same cards. This line tells the reader
    // so.
    const int64_t missing = all.withoutReport();
    if (missing > 0)
        h += QStringLiteral("<p class=\"sub warn\">") + num(missing) + u' '
            + plural(missing, QStringLiteral("card has"), QStringLiteral("cards have"))
            + QStringLiteral(" no report available: files and size per the history, clips and duration without them.</p>\n");
    return h;
}

QString daysTable(const QList<SummaryGroup>& days)
{
    QString h = QStringLiteral("\n<h2>Shooting days</h2><div class=\"panel\"><table>\n<tr><th>Day</th><th class=\"num\">Cards</th>")
        + kHeads + QStringLiteral("</tr>\n");
    // One row per day: two cells of its own, then the seven that kHeads announces.
    for (const SummaryGroup& d : days) {
        h += QStringLiteral("<tr><td class=\"nw\">") + escName(d.date) + QStringLiteral("</td><td class=\"num\">") + num(d.cards.size())
            + QStringLiteral("</td><td class=\"num\">") + num(d.clipCount()) + QStringLiteral("</td><td class=\"num\">")
            + num(d.files()) + QStringLiteral("</td><td class=\"num nw\">") + formatBytes(d.bytes())
            + QStringLiteral("</td><td class=\"num\">") + durationCell(d.seconds()) + QStringLiteral("</td>")
            + clapCell(d.first(), false) + clapCell(d.last(), false) + camerasCell(d.cameras()) + QStringLiteral("</tr>\n");
    }
    return h + QStringLiteral("</table></div>\n");
}

// One row per card in model order, then a total row. Each row has eleven cells: card, day, the
// seven of kHeads, verification and data source.
QString cardsTable(const SummaryModel& model, const QList<SummaryGroup>& days)
{
    QString h = QStringLiteral("\n<h2>Cards</h2><div class=\"panel\"><table>\n<tr><th>Card</th><th>Day</th>") + kHeads
        + QStringLiteral("<th>Verification</th><th>Data from</th></tr>\n");
    for (const SummaryCard& c : model.cards) {
        h += QStringLiteral("<tr><td class=\"nw\"><b>") + escName(c.name) + QStringLiteral("</b></td><td class=\"nw\">") + escName(c.date)
            + QStringLiteral("</td>");
        // Both branches write six cells, from clips to last slate, so that the columns stay
        // aligned. Without a report the clip count would come out as 0, which reads as an empty
        // card; a dash marks it as unknown, while files and size still come from the history
        // entry.
        if (c.hasReport())
            h += QStringLiteral("<td class=\"num\">") + num(c.clipCount()) + QStringLiteral("</td><td class=\"num\">") + num(c.files())
                + QStringLiteral("</td><td class=\"num nw\">") + formatBytes(c.bytes()) + QStringLiteral("</td><td class=\"num\">")
                + durationCell(c.seconds()) + QStringLiteral("</td>") + clapCell(c.first(), false) + clapCell(c.last(), false);
        else
            h += QStringLiteral("<td class=\"num muted\">—</td><td class=\"num\">") + num(c.files())
                + QStringLiteral("</td><td class=\"num nw\">") + formatBytes(c.bytes())
                + QStringLiteral("</td><td class=\"num muted\">—</td><td class=\"muted\">—</td><td class=\"muted\">—</td>");
        // The class and the text from state are inserted unchanged, so both have to be ready for
        // HTML.
        const auto [stateClass, stateText] = state(c);
        h += camerasCell(c.cameras()) + QStringLiteral("<td class=\"") + stateClass + QStringLiteral("\">") + stateText
            + QStringLiteral("</td>");
        // Each case also closes the table row. A new SummarySource value needs its own case here,
        // or its rows would lack the last cell and the closing tag.
        switch (c.source) {
        case SummarySource::destination: h += QStringLiteral("<td class=\"\">from the disk</td></tr>\n"); break;
        case SummarySource::localCopy: h += QStringLiteral("<td class=\"muted\">report copy on this computer</td></tr>\n"); break;
        case SummarySource::none: h += QStringLiteral("<td class=\"warn\">report not available</td></tr>\n"); break;
        }
    }
    const SummaryGroup all = model.total();
    // One call yields both ends over all cards; asking the total group for first and last
    // separately would go through all the clips twice.
    const auto [first, last] = ClapSet::of(model.cards);
    // The slate cells get true only when the cards span two or more days; the day and card rows
    // above pass false. The last cell stays empty because a data source has no total.
    h += QStringLiteral("<tr><td class=\"nw\"><b>Total</b></td><td class=\"nw\">") + num(days.size()) + u' '
        + plural(days.size(), QStringLiteral("day"), QStringLiteral("days")) + QStringLiteral("</td><td class=\"num\">")
        + num(all.clipCount()) + QStringLiteral("</td><td class=\"num\">") + num(all.files())
        + QStringLiteral("</td><td class=\"num nw\">") + formatBytes(all.bytes()) + QStringLiteral("</td><td class=\"num\">")
        + durationCell(all.seconds()) + QStringLiteral("</td>") + clapCell(first, days.size() >= 2)
        + clapCell(last, days.size() >= 2) + camerasCell(all.cameras()) + QStringLiteral("<td>") + num(all.verifiedCards())
        + QStringLiteral(" / ") + num(model.cards.size()) + QStringLiteral(" verified</td><td></td></tr>\n</table></div>\n");
    return h;
}

// One row per copy. The card name on the left and the local report copy on the right belong to the
// card, so they are written once and span its rows.
QString copiesTable(const SummaryModel& model)
{
    QString h = QStringLiteral("\n<h2>Where everything is backed up</h2><div class=\"panel\"><table>\n"
                               "<tr><th>Card</th><th>Disk</th><th>Path</th><th>Disk connected</th><th>Verified</th>"
                               "<th>Report copy on this computer</th></tr>\n");
    for (const SummaryCard& c : model.cards) {
        // At least one row is kept, so that a card without known copies still appears. Three
        // copies give three rows with a rowspan of 3 on the outer cells; a single row needs no
        // rowspan.
        const qsizetype rows = std::max<qsizetype>(c.copies.size(), 1);
        const QString span = rows >= 2 ? QStringLiteral(" rowspan=\"") + num(rows) + u'"' : QString();
        for (qsizetype i = 0; i < rows; ++i) {
            h += QStringLiteral("<tr>");
            if (i == 0)
                h += QStringLiteral("<td") + span + QStringLiteral("><b>") + escName(c.name) + QStringLiteral("</b><div class=\"note\">")
                    + escName(c.date) + QStringLiteral("</div></td>");
            // The one cell spans the four columns Disk, Path, Disk connected and Verified, so the
            // report copy cell still lands in the sixth column. In this case rows is 1, and
            // c.copies is not indexed.
            if (c.copies.isEmpty()) {
                h += QStringLiteral("<td colspan=\"4\" class=\"muted\">the backup's destinations are not known</td>");
            } else {
                const SummaryCopy& copy = c.copies[i];
                // Verified has three states: an empty optional equals neither true nor false, so
                // both tests below fail and "unknown" stays.
                QString vClass = QStringLiteral("muted"), vText = QStringLiteral("unknown");
                if (copy.verified == true) vClass = QStringLiteral("ok"), vText = QStringLiteral("yes");
                if (copy.verified == false) vClass = QStringLiteral("warn"), vText = QStringLiteral("no");
                // Has to follow the two tests above, since it overrides their class. Only the
                // class changes; the word still comes from copy.verified.
                if (copy.damagedLater || copy.failedAtBackup) vClass = QStringLiteral("bad");
                // The disk is its mount point, kept on one line: a break inside it ("/media/root/FLOWDST"
                // over "1") would name another disk.
                h += QStringLiteral("<td class=\"mono disk\">") + escName(copy.root) + QStringLiteral("</td><td class=\"mono\">")
                    + escName(copy.cardPath) + QStringLiteral("</td><td class=\"")
                    + (copy.connected ? QStringLiteral("ok\">yes") : QStringLiteral("muted\">not connected"))
                    + QStringLiteral("</td><td class=\"") + vClass + QStringLiteral("\">") + vText
                    + (copy.basis.isEmpty() ? QString() : QStringLiteral(" <span class=\"note\">(") + copy.basis + QStringLiteral(")</span>"))
                    + QStringLiteral("</td>");
            }
            // Written after the copy cells because it is the last column, and only in the first
            // row, since the rowspan covers the others. A second one further down would push those
            // rows one column too wide.
            if (i == 0)
                h += QStringLiteral("<td") + span + QStringLiteral(" class=\"mono\">")
                    + (c.localCopy ? escName(*c.localCopy) : QStringLiteral("<span class=\"muted\">none</span>")) + QStringLiteral("</td>");
            h += QStringLiteral("</tr>\n");
        }
    }
    return h + QStringLiteral("</table></div>\n");
}

// Returns nothing at all when there are no notes, so the page then has no warnings heading. The
// count in the heading and the rows come from the same list.
QString warnings(const SummaryModel& model)
{
    const QList<Note> list = notes(model, true);
    if (list.isEmpty()) return {};
    QString h = QStringLiteral("\n<h2 class=\"warn\">Warnings (") + num(list.size())
        + QStringLiteral(")</h2><div class=\"panel\"><table>\n");
    // The card and text of a note are inserted without escaping here, so notes has to deliver them
    // as finished HTML.
    for (const Note& n : list)
        h += QStringLiteral("<tr><td>") + n.card + QStringLiteral("</td><td class=\"")
            + (n.bad ? QStringLiteral("err") : QStringLiteral("warn wrap")) + QStringLiteral("\">") + n.text
            + QStringLiteral("</td></tr>\n");
    return h + QStringLiteral("</table></div>\n");
}

} // namespace

// Puts the whole page together as one string and writes no file. The styles are embedded, and the
// creation time comes from the caller instead of being read from the clock, so the same model and
// arguments describe the same moment in both the screen and the print version.
QString html(const SummaryModel& model, bool forPrint, const std::optional<QString>& pdfName, const QDateTime& created)
{
    // Grouped once and handed to each section that needs it, so the heading, the figures and the
    // tables agree on the days.
    const QList<SummaryGroup> days = model.days();
    QString h = QStringLiteral("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                               "content=\"width=device-width, initial-scale=1\">\n<title>Summary report</title>\n<style>\n")
        + HTMLReport::styles(forPrint) + QStringLiteral("\n</style></head><body><main>\n");
    // The link is left out of the print version, and also when the caller names no PDF.
    if (!forPrint && pdfName)
        h += QStringLiteral("<p class=\"sub\"><a href=\"") + esc(*pdfName) + QStringLiteral("\">PDF</a></p>\n");
    // The order matters for the markup as well as for reading: header leaves the stats block open
    // and figures closes it, so nothing may be placed between the two.
    h += header(model, days) + figures(model, days) + daysTable(days) + cardsTable(model, days);
    h += QStringLiteral("<p class=\"sub\">Slate = the start of the first and the last recorded clip (ordered by the record "
                        "time from the camera metadata, otherwise by the clip number); time = the clip's start timecode, "
                        "time-of-day TC on an ALEXA. Duration = the sum of the clip lengths.</p>\n");
    // Warnings come last and may be an empty string, in which case the footer follows the copies
    // table.
    h += copiesTable(model) + warnings(model);
    h += QStringLiteral("<footer>") + Product::name + u' ' + esc(TarvoVersion::string) + QStringLiteral(" · summary report · ")
        + HTMLReport::dateTime(created) + QStringLiteral("</footer></main></body></html>\n");
    return h;
}

} // namespace tarvo::SummaryReport
