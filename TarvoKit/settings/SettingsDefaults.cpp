#include "settings/SettingsDefaults.h"

#include "settings/SettingsStore.h"

#include <QSettings>
#include <QVariant>

#include <memory>

namespace tarvo {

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

} // namespace tarvo
