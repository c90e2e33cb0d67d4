#pragma once
// The store that keeps the settings record as one JSON object.
//
// Loading is tolerant: the stored object is read key by key, so one value of the wrong type costs
// only that setting. Saving is preserving: the record is merged over the object that was read,
// so keys written by another version survive, and a value that failed to read is never
// overwritten by a default.

#include "media/Luts.h"
#include "media/ProxySettings.h"
#include "media/Tools.h"
#include "settings/AppSettings.h"

#include <QByteArray>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tarvo {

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

} // namespace tarvo
