/*
 * Turns a list of files into clips, and clips, their metadata and content check results into JSON
 * and back. Reading rests on the RecordJson helpers, which throw RecordDecodeError at the first
 * bad field, so a record is read whole or not at all. Both detect() overloads feed one routine
 * that collects multi-file recordings into groups and sorts the clips by path. Writing omits
 * optional values that are unset and reading takes a missing key as unset, so both directions must
 * use the same key names. The display labels work from the stored metadata without changing it.
 */
#include "media/Media.h"

#include "foundation/Json.h"
#include "foundation/Timecode.h"

#include "foundation/SourceScan.h"

#include <QHash>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace tarvo {

// std::runtime_error keeps narrow text, so the message is held as UTF-8.
RecordDecodeError::RecordDecodeError(const QString& message)
    : std::runtime_error(message.toStdString())
{
}

// ---- RecordJson -----------------------------------------------------------------------------

namespace RecordJson {

namespace {

// Marked as never returning, which lets the callers use a value straight after their check without
// another branch.
[[noreturn]] void missing(const QString& key)
{
    throw RecordDecodeError(QStringLiteral("the key \"%1\" is missing").arg(key));
}

// The type text completes the sentence "is not …", so it is passed with its article, as in "a
// list".
[[noreturn]] void wrongType(const QString& key, const char* type)
{
    throw RecordDecodeError(
        QStringLiteral("the value of \"%1\" is not %2").arg(key, QString::fromLatin1(type)));
}

// A null value counts as missing here just as in absent(), so required and optional fields agree
// on what is there.
QJsonValue present(const QJsonObject& o, const QString& key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull() || it->isUndefined()) missing(key);
    return *it;
}

// True means nothing is there and out is untouched; false means out holds the value, whose type
// the caller still has to check.
bool absent(const QJsonObject& o, const QString& key, QJsonValue& out)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull() || it->isUndefined()) return true;
    out = *it;
    return false;
}

} // namespace

QString reqString(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = present(o, key);
    if (!v.isString()) wrongType(key, "a text");
    return v.toString();
}

bool reqBool(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = present(o, key);
    if (!v.isBool()) wrongType(key, "true or false");
    return v.toBool();
}

int64_t reqInt64(const QJsonObject& o, const QString& key)
{
    const auto n = Json::toInt64(present(o, key));
    // Json::toInt64 decides what passes as a whole number; its empty result becomes an error here,
    // so the dereference below has a value.
    if (!n) wrongType(key, "a whole number");
    return *n;
}

double reqDouble(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = present(o, key);
    // isDouble() holds for any JSON number, whole or not, but not for a number written as text,
    // which is refused.
    if (!v.isDouble()) wrongType(key, "a number");
    return v.toDouble();
}

QDateTime reqDate(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = present(o, key);
    if (!v.isString()) wrongType(key, "a date");
    const auto d = Json::parseIsoDate(v.toString());
    if (!d) wrongType(key, "an ISO 8601 date");
    return *d;
}

QJsonArray reqArray(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = present(o, key);
    if (!v.isArray()) wrongType(key, "a list");
    return v.toArray();
}

// Takes the value itself instead of a key, because it checks a record as a whole; the second
// argument only names that record in the error.
QJsonObject reqObject(const QJsonValue& v, const QString& what)
{
    if (!v.isObject())
        throw RecordDecodeError(QStringLiteral("%1 is not an object").arg(what));
    return v.toObject();
}

// The optional readers share one rule: a missing or null value gives nullopt, but a present value
// of the wrong type still throws, so damage is not mistaken for an unset field.
std::optional<QString> optString(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    if (!v.isString()) wrongType(key, "a text");
    return v.toString();
}

std::optional<bool> optBool(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    if (!v.isBool()) wrongType(key, "true or false");
    return v.toBool();
}

std::optional<int64_t> optInt64(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    const auto n = Json::toInt64(v);
    if (!n) wrongType(key, "a whole number");
    return n;
}

std::optional<int> optInt(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    const auto n = Json::toInt(v);
    if (!n) wrongType(key, "a whole number");
    return n;
}

std::optional<double> optDouble(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    if (!v.isDouble()) wrongType(key, "a number");
    return v.toDouble();
}

std::optional<QDateTime> optDate(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    if (!v.isString()) wrongType(key, "a date");
    const auto d = Json::parseIsoDate(v.toString());
    if (!d) wrongType(key, "an ISO 8601 date");
    return d;
}

// One element that is not a text rejects the whole list, so a list is never quietly shortened. An
// empty list is accepted.
static QStringList stringsOf(const QJsonValue& v, const QString& key)
{
    if (!v.isArray()) wrongType(key, "a list");
    QStringList out;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isString()) wrongType(key, "a list of texts");
        out.append(e.toString());
    }
    return out;
}

std::optional<QStringList> optStringList(const QJsonObject& o, const QString& key)
{
    QJsonValue v;
    if (absent(o, key, v)) return std::nullopt;
    return stringsOf(v, key);
}

QStringList reqStringList(const QJsonObject& o, const QString& key)
{
    return stringsOf(present(o, key), key);
}

} // namespace RecordJson

// ---- ClipFormat -----------------------------------------------------------------------------

QString rawValue(ClipFormat format)
{
    // These texts are what Clip::toJson() stores, so changing one makes existing records
    // unreadable. With no default label a compiler can point out a format that lacks a case; the
    // line after the switch covers values outside the enumerators.
    switch (format) {
    case ClipFormat::video: return QStringLiteral("video");
    case ClipFormat::braw: return QStringLiteral("braw");
    case ClipFormat::r3d: return QStringLiteral("r3d");
    case ClipFormat::arriraw: return QStringLiteral("arriraw");
    case ClipFormat::canonRaw: return QStringLiteral("canonRaw");
    case ClipFormat::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

std::optional<ClipFormat> clipFormatFromRaw(const QString& text)
{
    // Searches through rawValue(), so the texts are spelled in one place. A new format must be
    // added to this list as well, or its stored text would not be read back. The match is
    // case-sensitive.
    for (ClipFormat f : {ClipFormat::video, ClipFormat::braw, ClipFormat::r3d,
                         ClipFormat::arriraw, ClipFormat::canonRaw, ClipFormat::unknown}) {
        if (rawValue(f) == text) return f;
    }
    return std::nullopt;
}

QString label(ClipFormat format)
{
    // Wording for display; clipFormatFromRaw() does not accept these texts.
    switch (format) {
    case ClipFormat::video: return QStringLiteral("Video");
    case ClipFormat::braw: return QStringLiteral("Blackmagic RAW");
    case ClipFormat::r3d: return QStringLiteral("RED R3D");
    case ClipFormat::arriraw: return QStringLiteral("ARRIRAW");
    case ClipFormat::canonRaw: return QStringLiteral("Canon RAW");
    case ClipFormat::unknown: return QStringLiteral("?");
    }
    return QStringLiteral("?");
}

// ---- Clip -----------------------------------------------------------------------------------

QJsonObject Clip::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("format"), rawValue(format));
    o.insert(QStringLiteral("segments"), QJsonArray::fromStringList(segments));
    // The cast selects the qint64 constructor; where int64_t is a plain long, the conversion would
    // otherwise be ambiguous.
    o.insert(QStringLiteral("bytes"), QJsonValue(qint64(bytes)));
    o.insert(QStringLiteral("isCameraProxy"), isCameraProxy);
    return o;
}

Clip Clip::fromJson(const QJsonValue& value)
{
    using namespace RecordJson;
    const QJsonObject o = reqObject(value, QStringLiteral("a clip"));
    Clip c;
    c.name = reqString(o, QStringLiteral("name"));
    c.path = reqString(o, QStringLiteral("path"));
    const QString f = reqString(o, QStringLiteral("format"));
    const auto format = clipFormatFromRaw(f);
    // An unrecognised text is an error and does not turn into ClipFormat::unknown, which has a
    // stored text of its own.
    if (!format) throw RecordDecodeError(QStringLiteral("unknown clip format \"%1\"").arg(f));
    c.format = *format;
    c.segments = reqStringList(o, QStringLiteral("segments"));
    c.bytes = reqInt64(o, QStringLiteral("bytes"));
    c.isCameraProxy = reqBool(o, QStringLiteral("isCameraProxy"));
    return c;
}

// ---- ClipDetector ---------------------------------------------------------------------------

namespace {

// Finder-like order: letters without regard to case, runs of ASCII digits by their value (leading
// zeros do not count). Paths that differ only in case or in leading zeros compare equal, so the
// stable sort keeps them in the order they were found.
int naturalCompare(const QString& a, const QString& b)
{
    // Two separate positions are needed, since equal numbers may take up different lengths, as "7"
    // and "007" do.
    int i = 0, j = 0;
    const int na = a.size(), nb = b.size();
    while (i < na && j < nb) {
        const QChar ca = a.at(i), cb = b.at(j);
        if (ca.isDigit() && cb.isDigit() && ca.unicode() < 128 && cb.unicode() < 128) {
            // Once the leading zeros are skipped, the longer run is the larger number, and runs of
            // equal length are compared digit by digit. "clip9" therefore sorts before "clip010",
            // and no run is turned into an integer that could overflow.
            int si = i, sj = j;
            while (si < na && a.at(si) == QLatin1Char('0')) ++si;
            while (sj < nb && b.at(sj) == QLatin1Char('0')) ++sj;
            int ei = si, ej = sj;
            while (ei < na && a.at(ei).isDigit() && a.at(ei).unicode() < 128) ++ei;
            while (ej < nb && b.at(ej).isDigit() && b.at(ej).unicode() < 128) ++ej;
            const int la = ei - si, lb = ej - sj;
            if (la != lb) return la < lb ? -1 : 1;
            for (int k = 0; k < la; ++k) {
                if (a.at(si + k) != b.at(sj + k)) return a.at(si + k) < b.at(sj + k) ? -1 : 1;
            }
            i = ei;
            j = ej;
            continue;
        }
        const QString fa = QString(ca).toCaseFolded(), fb = QString(cb).toCaseFolded();
        const int c = QString::compare(fa, fb);
        if (c != 0) return c < 0 ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is the beginning of the other, and the shorter comes first: "a" before "a1".
    if (i < na) return 1;
    if (j < nb) return -1;
    return 0;
}

// The common form for both detect() overloads. detectRefs() groups pointers to these entries, so
// their vector must stay unchanged until it returns.
struct FileRef {
    QString relPath;
    int64_t size;
};

QString lastComponent(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// An underscore and exactly three digits at the end: the segment number of a RED recording.
bool hasSegmentSuffix(const QString& base)
{
    const int n = int(base.size());
    // The length test also keeps the index in range. "A001_C002_001" has the suffix, while
    // "A001_0012" has not, as four digits follow the underscore.
    if (n < 4 || base.at(n - 4) != QLatin1Char('_')) return false;
    for (int i = n - 3; i < n; ++i) {
        if (!base.at(i).isDigit()) return false;
    }
    return true;
}

QList<Clip> detectRefs(const std::vector<FileRef>& files)
{
    QList<Clip> clips;
    // Groups keep the order in which they were first met, so equal paths sort predictably.
    QStringList r3dKeys, ariKeys;
    QHash<QString, std::vector<const FileRef*>> r3d, ari;

    for (const FileRef& f : files) {
        // Only the start of the relative path is tested, and with exact case, so a folder of the
        // same name deeper in the tree is still searched.
        if (f.relPath.startsWith(QStringLiteral("_REPORT/"))
            || f.relPath.startsWith(QStringLiteral("_PROXY/")))
            continue;
        const QString last = lastComponent(f.relPath);
        // The dot is sought in the last path component, so a dot in a folder name is never taken
        // for an extension. "clip.v2.MOV" splits into "clip.v2" and "mov".
        const int dot = last.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot < 0 ? QString() : last.mid(dot + 1).toLower();
        const QString base = dot < 0 ? last : last.left(dot);
        const int slash = f.relPath.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : f.relPath.left(slash);

        if (ext == QLatin1String("r3d")) {
            QString stem = base;
            if (hasSegmentSuffix(stem)) stem.chop(4);
            // "A001_C001_001.R3D" and "A001_C001_002.R3D" share the stem "A001_C001" and become
            // one clip. The folder is part of the key, so equal names in different folders stay
            // apart.
            const QString key = folder + QLatin1Char('/') + stem;
            if (!r3d.contains(key)) r3dKeys.append(key);
            r3d[key].push_back(&f);
        } else if (ext == QLatin1String("ari")) {
            if (!ari.contains(folder)) ariKeys.append(folder);
            // Frames are grouped by folder alone: the .ari files of one folder form one clip
            // whatever their names.
            ari[folder].push_back(&f);
        } else if (ext == QLatin1String("braw")) {
            clips.append(Clip{base, f.relPath, ClipFormat::braw, {f.relPath}, f.size, false});
        } else if (ext == QLatin1String("crm")) {
            clips.append(Clip{base, f.relPath, ClipFormat::canonRaw, {f.relPath}, f.size, false});
        } else if (ClipDetector::videoExtensions().contains(ext)) {
            // Empty files are dropped for this format only; the other branches do not look at the
            // size.
            if (f.size <= 0) continue;
            clips.append(Clip{base, f.relPath, ClipFormat::video, {f.relPath}, f.size,
                              ClipDetector::isCameraProxy(f.relPath)});
        }
    }

    // Takes its group by value, so sorting leaves the hash untouched. Plain text order is enough
    // for segment numbers of equal length, where "_001" precedes "_002". The byte count is the sum
    // over the group.
    auto grouped = [](std::vector<const FileRef*> group) {
        std::stable_sort(group.begin(), group.end(), [](const FileRef* x, const FileRef* y) {
            return x->relPath < y->relPath;
        });
        QStringList paths;
        int64_t bytes = 0;
        for (const FileRef* f : group) {
            paths.append(f->relPath);
            bytes += f->size;
        }
        return std::make_pair(paths, bytes);
    };
    for (const QString& key : r3dKeys) {
        // A key is listed at the moment its first file is stored, so no group is empty and first()
        // is valid. That first segment after sorting becomes the path of the clip.
        auto [paths, bytes] = grouped(r3d.value(key));
        clips.append(Clip{lastComponent(key), paths.first(), ClipFormat::r3d, paths, bytes, false});
    }
    for (const QString& folder : ariKeys) {
        auto [paths, bytes] = grouped(ari.value(folder));
        // Here the path of the clip is a folder, not a file; the frames themselves are in the
        // segments.
        clips.append(Clip{lastComponent(folder), folder, ClipFormat::arriraw, paths, bytes, false});
    }

    // The grouped recordings were appended after the single files, so this sort is what brings the
    // clips into path order.
    std::stable_sort(clips.begin(), clips.end(), [](const Clip& x, const Clip& y) {
        return naturalCompare(x.path, y.path) < 0;
    });
    return clips;
}

} // namespace

namespace ClipDetector {

const QSet<QString>& videoExtensions()
{
    // Lower case and without the dot, which is the form detectRefs() compares against.
    static const QSet<QString> set{
        QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v"),
        QStringLiteral("mxf"), QStringLiteral("mts"), QStringLiteral("m2ts"),
        QStringLiteral("avi"), QStringLiteral("mkv")};
    return set;
}

bool isCameraProxy(const QString& relPath)
{
    // Whole folder names are compared without regard to case: "Card/Sub/A.MP4" counts,
    // "Subtitles/A.MP4" does not. The last part is removed because it is the file name.
    QStringList parts = relPath.toUpper().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) parts.removeLast();
    for (const QString& p : parts) {
        if (p == QLatin1String("SUB") || p == QLatin1String("PROXY")) return true;
    }
    return false;
}

QList<Clip> detect(const QList<SourceFile>& files)
{
    std::vector<FileRef> refs;
    refs.reserve(files.size());
    for (const SourceFile& f : files) refs.push_back(FileRef{f.relPath, int64_t(f.size)});
    return detectRefs(refs);
}

QList<Clip> detect(const std::vector<SourceFile>& files)
{
    std::vector<FileRef> refs;
    refs.reserve(files.size());
    for (const SourceFile& f : files) refs.push_back(FileRef{f.relPath, int64_t(f.size)});
    return detectRefs(refs);
}

} // namespace ClipDetector

// ---- ClipInfo -------------------------------------------------------------------------------

namespace {

// QString::number ignores the user's locale: always a full stop, never grouping.
QString fixed3(double v) { return QString::number(v, 'f', 3); }

// Held inside the 64-bit range: a duration read from a report on a disk may be any number.
int64_t roundHalfAway(double v)
{
    // Converting a double outside the 64-bit range is undefined in C++, hence a limit a little
    // below 2^63. Clamping does not catch NaN, so durationLabel() tests for finite values first.
    return int64_t(std::clamp(std::round(v), -9.2e18, 9.2e18));
}

} // namespace

QJsonObject ClipInfo::toJson() const
{
    QJsonObject o;
    // The three helpers skip an unset value rather than writing null. The one for whole numbers is
    // generic because it serves optionals of different integer types.
    auto putS = [&](const char* key, const std::optional<QString>& v) {
        if (v) o.insert(QLatin1String(key), *v);
    };
    auto putI = [&](const char* key, const auto& v) {
        if (v) o.insert(QLatin1String(key), QJsonValue(qint64(*v)));
    };
    auto putD = [&](const char* key, const std::optional<double>& v) {
        if (v) o.insert(QLatin1String(key), *v);
    };
    putS("codec", codec);
    putI("width", width);
    putI("height", height);
    putS("frameRate", frameRate);
    putD("duration", duration);
    putI("frames", frames);
    putS("timecode", timecode);
    // Not optional, so it is written even when it is 0.
    o.insert(QStringLiteral("audioChannels"), audioChannels);
    putS("camera", camera);
    putS("logEncoding", logEncoding);
    putD("squeeze", squeeze);
    putS("colorRange", colorRange);
    putS("gamma", gamma);
    putS("gamut", gamut);
    putI("colorScienceGen", colorScienceGen);
    putS("captureFrameRate", captureFrameRate);
    if (recorded) o.insert(QStringLiteral("recorded"), Json::isoDate(*recorded));
    putS("reel", reel);
    return o;
}

ClipInfo ClipInfo::fromJson(const QJsonValue& value)
{
    using namespace RecordJson;
    const QJsonObject o = reqObject(value, QStringLiteral("clip metadata"));
    ClipInfo i;
    i.codec = optString(o, QStringLiteral("codec"));
    i.width = optInt(o, QStringLiteral("width"));
    i.height = optInt(o, QStringLiteral("height"));
    i.frameRate = optString(o, QStringLiteral("frameRate"));
    i.duration = optDouble(o, QStringLiteral("duration"));
    i.frames = optInt64(o, QStringLiteral("frames"));
    i.timecode = optString(o, QStringLiteral("timecode"));
    // A record without this key still loads, with 0 channels.
    i.audioChannels = optInt(o, QStringLiteral("audioChannels")).value_or(0);
    i.camera = optString(o, QStringLiteral("camera"));
    i.logEncoding = optString(o, QStringLiteral("logEncoding"));
    i.squeeze = optDouble(o, QStringLiteral("squeeze"));
    i.colorRange = optString(o, QStringLiteral("colorRange"));
    i.gamma = optString(o, QStringLiteral("gamma"));
    i.gamut = optString(o, QStringLiteral("gamut"));
    i.colorScienceGen = optInt(o, QStringLiteral("colorScienceGen"));
    i.captureFrameRate = optString(o, QStringLiteral("captureFrameRate"));
    // An implausible date is dropped and the rest of the record kept, whereas a text that is no
    // date at all still throws.
    i.recorded = plausible(optDate(o, QStringLiteral("recorded")));
    i.reel = optString(o, QStringLiteral("reel"));
    return i;
}

QString ClipInfo::label(const std::optional<QString>& rate)
{
    const auto r = Timecode::fps(rate);
    if (!r) return QString();
    const double rounded = std::round(*r);
    // A rate of 25 is shown as "25" and one of 23.976024 as "23.976". The size limit keeps the
    // integer conversion defined.
    if (rounded == *r && std::fabs(rounded) < 9.2e18) return QString::number(int64_t(rounded));
    return fixed3(*r);
}

QString ClipInfo::fpsLabel() const { return label(frameRate); }

bool ClipInfo::captureDiffers() const
{
    const auto c = Timecode::fps(captureFrameRate);
    const auto p = Timecode::fps(frameRate);
    // The tolerance makes 23.976 and 24000/1001 count as the same rate, while 29.97 and 30 differ.
    // If either rate is unknown the answer is false.
    return c && p && std::fabs(*c - *p) > 0.001;
}

QString ClipInfo::fpsSummary() const
{
    // A difference is reported only when both rates were understood, so neither label in this text
    // is empty.
    if (captureDiffers())
        return label(captureFrameRate) + QStringLiteral(" fps · playback ") + label(frameRate);
    const QString playback = label(frameRate);
    if (!playback.isEmpty()) return playback;
    const QString capture = label(captureFrameRate);
    if (!capture.isEmpty()) return capture + QStringLiteral(" fps");
    return QString();
}

QString ClipInfo::resolutionLabel() const
{
    if (!width || !height) return QString();
    return QString::number(*width) + QChar(0x00D7) + QString::number(*height);
}

QString ClipInfo::durationLabel() const
{
    if (!duration || !std::isfinite(*duration)) return QString();
    // Rounding comes before the split, so 3599.6 seconds reads "1:00:00" and not "0:59:60". 3725
    // seconds gives "1:02:05".
    const int64_t s = roundHalfAway(*duration);
    const int64_t h = s / 3600, m = (s / 60) % 60, sec = s % 60;
    return QString::number(h) + QLatin1Char(':')
        + QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')) + QLatin1Char(':')
        + QStringLiteral("%1").arg(sec, 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> ClipInfo::plausible(const std::optional<QDateTime>& date)
{
    if (!date || !date->isValid()) return std::nullopt;
    const qint64 ms = date->toMSecsSinceEpoch();
    // The accepted span runs from the start of the year 2000 in UTC to one day from now, in
    // milliseconds. The upper end moves with the clock, so a date refused today can be accepted
    // later.
    const qint64 low = qint64(946684800) * 1000;
    const qint64 high = QDateTime::currentMSecsSinceEpoch() + qint64(86400) * 1000;
    if (ms < low || ms > high) return std::nullopt;
    return date;
}

std::optional<QString> ClipInfo::normalizeRate(const std::optional<QString>& rate)
{
    if (!rate) return std::nullopt;
    QString text = *rate;
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (!text.isEmpty() && isBlank(text.front())) text.remove(0, 1);
    while (!text.isEmpty() && isBlank(text.back())) text.chop(1);
    const auto parsed = Timecode::fps(text);
    if (!parsed) return std::nullopt;
    double r = *parsed;
    bool divided = false;
    // A rate above 1000 is taken as thousandths: 23976 becomes 23.976 and ends as "24000/1001". If
    // it is still above 1000 after dividing, it is refused.
    if (r > 1000) {
        r /= 1000;
        divided = true;
        if (!(r > 0) || r > 1000) return std::nullopt;
    }
    // After dividing, the text no longer matches the value, so it may be reused only when nothing
    // was divided. "25/1" is shortened to "25" and "30000/1001" is kept, while "23.976/1" goes on
    // to rational() because of its decimal point.
    if (!divided) {
        if (text.endsWith(QStringLiteral("/1"))) {
            const QString head = text.left(text.size() - 2);
            if (!head.contains(QLatin1Char('.'))) return head;
        } else if (text.endsWith(QStringLiteral("/1001"))) {
            return text;
        }
    }
    return RawBackends::rational(r);
}

QString RawBackends::rational(double r)
{
    static const std::pair<double, const char*> fractions[] = {
        {23.976, "24000/1001"}, {29.97, "30000/1001"}, {47.952, "48000/1001"},
        {59.94, "60000/1001"}, {119.88, "120000/1001"}};
    for (const auto& [value, text] : fractions) {
        // The tolerance also catches rounded forms such as 23.98, yet 24, 30, 48, 60 and 120 lie
        // farther than 0.01 from their neighbours and stay whole.
        if (std::fabs(r - value) < 0.01) return QString::fromLatin1(text);
    }
    // Rates outside the table: 50 gives "50" and 12.5 gives "12.500".
    const double rounded = std::round(r);
    if (rounded == r && std::fabs(rounded) < 9.2e18) return QString::number(int64_t(rounded));
    return fixed3(r);
}

// ---- ClipContent ----------------------------------------------------------------------------

QString ClipContent::kindText(const std::optional<QString>& kind)
{
    // A missing kind and one not listed here both end in the general wording, so there is a text
    // for any record.
    if (kind) {
        if (*kind == QLatin1String("decode")) return QStringLiteral("corrupted data");
        if (*kind == QLatin1String("audio")) return QStringLiteral("corrupted audio");
        if (*kind == QLatin1String("timestamps")) return QStringLiteral("bad timestamps");
        if (*kind == QLatin1String("frames")) return QStringLiteral("extra frames");
        if (*kind == QLatin1String("end")) return QStringLiteral("clip ends early");
    }
    return QStringLiteral("content defect");
}

QJsonObject ClipContent::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("state"), state);
    if (kind) o.insert(QStringLiteral("kind"), *kind);
    if (frame) o.insert(QStringLiteral("frame"), QJsonValue(qint64(*frame)));
    if (timecode) o.insert(QStringLiteral("timecode"), *timecode);
    if (message) o.insert(QStringLiteral("message"), *message);
    if (framesDecoded) o.insert(QStringLiteral("framesDecoded"), QJsonValue(qint64(*framesDecoded)));
    if (framesExpected)
        o.insert(QStringLiteral("framesExpected"), QJsonValue(qint64(*framesExpected)));
    return o;
}

ClipContent ClipContent::fromJson(const QJsonValue& value)
{
    using namespace RecordJson;
    const QJsonObject o = reqObject(value, QStringLiteral("a content check result"));
    // The state is the one required field and is read first; without it the record is refused.
    ClipContent c(reqString(o, QStringLiteral("state")));
    c.kind = optString(o, QStringLiteral("kind"));
    c.frame = optInt64(o, QStringLiteral("frame"));
    c.timecode = optString(o, QStringLiteral("timecode"));
    c.message = optString(o, QStringLiteral("message"));
    c.framesDecoded = optInt64(o, QStringLiteral("framesDecoded"));
    c.framesExpected = optInt64(o, QStringLiteral("framesExpected"));
    return c;
}

bool ClipContent::operator==(const ClipContent& other) const
{
    // The fields are compared by hand, so a new one must be added here, or two results differing
    // only in it would count as equal. Two unset values are equal; an unset and a set one are not.
    return state == other.state && kind == other.kind && frame == other.frame
        && timecode == other.timecode && message == other.message
        && framesDecoded == other.framesDecoded && framesExpected == other.framesExpected;
}

} // namespace tarvo
