/*
 * Compares the HTML drawn from a backup report with expected fragments of markup, character for
 * character, so that a change in wording, spacing or attribute order shows up here. The small
 * helpers of HTMLReport (escaping, durations, labels, cells, style sheets) are called directly
 * first. Whole pages are then rendered from baseReport(), a verified backup that each case alters
 * in its own copy before rendering, so no state passes from one test to the next. Where the footer
 * is compared, a fixed time is handed to render() as its last argument.
 */
#include "records/HTMLReport.h"
#include "foundation/Texts.h"
#include "support/ClipFixtures.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// Given in UTC, with the other times of the base report set as offsets from it, so the copy and
// verification spans don't depend on the zone or clock of the machine.
const QDateTime kStart(QDate(2026, 3, 5), QTime(13, 0, 0), QTimeZone::utc());

TarvoReport::FileEntry fileEntry(const QString& path, QStringList states)
{
    TarvoReport::FileEntry f;
    f.path = path;
    f.size = 1500;
    f.modified = kStart;
    f.xxh64 = "0123456789abcdef";
    f.destinations = states;
    // The errors run parallel to the states, one empty slot for each destination. Tests later
    // assign errors[1] directly, which needs that slot to exist.
    for (int i = 0; i < states.size(); ++i)
        f.errors << std::nullopt;
    return f;
}

// A verified backup onto two destinations, copied in 100 s and verified in 50 s.
TarvoReport baseReport()
{
    TarvoReport r;
    r.cardName = "A001";
    r.date = "2026-03-05";
    r.source = "/media/u/A001";
    r.sourceFilesystem = "exfat";
    r.started = kStart;
    r.copyFinished = kStart.addSecs(100);
    r.finished = kStart.addSecs(150);
    r.verified = true;
    r.totalFiles = 1;
    // Picked for round speeds: 1,000,000,000 bytes over 100 s of copying give the 10 MB/s expected
    // below, and over the 50 s of verification 20 MB/s. The single file's 1500 bytes do not add up
    // to this total, so the speeds have to come from here and not from the file list.
    r.totalBytes = 1000000000;
    // A root as a folder picker may hand it over, with a trailing slash.
    r.destinations = {TarvoReport::Destination("/mnt/d1/", "/mnt/d1/2026-03-05/A001", "ext4", 1, 0),
                      TarvoReport::Destination("/mnt/d2", "/mnt/d2/2026-03-05/A001", "ext4", 1, 0)};
    // Set on the first destination alone; this is where the "read back" cell expected in the
    // verified page comes from.
    r.destinations[0].verifyMethod = "read-back";
    r.files = {fileEntry("Clips/A001C001.mov", {"verified", "verified"})};
    return r;
}

// The 65 reappears as "1:05" in the clip figure of the page. The lines below write through e.info,
// so they rely on the fixture having filled it in.
ClipEntry clipEntry(const QString& name, const QString& path)
{
    ClipEntry e = tarvotest::videoClipEntry(name, path, 65);
    e.info->audioChannels = 2;
    e.info->timecode = "10:00:00:00";
    return e;
}

} // namespace

TEST(HTMLReport, EscapesEveryCodeUnit)
{
    // The apostrophe stays as it is. That holds only as long as the page writes its attribute
    // values in double quotes, which the hostile-name test below relies on too.
    EXPECT_EQ(HTMLReport::esc("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    // A quote or bracket followed by a combining accent is one user-perceived character; it is
    // escaped all the same.
    EXPECT_EQ(HTMLReport::esc(QString("\"\u0301<\u0301>\u0301&\u0301")), QString("&quot;\u0301&lt;\u0301&gt;\u0301&amp;\u0301"));
    // The emoji is a surrogate pair, two UTF-16 units; escaping unit by unit must pass both halves
    // through unchanged and in order.
    EXPECT_EQ(HTMLReport::esc(QString("😀\"")), QString("😀&quot;"));
    EXPECT_EQ(HTMLReport::esc(""), "");
    // A control character from a record is drawn, never written into the page as it is; tab,
    // line feed and carriage return are white space.
    const struct {
        // A code below 0x20 is drawn as the symbol at 0x2400 plus that code, so 0x1b becomes
        // 0x241b. Delete, 0x7f, falls outside that sum and has its own symbol, 0x2421. The
        // controls above it, sampled at 0x85 and 0x9b, become the replacement character 0xfffd,
        // while the no-break space 0xa0 just after their range is kept.
        QString in;
        QString out;
    } controls[] = {
        {QString("a") + QChar(0) + "b", QString("a") + QChar(0x2400) + "b"},
        {QString(QChar(7)) + QChar(0x1b) + "[31m", QString(QChar(0x2407)) + QChar(0x241b) + "[31m"},
        {QString(QChar(0x1f)) + QChar(0x7f), QString(QChar(0x241f)) + QChar(0x2421)},
        {QString(QChar(0x85)) + QChar(0x9b) + QChar(0xa0), QString(QChar(0xfffd)) + QChar(0xfffd) + QChar(0xa0)},
        {"a\tb\nc\r", "a\tb\nc\r"},
    };
    for (const auto& c : controls)
        EXPECT_EQ(HTMLReport::esc(c.in), c.out);
    // Any text: escaping leaves none of the four characters raw and undoes cleanly.
    const QString alphabet = QString("&<>\"'a\u0301\u0308é😀; #");
    // The text grows by one unit per step and is checked at every length from 1 to 2000. The
    // stride 7919 is prime, so it reaches every position of the much shorter alphabet. Since at()
    // takes single UTF-16 units, the halves of the emoji are added on separate steps, which also
    // tries the escaping on lone surrogates.
    QString s;
    for (int i = 0; i < 2000; ++i) {
        s += alphabet.at((i * 7919) % alphabet.size());
        const QString e = HTMLReport::esc(s);
        // The ampersand cannot join this check, because every entity begins with one.
        ASSERT_FALSE(e.contains('<') || e.contains('>') || e.contains('"'));
        QString back = e;
        // The ampersand has to be restored last. A text that itself reads "&lt;" is escaped to
        // "&amp;lt;"; undoing "&amp;" first would leave "&lt;", which the next replacement would
        // wrongly turn into "<".
        back.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
        ASSERT_EQ(back, s);
    }
}

TEST(HTMLReport, SmallTexts)
{
    // Seconds are rounded to the nearest whole before they are split into fields, so 59.5 carries
    // over to "1:00" and 3599.5 to "1:00:00", while 3599.4 stays "59:59". The hours field appears
    // from 3600 on and does not wrap at a day: 90000 s is "25:00:00".
    const std::pair<double, const char*> durations[] = {
        {0, "0:00"}, {65, "1:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
        {90000, "25:00:00"}, {59.5, "1:00"}, {3599.4, "59:59"}, {3599.5, "1:00:00"}, {0.4, "0:00"},
    };
    for (const auto& [s, text] : durations)
        EXPECT_EQ(HTMLReport::duration(s), text) << s;
    // Built without a zone, hence in local time, so the expected text does not shift with the zone
    // of the machine.
    const QDateTime local(QDate(2026, 3, 5), QTime(14, 7, 9));
    EXPECT_EQ(HTMLReport::dateTime(local), "Mar 5, 2026 14:07:09");
    EXPECT_EQ(HTMLReport::methodLabel(std::nullopt), "—");
    EXPECT_EQ(HTMLReport::methodLabel(QString("verify-in-proxy")), "during proxy render");
    EXPECT_EQ(HTMLReport::methodLabel(QString("read-back")), "read back");
    // A method without a wording of its own is shown as recorded, so a value from a record can
    // reach the page and needs escaping there.
    EXPECT_EQ(HTMLReport::methodLabel(QString("other")), "other");
    EXPECT_EQ(HTMLReport::stateLabel("failed"), "FAILED");
    EXPECT_EQ(HTMLReport::stateLabel("written"), "written");

    ClipEntry e = clipEntry("C", "C.mov");
    e.proxyStatus = ProxyStatus::done;
    // The link goes up one folder and then follows the stored path, percent-encoded as UTF-8: the
    // space becomes %20 and é its two bytes %C3%A9, while slashes and -._~ stay. A raw "#" would
    // start a fragment and cut the path short. The title keeps the readable form.
    e.proxyPath = "_PROXY/Day 1/#A b~-._é.mov";
    EXPECT_EQ(HTMLReport::proxyCell(e, "done"),
              "<a href=\"../_PROXY/Day%201/%23A%20b~-._%C3%A9.mov\" title=\"_PROXY/Day 1/#A b~-._é.mov\">done</a>");
    e.proxyPath = "_PROXY/\"><script>x</script>.mov";
    EXPECT_FALSE(HTMLReport::proxyCell(e, "done").contains("<script"));
    // The path is still set here, so it is the status that decides whether the cell gets a link.
    e.proxyStatus = ProxyStatus::failed;
    EXPECT_EQ(HTMLReport::proxyCell(e, "failed"), "failed");

    // A skipped proxy is labelled by its note. The wording that the original is lighter gives "no
    // proxy", in English or in Czech and whatever the figures in brackets; another note gives
    // "skipped". The first half of the pair is the cell's CSS class.
    e.proxyStatus = ProxyStatus::skipped;
    e.proxyNote = "no proxy — the original is lighter (8 Mb/s ≤ 10 Mb/s)";
    EXPECT_EQ(HTMLReport::proxyLabel(e), std::make_pair(QString("muted"), QString("no proxy")));
    e.proxyNote = "bez proxy — originál je lehčí (8 Mb/s)";
    EXPECT_EQ(HTMLReport::proxyLabel(e).second, "no proxy");
    e.proxyNote = "camera proxy";
    EXPECT_EQ(HTMLReport::proxyLabel(e).second, "skipped");

    // The capture rate leads and the playback rate goes into the note below it, as the two differ
    // here (50 against 25). Without clip info the cell is empty rather than a dash.
    ClipInfo info;
    info.frameRate = "25";
    info.captureFrameRate = "50";
    EXPECT_EQ(HTMLReport::fpsCell(info), "50 fps<div class=\"note\">playback 25</div>");
    EXPECT_EQ(HTMLReport::fpsCell(std::nullopt), "");

    // The start of the screen sheet and the end of both sheets are pinned, so a rule added at one
    // of those places needs its expectation changed here.
    const QString screen = HTMLReport::styles(false), print = HTMLReport::styles(true);
    EXPECT_TRUE(screen.startsWith(":root{--bg:#f6f6f4;"));
    EXPECT_TRUE(screen.contains("@media (prefers-color-scheme:dark)"));
    EXPECT_FALSE(print.contains("prefers-color-scheme"));
    EXPECT_TRUE(screen.endsWith("details{display:block}}\n"));
    EXPECT_TRUE(print.endsWith("td.clip .clipname{font-size:10px}"));
    // The proxy link stays readable on the dark background; printed notes stay smaller than
    // the text of their cells.
    EXPECT_TRUE(screen.contains("a{color:var(--accent)}"));
    EXPECT_TRUE(print.contains("td.clip div,.note{font-size:8.5px}"));
}

TEST(HTMLReport, VerdictsAndFigures)
{
    const QDateTime now(QDate(2026, 3, 6), QTime(9, 0));
    {
        const QString page = HTMLReport::render(baseReport(), false, now);
        EXPECT_TRUE(page.contains("<span class=\"badge ok\">VERIFIED</span>"));
        EXPECT_TRUE(page.contains("<p class=\"ok\">All files are on 2 drives and verified — the card is safe to eject and format.</p>\n"));
        EXPECT_TRUE(page.contains("<div class=\"stat\"><b>1</b><span>file</span></div>\n"));
        EXPECT_TRUE(page.contains("<div class=\"stat\"><b>1:40</b><span>copy · 10 MB/s</span></div>\n"));
        // The empty lines are part of the match: an optional figure that the report lacks, such as
        // the pause, leaves its line blank.
        EXPECT_TRUE(page.contains("<div class=\"stat\"><b>0:50</b><span>verification · 20 MB/s</span></div>\n\n\n"
                                  "<div class=\"stat\"><b>XXH64</b><span>checksum</span></div>\n</div>\n\n"));
        EXPECT_TRUE(page.contains("<td class=\"wrap\">read back</td>"));
        // The root "/mnt/d1/" ends in a slash and must still give the name "d1", not an empty
        // cell.
        EXPECT_TRUE(page.contains("<tr><td><bdi>d1</bdi></td><td class=\"mono wrap\"><bdi>/mnt/d1/2026-03-05/A001</bdi></td>"));
        EXPECT_TRUE(page.contains("<details><summary>All files (1)</summary>"));
        EXPECT_TRUE(page.endsWith("<footer>Kestrix 0.7.0 · ASC MHL in ascmhl/ · Mar 6, 2026 09:00:00</footer></main></body></html>\n"));
        EXPECT_FALSE(page.contains("<h2>Clips</h2>"));
        EXPECT_FALSE(page.contains("Errors ("));
        // Print: only the style sheet and the unfolded file list (lines of text there, a table
        // on screen) differ.
        QString print = HTMLReport::render(baseReport(), true, now);
        EXPECT_TRUE(print.contains("<details open><summary>"));
        // Swaps the two known differences back to their screen form. The file list is then cut
        // from both pages, and what remains must be equal, so any new difference between print and
        // screen fails here. Both pages need the same time, or their footers would differ.
        print.replace(HTMLReport::styles(true), HTMLReport::styles(false)).replace("<details open>", "<details>");
        // Takes the text by value, so the cut leaves the caller's page whole. It removes
        // everything from the list's summary up to the closing tag of its details element.
        const auto withoutList = [](QString text) {
            const qsizetype from = text.indexOf("<summary>All files (1)</summary>");
            return from < 0 ? text : text.remove(from, text.indexOf("</details>", from) - from);
        };
        EXPECT_TRUE(print.contains("<div class=\"panel filelist\">"));
        EXPECT_EQ(withoutList(print), withoutList(page));
    }
    {
        TarvoReport r = baseReport();
        // The report still says verified; one failed state is enough to turn the badge to FAILED
        // and to drop the paragraph that allows formatting.
        r.files[0].destinations[1] = "failed";
        r.files[0].errors[1] = "write /mnt/d2/x: No space left on device (errno 28)";
        // A stored reason that the page words anew, after the prefix "card:". Errors of the
        // destinations follow it, numbered from one, so errors[1] is told as "destination 2".
        r.files[0].sourceError = "card changed while paused";
        const QString page = HTMLReport::render(r, false, now);
        EXPECT_TRUE(page.contains("<span class=\"badge bad\">FAILED</span>"));
        EXPECT_FALSE(page.contains("<p class=\"ok\">"));
        EXPECT_TRUE(page.contains("<td class=\"err\">card: the card was swapped or removed while paused · destination 2: write /mnt/d2/x: No space left on device (errno 28)</td>"));
        EXPECT_TRUE(page.contains("<td class=\"bad\">FAILED</td>"));
    }
    {
        TarvoReport r = baseReport();
        // A pending verification allows ejecting the card but not formatting it.
        r.verifyPending = true;
        r.verified = false;
        r.copyPausedSeconds = 5;
        r.safeToFormatSeconds = 3725;
        const QString page = HTMLReport::render(r, false, now);
        EXPECT_TRUE(page.contains("<span class=\"badge warn\">COPIED — VERIFYING</span>"));
        EXPECT_TRUE(page.contains("<p class=\"muted\">All files are on 2 drives — the card is safe to eject. Format it only after verification.</p>"));
        EXPECT_TRUE(page.contains("<div class=\"stat\"><b>—</b><span>verification · not run</span></div>\n"
                                  "<div class=\"stat\"><b>0:05</b><span>paused · not in the speeds</span></div>\n"));
        // Not safe to format before the verification: no time it became so.
        EXPECT_FALSE(page.contains("safe to format after")) << page.toStdString();
        // The same report once its verification is done: the stored 3725 s, held back until now,
        // appears as 1:02:05.
        r.verifyPending.reset();
        r.verified = true;
        EXPECT_TRUE(HTMLReport::render(r, false, now).contains("<div class=\"stat\"><b>1:02:05</b><span>safe to format after</span></div>\n"));
    }
    {
        TarvoReport r = baseReport();
        // This flag outweighs verified, which is still true from the base report.
        r.verifyIncomplete = true;
        // A copy that ends 10 s before it starts, as a clock set back in between would record it.
        // The negative span is drawn as 0:00, and a dash takes the place of a speed.
        r.copyFinished = kStart.addSecs(-10);
        const QString page = HTMLReport::render(r, false, now);
        EXPECT_TRUE(page.contains(">UNFINISHED</span>"));
        EXPECT_TRUE(page.contains("(Finish interrupted backup).</p>"));
        EXPECT_TRUE(page.contains("<b>0:00</b><span>copy · -</span>")) << page.toStdString();
    }
    {
        TarvoReport r = baseReport();
        // Not verified and with no verification pending, which sets this badge apart from the
        // "VERIFYING" one above.
        r.verified = false;
        // The footer expected below carries another name than the tool stored here.
        r.tool = "TARVO";
        r.files[0].destinations = {"written", "written"};
        const QString page = HTMLReport::render(r, false, now);
        EXPECT_TRUE(page.contains("<span class=\"badge warn\">COPIED — NOT VERIFIED</span>"));
        EXPECT_TRUE(page.contains("<footer>Kestrix 0.7.0"));
    }
}

TEST(HTMLReport, HostileNamesAreEscapedAndIntact)
{
    // Joins the awkward cases in one name: a quote with a combining accent on it, a script
    // element, apostrophes, a ready-made "&amp;" that must come out as "&amp;amp;", and a letter
    // beyond ASCII.
    const QString evil = QString("A\"\u0301<script>alert('x')</script>&amp;é");
    TarvoReport r = baseReport();
    r.cardName = evil;
    r.source = "/media/u/" + evil;
    r.sourceFilesystem = "<b>fs</b>";
    r.hashAlgorithm = "xxh64<i>";
    r.tool = "<script>t</script>";
    r.destinations[0].root = "/mnt/\"d1<script>\"";
    r.destinations[0].cardPath = "/mnt/d1/2026-03-05/" + evil;
    r.destinations[0].verifyMethod = "<script>m</script>";
    r.destinations[0].verifyNote = "note & <script>";
    r.destinations[0].volumeSerial = "\"serial\"";
    r.verifyNotes = QStringList{"<script>n</script>"};
    // The second state is none of the known ones, to show that an unknown state is escaped as well
    // when it is drawn.
    r.files = {fileEntry("Clips/" + evil + ".mov", {"verified", "<script>s</script>"})};
    r.files[0].errors[1] = "<script>e</script>";
    r.skipped = {"<script>k</script>"};
    ClipEntry c = clipEntry(evil, "Clips/" + evil + ".mov");
    c.probeError = "<script>p</script>";
    c.proxyStatus = ProxyStatus::done;
    c.proxyPath = "_PROXY/" + evil + ".mov";
    c.thumbnails = {Thumbnail{QByteArray("\xff\xd8jpeg"), "<script>l</script>"}};
    c.lut = LutUse{"builtin", QString("id"), "<script>lut</script>", "<script>why</script>", std::nullopt};
    c.info->codec = "<script>codec</script>";
    c.info->timecode = "<script>tc</script>";
    ClipContent content(ClipContent::warn);
    content.kind = "decode";
    content.timecode = "\"10:00\"";
    content.message = "<script>m</script>";
    content.jpeg = QByteArray("\xff\xd8snap");
    c.content = content;
    r.clips = {c};
    ProxySettings proxy;
    proxy.enabled = true;
    proxy.extraFolder = "/x/<script>";
    proxy.lutMode = LutMode::custom;
    proxy.lutPath = "/luts/<script>.cube";
    r.proxy = proxy;

    for (const bool forPrint : {false, true}) {
        const QString page = HTMLReport::render(r, forPrint);
        // Holds for the whole page, since it has no script of its own; a match could only come
        // from a field of the record.
        EXPECT_FALSE(page.contains("<script", Qt::CaseInsensitive));
        EXPECT_FALSE(page.contains("</script", Qt::CaseInsensitive));
        const QString escaped = HTMLReport::esc(evil);
        EXPECT_TRUE(page.contains("<h1><bdi>" + escaped + "</bdi></h1>"));
        // Nothing in the name can turn the title's line: it stands there as it is, without marks.
        EXPECT_TRUE(page.contains("<title>Kestrix " + escaped + " – 2026-03-05</title>"));
        EXPECT_TRUE(page.contains("<div class=\"clipname\"><bdi>" + escaped + "</bdi></div>"));
        EXPECT_TRUE(page.contains("<td class=\"mono\"><bdi>Clips/" + escaped + ".mov</bdi></td>"));
        EXPECT_TRUE(page.contains("&quot;\u0301&lt;script&gt;alert('x')&lt;/script&gt;&amp;amp;é"));
        EXPECT_TRUE(page.contains("title=\"_PROXY/" + escaped + ".mov\""));

        // Every quoted attribute value is closed by the quote that the page wrote, never by a
        // quote taken from a record: no attribute of an unexpected name appears.
        static const QRegularExpression attribute(" ([a-z-]+)=\"[^\"]*\"");
        // An attribute newly used by the page has to be added here. One without a value, such as
        // "open" on the printed details element, does not match the pattern and needs no entry.
        const QSet<QString> allowed = {"lang", "charset", "name", "content", "class", "href", "title", "src", "alt"};
        auto it = attribute.globalMatch(page);
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            EXPECT_TRUE(allowed.contains(name)) << name.toStdString();
        }
        // Self-contained: no outside URL, every picture embedded.
        EXPECT_FALSE(page.contains("http:", Qt::CaseInsensitive));
        EXPECT_FALSE(page.contains("https:", Qt::CaseInsensitive));
        EXPECT_FALSE(page.contains("url(", Qt::CaseInsensitive));
        EXPECT_FALSE(page.contains("<link", Qt::CaseInsensitive));
        EXPECT_FALSE(page.contains("@import", Qt::CaseInsensitive));
        static const QRegularExpression src(" src=\"([^\"]*)\"");
        auto sources = src.globalMatch(page);
        int pictures = 0;
        while (sources.hasNext()) {
            EXPECT_TRUE(sources.next().captured(1).startsWith("data:image/jpeg;base64,"));
            ++pictures;
        }
        // The clip's thumbnail and the snapshot of its content warning. The count also proves that
        // the loop above had pictures to look at.
        EXPECT_EQ(pictures, 2);
        static const QRegularExpression href(" href=\"([^\"]*)\"");
        auto links = href.globalMatch(page);
        while (links.hasNext())
            EXPECT_TRUE(links.next().captured(1).startsWith("../_PROXY/"));
    }
}

// The page's title (a browser's tab, a bookmark) carries the card's name: a plain name as it is,
// one that could turn the line between the isolates, in the order it is stored.
TEST(HTMLReport, TheTitleIsolatesOnlyANameThatCouldTurnIt)
{
    // A title element holds plain text, so the bdi tags used elsewhere are no help and the
    // isolates U+2068 and U+2069 do their work. Hebrew letters are enough to call for them; a name
    // with the override U+202E is also passed through inStoredOrder.
    const struct {
        QString name;
        QString inTitle;
    } cases[] = {
        {"A001", "A001"},
        {"A001_CAM-B (2)", "A001_CAM-B (2)"},
        {QString::fromUtf8("שבת_A001"), QChar(0x2068) + QString::fromUtf8("שבת_A001") + QChar(0x2069)},
        {QString::fromUtf8("A001\u202Evom.exe"), QChar(0x2068) + Texts::inStoredOrder(QString::fromUtf8("A001\u202Evom.exe")) + QChar(0x2069)},
    };
    for (const auto& c : cases) {
        TarvoReport r = baseReport();
        r.cardName = c.name;
        for (const bool forPrint : {false, true}) {
            const QString page = HTMLReport::render(r, forPrint);
            EXPECT_TRUE(page.contains("<title>Kestrix " + HTMLReport::esc(c.inTitle) + " – 2026-03-05</title>"))
                << c.name.toStdString() << ": " << page.left(page.indexOf("<style>")).toStdString();
        }
    }
}

TEST(HTMLReport, ClipsBlock)
{
    TarvoReport r = baseReport();
    ClipEntry a = clipEntry("A001C001", "Clips/A001C001.mov");
    a.proxyStatus = ProxyStatus::skipped;
    a.proxyNote = "no proxy — the original is lighter (8 Mb/s ≤ 10 Mb/s)";
    // A LUT switched off in the settings gets no note, unlike the second clip's "none", whose
    // reason is shown.
    a.lut = LutUse::off(LutUse::offInSettings());
    ClipEntry b = clipEntry("A001C002", "Clips/SUB/A001C002.mov");
    // Keeps this clip out of the totals: two clips of 65 s are listed, but the figure reads one
    // clip and 1:05.
    b.clip.isCameraProxy = true;
    b.clip.format = ClipFormat::braw;
    b.info->captureFrameRate = "50";
    // No channels are drawn as a dash, while the first clip's two read "2 ch".
    b.info->audioChannels = 0;
    b.probeError = "bad header";
    b.proxyStatus = ProxyStatus::failed;
    // The same text as the probe error. The page tells it once: the LUT note is expected directly
    // after the error, with nothing in between.
    b.proxyNote = "bad header";
    b.lut = LutUse{"none", std::nullopt, "no LUT", "camera unknown", std::nullopt};
    r.clips = {a, b};
    ProxySettings proxy;
    // Only the switch is set, so the proxy line expected below shows the defaults of
    // ProxySettings.
    proxy.enabled = true;
    r.proxy = proxy;
    const QString page = HTMLReport::render(r, false);
    EXPECT_TRUE(page.contains("<div class=\"stat\"><b>1</b><span>clip · 1:05</span></div>"));
    EXPECT_TRUE(page.contains("<div class=\"note\">no proxy — the original is lighter (8 Mb/s ≤ 10 Mb/s)</div>"));
    EXPECT_TRUE(page.contains("<td class=\"muted\">no proxy</td>"));
    EXPECT_TRUE(page.contains("<bdi>A001C002</bdi> <span class=\"muted\">(camera proxy)</span>"));
    EXPECT_TRUE(page.contains("<div class=\"path err\">bad header</div><div class=\"note\">LUT: no LUT (camera unknown)</div>"));
    EXPECT_TRUE(page.contains("<td class=\"wrap fmt\">Blackmagic RAW · h264</td>"));
    EXPECT_TRUE(page.contains("<td class=\"num\">—</td>"));
    EXPECT_TRUE(page.contains("<td class=\"num\">2 ch</td>"));
    EXPECT_TRUE(page.contains("<p class=\"sub\">FPS: the capture rate"));
    EXPECT_TRUE(page.contains("<p class=\"sub\">Proxy: H.264, 1080p, LUT: <bdi>auto by camera</bdi> → <span class=\"mono\">_PROXY/</span></p>\n"));
    EXPECT_FALSE(page.contains("LUT: no LUT (off in settings)"));
}

TEST(HTMLReport, OriginalLighterEntries)
{
    // The answer needs both the skipped status and the wording of the note, so either one alone
    // gives false: the right note on a failed proxy, or a skipped proxy without a note.
    ClipEntry e;
    e.proxyStatus = ProxyStatus::skipped;
    e.proxyNote = "bez proxy — originál je lehčí (8 Mb/s ≤ 10 Mb/s)";
    EXPECT_TRUE(e.originalLighter());
    e.proxyNote = "no proxy — the original is lighter (8 Mb/s ≤ 10 Mb/s)";
    EXPECT_TRUE(e.originalLighter());
    e.proxyStatus = ProxyStatus::failed;
    EXPECT_FALSE(e.originalLighter());
    e.proxyStatus = ProxyStatus::skipped;
    e.proxyNote.reset();
    EXPECT_FALSE(e.originalLighter());
}
