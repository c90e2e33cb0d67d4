#include "settings/SettingsStore.h"

#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace tarvo {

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
    // Nothing stored yet (the first start) or bytes that are no JSON object give the defaults,
    // normalised like every later load: the record a first start hands on must not differ from
    // the one it reads back after its first save.
    AppSettings s;
    const auto parsed = bytes ? Json::parseObject(*bytes) : std::nullopt;
    if (!parsed)
        return normalize(std::move(s), catalog);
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
    // Destination roots are typed by hand: trimmed, blanks dropped, the first of twins kept, so a
    // job never writes twice to one folder. Paths here are case-sensitive: "/media/me/A" and
    // "/media/me/a" can be two different disks, and dropping one would silently leave the user
    // with one copy fewer than they chose.
    QStringList roots;
    for (const QString& root : s.destRoots) {
        const QString trimmed = trimmingSpaces(root);
        if (trimmed.isEmpty() || roots.contains(trimmed))
            continue;
        roots << trimmed;
    }
    s.destRoots = roots;

    // A port name with a blank side would label nothing: key and value trimmed, such entries
    // dropped.
    QMap<QString, QString> ports;
    for (auto it = s.portNames.cbegin(); it != s.portNames.cend(); ++it) {
        const QString key = trimmingSpaces(it.key());
        const QString value = trimmingSpaces(it.value());
        if (!key.isEmpty() && !value.isEmpty())
            ports.insert(key, value);
    }
    s.portNames = ports;

    ProxySettings& p = s.proxy;
    // The framing of the burned-in proxy picture must stay drawable: the scale between half and
    // full size, the aspect a positive number or none.
    if (!std::isfinite(p.frameScale))
        p.frameScale = 1.0;
    else
        p.frameScale = std::clamp(p.frameScale, 0.5, 1.0);
    if (p.frameAspect && !(std::isfinite(*p.frameAspect) && *p.frameAspect > 0))
        p.frameAspect.reset();
    // A blank LUT path is no path; any other stays exactly as typed, since the file name may
    // really begin or end with a space.
    if (p.lutPath && trimmingSpaces(*p.lutPath).isEmpty())
        p.lutPath.reset();
    // Older records have no LUT mode: it is derived once from the path and then stored.
    if (!p.lutMode)
        p.lutMode = p.lutPath ? LutMode::custom : LutMode::auto_;
    // A LUT the catalogue no longer holds cannot be applied; without a catalogue to ask (none
    // found on this machine) the choice is kept rather than lost.
    if (!catalog.luts.empty()) {
        if (p.lutBuiltin && !catalog.find(p.lutBuiltin))
            p.lutBuiltin.reset();
        if (p.lutFallback && !catalog.find(p.lutFallback))
            p.lutFallback.reset();
        if (*p.lutMode == LutMode::builtin && !p.lutBuiltin)
            p.lutMode = LutMode::auto_;
    }
    // A blank extra proxy folder means none, not the current folder.
    if (p.extraFolder) {
        const QString trimmed = trimmingSpaces(*p.extraFolder);
        if (trimmed.isEmpty())
            p.extraFolder.reset();
        else
            p.extraFolder = trimmed;
    }
    // Only the heights the settings page offers can be chosen again there; anything else is the
    // usual 1080. The bit rate stays within what the encoder settings allow.
    const auto& heights = proxyHeights();
    if (std::find(heights.begin(), heights.end(), p.height) == heights.end())
        p.height = 1080;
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

} // namespace tarvo
