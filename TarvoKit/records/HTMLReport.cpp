/*
 * Turns a backup report into one self-contained HTML page, held in a single string. render passes
 * that string through the append functions in page order: verdict and head, figures, destinations,
 * notes, clips, then the list of files and the footer. Text from the report goes through esc or
 * escName on its way into markup, while helpers such as tile take ready markup. For paper the file
 * list is first laid out as text by printedList, which printInTwo hands over beside the page
 * instead of inside it. takeThumbnails goes the other way and reads pictures back out of a
 * finished page, so it depends on the exact markup appendClips writes.
 */
#include "records/HTMLReport.h"


#include "platform/PathText.h"

#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "foundation/Product.h"
#include "foundation/Texts.h"
#include "foundation/Timecode.h"
#include "foundation/VerifyMessages.h"
#include "media/LighterSource.h"
#include "media/LutChoice.h"
#include "media/Luts.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo {
namespace HTMLReport {

namespace {

// Stands in a cell whose value is unknown or does not apply; it needs no escaping in HTML.
const QString kDash = QStringLiteral("—");

// Plain digits with no group separators, whatever the system's locale.
QString num(int64_t n)
{
    return QString::number(n);
}

// The last component of a path, as a file manager names it: a trailing slash does not make it
// empty ("/mnt/d1/" gives "d1"), and the root folder stays "/".
QString lastComponent(const QString& path)
{
    const QString trimmed = trimmingTrailingSlash(path);
    // The root is tested first because section() would give an empty string for "/". A name
    // without a slash comes back whole.
    return trimmed == QLatin1String("/") ? trimmed : trimmed.section(u'/', -1);
}

// The picture travels inside the page, so the report needs no image files beside it. The base64
// alphabet has no character that needs escaping in an attribute. takeThumbnails looks for this
// very prefix.
QString base64Jpeg(const QByteArray& jpeg)
{
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
}

// Seconds between two dates, 0 when either is unknown.
double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    if (!from.isValid() || !to.isValid())
        return 0;
    // Negative when the second date is the earlier one; callers pass the result through clampTime.
    return double(from.msecsTo(to)) / 1000.0;
}

// NaN is tested by itself because a comparison with it is false, so "< 0" alone would let it
// through. A pause longer than the measured time, such as 10 s less 12 s, gives 0 instead of -2.
double clampTime(double seconds)
{
    return (std::isnan(seconds) || seconds < 0) ? 0 : seconds;
}

// The two rates are compared as numbers, with a tolerance that absorbs rounding: 23.976 against
// 24000/1001 differs by about 0.00002 and counts as equal, 23.976 against 24 differs by 0.024 and
// does not. A rate that gives no number counts as no difference.
bool ratesDiffer(const ClipInfo& info)
{
    const auto capture = Timecode::fps(info.captureFrameRate);
    const auto playback = Timecode::fps(info.frameRate);
    return capture && playback && std::fabs(*capture - *playback) > 0.001;
}

// The raw format's name, then the codec. Plain video adds no word of its own, so its codec stands
// alone. The result is not escaped yet; appendClips does that.
QString formatText(const ClipEntry& entry)
{
    QStringList words;
    switch (entry.clip.format) {
    case ClipFormat::video: break;
    case ClipFormat::braw: words << QStringLiteral("Blackmagic RAW"); break;
    case ClipFormat::r3d: words << QStringLiteral("RED R3D"); break;
    case ClipFormat::arriraw: words << QStringLiteral("ARRIRAW"); break;
    case ClipFormat::canonRaw: words << QStringLiteral("Canon RAW"); break;
    case ClipFormat::unknown: words << QStringLiteral("?"); break;
    }
    // A codec that reads exactly like the format's name is not printed twice.
    if (entry.info && entry.info->codec && !words.contains(*entry.info->codec))
        words << *entry.info->codec;
    return words.join(QStringLiteral(" · "));
}

// The lines under a clip's path, as ready markup: first what went wrong, in one red line, then the
// proxy note when the original is lighter, then the LUT. An empty string means there is nothing to
// tell.
QString clipNotes(const ClipEntry& entry)
{
    QString out;
    const bool lighter = entry.originalLighter();
    QStringList problems;
    if (entry.probeError)
        problems << *entry.probeError;
    // A proxy note is a problem only when the original is not the lighter one; otherwise it is
    // printed below as a neutral note. A note that repeats the probe error word for word is
    // dropped, so the same sentence does not appear twice.
    if (entry.proxyNote && !lighter && !(problems.size() == 1 && problems.front() == *entry.proxyNote))
        problems << *entry.proxyNote;
    if (!problems.isEmpty()) {
        const QString text = problems.join(QStringLiteral(" · "));
        // A single empty message joins to an empty text, which must not leave an empty red line.
        if (!text.isEmpty())
            out += QStringLiteral("<div class=\"path err\">") + esc(text) + QStringLiteral("</div>");
    }
    if (lighter && entry.proxyNote)
        out += QStringLiteral("<div class=\"note\">") + esc(*entry.proxyNote) + QStringLiteral("</div>");
    if (entry.lut) {
        const LutUse& lut = *entry.lut;
        if (lut.source == QLatin1String("none")) {
            // The absence of a LUT is explained only when the reason is something other than the
            // settings having it off.
            if (!LutUse::isOffInSettings(lut.reason))
                out += QStringLiteral("<div class=\"note\">LUT: no LUT (") + esc(lut.reason) + QStringLiteral(")</div>");
        } else {
            out += QStringLiteral("<div class=\"note\">LUT: ") + escName(lut.name) + QStringLiteral(" (")
                + esc(lut.reason) + QStringLiteral(")</div>");
        }
    }
    return out;
}

// Both arguments go into the page as they are, so a caller must escape report text first, as the
// checksum tile does.
QString tile(const QString& value, const QString& caption)
{
    return QStringLiteral("<div class=\"stat\"><b>") + value + QStringLiteral("</b><span>") + caption
        + QStringLiteral("</span></div>");
}

// The LUT setting in words, by the mode the resolver finds in effect. The text is unescaped; the
// caller wraps it in escName.
QString lutText(const ProxySettings& proxy)
{
    switch (LutResolver::effectiveMode(proxy)) {
    case LutMode::auto_:
        return QStringLiteral("auto by camera");
    case LutMode::builtin:
        // The catalogue's name is preferred. When the catalogue does not know the stored
        // identifier, the identifier itself is printed, so the report still tells which LUT was
        // chosen.
        if (const auto lut = LutCatalog::shared().find(proxy.lutBuiltin))
            return lut->name;
        if (proxy.lutBuiltin)
            return *proxy.lutBuiltin;
        return QStringLiteral("no LUT");
    case LutMode::custom:
        // Only the file's name is shown, not its folder; a missing or empty path reads as no LUT.
        if (proxy.lutPath && !proxy.lutPath->isEmpty())
            return lastComponent(*proxy.lutPath);
        return QStringLiteral("no LUT");
    case LutMode::off:
        break;
    }
    return QStringLiteral("no LUT");
}

} // namespace

// Makes text fit for element content and for attributes in double quotes. An apostrophe passes
// unchanged, so an attribute written with single quotes could be ended by the text.
QString esc(const QString& text)
{
    // The same four characters as in XML, code unit by code unit: a quote stays a quote to the
    // escaper whatever follows it. A control character taken from a record (NUL, BEL, ESC…) is
    // drawn as its visible picture, as every printed name draws it (Texts::withControlsDrawn);
    // tab, line feed and carriage return are the page's own white space.
    const QString drawn = Texts::withControlsDrawn(text);
    QString out;
    out.reserve(drawn.size());
    // One pass over the source characters means an ampersand just written is not escaped again:
    // "a<b&" becomes "a&lt;b&amp;".
    for (const QChar c : drawn) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        default: out += c; break;
        }
    }
    return out;
}

// The bdi element keeps a right-to-left name from reordering the text around it. As the result
// holds tags, it cannot go into an attribute or the title; those places use esc. takeThumbnails
// uses this same string as its key for a path.
QString escName(const QString& name)
{
    return QStringLiteral("<bdi>") + esc(Texts::inStoredOrder(name)) + QStringLiteral("</bdi>");
}

// Gives clips without pictures the ones found in an earlier page of the report. Rows are matched
// by the path as it stands in the markup, compared with escName of the clip's path, so the path is
// never unescaped. Clips that already have pictures keep them, and a page without the Clips
// heading changes nothing.
void takeThumbnails(TarvoReport& report, const QString& html)
{
    // The clip table as appendClips writes it: one row per clip, its pictures in the first cell,
    // its path in the "path" line of the second.
    const qsizetype start = html.indexOf(QStringLiteral("<h2>Clips</h2>"));
    if (start < 0)
        return;
    // The search stops at the end of the clip table; if no end is found, the rest of the page is
    // taken.
    const qsizetype end = html.indexOf(QStringLiteral("</table>"), start);
    const QString table = html.mid(start, end < 0 ? -1 : end - start);
    // The heading row starts with a th cell, so this text does not match it.
    const QString rowStart = QStringLiteral("<tr><td>");
    const QString pathStart = QStringLiteral("<div class=\"path\">");
    const QString pathEnd = QStringLiteral("</div>");
    // Compiled once and kept. The label group can stop at the first "<" because esc has turned
    // such a character in a label into "&lt;". Any change to the figure markup in appendClips has
    // to be made here too.
    static const QRegularExpression figure(QStringLiteral(
        "<figure><img class=\"thumb\" src=\"data:image/jpeg;base64,([A-Za-z0-9+/=]*)\" alt=\"\">"
        "<figcaption>([^<]*)</figcaption></figure>"));
    QHash<QString, QList<Thumbnail>> byPath;
    for (qsizetype at = table.indexOf(rowStart); at >= 0;) {
        const qsizetype next = table.indexOf(rowStart, at + rowStart.size());
        const QString row = table.mid(at, next < 0 ? -1 : next - at);
        // Moved on before the checks below, so that a row skipped with continue cannot be visited
        // again without end.
        at = next;
        // The first match is the clip's path: it is written ahead of the notes, and a problem line
        // has the class "path err", which this text does not match.
        const qsizetype p = row.indexOf(pathStart);
        const qsizetype q = p < 0 ? -1 : row.indexOf(pathEnd, p + pathStart.size());
        if (q < 0)
            continue;
        const QString path = row.mid(p + pathStart.size(), q - p - pathStart.size());
        QList<Thumbnail> thumbs;
        // Only the part of the row before the path is searched, which is where its pictures are.
        for (auto m = figure.globalMatch(row.left(p)); m.hasNext();) {
            const QRegularExpressionMatch f = m.next();
            Thumbnail t;
            t.jpeg = QByteArray::fromBase64(f.captured(1).toLatin1());
            // The ampersand is restored last. A label that really reads "&lt;" is stored as
            // "&amp;lt;"; restoring the ampersand first would make "&lt;" of it and the next step
            // would turn that into "<".
            t.label = f.captured(2)
                          .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                          .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                          .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                          .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            if (!t.jpeg.isEmpty())
                thumbs.append(t);
        }
        // The first row with pictures wins when a path occurs twice.
        if (!thumbs.isEmpty() && !byPath.contains(path))
            byPath.insert(path, thumbs);
    }
    for (ClipEntry& clip : report.clips) {
        // A path that was not found gives an empty list, which leaves the clip as it was.
        if (clip.thumbnails.isEmpty())
            clip.thumbnails = byPath.value(escName(clip.clip.path));
    }
}

// Each name is isolated by itself and the commas stay outside, so a right-to-left name cannot move
// its neighbours or the separators.
QString escNames(const QStringList& names)
{
    QStringList out;
    out.reserve(names.size());
    for (const QString& name : names) out << escName(name);
    return out.join(QStringLiteral(", "));
}

// The C locale keeps month names in English on every system; the time is shown in the zone of the
// machine that renders the page.
QString dateTime(const QDateTime& date)
{
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("MMM d, yyyy HH:mm:ss"));
}

// Rounds to whole seconds first and then splits, so a carry reaches the minutes: 59.6 gives
// "1:00", not "0:60". Below an hour the form is M:SS, from there on H:MM:SS: 3725.4 becomes 3725
// and prints "1:02:05".
QString duration(double seconds)
{
    if (!std::isfinite(seconds))
        seconds = 0;
    const double rounded = std::round(seconds);
    // Converting a double beyond the range of int64_t is undefined, and the limit is about
    // 9.22e18, so larger values are printed as zero, like NaN and infinity above.
    if (rounded >= 9.2e18 || rounded <= -9.2e18)
        return duration(0);
    int64_t n = int64_t(rounded);
    // The sign is taken after rounding, so -0.4 prints "0:00" without a minus. It is kept apart
    // because the divisions below need a positive number.
    const QString sign = n < 0 ? QStringLiteral("-") : QString();
    if (n < 0)
        n = -n;
    const auto two = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (n < 3600)
        return sign + num(n / 60) + u':' + two(n % 60);
    return sign + num(n / 3600) + u':' + two((n / 60) % 60) + u':' + two(n % 60);
}

// Turns a stored method key into words. A missing method gives a dash and an unknown key is shown
// as stored, so the caller has to escape the result.
QString methodLabel(const std::optional<QString>& method)
{
    if (!method)
        return kDash;
    if (*method == QLatin1String("verify-in-proxy"))
        return QStringLiteral("during proxy render");
    if (*method == QLatin1String("read-back"))
        return QStringLiteral("read back");
    return *method;
}

QString stateLabel(const QString& state)
{
    if (state == QLatin1String("failed"))
        return QStringLiteral("FAILED");
    return state; // "verified", "written", "pending" show as themselves
}

// A file's state on destination d in words: a file the run never wrote there, because the disk
// failed as a whole before its first file (refused, or left out: `before`, per destination,
// TarvoReport::failedBeforeFirstFile), is "left out" there, not failed there; the disk's own line
// says why.
QString stateLabel(const std::vector<bool>& before, const TarvoReport::FileEntry& f, int d)
{
    // The size check lets a shorter vector count as "not failed before", while d must be a valid
    // index into the file's own states.
    return size_t(d) < before.size() && before[size_t(d)] ? QStringLiteral("left out") : stateLabel(f.destinations[d]);
}

// Asked once per destination and then looked up for each file, so a long list does not repeat the
// question in every row.
std::vector<bool> failedBeforeFirstFile(const TarvoReport& r)
{
    std::vector<bool> out(size_t(r.destinations.size()));
    for (int d = 0; d < r.destinations.size(); ++d) out[size_t(d)] = r.failedBeforeFirstFile(d);
    return out;
}

// The CSS class and the words of a clip's proxy cell. Both come from fixed texts and go into the
// page unescaped.
std::pair<QString, QString> proxyLabel(const ClipEntry& entry)
{
    switch (entry.proxyStatus) {
    case ProxyStatus::none:
        return {QStringLiteral("muted"), kDash};
    case ProxyStatus::skipped: {
        // A skip whose note starts with either of the two wordings means the original was light
        // enough to do without a proxy, so it reads "no proxy"; any other skip reads "skipped".
        const bool lighter = entry.proxyNote
            && (entry.proxyNote->startsWith(Msg::proxyLighterPrefix())
                || entry.proxyNote->startsWith(Msg::proxyLighterPrefixOld()));
        return {QStringLiteral("muted"), lighter ? QStringLiteral("no proxy") : QStringLiteral("skipped")};
    }
    case ProxyStatus::unsupported:
        return {QStringLiteral("warn"), QStringLiteral("unsupported")};
    case ProxyStatus::done:
        return {QStringLiteral("ok"), QStringLiteral("done")};
    case ProxyStatus::failed:
        return {QStringLiteral("bad"), QStringLiteral("failed")};
    }
    // Reached only by a value outside the cases above.
    return {QStringLiteral("muted"), kDash};
}

// Ready markup for the FPS cell: the capture rate with the playback rate on a second line when the
// two differ, one summary when they do not, and nothing for a clip without information.
QString fpsCell(const std::optional<ClipInfo>& info)
{
    if (!info)
        return QString();
    if (ratesDiffer(*info))
        return esc(ClipInfo::label(info->captureFrameRate)) + QStringLiteral(" fps<div class=\"note\">playback ")
            + esc(ClipInfo::label(info->frameRate)) + QStringLiteral("</div>");
    return esc(info->fpsSummary());
}

// The label becomes a link only for a finished proxy with a known path; in the other cases it is
// returned unchanged.
QString proxyCell(const ClipEntry& entry, const QString& label)
{
    if (entry.proxyStatus != ProxyStatus::done || !entry.proxyPath || entry.proxyPath->isEmpty())
        return label;
    // The path is encoded piece by piece so that its slashes remain separators while spaces, "#",
    // "?" and "%" lose their meaning in a link: "_PROXY/A 1#.mov" gives "../_PROXY/A%201%23.mov".
    // The leading "../" expects the page to lie one folder below the one the path starts from.
    QStringList pieces = entry.proxyPath->split(u'/');
    for (QString& piece : pieces)
        piece = QString::fromLatin1(piece.toUtf8().toPercentEncoding());
    return QStringLiteral("<a href=\"../") + pieces.join(u'/') + QStringLiteral("\" title=\"")
        + esc(*entry.proxyPath) + QStringLiteral("\">") + label + QStringLiteral("</a>");
}

// Takes the current time for the footer; the overload with now does the work.
QString render(const TarvoReport& report, bool forPrint)
{
    return render(report, forPrint, QDateTime::currentDateTime());
}

namespace {

// The outcome of the run, ready for appendHead.
struct Verdict {
    // One of ok, warn and bad; it goes into a class attribute unescaped.
    QString badgeClass;
    QString badgeLabel;
    // A whole paragraph of markup with its text already escaped, or empty when the run failed
    // through files and not through a disk as a whole.
    QString intro;
};

// The badge beside the card name and the sentence under it: what the user may do with the card.
Verdict verdictOf(const TarvoReport& r, bool failed, bool safe, int64_t warnings)
{
    const int64_t destCount = r.destinations.size();
    Verdict v;
    // A disk the run found failed at its end: the card is backed up on the others only, said as
    // the window says it, whatever the files' states in this report (written before) show.
    const std::optional<QString> disks = r.disksVerdict();
    // Failure is tested before everything else, so neither an unfinished run nor a verified flag
    // can hide it. Single failed files get no sentence here; the table of errors names them.
    if (failed || disks) {
        v.badgeClass = QStringLiteral("bad");
        v.badgeLabel = QStringLiteral("FAILED");
        if (disks)
            v.intro = QStringLiteral("<p class=\"bad\">") + esc(*disks) + QStringLiteral("</p>\n");
        return v;
    }
    // Written before the run's end: no verdict that could still change, nothing safe.
    if (r.unfinished.value_or(false)) {
        v.badgeClass = QStringLiteral("warn");
        v.badgeLabel = QStringLiteral("NOT FINISHED");
        v.intro = QStringLiteral("<p class=\"warn\">") + esc(TarvoReport::runUnfinishedText()) + QStringLiteral("</p>\n");
        return v;
    }
    // The order matters: verified may be set together with one of the other flags, so the narrower
    // states are tested before the plain "VERIFIED". A flag missing from the report counts as not
    // set.
    if (r.verifyPending.value_or(false))
        v.badgeLabel = QStringLiteral("COPIED — VERIFYING");
    else if (r.verifyIncomplete.value_or(false))
        v.badgeLabel = QStringLiteral("UNFINISHED");
    else if (r.verified && r.cardChangedAfterCopy.value_or(false))
        v.badgeLabel = QStringLiteral("VERIFIED — CARD CHANGED");
    else if (r.verified)
        v.badgeLabel = QStringLiteral("VERIFIED");
    else
        v.badgeLabel = QStringLiteral("COPIED — NOT VERIFIED");
    // The colour follows whether the card may be formatted, not the label, so a badge can read
    // "VERIFIED" and still be in the warning colour.
    v.badgeClass = safe ? QStringLiteral("ok") : QStringLiteral("warn");

    // With defects found in the clips' content, the warning takes the place of the sentence that
    // the card may be formatted, although the copy itself is in order.
    if (safe && warnings > 0) {
        v.intro = QStringLiteral("<p class=\"warn\">") + esc(VIPMsg::contentWarnings(warnings)) + QStringLiteral("</p>\n");
    } else if (safe) {
        v.intro = QStringLiteral("<p class=\"ok\">") + esc(Texts::safeToFormat(destCount)) + QStringLiteral("</p>\n");
    } else if (r.cardChangedAfterCopy.value_or(false)) {
        // What changed is the first verification note: it is the reason, said where the verdict is.
        const QString why = r.verifyNotes && !r.verifyNotes->isEmpty()
            ? r.verifyNotes->constFirst()
            : QStringLiteral("The card changed during the backup \u2014 it is not safe to format; back up the card again.");
        v.intro = QStringLiteral("<p class=\"warn\">") + esc(why) + QStringLiteral("</p>\n");
    } else if (r.verifyIncomplete.value_or(false)) {
        // The missing step is named because the user can still complete it; this comes after a
        // changed card, which has to be backed up again.
        v.intro = QStringLiteral("<p class=\"warn\">The verification result is not written on every destination — do not "
                                 "format the card yet; finish the backup (Finish interrupted backup).</p>\n");
    } else {
        // What remains is a copy with nothing wrong but no claim to formatting, for instance one
        // still being verified or one not verified at all.
        v.intro = QStringLiteral("<p class=\"muted\">") + esc(Texts::safeToEject(destCount)) + QStringLiteral("</p>\n");
    }
    return v;
}

// Writes the head with its styles inside the page, then the title line and the verdict. It opens
// html, body and main, which render or printInTwo has to close.
void appendHead(QString& h, const TarvoReport& r, bool forPrint, const Verdict& verdict)
{
    // The title is plain text (no bdi there): the card's name is isolated only where it could turn
    // the line; a plain name stands as it is, so that a tab or a bookmark copied from it names the card.
    h += QStringLiteral("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                        "content=\"width=device-width, initial-scale=1\">\n<title>")
        + Product::name + u' ' + esc(Texts::inLine(r.cardName)) + QStringLiteral(" – ") + esc(r.date)
        + QStringLiteral("</title>\n<style>\n") + styles(forPrint) + QStringLiteral("\n</style></head><body><main>\n");
    h += QStringLiteral("<header><h1>") + escName(r.cardName) + QStringLiteral("</h1><span class=\"badge ") + verdict.badgeClass
        + QStringLiteral("\">") + verdict.badgeLabel + QStringLiteral("</span>\n<span class=\"sub\">") + dateTime(r.started)
        + QStringLiteral(" – ") + QLocale::c().toString(r.finished.toLocalTime(), QStringLiteral("HH:mm:ss"))
        + QStringLiteral("</span></header>\n");
    h += verdict.intro;
}

// The figures at the top: files, data, clips, the times and speeds of copy and verification.
void appendTiles(QString& h, const TarvoReport& r)
{
    int64_t counted = 0;
    double clipSeconds = 0;
    for (const ClipEntry& c : r.clips) {
        // Camera proxies have rows in the clip table but stay out of this count and of the total
        // length, so the figure can be smaller than the number of rows.
        if (c.clip.isCameraProxy)
            continue;
        ++counted;
        if (c.info && c.info->duration)
            clipSeconds += *c.info->duration;
    }
    const double copyPaused = r.copyPausedSeconds.value_or(0);
    const double verifyPaused = r.verifyPausedSeconds.value_or(0);
    // Pauses are taken out of the time on the clock: 600 s from start to end of the copy with 120
    // s paused show as 8:00. A missing date makes the difference 0, and the clamp then keeps a
    // recorded pause from turning it negative.
    const double copyTime = clampTime(secondsBetween(r.started, r.copyFinished) - copyPaused);
    const double verifyTime = clampTime(secondsBetween(r.copyFinished, r.finished) - verifyPaused);
    const double pausedTime = copyPaused + verifyPaused;
    h += QStringLiteral("\n<div class=\"stats\">\n");
    h += tile(num(r.totalFiles), r.totalFiles == 1 ? QStringLiteral("file") : QStringLiteral("files")) + u'\n';
    h += tile(formatBytes(r.totalBytes), QStringLiteral("data")) + u'\n';
    h += tile(num(counted), (counted == 1 ? QStringLiteral("clip") : QStringLiteral("clips"))
                                 + (clipSeconds > 0 ? QStringLiteral(" · ") + duration(clipSeconds) : QString()))
        + u'\n';
    h += tile(duration(copyTime), QStringLiteral("copy · ") + formatStoredRate(r.copySpeedBytes(), copyTime)) + u'\n';
    if (r.verified)
        h += tile(duration(verifyTime), QStringLiteral("verification · ") + formatStoredRate(r.verifySpeedBytes(), verifyTime));
    else
        h += tile(kDash, QStringLiteral("verification · not run"));
    h += u'\n';
    // Pauses get a tile of their own, since the times and speeds above leave them out.
    if (pausedTime > 0)
        h += tile(duration(pausedTime), QStringLiteral("paused · not in the speeds"));
    h += u'\n';
    // One verdict: a report that says the card must not be formatted never says when it became
    // safe to.
    if (r.safeToFormatSeconds && r.safeToFormat() && !r.unfinished.value_or(false))
        h += tile(duration(*r.safeToFormatSeconds), QStringLiteral("safe to format after"));
    h += u'\n';
    h += tile(esc(r.hashAlgorithm.toUpper()), QStringLiteral("checksum"));
    h += QStringLiteral("\n</div>\n\n");

}

// One row per disk, in three forms: copied, failed as a whole, and left out of this run. Each form
// has to fill the same seven cells as the heading.
void appendDestinations(QString& h, const TarvoReport& r)
{
    h += QStringLiteral("<h2>Destinations</h2><div class=\"panel\"><table>\n<tr><th>Drive</th><th>Folder</th><th>FS</th>"
                        "<th>Volume</th><th>Verification</th><th class=\"num\">OK</th><th class=\"num\">Errors</th></tr>\n");
    for (const auto& d : r.destinations) {
        // A failed disk's cell says how it failed, nothing of a verification it did not have.
        QString note = d.verifyNote && !d.failure
            ? QStringLiteral("<div class=\"note\">") + esc(*d.verifyNote) + QStringLiteral("</div>")
            : QString();
        if (d.keepsDates == false)
            note += QStringLiteral("<div class=\"note\">") + escName(lastComponent(d.root)) + QLatin1Char(' ')
                + esc(TarvoReport::Destination::datesNotKeptNote()) + QStringLiteral("</div>");
        // The first four cells are common to both forms below. The fourth is left open, which is
        // why each continuation begins by closing a cell.
        const QString row = QStringLiteral("<tr><td>") + escName(lastComponent(d.root)) + QStringLiteral("</td><td class=\"mono wrap\">")
            + escName(d.cardPath) + QStringLiteral("</td><td>") + esc(d.filesystem) + QStringLiteral("</td><td class=\"mono\">")
            + esc(d.volumeSerial.value_or(kDash));
        if (d.failure) {
            // The disk failed: its files' states say what was written there before, not a copy
            // the card can count on.
            h += row + QStringLiteral("</td><td class=\"wrap bad\">FAILED: ") + esc(Msg::diskFailureInWords(*d.failure))
                + note + QStringLiteral("</td><td class=\"num muted\">") + kDash + QStringLiteral("</td><td class=\"num bad\">")
                + kDash + QStringLiteral("</td></tr>\n");
            continue;
        }
        // The note sits in the verification cell, under the method. An error count of zero is
        // greyed, so that red stands out.
        h += row + QStringLiteral("</td><td class=\"wrap\">") + esc(methodLabel(d.verifyMethod))
            + note + QStringLiteral("</td><td class=\"num ok\">") + num(d.filesOK) + QStringLiteral("</td><td class=\"num ")
            + (d.filesFailed > 0 ? QStringLiteral("bad") : QStringLiteral("muted")) + QStringLiteral("\">") + num(d.filesFailed)
            + QStringLiteral("</td></tr>\n");
    }
    // A disk this run left out was not asked: its file system and volume are not known to it.
    for (const TarvoReport::LeftOutDisk& d : r.leftOut)
        h += QStringLiteral("<tr><td>") + escName(lastComponent(d.root)) + QStringLiteral("</td><td class=\"mono wrap\">")
            + escName(d.cardPath) + QStringLiteral("</td><td>") + kDash + QStringLiteral("</td><td class=\"mono\">") + kDash
            + QStringLiteral("</td><td class=\"wrap bad\">") + esc(Msg::diskLeftOutOfAppend(d.reason))
            + QStringLiteral("</td><td class=\"num muted\">") + kDash + QStringLiteral("</td><td class=\"num bad\">") + kDash
            + QStringLiteral("</td></tr>\n");
    h += QStringLiteral("</table></div>\n");

}

// Lists the notes in full. When the card changed, the first of them may also stand under the badge
// as the reason.
void appendVerifyNotes(QString& h, const TarvoReport& r)
{
    if (r.verifyNotes && !r.verifyNotes->isEmpty()) {
        h += QStringLiteral("<h2 class=\"warn\">Verification notes</h2><div class=\"panel\"><table>\n");
        for (const QString& note : *r.verifyNotes)
            h += QStringLiteral("<tr><td class=\"wrap\">") + esc(note) + QStringLiteral("</td></tr>\n");
        h += QStringLiteral("</table></div>\n");
    }

}

// The defects table comes before the clips and has pictures too; takeThumbnails passes over them
// because it starts at the Clips heading.
void appendContentDefects(QString& h, const QList<ClipEntry>& warnings)
{
    if (!warnings.isEmpty()) {
        h += QStringLiteral("<h2 class=\"warn\">Content defects (") + num(warnings.size())
            + QStringLiteral(")</h2><div class=\"panel\"><table>\n<tr><th></th><th>Clip</th><th>Defect</th><th>TC</th>"
                             "<th>Decoder</th></tr>\n");
        for (const ClipEntry& c : warnings) {
            // A clip without content data falls back to an empty record, so its cells stay blank.
            const ClipContent content = c.content.value_or(ClipContent());
            const QString snapshot = content.jpeg
                ? QStringLiteral("<img class=\"thumb\" src=\"") + base64Jpeg(*content.jpeg) + QStringLiteral("\" alt=\"\">")
                : QStringLiteral("<div class=\"nothumb\"></div>");
            h += QStringLiteral("<tr><td>") + snapshot + QStringLiteral("</td><td class=\"clip\"><div class=\"clipname\">")
                + escName(c.clip.name) + QStringLiteral("</div><div class=\"path\">") + escName(c.clip.path)
                + QStringLiteral("</div></td><td class=\"warn\">") + esc(ClipContent::kindText(content.kind))
                + QStringLiteral("</td><td class=\"mono tc\">") + esc(content.timecode.value_or(QString()))
                + QStringLiteral("</td><td class=\"wrap note\">") + esc(content.message.value_or(QString()))
                + QStringLiteral("</td></tr>\n");
        }
        h += QStringLiteral("</table></div>\n");
    }

}

// Writes its heading without a look at the count, so the caller leaves it out for an empty list.
void appendErrors(QString& h, const TarvoReport& r, const QList<TarvoReport::FileEntry>& failedFiles)
{
    h += QStringLiteral("<h2 class=\"bad\">Errors (") + num(failedFiles.size())
        + QStringLiteral(")</h2><div class=\"panel\"><table><tr><th>File</th><th>Problem</th></tr>\n");
    for (const auto& f : failedFiles) {
        QStringList problems;
        if (f.sourceError) {
            // This stored text works as a key and must match letter by letter; any other reason is
            // printed as it was recorded.
            const QString reason = *f.sourceError == QLatin1String("card changed while paused")
                ? QStringLiteral("the card was swapped or removed while paused")
                : *f.sourceError;
            problems << QStringLiteral("card: ") + reason;
        }
        // Counted from 1 in the text, so that "destination 2" here is the column "Destination 2"
        // of the file list. A destination for which fileError gives nothing is passed over, but
        // keeps its number.
        for (int i = 0; i < f.errors.size(); ++i) {
            if (const std::optional<QString> error = r.fileError(f, i))
                problems << QStringLiteral("destination ") + num(i + 1) + QStringLiteral(": ") + *error;
        }
        // The problems are joined as plain text and escaped once, here; escaping them earlier
        // would show the entities to the reader.
        h += QStringLiteral("<tr><td class=\"mono\">") + escName(f.path) + QStringLiteral("</td><td class=\"err\">")
            + esc(problems.join(QStringLiteral(" · "))) + QStringLiteral("</td></tr>\n");
    }
    h += QStringLiteral("</table></div>\n");
}

// Writes the table that takeThumbnails reads back: the heading, the start of a row, the figure and
// the path line must stay in the form that function searches for. Without clips the whole section
// is left out, the line about proxy settings included.
void appendClips(QString& h, const TarvoReport& r)
{
    if (!r.clips.isEmpty()) {
        h += QStringLiteral("<h2>Clips</h2><div class=\"panel\"><table>\n<tr><th></th><th>Clip</th><th>Format</th>"
                            "<th>Resolution</th><th class=\"num\">FPS</th><th class=\"num\">Duration</th><th>TC</th>"
                            "<th class=\"num\">Audio</th><th class=\"num\">Size</th><th>Proxy</th></tr>\n");
        // Remembered across the rows, so the explanation of the two rates is printed below the
        // table only when some clip shows both.
        bool anyRatesDiffer = false;
        for (const ClipEntry& c : r.clips) {
            if (c.info && ratesDiffer(*c.info))
                anyRatesDiffer = true;
            QString thumbs;
            if (!c.thumbnails.isEmpty()) {
                thumbs = QStringLiteral("<div class=\"thumbs\">");
                for (const Thumbnail& t : c.thumbnails)
                    thumbs += QStringLiteral("<figure><img class=\"thumb\" src=\"") + base64Jpeg(t.jpeg)
                        + QStringLiteral("\" alt=\"\"><figcaption>") + esc(t.label) + QStringLiteral("</figcaption></figure>");
                thumbs += QStringLiteral("</div>");
            } else {
                thumbs = QStringLiteral("<div class=\"nothumb\"></div>");
            }
            // Three cases: blank when nothing is known of the clip, a dash when it has no audio,
            // otherwise the count, such as "2 ch".
            QString audio;
            if (c.info)
                audio = c.info->audioChannels < 1 ? kDash : num(c.info->audioChannels) + QStringLiteral(" ch");
            const auto [proxyClass, proxyText] = proxyLabel(c);
            // The path line has to stay ahead of clipNotes and after the pictures, because
            // takeThumbnails cuts the row at it.
            h += QStringLiteral("<tr><td>") + thumbs + QStringLiteral("</td><td class=\"clip\"><div class=\"clipname\">")
                + escName(c.clip.name)
                + (c.clip.isCameraProxy ? QStringLiteral(" <span class=\"muted\">(camera proxy)</span>") : QString())
                + QStringLiteral("</div><div class=\"path\">") + escName(c.clip.path) + QStringLiteral("</div>") + clipNotes(c)
                + QStringLiteral("</td><td class=\"wrap fmt\">") + esc(formatText(c)) + QStringLiteral("</td><td>")
                + esc(c.info ? c.info->resolutionLabel() : QString()) + QStringLiteral("</td><td class=\"num fps\">")
                + fpsCell(c.info) + QStringLiteral("</td><td class=\"num\">")
                + esc(c.info ? c.info->durationLabel() : QString()) + QStringLiteral("</td><td class=\"mono tc\">")
                + esc(c.info ? c.info->timecode.value_or(QString()) : QString()) + QStringLiteral("</td><td class=\"num\">")
                + audio + QStringLiteral("</td><td class=\"num\">") + formatBytes(c.clip.bytes)
                + QStringLiteral("</td><td class=\"") + proxyClass + QStringLiteral("\">") + proxyCell(c, proxyText)
                + QStringLiteral("</td></tr>\n");
        }
        h += QStringLiteral("</table></div>\n");
        if (anyRatesDiffer)
            h += QStringLiteral("<p class=\"sub\">FPS: the capture rate from the metadata of the first frame, followed by the "
                                "file's playback rate when it differs. Duration = frame count ÷ playback fps (the length in "
                                "the edit).</p>\n");
        if (r.proxy && r.proxy->enabled) {
            const ProxySettings& p = *r.proxy;
            const auto frame = p.frameLabel();
            h += QStringLiteral("<p class=\"sub\">Proxy: ") + esc(p.codec.label()) + QStringLiteral(", ") + num(p.height)
                + u'p' + (frame ? QStringLiteral(", frame lines ") + esc(*frame) : QString()) + QStringLiteral(", LUT: ")
                + escName(lutText(p)) + QStringLiteral(" → <span class=\"mono\">_PROXY/</span>")
                + (p.extraFolder ? QStringLiteral(" · also in folder <span class=\"mono\">") + escName(*p.extraFolder)
                                       + QStringLiteral("</span>")
                                 : QString())
                + QStringLiteral("</p>\n");
        }
    }

}

// Spaces that bring a column of the given length to its width (none once it is as wide).
QString pad(qsizetype length, qsizetype width)
{
    return QString(std::max<qsizetype>(0, width - length), u' ');
}

// Any state other than the two named, such as "written" or "pending", is a warning: the copy is
// there or on its way, but not proven.
PrintedList::Tone toneOf(const QString& state)
{
    return state == QLatin1String("verified") ? PrintedList::Tone::ok
        : state == QLatin1String("failed")    ? PrintedList::Tone::bad
                                              : PrintedList::Tone::warn;
}

// Plain text has no class; appendPrintedFiles writes such spans without an element around them.
QString toneClass(PrintedList::Tone tone)
{
    switch (tone) {
    case PrintedList::Tone::ok: return QStringLiteral("ok");
    case PrintedList::Tone::bad: return QStringLiteral("bad");
    case PrintedList::Tone::warn: return QStringLiteral("warn");
    case PrintedList::Tone::plain: break;
    }
    return QString();
}

// The printed list of all files as monospaced lines, the lines of 50 files in one preformatted
// block. The web engine's print time grows with the elements it lays out and paints, each far
// dearer than a line of text: an element per file, an isolate around every plain name and a span
// per state made the print of 20,000 files twice as long. So a name is isolated only when it could
// turn the line's direction, and the states of a file that read alike share one coloured span.
void appendPrintedFiles(QString& h, const PrintedList& list)
{
    // Counts files, not lines: a file whose path runs over several lines still counts as one, so a
    // row is not split between two blocks.
    constexpr qsizetype kFilesPerBlock = 50;
    // Opened from the start, since nobody can unfold it on paper.
    h += QStringLiteral("<details open><summary>") + esc(list.title) + QStringLiteral("</summary><div class=\"panel filelist\">\n");
    h += QStringLiteral("<pre class=\"fh\">") + esc(list.heading) + QStringLiteral("</pre>\n");
    qsizetype inBlock = 0;
    for (const QList<PrintedList::Line>& row : list.rows) {
        // The line break is written before each further row and not after a row, so a block does
        // not end in an empty line.
        h += inBlock == 0 ? QStringLiteral("<pre class=\"fr\">") : QStringLiteral("\n");
        for (qsizetype l = 0; l < row.size(); ++l) {
            if (l > 0) h += u'\n';
            for (const PrintedList::Span& span : row.at(l)) {
                // Isolation is looked at before the tone, so an isolated span gets no colour;
                // printedList isolates only pieces of a path, which are plain.
                if (span.isolated)
                    h += QStringLiteral("<bdi>") + esc(span.text) + QStringLiteral("</bdi>");
                else if (span.tone == PrintedList::Tone::plain)
                    h += esc(span.text);
                else
                    h += QStringLiteral("<span class=\"") + toneClass(span.tone) + QStringLiteral("\">") + esc(span.text)
                        + QStringLiteral("</span>");
            }
        }
        if (++inBlock == kFilesPerBlock) {
            h += QStringLiteral("</pre>\n");
            inBlock = 0;
        }
    }
    // Closes a block that is not full: 120 files make blocks of 50, 50 and 20, and the last is
    // closed here. With exactly 100 the loop has closed both and nothing is left open.
    if (inBlock > 0) h += QStringLiteral("</pre>\n");
    h += QStringLiteral("</div></details>\n");
}

// Uses the same mapping as the printed list, so a state has one colour on screen and on paper.
QString stateClass(const QString& state)
{
    return toneClass(toneOf(state));
}

// On paper the list is preformatted text; on screen it is a real table, folded until the reader
// opens it.
void appendAllFiles(QString& h, const TarvoReport& r, bool forPrint)
{
    if (forPrint) {
        appendPrintedFiles(h, printedList(r));
        return;
    }
    const int64_t destCount = r.destinations.size();
    h += QStringLiteral("<details><summary>All files (") + num(r.files.size())
        + QStringLiteral(")</summary><div class=\"panel\"><table>\n<tr><th>File</th><th class=\"num\">Size</th><th>")
        + esc(r.hashAlgorithm) + QStringLiteral("</th>");
    // The headings are counted from the report's destinations and the cells from each file's
    // states, so the two must have the same length for the columns to line up.
    for (int i = 1; i <= destCount; ++i)
        h += QStringLiteral("<th>Destination ") + num(i) + QStringLiteral("</th>");
    h += QStringLiteral("</tr>\n");
    const std::vector<bool> before = failedBeforeFirstFile(r);
    for (const auto& f : r.files) {
        h += QStringLiteral("<tr><td class=\"mono\">") + escName(f.path) + QStringLiteral("</td><td class=\"num\">")
            + formatBytes(f.size) + QStringLiteral("</td><td class=\"mono\">") + esc(f.xxh64.value_or(kDash)) + QStringLiteral("</td>");
        // The colour comes from the stored state even when the words say "left out".
        for (int d = 0; d < f.destinations.size(); ++d)
            h += QStringLiteral("<td class=\"") + stateClass(f.destinations[d]) + QStringLiteral("\">") +
                 esc(stateLabel(before, f, d)) + QStringLiteral("</td>");
        h += QStringLiteral("</tr>\n");
    }
    h += QStringLiteral("</table></div></details>\n");
}

} // namespace

namespace {

// The page above the file list: the verdict, the figures, the disks, the notes, the clips.
void appendAboveFiles(QString& h, const TarvoReport& r, bool forPrint)
{
    // All failed files decide the verdict, while the table of errors further down takes its own
    // selection from listedFailures.
    const QList<TarvoReport::FileEntry> failedFiles = r.failedFiles();
    const QList<ClipEntry> warnings = r.contentWarnings();
    const bool failed = !failedFiles.isEmpty();
    // A rough estimate that spares the string from growing in many small steps: 1,000 files
    // reserve 272,384 characters. Embedded pictures can take it well beyond that, which costs only
    // further growth.
    h.reserve(16384 + r.files.size() * 256);
    appendHead(h, r, forPrint, verdictOf(r, failed, r.safeToFormat(), warnings.size()));
    appendTiles(h, r);
    appendDestinations(h, r);
    if (const auto earlier = r.earlierFilesNote())
        h += QStringLiteral("<p class=\"sub\">") + esc(*earlier) + QStringLiteral("</p>\n");
    appendVerifyNotes(h, r);
    appendContentDefects(h, warnings);
    // Source.
    h += QStringLiteral("<p class=\"sub\">Source: <span class=\"mono\">") + escName(r.source) + QStringLiteral("</span> (")
        + esc(r.sourceFilesystem) + QStringLiteral(")</p>\n");

    // Each file by what failed it: a disk that failed before its first file is said on its line.
    if (const QList<TarvoReport::FileEntry> listed = r.listedFailures(); !listed.isEmpty())
        appendErrors(h, r, listed);
    appendClips(h, r);
}

// Plain text, not markup: render escapes it, printInTwo hands it on as it is.
QString footerText(const TarvoReport& r, const QDateTime& now)
{
    return Product::toolName(r.tool) + u' ' + r.version + QStringLiteral(" · ASC MHL in ") + Layout::mhlDirName
        + QStringLiteral("/ · ") + dateTime(now);
}

} // namespace

// Builds the page from top to bottom. forPrint changes the styles and the form of the file list;
// the other sections are written the same way for both.
QString render(const TarvoReport& r, bool forPrint, const QDateTime& now)
{
    QString h;
    appendAboveFiles(h, r, forPrint);
    appendAllFiles(h, r, forPrint);
    // Skipped files.
    if (!r.skipped.isEmpty()) {
        QStringList escaped;
        for (const QString& s : r.skipped)
            escaped << escName(s);
        h += QStringLiteral("<p class=\"sub\">Skipped system files: ") + escaped.join(QStringLiteral(", ")) + QStringLiteral("</p>\n");
    }
    // Closes the main, body and html elements that appendHead opened.
    h += QStringLiteral("<footer>") + esc(footerText(r, now)) + QStringLiteral("</footer></main></body></html>\n");
    return h;
}

// Lays the file list out as text in columns of fixed width, without any markup: a first pass over
// the files measures the columns, a second fills them. Widths are counted in the string's 16-bit
// units.
PrintedList printedList(const TarvoReport& r)
{
    using Tone = PrintedList::Tone;
    const int64_t destCount = r.destinations.size();
    // The file column is as wide as the longest path, up to a limit; a longer path is continued on
    // further lines of its own row, so that every column stays aligned and on the paper.
    constexpr qsizetype kMaxPath = 72;
    // The columns start at the width of their headings, "File" and "Size" having four letters
    // each, so a heading always fits.
    qsizetype pathWidth = 4;
    qsizetype sizeWidth = 4;
    qsizetype hashWidth = r.hashAlgorithm.size();
    for (const auto& f : r.files) {
        // With paths of 30 and 100 characters the column becomes 72 wide, and the longer path goes
        // on to a second line.
        pathWidth = std::max(pathWidth, std::min(f.path.size(), kMaxPath));
        sizeWidth = std::max(sizeWidth, formatBytes(f.size).size());
        hashWidth = std::max(hashWidth, f.xxh64.value_or(kDash).size());
    }
    const QString gap = QStringLiteral("  ");
    PrintedList list;
    list.title = QStringLiteral("All files (") + num(r.files.size()) + u')';
    list.fileWidth = pathWidth;
    // "Size" is padded on its left and the others on their right, as the values below them are.
    list.heading = QStringLiteral("File") + pad(4, pathWidth) + gap + pad(4, sizeWidth) + QStringLiteral("Size") + gap
        + r.hashAlgorithm + pad(r.hashAlgorithm.size(), hashWidth);
    for (int i = 1; i <= destCount; ++i) {
        const QString title = QStringLiteral("Dest. ") + num(i);
        // Eight is the length of "verified" and "left out", the longest of the usual state words;
        // the rows pad their labels to the same width.
        list.heading += gap + title + pad(title.size(), 8);
    }
    list.rows.reserve(r.files.size());
    const std::vector<bool> before = failedBeforeFirstFile(r);
    for (const auto& f : r.files) {
        // The lines of one file: none or more that hold only a piece of the path, then one with
        // the rest of the path and all the columns.
        QList<PrintedList::Line> row;
        // Its pictures stand one for one in place of the controls: the columns keep their widths.
        const QString path = Texts::withControlsDrawn(f.path, Texts::Breaks::drawn);
        // Decided for the whole path, so that all its pieces are treated alike, even one that
        // would not turn the line by itself.
        const bool isolated = Texts::turnsDirection(path);
        qsizetype last = 0;
        // Cuts off full widths while more than one remains. A path of 100 at width 72 gives one
        // line of 72 and leaves 28 for the last line; a path of exactly 72 is not cut.
        for (qsizetype at = 0; path.size() - at > pathWidth;) {
            qsizetype cut = pathWidth;
            // The column is at least four wide, so a cut shortened by one still moves forward and
            // the loop ends.
            if (path.at(at + cut - 1).isHighSurrogate())
                --cut; // a character outside the basic plane is never split in two
            row.append(PrintedList::Line{{Texts::inStoredOrder(path.mid(at, cut)), Tone::plain, isolated}});
            at += cut;
            last = at;
        }
        const QString size = formatBytes(f.size);
        const QString hash = f.xxh64.value_or(kDash);
        PrintedList::Line line;
        // The name, its fill and the columns are spans of their own; the columns' spans that read
        // alike are one.
        const auto add = [&line](const QString& text, Tone tone) {
            // The first two spans are the name and its fill; the size check keeps the columns from
            // being merged into them.
            if (line.size() > 2 && line.last().tone == tone)
                line.last().text += text;
            else
                line.append({text, tone, false});
        };
        line.append({Texts::inStoredOrder(path.mid(last)), Tone::plain, isolated});
        // Brings the last piece of the path to the column's width: for the path of 100 above, 28
        // characters and 44 spaces.
        line.append({pad(path.size() - last, pathWidth), Tone::plain, false, true});
        // The size is filled on its left so that the figures end at one edge; the checksum is
        // filled on its right.
        add(gap + pad(size.size(), sizeWidth) + size + gap + hash + pad(hash.size(), hashWidth), Tone::plain);
        // The gap before a state belongs to the span before it: the states that read alike are one
        // span, gaps and all.
        Tone current = Tone::plain;
        // With two verified destinations the first gap joins the plain span, the first "verified"
        // opens a green one, and the second gap and word extend it, so the row ends in a single
        // coloured span. A change of state opens a new span at the word, not at the gap.
        for (int d = 0; d < f.destinations.size(); ++d) {
            const QString& state = f.destinations[d];
            const QString label = stateLabel(before, f, d);
            add(gap, current);
            // Set after the gap is added and before the label, which is what gives the gap the
            // tone of the span before it.
            current = toneOf(state);
            add(label + pad(label.size(), 8), current);
        }
        row.append(line);
        list.rows.append(row);
    }
    return list;
}

// For a long list, returns the page and the list as separate parts, along with the skipped files
// and the footer that render would have put below it. Up to and including the limit there is no
// value, and the one page from render holds everything.
std::optional<PrintInTwo> printInTwo(const TarvoReport& r, const QDateTime& now)
{
    if (r.files.size() <= printListApartFrom)
        return std::nullopt;
    PrintInTwo two;
    appendAboveFiles(two.page, r, true);
    // The page ends in an empty link and the empty element it points to, both under this one name,
    // which mark the place where the list is to follow.
    const QString start = QLatin1String(printListStart);
    two.page += QStringLiteral("<a href=\"#") + start + QStringLiteral("\"></a><div id=\"") + start
        + QStringLiteral("\"></div></main></body></html>\n");
    two.list = printedList(r);
    // These names are printed as plain text and not as HTML, so they are isolated by Texts and not
    // by a bdi element, and are not escaped. Control characters, line breaks among them, are drawn
    // as pictures.
    if (!r.skipped.isEmpty()) {
        QStringList names;
        for (const QString& s : r.skipped)
            names << Texts::isolated(Texts::withControlsDrawn(s, Texts::Breaks::drawn));
        two.skipped = QStringLiteral("Skipped system files: ") + names.join(QStringLiteral(", "));
    }
    two.footer = footerText(r, now);
    return two;
}

} // namespace HTMLReport
} // namespace tarvo
