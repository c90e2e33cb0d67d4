#pragma once
// The user's settings as one value record, and the store that keeps it as one JSON object.
//
// Loading is tolerant: the stored object is read key by key, so one value of the wrong type costs
// only that setting. Saving is preserving: the record is merged over the object that was read,
// so keys written by another version survive, and a value that failed to read is never
// overwritten by a default.

#include "media/Luts.h"
#include "media/ProxySettings.h"
#include "media/Tools.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace tarvo {

struct NamingSettings {
    bool suggestFromClips = true;

    bool operator==(const NamingSettings&) const = default;
    static const QStringList& fieldNames();
    QJsonObject toJson() const;
    // Every key optional; a key that is not a JSON boolean throws Json::DecodeError.
    static NamingSettings fromJson(const QJsonValue& value);
};

struct OutputSettings {
    bool dayReport = true;
    bool clipListCsv = true;
    bool clipListAle = false;

    bool operator==(const OutputSettings&) const = default;
    static const QStringList& fieldNames();
    QJsonObject toJson() const;
    // Every key optional; a key that is not a JSON boolean throws Json::DecodeError.
    static OutputSettings fromJson(const QJsonValue& value);
};

struct AppSettings {
    QStringList destRoots;
    bool verify = true;
    bool analyzeClips = true;
    ProxySettings proxy;
    ExternalTools tools;
    QMap<QString, QString> portNames;
    bool autoDestinations = true;
    QStringList ignoredVolumes;
    NamingSettings naming;
    QString hash = QStringLiteral("xxh64");
    OutputSettings outputs;
    bool verifyInProxy = true;
    QString verifyPrimary = QStringLiteral("fastest");
    QString appearance = QStringLiteral("dark");
    bool oneJobAtATime = false;

    // Never coded: the whole object as last read from storage (keys of other versions
    // included), and the top-level keys whose stored values failed to read.
    QJsonObject raw;
    QSet<QString> unreadable;

    // The fifteen coded fields only; raw and unreadable never take part.
    bool operator==(const AppSettings& other) const;

    // The fifteen coded keys, in field order.
    static const QStringList& fieldNames();

    // All fifteen keys, defaults included; proxy and tools leave their unset fields out.
    QJsonObject toJson() const;
    // The strict whole-record form: all fifteen keys required, each of its type; throws
    // Json::DecodeError. (The store reads key by key instead.)
    static AppSettings fromJson(const QJsonValue& value);
};

namespace SettingsStore {

// The key the record is stored under.
inline const QString defaultsKey = QStringLiteral("settings");

// The proxy heights the settings page offers and normalisation keeps: 540, 720, 1080, 2160.
const std::vector<int64_t>& proxyHeights();

// Each section key ("proxy", "tools", "naming", "outputs") → the sub-keys this version knows.
const std::map<QString, QSet<QString>>& mergedSections();

// The stored field names of a section record.
template <typename Record>
QSet<QString> keys()
{
    const QStringList& names = Record::fieldNames();
    return QSet<QString>(names.begin(), names.end());
}

// The record from the stored bytes (nullopt when nothing is stored). Never fails: no bytes,
// bytes that are not JSON or not an object give the defaults; a value of the wrong type costs
// only its own key, which is marked in `unreadable`. The result is normalised.
AppSettings decode(const std::optional<QByteArray>& bytes, const LutCatalog& catalog);

// The bytes to store: compact JSON, keys sorted, "/" escaped, merged over `raw` (see the .cpp).
// nullopt when the record cannot be written.
std::optional<QByteArray> encode(const AppSettings& settings);

// One section read from a stored value; nullopt when the value is not an object or fails the
// section's reading.
std::optional<ProxySettings> proxySection(const QJsonValue& value);
std::optional<ExternalTools> toolsSection(const QJsonValue& value);
std::optional<NamingSettings> namingSection(const QJsonValue& value);
std::optional<OutputSettings> outputsSection(const QJsonValue& value);

// Trims, clamps and drops what the catalogue does not know, in a fixed order.
AppSettings normalize(AppSettings settings, const LutCatalog& catalog);

} // namespace SettingsStore

// Where the stored bytes live on this machine: the JSON text under "settings" in the QSettings
// of organisation and application "Kestrix", or in an INI file of the caller's choosing (tests).
class SettingsDefaults {
public:
    // The user's own settings (~/.config/Kestrix/Kestrix.conf).
    SettingsDefaults();
    // A settings file at this path, in INI form.
    explicit SettingsDefaults(const QString& iniPath);

    // The stored bytes; nullopt when nothing (or a value that is not text) is stored.
    std::optional<QByteArray> read() const;
    // Stores the bytes; false when the settings file could not be written.
    bool write(const QByteArray& bytes) const;

    // decode(read(), catalog).
    AppSettings load(const LutCatalog& catalog) const;
    // encode() and write(); when encoding gives nothing, nothing is stored and false returned.
    bool save(const AppSettings& settings) const;

private:
    std::optional<QString> iniPath_;
};

// The checks of the proxy settings that decide whether a job may start and what the user is told.
namespace ProxyPreflight {

// The user's own LUT file a job would use: only with proxies or clip analysis on, in the custom
// mode (set, or derived from a set path), with a path that is not blank.
std::optional<QString> lutInUse(const ProxySettings& proxy, bool analyzeClips);
// "LUT not found: <file name> — choose another one or remove it." when that file is known to be
// missing (lutExists false); nothing when it exists or its existence was not checked.
std::optional<QString> blocking(const ProxySettings& proxy, bool analyzeClips, std::optional<bool> lutExists);
// The notice that ffmpeg or ffprobe is missing, when proxies or clip analysis are on.
std::optional<QString> warning(const ProxySettings& proxy, bool analyzeClips, const ExternalTools& resolved);
// The extra proxy folder, when proxies are on.
std::optional<QString> extraFolderInUse(const ProxySettings& proxy);
// "Folder for proxies is not available: <folder>" when proxies are on, a folder is set, and it
// is known to be missing.
std::optional<QString> extraFolderBlocking(const ProxySettings& proxy, std::optional<bool> folderExists);
// The same, testing the folder itself.
std::optional<QString> extraFolderBlocking(const ProxySettings& proxy);
// Something exists at the path and it is a folder (a final symbolic link is followed).
bool isDirectory(const QString& path);

} // namespace ProxyPreflight

} // namespace tarvo
