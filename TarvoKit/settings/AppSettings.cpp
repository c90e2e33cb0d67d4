/*
 * Converts the application's settings to JSON and back. Reading is strict at the top level, where
 * each key must be present with the right type, and lenient inside the naming and outputs
 * sections, where a missing flag keeps its default. What does not fit throws Json::DecodeError
 * with the section or key in its text, so a caller gets complete settings or none. Comparison, key
 * list, writing and reading each spell out the fields by hand and have to be changed together when
 * a setting is added.
 */
#include "settings/AppSettings.h"

#include "foundation/Json.h"
#include "platform/PathText.h"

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

// Order and duplicates are kept. An empty list becomes an empty array, not a missing key, which
// AppSettings::fromJson() would reject.
QJsonArray textArray(const QStringList& list)
{
    QJsonArray a;
    for (const QString& s : list)
        a.append(s);
    return a;
}

// An empty map likewise becomes an empty object, so the key is still there when it is read back.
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
    // A missing key and an explicit null both leave the field as it was, which is the default of
    // the fresh section the callers pass in.
    if (v.isUndefined() || v.isNull())
        return;
    // Nothing is converted: 1 or "true" throws instead of counting as true.
    if (!v.isBool())
        throw Json::DecodeError(QStringLiteral("%1: \"%2\" is not a flag").arg(QLatin1String(section), key));
    field = v.toBool();
}

// Null is not an object either, so a section set to null fails, although a single flag inside it
// may be null.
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
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QStringList names{QStringLiteral("suggestFromClips")};
    return names;
}

QJsonObject NamingSettings::toJson() const
{
    return QJsonObject{{QStringLiteral("suggestFromClips"), suggestFromClips}};
}

// An empty object is valid and gives the defaults; keys other than the one read here are ignored.
NamingSettings NamingSettings::fromJson(const QJsonValue& value)
{
    const QJsonObject o = requireObject(value, "naming");
    NamingSettings s;
    readFlag(o, QStringLiteral("suggestFromClips"), s.suggestFromClips, "naming");
    return s;
}

const QStringList& OutputSettings::fieldNames()
{
    // The same keys as in toJson() and fromJson() below; a new output has to be added in all
    // three.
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

// With {"clipListCsv": true} the other two flags keep their defaults; with {"dayReport": 1} the
// whole section fails.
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
    // Compares field by field. A setting left out here would make two objects that differ only in
    // it count as equal.
    return destRoots == o.destRoots && verify == o.verify && analyzeClips == o.analyzeClips
        && proxy == o.proxy && tools == o.tools && portNames == o.portNames
        && autoDestinations == o.autoDestinations && ignoredVolumes == o.ignoredVolumes
        && naming == o.naming && hash == o.hash && outputs == o.outputs
        && verifyInProxy == o.verifyInProxy && verifyPrimary == o.verifyPrimary
        && appearance == o.appearance && oneJobAtATime == o.oneJobAtATime;
}

// The fifteen keys that toJson() writes and fromJson() demands, spelled exactly the same.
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

// Writes every key, even for empty lists and flags that are off, because fromJson() accepts no
// gaps at this level.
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

// Fills a local object and returns it only at the end, so an exception never leaves half-read
// settings behind. Reading stops at the first key that does not fit.
AppSettings AppSettings::fromJson(const QJsonValue& value)
{
    const QJsonObject o = requireObject(value, "settings");
    // Only an absent key is caught here. A null passes and is then turned down by the type checks
    // in flag, text and texts, unlike in readFlag(), where null means the default.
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
    // An empty list is fine, but a single element that is not a text rejects the whole list rather
    // than being skipped.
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
    // Sections check their own content; need() only makes sure they are there. So "naming": {} is
    // accepted, while leaving out "naming" throws.
    s.proxy = ProxySettings::fromJson(need(QStringLiteral("proxy")));
    s.tools = ExternalTools::fromJson(need(QStringLiteral("tools")));
    {
        // Read in place because the keys are free: any name may occur, and only the values are
        // checked to be texts.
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
    // Any text is accepted for this and the other text settings; whether the value is a known one
    // is not checked here.
    s.hash = text(QStringLiteral("hash"));
    s.outputs = OutputSettings::fromJson(need(QStringLiteral("outputs")));
    s.verifyInProxy = flag(QStringLiteral("verifyInProxy"));
    s.verifyPrimary = text(QStringLiteral("verifyPrimary"));
    s.appearance = text(QStringLiteral("appearance"));
    s.oneJobAtATime = flag(QStringLiteral("oneJobAtATime"));
    return s;
}

} // namespace tarvo
