/*
 * Turns destination probes, settings and space figures into the short texts, tone names and flags
 * of the setup column. DestinationTile ranks the states of a probe and words them. AfterCopyRow
 * lists what follows the copy and asks AfterCopyTexts for the LUT's name and for a warning when
 * that LUT is gone. SpaceBar compares free space with what the cards need, and StartBar words the
 * button and the message beside it. Apart from constant strings and a lookup table nothing is kept
 * between calls.
 */
#include "texts/SetupTexts.h"

#include "texts/Fmt.h"

#include "media/LutChoice.h"

#include <QHash>

#include <algorithm>

namespace tarvoapp {

namespace {

const QString dot = QStringLiteral(" \u00B7 ");

QString codecLabel(tarvo::ProxyCodec codec)
{
    switch (codec.value) {
    case tarvo::ProxyCodec::h264: return QStringLiteral("H.264");
    case tarvo::ProxyCodec::hevc: return QStringLiteral("H.265");
    case tarvo::ProxyCodec::proresProxy: return QStringLiteral("ProRes Proxy");
    case tarvo::ProxyCodec::proresLT: return QStringLiteral("ProRes LT");
    case tarvo::ProxyCodec::prores422: return QStringLiteral("ProRes 422");
    case tarvo::ProxyCodec::prores422HQ: return QStringLiteral("ProRes HQ");
    }
    // A codec without a case above yields an empty string, which leaves a blank piece in the proxy
    // row.
    return QString();
}

} // namespace

DestinationStatus DestinationStatus::unprobed()
{
    DestinationStatus s;
    // The status texts test this flag first, so the remaining fields do not matter until a probe's
    // result replaces this value.
    s.checking = true;
    return s;
}

namespace DiskFormat {

QString label(const QString& fsType)
{
    // The names of the original system's disks, and the kernel's names on this one.
    static const QHash<QString, QString> labels = {
        {"apfs", "APFS"},   {"exfat", "exFAT"}, {"msdos", "FAT32"}, {"vfat", "FAT32"},
        {"hfs", "Mac OS Extended"},             {"hfsplus", "Mac OS Extended"},
        {"ntfs", "NTFS"},   {"ntfs3", "NTFS"},  {"smbfs", "SMB"},   {"cifs", "SMB"},
        {"smb3", "SMB"},    {"nfs", "NFS"},     {"nfs4", "NFS"},    {"afpfs", "AFP"},
        {"ext4", "ext4"},   {"xfs", "XFS"},     {"btrfs", "Btrfs"}};
    // A disk whose type could not be read (a FUSE disk whose device did not answer) is not named
    // after its driver.
    if (fsType == QStringLiteral("?")) return unknownFormat;
    // The keys are lower case, hence the folding. A type missing from the table is shown in the
    // caller's own spelling, not the folded one.
    return labels.value(fsType.toLower(), fsType);
}

} // namespace DiskFormat

namespace DestinationTile {

QString facts(const DestinationStatus& status)
{
    QStringList pieces;
    // With an unknown total just the free amount is named, so the text never says "of" zero.
    pieces << (status.total > 0 ? Fmt::bytes(status.free) + QStringLiteral(" free of ") + Fmt::bytes(status.total)
                                : Fmt::bytes(status.free) + QStringLiteral(" free"));
    pieces << DiskFormat::label(status.format);
    if (status.connection) pieces << *status.connection;
    // An empty label or connection is dropped before joining, which keeps two separators from
    // standing side by side.
    pieces.removeAll(QString());
    return pieces.join(dot);
}

QString name(const QString& root)
{
    // Trailing slashes go first, because the last section of a path ending in one is empty.
    // "/media/Disk1//" gives "Disk1", and the size test lets "/" survive to be its own name.
    QString r = root;
    while (r.size() > 1 && r.endsWith(QLatin1Char('/'))) r.chop(1);
    if (r == QStringLiteral("/")) return r;
    const QString last = r.section(QLatin1Char('/'), -1);
    return last.isEmpty() ? root : last;
}

QString pathPreview(const QString& date, const std::optional<QString>& onlyCardName)
{
    return QStringLiteral("\u2026/") + date + QLatin1Char('/') + onlyCardName.value_or(QStringLiteral("<card name>")) +
           QLatin1Char('/');
}

ToneText statusLine(const DestinationStatus& status)
{
    // The order of these tests is the rule: checking hides everything else, an existing disk wins
    // over silent and unasked, and "not connected" is what remains. An unasked disk gets the plain
    // tone, since nothing was learnt about it. compactLine ranks the states the same way, so keep
    // the two in step.
    if (status.checking) return {QStringLiteral("Checking\u2026"), QStringLiteral("text2")};
    if (status.exists) return {facts(status), QStringLiteral("text2")};
    if (status.silent) return {QStringLiteral("Disk does not answer"), QStringLiteral("danger")};
    if (status.unasked)
        return {DiskFormat::notCheckedNoHelper, QStringLiteral("text2")};
    return {QStringLiteral("Disk not connected"), QStringLiteral("danger")};
}

ToneText compactLine(const DestinationStatus& status)
{
    if (status.checking) return {QStringLiteral("checking\u2026"), QStringLiteral("text2")};
    if (status.exists) {
        // Low means under 5 % of the disk: of 1000 GB the limit is 50, so 40 GB free warns and 60
        // does not. An unknown total never warns.
        const bool low = status.total > 0 && double(status.free) < double(status.total) * 0.05;
        return {Fmt::bytes(status.free) + QStringLiteral(" free"), low ? QStringLiteral("warn") : QStringLiteral("text2")};
    }
    if (status.silent) return {QStringLiteral("does not answer"), QStringLiteral("danger")};
    if (status.unasked) return {QStringLiteral("not checked"), QStringLiteral("text2")};
    return {QStringLiteral("not connected"), QStringLiteral("danger")};
}

QString notThere(const QString& name, const DestinationStatus& status)
{
    // The exists and checking fields are not looked at, so the caller must have ruled both out.
    // Otherwise a connected disk would be reported as not connected.
    if (status.silent) return name + QStringLiteral(" does not answer.");
    if (status.unasked)
        return name + QStringLiteral(" could not be checked: Kestrix could not start the helper process that asks the "
                                     "disks. Quit Kestrix and start it again.");
    return name + QStringLiteral(" is not connected.");
}

std::optional<QString> formatNotice(const QString& fsType)
{
    const QString t = fsType.toLower();
    // Covers both type names that the table above labels FAT32. Any other type, an unreadable "?"
    // included, gives no notice.
    if (t == QStringLiteral("exfat") || t == QStringLiteral("msdos") || t == QStringLiteral("vfat"))
        return QStringLiteral("ext4, XFS or Btrfs recommended \u2014 more reliable, and verification bypasses the cache.");
    return std::nullopt;
}

// A disk still being checked or never asked about is not missing, because nothing is known of it
// yet. A silent disk that is not marked as existing is.
bool missing(const DestinationStatus& status) { return !status.exists && !status.checking && !status.unasked; }

std::optional<QString> countNotice(int roots)
{
    // No notice for zero roots either, not just for two or more.
    if (roots == 1) return oneDestination;
    return std::nullopt;
}

} // namespace DestinationTile

namespace AfterCopyTexts {

QString curveShort(const tarvo::BuiltinLut& lut)
{
    const QString canon = QStringLiteral("Canon Log ");
    // The prefix includes its trailing space, so cutting it off turns "Canon Log 3" into "C-Log3".
    if (lut.curve.startsWith(canon)) return QStringLiteral("C-Log") + lut.curve.mid(canon.size());
    const QStringList words = lut.maker.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString first = words.isEmpty() ? lut.maker : words.first();
    QString rest = lut.curve;
    // The maker's first word is cut when the curve repeats it: maker "Maker Corp" with curve
    // "Maker Film Generation 5" gives "Film Gen 5". The space in the test protects a longer word
    // that merely begins with the maker's name.
    if (rest.startsWith(first + QLatin1Char(' '))) rest = rest.mid(first.size() + 1);
    rest.replace(QStringLiteral("Generation"), QStringLiteral("Gen"));
    return rest;
}

QString lutShort(const tarvo::ProxySettings& proxy, const tarvo::LutCatalog& luts)
{
    // The effective mode decides, not the stored one. missingLut asks the same function, so the
    // row's value and its warning agree on whether a built-in LUT is wanted.
    switch (tarvo::LutResolver::effectiveMode(proxy).value) {
    case tarvo::LutMode::auto_: return QStringLiteral("LUT by camera");
    case tarvo::LutMode::builtin:
        if (const auto lut = luts.find(proxy.lutBuiltin)) return curveShort(*lut) + QStringLiteral(" \u2192 709");
        // The LUT asked for is gone: the proxies get none, and the row says so.
        return QStringLiteral("no LUT");
    case tarvo::LutMode::custom: return QStringLiteral("custom LUT");
    case tarvo::LutMode::off: return QStringLiteral("no LUT");
    }
    return QStringLiteral("LUT by camera");
}

std::optional<QString> missingLut(const tarvo::ProxySettings& proxy, const tarvo::LutCatalog& luts)
{
    // No value means there is nothing to warn about: another mode is in effect, or the catalogue
    // still holds the LUT.
    if (tarvo::LutResolver::effectiveMode(proxy).value != tarvo::LutMode::builtin) return std::nullopt;
    if (luts.find(proxy.lutBuiltin)) return std::nullopt;
    // Only the id is left to name it by; an id that was never stored reads as a built-in LUT.
    const QString id = proxy.lutBuiltin.value_or(QString()).trimmed();
    return id.isEmpty() ? QStringLiteral("The built-in LUT") : id;
}

QString missingLutLine(const QString& name)
{
    return name + QStringLiteral(" is no longer installed \u2014 proxies get no LUT");
}

std::optional<QString> toolsNotice(const tarvo::AppSettings& settings, const tarvo::ExternalTools& tools)
{
    // One absent tool is enough for the notice, but with analysis and proxies both off it stays
    // away even if neither tool is there.
    const bool asked = settings.analyzeClips || settings.proxy.enabled;
    const bool missing = !tools.ffmpeg || !tools.ffprobe;
    if (asked && missing) return toolsMissing;
    return std::nullopt;
}

} // namespace AfterCopyTexts

QList<AfterCopyRow> AfterCopyRow::rows(const tarvo::AppSettings& s, const tarvo::LutCatalog& luts)
{
    const QString off = QStringLiteral("off");
    QList<AfterCopyRow> out;
    // The initialisers are positional: after the value come on, warn and disabled, then the
    // warning text. Verify switched off warns with an empty text, for which warnLine puts in the
    // shared one.
    out << AfterCopyRow {Kind::verify, QStringLiteral("Verify (read back)"), s.verify ? QStringLiteral("xxHash64") : off,
                         s.verify, !s.verify, false, QString()};
    // While either setting is off the row is disabled and the stored verifyInProxy choice is not
    // read. It is not changed either, so it shows again once both are on.
    if (!s.verify || !s.proxy.enabled)
        out << AfterCopyRow {Kind::verifyInProxy, QStringLiteral("Verify during proxy render"),
                             QStringLiteral("needs Verify and Proxy"), false, false, true, QString()};
    else
        out << AfterCopyRow {Kind::verifyInProxy, QStringLiteral("Verify during proxy render"),
                             s.verifyInProxy ? QStringLiteral("safe to eject after the copy")
                                             : QStringLiteral("off \u2014 read back after the copy"),
                             s.verifyInProxy, false, false, QString()};
    out << AfterCopyRow {Kind::analysis, QStringLiteral("Clip analysis & thumbnails"),
                         s.analyzeClips ? QStringLiteral("3 frames / clip") : off, s.analyzeClips, false, false,
                         QString()};
    // Kept out of the list until the LUT check is done, because the list takes a copy and later
    // changes would not reach it. A typical value is "1080p · H.264 · LUT by camera".
    AfterCopyRow proxy {Kind::proxy, QStringLiteral("Proxy"),
                        s.proxy.enabled ? QString::number(s.proxy.height) + QStringLiteral("p \u00B7 ") +
                                              codecLabel(s.proxy.codec) + dot + AfterCopyTexts::lutShort(s.proxy, luts)
                                        : off,
                        s.proxy.enabled, false, false, QString()};
    if (s.proxy.enabled)
        if (const auto missing = AfterCopyTexts::missingLut(s.proxy, luts)) {
            proxy.warn = true;
            proxy.warnText = AfterCopyTexts::missingLutLine(*missing);
        }
    out << proxy;
    out << AfterCopyRow {Kind::report, QStringLiteral("Report"), QStringLiteral("PDF \u00B7 HTML \u00B7 ASC MHL"), true,
                         false, false, QString()};
    return out;
}

QString AfterCopyRow::line(const tarvo::AppSettings& s)
{
    QStringList parts;
    // As in rows, verifyInProxy counts just while proxies are on; without them the plain "Verify
    // xxHash64" is said.
    if (!s.verify) parts << QStringLiteral("No verification");
    else if (s.verifyInProxy && s.proxy.enabled) parts << QStringLiteral("Verify xxHash64 during proxy render");
    else parts << QStringLiteral("Verify xxHash64");
    if (s.analyzeClips) parts << QStringLiteral("analysis & thumbnails");
    if (s.proxy.enabled)
        parts << QStringLiteral("proxy ") + QString::number(s.proxy.height) + QStringLiteral("p ") + codecLabel(s.proxy.codec);
    parts << QStringLiteral("report PDF, HTML, MHL");
    // With verify and a 1080 H.264 proxy on, and analysis and verifyInProxy off, this gives
    // "Verify xxHash64 · proxy 1080p H.264 · report PDF, HTML, MHL".
    return parts.join(dot);
}

QString AfterCopyRow::section(Kind kind)
{
    switch (kind) {
    case Kind::verify:
    case Kind::verifyInProxy: return QStringLiteral("verify");
    case Kind::analysis: return QStringLiteral("analysis");
    case Kind::proxy: return QStringLiteral("proxy");
    case Kind::report: return QStringLiteral("report");
    }
    return QStringLiteral("folders");
}

QString AfterCopyRow::kindName(Kind kind)
{
    // Unlike section, which sends both verify rows to one place, this keeps their names apart so
    // that a row can be told from its name.
    switch (kind) {
    case Kind::verify: return QStringLiteral("verify");
    case Kind::verifyInProxy: return QStringLiteral("verifyInProxy");
    case Kind::analysis: return QStringLiteral("analysis");
    case Kind::proxy: return QStringLiteral("proxy");
    case Kind::report: return QStringLiteral("report");
    }
    return QString();
}

QString AfterCopyRow::sectionTip(Kind kind)
{
    switch (kind) {
    case Kind::verify:
    case Kind::verifyInProxy: return QStringLiteral("Verify settings");
    case Kind::analysis: return QStringLiteral("Analysis settings");
    case Kind::proxy: return QStringLiteral("Proxy settings");
    case Kind::report: return QStringLiteral("Report settings");
    }
    return QString();
}

QString AfterCopyRow::markTip() const
{
    if (kind == Kind::report) return QStringLiteral("The report is always written");
    // Tested before the switch state: a disabled row has on set to false and would otherwise offer
    // "Switch on".
    if (disabled) return QStringLiteral("Needs Verify and Proxy on");
    return on ? QStringLiteral("Switch off") : QStringLiteral("Switch on");
}

bool AfterCopyRow::markEnabled(bool starting) const { return kind != Kind::report && !disabled && !starting; }

QString AfterCopyRow::warnLine() const
{
    if (!warn) return QString();
    return warnText.isEmpty() ? AfterCopyTexts::warnLine : warnText;
}

bool AfterCopyRow::monoValue() const { return kind == Kind::verify && on; }

QString SpaceBar::needTone(State state)
{
    switch (state) {
    case State::short_: return QStringLiteral("danger");
    case State::tight: return QStringLiteral("warn");
    case State::normal: break;
    }
    return QStringLiteral("accentBar");
}

SpaceBar SpaceBar::of(const DestinationStatus& info, int64_t need)
{
    const int64_t free = info.free;
    const int64_t total = info.total;
    // An unknown total would mean dividing by zero, so the scale falls back to 1.
    const double scale = total >= 1 ? double(total) : 1.0;
    // Held at zero, since a free amount above the total would make the used part negative.
    const int64_t used = std::max<int64_t>(total - free, 0);
    SpaceBar bar;
    // Short is decided first and needs no total; tight also needs a known total and an existing
    // disk. With 1000 in total and 100 free, a need of 120 is short, 60 leaves 40 (under the limit
    // of 50) and is tight, and 30 is normal.
    if (free < need) bar.state = State::short_;
    else if (total > 0 && info.exists && double(free) - double(need) < double(total) * 0.05) bar.state = State::tight;
    bar.usedFraction = Fraction::unit(double(used) / scale);
    // The need is drawn no longer than the free part and no shorter than 1 % of the bar, so a
    // small one stays visible. With 1000 in total and 100 free, a need of 120 gives 0.1 and a need
    // of 2 gives 0.01.
    if (need > 0) bar.needFraction = Fraction::unit(std::max(double(std::min(need, std::max<int64_t>(free, 0))) / scale, 0.01));
    if (bar.state == State::short_)
        bar.line = QStringLiteral("Not enough space: the cards need ") + Fmt::bytes(need) + QStringLiteral(", ") +
                   Fmt::bytes(free) + QStringLiteral(" free.");
    else if (bar.state == State::tight)
        bar.line = QStringLiteral("Less than 5 % stays free after this offload.");
    return bar;
}

QString SpaceBar::stateName(State state)
{
    switch (state) {
    case State::normal: return QStringLiteral("normal");
    case State::tight: return QStringLiteral("tight");
    // The enumerator ends in an underscore because short is a C++ keyword; the name handed out
    // drops it.
    case State::short_: return QStringLiteral("short");
    }
    return QString();
}

namespace StartBar {

QString counts(int cards, int disks)
{
    return QString::number(cards) + (cards == 1 ? QStringLiteral(" card") : QStringLiteral(" cards")) +
           QStringLiteral(" \u2192 ") + QString::number(disks) + (disks == 1 ? QStringLiteral(" disk") : QStringLiteral(" disks"));
}

QString sizePiece(std::optional<int64_t> selectedBytes)
{
    if (!selectedBytes || *selectedBytes <= 0) return QString();
    // The separator is part of the piece, so the text before it needs no trailing dot when the
    // size is unknown or zero.
    return dot + Fmt::bytes(*selectedBytes);
}

std::optional<QString> message(const std::optional<QString>& startProblem, bool starting)
{
    // A problem outranks the checking text, so it stays readable while a start is under way.
    // messageIsProblem relies on this order to describe the message shown.
    if (startProblem) return startProblem;
    if (starting) return checking;
    return std::nullopt;
}

bool messageIsProblem(const std::optional<QString>& startProblem) { return startProblem.has_value(); }

QString buttonTitle(bool startQueues)
{
    return startQueues ? QStringLiteral("Add to queue") : QStringLiteral("Start offload");
}

QString hint(bool canStart) { return canStart ? startShortcut : QString(); }

} // namespace StartBar

} // namespace tarvoapp
