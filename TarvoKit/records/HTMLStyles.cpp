// The one style sheet of every HTML report.
#include "records/HTMLReport.h"

namespace tarvo {
namespace HTMLReport {

namespace {

const char* const kLight =
    ":root{--bg:#f6f6f4;--card:#fff;--fg:#1d1d1f;--muted:#6e6e73;--line:#e3e3e0;--ok:#1f8a4c;"
    "--okbg:#e5f4ea;--bad:#c62828;--badbg:#fdeaea;--warn:#a86400;--warnbg:#fdf2dc;--accent:#3a5bd9}\n";

const char* const kDark =
    "@media (prefers-color-scheme:dark){:root{--bg:#141416;--card:#1e1e21;--fg:#ececee;--muted:#9a9aa0;"
    "--line:#2e2e33;--ok:#4cc27c;--okbg:#14301f;--bad:#ff6b6b;--badbg:#3a1717;--warn:#f0b04a;"
    "--warnbg:#382a10;--accent:#8aa2ff}}";

const char* const kBase =
    "\n"
    "*{box-sizing:border-box}"
    "body{margin:0;background:var(--bg);color:var(--fg);font:14px/1.45 -apple-system,BlinkMacSystemFont,"
    "\"Helvetica Neue\",sans-serif}\n"
    "main{max-width:1600px;margin:0 auto;padding:28px 20px 60px}\n"
    "header{display:flex;flex-wrap:wrap;align-items:center;gap:14px;margin-bottom:22px}\n"
    "h1{font-size:26px;margin:0;letter-spacing:-.01em}"
    "h2{font-size:16px;margin:30px 0 10px}\n"
    ".sub{color:var(--muted)}"
    ".badge{display:inline-block;padding:4px 12px;border-radius:999px;font-weight:600;font-size:13px}\n"
    ".ok{color:var(--ok)}"
    ".bad{color:var(--bad)}"
    ".warn{color:var(--warn)}"
    ".muted{color:var(--muted)}\n"
    ".badge.ok{background:var(--okbg)}"
    ".badge.bad{background:var(--badbg)}"
    ".badge.warn{background:var(--warnbg)}\n"
    ".stats{display:grid;grid-template-columns:repeat(auto-fit,minmax(150px,1fr));gap:10px}\n"
    ".stat{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:12px 14px}\n"
    ".stat b{display:block;font-size:20px;font-variant-numeric:tabular-nums}"
    ".stat span{color:var(--muted);font-size:12px}\n"
    ".panel{background:var(--card);border:1px solid var(--line);border-radius:10px;overflow-x:auto}\n"
    "table{border-collapse:collapse;width:100%}"
    "th,td{text-align:left;padding:7px 8px;border-bottom:1px solid var(--line);vertical-align:middle;"
    "white-space:nowrap}\n"
    "th{font-size:12px;color:var(--muted);font-weight:600}"
    "tr:last-child td{border-bottom:0}\n"
    "td.num{text-align:right;font-variant-numeric:tabular-nums}"
    "code,.mono{font:12px ui-monospace,Menlo,monospace}\n"
    "td.clip{white-space:normal;min-width:160px;max-width:280px}"
    ".wrap{white-space:normal}"
    "td.fmt{max-width:150px}\n"
    "td.clip .clipname,td.clip .path,td.clip .note{overflow-wrap:anywhere}\n"
    ".thumb{width:104px;height:58px;object-fit:contain;background:#000;border-radius:4px;display:block}\n"
    ".nothumb{width:104px;height:58px;border-radius:4px;background:var(--line)}\n"
    ".thumbs{display:flex;gap:4px}"
    ".thumbs figure{margin:0}"
    ".thumbs figcaption{font:10px ui-monospace,Menlo,monospace;color:var(--muted);text-align:center}\n"
    ".clipname{font-weight:600}"
    ".path,.note{color:var(--muted);font-size:12px}"
    // Links (the proxy of a clip) in the page's accent colour: the browser's default blue is all
    // but invisible on the dark background.
    "a{color:var(--accent)}\n"
    "details summary{cursor:pointer;padding:10px 0;font-weight:600}\n"
    ".err{white-space:normal;color:var(--bad)}\n"
    "footer{margin-top:40px;color:var(--muted);font-size:12px}\n"
    "@media print{body{background:#fff}.panel,.stat{border-color:#ccc}details{display:block}}\n";

const char* const kPrint =
    "body{background:#fff;font-size:10px}"
    "main{padding:0 8px 0 2px;max-width:none}"
    ".panel{overflow:visible}"
    "table{width:100%;table-layout:auto}"
    "th,td{padding:3px 5px;white-space:normal;overflow-wrap:break-word;font-size:9.5px}"
    "td.clip{min-width:0;max-width:none}"
    "td.mono,.mono,code,.path{font-size:8.5px;overflow-wrap:anywhere}"
    "tr{break-inside:avoid}"
    "h2{break-after:avoid}"
    ".stat b{font-size:16px}"
    ".thumb,.nothumb{width:64px;height:36px}"
    ".thumbs{gap:2px}"
    ".thumbs figure img{width:64px;height:36px}"
    ".thumbs figcaption{font-size:7.5px}"
    "td.num,td.tc{white-space:nowrap;overflow-wrap:normal}"
    // A disk named by its mount point stays whole: the paths beside it give way instead.
    "td.mono.disk{white-space:nowrap;overflow-wrap:normal}"
    // Notes (the playback rate, a destination's verification note, a decoder message) stay
    // smaller than the text of their cell in print too, as they are on screen.
    "td.clip div,.note{font-size:8.5px}"
    // The list of all files, thousands of lines on a large card: monospaced lines whose spaces
    // line the columns up, kept exactly as written (the page breaks them where needed; letting the
    // engine look for break points in every line would cost several times the print).
    ".filelist{padding:2px 0}"
    ".filelist pre{font:8.5px/1.3 ui-monospace,Menlo,monospace;white-space:pre;margin:0;padding:0 6px}"
    ".filelist .fh{font-weight:600;color:var(--muted);padding-bottom:2px;margin-bottom:2px;"
    "border-bottom:1px solid var(--line)}"
    "td.clip .clipname{font-size:10px}";

} // namespace

QString styles(bool forPrint)
{
    if (forPrint)
        return QString::fromUtf8(kLight) + QString::fromUtf8(kBase) + QString::fromUtf8(kPrint);
    return QString::fromUtf8(kLight) + QString::fromUtf8(kDark) + QString::fromUtf8(kBase);
}

} // namespace HTMLReport
} // namespace tarvo
