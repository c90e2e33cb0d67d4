#include "settings/AppSettings.h"

#include "foundation/Json.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSettings>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {

QJsonArray textArray(const QStringList& list)
{
    QJsonArray a;
    for (const QString& s : list)
        a.append(s);
    return a;
}

QJsonObject textMap(const QMap<QString, QString>& map)
{
    QJsonObject o;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// Sections of flags only: every key optional, anything but a JSON boolean fails the section.
void readFlag(const QJsonObject& o, const QString& key, bool& field, const char* section)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return;
    if (!v.isBool())
        throw Json::DecodeError(QStringLiteral("%1: \"%2\" is not a flag").arg(QLatin1String(section), key));
    field = v.toBool();
}

QJsonObject requireObject(const QJsonValue& value, const char* section)
{
    if (!value.isObject())
        throw Json::DecodeError(QStringLiteral("%1: not an object").arg(QLatin1String(section)));
    return value.toObject();
}

} // namespace

// ---- NamingSettings, OutputSettings -------------------------------------------------------

const QStringList& NamingSettings::fieldNames()
{
    static const QStringList names{QStringLiteral("suggestFromClips")};
    return names;
}

QJsonObject NamingSettings::toJson() const
{
    return QJsonObject{{QStringLiteral("suggestFromClips"), suggestFromClips}};
}

NamingSettings NamingSettings::fromJson(const QJsonValue& value)
{
    const QJsonObject o = requireObject(value, "naming");
    NamingSettings s;
    readFlag(o, QStringLiteral("suggestFromClips"), s.suggestFromClips, "naming");
    return s;
}

const QStringList& OutputSettings::fieldNames()
{
    static const QStringList names{QStringLiteral("dayReport"), QStringLiteral("clipListCsv"),
                                   QStringLiteral("clipListAle")};
    return names;
}

QJsonObject OutputSettings::toJson() const
{
    return QJsonObject{{QStringLiteral("dayReport"), dayReport},
                       {QStringLiteral("clipListCsv"), clipListCsv},
                       {QStringLiteral("clipListAle"), clipListAle}};
}

OutputSettings OutputSettings::fromJson(const QJsonValue& value)
{
    const QJsonObject o = requireObject(value, "outputs");
    OutputSettings s;
    readFlag(o, QStringLiteral("dayReport"), s.dayReport, "outputs");
    readFlag(o, QStringLiteral("clipListCsv"), s.clipListCsv, "outputs");
    readFlag(o, QStringLiteral("clipListAle"), s.clipListAle, "outputs");
    return s;
}

// ---- AppSettings --------------------------------------------------------------------------

bool AppSettings::operator==(const AppSettings& o) const
{
    return destRoots == o.destRoots && verify == o.verify && analyzeClips == o.analyzeClips
        && proxy == o.proxy && tools == o.tools && portNames == o.portNames
        && autoDestinations == o.autoDestinations && ignoredVolumes == o.ignoredVolumes
        && naming == o.naming && hash == o.hash && outputs == o.outputs
        && verifyInProxy == o.verifyInProxy && verifyPrimary == o.verifyPrimary
        && appearance == o.appearance && oneJobAtATime == o.oneJobAtATime;
}

const QStringList& AppSettings::fieldNames()
{
    static const QStringList names{
        QStringLiteral("destRoots"),      QStringLiteral("verify"),
        QStringLiteral("analyzeClips"),   QStringLiteral("proxy"),
        QStringLiteral("tools"),          QStringLiteral("portNames"),
        QStringLiteral("autoDestinations"), QStringLiteral("ignoredVolumes"),
        QStringLiteral("naming"),         QStringLiteral("hash"),
        QStringLiteral("outputs"),        QStringLiteral("verifyInProxy"),
        QStringLiteral("verifyPrimary"),  QStringLiteral("appearance"),
        QStringLiteral("oneJobAtATime")};
    return names;
}

QJsonObject AppSettings::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("destRoots"), textArray(destRoots));
    o.insert(QStringLiteral("verify"), verify);
    o.insert(QStringLiteral("analyzeClips"), analyzeClips);
    o.insert(QStringLiteral("proxy"), proxy.toJson());
    o.insert(QStringLiteral("tools"), tools.toJson());
    o.insert(QStringLiteral("portNames"), textMap(portNames));
    o.insert(QStringLiteral("autoDestinations"), autoDestinations);
    o.insert(QStringLiteral("ignoredVolumes"), textArray(ignoredVolumes));
    o.insert(QStringLiteral("naming"), naming.toJson());
    o.insert(QStringLiteral("hash"), hash);
    o.insert(QStringLiteral("outputs"), outputs.toJson());
    o.insert(QStringLiteral("verifyInProxy"), verifyInProxy);
    o.insert(QStringLiteral("verifyPrimary"), verifyPrimary);
    o.insert(QStringLiteral("appearance"), appearance);
    o.insert(QStringLiteral("oneJobAtATime"), oneJobAtATime);
    return o;
}

AppSettings AppSettings::fromJson(const QJsonValue& value)
{
    const QJsonObject o = requireObject(value, "settings");
    const auto need = [&](const QString& key) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined())
            throw Json::DecodeError(QStringLiteral("settings: \"%1\" is missing").arg(key));
        return v;
    };
    const auto flag = [&](const QString& key) {
        const QJsonValue v = need(key);
        if (!v.isBool())
            throw Json::DecodeError(QStringLiteral("settings: \"%1\" is not a flag").arg(key));
        return v.toBool();
    };
    const auto text = [&](const QString& key) {
        const QJsonValue v = need(key);
        if (!v.isString())
            throw Json::DecodeError(QStringLiteral("settings: \"%1\" is not a text").arg(key));
        return v.toString();
    };
    const auto texts = [&](const QString& key) {
        const QJsonValue v = need(key);
        if (!v.isArray())
            throw Json::DecodeError(QStringLiteral("settings: \"%1\" is not a list").arg(key));
        QStringList list;
        for (const QJsonValue& e : v.toArray()) {
            if (!e.isString())
                throw Json::DecodeError(QStringLiteral("settings: \"%1\" holds a value that is not a text").arg(key));
            list << e.toString();
        }
        return list;
    };
    AppSettings s;
    s.destRoots = texts(QStringLiteral("destRoots"));
    s.verify = flag(QStringLiteral("verify"));
    s.analyzeClips = flag(QStringLiteral("analyzeClips"));
    s.proxy = ProxySettings::fromJson(need(QStringLiteral("proxy")));
    s.tools = ExternalTools::fromJson(need(QStringLiteral("tools")));
    {
        const QJsonValue v = need(QStringLiteral("portNames"));
        if (!v.isObject())
            throw Json::DecodeError(QStringLiteral("settings: \"portNames\" is not an object"));
        const QJsonObject ports = v.toObject();
        for (auto it = ports.begin(); it != ports.end(); ++it) {
            if (!it.value().isString())
                throw Json::DecodeError(QStringLiteral("settings: \"portNames\" holds a value that is not a text"));
            s.portNames.insert(it.key(), it.value().toString());
        }
    }
    s.autoDestinations = flag(QStringLiteral("autoDestinations"));
    s.ignoredVolumes = texts(QStringLiteral("ignoredVolumes"));
    s.naming = NamingSettings::fromJson(need(QStringLiteral("naming")));
    s.hash = text(QStringLiteral("hash"));
    s.outputs = OutputSettings::fromJson(need(QStringLiteral("outputs")));
    s.verifyInProxy = flag(QStringLiteral("verifyInProxy"));
    s.verifyPrimary = text(QStringLiteral("verifyPrimary"));
    s.appearance = text(QStringLiteral("appearance"));
    s.oneJobAtATime = flag(QStringLiteral("oneJobAtATime"));
    return s;
}

// ---- SettingsStore ------------------------------------------------------------------------

namespace SettingsStore {

const std::vector<int64_t>& proxyHeights()
{
    static const std::vector<int64_t> heights{540, 720, 1080, 2160};
    return heights;
}

const std::map<QString, QSet<QString>>& mergedSections()
{
    static const std::map<QString, QSet<QString>> sections{
        {QStringLiteral("proxy"), keys<ProxySettings>()},
        {QStringLiteral("tools"), keys<ExternalTools>()},
        {QStringLiteral("naming"), keys<NamingSettings>()},
        {QStringLiteral("outputs"), keys<OutputSettings>()},
    };
    return sections;
}

namespace {

template <typename Record>
std::optional<Record> section(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    try {
        return Record::fromJson(value);
    } catch (const Json::DecodeError&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<ProxySettings> proxySection(const QJsonValue& value) { return section<ProxySettings>(value); }
std::optional<ExternalTools> toolsSection(const QJsonValue& value) { return section<ExternalTools>(value); }
std::optional<NamingSettings> namingSection(const QJsonValue& value) { return section<NamingSettings>(value); }
std::optional<OutputSettings> outputsSection(const QJsonValue& value) { return section<OutputSettings>(value); }

AppSettings decode(const std::optional<QByteArray>& bytes, const LutCatalog& catalog)
{
    AppSettings s;
    if (!bytes)
        return s;
    const auto parsed = Json::parseObject(*bytes);
    if (!parsed)
        return s;
    const QJsonObject& o = *parsed;
    s.raw = o;

    // Each key on its own: a failure keeps that field's default and marks the key, so that the
    // stored value is written back untouched.
    const auto read = [&](const QString& key, const auto& rule) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull())
            return;
        if (!rule(v))
            s.unreadable.insert(key);
    };
    const auto texts = [](QStringList& field) {
        return [&field](const QJsonValue& v) {
            if (!v.isArray())
                return false;
            QStringList list;
            for (const QJsonValue& e : v.toArray())
                if (e.isString())
                    list << e.toString();
            field = list;
            return true;
        };
    };
    const auto flag = [](bool& field) {
        return [&field](const QJsonValue& v) {
            if (!v.isBool())
                return false;
            field = v.toBool();
            return true;
        };
    };
    const auto text = [](QString& field, const QString& ifEmpty) {
        return [&field, ifEmpty](const QJsonValue& v) {
            if (!v.isString())
                return false;
            field = v.toString().isEmpty() ? ifEmpty : v.toString();
            return true;
        };
    };
    const auto sectionInto = [](auto& field, auto reader) {
        return [&field, reader](const QJsonValue& v) {
            auto r = reader(v);
            if (!r)
                return false;
            field = *r;
            return true;
        };
    };

    read(QStringLiteral("destRoots"), texts(s.destRoots));
    read(QStringLiteral("verify"), flag(s.verify));
    read(QStringLiteral("analyzeClips"), flag(s.analyzeClips));
    read(QStringLiteral("proxy"), sectionInto(s.proxy, proxySection));
    read(QStringLiteral("tools"), sectionInto(s.tools, toolsSection));
    read(QStringLiteral("portNames"), [&s](const QJsonValue& v) {
        if (!v.isObject())
            return false;
        const QJsonObject ports = v.toObject();
        QMap<QString, QString> map;
        for (auto it = ports.begin(); it != ports.end(); ++it)
            if (it.value().isString())
                map.insert(it.key(), it.value().toString());
        s.portNames = map;
        return true;
    });
    read(QStringLiteral("autoDestinations"), flag(s.autoDestinations));
    read(QStringLiteral("ignoredVolumes"), texts(s.ignoredVolumes));
    read(QStringLiteral("naming"), sectionInto(s.naming, namingSection));
    read(QStringLiteral("hash"), text(s.hash, QStringLiteral("xxh64")));
    read(QStringLiteral("outputs"), sectionInto(s.outputs, outputsSection));
    read(QStringLiteral("verifyInProxy"), flag(s.verifyInProxy));
    read(QStringLiteral("verifyPrimary"), text(s.verifyPrimary, QStringLiteral("fastest")));
    read(QStringLiteral("oneJobAtATime"), flag(s.oneJobAtATime));
    read(QStringLiteral("appearance"), text(s.appearance, QStringLiteral("dark")));

    return normalize(std::move(s), catalog);
}

AppSettings normalize(AppSettings s, const LutCatalog& catalog)
{
    // 1. Destination roots: trimmed, blanks dropped, the first of twins kept. Paths here are
    // case-sensitive: "/media/me/A" and "/media/me/a" can be two different disks, and dropping
    // one would silently leave the user with one copy fewer than they chose.
    QStringList roots;
    for (const QString& root : s.destRoots) {
        const QString trimmed = trimmingSpaces(root);
        if (trimmed.isEmpty() || roots.contains(trimmed))
            continue;
        roots << trimmed;
    }
    s.destRoots = roots;

    // 2. Port names: key and value trimmed, entries with a blank side dropped.
    QMap<QString, QString> ports;
    for (auto it = s.portNames.cbegin(); it != s.portNames.cend(); ++it) {
        const QString key = trimmingSpaces(it.key());
        const QString value = trimmingSpaces(it.value());
        if (!key.isEmpty() && !value.isEmpty())
            ports.insert(key, value);
    }
    s.portNames = ports;

    ProxySettings& p = s.proxy;
    // 3. Frame scale.
    if (!std::isfinite(p.frameScale))
        p.frameScale = 1.0;
    else
        p.frameScale = std::clamp(p.frameScale, 0.5, 1.0);
    // 4. Frame aspect.
    if (p.frameAspect && !(std::isfinite(*p.frameAspect) && *p.frameAspect > 0))
        p.frameAspect.reset();
    // 5. A blank LUT path is no path; any other stays exactly as typed.
    if (p.lutPath && trimmingSpaces(*p.lutPath).isEmpty())
        p.lutPath.reset();
    // 6. The mode of older records is derived once and then stored.
    if (!p.lutMode)
        p.lutMode = p.lutPath ? LutMode::custom : LutMode::auto_;
    // 7. LUT ids the catalogue does not know (only when there is a catalogue to ask).
    if (!catalog.luts.empty()) {
        if (p.lutBuiltin && !catalog.find(p.lutBuiltin))
            p.lutBuiltin.reset();
        if (p.lutFallback && !catalog.find(p.lutFallback))
            p.lutFallback.reset();
        if (*p.lutMode == LutMode::builtin && !p.lutBuiltin)
            p.lutMode = LutMode::auto_;
    }
    // 8. Extra proxy folder.
    if (p.extraFolder) {
        const QString trimmed = trimmingSpaces(*p.extraFolder);
        if (trimmed.isEmpty())
            p.extraFolder.reset();
        else
            p.extraFolder = trimmed;
    }
    // 9. Height.
    const auto& heights = proxyHeights();
    if (std::find(heights.begin(), heights.end(), p.height) == heights.end())
        p.height = 1080;
    // 10. Bit rate.
    p.bitrateMbps = std::clamp<int64_t>(p.bitrateMbps, 2, 50);
    return s;
}

std::optional<QByteArray> encode(const AppSettings& settings)
{
    // A number JSON cannot hold makes the record unwritable; the stored bytes then stay.
    const ProxySettings& p = settings.proxy;
    if (!std::isfinite(p.frameScale) || (p.frameAspect && !std::isfinite(*p.frameAspect)))
        return std::nullopt;

    const QJsonObject fresh = settings.toJson();
    QJsonObject result = settings.raw;
    const auto& sections = mergedSections();
    for (auto it = fresh.begin(); it != fresh.end(); ++it) {
        const QString& key = it.key();
        // A value that failed to read is kept as stored, whatever the record now says.
        if (settings.unreadable.contains(key))
            continue;
        const auto known = sections.find(key);
        const QJsonValue stored = result.value(key);
        if (it.value().isObject() && known != sections.end() && stored.isObject()) {
            // Sub-keys of other versions survive; known ones are replaced, so a known optional
            // sub-key that is now unset disappears.
            QJsonObject merged = stored.toObject();
            for (const QString& sub : known->second)
                merged.remove(sub);
            const QJsonObject freshSection = it.value().toObject();
            for (auto sub = freshSection.begin(); sub != freshSection.end(); ++sub)
                merged.insert(sub.key(), sub.value());
            result.insert(key, merged);
        } else {
            result.insert(key, it.value());
        }
    }
    return Json::compact(result, /*escapeSlashes=*/true);
}

} // namespace SettingsStore

// ---- SettingsDefaults ---------------------------------------------------------------------

SettingsDefaults::SettingsDefaults() = default;

SettingsDefaults::SettingsDefaults(const QString& iniPath) : iniPath_(iniPath) {}

namespace {

std::unique_ptr<QSettings> openSettings(const std::optional<QString>& iniPath)
{
    if (iniPath)
        return std::make_unique<QSettings>(*iniPath, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Kestrix"), QStringLiteral("Kestrix"));
}

} // namespace

std::optional<QByteArray> SettingsDefaults::read() const
{
    const auto settings = openSettings(iniPath_);
    const QVariant value = settings->value(SettingsStore::defaultsKey);
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().toUtf8();
    case QMetaType::QByteArray:
        return value.toByteArray();
    default:
        // Nothing stored, or a value of another kind: read as no bytes.
        return std::nullopt;
    }
}

bool SettingsDefaults::write(const QByteArray& bytes) const
{
    const auto settings = openSettings(iniPath_);
    settings->setValue(SettingsStore::defaultsKey, QString::fromUtf8(bytes));
    settings->sync();
    return settings->status() == QSettings::NoError;
}

AppSettings SettingsDefaults::load(const LutCatalog& catalog) const
{
    return SettingsStore::decode(read(), catalog);
}

bool SettingsDefaults::save(const AppSettings& settings) const
{
    const auto bytes = SettingsStore::encode(settings);
    if (!bytes)
        return false;
    return write(*bytes);
}

// ---- ProxyPreflight -----------------------------------------------------------------------

namespace ProxyPreflight {

namespace {

// The last component of a path, trailing slashes ignored ("/a/b.cube" → "b.cube").
QString lastPathComponent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return p;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

} // namespace

std::optional<QString> lutInUse(const ProxySettings& proxy, bool analyzeClips)
{
    if (!proxy.enabled && !analyzeClips)
        return std::nullopt;
    LutMode mode = (proxy.lutPath && !proxy.lutPath->isEmpty()) ? LutMode::custom : LutMode::auto_;
    if (proxy.lutMode)
        mode = *proxy.lutMode;
    if (mode != LutMode::custom || !proxy.lutPath || trimmingSpaces(*proxy.lutPath).isEmpty())
        return std::nullopt;
    return *proxy.lutPath;
}

std::optional<QString> blocking(const ProxySettings& proxy, bool analyzeClips, std::optional<bool> lutExists)
{
    const auto lut = lutInUse(proxy, analyzeClips);
    if (!lut || !lutExists || *lutExists)
        return std::nullopt;
    return QStringLiteral("LUT not found: ") + lastPathComponent(*lut)
        + QStringLiteral(" \u2014 choose another one or remove it.");
}

std::optional<QString> warning(const ProxySettings& proxy, bool analyzeClips, const ExternalTools& resolved)
{
    if ((proxy.enabled || analyzeClips) && (!resolved.ffmpeg || !resolved.ffprobe))
        return QStringLiteral("ffmpeg/ffprobe not found \u2014 thumbnails and proxies will be skipped, "
                              "copy and verification will run.");
    return std::nullopt;
}

std::optional<QString> extraFolderInUse(const ProxySettings& proxy)
{
    if (!proxy.enabled)
        return std::nullopt;
    return proxy.extraFolder;
}

std::optional<QString> extraFolderBlocking(const ProxySettings& proxy, std::optional<bool> folderExists)
{
    if (!proxy.enabled || !proxy.extraFolder || !folderExists || *folderExists)
        return std::nullopt;
    return QStringLiteral("Folder for proxies is not available: ") + *proxy.extraFolder;
}

std::optional<QString> extraFolderBlocking(const ProxySettings& proxy)
{
    if (!proxy.enabled || !proxy.extraFolder)
        return std::nullopt;
    return extraFolderBlocking(proxy, isDirectory(*proxy.extraFolder));
}

bool isDirectory(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace ProxyPreflight

} // namespace tarvo
