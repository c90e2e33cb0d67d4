#include "settings/SettingsDefaults.h"

#include "settings/SettingsStore.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "platform/SystemLog.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QVariant>

#include <cerrno>

#include <memory>

namespace tarvo {

SettingsDefaults::SettingsDefaults() = default;

SettingsDefaults::SettingsDefaults(const QString& iniPath) : iniPath_(iniPath) {}

namespace {

// A settings file of a few KiB; anything far larger is not ours.
constexpr int64_t kMaxSettingsBytes = int64_t(16) << 20;

} // namespace

QString SettingsDefaults::path() const
{
    if (iniPath_)
        return *iniPath_;
    // Where QSettings keeps the user-scope INI file of "Kestrix"/"Kestrix".
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Kestrix/Kestrix.conf");
}

std::optional<QByteArray> SettingsDefaults::fileBytes() const
{
    try {
        return IO::readRegularFile(path(), kMaxSettingsBytes);
    } catch (const IOError& e) {
        if (e.code == ENOENT)
            return QByteArray();
        systemLog(QStringLiteral("settings: ") + e.description());
        return std::nullopt;
    }
}

std::optional<QByteArray> SettingsDefaults::read() const
{
    // QSettings would open the file itself, and a FIFO or device under its name would hang the
    // start: the bytes are read like any file from outside, and QSettings parses a private copy.
    const std::optional<QByteArray> bytes = fileBytes();
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return std::nullopt;
    const QString copy = scratch.filePath(QStringLiteral("settings.conf"));
    try {
        IO::writeFileDurably(copy, *bytes);
    } catch (const IOError& e) {
        systemLog(QStringLiteral("settings: ") + e.description());
        return std::nullopt;
    }
    const QSettings settings(copy, QSettings::IniFormat);
    const QVariant value = settings.value(SettingsStore::defaultsKey);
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

bool SettingsDefaults::isSettingsText(const QByteArray& bytes)
{
    if (bytes.contains('\0'))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(bytes);
    if (utf8.hasError())
        return false;
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return true;   // nothing to tell by: not taken for damage
    const QString copy = scratch.filePath(QStringLiteral("settings.conf"));
    try {
        IO::writeFileDurably(copy, bytes);
    } catch (const IOError&) {
        return true;
    }
    const QSettings settings(copy, QSettings::IniFormat);
    return settings.status() == QSettings::NoError;
}

bool SettingsDefaults::write(const QByteArray& bytes) const
{
    // The other keys of the file are kept: the change is made on a private copy, which then
    // replaces the file in one step. Something there that is not a plain file is left alone.
    const std::optional<QByteArray> current = fileBytes();
    if (!current)
        return false;
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return false;
    const QString copy = scratch.filePath(QStringLiteral("settings.conf"));
    try {
        IO::writeFileDurably(copy, *current);
        {
            QSettings settings(copy, QSettings::IniFormat);
            settings.setValue(SettingsStore::defaultsKey, QString::fromUtf8(bytes));
            settings.sync();
            if (settings.status() != QSettings::NoError)
                return false;
        }
        const QByteArray updated = IO::readRegularFile(copy, kMaxSettingsBytes);
        IO::mkdirs(QFileInfo(path()).absolutePath());
        IO::writeFileDurably(path(), updated);
    } catch (const IOError& e) {
        systemLog(QStringLiteral("settings: ") + e.description());
        return false;
    }
    return true;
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
